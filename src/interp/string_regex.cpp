// Regular expressions of the string condition and the string operation.
//
// Boost.Regex has no traits for char16_t; its wide engine is used with every
// element holding one UTF-16 code unit (never a whole code point), so that "."
// matches one unit as the scripts expect for Japanese text. The wchar_t texts
// never leave this file. The engine is Boost's non-recursive matcher: a long
// subject cannot overflow the stack, and a pattern that backtracks without end
// stops at the engine's complexity limit with an exception, reported here as
// an error.
#include <boost/regex.hpp>

#include <memory>
#include <string>
#include <unordered_map>

#include "interp/interp_internal.h"

namespace {

// ECMA-262 without flags: "^" and "$" match only at the ends of the subject
// and "." does not match a line break (Boost's Perl defaults differ).
constexpr auto kSyntax = boost::regex_constants::ECMAScript | boost::regex_constants::no_mod_m |
                         boost::regex_constants::no_mod_s;

struct CacheEntry {
    std::unique_ptr<boost::wregex> rx;  // null when the pattern does not compile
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
const boost::wregex* Compile(const std::string& pattern, std::string* fault) {
    auto& cache = Cache();
    auto it = cache.find(pattern);
    if (it == cache.end()) {
        if (cache.size() >= kCacheLimit) cache.clear();
        CacheEntry entry;
        std::wstring units;
        ToUnits(pattern, &units);
        try {
            entry.rx = std::make_unique<boost::wregex>(units, kSyntax);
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

}  // namespace

namespace interp {

int RegexSearchUtf16(const std::string& pattern, const std::string& subject, std::string* fault) {
    const boost::wregex* rx = Compile(pattern, fault);
    if (!rx) return -1;
    std::wstring& units = SubjectUnits();
    ToUnits(subject, &units);
    try {
        return boost::regex_search(units, *rx) ? 1 : 0;
    } catch (const std::exception& e) {
        if (fault) *fault = e.what();
        return -2;
    }
}

bool RegexReplaceUtf16(const std::string& pattern, const std::string& subject, const std::string& format,
                       size_t maxBytes, std::string* out, std::string* fault) {
    const boost::wregex* rx = Compile(pattern, fault);
    if (!rx) return false;
    std::wstring& units = SubjectUnits();
    ToUnits(subject, &units);
    std::wstring fmt;
    ToUnits(format, &fmt);
    std::wstring piece;
    out->clear();
    try {
        const wchar_t* begin = units.data();
        const wchar_t* end = begin + units.size();
        boost::wcregex_iterator it(begin, end, *rx), stop;
        const wchar_t* last = begin;
        for (; it != stop; ++it) {
            const boost::wcmatch& m = *it;
            AppendUtf8(last, m[0].first, out);
            piece.clear();
            m.format(std::back_inserter(piece), fmt, boost::format_default);
            AppendUtf8(piece.data(), piece.data() + piece.size(), out);
            last = m[0].second;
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
    const boost::wregex* rx = Compile(pattern, fault);
    if (!rx) return false;
    out->clear();
    const size_t groups = rx->mark_count();
    if (groups == 0 || maxGroups <= 0) return true;
    std::wstring& units = SubjectUnits();
    ToUnits(subject, &units);
    try {
        const wchar_t* begin = units.data();
        const wchar_t* end = begin + units.size();
        const wchar_t* p = begin;
        int n = 0;
        boost::wcmatch m;
        while (n < maxGroups) {
            const auto flags = p == begin ? boost::match_default : boost::match_prev_avail;
            if (!boost::regex_search(p, end, m, *rx, flags)) break;
            for (size_t g = 1; g <= groups && n < maxGroups; ++g) {
                if (m[static_cast<int>(g)].matched)
                    AppendUtf8(m[static_cast<int>(g)].first, m[static_cast<int>(g)].second, out);
                out->push_back('\n');
                ++n;
            }
            p = m[0].second;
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
