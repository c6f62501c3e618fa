// Key configuration: swaps that keep the three entries distinct, range
// refusals (boxed only in test play), reads, and key names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "catalogue/catalogue.h"
#include "core/globals.h"
#include "input/key_config.h"
#include "data/run_state.h"
#include "data/game_state.h"
#include "data/system_vars.h"
#include "platform/kit_file.h"
#include "platform/kit_system.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;

namespace {

// Runs the key configuration through its setters, getters and name functions, mostly on a local
// Game_State and in places on the live one. A new state holds keys 144, 145, 146 and pad bits 16,
// 32, 64 for decide, cancel and sub, and the expected values build on those defaults. Keyboard
// entries are stored as their code, while a pad code from 301 to 320 is stored as one bit, 16 <<
// (code - 301). SetUp gives each test fresh globals, and TearDown puts back the shared mode and
// language that a test may have changed.
class KeyConfigTest : public testing::Test {
protected:
    void SetUp() override {
        InitGlobals();
        UiLanguage = 1;
    }
    // Also runs after a failed ASSERT has left the test body early, so TestPlayMode and the
    // language cannot leak into the next test.
    void TearDown() override {
        TestPlayMode = 0;
        UiLanguage = 1;
        KitShutdown();
        ShutdownGlobals();
        // dir stays empty unless a test made a folder, so the other tests delete nothing.
        if (!dir.empty()) fs::remove_all(dir);
    }
    // The index in both arrays is the entry number passed to SetKeyConfig: 0 decide, 1 cancel, 2
    // sub.
    struct Config { int keys[3]; int pads[3]; };
    static Config Read(const Game_State& s) {
        return {{s.decideKeyCode, s.cancelKeyCode, s.subKeyCode},
                {s.decidePadBits, s.cancelPadBits, s.subPadBits}};
    }
    fs::path dir;
};

// Without the swap two entries would share one value: 145 into entry 0 finds cancel holding 145,
// so cancel receives decide's old 144. Only the chosen device's three values change.
TEST_F(KeyConfigTest, SettingAnEntrySwapsWithTheEntryThatHeldTheValue) {
    struct Case { int code, entry; bool keyboard; Config expect; };
    const Case cases[] = {
        {145, 0, true, {{145, 144, 146}, {16, 32, 64}}},   // decide X: cancel takes Z
        {146, 1, true, {{144, 146, 145}, {16, 32, 64}}},
        {200, 2, true, {{144, 145, 200}, {16, 32, 64}}},   // a free key: nothing to swap
        {301, 2, false, {{144, 145, 146}, {64, 32, 16}}},  // sub button 1: decide takes button 3
        {320, 0, false, {{144, 145, 146}, {16 << 19, 32, 64}}},
        {302, 1, false, {{144, 145, 146}, {16, 32, 64}}},  // already there
    };
    for (const Case& c : cases) {
        // A new state for each case, so the swaps do not build on one another.
        Game_State state;
        SetKeyConfig(c.code, c.entry, c.keyboard, &state);
        const Config got = Read(state);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(got.keys[i], c.expect.keys[i]) << c.code << " -> " << c.entry << " key " << i;
            EXPECT_EQ(got.pads[i], c.expect.pads[i]) << c.code << " -> " << c.entry << " pad " << i;
        }
    }
    // Null means the live game state.
    SetKeyConfig(145, 0, true);
    EXPECT_EQ(LiveGameState().decideKeyCode, 145);
    EXPECT_EQ(LiveGameState().cancelKeyCode, 144);
}

TEST_F(KeyConfigTest, OutOfRangeCodesAndEntriesChangeNothing) {
    dir = fs::temp_directory_path() / "zelk-keyconfig-test";
    // A log left by an earlier run would add to the counts below.
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_TRUE(SetGameFolder(dir.string()));
    kit::KitOptions options;
    options.headless = true;
    ASSERT_TRUE(KitInit(options));
    RunState().runState = RUN_STATE_RUNNING;
    struct Case { int code, entry; bool keyboard; };
    const Case cases[] = {
        {99, 0, true}, {356, 1, true}, {0, 2, true},
        {300, 0, false}, {321, 1, false},
        {145, 3, true}, {145, -1, true}, {302, 5, false},  // entries outside 0..2
    };
    // The counts below equal the bad codes of a single pass; a report in the pass with test play
    // off would double them.
    for (int testPlay : {0, 1}) {
        TestPlayMode = testPlay;
        for (const Case& c : cases) {
            Game_State state;
            SetKeyConfig(c.code, c.entry, c.keyboard, &state);
            const Config got = Read(state);
            EXPECT_EQ(got.keys[0], 144);
            EXPECT_EQ(got.keys[1], 145);
            EXPECT_EQ(got.keys[2], 146);
            EXPECT_EQ(got.pads[0], 16);
            EXPECT_EQ(got.pads[1], 32);
            EXPECT_EQ(got.pads[2], 64);
        }
    }
    // Only the bad codes of test play were reported, each once.
    std::ifstream in(dir / "Game_ErrorLog.txt", std::ios::binary);
    std::stringstream log;
    log << in.rdbuf();
    const std::string text = log.str();
    auto count = [&text](const std::string& needle) {
        int n = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
        return n;
    };
    // These are 99, 356 and 0. The cases with a bad entry carry valid codes and add nothing to
    // either count.
    EXPECT_EQ(count("ERROR: Set key(Kb) is outside the allowed range(100-355)"), 3);
    EXPECT_EQ(count("ERROR: Set key(Pad) is outside the allowed range(301-320)"), 2);
}

TEST_F(KeyConfigTest, ReadsAndNames) {
    EXPECT_EQ(GetKeyConfig(0, true), 144);
    EXPECT_EQ(GetKeyConfig(1, false), 302);
    EXPECT_EQ(GetKeyConfig(2, false), 303);
    EXPECT_EQ(GetKeyConfig(3, true), 0);
    EXPECT_EQ(GetKeyConfig(-1, false), 0);
    EXPECT_EQ(KeyConfigName(0, true), "Z");
    EXPECT_EQ(KeyConfigName(1, false), "Button 2");
    EXPECT_EQ(KeyConfigName(3, false), "");
    UiLanguage = 0;
    EXPECT_EQ(KeyConfigName(1, false), "ボタン2");
    UiLanguage = 1;
    // A pad value that is not one button bit (a damaged save) reads as none.
    LiveGameState().cancelPadBits = 48;
    // 48 is 16 | 32, two buttons at once, so no single code from 301 to 320 fits.
    EXPECT_EQ(GetKeyConfig(1, false), 0);
    EXPECT_EQ(KeyConfigName(1, false), "");
    // A keyboard code out of range names no key.
    LiveGameState().decideKeyCode = 99999;
    EXPECT_EQ(KeyConfigName(0, true), "???");
    Game_State other;
    other.subPadBits = 16 << 19;
    // Bit 19 above 16 reads back as 301 + 19 = 320, taken from the state passed in and not from
    // the live one.
    EXPECT_EQ(GetKeyConfig(2, false, &other), 320);
}

// Takes raw scan codes, without the 100 that the configured key codes add. The last cases lie just
// outside 0..255 and must give the placeholder name.
TEST_F(KeyConfigTest, KeyCodeNames) {
    struct Case { int scan; const char* english; const char* japanese; };
    const Case cases[] = {
        {2, "1", "1"}, {10, "9", "9"}, {11, "0", "0"}, {1, "ESC", "ESC"}, {16, "Q", "Q"},
        {38, "L", "L"}, {50, "M", "M"}, {43, "\\", "\\"}, {125, "\\", "\\"}, {59, "F1", "F1"},
        {68, "F10", "F10"}, {88, "F12", "F12"}, {71, "Num 7", "Num 7"}, {83, "Num .", "Num ."},
        {156, "Num Enter", "Num Enter"}, {211, "DEL", "DEL"},
        {29, "Left Ctrl", "左Ctrl"}, {184, "Right Alt", "右Alt"}, {200, "↑", "↑"},
        {39, ";", ";"}, {146, ":", ":"}, {51, ",", ","},
        {0, "???", "???"}, {210, "???", "???"}, {212, "???", "???"}, {255, "???", "???"},
        {-1, "???", "???"}, {256, "???", "???"}, {-100, "???", "???"},
    };
    for (const Case& c : cases) {
        UiLanguage = 1;
        EXPECT_EQ(KeyCodeName(c.scan), c.english) << c.scan;
        UiLanguage = 0;
        EXPECT_EQ(KeyCodeName(c.scan), c.japanese) << c.scan;
    }
}

TEST_F(KeyConfigTest, SystemVariablesReachTheConfiguration) {
    SystemVarServices& sv = SysVarServices();
    ASSERT_TRUE(sv.getKeyConfig && sv.setKeyConfig && sv.keyConfigName);
    // The flag here means pad, the reverse of GetKeyConfig, where true means keyboard.
    EXPECT_EQ(sv.getKeyConfig(1, true), 302);   // 53: cancel's pad button
    EXPECT_EQ(sv.getKeyConfig(2, false), 146);  // 57: sub's key
    // The arguments run entry, pad flag, value, unlike SetKeyConfig, which takes the code first.
    sv.setKeyConfig(0, false, 145);             // 55 := X
    EXPECT_EQ(LiveGameState().decideKeyCode, 145);
    EXPECT_EQ(LiveGameState().cancelKeyCode, 144);
    EXPECT_EQ(sv.keyConfigName(1, false), "Z");
    EXPECT_EQ(sv.keyConfigName(0, true), "Button 1");
}

}  // namespace

}  // namespace ZELK_TEST_FILE
