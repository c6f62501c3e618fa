// Regular expressions of the string condition and the string operation.
//
// Boost.Regex has no traits for char16_t; its wide engine is used with every
// element holding one UTF-16 code unit (never a whole code point), so that "."
// matches one unit as the scripts expect for Japanese text. The wchar_t texts
// never leave this file. The engine is Boost's non-recursive matcher: a long
// subject cannot overflow the stack.
//
// Three things differ from Boost's own ECMAScript reading:
// - "\s" and "\S" know every ECMAScript white space and line terminator
//   (U+3000 and the other Unicode spaces too), through the traits below;
// - "\uXXXX" is the code-unit escape (Boost reads "\u" as a class), and "[^]"
//   matches any unit; the pattern is rewritten before compiling;
// - the replacement format follows the ECMAScript rules ($& $1..$99 $$ $` $'),
//   where a backslash is an ordinary character, so that "\c[1]" in a format
//   reaches the special-character expansion as written.
//
// Work bound: the engine's own complexity limit applies to each single search
// and grows with the subject, so a replacement that searches again after
// every match could run for minutes. Every element the matcher reads or
// compares goes through a counting iterator, and one command (a search, a
// replacement or an extraction) stops once it has spent its budget. That stop
// is reported like the engine's complexity error.
#include <boost/regex.hpp>

#include <iterator>
#include <memory>
#include <string>
#include <unordered_map>

#include "interp/interp_internal.h"

namespace {

// ---------------------------------------------------------------------------
// Work budget

constexpr const char* kTooMuchWork =
    "The complexity of matching the regular expression exceeded the work allowed for one command.";

struct WorkExhausted : std::runtime_error {
    WorkExhausted() : std::runtime_error(kTooMuchWork) {}
};

// Elements the matcher may still read or compare in the running command (the
// interpreter runs on the main thread only).
int64_t g_workLeft = 0;

// A fixed base plus a share per unit of the subject: a linear pattern over the
// longest text a string holds stays well inside it.
constexpr int64_t kWorkBase = 20'000'000;
constexpr int64_t kWorkPerUnit = 64;

void StartWork(size_t units) { g_workLeft = kWorkBase + kWorkPerUnit * static_cast<int64_t>(units); }

inline void Spend() {
    if (--g_workLeft < 0) throw WorkExhausted();
}

// A pointer over UTF-16 units that spends one unit of work on each read and
// each comparison.
class UnitIt {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = wchar_t;
    using difference_type = std::ptrdiff_t;
    using pointer = const wchar_t*;
    using reference = const wchar_t&;

    UnitIt() = default;
    explicit UnitIt(const wchar_t* p) : p_(p) {}
    const wchar_t* get() const { return p_; }

    reference operator*() const { Spend(); return *p_; }
    reference operator[](difference_type n) const { Spend(); return p_[n]; }
    pointer operator->() const { return p_; }
    UnitIt& operator++() { ++p_; return *this; }
    UnitIt operator++(int) { UnitIt t = *this; ++p_; return t; }
    UnitIt& operator--() { --p_; return *this; }
    UnitIt operator--(int) { UnitIt t = *this; --p_; return t; }
    UnitIt& operator+=(difference_type n) { p_ += n; return *this; }
    UnitIt& operator-=(difference_type n) { p_ -= n; return *this; }
    [[maybe_unused]] friend UnitIt operator+(UnitIt a, difference_type n) { return UnitIt(a.p_ + n); }
    [[maybe_unused]] friend UnitIt operator+(difference_type n, UnitIt a) { return UnitIt(a.p_ + n); }
    [[maybe_unused]] friend UnitIt operator-(UnitIt a, difference_type n) { return UnitIt(a.p_ - n); }
    friend difference_type operator-(UnitIt a, UnitIt b) { return a.p_ - b.p_; }
    friend bool operator==(UnitIt a, UnitIt b) { Spend(); return a.p_ == b.p_; }
    friend bool operator!=(UnitIt a, UnitIt b) { Spend(); return a.p_ != b.p_; }
    [[maybe_unused]] friend bool operator<(UnitIt a, UnitIt b) { return a.p_ < b.p_; }
    [[maybe_unused]] friend bool operator>(UnitIt a, UnitIt b) { return a.p_ > b.p_; }
    [[maybe_unused]] friend bool operator<=(UnitIt a, UnitIt b) { return a.p_ <= b.p_; }
    [[maybe_unused]] friend bool operator>=(UnitIt a, UnitIt b) { return a.p_ >= b.p_; }

private:
    const wchar_t* p_ = nullptr;
};

// ---------------------------------------------------------------------------
// Grammar

// ECMAScript WhiteSpace and LineTerminator.
bool IsEcmaSpace(wchar_t c) {
    const uint32_t u = static_cast<uint32_t>(c) & 0xFFFF;
    if (u <= 0x20) return u == 0x20 || (u >= 0x09 && u <= 0x0D);
    return u == 0xA0 || u == 0x1680 || (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 ||
           u == 0x202F || u == 0x205F || u == 0x3000 || u == 0xFEFF;
}

// Boost's wide traits with the space class widened to ECMAScript's.
struct EcmaTraits : boost::regex_traits<wchar_t> {
    using base = boost::regex_traits<wchar_t>;
    bool isctype(wchar_t c, char_class_type m) const {
        if ((m & SpaceClass()) && IsEcmaSpace(c)) return true;
        if ((m & SpaceClass()) == SpaceClass() && (m & ~SpaceClass()) == char_class_type() &&
            (static_cast<uint32_t>(c) & 0xFFFF) > 0x7F)
            return false;  // only the listed spaces beyond ASCII
        return base::isctype(c, m);
    }
    char_class_type SpaceClass() const {
        static const wchar_t kName[] = L"s";
        static const char_class_type mask = base().lookup_classname(kName, kName + 1);
        return mask;
    }
};

using Regex = boost::basic_regex<wchar_t, EcmaTraits>;
using Match = boost::match_results<UnitIt>;

// ECMA-262 without flags: "^" and "$" match only at the ends of the subject
// and "." does not match a line break (Boost's Perl defaults differ).
constexpr auto kSyntax = boost::regex_constants::ECMAScript | boost::regex_constants::no_mod_m |
                         boost::regex_constants::no_mod_s;

int HexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// "\uXXXX" becomes "\x{XXXX}" and "[^]" becomes "[\s\S]"; escapes are
// stepped over whole so that "\\u" stays an escaped backslash and a "u".
std::wstring RewritePattern(const std::wstring& p) {
    std::wstring out;
    out.reserve(p.size() + 8);
    bool inClass = false;
    for (size_t i = 0; i < p.size(); ++i) {
        const wchar_t c = p[i];
        if (c == L'\\' && i + 1 < p.size()) {
            if (p[i + 1] == L'u' && i + 5 < p.size() &&
                HexValue(p[i + 2]) >= 0 && HexValue(p[i + 3]) >= 0 && HexValue(p[i + 4]) >= 0 &&
                HexValue(p[i + 5]) >= 0) {
                out += L"\\x{";
                out.append(p, i + 2, 4);
                out += L'}';
                i += 5;
                continue;
            }
            out += c;
            out += p[i + 1];
            ++i;
            continue;
        }
        if (!inClass && c == L'[') {
            if (i + 2 < p.size() && p[i + 1] == L'^' && p[i + 2] == L']') {
                out += L"[\\s\\S]";
                i += 2;
                continue;
            }
            inClass = true;
        } else if (inClass && c == L']') {
            inClass = false;
        }
        out += c;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Pattern cache and conversions

struct CacheEntry {
    std::unique_ptr<Regex> rx;  // null when the pattern does not compile
    std::string error;
};

// Patterns by their UTF-8 text. Scripts use a handful of patterns; a script
// that builds endless distinct patterns empties the cache when it is full.
constexpr size_t kCacheLimit = 256;
std::unordered_map<std::string, CacheEntry>& Cache() {
    static std::unordered_map<std::string, CacheEntry> cache;
    return cache;
}

// UTF-8 to UTF-16 units in a reused buffer. Malformed bytes become U+FFFD.
void ToUnits(std::string_view s, std::wstring* out) {
    out->clear();
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out->push_back(c);
            ++i;
            continue;
        }
        int len = 0;
        uint32_t cp = 0;
        if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
        bool ok = len > 0 && i + static_cast<size_t>(len) <= n;
        for (int k = 1; ok && k < len; ++k) {
            const unsigned char t = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            if ((t & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (t & 0x3F);
        }
        if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
                   cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (!ok) {
            out->push_back(0xFFFD);
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out->push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
            out->push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out->push_back(static_cast<wchar_t>(cp));
        }
        i += static_cast<size_t>(len);
    }
}

void PutUtf8(uint32_t cp, std::string* out) {
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// UTF-16 units [b, e) appended as UTF-8; a lone surrogate becomes U+FFFD.
void AppendUtf8(const wchar_t* b, const wchar_t* e, std::string* out) {
    while (b < e) {
        uint32_t u = static_cast<uint32_t>(*b++) & 0xFFFF;
        if (u >= 0xD800 && u <= 0xDBFF && b < e) {
            const uint32_t lo = static_cast<uint32_t>(*b) & 0xFFFF;
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                ++b;
                PutUtf8(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00), out);
                continue;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
        PutUtf8(u, out);
    }
}

// The compiled pattern, or null with the engine's description in *fault.
const Regex* Compile(const std::string& pattern, std::string* fault) {
    auto& cache = Cache();
    auto it = cache.find(pattern);
    if (it == cache.end()) {
        if (cache.size() >= kCacheLimit) cache.clear();
        CacheEntry entry;
        std::wstring units;
        ToUnits(pattern, &units);
        try {
            entry.rx = std::make_unique<Regex>(RewritePattern(units), kSyntax);
        } catch (const std::exception& e) {
            entry.error = e.what();
        }
        it = cache.emplace(pattern, std::move(entry)).first;
    }
    if (!it->second.rx && fault) *fault = it->second.error;
    return it->second.rx.get();
}

// Reused conversion buffers (the interpreter runs on the main thread only).
std::wstring& SubjectUnits() {
    static std::wstring s;
    return s;
}

// The first match at or after from; the engine knows the text before it.
bool SearchFrom(const wchar_t* begin, const wchar_t* from, const wchar_t* end, const Regex& rx, Match* m) {
    const auto flags = from == begin ? boost::match_default : boost::match_prev_avail;
    return boost::regex_search(UnitIt(from), UnitIt(end), *m, rx, flags);
}

// The ECMAScript substitution of one match: $$ a dollar, $& the match, $` the
// subject before it, $' the subject after it, $n and $nn the groups 1..99 that
// the pattern has (a two-digit number that is no group falls back to one
// digit and a literal digit); everything else, backslashes too, as written.
void Substitute(const std::wstring& fmt, const Match& m, const wchar_t* begin, const wchar_t* end,
                std::string* out) {
    const size_t groups = m.size() > 0 ? m.size() - 1 : 0;
    const auto group = [&](size_t g) {
        if (m[static_cast<int>(g)].matched)
            AppendUtf8(m[static_cast<int>(g)].first.get(), m[static_cast<int>(g)].second.get(), out);
    };
    size_t plain = 0;  // start of the literal run not yet appended
    const wchar_t* f = fmt.data();
    const size_t n = fmt.size();
    for (size_t i = 0; i < n; ++i) {
        if (f[i] != L'$' || i + 1 >= n) continue;
        const wchar_t c = f[i + 1];
        size_t used = 0;  // format units taken by the reference
        if (c == L'$') {
            AppendUtf8(f + plain, f + i, out);
            out->push_back('$');
            used = 2;
        } else if (c == L'&' || c == L'`' || c == L'\'') {
            AppendUtf8(f + plain, f + i, out);
            if (c == L'&') group(0);
            else if (c == L'`') AppendUtf8(begin, m[0].first.get(), out);
            else AppendUtf8(m[0].second.get(), end, out);
            used = 2;
        } else if (c >= L'0' && c <= L'9') {
            const size_t one = static_cast<size_t>(c - L'0');
            const bool second = i + 2 < n && f[i + 2] >= L'0' && f[i + 2] <= L'9';
            const size_t two = second ? one * 10 + static_cast<size_t>(f[i + 2] - L'0') : 0;
            size_t g = 0;
            if (second && two >= 1 && two <= groups) g = two, used = 3;
            else if (one >= 1 && one <= groups) g = one, used = 2;
            if (used) {
                AppendUtf8(f + plain, f + i, out);
                group(g);
            }
        }
        if (used) {
            i += used - 1;
            plain = i + 1;
        }
    }
    AppendUtf8(f + plain, f + n, out);
}

}  // namespace

namespace interp {

int RegexSearchUtf16(const std::string& pattern, const std::string& subject, std::string* fault) {
    const Regex* rx = Compile(pattern, fault);
    if (!rx) return -1;
    std::wstring& units = SubjectUnits();
    ToUnits(subject, &units);
    StartWork(units.size());
    try {
        Match m;
        return SearchFrom(units.data(), units.data(), units.data() + units.size(), *rx, &m) ? 1 : 0;
    } catch (const std::exception& e) {
        if (fault) *fault = e.what();
        return -2;
    }
}

bool RegexReplaceUtf16(const std::string& pattern, const std::string& subject, const std::string& format,
                       size_t maxBytes, std::string* out, std::string* fault) {
    const Regex* rx = Compile(pattern, fault);
    if (!rx) return false;
    std::wstring& units = SubjectUnits();
    ToUnits(subject, &units);
    std::wstring fmt;
    ToUnits(format, &fmt);
    out->clear();
    StartWork(units.size());
    try {
        const wchar_t* begin = units.data();
        const wchar_t* end = begin + units.size();
        const wchar_t* last = begin;  // end of the previous match
        const wchar_t* from = begin;  // where the next search starts
        Match m;
        while (from <= end && SearchFrom(begin, from, end, *rx, &m)) {
            const wchar_t* mb = m[0].first.get();
            const wchar_t* me = m[0].second.get();
            AppendUtf8(last, mb, out);
            Substitute(fmt, m, begin, end, out);
            last = me;
            // After an empty match the next search starts one unit later.
            from = me == mb ? me + 1 : me;
            if (out->size() > maxBytes) return true;  // the store cuts it to its limit
        }
        AppendUtf8(last, end, out);
    } catch (const std::exception& e) {
        out->clear();
        if (fault) *fault = e.what();
        return false;
    }
    return true;
}

bool RegexExtractUtf16(const std::string& pattern, const std::string& subject, int maxGroups,
                       std::string* out, std::string* fault) {
    const Regex* rx = Compile(pattern, fault);
    if (!rx) return false;
    out->clear();
    const size_t groups = rx->mark_count();
    if (groups == 0 || maxGroups <= 0) return true;
    std::wstring& units = SubjectUnits();
    ToUnits(subject, &units);
    StartWork(units.size());
    try {
        const wchar_t* begin = units.data();
        const wchar_t* end = begin + units.size();
        const wchar_t* p = begin;
        int n = 0;
        Match m;
        while (n < maxGroups) {
            if (!SearchFrom(begin, p, end, *rx, &m)) break;
            for (size_t g = 1; g <= groups && n < maxGroups; ++g) {
                if (m[static_cast<int>(g)].matched)
                    AppendUtf8(m[static_cast<int>(g)].first.get(), m[static_cast<int>(g)].second.get(), out);
                out->push_back('\n');
                ++n;
            }
            p = m[0].second.get();
        }
    } catch (const std::exception& e) {
        out->clear();
        if (fault) *fault = e.what();
        return false;
    }
    if (!out->empty() && out->back() == '\n') out->pop_back();
    return true;
}

size_t RegexCacheSize() { return Cache().size(); }

}  // namespace interp
