// The font-name reader on generated sfnt/TTC bytes, on broken data and on an
// installed font file.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "text/font_names.h"

namespace ZELK_TEST_FILE {

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}

struct NameRecord {
    uint16_t platform = 3, encoding = 1, language = 1033, nameId = 1;
    std::u16string text;
};

// A "name" table: header, records, then the UTF-16BE strings.
Bytes NameTable(const std::vector<NameRecord>& records) {
    size_t storage = 6 + 12 * records.size();
    Bytes t(storage, 0);
    Put16(t, 2, uint32_t(records.size()));
    Put16(t, 4, uint32_t(storage));
    size_t offset = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        const NameRecord& r = records[i];
        size_t at = 6 + 12 * i;
        Put16(t, at, r.platform);
        Put16(t, at + 2, r.encoding);
        Put16(t, at + 4, r.language);
        Put16(t, at + 6, r.nameId);
        Put16(t, at + 8, uint32_t(r.text.size() * 2));
        Put16(t, at + 10, uint32_t(offset));
        for (char16_t c : r.text) {
            t.push_back(uint8_t(c >> 8));
            t.push_back(uint8_t(c));
        }
        offset += r.text.size() * 2;
    }
    return t;
}

// A single font (offset table with one "head"-like table and the name table)
// placed at base inside the file; table offsets count from the file start.
Bytes Font(const Bytes& nameTable, size_t base = 0) {
    Bytes f(12 + 32, 0);
    Put32(f, 0, 0x00010000);
    Put16(f, 4, 2);
    std::copy_n("head", 4, f.begin() + 12);
    Put32(f, 12 + 8, uint32_t(base + f.size()));
    Put32(f, 12 + 12, 0);
    std::copy_n("name", 4, f.begin() + 28);
    Put32(f, 28 + 8, uint32_t(base + f.size()));
    Put32(f, 28 + 12, uint32_t(nameTable.size()));
    const size_t head = f.size();
    f.resize(head + nameTable.size());
    std::copy(nameTable.begin(), nameTable.end(), f.begin() + static_cast<std::ptrdiff_t>(head));
    return f;
}

Bytes Collection(const std::vector<Bytes>& nameTables) {
    Bytes c(12 + 4 * nameTables.size(), 0);
    std::copy_n("ttcf", 4, c.begin());
    Put32(c, 4, 0x00010000);
    Put32(c, 8, uint32_t(nameTables.size()));
    for (size_t i = 0; i < nameTables.size(); ++i) {
        Put32(c, 12 + 4 * i, uint32_t(c.size()));
        Bytes f = Font(nameTables[i], c.size());
        c.insert(c.end(), f.begin(), f.end());
    }
    return c;
}

std::vector<std::u16string> Parse(const Bytes& b, std::vector<std::string>* diag = nullptr) {
    std::vector<std::string> local;
    return ParseFontData(b.data(), b.size(), diag ? diag : &local);
}

bool Mentions(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& l : lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

TEST(FontNames, KeepsOnlyWindowsEnglishFamilyNames) {
    NameRecord en{3, 1, 1033, 1, u"Game Font"};
    NameRecord ja{3, 1, 1041, 1, u"ゲームフォント"};
    NameRecord style{3, 1, 1033, 2, u"Regular"};
    NameRecord mac{1, 0, 0, 1, u"Mac Name"};
    NameRecord again = en;
    EXPECT_EQ(Parse(Font(NameTable({ja, en, style, mac, again}))), std::vector<std::u16string>{u"Game Font"});
    EXPECT_TRUE(Parse(Font(NameTable({ja, style}))).empty());
}

TEST(FontNames, CollectionsListEveryFont) {
    NameRecord a{3, 1, 1033, 1, u"Same"};
    NameRecord b{3, 1, 1033, 1, u"Other"};
    EXPECT_EQ(Parse(Collection({NameTable({a}), NameTable({a, b})})),
              (std::vector<std::u16string>{u"Same", u"Same", u"Other"}));
}

TEST(FontNames, RecordCountLimit) {
    std::vector<NameRecord> records(500, NameRecord{3, 1, 1033, 2, u"x"});
    records[499] = NameRecord{3, 1, 1033, 1, u"Last"};
    EXPECT_EQ(Parse(Font(NameTable(records))), std::vector<std::u16string>{u"Last"});
    records.push_back(NameRecord{3, 1, 1033, 1, u"Extra"});
    std::vector<std::string> diag;
    EXPECT_TRUE(Parse(Font(NameTable(records)), &diag).empty());
    EXPECT_TRUE(Mentions(diag, "Error: Error Record num (count=501)"));
}

TEST(FontNames, StringsPastTheEndAreSkipped) {
    Bytes font = Font(NameTable({NameRecord{3, 1, 1033, 1, u"Broken"}, NameRecord{3, 1, 1033, 1, u"Fine"}}));
    // Point the first record's string far past the end of the file.
    size_t nameTable = font.size() - (6 + 24 + 20);
    Put16(font, nameTable + 6 + 10, 0xFFF0);
    std::vector<std::string> diag;
    EXPECT_EQ(Parse(font, &diag), std::vector<std::u16string>{u"Fine"});
    EXPECT_TRUE(Mentions(diag, "Error: nameStartOffset ("));
}

TEST(FontNames, BrokenDataGivesNoNamesAndNoReadPastTheEnd) {
    std::vector<std::string> diag;
    Bytes tiny(11, 0);
    EXPECT_TRUE(Parse(tiny, &diag).empty());
    EXPECT_TRUE(Mentions(diag, "Error font data"));
    EXPECT_TRUE(ParseFontData(nullptr, 100, &diag).empty());

    Bytes good = Font(NameTable({NameRecord{3, 1, 1033, 1, u"Name"}}));
    // Every truncation of a valid font: never a crash or a read past the end
    // (the sanitizer build checks), and the name only once it is whole.
    for (size_t n = 0; n < good.size(); ++n) {
        Bytes cut(good.begin(), good.begin() + static_cast<long>(n));
        std::vector<std::u16string> names = Parse(cut);
        EXPECT_TRUE(names.empty()) << n;
    }
    EXPECT_EQ(Parse(good), std::vector<std::u16string>{u"Name"});

    // More tables than the directory holds; more than 100 tables.
    Bytes many = good;
    Put16(many, 4, 90);
    EXPECT_TRUE(Parse(many).empty());
    Put16(many, 4, 101);
    diag.clear();
    EXPECT_TRUE(Parse(many, &diag).empty());
    EXPECT_TRUE(Mentions(diag, "Error numTables num: 101 (maybe broken)"));

    // A collection claiming four billion fonts; offsets past the end.
    Bytes ttc = Collection({NameTable({NameRecord{3, 1, 1033, 1, u"A"}})});
    Bytes huge = ttc;
    Put32(huge, 8, 0xFFFFFFFF);
    EXPECT_TRUE(Parse(huge).empty());
    Bytes offsets = ttc;
    Put32(offsets, 12, uint32_t(ttc.size() + 5));
    diag.clear();
    EXPECT_TRUE(Parse(offsets, &diag).empty());
    EXPECT_TRUE(Mentions(diag, "Error Font offset: "));

    // A name table too short for its own header, and one at offset 0.
    Bytes shortTable = good;
    Put32(shortTable, 28 + 12, 2);
    shortTable.resize(12 + 32 + 2);
    EXPECT_TRUE(Parse(shortTable).empty());
    Bytes zero = good;
    Put32(zero, 28 + 8, 0);
    diag.clear();
    EXPECT_TRUE(Parse(zero, &diag).empty());
    EXPECT_TRUE(Mentions(diag, "Error: nameOffset (0) is invalid"));

    // An odd string length drops the last byte.
    Bytes odd = good;
    size_t nameTable = 12 + 32;
    Put16(odd, nameTable + 6 + 8, 7);
    EXPECT_EQ(Parse(odd), std::vector<std::u16string>{u"Nam"});
}

TEST(FontNames, ReadsAnInstalledFont) {
    std::ifstream in("/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf", std::ios::binary);
    ASSERT_TRUE(in) << "fonts-ipafont-gothic is not installed";
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(Parse(bytes), std::vector<std::u16string>{u"IPAGothic"});
    // Cut inside the name table's strings: whatever remains is read safely.
    for (size_t n : {bytes.size() / 2, size_t(40), size_t(12), size_t(300)}) {
        Bytes cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
        (void)Parse(cut);
    }
}

TEST(FontNames, MissingFileGivesADiagnostic) {
    std::vector<std::string> diag;
    EXPECT_TRUE(ReadFontFamilyNames("no/such/font.ttf", &diag).empty());
    EXPECT_TRUE(Mentions(diag, "Can't open Font File: no/such/font.ttf"));
}

}  // namespace

}  // namespace ZELK_TEST_FILE
