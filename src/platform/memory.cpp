#include "platform/kit_memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {
constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
}  // namespace

// The heap preparation relies on glibc's own allocator; a sanitizer's
// allocator (which keeps freed blocks aside) would only hold more memory.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZELK_FOREIGN_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ZELK_FOREIGN_MALLOC 1
#endif
#endif

void KitAdviseHugePages(void* p, size_t n) {
#if defined(MADV_HUGEPAGE)
    const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + n) & ~(kHugePage - 1);
    if (p && to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)p;
    (void)n;
#endif
}

void KitPrepareBulkAllocations(size_t bytes) {
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE) && !defined(ZELK_FOREIGN_MALLOC)
    if (bytes < (size_t{1} << 20)) return;
    // glibc serves a block this large from a mapping of its own; freeing that
    // raises the size below which blocks come from the heap to the block's
    // size (and the heap keeps twice that free before giving memory back), as
    // it does after any large block. The second block then comes from the top
    // of the heap, which grows by it, untouched: advised and freed, that
    // stretch stays at the heap's top, and the small blocks cut from it next
    // fault in 2 MiB pages. glibc's limit for that raise is 32 MiB.
    // Fewer than a few 2 MiB stretches are not worth it: at least 8 MiB.
    bytes = std::clamp(bytes, size_t{8} << 20, size_t{30} << 20);
    void* first = std::malloc(bytes);
    if (!first) return;
    // The pair must reach the library (a compiler may drop an unused one).
    asm volatile("" : : "r"(first) : "memory");
    std::free(first);
    void* heap = std::malloc(bytes);
    if (!heap) return;
    KitAdviseHugePages(heap, bytes);
    std::free(heap);
#else
    (void)bytes;
#endif
}
