// Small text operations on UTF-8 strings: the internal control marks of
// processed text, replace-all, display widths and cutting for fixed-width
// layouts, substrings on character boundaries and line ranges.
//
// A control mark is the byte 0x01, a length byte L (the number of bytes after
// the 0x01, L itself included) and a code byte: L + 1 bytes in all. Code 1 is
// an escaped backslash (01 02 01); code 9 starts an annotated text written as
// base text, ",", annotation, "]"; codes 23 and 34 start an inline image
// reference that ends at "]". Every walker here stops at the end of the text,
// also inside a mark that is cut off.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Byte position of the first match of pattern at or after start, or -1. A
// pattern of 1..3 bytes never matches inside a mark (the walk jumps over each
// mark unless the pattern itself starts with 0x01); longer patterns are
// searched plainly. An empty pattern gives -1.
int32_t FindSkippingControlMarks(std::string_view pattern, std::string_view text, int32_t start);

// The text without its marks: code 1 becomes "\", code 9 keeps its base text
// and drops the annotation through "]", codes 23 and 34 drop everything
// through "]", other marks vanish.
std::string StripControlMarks(std::string_view text);

// Decimal text of a value.
std::string IntToText(int32_t value);

// Every occurrence of search replaced by replacement, left to right;
// replacements are never searched again ("a" -> "aa" ends). An empty search
// text returns the text unchanged.
std::string ReplaceAll(std::string text, std::string_view search, std::string_view replacement);
std::u16string ReplaceAllWide(std::u16string text, std::u16string_view search, std::u16string_view replacement);

// Width in half-width cells up to the first NUL: controls count 0, other
// single bytes 1, the half-width forms U+FF66..U+FFDF 1, every other multi-byte
// character 2 (also one cut off by the end of the text).
int32_t TextDisplayWidth(std::string_view text);

// The longest leading part whose width does not pass maximum, by its own rule:
// U+FF61..U+FF9F count 1, other multi-byte characters 2, line feed and carriage
// return 0, every other byte 1. With dots, ".." is appended (beyond the width)
// when text was cut.
std::string CutTextToWidth(std::string_view text, uint32_t maximum, bool dots);

// Bytes start..end-1 with both ends moved forward to the next character start
// (a start of 0 or below never moves); "" when empty.
std::string Utf8Substr(std::string_view text, int32_t start, int32_t end);

// Lines first..last (0-based, split at line feeds only; a carriage return stays
// with its line), joined by their line feeds. A last line below the first is
// raised to it; "" when the text has fewer lines than first.
std::string ExtractLines(std::string_view text, int32_t first, int32_t last);
