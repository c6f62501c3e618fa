// catgen: compiles the message catalogue data file (src/catalogue/messages.txt)
// into C++ at build time.
//
//   catgen INPUT.txt OUT_KEYS.h OUT_TABLE.cpp
//
// OUT_KEYS.h holds the constexpr key index that Translate("...") checks its
// literal against when the caller is compiled (64-bit FNV-1a hashes of the
// UTF-8 keys, sorted, with the row of each and the UTF-8 length of every key);
// OUT_TABLE.cpp holds the rows (key and English text, UTF-8 and UTF-16) and the
// areas. Any malformed line, missing or extra English text, conversion mismatch,
// duplicate key, hash collision or wrong area count stops the build with
// "file:line: message".
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

enum class EnglishKind { Given, Same, Ours };

struct Row {
    std::string key;
    std::string english;
    EnglishKind kind = EnglishKind::Given;
    int area = 0;
    int line = 0;
    bool prose = false;
    bool haveKey = false;
    bool haveEnglish = false;
};

struct Area {
    std::string name;
    int declared = 0;
    int firstRow = 0;
    int line = 0;
};

std::string gInput;
int gErrors = 0;

void Fail(int line, const std::string& message) {
    std::cerr << gInput << ":" << line << ": " << message << "\n";
    ++gErrors;
}

// Reads one quoted text starting at s[pos] == '"'; pos ends after the closing
// quote. Returns false on a bad escape or a missing closing quote.
bool ReadQuoted(const std::string& s, size_t& pos, std::string& out, std::string& error) {
    if (pos >= s.size() || s[pos] != '"') {
        error = "expected a quoted text";
        return false;
    }
    ++pos;
    out.clear();
    while (pos < s.size()) {
        char c = s[pos++];
        if (c == '"') return true;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (pos >= s.size()) break;
        char e = s[pos++];
        switch (e) {
            case 'r': out += '\r'; break;
            case 'n': out += '\n'; break;
            case '\\': out += '\\'; break;
            case '"': out += '"'; break;
            default: error = std::string("unknown escape \\") + e; return false;
        }
    }
    error = "missing closing quote";
    return false;
}

bool StartsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

std::string TrimLeft(const std::string& s) {
    size_t i = s.find_first_not_of(" \t");
    return i == std::string::npos ? std::string() : s.substr(i);
}

// The %-conversions of a text in order, as the checked formatter reads them:
// '%', flags, width, precision, an optional I64/ll/l/h, then a conversion
// letter. "%%" is a literal percent sign; any other '%' is copied literally.
std::vector<std::string> Conversions(const std::string& s) {
    std::vector<std::string> out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') continue;
        if (i + 1 < s.size() && s[i + 1] == '%') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < s.size() && std::string("-+ #0").find(s[j]) != std::string::npos) ++j;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
        if (j < s.size() && s[j] == '.') {
            ++j;
            while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
        }
        if (s.compare(j, 3, "I64") == 0) j += 3;
        else if (s.compare(j, 2, "ll") == 0) j += 2;
        else if (j < s.size() && (s[j] == 'l' || s[j] == 'h')) ++j;
        if (j < s.size() && std::string("diuxXcsfeEgG").find(s[j]) != std::string::npos) {
            out.push_back(s.substr(i, j - i + 1));
            i = j;
        }
    }
    return out;
}

uint64_t Fnv1a(const std::string& s) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char b : s) {
        h ^= b;
        h *= 1099511628211ull;
    }
    return h;
}

// UTF-8 to UTF-16 code units; rejects malformed input.
bool ToUtf16(const std::string& s, std::u16string& out) {
    out.clear();
    for (size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        uint32_t cp;
        size_t n;
        if (b < 0x80) { cp = b; n = 1; }
        else if ((b & 0xE0) == 0xC0) { cp = b & 0x1F; n = 2; }
        else if ((b & 0xF0) == 0xE0) { cp = b & 0x0F; n = 3; }
        else if ((b & 0xF8) == 0xF0) { cp = b & 0x07; n = 4; }
        else return false;
        if (i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            unsigned char c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += n;
    }
    return true;
}

// A C++ literal body: printable ASCII as is, the rest as escapes (\uXXXX for
// non-ASCII, so the generated file is plain ASCII whatever the compiler's
// source character set).
std::string Literal(const std::u16string& text) {
    std::string out;
    char buf[16];
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '?') out += "\\?";
        else if (c >= 0x20 && c < 0x7F) out += static_cast<char>(c);
        else if (c < 0x80) {
            std::snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned>(c));
            out += buf;
        } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
            uint32_t cp = 0x10000 + ((static_cast<uint32_t>(c) - 0xD800) << 10) +
                          (static_cast<uint32_t>(text[i + 1]) - 0xDC00);
            std::snprintf(buf, sizeof buf, "\\U%08X", static_cast<unsigned>(cp));
            out += buf;
            ++i;
        } else {
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
            out += buf;
        }
    }
    return out;
}

bool WriteIfChanged(const std::string& path, const std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (in) {
        std::stringstream old;
        old << in.rdbuf();
        if (old.str() == text) return true;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::cerr << "catgen: cannot write " << path << "\n";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: catgen INPUT.txt OUT_KEYS.h OUT_TABLE.cpp\n";
        return 2;
    }
    gInput = argv[1];
    std::ifstream in(gInput, std::ios::binary);
    if (!in) {
        std::cerr << "catgen: cannot read " << gInput << "\n";
        return 1;
    }

    std::vector<Area> areas;
    std::vector<Row> rows;
    const std::string arrow = " \xE2\x86\x92 ";  // " → "
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r') {
            Fail(lineNo, "carriage return at the end of a line");
            line.pop_back();
        }
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '*') {
            // *Area name* (N rows)
            size_t close = line.find("* (", 1);
            Area a;
            a.line = lineNo;
            a.firstRow = static_cast<int>(rows.size());
            if (close == std::string::npos) {
                Fail(lineNo, "malformed area heading");
                continue;
            }
            a.name = line.substr(1, close - 1);
            std::string rest = line.substr(close + 3);
            a.declared = std::atoi(rest.c_str());
            if (!(rest == std::to_string(a.declared) + " rows)" ||
                  rest == std::to_string(a.declared) + " row)"))
                Fail(lineNo, "malformed row count in area heading");
            areas.push_back(a);
            continue;
        }
        if (StartsWith(line, "- ")) {
            if (areas.empty()) {
                Fail(lineNo, "row before the first area heading");
                continue;
            }
            Row r;
            r.line = lineNo;
            r.area = static_cast<int>(areas.size()) - 1;
            if (line.size() > 2 && line[2] == '(') {
                r.prose = true;
                r.kind = EnglishKind::Ours;
                rows.push_back(r);
                continue;
            }
            size_t pos = 2;
            std::string error;
            if (!ReadQuoted(line, pos, r.key, error)) {
                Fail(lineNo, error);
                continue;
            }
            r.haveKey = true;
            std::string rest = line.substr(pos);
            if (rest.empty()) {
                r.kind = EnglishKind::Ours;
            } else if (rest == arrow + "same") {
                r.kind = EnglishKind::Same;
                r.english = r.key;
                r.haveEnglish = true;
            } else if (StartsWith(rest, arrow + "\"")) {
                size_t p = arrow.size();
                if (!ReadQuoted(rest, p, r.english, error)) {
                    Fail(lineNo, error);
                    continue;
                }
                if (p != rest.size()) Fail(lineNo, "text after the English text");
                r.kind = EnglishKind::Given;
                r.haveEnglish = true;
            } else {
                Fail(lineNo, "malformed row");
                continue;
            }
            rows.push_back(r);
            continue;
        }
        if (line[0] == ' ' || line[0] == '\t') {
            std::string t = TrimLeft(line);
            if (rows.empty() || rows.back().kind != EnglishKind::Ours) {
                Fail(lineNo, "\"ours\" line after a row that gives its English text");
                continue;
            }
            Row& r = rows.back();
            std::string error;
            if (StartsWith(t, "ours key \"")) {
                size_t p = 9;
                if (!r.prose || r.haveKey) Fail(lineNo, "\"ours key\" only belongs to a prose row, once");
                if (!ReadQuoted(t, p, r.key, error) || p != t.size()) Fail(lineNo, error.empty() ? "text after the key" : error);
                r.haveKey = true;
            } else if (StartsWith(t, "ours \"")) {
                size_t p = 5;
                if (r.haveEnglish) Fail(lineNo, "second English text for one row");
                if (!ReadQuoted(t, p, r.english, error) || p != t.size()) Fail(lineNo, error.empty() ? "text after the English text" : error);
                r.haveEnglish = true;
            } else {
                Fail(lineNo, "malformed continuation line");
            }
            continue;
        }
        Fail(lineNo, "unrecognised line");
    }

    // Row checks.
    std::map<std::string, int> seen;
    for (size_t i = 0; i < rows.size(); ++i) {
        Row& r = rows[i];
        if (!r.haveKey) {
            Fail(r.line, "row without a key");
            continue;
        }
        if (!r.haveEnglish) {
            Fail(r.line, "row without an English text (add an indented ours \"...\" line)");
            continue;
        }
        if (r.key.empty()) Fail(r.line, "empty key");
        if (r.english.empty() && !r.key.empty()) Fail(r.line, "empty English text");
        auto [it, inserted] = seen.emplace(r.key, r.line);
        if (!inserted) Fail(r.line, "key already listed on line " + std::to_string(it->second));
        std::u16string w;
        if (!ToUtf16(r.key, w) || !ToUtf16(r.english, w)) Fail(r.line, "text is not valid UTF-8");
        std::vector<std::string> kc = Conversions(r.key), ec = Conversions(r.english);
        bool prefix = ec.size() <= kc.size() && std::equal(ec.begin(), ec.end(), kc.begin());
        if (r.kind == EnglishKind::Ours ? ec != kc : !prefix)
            Fail(r.line, "the English text does not carry the key's %-conversions in order");
    }
    for (size_t a = 0; a < areas.size(); ++a) {
        int end = a + 1 < areas.size() ? areas[a + 1].firstRow : static_cast<int>(rows.size());
        if (end - areas[a].firstRow != areas[a].declared)
            Fail(areas[a].line, "area lists " + std::to_string(end - areas[a].firstRow) +
                                    " rows, its heading says " + std::to_string(areas[a].declared));
    }
    if (rows.size() > 65535) Fail(lineNo, "too many rows");

    // The key index.
    std::vector<std::pair<uint64_t, int>> hashes;
    for (size_t i = 0; i < rows.size(); ++i) hashes.emplace_back(Fnv1a(rows[i].key), static_cast<int>(i));
    std::sort(hashes.begin(), hashes.end());
    for (size_t i = 1; i < hashes.size(); ++i)
        if (hashes[i].first == hashes[i - 1].first)
            Fail(rows[hashes[i].second].line, "key hash collides with the key on line " +
                                                  std::to_string(rows[hashes[i - 1].second].line));
    if (gErrors) return 1;

    std::ostringstream h;
    h << "// Generated by tools/catgen.cpp from src/catalogue/messages.txt. Do not edit.\n"
         "#pragma once\n#include <cstdint>\n\nnamespace catalogue_gen {\n\n"
      << "inline constexpr int kRowCount = " << rows.size() << ";\n"
      << "inline constexpr int kAreaCount = " << areas.size() << ";\n\n"
      << "// FNV-1a 64 of each key's UTF-8 bytes, ascending.\n"
      << "inline constexpr uint64_t kKeyHashes[kRowCount] = {\n";
    for (size_t i = 0; i < hashes.size(); ++i)
        h << "    0x" << std::hex << hashes[i].first << std::dec << "ull," << ((i % 4 == 3) ? "\n" : "");
    h << "\n};\n\n// The row of each hash above.\ninline constexpr uint16_t kRowOfHash[kRowCount] = {\n";
    for (size_t i = 0; i < hashes.size(); ++i) h << hashes[i].second << ((i % 16 == 15) ? ",\n" : ",");
    h << "\n};\n\n// The UTF-8 length of each row's key, by row.\ninline constexpr uint16_t kKeyUtf8Length[kRowCount] = {\n";
    for (size_t i = 0; i < rows.size(); ++i) h << rows[i].key.size() << ((i % 16 == 15) ? ",\n" : ",");
    h << "\n};\n\n}  // namespace catalogue_gen\n";

    std::ostringstream c;
    c << "// Generated by tools/catgen.cpp from src/catalogue/messages.txt. Do not edit.\n"
         "#include \"catalogue/catalogue_table.h\"\n\n"
         "namespace catalogue_gen {\n\n"
         "const CatalogueRow kRows[kRowCount] = {\n";
    const char* kinds[] = {"CatalogueEnglish::Given", "CatalogueEnglish::Same", "CatalogueEnglish::Ours"};
    for (const Row& r : rows) {
        std::u16string k16, e16;
        ToUtf16(r.key, k16);
        ToUtf16(r.english, e16);
        std::string kl = Literal(k16), el = Literal(e16);
        c << "    {\"" << kl << "\", u\"" << kl << "\",\n     \"" << el << "\", u\"" << el << "\", "
          << r.key.size() << ", " << r.english.size() << ", " << k16.size() << ", " << e16.size() << ", "
          << r.area << ", " << kinds[static_cast<int>(r.kind)] << "},\n";
    }
    c << "};\n\nconst CatalogueArea kAreas[kAreaCount] = {\n";
    for (const Area& a : areas) {
        std::u16string n16;
        ToUtf16(a.name, n16);
        c << "    {\"" << Literal(n16) << "\", " << a.declared << ", " << a.firstRow << "},\n";
    }
    c << "};\n\n}  // namespace catalogue_gen\n";

    if (!WriteIfChanged(argv[2], h.str()) || !WriteIfChanged(argv[3], c.str())) return 1;
    return 0;
}
