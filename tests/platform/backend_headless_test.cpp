// The headless backend through the kit calls: the scripted device read by
// input update, the frame limit, the error-box policies, pads, mouse mapping,
// clipboard and the kept last frame.
#include <gtest/gtest.h>

#include "base/text.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/kit_graph.h"
#include "platform/kit_system.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;

namespace {

class HeadlessTest : public ::testing::Test {
protected:
    void TearDown() override {
        KitShutdown();
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    std::string WriteScript(const std::string& text) {
        if (dir_.empty()) {
            dir_ = fs::temp_directory_path() / ("zelk-sys-" + std::to_string(getpid()));
            fs::create_directories(dir_);
        }
        const fs::path p = dir_ / "input.txt";
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    void Start(const std::string& script = {}, int64_t frames = -1,
               kit::ErrorBoxPolicy policy = kit::ErrorBoxPolicy::Confirm) {
        kit::KitOptions options;
        options.headless = true;
        options.frames = frames;
        options.errorBox = policy;
        options.inputScript = script.empty() ? std::string() : WriteScript(script);
        ASSERT_TRUE(KitInit(options)) << KitGetInitError();
    }
    static bool Held(int code) {
        uint8_t keys[256];
        EXPECT_EQ(KitGetAllKeyStates(keys), 0);
        return keys[code] != 0;
    }
    fs::path dir_;
};

TEST_F(HeadlessTest, AnInputUpdateIsABatchOfReadsWithTheKeyboardBetweenPumps) {
    Start("zelk-input 1\n0 key Z pad 2\n1 key X\n2 key C\n");
    // A lone pad read (the loop's hat check) is no input update: it sees update 0
    // and so does the next batch.
    KitProcessMessages();
    EXPECT_EQ(KitGetJoypadBits(1), 16 << 1);
    KitProcessMessages();
    EXPECT_EQ(KitGetInputUpdateCount(), 0);
    EXPECT_EQ(KitGetJoypadBits(1), 16 << 1);  // pad first, keys later: one update
    EXPECT_TRUE(Held(44));
    EXPECT_TRUE(Held(44));  // read twice in one update
    KitWaitMs(16);          // sleeps pump too
    EXPECT_EQ(KitGetInputUpdateCount(), 1);
    EXPECT_TRUE(Held(45));
    EXPECT_FALSE(Held(44));
    KitProcessMessages();
    KitProcessMessages();  // several pumps between two batches still end one update
    EXPECT_TRUE(Held(46));
    KitProcessMessages();
    EXPECT_EQ(KitGetInputUpdateCount(), 3);
    EXPECT_FALSE(Held(46));
}

TEST_F(HeadlessTest, FrameLimitEndsThePumpForGood) {
    Start({}, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(KitProcessMessages(), 0) << i;
        EXPECT_FALSE(KitHasRequestedClose());
        KitNoteFrameUpdate();
    }
    EXPECT_EQ(KitProcessMessages(), -1);
    EXPECT_TRUE(KitHasRequestedClose());
    EXPECT_EQ(KitProcessMessages(), -1);
}

TEST_F(HeadlessTest, ConfirmPolicyPressesEnterDuringAModalWait) {
    Start("zelk-input 1\n0-100 key Right\n");
    KitProcessMessages();
    EXPECT_FALSE(Held(28));
    KitNoteModalWait(true);
    KitProcessMessages();
    EXPECT_EQ(KitProcessMessages(), 0);
    EXPECT_TRUE(Held(28));
    EXPECT_TRUE(Held(205));  // the script goes on underneath
    KitWaitMs(16);
    EXPECT_TRUE(Held(28));   // held for the whole wait: a box closes even when Enter was down before
    KitNoteModalWait(false);
    KitProcessMessages();
    EXPECT_FALSE(Held(28));
}

TEST_F(HeadlessTest, EndPolicyEndsThePumpDuringAModalWait) {
    Start({}, -1, kit::ErrorBoxPolicy::End);
    EXPECT_EQ(KitProcessMessages(), 0);
    KitNoteModalWait(true);
    EXPECT_FALSE(Held(28));
    EXPECT_EQ(KitProcessMessages(), -1);
    KitNoteModalWait(false);
    EXPECT_EQ(KitProcessMessages(), -1);
    EXPECT_TRUE(KitHasRequestedClose());
}

TEST_F(HeadlessTest, CloseRequestsEndThePump) {
    Start();
    EXPECT_EQ(KitProcessMessages(), 0);
    KitRequestClose();
    EXPECT_EQ(KitProcessMessages(), -1);
    EXPECT_TRUE(KitHasRequestedClose());
}

TEST_F(HeadlessTest, PadBitsStatesAndDeadZone) {
    Start("zelk-input 1\n0 pad 1 3 stick 1000 100 hat 4500 trigger 200 9 rstick 0 -500\n1 key Z\n");
    EXPECT_EQ(KitGetJoypadCount(), 1);
    EXPECT_EQ(KitIsJoypadXInput(1), 1);
    // Stick right (y 100 is inside the 0.15 dead zone), hat up-right, buttons 1 and 3.
    EXPECT_EQ(KitGetJoypadBits(1), 4 | 8 | 16 | (16 << 2));
    EXPECT_EQ(KitGetJoypadBits(0), KitGetJoypadBits(1));
    EXPECT_EQ(KitGetJoypadBits(2), 0);
    KitPadState d;
    ASSERT_EQ(KitGetJoypadDirectState(1, &d), 0);
    EXPECT_EQ(d.x, 1000);
    EXPECT_EQ(d.y, 0);
    EXPECT_EQ(d.ry, -500);
    EXPECT_EQ(d.pov[0], 4500);
    EXPECT_EQ(d.pov[1], -1);
    EXPECT_EQ(d.buttons[0], 0x80);
    EXPECT_EQ(d.buttons[1], 0);
    EXPECT_EQ(d.buttons[2], 0x80);
    KitPadXInputState x;
    ASSERT_EQ(KitGetJoypadXInputState(1, &x), 0);
    EXPECT_EQ(x.leftTrigger, 200);
    EXPECT_EQ(x.rightTrigger, 9);
    EXPECT_EQ(x.thumbLX, 32767);
    EXPECT_EQ(x.thumbRY, 16383);  // XInput counts up as positive
    EXPECT_EQ(x.buttons[12], 1);  // A
    EXPECT_EQ(x.buttons[14], 1);  // X
    EXPECT_EQ(x.buttons[0], 1);   // d-pad up (from the hat)
    EXPECT_EQ(x.buttons[3], 1);   // d-pad right
    ASSERT_EQ(KitSetJoypadDeadZone(1, 0.05), 0);
    ASSERT_EQ(KitGetJoypadDirectState(1, &d), 0);
    EXPECT_EQ(d.y, 100);
    EXPECT_EQ(KitGetJoypadBits(1) & 1, 1);  // now down as well
    // A pad number other than the first: a zeroed state with centred hats.
    EXPECT_EQ(KitGetJoypadDirectState(3, &d), -1);
    EXPECT_EQ(d.x, 0);
    EXPECT_EQ(d.pov[0], -1);
    EXPECT_EQ(KitGetJoypadXInputState(3, &x), -1);
}

TEST_F(HeadlessTest, NoPadWithoutPadLinesInTheScript) {
    Start("zelk-input 1\n0 key Z\n");
    EXPECT_EQ(KitGetJoypadCount(), 0);
    EXPECT_EQ(KitGetJoypadBits(1), 0);
    KitPadState d;
    EXPECT_EQ(KitGetJoypadDirectState(1, &d), -1);
    EXPECT_EQ(d.pov[0], -1);
    EXPECT_EQ(KitGetJoypadType(1), -1);
}

TEST_F(HeadlessTest, MouseIsInBackBufferPixelsWhateverTheWindowScale) {
    Start("zelk-input 1\n0 mouse 100 50 button left wheel 3\n1 key Z\n");
    ASSERT_EQ(KitSetScreenMode(320, 240, 32, 60), 0);
    KitSetWindowScale(2.0, -1);
    int cw = 0, ch = 0;
    KitGetWindowClientSize(&cw, &ch);
    EXPECT_EQ(cw, 640);
    EXPECT_EQ(ch, 480);
    EXPECT_DOUBLE_EQ(KitGetWindowScale(), 2.0);
    EXPECT_FALSE(Held(44));  // update 0 reads the keyboard too, so it counts
    int x = 0, y = 0;
    ASSERT_EQ(KitGetMousePosition(&x, &y), 0);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 50);
    EXPECT_EQ(KitGetMouseButtons(), 1);
    EXPECT_EQ(KitGetMouseWheel(), 3);
    EXPECT_EQ(KitGetMouseWheel(), 0);  // taken once per update
    KitProcessMessages();
    EXPECT_TRUE(Held(44));
    ASSERT_EQ(KitGetMousePosition(&x, &y), 0);
    EXPECT_EQ(x, 100);  // the position stays
    EXPECT_EQ(KitGetMouseButtons(), 0);
    // The client size sets the scale the other way round.
    KitSetWindowClientSize(480, 360);
    EXPECT_DOUBLE_EQ(KitGetWindowScale(), 1.5);
    EXPECT_EQ(KitSetScreenMode(0, 10, 32, 60), -1);
    int w = 0, h = 0;
    KitGetScreenSize(&w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
}

TEST_F(HeadlessTest, DesktopMonitorsAndWindowCallsAreKept) {
    kit::KitOptions options;
    options.headless = true;
    options.desktopWidth = 1280;
    options.desktopHeight = 1024;
    ASSERT_TRUE(KitInit(options));
    int w = 0, h = 0, hz = 0;
    KitGetDesktopState(&w, &h, &hz);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 1024);
    EXPECT_EQ(hz, 60);
    const std::vector<KitMonitor> m = KitGetMonitors();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].width, 1280);
    KitSetWindowPosition(-3, 7);
    int x = 0, y = 0;
    KitGetWindowPosition(&x, &y);
    EXPECT_EQ(x, -3);
    EXPECT_EQ(y, 7);
    EXPECT_TRUE(KitIsWindowActive());
    KitShowMouseCursor(0);
    EXPECT_EQ(KitIsMouseCursorShown(), 0);
}

// A window that grows stays on the desktop (1920 x 1080): moved, centred, only
// when it would reach past an edge; one that shrinks or still fits stays put.
TEST_F(HeadlessTest, AGrownWindowStaysOnTheDesktop) {
    Start();
    struct Case {
        int x, y;       // where the 640 x 480 window stands
        double scale;   // then asked for
        int expectX, expectY;
    };
    const Case cases[] = {
        {641, 320, 2.0, 320, 60},    // F4's 2x: 1280 x 960 would reach y = 1280
        {100, 50, 2.0, 100, 50},     // still fits where it is
        {641, 320, 0.5, 641, 320},   // smaller
        {1500, 900, 1.5, 480, 180},  // 960 x 720 past the right and bottom edges
        {10, 10, 3.0, 0, 0},         // 1920 x 1440, larger than the desktop: top-left on it
    };
    for (const Case& c : cases) {
        KitSetWindowScale(1.0, -1);
        KitSetWindowPosition(c.x, c.y);
        KitSetWindowScale(c.scale, -1);
        int x = 0, y = 0;
        KitGetWindowPosition(&x, &y);
        EXPECT_EQ(x, c.expectX) << c.x << "," << c.y << " scale " << c.scale;
        EXPECT_EQ(y, c.expectY) << c.x << "," << c.y << " scale " << c.scale;
    }
    // A larger client size and a larger back buffer grow it too.
    KitSetWindowScale(1.0, -1);
    KitSetWindowPosition(641, 320);
    KitSetWindowClientSize(1280, 960);
    int x = 0, y = 0;
    KitGetWindowPosition(&x, &y);
    EXPECT_EQ(y, 60) << "client size";
    KitSetWindowScale(1.0, -1);
    KitSetWindowPosition(641, 320);
    KitSetScreenMode(1280, 960, 32, 60);
    KitGetWindowPosition(&x, &y);
    EXPECT_EQ(y, 60) << "screen mode";
}

TEST_F(HeadlessTest, ClipboardKeepsUtf8AndUtf16) {
    Start();
    ASSERT_TRUE(KitSetClipboardText("テスト \xF0\x9F\x98\x80"));
    EXPECT_EQ(KitGetClipboardText(), "テスト \xF0\x9F\x98\x80");
    EXPECT_EQ(GetClipboardTextWide(), u"テスト \U0001F600");
    ASSERT_TRUE(SetClipboardTextWide(u"a\U0001F600b"));
    EXPECT_EQ(KitGetClipboardText(), "a\xF0\x9F\x98\x80" "b");
    // Malformed UTF-8 and a lone surrogate become U+FFFD.
    ASSERT_TRUE(KitSetClipboardText("x\xC3(\xED\xA0\x80"));
    EXPECT_EQ(GetClipboardTextWide(), u"x\uFFFD(\uFFFD\uFFFD\uFFFD");
    ASSERT_TRUE(SetClipboardTextWide(std::u16string(u"q") + char16_t(0xD800)));
    EXPECT_EQ(KitGetClipboardText(), "q\xEF\xBF\xBD");
}

// One frame of a tiny game: a box that moves right while Right is held and
// turns red while Z is held. Returns the presented pixels.
std::vector<uint32_t> RunTinyGame(const std::string& script, int frames) {
    kit::KitOptions options;
    options.headless = true;
    options.frames = frames;
    options.inputScript = script;
    EXPECT_TRUE(KitInit(options)) << KitGetInitError();
    KitSetScreenMode(64, 48, 32, 60);
    int x = 0;
    std::vector<uint32_t> all;
    while (KitProcessMessages() == 0) {
        uint8_t keys[256];
        KitGetAllKeyStates(keys);
        if (keys[205]) x += 2;
        KitSetDrawTarget(kKitBackBuffer);
        KitClearDrawScreen();
        KitDrawBox(x, 10, x + 8, 18, keys[44] ? KitMakeColor(255, 0, 0) : KitMakeColor(0, 0, 255), 1);
        KitFlipScreen();
        std::vector<uint32_t> px;
        int w = 0, h = 0;
        EXPECT_TRUE(KitGetLastPresented(&px, &w, &h));
        EXPECT_EQ(w, 64);
        EXPECT_EQ(h, 48);
        all.insert(all.end(), px.begin(), px.end());
        KitNoteFrameUpdate();
        KitWaitMs(16);
    }
    KitShutdown();
    return all;
}

TEST_F(HeadlessTest, TwoRunsWithTheSameScriptPresentTheSameFrames) {
    const std::string script = WriteScript("zelk-input 1\n2-11 key Right\n14 key Z\n");
    const std::vector<uint32_t> a = RunTinyGame(script, 16);
    const std::vector<uint32_t> b = RunTinyGame(script, 16);
    ASSERT_EQ(a.size(), size_t{64 * 48 * 16});
    EXPECT_EQ(a, b);
    auto at = [&a](int frame, int x, int y) { return a[static_cast<size_t>(frame) * 64 * 48 + y * 64 + x]; };
    EXPECT_EQ(at(0, 0, 12), 0xFF0000FFu);   // blue box at x 0
    EXPECT_EQ(at(13, 20, 12), 0xFF0000FFu); // moved 10 × 2 pixels
    EXPECT_EQ(at(13, 0, 12), 0xFF000000u);
    EXPECT_EQ(at(14, 20, 12), 0xFFFF0000u); // Z turns it red
}

}  // namespace

}  // namespace ZELK_TEST_FILE
