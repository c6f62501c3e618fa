// The count of what a piece of work holds: every block of the thread counted
// while a count is open, a refusal past its limit that holds until it is
// lifted, and a count inside another that may use only what the other has
// left.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/counted_memory.h"

namespace ZELK_TEST_FILE {

namespace {

TEST(CountedMemory, CountsWhatTheWorkHoldsAndRefusesPastItsLimitUntilLifted) {
    zm::CountedMemory count(1 << 20);
    {
        std::vector<char> block(100000);
        std::string text(5000, 'a');
        // Each block at least its size (the allocator's rounding and header on top).
        EXPECT_GE(count.Held(), 105000);
        EXPECT_LT(count.Held(), 106000);
    }
    EXPECT_EQ(count.Held(), 0);
    EXPECT_GE(count.Peak(), 105000);

    std::vector<char> kept(600000);
    EXPECT_TRUE(count.WouldPass(500000));
    EXPECT_FALSE(count.WouldPass(100000));
    EXPECT_THROW(std::vector<char>(500000), zm::AllocationRefused);
    EXPECT_TRUE(count.Refused());
    EXPECT_GE(count.Needed(), 1100000);
    // Refused is refused until lifted: nothing a refused step left can grow on.
    EXPECT_THROW(std::make_unique<int>(1), std::bad_alloc);
    EXPECT_EQ(new (std::nothrow) char[16], nullptr);
    count.Lift();
    std::vector<char> after(2 << 20);
    EXPECT_GE(count.Held(), (2 << 20) + 600000);
    EXPECT_TRUE(count.Refused());
}

TEST(CountedMemory, ACountInsideAnotherUsesWhatTheOtherHasLeft) {
    zm::CountedMemory outer(1 << 20);
    std::vector<char> first(400000);
    std::vector<char> fromInner;
    {
        zm::CountedMemory inner;
        EXPECT_LE(inner.Limit(), (1 << 20) - 400000);
        std::vector<char> part(300000);
        EXPECT_GE(inner.Held(), 300000);
        EXPECT_GE(inner.TotalHeld(), 700000);
        part.resize(0);
        part.shrink_to_fit();
        fromInner = std::vector<char>(200000);  // outlives the inner count
        EXPECT_THROW(std::vector<char>(500000), zm::AllocationRefused);
    }
    // What the inner count's work still holds is the outer one's, and so is its refusal.
    EXPECT_GE(outer.Held(), 600000);
    EXPECT_LT(outer.Held(), 620000);
    EXPECT_TRUE(outer.Refused());
    EXPECT_THROW(std::make_unique<int>(1), std::bad_alloc);
    outer.Lift();
    // The inner count's most, on top of what the outer one held then.
    EXPECT_GE(outer.Peak(), 700000);
    EXPECT_LT(outer.Peak(), 720000);
}

TEST(CountedMemory, NoCountIsOpenOutsideOne) {
    EXPECT_EQ(zm::OpenCount(), nullptr);
    {
        zm::CountedMemory count;
        EXPECT_EQ(zm::OpenCount(), &count);
    }
    EXPECT_EQ(zm::OpenCount(), nullptr);
}

}  // namespace

}  // namespace ZELK_TEST_FILE
