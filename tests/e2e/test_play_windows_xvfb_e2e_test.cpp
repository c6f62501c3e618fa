// The game's window beside the test-play debug window, and the game's window
// in the background, on a virtual X display (Xvfb, xdotool): clicks and wheel
// turns on the debug window stay the debug window's (a waiting error box and a
// message that waits for a click stay), presses the display ends where SDL
// does not see them and clicks made while the game reads no mouse leave no
// button held and no press lost or made up, the program the debug window's
// "Save log" starts gets a session and signals of its own, and play time
// (system value 29) leaves out the time the window spent in the background.
// Skips itself without Xvfb and xdotool.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef HAVE_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/player_run.h"
#include "support/xvfb_session.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using namespace xvfbtest;

using e2e::Cmd;

using e2e::BadShape;
json AddToV1() { return Cmd(121, {2000001, 1, 0, 264}); }

json CommonEvent(const std::string& name, int startKind, json commands) {
    return {{"name", name}, {"startKind", startKind}, {"conditionVar", 2000009}, {"comparison", 2},
            {"conditionValue", 0}, {"commands", std::move(commands)}};
}

constexpr int kFramesRun = 2000010;  // V10
constexpr int kWriteFile = 6 << 8;   // string operation: write the target's text into the file named
constexpr int kHiddenCode = 5 << 8;  // string operation: run the text as a hidden code

// The frames the game has run, as it reports them in "frames.txt" of the
// game folder (-1 before the first).
int FramesReported(const fs::path& game) {
    std::ifstream in(game / "frames.txt");
    int n = -1;
    return in >> n ? n : -1;
}
// Waits until the game has run `frames` more frames (each new report counts
// once; a return to the title starts the count again), as long as a loaded
// machine takes.
bool FramesPass(const fs::path& game, int frames) {
    int last = FramesReported(game), changes = 0;
    return WaitUntil([&] {
        const int now = FramesReported(game);
        if (now != last) {
            last = now;
            ++changes;
        }
        return changes >= frames;
    });
}

// The game "Minimal" in English (the debug window is "Debug Window"): `waits`
// runs once, and a parallel event adds every frame's wheel turn to V3, keeps
// the left button's state in V5 (1 held, 2 pressed in this frame) and counts
// its presses in V6, and the right button's in V7 and V8; it counts the
// frames it runs in V10 and reports them in "frames.txt".
json GameWith(json waits) {
    json desc = e2e::MinimalGameWithItsLoaderOnly();
    desc["basic"]["uiLanguage"] = 1;
    desc["variables"]["normal"] = 20;
    waits.push_back(Cmd(180, {100000}));
    json mouse = json::array({Cmd(124, {2000003, 0x3100, 10})});
    for (const auto& [state, presses, which] : {std::tuple{2000005, 2000006, 7}, std::tuple{2000007, 2000008, 8}}) {
        const json read = Cmd(124, {state, 0x3000, which});
        const json count = Cmd(121, {presses, 1, 0, 264}, json::array(), 1);
        mouse.insert(mouse.end(), {read, Cmd(111, {1, state, 2, 0x12}), Cmd(401, {1}), count, Cmd(499, json::array())});
    }
    mouse.insert(mouse.end(), {Cmd(121, {kFramesRun, 1, 0, 264}), Cmd(122, {3000005, 0, 0}, {"\\v[10]"}),
                               Cmd(122, {3000005, kWriteFile, 0}, {"frames.txt"})});
    desc["commonEvents"] = json::array({CommonEvent("Waits", 1, waits), CommonEvent("Mouse", 3, mouse)});
    return desc;
}

// The game's input switches of a cut-scene: kind 1 of the input-enable
// command, the mouse (1) or every key, the mouse and the pad (3).
constexpr int kMouse = 1, kAllDevices = 3;
json InputOff(int target) { return Cmd(126, {(1 << 28) | 0x100 | target, -1}); }
json InputOn(int target) { return Cmd(126, {(1 << 28) | target, -1}); }
// An empty file `name` in the game folder: the game tells the test where it is.
json Mark(const std::string& name, int indent = 0) {
    return Cmd(122, {3000006, kWriteFile, 0}, {name}, indent);
}
// Waits (a frame at a time) until the test has written "go.txt" into the game
// folder, then two frames more, so that what the test did before it has been
// pumped while the game still read no mouse.
json UntilTheTestSaysGo(int indent = 0) {
    return json::array({Cmd(170, json::array(), json::array(), indent),
                        Cmd(122, {2000004, kHiddenCode, 0}, {"<<GET_FILE_EXIST>>go.txt"}, indent + 1),
                        Cmd(111, {1, 2000004, 1, 0x12}, json::array(), indent + 1),
                        Cmd(401, {1}, json::array(), indent + 1), Cmd(171, json::array(), json::array(), indent + 2),
                        Cmd(499, json::array(), json::array(), indent + 1), Cmd(180, {1}, json::array(), indent + 1),
                        Cmd(498, json::array(), json::array(), indent), Cmd(180, {2}, json::array(), indent)});
}
json Then(json a, const json& b) {
    for (const json& c : b) a.push_back(c);
    return a;
}
// Marks "busy.txt", then runs inside the current frame until the test has
// written "go.txt" (each turn also writes a file, so the frame takes real
// time per turn rather than racing through its steps).
json WithinTheFrameUntilGo() {
    return json::array({Mark("busy.txt"), Cmd(170, json::array()), Mark("spin.txt", 1),
                        Cmd(122, {2000004, kHiddenCode, 0}, {"<<GET_FILE_EXIST>>go.txt"}, 1),
                        Cmd(111, {1, 2000004, 1, 0x12}, json::array(), 1), Cmd(401, {1}, json::array(), 1),
                        Cmd(171, json::array(), json::array(), 2), Cmd(499, json::array(), json::array(), 1),
                        Cmd(498, json::array())});
}
// A cut-scene that switches `target` off from the first frame until the test
// says go, then on again ("on.txt" marks it).
json CutScene(int target) {
    return Then(Then(json::array({InputOff(target)}), UntilTheTestSaysGo()), json::array({InputOn(target), Mark("on.txt")}));
}
// A game-over scene with every device off until the test says go, then the
// return to the title; the new game (system value 120 = 2) marks "on.txt".
json GameOverThenTitle() {
    const json newGame = json::array({Cmd(111, {1, 9000120, 2, 0x12}), Cmd(401, {1}), Mark("on.txt", 1),
                                      Cmd(180, {100000}, json::array(), 1), Cmd(499, json::array()),
                                      InputOff(kAllDevices)});
    return Then(Then(newGame, UntilTheTestSaysGo()), json::array({Cmd(174, json::array())}));
}

// Two error boxes in a row (V1 counts the answered ones), or two messages
// that a left click closes (system value 73 = 1).
json TwoBoxes() { return json::array({Cmd(180, {30}), BadShape(), AddToV1(), BadShape(), AddToV1()}); }
json TwoMessages() {
    return json::array({Cmd(121, {9000073, 1, 0, 0}), Cmd(101, json::array(), {"A"}), AddToV1(),
                        Cmd(101, json::array(), {"B"}), AddToV1()});
}

bool Xdo(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return Run(args);
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The xdotool steps `then` with the pointer at the debug window's client
// position (x, y).
bool AtDebugWindow(int x, int y, const std::vector<std::string>& then) {
    std::vector<std::string> args = {"search", "--onlyvisible", "--name", "Debug Window",
                                     "mousemove", "--window", "%1", std::to_string(x), std::to_string(y)};
    args.insert(args.end(), then.begin(), then.end());
    return Xdo(args);
}
// On the debug window: a press of `button` at its client position (x, y),
// held for 200 ms (over several frames, as a hand holds it): the left
// button, or 4, a wheel notch up.
bool OnDebugWindow(int x, int y, const char* button) {
    return AtDebugWindow(x, y, {"mousedown", button, "sleep", "0.2", "mouseup", button});
}
// On the debug window: a wheel notch up while the left button is held there.
// The game window keeps the keyboard focus meanwhile, and a pointer grab that
// followed the keyboard focus would hand the notch to the game.
bool WheelWhileHeldOnDebugWindow(int x, int y) {
    return AtDebugWindow(x, y, {"mousedown", "1", "sleep", "0.2", "click", "4", "sleep", "0.2", "mouseup", "1"});
}
// The error boxes the game has logged (each names the bad shape).
int LoggedBoxes(const fs::path& game) {
    std::ifstream in(game / "Game_ErrorLog.txt", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int n = 0;
    for (size_t at = text.find("<TRI-BAD>"); at != std::string::npos; at = text.find("<TRI-BAD>", at + 1)) ++n;
    return n;
}

// On the game window: a quick click (a button held over ten turns of a box
// would also answer the box after it).
bool OnGameWindow(int x, int y, const char* button) {
    return Xdo({"search", "--onlyvisible", "--name", "Minimal", "mousemove", "--window", "%1", std::to_string(x),
                std::to_string(y), "click", button});
}

// The output of an xdotool command line (for the shell), or "".
std::string XdoOutput(const std::string& args) {
    std::string out;
    if (std::FILE* p = popen(("xdotool " + args + " 2>/dev/null").c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}
// The id of the first shown window whose title holds `name`, or "".
std::string WindowNamed(const std::string& name) {
    const std::string out = XdoOutput("search --onlyvisible --name '" + name + "'");
    return out.substr(0, out.find('\n'));
}

// Raises the debug window and moves the pointer to its client position
// (x, y); true once the debug window is the one under the pointer there
// (where it lies over the game window, the raise must have taken effect).
bool PointerOnRaisedDebugWindow(int x, int y) {
    const std::string window = WindowNamed("Debug Window");
    if (window.empty()) return false;
    std::string where;
    const bool over = WaitUntil([&] {
        Xdo({"windowraise", window});
        where = XdoOutput("mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) +
                          " getmouselocation --shell");
        return where.find("WINDOW=" + window + "\n") != std::string::npos;
    });
    if (!over) std::fprintf(stderr, "debug window %s; under the pointer:\n%s", window.c_str(), where.c_str());
    return over;
}

// The player PlayAndAct runs (for the steps that stop and continue it).
pid_t playerPid = -1;

// The player in test play (800 x 600 desktop: the debug window overlaps the
// game window's right edge). Once both windows are up and `ready` holds, the
// game window gets the focus, the debug window is raised over it, and `act`
// runs; then SIGTERM. The player's exit status, or 100 + the step that
// failed. Every step waits for what it needs as long as a loaded machine
// takes.
template <typename Ready, typename Act>
int PlayAndAct(const fs::path& game, const fs::path& state, Ready ready, Act act,
               std::vector<std::string> command = {}) {
    command.insert(command.end(), {e2e::PlayerPath(), "--test-play", "--dump-state", state.string(), game.string()});
    const pid_t player = Spawn(command);
    if (player < 0) return 101;
    playerPid = player;
    int result = 0;
    auto shown = [](const char* name) { return [name] { return Xdo({"search", "--onlyvisible", "--name", name}); }; };
    if (!WaitUntil(shown("Debug Window")) || !WaitUntil(shown("Minimal")) || !WaitUntil(ready))
        result = 102;
    else if (!FocusWindowNamed("Minimal"))
        result = 103;
    else if (!PointerOnRaisedDebugWindow(20, 100))
        result = 105;
    else if (!act())
        result = 104;
    kill(player, SIGCONT);
    kill(player, SIGTERM);
    const int status = WaitFor(player, kStepDeadlineMs);
    return result != 0 ? result : status;
}

// PlayAndAct on a virtual 800 x 600 display of its own (the player's command
// line after `command`).
template <typename Ready, typename Act>
int PlayAndActOnADisplay(const fs::path& game, const fs::path& state, Ready ready, Act act,
                         const std::vector<std::string>& command = {}) {
    return RunOnVirtualDisplay(
        [&] {
            SkipLeakCheckAtExit();
            return PlayAndAct(game, state, ready, act, command);
        },
        "800x600x24");
}

class TestPlayWindowsXvfb : public e2e::PlayerTest {};

// Clicks on the debug window's scroll bar and on its log (where it lies over
// the game window) and a wheel turn over it reach neither the waiting error
// box nor the game; a click on the game window answers the box. Before, the
// mouse was read relative to whichever window had the pointer, so the debug
// window's clicks answered both boxes (V1 = 2, no box left at the end).
TEST_F(TestPlayWindowsXvfb, ClicksOnTheDebugWindowLeaveAWaitingErrorBox) {
    if (!ToolsInstalled()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    const fs::path game = WriteGame(GameWith(TwoBoxes()));
    const fs::path state = work / "state.json";
    const int status = PlayAndActOnADisplay(
        game, state, [&] { return fs::exists(game / "Game_ErrorLog.txt"); },
        [&] {
            const bool ok = OnDebugWindow(192, 100, "1") && OnDebugWindow(20, 100, "1") &&
                            OnDebugWindow(100, 100, "4");
            // The game's own window answers the first box; the second is raised.
            return ok && OnGameWindow(320, 240, "1") && WaitUntil([&] { return LoggedBoxes(game) == 2; });
        });
    if (status == kSkipCode) GTEST_SKIP() << "Xvfb did not start";
    EXPECT_EQ(status, 2) << "2: the second box still waited at the signal; 102 no box, 103 no focus, 104 xdotool "
                            "failed or the second box never came, 105 the debug window not raised";
    const json s = e2e::ReadJsonFile(state);
    ASSERT_TRUE(s.contains("normalVariables")) << s;
    EXPECT_EQ(s["normalVariables"][1], 1) << "boxes answered";
}

// The same with a message that a left click closes, and the wheel: the debug
// window's clicks leave the message, its wheel turns are not the game's (also
// one while a button is held on it); the game window's click and wheel turn
// are. Before, a button held on the debug window grabbed the pointer for the
// game window, which had the keyboard focus: a wheel turn meanwhile (or a
// quick one after the button was let go, before the player saw the release)
// was the game's.
TEST_F(TestPlayWindowsXvfb, ClicksAndWheelTurnsOnTheDebugWindowAreNotTheGames) {
    if (!ToolsInstalled()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    const fs::path game = WriteGame(GameWith(TwoMessages()));
    const fs::path state = work / "state.json";
    const int status = PlayAndActOnADisplay(
        game, state, [&] { return FramesReported(game) > 0; },
        [&] {
            const bool ok = OnDebugWindow(192, 100, "1") && OnDebugWindow(20, 100, "1") &&
                            OnDebugWindow(100, 100, "4") && WheelWhileHeldOnDebugWindow(20, 100);
            return ok && OnGameWindow(320, 240, "1") && OnGameWindow(320, 240, "4") && FramesPass(game, 10);
        });
    if (status == kSkipCode) GTEST_SKIP() << "Xvfb did not start";
    EXPECT_EQ(status, 0) << "102 no debug window, 103 no focus, 104 xdotool failed or no frames, 105 the debug window "
                            "not raised";
    const json s = e2e::ReadJsonFile(state);
    ASSERT_TRUE(s.contains("normalVariables")) << s;
    EXPECT_EQ(s["normalVariables"][1], 1) << "messages closed";
    EXPECT_EQ(s["normalVariables"][3], 1) << "wheel notches the game saw";
}

// Presses the display ends where SDL does not see it. While a button is held,
// the display keeps the pointer with the window of the press, until SDL ends
// that grab itself (it does when the pointer enters a window or a window
// takes the focus); a release made outside the windows after that reaches
// nobody. Each row makes such a press (or a plain one) and the game's mouse
// state is read at the end, with no click after it to tidy up. Before, the
// button stayed held for the game (V5 1) and SDL dropped its next press as
// no change; a press over the debug window stayed the debug window's, so the
// game lost its next click too; a quick click (press and release within one
// frame) after such a lost release was missed, and a press SDL dropped was
// the game's wherever it was made. Each row is played twice, the second time
// with the XInput extension hidden from the player: SDL's own reading of the
// display's buttons follows only that extension's events, so without it
// every held button read as up (none held, each release counted as another
// press).
//
// And clicks made while the game reads no mouse (a cut-scene that switches
// the mouse or every device off, a game-over scene before the return to the
// title) are gone when it reads again: before, such a click was a press in
// the first frame that read the mouse again (a mouse menu after the scene
// took the item under the cursor, an error box raised then closed at once).
struct LostReleaseCase {
    const char* name;
    // xdotool arguments; GAME and DEBUG stand for the two windows' ids, and
    // between the tool's steps: "sleep S" waits until the game has run S × 60
    // more frames, "GO" tells the game's cut-scene to end, "ON" waits until the
    // game reads the mouse again, "BOX" until an error box is up, "CLOSED"
    // until the debug window has gone (F3), "STOP" and "CONT" stop the player
    // and let it go on (a frame that takes long: what the display says
    // meanwhile waits for the next pump), "AWAY" takes the focus from both
    // windows, "PAUSE S" lets S seconds pass (no frame may run meanwhile),
    // "MESSAGE" waits until a message box is up (BOX_WINDOW its id),
    // "NEXT_MESSAGE" until the game has marked "next.txt" and a box is up
    // again, "BUSY" until the game runs a long
    // frame (it ends at GO).
    std::vector<std::string> act;
    int left, leftPresses, right, rightPresses;  // V5, V6, V7, V8 at the end
    json waits = json::array();                  // the game's auto-run event
    int status = 0;                              // the player's at the signal
};
const std::vector<std::string> kDragOutInOut = {"mousemove", "--window", "GAME", "300", "300", "mousedown", "1",
                                                "sleep", "0.2", "mousemove", "20", "20", "sleep", "0.2",
                                                "mousemove", "--window", "GAME", "300", "300", "sleep", "0.2",
                                                "mousemove", "20", "20", "sleep", "0.2", "mouseup", "1", "sleep", "0.5"};
std::vector<std::string> Then(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
std::vector<std::string> WithButton(std::vector<std::string> a, const std::string& button) {
    for (size_t i = 1; i < a.size(); ++i)
        if (a[i - 1] == "mousedown" || a[i - 1] == "mouseup") a[i] = button;
    return a;
}
// A click while the game reads no mouse, the end of that, and a click after.
const std::vector<std::string> kClickInTheSceneThenOneAfter = {
    "mousemove", "--window", "GAME", "300", "300", "click", "1", "GO", "ON", "click", "1", "sleep", "0.3"};
const LostReleaseCase kLostReleaseCases[] = {
    // The game window takes the focus (as a window manager gives it on a
    // click) while the button is held.
    {"FocusTakenAfterThePress",
     {"windowfocus", "--sync", "DEBUG", "mousemove", "--window", "GAME", "300", "300", "mousedown", "1", "windowfocus",
      "--sync", "GAME", "sleep", "0.3", "mousemove", "20", "20", "sleep", "0.3", "mouseup", "1", "sleep", "0.5"},
     0, 1, 0, 0},
    // A drag out of the game window, back in and out again.
    {"DragOutInAndOut", kDragOutInOut, 0, 1, 0, 0},
    {"RightDragOutInAndOut", WithButton(kDragOutInOut, "3"), 0, 0, 0, 1},
    // A drag out that is still held at the end stays held.
    {"DragOutStillHeld",
     {"mousemove", "--window", "GAME", "300", "300", "mousedown", "1", "sleep", "0.2", "mousemove", "20", "20", "sleep",
      "0.5"},
     1, 1, 0, 0},
    // A press on the debug window dragged out of it, back in and out again
    // and let go outside, then a click on the game window held for 0.1 s.
    {"DebugPressThenAGameClick",
     {"mousemove", "--window", "DEBUG", "100", "100", "mousedown", "1", "sleep", "0.2", "mousemove", "20", "20",
      "sleep", "0.2", "mousemove", "--window", "DEBUG", "100", "150", "sleep", "0.2", "mousemove", "20", "20", "sleep",
      "0.2", "mouseup", "1", "sleep", "0.5", "mousemove", "--window", "GAME", "300", "300", "mousedown", "1", "sleep",
      "0.1", "mouseup", "1", "sleep", "0.5"},
     0, 1, 0, 0},
    // A lost release, then a click on the debug window: the debug window's.
    {"LostReleaseThenADebugClick",
     Then(kDragOutInOut, {"mousemove", "--window", "DEBUG", "100", "100", "mousedown", "1", "sleep", "0.2", "mouseup",
                          "1", "sleep", "0.5"}),
     0, 1, 0, 0},
    // The focus leaves the game window and comes back, and a press is made on
    // it, while the game is in a long frame; the press is let go once the
    // game has played on. SDL drops a press it reads within 10 ms of reading
    // a focus-in (the click that gives a window the focus): the focus-in and
    // the press were read by one pump, so the press was lost. Also a quick
    // click in such a frame.
    {"APressInAFrameThatTookTheFocus",
     {"sleep", "0.1", "STOP", "windowfocus", "--sync", "DEBUG", "windowfocus", "--sync", "GAME", "mousemove",
      "--window", "GAME", "300", "300", "mousedown", "1", "CONT", "sleep", "0.3", "mouseup", "1", "sleep", "0.3"},
     0, 1, 0, 0},
    {"AClickInAFrameThatTookTheFocus",
     {"sleep", "0.1", "STOP", "windowfocus", "--sync", "DEBUG", "windowfocus", "--sync", "GAME", "mousemove",
      "--window", "GAME", "300", "300", "click", "1", "CONT", "sleep", "0.3"},
     0, 1, 0, 0},
    // A click on the game window while another program has the focus is
    // read by nobody, and is gone when the focus comes back two seconds
    // later. Before, it was a press of the first frame then (a menu took the
    // item under the cursor, a waiting error box its answer). The click that
    // brings the window forward (made just before the focus comes, as a
    // desktop may send it) is the game's.
    {"AClickWhileInactiveIsGoneWhenTheFocusComesLater",
     {"sleep", "0.1", "AWAY", "mousemove", "--window", "GAME", "300", "300", "click", "1", "PAUSE", "2",
      "windowfocus", "--sync", "GAME", "sleep", "0.5"},
     0, 0, 0, 0},
    {"TheClickThatGivesTheFocusIsTheGames",
     {"sleep", "0.1", "AWAY", "PAUSE", "0.5", "mousemove", "--window", "GAME", "300", "300", "click", "1",
      "windowfocus", "--sync", "GAME", "sleep", "0.5"},
     0, 1, 0, 0},
    // A click on the game window while a message box waits (no frame runs,
    // nothing is pumped) is gone when the box is answered and the game
    // window has the focus again; a click after that is the game's. Before,
    // SDL took the first after the box, in one pump with the focus-in, and
    // it was the click that brought the window forward (two presses).
    {"AClickWhileAMessageBoxWaitsIsGone",
     {"GO", "MESSAGE", "mousemove", "--window", "GAME", "100", "100", "click", "1", "windowfocus", "--sync",
      "BOX_WINDOW", "key", "Return", "ON", "windowfocus", "--sync", "GAME", "sleep", "0.5", "click", "1", "sleep",
      "0.5"},
     0, 1, 0, 0,
     Then(UntilTheTestSaysGo(), json::array({Cmd(106, json::array(), {"MessageBox:Hello"}), Mark("on.txt")}))},
    // Two message boxes one after the other with no frame between: the
    // clicks made on the game window while either waited are gone. Before,
    // the second box's times replaced the first's, and the click made while
    // the first waited was the game's.
    {"ClicksWhileTwoMessageBoxesWaitAreGone",
     {"GO", "MESSAGE", "mousemove", "--window", "GAME", "100", "100", "click", "1", "windowfocus", "--sync",
      "BOX_WINDOW", "key", "Return", "NEXT_MESSAGE", "mousemove", "--window", "GAME", "100", "100", "click", "1",
      "windowfocus", "--sync", "BOX_WINDOW", "key", "Return", "ON", "windowfocus", "--sync", "GAME", "sleep", "0.5",
      "click", "1", "sleep", "0.5"},
     0, 1, 0, 0,
     Then(UntilTheTestSaysGo(), json::array({Cmd(106, json::array(), {"MessageBox:Hello"}),
                                             Mark("next.txt"), Cmd(106, json::array(), {"MessageBox:Again"}),
                                             Mark("on.txt")}))},
    // A click made in the frame that raises a message box (the frame runs
    // until the test says go) is the game's, however long the box waits.
    // Before, the box took the focus and the focus-in after it found the
    // click older than the click that gives the focus may be: it was gone.
    {"AClickInTheFrameThatRaisesAMessageBoxIsTheGames",
     {"BUSY", "mousemove", "--window", "GAME", "100", "100", "click", "1", "GO", "MESSAGE", "PAUSE", "1",
      "windowfocus", "--sync", "BOX_WINDOW", "key", "Return", "ON", "windowfocus", "--sync", "GAME", "sleep", "0.5"},
     0, 1, 0, 0,
     Then(Then(json::array({Cmd(180, {30})}), WithinTheFrameUntilGo()),
          json::array({Cmd(106, json::array(), {"MessageBox:Hello"}), Mark("on.txt")}))},
    // A lost release, then a quick click and a click held for 0.1 s.
    {"LostReleaseThenClicks",
     Then(kDragOutInOut, {"mousemove", "--window", "GAME", "300", "300", "mousedown", "1", "mouseup", "1", "sleep",
                          "0.5", "mousedown", "1", "sleep", "0.1", "mouseup", "1", "sleep", "0.5"}),
     0, 3, 0, 0},
    // A cut-scene with the mouse off, and one with every device off.
    {"AClickWhileTheMouseIsOff", kClickInTheSceneThenOneAfter, 0, 1, 0, 0, CutScene(kMouse)},
    {"AClickWhileEveryDeviceIsOff", kClickInTheSceneThenOneAfter, 0, 1, 0, 0, CutScene(kAllDevices)},
    // A game-over scene with every device off, then the new game.
    {"AClickBeforeTheReturnToTheTitle", kClickInTheSceneThenOneAfter, 0, 1, 0, 0, GameOverThenTitle()},
    // An error box raised as the mouse comes back waits for its answer (F3
    // inside it shows it has read the devices); the run ends on it (2).
    {"AClickWhileTheMouseIsOffThenABox",
     {"mousemove", "--window", "GAME", "300", "300", "click", "1", "GO", "BOX", "key", "F3", "CLOSED"},
     0, 0, 0, 0, Then(CutScene(kMouse), json::array({BadShape(), Cmd(121, {2000002, 1, 0, 0})})), 2},
};
void PrintTo(const LostReleaseCase& c, std::ostream* os) { *os << c.name; }

// Takes the keyboard focus from every window (as when another program's
// window has it).
bool FocusNowhere() {
#ifdef HAVE_X11
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    XSetInputFocus(d, None, RevertToNone, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
    return true;
#else
    return false;
#endif
}

// The id of a window of the desktop named `name` (xdotool does not find
// SDL's message box, whose name is UTF-8 text), or "". Only the root's own
// children are looked at: a desktop that frames its windows names the
// child, but the virtual display has none.
std::string TopWindowNamed(const char* name) {
    std::string id;
#ifdef HAVE_X11
    Display* d = XOpenDisplay(nullptr);
    if (!d) return id;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n && id.empty(); ++i) {
            // The name's bytes, whatever its encoding (SDL writes UTF-8).
            XTextProperty title{};
            if (XGetWMName(d, children[i], &title) && title.value) {
                if (std::string(reinterpret_cast<const char*>(title.value), title.nitems) == name)
                    id = std::to_string(children[i]);
                XFree(title.value);
            }
        }
        if (children) XFree(children);
    }
    XCloseDisplay(d);
#else
    (void)name;
#endif
    return id;
}

// Runs a row's act in `game`: its xdotool steps, with the waits between them
// (see LostReleaseCase::act).
bool PlayRow(const std::vector<std::string>& act, const fs::path& game, const std::string& gameWindow,
             const std::string& debugWindow) {
    std::vector<std::string> steps;
    std::string messageWindow;
    auto flush = [&] {
        const bool ok = steps.empty() || Xdo(steps);
        steps.clear();
        return ok;
    };
    for (size_t i = 0; i < act.size(); ++i) {
        const std::string& a = act[i];
        bool ok = true;
        if (a == "sleep" && i + 1 < act.size()) {
            ok = flush() && FramesPass(game, std::max(1, static_cast<int>(std::stod(act[++i]) * 60 + 0.5)));
        } else if (a == "GO") {
            ok = flush() && static_cast<bool>(std::ofstream(game / "go.txt") << "go");
        } else if (a == "ON") {
            ok = flush() && WaitUntil([&] { return fs::exists(game / "on.txt"); });
        } else if (a == "BOX") {
            ok = flush() && WaitUntil([&] { return LoggedBoxes(game) > 0; });
        } else if (a == "PAUSE" && i + 1 < act.size()) {
            ok = flush();
            Pause(static_cast<int>(std::stod(act[++i]) * 1000));
        } else if (a == "MESSAGE") {
            ok = flush() && WaitUntil([&] { return !(messageWindow = TopWindowNamed("Message")).empty(); });
        } else if (a == "NEXT_MESSAGE") {
            ok = flush() && WaitUntil([&] {
                return fs::exists(game / "next.txt") && !(messageWindow = TopWindowNamed("Message")).empty();
            });
        } else if (a == "BUSY") {
            ok = flush() && WaitUntil([&] { return fs::exists(game / "busy.txt"); });
        } else if (a == "AWAY") {
            ok = flush() && FocusNowhere();
        } else if (a == "STOP" || a == "CONT") {
            ok = flush() && kill(playerPid, a == "STOP" ? SIGSTOP : SIGCONT) == 0;
        } else if (a == "CLOSED") {
            ok = flush() && WaitUntil([] { return !Xdo({"search", "--onlyvisible", "--name", "Debug Window"}); });
        } else {
            steps.push_back(a == "GAME" ? gameWindow : a == "DEBUG" ? debugWindow : a == "BOX_WINDOW" ? messageWindow : a);
        }
        if (!ok) {
            std::fprintf(stderr, "step %zu (%s) failed\n", i, a.c_str());
            return false;
        }
    }
    return flush();
}

class LostReleaseXvfb : public e2e::PlayerTest,
                        public testing::WithParamInterface<std::tuple<LostReleaseCase, bool>> {};

TEST_P(LostReleaseXvfb, LeavesNoButtonHeldAndNoPressLost) {
    if (!ToolsInstalled()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    const LostReleaseCase& c = std::get<0>(GetParam());
    const bool withXInput = std::get<1>(GetParam());
    // The stand-in that hides the extension, built beside the player.
    const std::string hideXInput = e2e::BinaryDir() + "/hide_xinput.so";
    if (!withXInput && !fs::exists(hideXInput)) GTEST_SKIP() << "hide_xinput.so is not built (no Xlib)";
#ifndef HAVE_X11
    for (const std::string& a : c.act)
        if (a == "AWAY" || a == "MESSAGE" || a == "NEXT_MESSAGE") GTEST_SKIP() << "the row's steps need Xlib";
#endif
    const fs::path game = WriteGame(GameWith(c.waits));
    const fs::path state = work / "state.json";
    const int status = PlayAndActOnADisplay(
        game, state, [&] { return FramesReported(game) > 0; },
        [&] {
            const std::string gameWindow = WindowNamed("Minimal");
            const std::string debugWindow = WindowNamed("Debug Window");
            return !gameWindow.empty() && !debugWindow.empty() && PlayRow(c.act, game, gameWindow, debugWindow);
        },
        withXInput ? std::vector<std::string>{} : std::vector<std::string>{"env", "LD_PRELOAD=" + hideXInput});
    if (status == kSkipCode) GTEST_SKIP() << "Xvfb did not start";
    EXPECT_EQ(status, c.status) << "102 no window or no frames, 103 no focus, 104 a step of the row failed, 105 the "
                                   "debug window not raised";
    const json s = e2e::ReadJsonFile(state);
    ASSERT_TRUE(s.contains("normalVariables")) << s;
    const json& v = s["normalVariables"];
    EXPECT_EQ(v[5], c.left) << "the left button's state at the end (1 held)";
    EXPECT_EQ(v[6], c.leftPresses) << "left presses the game saw";
    EXPECT_EQ(v[7], c.right) << "the right button's state at the end";
    EXPECT_EQ(v[8], c.rightPresses) << "right presses the game saw";
    if (!c.waits.empty()) {
        EXPECT_EQ(v[2], 0) << "the box was answered";
    }
}

INSTANTIATE_TEST_SUITE_P(Presses, LostReleaseXvfb,
                         testing::Combine(testing::ValuesIn(kLostReleaseCases), testing::Values(true, false)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "" : "_NoXInput");
                         });

// /proc/PID/status field `name` as a number in `base`.
unsigned long long StatusField(const std::string& status, const std::string& name, int base) {
    const size_t at = status.find("\n" + name + ":");
    if (at == std::string::npos) return ~0ull;
    return std::strtoull(status.c_str() + at + name.size() + 2, nullptr, base);
}

// "Save log" while a box waits: the log is saved and the desktop's program is
// started for it (here a stand-in xdg-open that notes how it was started),
// and the click does not answer the box. The program gets SIGPIPE's default
// action (the player ignores SIGPIPE for itself; the ignored action passed on
// to every program started from it), no blocked signals, a session of its own
// (it stays when the player ends) and not the player's output.
TEST_F(TestPlayWindowsXvfb, SaveLogStartsTheDesktopsProgramOnItsOwn) {
    if (!ToolsInstalled()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    const fs::path game = WriteGame(GameWith(TwoBoxes()));
    const fs::path state = work / "state.json", bin = work / "bin", noted = work / "opener";
    fs::create_directories(bin);
    {
        std::ofstream script(bin / "xdg-open");
        // The status is read first and by the shell itself: while the shell
        // starts a command it blocks every signal for a moment, which a
        // `cat` of its status could see.
        script << "#!/bin/sh\n"
               << "st=''; while IFS= read -r l; do st=\"$st$l\n\"; done < /proc/$$/status\n"
               << "out=$(readlink /proc/$$/fd/1); err=$(readlink /proc/$$/fd/2)\n"
               << "{ printf '%s' \"$st\"; echo; echo \"stat $(cat /proc/$$/stat)\"; "
               << "echo \"fd1 $out\"; echo \"fd2 $err\"; echo \"url $1\"; } > '" << noted.string() << ".part'\n"
               << "mv '" << noted.string() << ".part' '" << noted.string() << "'\n";
    }
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const int status = RunOnVirtualDisplay(
        [&] {
            SkipLeakCheckAtExit();
            setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
            return PlayAndAct(
                game, state, [&] { return fs::exists(game / "Game_ErrorLog.txt"); },
                [&] {
                    const bool ok = OnDebugWindow(160, 455, "1");
                    return WaitUntil([&] { return fs::exists(noted); }) && ok;
                });
        },
        "800x600x24");
    if (status == kSkipCode) GTEST_SKIP() << "Xvfb did not start";
    EXPECT_EQ(status, 2) << "2: the box still waited at the signal; 102 no box, 104 no program started";
    EXPECT_TRUE(fs::exists(game / "DebugLog.txt"));
    const json s = e2e::ReadJsonFile(state);
    ASSERT_TRUE(s.contains("normalVariables")) << s;
    EXPECT_EQ(s["normalVariables"][1], 0) << "the click answered the box";
    std::ifstream in(noted);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(text.empty()) << "the program was not started";
    EXPECT_EQ(StatusField(text, "SigIgn", 16) >> (SIGPIPE - 1) & 1, 0u) << text;
    EXPECT_EQ(StatusField(text, "SigBlk", 16), 0u) << text;
    // Field 6 of stat is the session: not the one the player ran in.
    std::istringstream stat(text.substr(text.find("\nstat ") + 6));
    std::string field;
    for (int i = 0; i < 6; ++i) stat >> field;
    EXPECT_NE(field, std::to_string(getsid(0))) << text;
    EXPECT_NE(text.find("fd1 /dev/null"), std::string::npos) << text;
    EXPECT_NE(text.find("fd2 /dev/null"), std::string::npos) << text;
    EXPECT_NE(text.find("DebugLog.txt"), std::string::npos) << text;
}

#ifdef HAVE_X11
// A window of another X client that takes the focus while it is mapped.
class OtherClient {
public:
    OtherClient() : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 100, 0, 0, 0);
        XStoreName(display_, window_, "zelk-other-client");
        XSelectInput(display_, window_, StructureNotifyMask);
        XMapWindow(display_, window_);
        XEvent e;
        do XNextEvent(display_, &e);
        while (e.type != MapNotify);
    }
    ~OtherClient() {
        if (display_) XCloseDisplay(display_);
    }
    bool TakeFocus() {
        if (!display_) return false;
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        XSync(display_, False);
        return true;
    }

private:
    Display* display_ = nullptr;
    ::Window window_ = 0;
};
#endif

// Play time (system value 29) leaves out the time the window spent in the
// background. The game is busy (a parallel event does some milliseconds of
// work every frame), so the focus is lost during the frame's work and first
// read by the pump that then rests: that rest counted as play time. The
// focus goes to another X client's window for 4 s and comes back. The game
// reports its play time every frame, and the test reads it right before the
// focus goes and once the game has played half a second after it came back
// (the wall time measured from the window's first showing, the time a loaded
// machine took to see the window counted as play).
TEST_F(TestPlayWindowsXvfb, PlayTimeLeavesOutTheTimeInTheBackground) {
#ifndef HAVE_X11
    GTEST_SKIP() << "built without Xlib";
#else
    if (!ToolsInstalled()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    json desc = e2e::MinimalGameWithItsLoaderOnly();
    // V2 counts to 300,000 in a loop every frame: some 20 ms of work, so every
    // turn is late and the pump at its end is the one that reads the focus-out.
    // Then the play time (seconds, milliseconds) goes to "playtime.txt".
    const json busy = json::array({Cmd(121, {2000002, 0, 0, 12}), Cmd(170, json::array()),
                                   Cmd(111, {1, 2000002, 300000, 0x11}, json::array(), 1), Cmd(401, {1}, json::array(), 1),
                                   Cmd(171, json::array(), json::array(), 2), Cmd(499, json::array(), json::array(), 1),
                                   Cmd(121, {2000002, 1, 0, 264}, json::array(), 1), Cmd(498, json::array()),
                                   Cmd(122, {3000005, 0, 0}, {"\\sys[29] \\sys[30]"}),
                                   Cmd(122, {3000005, kWriteFile, 0}, {"playtime.txt"})});
    desc["commonEvents"] = json::array({CommonEvent("Busy", 3, busy)});
    const fs::path game = WriteGame(desc);
    const fs::path state = work / "state.json";
    // The play time the game reports, in ms (-1 before its first report).
    const auto played = [&] {
        std::ifstream in(game / "playtime.txt");
        int seconds = -1, ms = 0;
        return in >> seconds >> ms ? seconds * 1000 + ms : -1;
    };
    const int status = RunOnVirtualDisplay([&] {
        SkipLeakCheckAtExit();
        const pid_t player = Spawn({e2e::PlayerPath(), "--dump-state", state.string(), game.string()});
        if (player < 0) return 101;
        int result = 0;
        const auto visible = [] { return Xdo({"search", "--onlyvisible", "--name", "Minimal"}); };
        if (!WaitUntil(visible) || !WaitUntil([&] { return played() >= 0; }) || !FocusWindowNamed("Minimal")) {
            result = 102;
        } else {
            Pause(1000);
            const int before = played();
            int after = -1;
            const auto start = std::chrono::steady_clock::now();
            OtherClient other;
            if (!other.TakeFocus()) {
                result = 103;
            } else {
                Pause(4000);
                const int back = played();
                // Half a second of play once the focus is back, as long as a
                // loaded machine takes the game to see it and play on.
                if (!FocusWindowNamed("Minimal"))
                    result = 104;
                else if (!WaitUntil([&] { return (after = played()) >= back + 500; }))
                    result = 105;
            }
            std::ofstream(work / "measured.txt")
                << after - before << " "
                << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        }
        kill(player, SIGTERM);
        const int end = WaitFor(player, kStepDeadlineMs);
        return result != 0 ? result : end;
    });
    if (status == kSkipCode) GTEST_SKIP() << "Xvfb did not start";
    ASSERT_EQ(status, 0) << "102 no window or no report, 103 no other client, 104 the focus did not come back, 105 "
                            "no play time after it came back";
    long gained = -1, wall = -1;
    std::ifstream(work / "measured.txt") >> gained >> wall;
    const json s = e2e::ReadJsonFile(state);
    ASSERT_TRUE(s.contains("systemVariables")) << s;
    EXPECT_GE(s["normalVariables"][2].get<int>(), 300000) << "the busy loop did not run";
    // Half a second or more was played in front after the focus came back, 4 s were in the background.
    EXPECT_LE(gained, wall - 2500) << "play time " << gained << " ms of " << wall << " ms";
    EXPECT_GE(gained, 500) << "play time " << gained << " ms of " << wall << " ms";
#endif
}

}  // namespace

}  // namespace ZELK_TEST_FILE
