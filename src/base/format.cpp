/*
 * Expands printf-style templates into strings from typed arguments, without passing the template
 * itself to the C library. FormatText walks the template from left to right: ParseSpec decodes the
 * text after a percent sign into a Spec, one of the body builders turns the next argument into
 * text, and Pad brings that text to the requested width. Precision is applied in the body builders
 * and width only in Pad. Arguments are matched purely by position, and the functions share no
 * state beyond the Spec handed along.
 */
#include "base/format.h"

#include <cinttypes>
#include <cstdio>

#include "catalogue/catalogue.h"

namespace {

struct Spec {
    bool leftAlign = false;
    bool zeroPad = false;
    int width = -1;      // -1: none
    int precision = -1;  // -1: none
    bool wide64 = false; // I64, ll or l: a 64-bit integer
    char conversion = 0;
};

// Widths and precisions are capped so a hostile catalogue text cannot ask for
// gigabytes of padding.
constexpr int kMaxField = 1024;

// Parses the sequence after '%' at pos. Known: flags "-" and "0", a width, a
// precision, the lengths I64, ll, l, h and hh, and the conversions d i u x X c
// s f and %. Returns false (nothing consumed) for anything else.
bool ParseSpec(std::string_view f, size_t& pos, Spec& spec) {
    // Works on a copy of the position, so pos moves only on success. The Spec may be half filled
    // after a failure and must then be discarded.
    size_t i = pos;
    // A leading 0 is taken here as a flag, so "%08d" gives zeroPad and width 8, not width 08.
    while (i < f.size() && (f[i] == '-' || f[i] == '0')) {
        if (f[i] == '-') spec.leftAlign = true;
        else spec.zeroPad = true;
        ++i;
    }
    const auto number = [&](int& out) {
        int v = 0;
        bool any = false;
        while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
            v = v * 10 + (f[i] - '0');
            // Clamping after each digit also keeps v * 10 from overflowing: "5000" goes 5, 50,
            // 500, then 1024, and further digits stay at 1024.
            if (v > kMaxField) v = kMaxField;
            ++i;
            any = true;
        }
        if (any) out = v;
        return any;
    };
    number(spec.width);
    if (i < f.size() && f[i] == '.') {
        ++i;
        // A dot without digits means precision 0, as in C, because number leaves its target alone
        // when it finds no digit.
        spec.precision = 0;
        number(spec.precision);
    }
    // The two-letter lengths are tested before the single l or h; otherwise "lld" would stop at
    // its second l and be refused as an unknown conversion.
    if (f.substr(i, 3) == "I64") {
        spec.wide64 = true;
        i += 3;
    } else if (f.substr(i, 2) == "ll") {
        spec.wide64 = true;
        i += 2;
    } else if (f.substr(i, 2) == "hh") {
        i += 2;
    } else if (i < f.size() && (f[i] == 'l' || f[i] == 'h')) {
        spec.wide64 = f[i] == 'l';
        ++i;
    }
    if (i >= f.size()) return false;
    char c = f[i];
    switch (c) {
    case 'd': case 'i': case 'u': case 'x': case 'X': case 'c': case 's': case 'f': break;
    case '%':
        // Only a bare "%%" is the percent sign.
        if (i != pos) return false;
        break;
    default: return false;
    }
    spec.conversion = c;
    pos = i + 1;
    return true;
}

// Width is counted in bytes, so a three-byte UTF-8 character fills three columns. A body already
// wide enough is never cut. Left alignment wins over zero padding, and text is filled with spaces
// even when the 0 flag is set.
void Pad(std::string& out, std::string_view body, const Spec& spec, bool numeric) {
    size_t width = spec.width > 0 ? static_cast<size_t>(spec.width) : 0;
    if (body.size() >= width) {
        out += body;
        return;
    }
    size_t fill = width - body.size();
    if (spec.leftAlign) {
        out += body;
        out.append(fill, ' ');
    } else if (spec.zeroPad && numeric) {
        // Zeros go after the sign.
        if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
            out.push_back(body[0]);
            body.remove_prefix(1);
        }
        out.append(fill, '0');
        out += body;
    } else {
        out.append(fill, ' ');
        out += body;
    }
}

// Signed conversions print the full 64-bit value whatever the length prefix. The unsigned and hex
// ones cut to 32 bits unless wide64 is set, so -1 prints as 4294967295 with "%u" but as
// 18446744073709551615 with "%I64u".
std::string IntegerBody(const Spec& spec, const FormatArg* arg) {
    int64_t v = arg ? arg->asInt() : 0;
    char buf[64];
    switch (spec.conversion) {
    case 'u':
        if (spec.wide64) std::snprintf(buf, sizeof buf, "%" PRIu64, static_cast<uint64_t>(v));
        else std::snprintf(buf, sizeof buf, "%" PRIu32, static_cast<uint32_t>(v));
        break;
    case 'x':
    case 'X': {
        const char* fmt = spec.conversion == 'x' ? "%" PRIx64 : "%" PRIX64;
        uint64_t u = spec.wide64 ? static_cast<uint64_t>(v) : static_cast<uint32_t>(v);
        std::snprintf(buf, sizeof buf, fmt, u);
        break;
    }
    default: std::snprintf(buf, sizeof buf, "%" PRId64, v); break;
    }
    std::string body = buf;
    if (spec.precision >= 0) {
        // Minimum number of digits.
        bool neg = !body.empty() && body[0] == '-';
        std::string digits = neg ? body.substr(1) : body;
        if (spec.precision == 0 && digits == "0") digits.clear();
        if (digits.size() < static_cast<size_t>(spec.precision))
            digits.insert(0, static_cast<size_t>(spec.precision) - digits.size(), '0');
        body = (neg ? "-" : "") + digits;
    }
    return body;
}

std::string RealBody(const Spec& spec, const FormatArg* arg) {
    double v = arg ? arg->asReal() : 0.0;
    int precision = spec.precision >= 0 ? spec.precision : 6;
    char buf[512];
    // snprintf returns the length the whole text needs, even when the buffer is too small. A large
    // double or a precision near kMaxField can exceed 512 bytes; the second call then gets exactly
    // that length plus one byte for the terminator, which resize drops again.
    int n = std::snprintf(buf, sizeof buf, "%.*f", precision, v);
    if (n < 0) return {};
    if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), "%.*f", precision, v);
    big.resize(static_cast<size_t>(n));
    return big;
}

// Accepts an argument of any kind, so "%s" also prints numbers; a real gets a fresh Spec and thus
// six decimals, leaving the caller's precision to act as a byte limit on the result.
std::string TextBody(const Spec& spec, const FormatArg* arg) {
    std::string body;
    if (arg) {
        if (arg->kind() == FormatArg::Text) body = std::string(arg->asText());
        else if (arg->kind() == FormatArg::Int) body = std::to_string(arg->asInt());
        else body = RealBody(Spec{}, arg);
    }
    if (spec.precision >= 0 && body.size() > static_cast<size_t>(spec.precision)) {
        // At most precision bytes, never cutting a UTF-8 character.
        size_t cut = static_cast<size_t>(spec.precision);
        while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;
        body.resize(cut);
    }
    return body;
}

}  // namespace

std::string FormatText(std::string_view format, std::initializer_list<FormatArg> args) {
    std::string out;
    out.reserve(format.size() + 16);
    const FormatArg* next = args.begin();
    // Only conversions that print a value call this, so "%%" and unknown sequences use up no
    // argument. Once the list is exhausted it yields null, which the body builders accept.
    const auto take = [&]() -> const FormatArg* { return next != args.end() ? next++ : nullptr; };
    size_t i = 0;
    while (i < format.size()) {
        size_t pct = format.find('%', i);
        if (pct == std::string_view::npos) {
            out += format.substr(i);
            break;
        }
        out += format.substr(i, pct - i);
        size_t pos = pct + 1;
        Spec spec;
        if (!ParseSpec(format, pos, spec)) {
            // Unknown sequence: the '%' is copied and the text after it is read
            // as plain text.
            out.push_back('%');
            // Resumes right after the percent sign, so a later one in the same stretch still
            // counts: "%5%d" with 7 gives "%57".
            i = pct + 1;
            continue;
        }
        i = pos;
        switch (spec.conversion) {
        case '%': out.push_back('%'); break;
        case 's': Pad(out, TextBody(spec, take()), spec, false); break;
        case 'f': Pad(out, RealBody(spec, take()), spec, true); break;
        case 'c': {
            const FormatArg* a = take();
            std::string body;
            if (a && a->kind() == FormatArg::Text) body = std::string(a->asText().substr(0, 1));
            else if (a) body.push_back(static_cast<char>(a->asInt()));
            Pad(out, body, spec, false);
            break;
        }
        default: Pad(out, IntegerBody(spec, take()), spec, true); break;
        }
    }
    return out;
}

std::string TranslateFormat(CatalogueKey key, std::initializer_list<FormatArg> args) {
    // Arguments are taken in order of appearance, so a translated text must keep its conversions
    // in the same order as the key's.
    return FormatText(Translate(key), args);
}
