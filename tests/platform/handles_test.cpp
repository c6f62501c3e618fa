// The kit handle table: packing, stale handles, counts per kind, delete
// notifications and module release hooks.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "platform/handle_table.h"
#include "platform/kit_handles.h"

namespace ZELK_TEST_FILE {

namespace {

// A stand-in object of a kind no graphics code uses, counting its releases.
struct Probe : kithandle::Object {
    // Both pointers lead to counters in the test fixture rather than in the object, so a test can
    // still read them after the table has destroyed the probe.
    int* released;
    int* destroyed;
    Probe(int* r, int* d) : released(r), destroyed(d) {}
    ~Probe() override { ++*destroyed; }
    void OnRelease(int) override { ++*released; }
};

constexpr KitHandleKind kKind = KitHandleKind::FindFile;

struct ProbeTable : ::testing::Test {
    // Probes left in the table hold pointers into this fixture. They are released here, while the
    // counters still exist, or a later release would write to dead memory.
    void TearDown() override { kithandle::ReleaseAll(kKind); }
    int released = 0;
    int destroyed = 0;
    int Make() { return kithandle::Add(kKind, std::make_unique<Probe>(&released, &destroyed)); }
};

TEST_F(ProbeTable, HandlesArePositiveAndCarryTheirKind) {
    int h = Make();
    ASSERT_GT(h, 0);
    EXPECT_EQ(kithandle::KindOf(h), static_cast<int>(kKind));
    // The kind sits in bits 26 to 30, just below the sign bit, so a handle of any kind can stay
    // positive.
    EXPECT_EQ((h >> 26) & 31, static_cast<int>(kKind));
    EXPECT_TRUE(KitIsHandleValid(h, kKind));
    EXPECT_FALSE(KitIsHandleValid(h, KitHandleKind::Graph));
    EXPECT_EQ(kithandle::Find(h, KitHandleKind::Sound), nullptr);
    EXPECT_NE(kithandle::Find(h, kKind), nullptr);
    EXPECT_EQ(kithandle::Add(kKind, nullptr), -1);
}

TEST_F(ProbeTable, ZeroMinusOneAndStaleHandlesAreHarmless) {
    EXPECT_EQ(KitDeleteHandle(0), -1);
    EXPECT_EQ(KitDeleteHandle(-1), -1);
    EXPECT_EQ(KitDeleteHandle(-2), -1);
    // This value is positive with every lower bit set, so a mere sign check would let it through;
    // the lookup itself has to turn it down.
    EXPECT_EQ(KitDeleteHandle(0x7FFFFFFF), -1);
    int h = Make();
    EXPECT_EQ(KitDeleteHandle(h), 0);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(KitDeleteHandle(h), -1);  // second delete: nothing happens
    EXPECT_EQ(released, 1);
    EXPECT_EQ(kithandle::Find(h, kKind), nullptr);
    // The slot is reused only with a new check count: the old handle stays stale.
    std::set<int> seen;
    for (int i = 0; i < 10; ++i) {
        int n = Make();
        EXPECT_NE(n, h);
        seen.insert(n);
    }
    EXPECT_EQ(seen.size(), 10u);
    EXPECT_FALSE(KitIsHandleValid(h, kKind));
    EXPECT_EQ(KitSetHandleDeleteNotify(h, nullptr, nullptr), -1);
}

TEST_F(ProbeTable, CountsFollowEachKind) {
    int before = KitCountHandles(kKind);
    std::vector<int> hs;
    for (int i = 0; i < 5; ++i) hs.push_back(Make());
    EXPECT_EQ(KitCountHandles(kKind), before + 5);
    KitDeleteHandle(hs[2]);
    // The repeated delete must not lower the count again: five made and one deleted leaves four.
    KitDeleteHandle(hs[2]);
    EXPECT_EQ(KitCountHandles(kKind), before + 4);
    int visited = 0;
    kithandle::ForEach(kKind, [&](int) { ++visited; });
    EXPECT_EQ(visited, before + 4);
    kithandle::ReleaseAll(kKind);
    EXPECT_EQ(KitCountHandles(kKind), 0);
    // One release came from the delete above and four from ReleaseAll, so no probe was released
    // twice or skipped.
    EXPECT_EQ(released, 5);
}

TEST_F(ProbeTable, DeleteNotificationRunsOnceBeforeTheRelease) {
    struct Seen {
        int handle = 0;
        int calls = 0;
        // Starts at -1 so that a callback which never ran cannot be mistaken for one that saw a
        // release count of 0.
        int releasedAtCall = -1;
        int* released = nullptr;
    } seen;
    seen.released = &released;
    int h = Make();
    ASSERT_EQ(KitSetHandleDeleteNotify(
                  h,
                  [](int handle, void* user) {
                      // The test's own record comes back through the user pointer, as a lambda
                      // passed as a plain callback cannot capture it.
                      auto* s = static_cast<Seen*>(user);
                      s->handle = handle;
                      ++s->calls;
                      s->releasedAtCall = *s->released;
                  },
                  &seen),
              0);
    kithandle::Release(h, KitHandleKind::Graph);  // wrong kind: nothing
    EXPECT_EQ(seen.calls, 0);
    KitDeleteHandle(h);
    KitDeleteHandle(h);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.handle, h);
    EXPECT_EQ(seen.releasedAtCall, 0);
    // A notification may release other handles (the table is not locked then).
    int other = Make();
    int target = Make();
    // Static, so that the lambda below can reach the handle without a capture.
    static int s_other;
    s_other = other;
    KitSetHandleDeleteNotify(target, [](int, void*) { KitDeleteHandle(s_other); }, nullptr);
    // The callback deletes another handle of the same kind while this delete is still under way.
    KitDeleteHandle(target);
    EXPECT_FALSE(KitIsHandleValid(other, kKind));
}

}  // namespace

}  // namespace ZELK_TEST_FILE
