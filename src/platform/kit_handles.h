// Kit handles: signed 32-bit integers packing kind, check count and slot.
// 0 and -1 are never valid; deleting 0, -1 or a stale handle is harmless.
#pragma once
#include <cstdint>

enum class KitHandleKind : int {
    Graph = 1, SoftImage = 2, Font = 3, Sound = 4, File = 5, Mask = 6,
    KeyInput = 7, Movie = 8, FindFile = 9,
};

// Releases the object behind any handle kind. Returns 0, or -1 for an invalid handle.
int KitDeleteHandle(int handle);
// Called with the handle just before the object behind it is released.
using KitDeleteNotify = void (*)(int handle, void* user);
int KitSetHandleDeleteNotify(int handle, KitDeleteNotify notify, void* user);
int KitCountHandles(KitHandleKind kind);
int KitCountGraphHandles();
bool KitIsHandleValid(int handle, KitHandleKind kind);
