// The program's operator new and delete: the C library's malloc and free, with
// the blocks counted while a CountedMemory is open on the thread.
#include "base/counted_memory.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace zm {
namespace {
// The innermost open count; `outer_` links it to those around it, so counts must close in reverse
// order of opening.
thread_local CountedMemory* t_count = nullptr;
// The allocator's header before each block (glibc: one size word).
constexpr int64_t kBlockHeader = sizeof(void*);
}  // namespace

CountedMemory* OpenCount() { return t_count; }

Uncounted::Uncounted() : count_(t_count) { t_count = nullptr; }
Uncounted::~Uncounted() { t_count = count_; }

// Read from the block itself, so adding and removing weigh it alike: on 64-bit glibc a request of
// 20 bytes has 24 usable and counts 32.
int64_t CountedBlockBytes(void* block) { return static_cast<int64_t>(malloc_usable_size(block)) + kBlockHeader; }

CountedMemory::CountedMemory(int64_t limit) : limit_(limit), outer_(t_count) {
    t_count = this;
    if (outer_ && outer_->limit_ >= 0) {
        // With an outer limit of 1000 and 300 held, a count asking for 900, or for no limit, gets
        // 700. The share is fixed at opening.
        const int64_t left = outer_->limit_ - outer_->held_;
        limit_ = limit_ < 0 ? left : std::min(limit_, left);
        refusing_ = outer_->refusing_;
    }
}

CountedMemory::~CountedMemory() {
    t_count = outer_;
    if (!outer_) return;
    // What this count's work still holds is the outer count's too.
    if (refused_ && !outer_->refused_) {
        outer_->refused_ = true;
        // The outer `held_` is still that of the opening, as only the innermost count changes.
        outer_->needed_ = outer_->held_ + needed_;
    }
    // A refusal lifted inside leaves only its record; one still in force goes on outside.
    if (refusing_) outer_->refusing_ = true;
    // Taken before `held_` is added, since the inner peak started from the outer's old total: 300
    // held outside and a peak of 400 inside make 700.
    outer_->peak_ = std::max(outer_->peak_, outer_->held_ + peak_);
    outer_->held_ += held_;
    outer_->allocations_ += allocations_;
    if (outer_->held_ > outer_->peak_) outer_->peak_ = outer_->held_;
}

bool CountedMemory::WouldPass(int64_t bytes) const {
    if (refusing_) return true;
    if (limit_ < 0) return false;
    if (bytes < 0) bytes = 0;
    // A subtraction, so that a huge `bytes` cannot overflow a sum; reaching the limit exactly is
    // allowed.
    return held_ > limit_ - bytes;
}

void CountedMemory::Add(void* block) {
    const int64_t bytes = CountedBlockBytes(block);
    // The real size is known only once the block exists, so it is weighed after allocation and
    // freed here on refusal: the caller never receives it.
    if (refusing_ || (limit_ >= 0 && held_ > limit_ - bytes)) {
        if (!refused_) needed_ = held_ + bytes;
        refused_ = true;
        refusing_ = true;
        std::free(block);
        throw AllocationRefused();
    }
    held_ += bytes;
    ++allocations_;
    if (held_ > peak_) peak_ = held_;
}

void CountedMemory::Remove(void* block) noexcept { held_ -= CountedBlockBytes(block); }

}  // namespace zm

namespace {

void* Allocate(std::size_t n) {
    // malloc(0) may return null, which the loop would take for a failure.
    if (n == 0) n = 1;
    void* p = nullptr;
    while ((p = std::malloc(n)) == nullptr) {
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        // The loop ends only when memory is found, the handler throws or no handler is left.
        handler();
    }
    if (zm::CountedMemory* c = zm::t_count) [[unlikely]]
        c->Add(p);
    return p;
}

void* AllocateAligned(std::size_t n, std::align_val_t align) {
    if (n == 0) n = 1;
    std::size_t a = static_cast<std::size_t>(align);
    // posix_memalign rejects an alignment that is not a multiple of the pointer size.
    if (a < sizeof(void*)) a = sizeof(void*);
    void* p = nullptr;
    while (posix_memalign(&p, a, n) != 0) {
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
    if (zm::CountedMemory* c = zm::t_count) [[unlikely]]
        c->Add(p);
    return p;
}

void Release(void* p) noexcept {
    if (!p) return;
    // Before the free, as the size is read from the live block.
    if (zm::CountedMemory* c = zm::t_count) [[unlikely]]
        c->Remove(p);
    std::free(p);
}

// A refusal comes out as null here too, yet stays recorded in the count.
template <class F>
void* NoThrow(F allocate) noexcept {
    try {
        return allocate();
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return NoThrow([n] { return Allocate(n); }); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return NoThrow([n] { return Allocate(n); }); }
void* operator new(std::size_t n, std::align_val_t a) { return AllocateAligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return AllocateAligned(n, a); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return NoThrow([n, a] { return AllocateAligned(n, a); });
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return NoThrow([n, a] { return AllocateAligned(n, a); });
}

// One release serves every form, since posix_memalign blocks also go back through free.
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }
