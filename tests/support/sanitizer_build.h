// Whether the test program is built under AddressSanitizer (the suite's
// sanitizer build), where a few exhaustive tests run a fixed sample of their
// cases: the whole set runs in the plain build.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELK_TEST_SANITIZER_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(ZELK_TEST_SANITIZER_BUILD)
#define ZELK_TEST_SANITIZER_BUILD 1
#endif

namespace zelktest {
#ifdef ZELK_TEST_SANITIZER_BUILD
inline constexpr bool kSanitizerBuild = true;
#else
inline constexpr bool kSanitizerBuild = false;
#endif
}  // namespace zelktest
