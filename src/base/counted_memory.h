// Counting what a piece of work really holds. While a CountedMemory is open on
// a thread, every operator new and delete of that thread counts the block it
// hands out or takes back (the allocator's usable size plus its header), so
// the count is the memory the work holds now beyond what the thread held when
// the count opened: every container, string and object it builds, whatever
// its kind, with no estimate written beside it. Past the count's limit an
// allocation is refused with AllocationRefused (a std::bad_alloc), and every
// later one too until the owner lifts the refusal (Lift), so that nothing a
// refused step leaves behind can grow on.
//
// A thread without an open count pays one thread-local test per allocation.
// Memory allocated by C code (malloc) and by other threads is not counted.
#pragma once
#include <cstdint>
#include <new>

namespace zm {

// The refusal of an allocation past an open count's limit.
class AllocationRefused : public std::bad_alloc {
public:
    const char* what() const noexcept override { return "allocation past the counted limit"; }
};

class CountedMemory {
public:
    // limit: the most the count may reach (bytes); negative: no limit. A
    // count opened inside another measures a part of the other's work: it
    // may reach no more than what the outer one has left, and a refusal in
    // it is the outer one's too.
    explicit CountedMemory(int64_t limit = -1);
    // Closes the count; an outer count opened before it counts again, and
    // what this one's work still holds is counted there.
    ~CountedMemory();
    CountedMemory(const CountedMemory&) = delete;
    CountedMemory& operator=(const CountedMemory&) = delete;

    // The memory held now beyond what was held at the opening (may be below
    // zero when the work freed older memory), and the most it reached.
    int64_t Held() const { return held_; }
    // Held, with what the counts this one is opened inside hold.
    int64_t TotalHeld() const { return held_ + (outer_ ? outer_->TotalHeld() : 0); }
    int64_t Peak() const { return peak_; }
    // How many blocks the work was handed (operator new calls).
    int64_t Allocations() const { return allocations_; }
    int64_t Limit() const { return limit_; }
    void SetLimit(int64_t limit) { limit_ = limit; }
    // An allocation was refused; `Needed` is what the count would have
    // reached with it.
    bool Refused() const { return refused_; }
    int64_t Needed() const { return needed_; }
    // Counts on without a limit and without refusing (the refusal stays
    // recorded): for the clean-up after a refusal and its report.
    void Lift() {
        limit_ = -1;
        refusing_ = false;
    }

    // Whether a block of `bytes` more would pass the limit (a look-ahead for
    // a reader that knows what it is about to build).
    bool WouldPass(int64_t bytes) const;

    // Called by the allocation functions only.
    void Add(void* block);
    void Remove(void* block) noexcept;

private:
    int64_t held_ = 0;
    int64_t peak_ = 0;
    int64_t limit_ = -1;
    int64_t needed_ = 0;
    int64_t allocations_ = 0;
    bool refused_ = false;
    bool refusing_ = false;
    CountedMemory* outer_ = nullptr;
};

// The count open on the calling thread; null when none is.
CountedMemory* OpenCount();

// While it lives, the calling thread's allocations go to no count (work that
// was weighed before the count's work began, against something else than its
// limit); the count open before it counts again once it goes. A counted block
// freed meanwhile stays in its count.
class Uncounted {
public:
    Uncounted();
    ~Uncounted();
    Uncounted(const Uncounted&) = delete;
    Uncounted& operator=(const Uncounted&) = delete;

private:
    CountedMemory* count_;
};

// What a block handed out by operator new counts (its usable size and the
// allocator's header).
int64_t CountedBlockBytes(void* block);

}  // namespace zm
