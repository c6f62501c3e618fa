// Full screen on a virtual X display, with a window manager and on a bare X
// server: starting in full screen (the option, or the setting a run that ended
// in full screen left in Game.ini) gives the same desktop-sized window at the
// origin that the function keys give, and F4 / F11 switch between it and a
// window. Skips itself without Xvfb and xdotool; the window-manager cases skip
// without openbox.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "support/player_run.h"
#include "support/xvfb_session.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;

namespace {

using namespace xvfbtest;

struct Geometry {
    int x = -1, y = -1, w = -1, h = -1;
};

// The outer position and size of the player's window ("WIDTH" etc. of xdotool).
Geometry WindowGeometry() {
    Geometry g;
    std::FILE* p = popen("xdotool search --onlyvisible --name 'Zelkwright Sample' getwindowgeometry --shell %1 2>/dev/null", "r");
    if (!p) return g;
    char line[128];
    while (std::fgets(line, sizeof line, p)) {
        std::sscanf(line, "X=%d", &g.x);
        std::sscanf(line, "Y=%d", &g.y);
        std::sscanf(line, "WIDTH=%d", &g.w);
        std::sscanf(line, "HEIGHT=%d", &g.h);
    }
    pclose(p);
    return g;
}

bool GeometryBecomes(int x, int y, int w, int h, Geometry* last) {
    return WaitUntil([&] {
        *last = WindowGeometry();
        return (x < 0 || last->x == x) && (y < 0 || last->y == y) && last->w == w && last->h == h;
    });
}

// Starts openbox and waits until it manages the display; its pid or -1.
pid_t StartWindowManager() {
    const pid_t wm = Spawn({"openbox", "--sm-disable"});
    if (wm >= 0 && !WaitUntil(WindowManagerRunning)) {
        kill(wm, SIGTERM);
        WaitFor(wm, 5000);
        return -1;
    }
    return wm;
}

// Holds `key` down until the window has the asked geometry (the function keys
// act on the press, read once per frame once the game runs), then lets it go.
bool PressUntil(const std::string& key, int x, int y, int w, int h, Geometry* last) {
    if (!Run({"xdotool", "search", "--onlyvisible", "--name", "Zelkwright Sample", "windowfocus", "--sync", "%1", "keydown", key}))
        return false;
    const bool reached = GeometryBecomes(x, y, w, h, last);
    Run({"xdotool", "keyup", key});
    return reached;
}

// On the virtual display (1024 x 768): optionally a window manager, then the
// player with `options`; F4 to a window, F11 back to full screen. 0 when all
// went as expected, else the step that failed.
int CheckFullScreen(bool manager, const std::vector<std::string>& options, std::string* detail) {
    pid_t wm = -1;
    if (manager) {
        wm = StartWindowManager();
        if (wm < 0) return 20;
    }
    std::vector<std::string> args = {e2e::PlayerPath()};
    args.insert(args.end(), options.begin(), options.end());
    const pid_t player = Spawn(args);
    int result = 0;
    Geometry g;
    if (player < 0) {
        result = 21;
    } else if (!GeometryBecomes(0, 0, 1024, 768, &g)) {
        result = 22;
    } else if (!PressUntil("F4", -1, -1, 640, 480, &g)) {
        // F4 from full screen: a window at scale 1 (placed by the manager, if any).
        result = 23;
    } else if (!PressUntil("F11", 0, 0, 1024, 768, &g)) {
        result = 24;
    }
    *detail = "last geometry " + std::to_string(g.x) + "," + std::to_string(g.y) + " " + std::to_string(g.w) + "x" +
              std::to_string(g.h);
    if (player >= 0) {
        kill(player, SIGTERM);
        if (WaitFor(player, kStepDeadlineMs) != 0 && result == 0) result = 25;
    }
    if (wm >= 0) {
        kill(wm, SIGTERM);
        WaitFor(wm, 5000);
    }
    return result;
}

class FullScreenXvfb : public e2e::PlayerTest {};

TEST_F(FullScreenXvfb, StartUpAndFunctionKeysReachTheSameFullScreen) {
    if (!ToolsInstalled()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    CopySample();
    if (IsSkipped()) return;
    const fs::path game = work / "game";
    struct Case {
        bool manager;
        bool fromIni;  // full screen from Game.ini instead of --fullscreen
    };
    for (const Case c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
        if (c.manager && !OnPath("openbox")) continue;
        fs::remove(game / "Game.ini");
        if (c.fromIni) std::ofstream(game / "Game.ini") << "[DEFAULT]\r\nWindowModeFlag=0\r\n";
        std::vector<std::string> options;
        if (!c.fromIni) options.push_back("--fullscreen");
        options.push_back(game.string());
        std::string detail;
        const int status = RunOnVirtualDisplay([&] {
            SkipLeakCheckAtExit();
            std::string d;
            const int r = CheckFullScreen(c.manager, options, &d);
            if (r != 0) std::fprintf(stderr, "%s\n", d.c_str());
            return r;
        });
        if (status == kSkipCode) GTEST_SKIP() << "Xvfb did not start";
        EXPECT_EQ(status, 0) << (c.manager ? "with" : "without") << " a window manager, "
                             << (c.fromIni ? "Game.ini" : "--fullscreen")
                             << ": 20 no window manager, 22 start not full screen, 23 F4 gave no window, 24 F11 gave no full screen, "
                                "25 the player did not end on SIGTERM";
    }
}

// --window-scale larger than the desktop opens the largest whole scale it
// holds with 1 % to spare, the last scale F4 offers there, not a window mostly
// off screen or one whose frame falls off its edges.
TEST_F(FullScreenXvfb, AWindowScaleBeyondTheDesktopIsFitted) {
    if (!ToolsInstalled()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    CopySample();
    if (IsSkipped()) return;
    const std::string game = (work / "game").string();
    struct Case {
        const char* screen;
        int desktopW, desktopH, scale, w, h;
    };
    for (const Case c : {Case{"1024x768x24", 1024, 768, 3, 640, 480}, Case{"1280x1024x24", 1280, 1024, 2, 640, 480}}) {
        const int status = RunOnVirtualDisplay(
            [&] {
                SkipLeakCheckAtExit();
                const pid_t player = Spawn({e2e::PlayerPath(), "--window-scale", std::to_string(c.scale), game});
                if (player < 0) return 21;
                Geometry g;
                // The fitted window lies on the desktop.
                const bool fitted = GeometryBecomes(-1, -1, c.w, c.h, &g) && g.x >= 0 && g.y >= 0 &&
                                    g.x + g.w <= c.desktopW && g.y + g.h <= c.desktopH;
                if (!fitted) std::fprintf(stderr, "last geometry %d,%d %dx%d\n", g.x, g.y, g.w, g.h);
                kill(player, SIGTERM);
                WaitFor(player, kStepDeadlineMs);
                return fitted ? 0 : 22;
            },
            c.screen);
        if (status == kSkipCode) GTEST_SKIP() << "Xvfb did not start";
        EXPECT_EQ(status, 0) << c.screen << ", --window-scale " << c.scale
                             << ": 22 the window was not fitted to the desktop";
    }
}

// The command line wins over the mode Game.ini saved, for this run only:
// --window-scale 2 over a saved full screen opens the 2x window (it started
// in full screen, the option unsaid), and the file still says full screen
// after the run. With --fullscreen as well, full screen wins and one line
// says the scale is not used.
TEST_F(FullScreenXvfb, AWindowScaleOverASavedFullScreenOpensTheWindow) {
    if (!ToolsInstalled()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    CopySample();
    if (IsSkipped()) return;
    const fs::path game = work / "game", err = work / "stderr.txt";
    struct Case {
        bool fullscreen;
        int x, y, w, h;
        bool noted;
    };
    for (const Case c : {Case{false, -1, -1, 1280, 960, false}, Case{true, 0, 0, 1920, 1080, true}}) {
        std::ofstream(game / "Game.ini", std::ios::trunc) << "[DEFAULT]\r\nWindowModeFlag=0\r\n";
        const std::string cmd = "exec '" + e2e::PlayerPath() + "' --window-scale 2 " +
                                (c.fullscreen ? "--fullscreen '" : "'") + game.string() + "' 2>'" + err.string() + "'";
        const int status = RunOnVirtualDisplay(
            [&] {
                SkipLeakCheckAtExit();
                const pid_t player = Spawn({"sh", "-c", cmd});
                if (player < 0) return 21;
                Geometry g;
                const bool opened = GeometryBecomes(c.x, c.y, c.w, c.h, &g);
                if (!opened) std::fprintf(stderr, "last geometry %d,%d %dx%d\n", g.x, g.y, g.w, g.h);
                kill(player, SIGTERM);
                if (WaitFor(player, kStepDeadlineMs) != 0) return 23;
                return opened ? 0 : 22;
            },
            "1920x1080x24");
        if (status == kSkipCode) GTEST_SKIP() << "Xvfb did not start";
        std::ifstream in(err);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(status, 0) << (c.fullscreen ? "--fullscreen --window-scale 2" : "--window-scale 2")
                             << ": 22 not the asked screen, 23 the player did not end on SIGTERM\n" << text;
        EXPECT_EQ(text.find("--window-scale 2 is not used") != std::string::npos, c.noted) << text;
        std::ifstream ini(game / "Game.ini");
        const std::string kept((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
        EXPECT_NE(kept.find("WindowModeFlag=0"), std::string::npos) << kept;
    }
}

// F4 grows the window to 2x on a 1920 x 1080 desktop: the grown window lies
// wholly on the desktop (it kept its top-left corner before, so its lower
// 200 pixels, where the message window is, were below the screen), with a
// window manager and without one.
TEST_F(FullScreenXvfb, AWindowThatGrowsStaysOnTheDesktop) {
    if (!ToolsInstalled()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    CopySample();
    if (IsSkipped()) return;
    const std::string game = (work / "game").string();
    for (const bool manager : {false, true}) {
        if (manager && !OnPath("openbox")) continue;
        const int status = RunOnVirtualDisplay(
            [&] {
                SkipLeakCheckAtExit();
                pid_t wm = -1;
                if (manager) {
                    wm = StartWindowManager();
                    if (wm < 0) return 20;
                }
                const pid_t player = Spawn({e2e::PlayerPath(), game});
                int result = 0;
                Geometry g;
                auto onDesktop = [&] { return g.x >= 0 && g.y >= 0 && g.x + g.w <= 1920 && g.y + g.h <= 1080; };
                if (player < 0) {
                    result = 21;
                } else if (!GeometryBecomes(-1, -1, 640, 480, &g)) {
                    result = 22;
                } else if (!PressUntil("F4", -1, -1, 1280, 960, &g)) {
                    result = 23;
                } else {
                    // The move may follow the new size by a moment.
                    if (!WaitUntil([&] {
                            g = WindowGeometry();
                            return onDesktop();
                        }))
                        result = 24;
                }
                if (result != 0) std::fprintf(stderr, "last geometry %d,%d %dx%d\n", g.x, g.y, g.w, g.h);
                if (player >= 0) {
                    kill(player, SIGTERM);
                    WaitFor(player, kStepDeadlineMs);
                }
                if (wm >= 0) {
                    kill(wm, SIGTERM);
                    WaitFor(wm, 5000);
                }
                return result;
            },
            "1920x1080x24");
        if (status == kSkipCode) GTEST_SKIP() << "Xvfb did not start";
        EXPECT_EQ(status, 0) << (manager ? "with" : "without") << " a window manager: 20 it did not start, 22 no window, "
                             << "23 F4 did not give the 2x window, 24 the 2x window reaches past the desktop";
    }
}

}  // namespace

}  // namespace ZELK_TEST_FILE
