// Code-page conversion for the text layer (core/text.cpp). Only code pages 932,
// 936, 949, 950 and 1252 are known; every other number is converted as 932.
// Never throws. Safe from any thread (descriptors are per thread).
#pragma once
#include <string>
#include <string_view>

// Code-page bytes to UTF-8. Each byte that does not start a valid character
// (also a double-byte lead cut off by the end) becomes U+FFFD and the
// conversion goes on with the next byte.
std::string KitCodePageToUtf8(std::string_view bytes, int codePage);
// Well-formed UTF-8 to code-page bytes; each character without an equivalent
// becomes "?". The caller passes well-formed UTF-8 (no surrogates).
std::string KitUtf8ToCodePage(std::string_view utf8, int codePage);
