// Text encodings: the game's code page, UTF-8 and UTF-16. Narrow strings are
// UTF-8 throughout the player; UTF-16 exists only where a wide text is needed.
// Conversions never throw and always return owned strings: bytes that are not
// valid in the source encoding become U+FFFD (one per invalid byte for code
// pages, one per maximal invalid sequence for UTF-8), characters that the target
// code page cannot hold become "?". Embedded NUL bytes are converted like any
// other character.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// ---- code pages ----------------------------------------------------------------

// The ten locale names; the code page is the number after the first "." (slots
// 7..9 are empty and mean the default code page, 932).
extern const std::array<std::string, 10> LocaleNameTable;

// Index into LocaleNameTable that picks the game's code page (0, 1 Japanese
// 932, 2 Korean 949, 3 Traditional Chinese 950, 4 Simplified Chinese 936,
// 5 and 6 Western 1252; indices outside 0..9 use 932). Starts at 1; set from
// the game's basic data when it is loaded.
extern int CodePageIndex;

// The code page a locale name selects: atoi of the text after the first ".";
// a name without "." (or with no digits after it) gives 0, which every
// converter takes as 932. Code pages other than 932, 936, 949, 950 and 1252
// are also converted as 932.
int CodePageFromLocaleName(std::string_view localeName);
// The code page of a table index (932 for indices outside 0..9 and empty slots).
int CodePageOfIndex(int index);
// LocaleNameTable[CodePageIndex], or "" when the index is outside the table.
std::string GameLocaleName();

// Code page -> UTF-8. Without a code page the game's (CodePageIndex) is used.
std::string CodePageToUtf8(std::string_view bytes);
std::string CodePageToUtf8(std::string_view bytes, int codePage);
// The form with a locale name; lengthOut (may be null) receives the result's
// length in bytes.
std::string CodePageToUtf8(std::string_view bytes, int32_t* lengthOut, std::string_view localeName);

// Like CodePageToUtf8, but internal control marks (0x01, length byte L < 16,
// code, ... : L + 1 bytes) pass through byte for byte and only the text between
// them is converted. A mark with L >= 16, or one cut off by the end of the text,
// makes the whole text convert as plain code-page text.
std::string CodePageToUtf8KeepMarks(std::string_view bytes, std::string_view localeName);
std::string CodePageToUtf8KeepMarks(std::string_view bytes);

// UTF-8 -> code page. Malformed UTF-8 is first read as U+FFFD, which then
// becomes "?".
std::string Utf8ToCodePage(std::string_view utf8);
std::string Utf8ToCodePage(std::string_view utf8, int codePage);
std::string Utf8ToCodePage(std::string_view utf8, std::string_view localeName);

// UTF-16 -> code page. A leading U+FEFF or U+FFFE is dropped when the text has
// at least two units (the text is not byte-swapped). Lone surrogates become "?".
std::string WideToCodePage(std::u16string_view wide);
std::string WideToCodePage(std::u16string_view wide, int codePage);
std::string WideToCodePage(std::u16string_view wide, std::string_view localeName);

// ---- UTF-8 and UTF-16 ----------------------------------------------------------

// Malformed UTF-8 (stray continuation bytes, cut-off sequences, overlong forms,
// surrogates, values above U+10FFFF) becomes U+FFFD; lone surrogates in UTF-16
// become U+FFFD.
std::u16string Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::u16string_view wide);
// The same conversions under the names the string operations use.
std::u16string Utf8ToWideString(std::string_view utf8);
std::string WideToUtf8String(std::u16string_view wide);
// The clipboard as UTF-16 (platform/kit_system.h holds the UTF-8 calls).
bool SetClipboardTextWide(std::u16string_view utf16);
std::u16string GetClipboardTextWide();
// Number of UTF-16 units Utf8ToWide would give.
size_t Utf16Length(std::string_view utf8);

// Lenient well-formedness test up to the first NUL (or the end): lead bytes
// need the right number of continuation bytes; overlong forms, surrogates and
// values above U+10FFFF pass. Null gives false.
bool IsValidUtf8(const char* text);
bool IsValidUtf8(std::string_view text);

// Copy with A..Z lowered; every other byte (also 0x80 and above) unchanged.
std::string ToLowerAscii(std::string_view text);
