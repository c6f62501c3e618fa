// The clocks: the virtual clock of headless runs is deterministic and moves
// only through sleeps and spins; the real clock moves forward.
#include <gtest/gtest.h>

#include "platform/backend.h"
#include "platform/kit_system.h"

namespace ZELK_TEST_FILE {

namespace {

TEST(VirtualClock, StartsAtAFixedNonZeroEpochAndMovesOnlyBySleepsAndSpins) {
    auto clock = kitsys::MakeVirtualClock();
    EXPECT_EQ(clock->NowUs(), kitsys::kVirtualEpochUs);
    EXPECT_NE(clock->NowUs() / 1000, 0);
    EXPECT_EQ(clock->NowUs(), clock->NowUs());  // reading costs no time
    clock->SleepUs(16'000);
    EXPECT_EQ(clock->NowUs(), kitsys::kVirtualEpochUs + 16'000);
    clock->SleepUs(-5);  // negative sleeps do nothing
    clock->SpinUntilUs(kitsys::kVirtualEpochUs + 16'651);
    EXPECT_EQ(clock->NowUs(), kitsys::kVirtualEpochUs + 16'651);
    clock->SpinUntilUs(kitsys::kVirtualEpochUs);  // never backwards
    EXPECT_EQ(clock->NowUs(), kitsys::kVirtualEpochUs + 16'651);
}

TEST(VirtualClock, LocalTimeStartsAtTheMillenniumAndFollowsTheClock) {
    auto clock = kitsys::MakeVirtualClock();
    KitLocalTime t = clock->LocalTime();
    EXPECT_EQ(t.year, 2000);
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.day, 1);
    EXPECT_EQ(t.hour, 0);
    EXPECT_EQ(t.weekday, 6);  // a Saturday
    clock->SleepUs(int64_t{25} * 3600 * 1'000'000 + 61'000'000);
    t = clock->LocalTime();
    EXPECT_EQ(t.day, 2);
    EXPECT_EQ(t.hour, 1);
    EXPECT_EQ(t.minute, 1);
    EXPECT_EQ(t.second, 1);
    EXPECT_EQ(t.weekday, 0);
}

TEST(RealClock, MovesForwardAndSpinsPastTheDeadline) {
    auto clock = kitsys::MakeRealClock();
    const int64_t a = clock->NowUs();
    clock->SleepUs(2000);
    const int64_t b = clock->NowUs();
    EXPECT_GE(b - a, 2000);
    clock->SpinUntilUs(b + 3000);
    EXPECT_GE(clock->NowUs(), b + 3000);
}

// The kit's clock calls in a headless run: two runs of the same calls read the
// same ticks, and the millisecond tick is the microsecond tick / 1000.
TEST(KitClock, HeadlessTicksAreDeterministic) {
    auto run = [] {
        kit::KitOptions options;
        options.headless = true;
        EXPECT_TRUE(KitInit(options));
        std::vector<int64_t> ticks;
        for (int i = 0; i < 5; ++i) {
            ticks.push_back(KitGetTickUs());
            EXPECT_EQ(KitGetTickMs(), static_cast<int>(KitGetTickUs() / 1000));
            KitWaitMs(16);
            KitSpinUntilUs(KitGetTickUs() + 650);
            KitProcessMessages();
        }
        KitShutdown();
        return ticks;
    };
    const std::vector<int64_t> a = run();
    EXPECT_EQ(a.front(), kitsys::kVirtualEpochUs);
    EXPECT_EQ(a[1] - a[0], 16'650);
    EXPECT_EQ(a, run());
}

TEST(KitClock, CallsOutsideARunAreHarmless) {
    ASSERT_FALSE(KitIsInitialized());
    EXPECT_EQ(KitGetTickMs(), -1);
    EXPECT_EQ(KitGetTickUs(), -1);
    KitWaitMs(10);
    KitSpinUntilUs(1);
    EXPECT_EQ(KitProcessMessages(), -1);
    uint8_t keys[256];
    EXPECT_EQ(KitGetAllKeyStates(keys), -1);
    EXPECT_EQ(KitFlipScreen(), -1);
    EXPECT_EQ(KitSetScreenMode(640, 480, 32, 60), -1);
}

}  // namespace

}  // namespace ZELK_TEST_FILE
