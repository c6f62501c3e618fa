// Memory for bulk work: a large buffer filled at once, or many small
// allocations made in one go (a save read whole and parsed). On the virtual
// machines players and builders run on, the first touch of each 4 KiB page can
// cost tens of microseconds; memory in 2 MiB pages costs one such fault per
// 2 MiB. Both calls are hints: where the system or the C library does not
// take them, nothing changes but the speed. Safe from any thread.
#pragma once
#include <cstddef>

// Asks for 2 MiB pages for the whole 2 MiB stretches of [p, p + n) not yet
// touched (the system's transparent huge pages on request).
void KitAdviseHugePages(void* p, size_t n);

// Makes the heap hold about `bytes` of free memory in 2 MiB pages, so that the
// small allocations that follow (up to that many bytes) fault in 2 MiB at a
// time. Between 8 and 30 MiB is prepared a call; requests below 1 MiB do
// nothing. The memory stays free (untouched) until the allocations use it.
void KitPrepareBulkAllocations(size_t bytes);
