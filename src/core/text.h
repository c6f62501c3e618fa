// Text encodings: the game's code page, UTF-8 and UTF-16. Narrow strings are
// UTF-8 throughout the player; UTF-16 exists only where a wide text is needed.
// Conversions never throw: invalid bytes become U+FFFD, unmappable characters "?".
#pragma once
#include <string>
#include <string_view>

// Index into the locale table that picks the game's code page (0, 1 Japanese
// 932, 2 Korean 949, 3 Traditional Chinese 950, 4 Simplified Chinese 936,
// 5 and 6 Western 1252; unknown indices use 932).
extern int CodePageIndex;
int CodePageOfIndex(int index);

std::string CodePageToUtf8(std::string_view bytes);             // the game's code page
std::string CodePageToUtf8(std::string_view bytes, int codePage);
std::string Utf8ToCodePage(std::string_view utf8);
std::string Utf8ToCodePage(std::string_view utf8, int codePage);
std::u16string Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::u16string_view wide);
std::string WideToCodePage(std::u16string_view wide);
