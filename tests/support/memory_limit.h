// Caps the address space of a test child, for tests that show a large input is
// refused or streamed within bounded memory.
#pragma once
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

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

// The address space left under the calling process's cap; 0 without a cap.
inline uint64_t AddressSpaceLeft() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    unsigned long long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%llu", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    const uint64_t used = pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    return limit.rlim_cur > used ? limit.rlim_cur - used : 1;
}

// A /proc/self/status field in kB (VmRSS, VmHWM, ...); -1 when it is not there.
inline long StatusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
    return -1;
}

}  // namespace zelktest
