// Tile-set records in the four file formats and the upgrade of older formats.
#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "data/file_access.h"
#include "data/tileset.h"

namespace ZELK_TEST_FILE {

namespace {

// The hook is a plain function without captures, so the messages it receives are gathered in this
// shared list.
std::vector<std::string>& Boxes() {
    static std::vector<std::string> boxes;
    return boxes;
}
void Hook(const std::string&, const std::string& text) { Boxes().push_back(text); }

// A tile set holding n tags (value 100 + i) and n flags (given, else 1000 + i).
Data_Tileset Numbered(int n, std::vector<int32_t> flags = {}) {
    Data_Tileset t;
    t.name = "set";
    for (int i = 0; i < 32; ++i) t.images[i] = "img" + std::to_string(i);
    // A new record already holds 32 default tags and flags; without clearing them the n entries
    // would be added behind those.
    t.tileTags.clear();
    t.tileFlags.clear();
    for (int i = 0; i < n; ++i) {
        t.tileTags.push_back(static_cast<uint8_t>(100 + i));
        t.tileFlags.push_back(flags.empty() ? 1000 + i : flags[static_cast<size_t>(i)]);
    }
    return t;
}

// Writes the record in the given format, overwrites the separator byte and reads the result back.
// It succeeds only if the read does and also uses up all bytes, so a wrong field width shows as a
// failure.
bool ReadAs(const Data_Tileset& source, int format, Data_Tileset& out, uint8_t separator = 255) {
    DataFileWriter w;
    source.Write(w, format);
    // The separator follows the name and the image names.
    size_t names = format >= 4 ? 33 : format >= 3 ? 17 : 9;
    // The name comes before 32, 16 or 8 image names, hence 33, 17 or 9 texts to step over.
    size_t pos = 0;
    for (size_t i = 0; i < names; ++i) {
        // Two of the four length bytes are enough for the short names used here. The length covers
        // all stored bytes of the text, so 4 + len leads to the next field.
        int32_t len = w.bytes[pos] | (w.bytes[pos + 1] << 8);
        pos += 4 + static_cast<size_t>(len);
    }
    w.bytes[pos] = separator;
    DataFileStream s;
    s.Assign(w.bytes);
    s.tilesetFormat = format;
    s.utf8Strings = 1;
    bool ok = out.Read(s);
    return ok && s.AtEnd();
}

struct HookGuard {
    HookGuard() {
        Boxes().clear();
        SetDataMessageBoxHook(&Hook);
    }
    // Running in the destructor, this removes the hook even when a failed assertion leaves the
    // test early.
    ~HookGuard() { SetDataMessageBoxHook(nullptr); }
};

}  // namespace

TEST(Tileset, Defaults) {
    Data_Tileset t;
    ASSERT_EQ(t.tileTags.size(), 32u);
    EXPECT_EQ(t.tileTags[31], 31);
    EXPECT_EQ(t.tileFlags, std::vector<int32_t>(32, 0));
    EXPECT_EQ(Data_TilesetTable().records.size(), 1u);
}

TEST(Tileset, FormatsUpgradeToThe32ImageLayout) {
    HookGuard guard;
    const Data_Tileset src = Numbered(40);
    Data_Tileset t4, t3;
    ASSERT_TRUE(ReadAs(src, 4, t4));
    EXPECT_EQ(t4.tileTags, src.tileTags);
    EXPECT_EQ(t4.tileFlags, src.tileFlags);
    EXPECT_EQ(t4.images[31], "img31");

    // Format 3 has 16 images, so 16 zero entries are inserted at index 16: 40 + 16 = 56, and old
    // entry 16 moves to 32.
    ASSERT_TRUE(ReadAs(src, 3, t3));
    ASSERT_EQ(t3.tileTags.size(), 56u);
    ASSERT_EQ(t3.tileFlags.size(), 56u);
    EXPECT_EQ(t3.images[15], "img15");
    EXPECT_EQ(t3.images[16], "");
    for (int i = 0; i < 56; ++i) {
        const bool inserted = i >= 16 && i < 32;
        EXPECT_EQ(t3.tileTags[i], inserted ? 0 : src.tileTags[i < 16 ? i : i - 16]) << i;
        EXPECT_EQ(t3.tileFlags[i], inserted ? 0 : src.tileFlags[i < 16 ? i : i - 16]) << i;
    }

    std::vector<int32_t> flags(40, 0);
    flags[0] = 0x110;
    flags[1] = 0x010;
    flags[2] = 0x001;
    Data_Tileset t2;
    // Format 2 has 8 images, so 24 entries are inserted at index 8: 40 + 24 = 64, and old entry 8
    // with tag 108 moves to 32.
    ASSERT_TRUE(ReadAs(Numbered(40, flags), 2, t2));
    ASSERT_EQ(t2.tileTags.size(), 64u);
    ASSERT_EQ(t2.tileFlags.size(), 64u);
    EXPECT_EQ(t2.images[8], "");
    for (int i = 8; i < 32; ++i) EXPECT_EQ(t2.tileTags[i], 0) << i;
    for (int i = 32; i < 64; ++i) EXPECT_EQ(t2.tileTags[i], 100 + i - 24) << i;
    // Flags with 0x10 set gain 0x200, so 0x110 becomes 0x310, while 0x001 stays as it is.
    EXPECT_EQ(t2.tileFlags[0], 0x310);
    EXPECT_EQ(t2.tileFlags[1], 0x210);
    EXPECT_EQ(t2.tileFlags[2], 0x001);

    Data_Tileset t1;
    ASSERT_TRUE(ReadAs(Numbered(16, std::vector<int32_t>(16, 0xFF)), 1, t1));
    // One byte per flag, kept to its low 8 bits; as an old format it then gets
    // the see-through bit like every flag with 0x10 set.
    ASSERT_EQ(t1.tileFlags.size(), 40u);
    EXPECT_EQ(t1.tileFlags[0], 0x2FF);
    // Entry 39 is old entry 15 moved by 24, so moved entries get the added bit too.
    EXPECT_EQ(t1.tileFlags[39], 0x2FF);
    EXPECT_TRUE(Boxes().empty());
}

TEST(Tileset, WrongSeparatorWarnsOnceAndReadsOn) {
    HookGuard guard;
    Data_Tileset a, b;
    ASSERT_TRUE(ReadAs(Numbered(40), 4, a, 255));
    ASSERT_TRUE(ReadAs(Numbered(40), 4, b, 0));
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0], Translate("タイルセットのロードに失敗しました、ファイル破損の可能性があります"));
    // The separator has no influence on the data: both reads give the same entries.
    EXPECT_EQ(a.tileTags, b.tileTags);
    EXPECT_EQ(a.tileFlags, b.tileFlags);
}

TEST(Tileset, OldFormatsTooSmallForTheUpgradeAreRefused) {
    HookGuard guard;
    Data_Tileset t;
    // The upgrade inserts after entry 8 or 16, so a record must hold at least that many; 5 and 12
    // fall short.
    EXPECT_FALSE(ReadAs(Numbered(5), 2, t));
    EXPECT_FALSE(ReadAs(Numbered(12), 3, t));
    // Eight is exactly enough: they stay in front and 24 zeros follow, which gives 32.
    EXPECT_TRUE(ReadAs(Numbered(8), 2, t));
    // A failed read leaves the record as it was.
    EXPECT_EQ(t.tileTags.size(), 32u);
}

}  // namespace ZELK_TEST_FILE
