// The debug window in a real (virtual X) display: its log, key hint and button
// label are still drawn after the game's fonts are reset, as after F11, F12 or
// a loaded save. Skips itself when Xvfb or xdotool is not installed; the SDL
// part runs in a child process (see input_xvfb_test.cpp).
#include <gtest/gtest.h>

#include <string>

#include "base/game_ini.h"
#include "core/debug_window.h"
#include "core/globals.h"
#include "platform/kit_graph.h"
#include "platform/kit_system.h"
#include "support/xvfb_session.h"
#include "text/font_cache.h"

namespace ZELK_TEST_FILE {

namespace {

using namespace xvfbtest;

// Dark (text) pixels of the window's image in the rectangle.
int Dark(int x0, int y0, int x1, int y1) {
    const int graph = debugwin::WindowImage();
    int w = 0, h = 0, stride = 0;
    const uint32_t* px = KitLockGraphPixels(graph, &w, &h, &stride);
    if (!px) return -1;
    int n = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, h); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, w); ++x) {
            const uint32_t p = px[static_cast<size_t>(y) * static_cast<size_t>(stride) + static_cast<size_t>(x)];
            if (((p >> 16) & 255) < 110 && ((p >> 8) & 255) < 110 && (p & 255) < 110) ++n;
        }
    KitUnlockGraphPixels(graph);
    return n;
}

// 0 when the log, hint and label are drawn before and after the font reset.
int CheckDrawing() {
    InitGlobals();
    kit::KitOptions options;
    int result = 0;
    if (!KitInit(options)) {
        result = 10;
    } else {
        KitSetAlwaysRun(1);
        KitFlipScreen();
        DebugWindow_Width = 220;
        DebugWindow_Height = 320;
        debugwin::CreateDebugWindow();
        // Pumped and drawn until the window shows it, as long as a loaded machine takes.
        auto drawn = [](const char* line) {
            debugwin::Append(line);
            return WaitUntil([] {
                KitProcessMessages();
                debugwin::RefreshDebugLog();
                int w = 0, h = 0;
                KitGetSubWindowSize(&w, &h);
                if (w < 100 || h < 150) return false;
                const debugwin::Layout l = debugwin::LayoutFor(w, h);
                return Dark(0, l.logHeight - 30, w - 17, l.logHeight) > 20 &&
                       Dark(l.labelX, l.labelY, l.labelX + l.labelW, l.labelY + l.labelH) > 20 &&
                       Dark(l.buttonX + 2, l.buttonY + 2, l.buttonX + l.buttonW - 2, l.buttonY + l.buttonH - 2) > 10;
            });
        };
        if (!KitIsSubWindowOpen()) result = 11;
        else if (!drawn("tick line from the game\r\n")) result = 12;
        else {
            FontCache().Reset();
            if (!drawn("tick line after the reset\r\n")) result = 13;
        }
        debugwin::Reset();
        KitShutdown();
    }
    ShutdownGlobals();
    return result;
}

TEST(DebugWindowXvfbTest, TextIsStillDrawnAfterAFontReset) {
    if (!ToolsInstalled()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    const int status = RunOnVirtualDisplay(CheckDrawing);
    if (status == kSkipCode) GTEST_SKIP() << "Xvfb did not start";
    EXPECT_EQ(status, 0) << "10 init, 11 no debug window, 12 nothing drawn, 13 nothing drawn after the font reset";
}

}  // namespace

}  // namespace ZELK_TEST_FILE
