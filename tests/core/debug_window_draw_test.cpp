// What the debug window draws, read back from its image on the headless kit:
// the log, the key hint and the button label stay drawn after the game's fonts
// are reset, long lines wrap instead of running off the right edge, the key
// hint ends before the button, and the scroll bar moves the view.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "base/game_ini.h"
#include "catalogue/catalogue.h"
#include "core/debug_window.h"
#include "core/globals.h"
#include "platform/kit_font.h"
#include "platform/kit_graph.h"
#include "platform/kit_system.h"
#include "text/font_cache.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;

namespace {

constexpr int kW = 200, kH = 300;

struct Rect {
    int x0, y0, x1, y1;
};

class DebugWindowDrawTest : public testing::Test {
protected:
    void Start(const std::string& script = "") {
        InitGlobals();
        kit::KitOptions options;
        options.headless = true;
        if (!script.empty()) {
            scriptPath = fs::temp_directory_path() / ("zelk-debugwin-" + std::to_string(::getpid()) + ".txt");
            std::ofstream(scriptPath) << script;
            options.inputScript = scriptPath.string();
        }
        ASSERT_TRUE(KitInit(options));
        DebugWindow_Width = kW;
        DebugWindow_Height = kH;
        debugwin::Reset();
        debugwin::CreateDebugWindow();
    }
    void TearDown() override {
        debugwin::Reset();
        KitShutdown();
        ShutdownGlobals();
        if (!scriptPath.empty()) fs::remove(scriptPath);
    }
    // Dark (text) pixels of the window's image inside r.
    static int Dark(Rect r) {
        const int graph = debugwin::WindowImage();
        int w = 0, h = 0, stride = 0;
        const uint32_t* px = KitLockGraphPixels(graph, &w, &h, &stride);
        if (!px) return -1;
        int n = 0;
        for (int y = std::max(r.y0, 0); y < std::min(r.y1, h); ++y)
            for (int x = std::max(r.x0, 0); x < std::min(r.x1, w); ++x) {
                const uint32_t p = px[static_cast<size_t>(y) * static_cast<size_t>(stride) + static_cast<size_t>(x)];
                if (((p >> 16) & 255) < 110 && ((p >> 8) & 255) < 110 && (p & 255) < 110) ++n;
            }
        KitUnlockGraphPixels(graph);
        return n;
    }
    // The rightmost dark pixel column inside r (-1 none).
    static int RightmostDark(Rect r) {
        int right = -1;
        for (int x = r.x0; x < r.x1; ++x)
            if (Dark({x, r.y0, x + 1, r.y1}) > 0) right = x;
        return right;
    }
    static debugwin::Layout L() { return debugwin::LayoutFor(kW, kH); }
    static Rect LogArea() { return {0, 1, kW - 17, L().logHeight - 1}; }
    static Rect Hint() { return {L().labelX, L().labelY, L().labelX + L().labelW, L().labelY + L().labelH}; }
    static Rect Button() { return {L().buttonX + 2, L().buttonY + 2, L().buttonX + L().buttonW - 2, L().buttonY + L().buttonH - 2}; }
    // The text row of the log's last shown line (and `up` rows above it).
    static Rect Row(int up) {
        const int y = L().logHeight - 2 - 14 * (up + 1);
        return {0, y + 2, kW - 17, y + 12};
    }
    fs::path scriptPath;
};

// Whatever deletes the kit's fonts under the window, its next drawing still
// shows the log, the key hint and the button label.
TEST_F(DebugWindowDrawTest, TextStaysDrawnAfterTheFontsAreReset) {
    Start();
    struct Case {
        const char* what;
        std::function<void()> reset;
    };
    const Case cases[] = {
        {"font cache reset (reload, F12, load, font variable)", [] { FontCache().Reset(); }},
        {"every kit font deleted", [] { KitDeleteAllFonts(); }},
        {"every graph deleted", [] { KitDeleteAllGraphs(); }},
    };
    debugwin::Append("tick line from the game\r\n");
    debugwin::RefreshDebugLog();
    ASSERT_GT(Dark(LogArea()), 20);
    ASSERT_GT(Dark(Hint()), 20);
    ASSERT_GT(Dark(Button()), 10);
    int n = 0;
    for (const Case& c : cases) {
        c.reset();
        debugwin::Append("another line " + std::to_string(++n) + "\r\n");
        debugwin::RefreshDebugLog();
        EXPECT_GT(Dark(LogArea()), 40) << c.what;
        EXPECT_GT(Dark(Row(1)), 10) << c.what << ": the newest line";
        EXPECT_GT(Dark(Hint()), 20) << c.what;
        EXPECT_GT(Dark(Button()), 10) << c.what;
    }
}

// The debug-text clear command empties the window at its next drawing.
TEST_F(DebugWindowDrawTest, ClearingTheLogEmptiesTheWindow) {
    Start();
    debugwin::Append("a line to clear\r\n");
    debugwin::RefreshDebugLog();
    ASSERT_GT(Dark(LogArea()), 20);
    debugwin::ClearLog();
    debugwin::RefreshDebugLog();
    EXPECT_EQ(Dark(LogArea()), 0);
    EXPECT_GT(Dark(Hint()), 20);
}

// A line longer than the window wraps onto further rows; the key hint stops
// short of the button at a width where it does not fit.
TEST_F(DebugWindowDrawTest, LongLinesWrapAndTheHintEndsBeforeTheButton) {
    Start();
    debugwin::Append(std::string(120, 'W') + "\r\n");
    debugwin::RefreshDebugLog();
    // The text ends with a line feed: the last row is empty, the wrapped line above it.
    EXPECT_EQ(Dark(Row(0)), 0);
    int rows = 0;
    for (int up = 1; up < 15; ++up) rows += Dark(Row(up)) > 0 ? 1 : 0;
    EXPECT_GE(rows, 3) << "120 wide letters take several rows at 200 pixels";
    EXPECT_LT(RightmostDark(Row(1)), kW - 17) << "nothing under the scroll bar";
    // The hint at this width is cut at the label's width (w - 70).
    const int right = RightmostDark({0, L().labelY, L().buttonX, L().labelY + L().labelH});
    EXPECT_GT(right, 20);
    EXPECT_LT(right, L().labelX + L().labelW);
}

// The English key hint is whole at the window's default width: it was cut to
// "F3: debug window on/".
TEST_F(DebugWindowDrawTest, TheEnglishKeyHintFitsItsLabelAtTheDefaultWidth) {
    Start();
    const int saved = UiLanguage;
    UiLanguage = 1;
    const int font = KitCreateFontToHandle("", 12, -1, KIT_FONTTYPE_ANTIALIASING);
    const debugwin::Layout l = debugwin::LayoutFor(debugwin::kDefaultWidth, debugwin::kDefaultHeight);
    EXPECT_LE(KitGetStringWidthToHandle(debugwin::KeyHintText(), font), l.labelW) << debugwin::KeyHintText();
    EXPECT_NE(std::string(debugwin::KeyHintText()).find("F3"), std::string::npos);
    KitDeleteFontToHandle(font);
    UiLanguage = saved;
}

// Clicks on the scroll bar's top arrow move the view three lines up a time;
// new log text brings the view back to the newest line.
TEST_F(DebugWindowDrawTest, TheScrollBarMovesTheView) {
    // Two clicks on the up arrow, at updates 3 and 5.
    Start("zelk-input 1\n3 window2 click " + std::to_string(kW - 8) + " 5\n5 window2 click " +
          std::to_string(kW - 8) + " 5\n");
    // 60 lines, long and short by turns; the last one (59) is long.
    for (int i = 0; i < 60; ++i) debugwin::Append(i % 2 ? "MMMMMMMMMMMMMMMM\r\n" : "M\r\n");
    auto frame = [] {
        uint8_t keys[256];
        KitGetAllKeyStates(keys);  // a keyboard read makes the frame an input update
        KitProcessMessages();
        debugwin::RefreshDebugLog();
    };
    frame();
    const int longRight = RightmostDark(Row(1));
    const int shortRight = RightmostDark(Row(2));
    ASSERT_GT(longRight, shortRight + 40);
    int frames = 0;
    while (frames < 10 && RightmostDark(Row(1)) > shortRight + 5) {
        frame();
        ++frames;
    }
    // Three lines up: line 56 (short) where line 59 was.
    EXPECT_LE(RightmostDark(Row(1)), shortRight + 5);
    for (int i = 0; i < 4; ++i) frame();
    // Six lines up: long again.
    EXPECT_GT(RightmostDark(Row(1)), shortRight + 40);
    debugwin::Append("M\r\n");
    frame();
    // Back at the end: the newest (short) line at the bottom, the long 59 above it.
    EXPECT_LE(RightmostDark(Row(1)), shortRight + 5);
    EXPECT_GT(RightmostDark(Row(2)), shortRight + 40);
}

}  // namespace

}  // namespace ZELK_TEST_FILE
