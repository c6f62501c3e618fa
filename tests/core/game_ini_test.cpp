// Game.ini: reading quirks, the written bytes, a round trip and a failed write.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "catalogue/catalogue.h"
#include "base/game_ini.h"
#include "platform/kit_file.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;

namespace {

// Checks the settings file by parsing text held in memory and by writing and rereading Game.ini in
// a temporary folder. The parser hands some values back through pointers and puts others, such as
// the proxy texts, straight into globals, so the tests share state through those globals. The
// fixture therefore makes a fresh game folder before each test and puts the language and the mode
// flags back afterwards.
class GameIniTest : public testing::Test {
protected:
    void SetUp() override {
        // The test's own name is part of the path, so two tests of this fixture never work in the
        // same folder.
        dir = fs::temp_directory_path() /
              ("zelk-ini-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        ASSERT_TRUE(SetGameFolder(dir.string()));
        savedLanguage = UiLanguage;
    }
    void TearDown() override {
        UiLanguage = savedLanguage;
        // Parsing an empty text stores the defaults through the given pointers, for example 1 for
        // the window mode and 3 for the sound, which undoes what a test assigned.
        ParseGameIniText("", nullptr, &SoftModeFlag, &WindowModeFlag, &SEandBGM, nullptr);
        fs::remove_all(dir);
    }
    void WriteFile(const std::string& bytes) {
        // Binary mode keeps CR LF pairs as they are on every platform; the tests compare exact
        // bytes.
        std::ofstream out(dir / "Game.ini", std::ios::binary);
        out << bytes;
    }
    std::string ReadFile() {
        std::ifstream in(dir / "Game.ini", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    fs::path dir;
    int savedLanguage = 1;
};

TEST_F(GameIniTest, ValuesAreReadWithTheirWidthsAndDefaults) {
    struct Case { const char* text; int window; int sound; int boot; };
    // The widths differ by key: 12 is read whole for the window mode, while 23 for the sound gives
    // only its first digit, 2. The boot text flag ends as 0 or 1, so 5 becomes 1 and -3 becomes 0.
    const Case cases[] = {
        {"WindowModeFlag=12\r\nSEandBGM=23\r\n", 12, 2, 1},
        {"DebugWindow_ShowBootText=5\r\n", 1, 3, 1},
        {"DebugWindow_ShowBootText=-3\r\n", 1, 3, 0},
        {"SEandBGM=1\r\nSEandBGM=0\r\n", 1, 1, 1},  // the first occurrence wins
        {"", 1, 3, 1},
    };
    for (const Case& c : cases) {
        // No case expects -7, so a key that is absent from the text must still have its default
        // stored.
        int window = -7, sound = -7;
        ParseGameIniText(c.text, nullptr, nullptr, &window, &sound, nullptr);
        EXPECT_EQ(window, c.window) << c.text;
        EXPECT_EQ(sound, c.sound) << c.text;
        EXPECT_EQ(DebugWindow_ShowBootText, c.boot) << c.text;
    }
    // A null pointer skips its key: the variable behind it is not touched.
    SoftModeFlag = 1;
    ParseGameIniText("SoftModeFlag=0\r\n", nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(SoftModeFlag, 1);
    EXPECT_EQ(DebugWindow_Width, -1);
    EXPECT_EQ(ScreenShotFlag, 1);
}

TEST_F(GameIniTest, LineTextsLoseTheCharacterBeforeTheLineFeed) {
    ParseGameIniText("Proxy=host.example\r\nProxyPort=8080\r\n", nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(Proxy, "host.example");
    EXPECT_EQ(ProxyPort, "8080");
    // Without a CR the character lost is a real one: "abc" becomes "ab". The last line loses one
    // too, although no line feed ends it.
    ParseGameIniText("Proxy=abc\nProxyPort=81", nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(Proxy, "ab");
    EXPECT_EQ(ProxyPort, "8");
}

TEST_F(GameIniTest, WrittenBytesRoundTrip) {
    UiLanguage = 1;
    SoftModeFlag = 1;
    WindowModeFlag = 0;
    SEandBGM = 2;
    Proxy = "proxy.local";
    ProxyPort = "3128";
    DebugWindow_Width = 300;
    DebugWindow_Height = -1;
    ASSERT_TRUE(WriteGameIni(5, 1));
    const std::string bytes = ReadFile();
    // Searching backwards from position 0 can match only at the start, so this compares the
    // beginning of the file.
    EXPECT_EQ(bytes.rfind("[DEFAULT]\r\nStart=5\r\nSoftModeFlag=1\r\nWindowModeFlag=0\r\n"
                          "SEandBGM=2  # 0:No Sound 1:Only SE 2:Only BGM 3:SE+BGM ON\r\n",
                          0),
              0u);
    EXPECT_EQ(bytes.find("DebugWindow_Width"), std::string::npos);  // only with both sizes
    EXPECT_NE(bytes.find("SelectedText_to_ClipBoard_F2=0\r\nDebugWindow_ShowBootText=1\r\n"), std::string::npos);

    SoftModeFlag = 0;
    WindowModeFlag = 1;
    SEandBGM = 3;
    // Emptied so that the text expected below can only come from the file.
    Proxy.clear();
    int start = 0, soft = 0, window = 0, sound = 0, skip = 0;
    ASSERT_TRUE(ReadGameIni(&start, &soft, &window, &sound, &skip));
    EXPECT_EQ(start, 5);
    EXPECT_EQ(soft, 1);
    EXPECT_EQ(window, 0);
    EXPECT_EQ(sound, 2);
    EXPECT_EQ(skip, 1);
    EXPECT_EQ(Proxy, "proxy.local");
    EXPECT_EQ(ProxyPort, "3128");

    // Language 0 changes the remark written after the sound value, and with both sizes set the two
    // window size lines appear.
    UiLanguage = 0;
    DebugWindow_Width = 300;
    DebugWindow_Height = 200;
    ASSERT_TRUE(WriteGameIni(0, 0));
    EXPECT_NE(ReadFile().find("# 0:SE･BGMなし 1:SEのみ 2:BGMのみ 3:SE+BGMあり\r\n"), std::string::npos);
    EXPECT_NE(ReadFile().find("DebugWindow_Width=300\r\nDebugWindow_Height=200\r\n"), std::string::npos);
}

TEST_F(GameIniTest, FailedWriteKeepsTheOldFile) {
    WriteFile("WindowModeFlag=0\r\n");
    for (KitFileFault fault : {KitFileFault::Open, KitFileFault::Write, KitFileFault::Rename}) {
        KitInjectFileFault(fault);
        EXPECT_FALSE(WriteGameIni(0, 0));
        EXPECT_EQ(ReadFile(), "WindowModeFlag=0\r\n");
    }
    // One entry means that the failed writes left no additional file beside Game.ini.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

}  // namespace

}  // namespace ZELK_TEST_FILE
