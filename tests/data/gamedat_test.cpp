// Basic settings: defaults, binding and the Game.dat container.
#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "base/text.h"
#include "data/containers.h"

namespace ZELK_TEST_FILE {

// A newly constructed object must answer with usable settings before a file is parsed, and
// ResetGameDat must bring the global settings to the same version, 10000.
TEST(GameDat, DefaultsBeforeAnyLoad) {
    Data_GameDat g;
    EXPECT_EQ(g.Int16(15), 10000);
    EXPECT_EQ(g.Int16(16), 640);
    EXPECT_EQ(g.Int16(17), 480);
    EXPECT_EQ(g.Int16(13), 64);
    EXPECT_EQ(g.Int16(14), 64);
    EXPECT_EQ(g.Int16(1), 1);
    EXPECT_EQ(g.Int16(22), 1000);
    EXPECT_EQ(g.String(0), Translate("新規ゲーム名"));
    EXPECT_EQ(g.String(1), "0000-0000");
    EXPECT_EQ(g.String(2), std::string(12, '\0'));
    EXPECT_EQ(g.Byte(0), 32);
    EXPECT_EQ(g.Byte(35), 1);
    EXPECT_EQ(g.Byte(37), 255);
    EXPECT_EQ(g.loadState, -1);
    EXPECT_EQ(g.optionFlag, -1);
    ResetGameDat();
    EXPECT_EQ(GameDataVersion(), 10000);
}

TEST(GameDat, BindingNormalisesStringTwoAndLeavesAbsentSettingsUnbound) {
    Data_GameDat g;
    g.settingStrings[2] = "abc";
    // String 2 has a fixed length of 12 bytes after binding: "abc" gains nine zero bytes, and
    // twenty letters are cut to twelve.
    g.BindSettings();
    EXPECT_EQ(g.String(2), std::string("abc") + std::string(9, '\0'));
    g.settingStrings[2] = std::string(20, 'x');
    g.BindSettings();
    EXPECT_EQ(g.String(2), std::string(12, 'x'));

    // A list of 22 has indexes 0 to 21, so setting 22 loses its slot. After binding again it reads
    // as 0, and a write to it is dropped instead of growing the list.
    g.settingInt16.resize(22);
    g.settingStrings.resize(13);
    g.settingWideStrings.resize(13);
    g.BindSettings();
    EXPECT_FALSE(g.IsInt16Bound(22));
    EXPECT_FALSE(g.IsStringBound(13));
    EXPECT_EQ(g.Int16(22), 0);
    g.SetInt16(22, 5);  // ignored
    EXPECT_EQ(g.settingInt16.size(), 22u);
}

TEST(GameDat, ContainerRoundTripAndCodePageSlot) {
    // Parsing sets this global from byte setting 17, so the old value is kept for the end of the
    // test.
    const int keptCodePage = CodePageIndex;
    Data_GameDat g;
    g.SetInt16(15, 340);
    g.SetByte(17, 57);  // outside the locale table: the Japanese slot
    g.startMapId = 3;
    g.uiLanguage = 0;
    g.settingInt16.resize(22);  // a file without int16 setting 22
    std::vector<uint8_t> bytes = SerializeGameDat(g, true);
    DataFileStream s;
    s.Assign(bytes);
    Data_GameDat back;
    ASSERT_TRUE(ParseGameDat(s, back));
    EXPECT_EQ(back.Int16(15), 340);
    EXPECT_EQ(back.startMapId, 3);
    EXPECT_EQ(back.uiLanguage, 0);
    EXPECT_FALSE(back.IsInt16Bound(22));
    EXPECT_EQ(CodePageIndex, 1);

    // Too few byte settings is damage.
    Data_GameDat shortBytes;
    DataFileWriter w;
    WriteDataFileHeader(w, {DataFileKind::GameDat, 1, kDataFlagUtf8, 0});
    // All ten announced bytes follow, yet the defaults reach at least byte setting 37, so the
    // count itself falls short.
    w.WriteInt32(10);
    for (int i = 0; i < 10; ++i) w.WriteU8(0);
    DataFileStream s2;
    s2.Assign(w.bytes);
    EXPECT_FALSE(ParseGameDat(s2, shortBytes));
    // The refused parse leaves the default version readable.
    EXPECT_EQ(shortBytes.Int16(15), 10000);
    CodePageIndex = keptCodePage;
}

}  // namespace ZELK_TEST_FILE
