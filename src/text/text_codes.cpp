/*
 * Locates the written codes of game text and turns control marks back into writing. The scanner
 * walks the text once, steps over finished marks and asks a spelling table about codes with longer
 * names; it reports tokens and byte positions and changes nothing. The converters go the other
 * way: each copies its input into a new string and replaces marks, line feeds or backslashes on
 * the way, returning early when there is nothing to replace. The digit pair at the top fixes how
 * numbers are packed into mark bytes, which the text renderer also relies on. Nothing here keeps
 * state between calls.
 */
#include "text/text_codes.h"

#include <array>
#include <cstring>

#include "platform/kit_font.h"

namespace textcode {

// Adding 14 keeps the digits of a non-negative value clear of bytes 0, 1, 10 and 13, which mean
// something else in the text. The leading digit is not reduced to 63, so one digit holds up to 241
// and two up to 241 * 64 + 63 = 15487; beyond that the byte wraps. Callers shift values that may
// be negative first: a move of -20 is packed as 4980, which is 77 * 64 + 52 and gives bytes 91 and
// 66.
std::string EncodeDigits(int value, int digits) {
    std::string out;
    if (digits <= 1) {
        out += static_cast<char>(static_cast<uint8_t>(static_cast<uint32_t>(value) + 14u));
    } else if (digits == 2) {
        out += static_cast<char>(static_cast<uint8_t>(value / 64 + 14));
        out += static_cast<char>(static_cast<uint8_t>(value % 64 + 14));
    } else {
        out += static_cast<char>(static_cast<uint8_t>((value >> 12) + 14));
        out += static_cast<char>(static_cast<uint8_t>(((value >> 6) & 63) + 14));
        out += static_cast<char>(static_cast<uint8_t>((value & 63) + 14));
    }
    return out;
}

// A digit past the end adds 0 but still shifts the ones before it: two digits with only byte 15
// left give 1 * 64 + 0 = 64. A byte below 14 counts as a negative digit, so a damaged mark can
// yield a negative number and callers that index with the result must check it.
int DecodeDigits(std::string_view text, size_t pos, int digits) {
    int v = 0;
    for (int k = 0; k < digits; ++k) {
        const size_t p = pos + static_cast<size_t>(k);
        const int d = p < text.size() ? static_cast<int>(static_cast<uint8_t>(text[p])) - 14 : 0;
        v = v * 64 + d;
    }
    return v;
}

}  // namespace textcode

namespace {

using namespace textcode;

// Each spelling ends in its bracket, sign or "ALL", so none is the beginning of another. The first
// letter of a new spelling must also be in InCodeStartList, or the scanner never looks it up.
struct Spelling {
    std::string_view text;  // without the backslash
    int token;
};

// The spellings in the order they are tried (first match wins).
constexpr Spelling kSpellings[] = {
    {"ax[", kSetX}, {"ay[", kSetY}, {"bx[", kXBase},
    {"cself[", kCommonSelf}, {"c[", kColour}, {"cE[", kEdgeColour}, {"cS[", kShadowColour},
    {"cdb[", kVarDb}, {"cR[", kRubyColour}, {"cselfALL", kCommonSelfAll}, {"cdbALL[", kVarDbAll},
    {"f[", kFontSize}, {"fR[", kRubySize}, {"font[", kFont}, {"f+[", kFontStep},
    {"i[", kIcon}, {"img[", kImage}, {"iS[", kIconSharp}, {"imgS[", kImageSharp}, {"isize[", kIconSize},
    {"m[", kLineHeight}, {"mx[", kMoveX}, {"my[", kMoveY},
    {"pic[", kPicture},
    {"r[", kRuby},
    {"s[", kString}, {"sdb[", kSysDb}, {"sdbALL[", kSysDbAll}, {"self[", kSelf}, {"se[", kSound},
    {"selfALL", kSelfAll}, {"sh+", kShadowOn}, {"sh-", kShadowOff}, {"sp[", kSpeed},
    {"space[", kLineSpace}, {"sys[", kSys}, {"sysS[", kSysString},
    {"udb[", kUserDb}, {"udbALL[", kUserDbAll},
    // "v1[".."v9[" are tried here, before "v[".
    {"v[", kVar},
    {"wE[", kEdgeWidth},
    {"xy[", kXy}, {"xyN[", kXyNamed},
};

// 10 to 20 covers the variables, their spare tables and the strings; 50 to 57 covers the databases
// and the "ALL" forms. A new substitution token outside these ranges has to be named here, or a
// substituteOnly scan passes it by.
bool IsAlwaysRecorded(int token) {
    return (token >= 10 && token <= 20) || token == kSelf || token == kCommonSelf || token == kSys ||
           token == kSysString || (token >= 50 && token <= 57) || token == kXy || token == kXyNamed ||
           token == kSound;
}

// Decides between two outcomes for a code that matches nothing: a backslash before a character
// outside this list is recorded as kUnknownCode, while one before a listed character is passed
// over without a record.
bool InCodeStartList(char c) {
    static constexpr std::string_view kList = "!-.<>AEN\\^abcfimprsuvwx";
    return kList.find(c) != std::string_view::npos;
}

// The token of the code whose backslash stands at i, or 0.
int MatchSpelling(std::string_view text, size_t i) {
    // Needs i + 1 to be at most the text's length, as substr throws beyond it; the scanner has
    // checked that a character follows.
    const std::string_view rest = text.substr(i + 1);
    for (const Spelling& s : kSpellings) {
        // The spare tables have no rows of their own and are tested on reaching the "v[" row:
        // "v3[" gives 10 + 3 = 13.
        if (s.token == kVar) {
            // Spare tables: "v" + digit 1..9 + "[".
            if (rest.size() >= 3 && rest[0] == 'v' && rest[1] >= '1' && rest[1] <= '9' && rest[2] == '[')
                return kVar + (rest[1] - '0');
        }
        // substr shortens itself at the end of the text, so a code cut off there compares unequal
        // instead of reading past it.
        if (rest.substr(0, s.text.size()) != s.text) continue;
        if (s.token == kVar || s.token == kPicture) {
            // Needs one more character after the "[", and "\v[[" is no code.
            if (rest.size() <= s.text.size()) continue;
            if (s.token == kVar && rest[s.text.size()] == '[') return 0;
        }
        return s.token;
    }
    return 0;
}

}  // namespace

void ScanTextCodes(std::string_view text, std::vector<int>& tokens, std::vector<int>& positions,
                   bool substituteOnly) {
    const size_t n = text.size();
    auto record = [&](int token, size_t pos) {
        tokens.push_back(token);
        positions.push_back(static_cast<int>(pos));
    };
    for (size_t i = 0; i < n; ++i) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        // The length byte counts itself, so adding it and the loop's own step passes L + 1 bytes:
        // a mark 01 02 05 at 4 moves i to 6, then 7. Digit bytes that happen to equal "<" or a
        // backslash are thus not read as codes.
        if (b == 0x01) {
            if (i + 1 < n) i += static_cast<unsigned char>(text[i + 1]);
            continue;
        }
        if (b == 0x0D) {
            if (!substituteOnly) record(kCarriageReturn, i);
            continue;
        }
        if (b == '<') {
            if (i + 2 < n && text[i + 2] == '>') {
                const char c = text[i + 1];
                const int t = c == 'L' ? kAlignLeft : c == 'C' ? kAlignCentre : c == 'R' ? kAlignRight : 0;
                if (t != 0) {
                    if (!substituteOnly) record(t, i);
                    i += 2;
                }
            }
            // When the three bytes are no alignment code only the "<" is passed, so in "<\>" the
            // "\>" is still found.
            continue;
        }
        if (b == '\\') {
            const char c = i + 1 < n ? text[i + 1] : '\0';
            if (i + 1 >= n || !InCodeStartList(c)) {
                if (!substituteOnly) record(kUnknownCode, i);
                continue;
            }
            int t = 0;
            switch (c) {
                case '!': t = kWaitKey; break;
                case '.': t = kPause; break;
                case '<': t = kInstantOff; break;
                case '>': t = kInstantOn; break;
                case '^': t = kAutoClose; break;
                case 'E': t = kEdgeOn; break;
                case 'N': t = kEdgeOff; break;
                // The second backslash is stepped over even when nothing is recorded; otherwise it
                // would start a code of its own with the text after it.
                case '\\':
                    if (!substituteOnly) record(kEscapedBackslash, i);
                    ++i;
                    continue;
                case '-':
                    if (i + 2 < n && text[i + 2] == '[') t = kLetterSpacing;
                    break;
                case 'A':
                    if (i + 2 < n && text[i + 2] == '+') t = kSmoothOn;
                    else if (i + 2 < n && text[i + 2] == '-') t = kSmoothOff;
                    break;
                default: t = MatchSpelling(text, i); break;
            }
            // Only the backslash is consumed here, so codes inside an argument are listed too:
            // "\c[\v[3]]" gives kColour at 0 and kVar at 3.
            if (t != 0 && (IsAlwaysRecorded(t) || !substituteOnly)) record(t, i);
            continue;
        }
        // Passes the remaining bytes of a multibyte character, so that none of them is tested as
        // the start of a code.
        const int len = KitGetCharBytes(text, i);
        if (len > 1) i += static_cast<size_t>(len - 1);
    }
}

namespace {

// The written code of a complete mark of length L + 1 at p; `known` false when
// the mark is of no code.
std::string MarkToCode(std::string_view t, size_t p, int L, bool* known) {
    *known = true;
    const int code = static_cast<uint8_t>(t[p + 2]);
    auto num = [](const char* head, int v) { return std::string(head) + std::to_string(v) + "]"; };
    // The length selects the payload layout, and the offset taken off a number is the one the
    // renderer takes off as well, so the two must change together. For example 01 03 07 followed
    // by byte 118 is a letter spacing of 118 - 120 and becomes "\-[-2]".
    switch (L) {
        case 2:
            switch (code) {
                case 1: return "\\";
                case 5: return "\\E";
                case 6: return "\\N";
                // Ruby, image and sound marks give only the opening part, since their argument and
                // "]" follow the mark as ordinary text and are copied by the caller.
                case 9: return "\\r[";
                case 11: return "\\<";
                case 14: return "\\.";
                case 15: return "\\!";
                case 16: return "\\^";
                case 32: return "\\>";
                case 19: return "<L>";
                case 20: return "<C>";
                case 21: return "<R>";
                case 23: return "\\img[";
                case 26: return "\\A+";
                case 27: return "\\A-";
                case 34: return "\\imgS[";
                case 40: return "\\sh+";
                case 41: return "\\sh-";
                case 42: return "\\se[";
                default: break;
            }
            break;
        case 3:
            if (code == 7) return num("\\-[", static_cast<uint8_t>(t[p + 3]) - 120);
            break;
        case 4:
            if (code == 17) return num("\\font[", DecodeDigits(t, p + 3, 1));
            if (code == 18) return num("\\space[", DecodeDigits(t, p + 3, 2) - 1000);
            break;
        case 5:
            switch (code) {
                case 3: return num("\\f[", DecodeDigits(t, p + 3, 2));
                case 4: return num("\\m[", DecodeDigits(t, p + 3, 2));
                case 35: return num("\\wE[", DecodeDigits(t, p + 3, 2));
                case 44: return num("\\fR[", DecodeDigits(t, p + 3, 2));
                case 24: return num("\\mx[", DecodeDigits(t, p + 3, 2) - 5000);
                case 25: return num("\\my[", DecodeDigits(t, p + 3, 2) - 5000);
                case 29: return num("\\ax[", DecodeDigits(t, p + 3, 2) - 5000);
                case 30: return num("\\ay[", DecodeDigits(t, p + 3, 2) - 5000);
                case 38: return num("\\bx[", DecodeDigits(t, p + 3, 2) - 5000);
                case 39: return num("\\f+[", DecodeDigits(t, p + 3, 2) - 5000);
                case 22: return num("\\i[", DecodeDigits(t, p + 3, 3));
                case 31: return num("\\iS[", DecodeDigits(t, p + 3, 3));
                case 37: return num("\\isize[", DecodeDigits(t, p + 3, 3));
                case 43: return num("\\cR[", DecodeDigits(t, p + 3, 3));
                case 33: return num("\\cE[", DecodeDigits(t, p + 3, 3) - 1);
                case 36: return num("\\cS[", DecodeDigits(t, p + 3, 3) - 1);
                default: break;
            }
            break;
        case 6:
            if (code == 2) return num("\\c[", DecodeDigits(t, p + 3, 3));
            if (code == 12) return num("\\sp[", DecodeDigits(t, p + 3, 3));
            break;
        default: break;
    }
    *known = false;
    return {};
}

}  // namespace

// One pass from left to right: marks are written only by the expansion and
// never overlap, so this gives what repeated searches from the start would,
// in linear time.
std::string ConvertControlCodes(std::string text) {
    if (text.find('\x01') == std::string::npos) return text;
    std::string out;
    out.reserve(text.size() + 16);
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        if (text[i] == '\x01' && i + 1 < n) {
            const int L = static_cast<uint8_t>(text[i + 1]);
            // The whole mark must lie inside the text, because MarkToCode reads its code and first
            // payload byte without a bounds check. Otherwise the 0x01 is copied as a plain byte
            // and reading goes on with the next one.
            if (L >= 2 && L <= 6 && i + static_cast<size_t>(L) < n) {
                bool known = false;
                out += MarkToCode(text, i, L, &known);
                i += static_cast<size_t>(L) + 1;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

// Only for text that still has the old marks. A current mark 01 02 05 would be read as old code
// 02, a colour, and swallow four bytes as its payload.
std::string DecodeInternalCodes(std::string text) {
    if (text.find('\x01') == std::string::npos) return text;
    struct Upgrade { uint8_t oldCode, len, code; };
    // len is the new length byte, from which the payload size follows. The code byte stays the
    // same in every row but the last, where old 0x1F becomes the backslash mark.
    static constexpr Upgrade kTable[] = {
        {0x01, 2, 0x01}, {0x02, 6, 0x02}, {0x11, 4, 0x11}, {0x03, 5, 0x03}, {0x04, 5, 0x04},
        {0x05, 2, 0x05}, {0x06, 2, 0x06}, {0x07, 3, 0x07}, {0x09, 2, 0x09}, {0x20, 2, 0x20},
        {0x0B, 2, 0x0B}, {0x0C, 6, 0x0C}, {0x0E, 2, 0x0E}, {0x0F, 2, 0x0F}, {0x10, 2, 0x10},
        {0x12, 4, 0x12}, {0x13, 2, 0x13}, {0x14, 2, 0x14}, {0x15, 2, 0x15}, {0x16, 5, 0x16},
        {0x17, 2, 0x17}, {0x18, 5, 0x18}, {0x19, 5, 0x19}, {0x1A, 2, 0x1A}, {0x1B, 2, 0x1B},
        {0x1D, 5, 0x1D}, {0x1E, 5, 0x1E}, {0x1F, 2, 0x01},
    };
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        if (text[i] == '\x01' && i + 1 < n) {
            const uint8_t old = static_cast<uint8_t>(text[i + 1]);
            const Upgrade* hit = nullptr;
            for (const Upgrade& u : kTable)
                if (u.oldCode == old) { hit = &u; break; }
            if (hit) {
                out += '\x01';
                out += static_cast<char>(hit->len);
                out += static_cast<char>(hit->code);
                // The old payload follows the two old bytes: copy it whole.
                const size_t payload = static_cast<size_t>(hit->len) - 2;
                const size_t from = i + 2;
                // An old mark cut off by the end of the text gets its full length byte but only
                // the payload that is there; ConvertControlCodes then leaves it as it stands.
                const size_t take = std::min(payload, n - from);
                out.append(text, from, take);
                // Continues after the payload, so a closing 0x01 is not mistaken for the start of
                // another mark. An old colour mark of six bytes, 01 02 and four of payload, comes
                // out as seven.
                i = from + take;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

std::string EscapeNewlines(std::string text) {
    // Marks go first because a payload byte can equal a line feed: a letter spacing of -110 is
    // stored as 10, and replacing that byte would break the mark.
    text = ConvertControlCodes(std::move(text));
    if (text.find('\n') == std::string::npos) return text;
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

std::string UnescapeBackslashes(std::string text) {
    if (text.find(kBackslashMark) == std::string::npos) return text;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        // Near the end compare sees fewer than three bytes and reports a difference, so a partial
        // mark is copied byte by byte. Other marks are left as they are.
        if (text.compare(i, 3, kBackslashMark) == 0) {
            out += '\\';
            i += 3;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// Makes written codes inert: the scanner steps over the mark, so the "v[3]" after it is plain
// text. A second call changes nothing, as the mark itself holds no backslash, and
// UnescapeBackslashes restores the text if it held no backslash marks before.
std::string EscapeBackslashes(std::string text) {
    if (text.find('\\') == std::string::npos) return text;
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\\') out += kBackslashMark;
        else out += c;
    }
    return out;
}
