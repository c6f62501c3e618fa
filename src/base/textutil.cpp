/*
 * Searches, strips, replaces, measures and cuts text held as UTF-8 bytes, with one replacement
 * form for UTF-16. Offsets are in bytes, while widths are in columns, one for a narrow character
 * and two for a wide one. The search and the stripping know control marks, a 0x01 byte followed by
 * a length byte that counts the bytes after the 0x01; the other functions give them no special
 * treatment. Nothing is kept between calls.
 */
#include "base/textutil.h"

#include <algorithm>

namespace {

// Plain char may be signed; unsigned values let the range tests on 0x80 and above work.
inline unsigned char Byte(std::string_view s, size_t i) { return static_cast<unsigned char>(s[i]); }

}  // namespace

int32_t FindSkippingControlMarks(std::string_view pattern, std::string_view text, int32_t start) {
    if (pattern.empty()) return -1;
    const size_t from = static_cast<size_t>(std::max<int32_t>(start, 0));
    // Longer patterns use a plain search that does not step over marks, so a match can start
    // inside one.
    if (pattern.size() > 3) {
        size_t at = from <= text.size() ? text.find(pattern, from) : std::string_view::npos;
        return at == std::string_view::npos ? -1 : static_cast<int32_t>(at);
    }
    const size_t n = text.size(), m = pattern.size();
    size_t pos = from;
    while (pos + m <= n) {
        // A pattern that itself starts with 0x01 is looking for a mark, so marks are not skipped
        // for it.
        if (text[pos] == '\x01' && pattern[0] != '\x01') {
            if (pos + 1 >= n) return -1;  // a mark cut off by the end
            // Length 3 moves four bytes; length 0 still moves one, so the loop always advances.
            pos += static_cast<size_t>(Byte(text, pos + 1)) + 1;
            continue;
        }
        if (text.compare(pos, m, pattern) == 0) return static_cast<int32_t>(pos);
        ++pos;
    }
    return -1;
}

std::string StripControlMarks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        if (text[i] != '\x01') {
            out.push_back(text[i++]);
            continue;
        }
        if (i + 2 >= n) break;  // a mark cut off by the end
        const size_t len = Byte(text, i + 1);
        const signed char code = static_cast<signed char>(text[i + 2]);
        // Code 1 stands for a backslash and takes a fixed three bytes, whatever its length byte
        // says.
        if (code == 1) {
            out.push_back('\\');
            i += 3;
            continue;
        }
        // Clamped because the length byte may point past the end of the text.
        i = std::min(n, i + len + 1);
        // Keeps the text up to the comma and drops the rest through "]": "abc,def]g" after the
        // mark leaves "abcg". Without a comma the remainder is copied unchanged, later marks
        // included.
        if (code == 9) {
            size_t comma = text.find(',', i);
            if (comma == std::string_view::npos) {
                out.append(text.substr(i));
                break;
            }
            out.append(text.substr(i, comma - i));
            size_t close = text.find(']', comma);
            i = close == std::string_view::npos ? n : close + 1;
        } else if (code == 23 || code == 34) {
            // These codes drop everything after the mark through "]", or to the end when there is
            // none.
            size_t close = text.find(']', i);
            i = close == std::string_view::npos ? n : close + 1;
        }
    }
    return out;
}

std::string IntToText(int32_t value) { return std::to_string(value); }

namespace {

template <class S, class V>
S ReplaceAllT(S text, V search, V replacement) {
    // An empty search matches at every position, so the loop below would never end.
    if (search.empty()) return text;
    size_t p = 0;
    // The size test comes first because the unsigned subtraction would wrap on a text shorter than
    // the search.
    while (search.size() <= text.size() && p <= text.size() - search.size()) {
        size_t at = text.find(search, p);
        if (at == S::npos) break;
        text.replace(at, search.size(), replacement);
        // Continues behind the inserted text, so replacing "a" with "aa" ends. Text joined by a
        // removal is not matched from before the cut: removing "ab" from "aabb" leaves "ab".
        p = at + replacement.size();
    }
    return text;
}

}  // namespace

std::string ReplaceAll(std::string text, std::string_view search, std::string_view replacement) {
    return ReplaceAllT(std::move(text), search, replacement);
}

std::u16string ReplaceAllWide(std::u16string text, std::u16string_view search, std::u16string_view replacement) {
    return ReplaceAllT(std::move(text), search, replacement);
}

int32_t TextDisplayWidth(std::string_view text) {
    const size_t n = text.size();
    int64_t width = 0;
    size_t i = 0;
    while (i < n && text[i] != '\0') {
        const unsigned char b = Byte(text, i);
        size_t len;
        if (b < 0x20 || b == 0x7F) len = 0;
        else if (b < 0x7F) len = 1;
        else if (b < 0xC2) len = 0;
        else if (b < 0xE0) len = 2;
        else if (b < 0xF0) len = 3;
        else if (b < 0xF5) len = 4;
        else len = 0;
        if (len == 0) {
            ++i;
            continue;
        }
        if (len == 1) {
            ++width;
            ++i;
            continue;
        }
        bool narrow = false;
        // The one-column exceptions are U+FF66..U+FFDF; other multi-byte characters, accented
        // Latin letters included, count two.
        if (b == 0xEF && i + 2 < n) {
            const unsigned char b1 = Byte(text, i + 1), b2 = Byte(text, i + 2);
            narrow = (b1 == 0xBD && b2 >= 0xA6 && b2 <= 0xBF) || (b1 == 0xBE && b2 >= 0x80 && b2 <= 0xBF) ||
                     (b1 == 0xBF && b2 >= 0x80 && b2 <= 0x9F);
        }
        // Added before the sequence is checked for completeness, so a character cut off at the end
        // still counts.
        width += narrow ? 1 : 2;
        // The sequence ends early at a NUL or the end of the text.
        size_t k = 1;
        while (k < len && i + k < n && text[i + k] != '\0') ++k;
        if (k < len) break;
        i += len;
    }
    return static_cast<int32_t>(std::min<int64_t>(width, INT32_MAX));
}

std::string CutTextToWidth(std::string_view text, uint32_t maximum, bool dots) {
    if (text.empty() || maximum == 0) return dots && !text.empty() ? ".." : "";
    const size_t n = text.size();
    std::string out;
    size_t p = 0;
    uint64_t w = 0;
    do {
        const unsigned char b = Byte(text, p);
        size_t len;
        unsigned cw;
        if (b >= 0xF0) {
            len = 4;
            cw = 2;
        } else if (b >= 0xE0) {
            len = 3;
            cw = 2;
            if (b == 0xEF && p + 2 < n) {
                const unsigned char b1 = Byte(text, p + 1), b2 = Byte(text, p + 2);
                // The one-column range here is U+FF61..U+FF9F, whereas TextDisplayWidth uses
                // U+FF66..U+FFDF.
                if ((b1 == 0xBD && b2 >= 0xA1 && b2 <= 0xBF) || (b1 == 0xBE && b2 >= 0x80 && b2 <= 0x9F)) cw = 1;
            }
        } else if (b >= 0xC0) {
            len = 2;
            cw = 2;
        } else {
            len = 1;
            cw = (b == '\n' || b == '\r') ? 0 : 1;
        }
        w += cw;
        // A character that would pass the limit is left out, but w then exceeds maximum and ends
        // the loop. "aあb" with maximum 2 and dots gives "a..".
        if (w <= maximum) out.append(text.substr(p, std::min(len, n - p)));
        p += len;
    } while (p < n && w < maximum);
    // The dots come on top of maximum, so a caller with a fixed space must leave room for them.
    if (dots && p < n) out += "..";
    return out;
}

std::string Utf8Substr(std::string_view text, int32_t start, int32_t end) {
    const size_t n = text.size();
    size_t s = static_cast<size_t>(std::max<int32_t>(start, 0));
    // An end before the start, negative values included, is raised to the start and gives an empty
    // range.
    size_t e = static_cast<size_t>(std::max<int64_t>(end, static_cast<int64_t>(s)));
    e = std::min(e, n);
    // The start moves to the next character start even past the end: a start
    // and end inside one character give "" rather than a broken fragment.
    if (start > 0)
        while (s < n && (Byte(text, s) & 0xC0) == 0x80) ++s;
    while (e < n && (Byte(text, e) & 0xC0) == 0x80) ++e;
    // Both offsets have moved forward to character starts: in "あい", 1..4 becomes 3..6 and gives
    // "い", while 1..2 becomes 3..3 and gives "".
    return s < e ? std::string(text.substr(s, e - s)) : std::string();
}

std::string ExtractLines(std::string_view text, int32_t first, int32_t last) {
    const int64_t f = std::max<int32_t>(first, 0);
    // A last line before the first is raised to it, so one line is returned.
    const int64_t l = std::max<int64_t>(last, f);
    size_t pos = 0;
    for (int64_t k = 0; k < f; ++k) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) return {};
        pos = nl + 1;
    }
    const size_t begin = pos;
    for (int64_t k = f;; ++k) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) return std::string(text.substr(begin));
        if (k == l) return std::string(text.substr(begin, nl - begin));
        pos = nl + 1;
    }
}
