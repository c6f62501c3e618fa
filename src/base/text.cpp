/*
 * Converts text between code pages, UTF-8 and UTF-16, with UTF-8 as the middle form: UTF-16
 * reaches a code page by way of UTF-8. A locale name or table index is first narrowed to one of
 * five supported pages, then the platform converter does the code-page step. The UTF-8 and UTF-16
 * side is done here, on a shared decoder and encoder that keep malformed input out of the results.
 * CodePageIndex is the one mutable value shared between calls; the forms without a page or locale
 * read it each time, so changing it affects their later results.
 */
#include "base/text.h"

#include "platform/kit_system.h"

#include <cstdlib>

#include "platform/iconv_codepage.h"

const std::array<std::string, 10> LocaleNameTable = {
    "jpn_jpn.932", "jpn_jpn.932", "KOR_KOR.949", "cht_hkg.950", "chs_chn.936",
    "ENU_USA.1252", "DEU_DEU.1252", "", "", "",
};

int CodePageIndex = 1;

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Reads one code point of UTF-8 at pos. Malformed input gives U+FFFD and
// advances over the maximal invalid subpart (at least one byte).
char32_t DecodeUtf8(std::string_view s, size_t& pos) {
    const auto at = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    // The caller must ensure pos < s.size(); the first byte is read without a check.
    unsigned char b0 = at(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    size_t need;
    char32_t cp;
    // Only the second byte has a narrowed range, which shuts out overlong forms (E0, F0),
    // surrogates (ED) and values above U+10FFFF (F4). ED A0 80 would be U+D800, but A0 is above
    // 0x9F, so it fails there.
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // C0 and C1 could only start overlong forms, so they fall to the last branch with stray
    // continuation bytes and F5..FF.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        ++pos;
        return kReplacement;
    }
    size_t i = pos + 1;
    for (size_t k = 0; k < need; ++k, ++i) {
        if (i >= s.size()) {
            pos = i;
            return kReplacement;
        }
        unsigned char b = at(i);
        unsigned char l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
        if (b < l || b > h) {
            // Stops on the offending byte without consuming it, so it is read again as a new
            // start: E3 81 41 gives U+FFFD and then "A".
            pos = i;
            return kReplacement;
        }
        // Each continuation byte adds six bits: E3 81 82 goes 0x3, 0xC1, 0x3042.
        cp = (cp << 6) | (b & 0x3F);
    }
    pos = i;
    return cp;
}

// Encodes whatever it gets, without a surrogate or range check; callers pass decoded or already
// repaired code points. U+3042 becomes E3 81 82.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool IsStrictUtf8(std::string_view s) {
    size_t pos = 0;
    while (pos < s.size()) {
        if (static_cast<unsigned char>(s[pos]) < 0x80) {
            ++pos;
            continue;
        }
        size_t before = pos;
        char32_t cp = DecodeUtf8(s, pos);
        // A genuine U+FFFD in the text decodes to the same value as an error, so the source bytes
        // decide. Length alone would not do: F0 90 80 followed by "A" is malformed and also
        // advances by three.
        if (cp == kReplacement && !(pos - before == 3 && s.substr(before, 3) == "\xEF\xBF\xBD"))
            return false;
    }
    return true;
}

// Well-formed UTF-8 with every malformed sequence replaced by U+FFFD.
std::string SanitiseUtf8(std::string_view s) {
    if (IsStrictUtf8(s)) return std::string(s);
    std::string out;
    // Only a first estimate: a single bad byte grows to the three bytes of U+FFFD.
    out.reserve(s.size() + 8);
    size_t pos = 0;
    while (pos < s.size()) AppendUtf8(out, DecodeUtf8(s, pos));
    return out;
}

// UTF-16 to well-formed UTF-8; a lone surrogate becomes replacement.
std::string WideToUtf8With(std::u16string_view w, char32_t loneSurrogate) {
    std::string out;
    out.reserve(w.size() * 3 / 2 + 4);
    for (size_t i = 0; i < w.size(); ++i) {
        char32_t c = w[i];
        // The bounds test must come before w[i + 1] is read; a high surrogate at the end then
        // counts as lone.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (w[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // Only this unit is replaced; the one after an unpaired high surrogate is still
            // handled by itself.
            c = loneSurrogate;
        }
        AppendUtf8(out, c);
    }
    return out;
}

bool IsAscii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// All the code pages agree with ASCII below 0x80 (CP932 keeps 0x5C a
// backslash), so plain ASCII text needs no conversion.
std::string CodePageToUtf8Plain(std::string_view bytes, int codePage) {
    if (IsAscii(bytes)) return std::string(bytes);
    return KitCodePageToUtf8(bytes, codePage);
}

}  // namespace

// ---- code pages ----------------------------------------------------------------

int CodePageFromLocaleName(std::string_view name) {
    size_t dot = name.find('.');
    std::string_view digits = dot == std::string_view::npos ? name : name.substr(dot + 1);
    // atoi rules: optional spaces and sign, then leading digits.
    std::string copy(digits);
    // atoi needs a terminating NUL, which a view does not guarantee, hence the copy. "jpn_jpn.932"
    // gives 932.
    return std::atoi(copy.c_str());
}

// Keeps the platform converter to five known pages: 0 from a name without digits, or 65001, both
// become 932.
static int EffectiveCodePage(int codePage) {
    switch (codePage) {
    case 932: case 936: case 949: case 950: case 1252: return codePage;
    default: return 932;
    }
}

int CodePageOfIndex(int index) {
    if (index < 0 || index >= static_cast<int>(LocaleNameTable.size())) return 932;
    return EffectiveCodePage(CodePageFromLocaleName(LocaleNameTable[static_cast<size_t>(index)]));
}

std::string GameLocaleName() {
    if (CodePageIndex < 0 || CodePageIndex >= static_cast<int>(LocaleNameTable.size())) return {};
    return LocaleNameTable[static_cast<size_t>(CodePageIndex)];
}

std::string CodePageToUtf8(std::string_view bytes) { return CodePageToUtf8Plain(bytes, CodePageOfIndex(CodePageIndex)); }

std::string CodePageToUtf8(std::string_view bytes, int codePage) {
    return CodePageToUtf8Plain(bytes, EffectiveCodePage(codePage));
}

std::string CodePageToUtf8(std::string_view bytes, int32_t* lengthOut, std::string_view localeName) {
    std::string out = CodePageToUtf8Plain(bytes, EffectiveCodePage(CodePageFromLocaleName(localeName)));
    if (lengthOut) *lengthOut = static_cast<int32_t>(out.size());
    return out;
}

std::string CodePageToUtf8KeepMarks(std::string_view t, std::string_view localeName) {
    const int cp = EffectiveCodePage(CodePageFromLocaleName(localeName));
    // Without a 0x01 byte there is nothing to protect, so the text converts in one piece.
    if (t.empty() || t.find('\x01') == std::string_view::npos) return CodePageToUtf8Plain(t, cp);
    std::string out;
    out.reserve(t.size() * 2);
    size_t p = 0, runStart = 0;
    while (p < t.size()) {
        // Testing single bytes works because trail bytes in the double-byte pages are never as low
        // as 0x01.
        if (t[p] != '\x01') {
            ++p;
            continue;
        }
        // Converts the text waiting since runStart. If the mark then proves broken, out is dropped
        // and all of t is converted afresh.
        if (p > runStart) out += CodePageToUtf8Plain(t.substr(runStart, p - runStart), cp);
        // A mark: length byte L (< 16) counts the bytes after the 0x01.
        if (p + 1 >= t.size()) return CodePageToUtf8Plain(t, cp);
        size_t len = static_cast<unsigned char>(t[p + 1]);
        // A mark may end exactly at the end of the text. In 41 01 03 05 06 42 the length 3 covers
        // 03 05 06, so four bytes are copied and scanning resumes at 42. Length 0 copies just the
        // 0x01, so p still advances.
        if (len >= 16 || p + len + 1 > t.size()) return CodePageToUtf8Plain(t, cp);
        out.append(t.substr(p, len + 1));
        p += len + 1;
        runStart = p;
    }
    if (p > runStart) out += CodePageToUtf8Plain(t.substr(runStart, p - runStart), cp);
    return out;
}

std::string CodePageToUtf8KeepMarks(std::string_view bytes) {
    return CodePageToUtf8KeepMarks(bytes, GameLocaleName());
}

std::string Utf8ToCodePage(std::string_view utf8) { return Utf8ToCodePage(utf8, CodePageOfIndex(CodePageIndex)); }

std::string Utf8ToCodePage(std::string_view utf8, int codePage) {
    if (IsAscii(utf8)) return std::string(utf8);
    // Repairing first means the converter receives well-formed UTF-8 only.
    return KitUtf8ToCodePage(SanitiseUtf8(utf8), EffectiveCodePage(codePage));
}

std::string Utf8ToCodePage(std::string_view utf8, std::string_view localeName) {
    return Utf8ToCodePage(utf8, CodePageFromLocaleName(localeName));
}

std::string WideToCodePage(std::u16string_view wide) { return WideToCodePage(wide, CodePageOfIndex(CodePageIndex)); }

std::string WideToCodePage(std::u16string_view wide, int codePage) {
    if (wide.size() >= 2 && (wide[0] == 0xFEFF || wide[0] == 0xFFFE)) wide.remove_prefix(1);
    // Only a text that was empty from the start ends here, since the mark is removed only when
    // another unit follows it.
    if (wide.empty()) return {};
    // A lone surrogate has no code-page equivalent: it becomes "?" like any
    // other unmappable character (U+FFFD has none in these code pages either).
    return KitUtf8ToCodePage(WideToUtf8With(wide, kReplacement), EffectiveCodePage(codePage));
}

std::string WideToCodePage(std::u16string_view wide, std::string_view localeName) {
    return WideToCodePage(wide, CodePageFromLocaleName(localeName));
}

// ---- UTF-8 and UTF-16 ----------------------------------------------------------

std::u16string Utf8ToWide(std::string_view s) {
    std::u16string out;
    // Enough for any input: a sequence never gives more units than it has bytes, and four bytes
    // give two.
    out.reserve(s.size());
    size_t pos = 0;
    while (pos < s.size()) {
        unsigned char b = static_cast<unsigned char>(s[pos]);
        if (b < 0x80) {
            out.push_back(b);
            ++pos;
            continue;
        }
        char32_t cp = DecodeUtf8(s, pos);
        if (cp >= 0x10000) {
            // The remaining 20 bits split into two halves: U+1F600 leaves 0xF600, giving D83D and
            // DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string WideToUtf8(std::u16string_view wide) { return WideToUtf8With(wide, kReplacement); }

// Unlike SetClipboardText, this neither cuts at a NUL nor turns away an empty text before the
// platform call.
bool SetClipboardTextWide(std::u16string_view utf16) { return KitSetClipboardText(WideToUtf8(utf16)); }
std::u16string GetClipboardTextWide() { return Utf8ToWide(KitGetClipboardText()); }

std::u16string Utf8ToWideString(std::string_view utf8) { return Utf8ToWide(utf8); }
std::string WideToUtf8String(std::u16string_view wide) { return WideToUtf8(wide); }

size_t Utf16Length(std::string_view s) {
    size_t n = 0, pos = 0;
    while (pos < s.size()) {
        if (static_cast<unsigned char>(s[pos]) < 0x80) {
            ++pos;
            ++n;
            continue;
        }
        // Uses the same decoder as Utf8ToWide, so malformed input is counted as the units that
        // function would write.
        n += DecodeUtf8(s, pos) >= 0x10000 ? 2 : 1;
    }
    return n;
}

bool IsValidUtf8(const char* text) {
    if (!text) return false;
    return IsValidUtf8(std::string_view(text));
}

bool IsValidUtf8(std::string_view s) {
    // Reads past the end give 0, which is no continuation byte, so a cut-off sequence fails
    // without separate length checks.
    const auto at = [&](size_t i) -> unsigned { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
    const auto cont = [](unsigned b) { return (b & 0xC0) == 0x80; };
    size_t i = 0;
    while (i < s.size()) {
        unsigned b = at(i);
        if (b == 0) return true;
        if (b < 0x80) {
            i += 1;
        } else if ((b & 0xE0) == 0xC0) {
            if (!cont(at(i + 1))) return false;
            i += 2;
        } else if ((b & 0xF0) == 0xE0) {
            if (!cont(at(i + 1)) || !cont(at(i + 2))) return false;
            i += 3;
        } else if ((b & 0xF8) == 0xF0) {
            if (!cont(at(i + 1)) || !cont(at(i + 2)) || !cont(at(i + 3))) return false;
            i += 4;
        } else {
            // Stray continuation bytes 80..BF and lead bytes F8..FF end here.
            return false;
        }
    }
    return true;
}

std::string ToLowerAscii(std::string_view text) {
    // Testing single bytes suits UTF-8, whose multi-byte sequences contain no byte below 0x80.
    // Text in a double-byte code page can have trail bytes in the A..Z range.
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}
