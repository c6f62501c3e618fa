// Caps the address space of a test child, for tests that show a large input is
// refused or streamed within bounded memory.
#pragma once
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

// ZELK_TEST_ASAN: set in a build under AddressSanitizer, whose shadow memory
// does not fit under an address-space cap.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELK_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZELK_TEST_ASAN 1
#endif

namespace zelktest {

// Caps the address space of the calling process at its present size plus
// headroom (run it in a child: a death-test statement).
inline void LimitMemoryTo(unsigned long long headroom) {
    unsigned long long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%llu", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE)) + headroom;
    setrlimit(RLIMIT_AS, &limit);
}

}  // namespace zelktest
