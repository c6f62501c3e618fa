// The kit handle table: one array of slots shared by every handle kind.
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/handle_table.h"
#include "platform/kit_graph.h"
#include "platform/kit_handles.h"

namespace kithandle {
namespace {

// Keeps the objects of all kinds in one slot array and hands out integers that name them. Add
// fills a slot and packs its position, check count and kind into the handle; LiveSlot takes a
// handle apart and compares it with the slot, and every lookup goes through it. Release empties
// the slot and raises its check count, so older handles no longer match. The mutex covers table
// access only; callbacks run after it is let go, since it is not recursive and they may call back
// in.
constexpr int kSlotBits = 18;
constexpr int kCheckBits = 8;
// The three fields use 18 + 8 + 5 = 31 bits, which leaves the sign bit clear.
constexpr int kKindBits = 5;
constexpr uint32_t kSlotMask = (1u << kSlotBits) - 1;
constexpr uint32_t kCheckMask = (1u << kCheckBits) - 1;
constexpr uint32_t kKindMask = (1u << kKindBits) - 1;
constexpr size_t kMaxSlots = size_t{1} << kSlotBits;
constexpr int kKindCount = 1 << kKindBits;

struct Slot {
    std::unique_ptr<Object> object;
    // Outlives the object: Add reuses the slot with the count the last Release left there.
    uint32_t check = 0;
    int kind = 0;  // 0: free
    KitDeleteNotify notify = nullptr;
    void* notifyUser = nullptr;
};

struct Table {
    std::mutex mutex;
    std::vector<Slot> slots;
    std::deque<uint32_t> freeSlots;  // oldest freed first, so stale handles stay stale longest
    int counts[kKindCount] = {};
};

// Made on first use and never destroyed: game objects that hold handles are
// statics too, and a process that ends without the normal shutdown (exit()
// from another thread, the end of a fuzz run) destroys them in an order of
// its own; each must still find the table to release into.
Table& TheTable() {
    static Table* const table = new Table;
    return *table;
}

// Kind 1, check 2, slot 3 gives 67108864 + 524288 + 3 = 67633155. Kinds start at 1, so the result
// is never 0.
int Pack(int kind, uint32_t check, uint32_t slot) {
    return static_cast<int>((static_cast<uint32_t>(kind) << (kSlotBits + kCheckBits)) |
                            (check << kSlotBits) | slot);
}

// Index of the live slot a handle names, or -1. Caller holds the mutex.
long LiveSlot(Table& t, int handle) {
    if (handle <= 0) return -1;
    uint32_t h = static_cast<uint32_t>(handle);
    uint32_t slot = h & kSlotMask;
    uint32_t check = (h >> kSlotBits) & kCheckMask;
    int kind = static_cast<int>((h >> (kSlotBits + kCheckBits)) & kKindMask);
    // Must come before the slot is read, as any positive integer can arrive here.
    if (slot >= t.slots.size()) return -1;
    const Slot& s = t.slots[slot];
    if (s.kind == 0 || s.kind != kind || s.check != check) return -1;
    return static_cast<long>(slot);
}

}  // namespace

int Add(KitHandleKind kind, std::unique_ptr<Object> obj) {
    int k = static_cast<int>(kind);
    // A refused object is destroyed when obj goes out of scope, so the caller does not get it
    // back.
    if (!obj || k <= 0 || k >= kKindCount) return -1;
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    uint32_t slot;
    if (!t.freeSlots.empty()) {
        slot = t.freeSlots.front();
        t.freeSlots.pop_front();
    } else {
        if (t.slots.size() >= kMaxSlots) return -1;
        slot = static_cast<uint32_t>(t.slots.size());
        // Growing the array moves the slots but not the objects they own, so pointers from Find
        // stay good across an Add.
        t.slots.emplace_back();
    }
    Slot& s = t.slots[slot];
    s.object = std::move(obj);
    s.kind = k;
    s.notify = nullptr;
    s.notifyUser = nullptr;
    ++t.counts[k];
    return Pack(k, s.check, slot);
}

Object* Find(int handle, KitHandleKind kind) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    long slot = LiveSlot(t, handle);
    // LiveSlot only proves that the handle matches its own slot. This compares the kind the caller
    // expects, which the unchecked cast in FindAs relies on.
    if (slot < 0 || t.slots[slot].kind != static_cast<int>(kind)) return nullptr;
    return t.slots[slot].object.get();
}

int KindOf(int handle) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    long slot = LiveSlot(t, handle);
    return slot < 0 ? 0 : t.slots[slot].kind;
}

bool Release(int handle) {
    std::unique_ptr<Object> obj;
    KitDeleteNotify notify = nullptr;
    void* user = nullptr;
    {
        Table& t = TheTable();
        std::lock_guard<std::mutex> lock(t.mutex);
        long slot = LiveSlot(t, handle);
        if (slot < 0) return false;
        Slot& s = t.slots[slot];
        // Ownership moves to a local so that the object outlives its slot and is still there for
        // OnRelease.
        obj = std::move(s.object);
        notify = s.notify;
        user = s.notifyUser;
        // Must run before kind is cleared, since kind picks the counter.
        --t.counts[s.kind];
        s.kind = 0;
        s.notify = nullptr;
        s.notifyUser = nullptr;
        // From here the old handle is dead, so a callback that releases it again just gets false.
        // The count wraps from 255 to 0.
        s.check = (s.check + 1) & kCheckMask;
        t.freeSlots.push_back(static_cast<uint32_t>(slot));
    }
    // Outside the lock: both may release further handles.
    if (notify) notify(handle, user);
    obj->OnRelease(handle);
    obj.reset();
    return true;
}

bool Release(int handle, KitHandleKind kind) {
    if (KindOf(handle) != static_cast<int>(kind)) return false;
    return Release(handle);
}

// The mutex is free while fn runs, so fn may add or release handles. A handle released by an
// earlier call is still passed on, by then stale.
void ForEach(KitHandleKind kind, const std::function<void(int)>& fn) {
    std::vector<int> handles;
    {
        Table& t = TheTable();
        std::lock_guard<std::mutex> lock(t.mutex);
        int k = static_cast<int>(kind);
        for (size_t i = 0; i < t.slots.size(); ++i)
            if (t.slots[i].kind == k)
                handles.push_back(Pack(k, t.slots[i].check, static_cast<uint32_t>(i)));
    }
    for (int h : handles) fn(h);
}

void ReleaseAll(KitHandleKind kind) {
    // Releasing one object may release others in the snapshot; their own turn then does nothing.
    // Handles added meanwhile are not covered.
    ForEach(kind, [](int h) { Release(h); });
}

int Count(KitHandleKind kind) {
    int k = static_cast<int>(kind);
    // The kind indexes counts, so values outside 1..31 are turned away first.
    if (k <= 0 || k >= kKindCount) return 0;
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.counts[k];
}

}  // namespace kithandle

int KitDeleteHandle(int handle) { return kithandle::Release(handle) ? 0 : -1; }

// A handle has one notification; a later call replaces it and a null notify removes it. Returns -1
// when the handle is not live.
int KitSetHandleDeleteNotify(int handle, KitDeleteNotify notify, void* user) {
    using namespace kithandle;
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    long slot = LiveSlot(t, handle);
    if (slot < 0) return -1;
    t.slots[slot].notify = notify;
    t.slots[slot].notifyUser = user;
    return 0;
}

int KitCountHandles(KitHandleKind kind) { return kithandle::Count(kind); }

int KitCountGraphHandles() { return kithandle::Count(KitHandleKind::Graph); }

bool KitIsHandleValid(int handle, KitHandleKind kind) {
    // KindOf gives 0 for a dead handle, which matches no registered kind.
    return kithandle::KindOf(handle) == static_cast<int>(kind);
}
