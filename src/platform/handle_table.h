// Internal to src/platform/: the one table behind every kit handle. Each
// platform module (graphics, fonts, sound, files, ...) derives its objects from
// kithandle::Object and registers them here under its own KitHandleKind; the
// table packs kind, check count and slot into the handle and owns the object.
//
// Handle layout (always positive, so 0 and -1 are never valid):
//   bits 0..17  slot (up to 262,144 live objects over all kinds)
//   bits 18..25 check count (bumped each time the slot is freed)
//   bits 26..30 kind (KitHandleKind, 1..31)
// A stale handle (its slot freed or reused since) fails every lookup.
//
// Main thread only, like the kit calls themselves; the table guards its own
// structure with a mutex so that a stray lookup from another thread cannot
// corrupt it, but pointers returned by Find must not be kept across a release.
#pragma once
#include <functional>
#include <memory>

#include "platform/kit_handles.h"

namespace kithandle {

class Object {
public:
    virtual ~Object() = default;
    // Called after the handle has left the table and its delete notification
    // ran, just before the object is destroyed. A module may release further
    // handles from here (e.g. graphs derived from this one).
    virtual void OnRelease(int /*handle*/) {}
};

// Registers an object; returns its handle, or -1 when the table is full or obj is null.
int Add(KitHandleKind kind, std::unique_ptr<Object> obj);
// The object behind a live handle of this kind, or nullptr.
Object* Find(int handle, KitHandleKind kind);
template <class T>
T* FindAs(int handle, KitHandleKind kind) {
    return static_cast<T*>(Find(handle, kind));
}
// The kind of a live handle, or 0 when the handle is not live.
int KindOf(int handle);
// Releases a live handle (any kind): runs its delete notification, OnRelease,
// then destroys the object. Returns false for 0, -1, stale or foreign values.
bool Release(int handle);
// Releases only when the handle is live and of this kind.
bool Release(int handle, KitHandleKind kind);
// Releases every live handle of a kind (in slot order).
void ReleaseAll(KitHandleKind kind);
// Number of live handles of a kind.
int Count(KitHandleKind kind);
// Calls fn with every live handle of a kind (a snapshot taken before the first call).
void ForEach(KitHandleKind kind, const std::function<void(int handle)>& fn);

}  // namespace kithandle
