// Screen colour (151), transition set, prepare and run (160-162), shake (280)
// and scroll (281) commands.
//
// The tone and flash live in Game_State and are counted down and drawn by the
// frame update; the transition state lives in Game_RunState (the frame update
// counts it down, Game_RunState::DrawTransition draws it); the shake and the
// scroll runs belong to the map, reached through the interpreter's map link.
#include <algorithm>
#include <cstdint>

#include "base/screen.h"
#include "data/game_state.h"
#include "data/run_state.h"
#include "data/variables_env.h"
#include "interp/interpreter.h"
#include "interp/map_link.h"
#include "platform/kit_graph.h"
#include "platform/kit_handles.h"

namespace {

// Frames of a tone or flash change: n + 1, kept inside the int16 counters. A
// negative n changes at once instead of never.
int16_t ChangeFrames(int n) {
    const int64_t f = int64_t{n} + 1;
    return static_cast<int16_t>(std::clamp<int64_t>(f, 0, INT16_MAX));
}

// (p - 100) x 255 / 100, truncated toward zero, in 64 bits.
int64_t PercentToLevel(int p) { return (int64_t{p} - 100) * 255 / 100; }

// Quarter-pixel distances are kept where the map's absolute values and
// products stay defined.
int ClampDistance(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, -1000000000, 1000000000)); }

}  // namespace

bool Game_Interpreter::CommandScreenColor() {
    const int a1 = Arg(1);
    const int n = ReadNumber(Arg(2));
    int rgb[3];
    if (ArgCount() > 3) {
        rgb[0] = ReadNumber(Arg(3));
        rgb[1] = ReadNumber(Arg(4));
        rgb[2] = ReadNumber(Arg(5));
    } else {
        for (int c = 0; c < 3; ++c) rgb[c] = (static_cast<uint32_t>(a1) >> (8 * c)) & 0xFF;
    }
    Game_State& gs = LiveGameState();
    const int16_t frames = ChangeFrames(n);
    if (a1 & (1 << 24)) {
        for (size_t c = 0; c < 3; ++c)
            gs.flashColor[c] = static_cast<int16_t>(std::clamp<int64_t>(PercentToLevel(rgb[c]) + 255, INT16_MIN, INT16_MAX));
        gs.flashFramesLeft = gs.flashFrames = frames;
    } else {
        for (size_t c = 0; c < 3; ++c) {
            gs.toneTarget[c] = static_cast<int16_t>(std::clamp<int64_t>(PercentToLevel(rgb[c]), -255, 255));
            gs.toneOrigin[c] = gs.toneCurrent[c];
        }
        gs.toneFramesLeft = gs.toneFrames = frames;
    }
    return true;
}

bool Game_Interpreter::CommandTransitionSet() {
    const int index = Arg(1);
    const int a2 = Arg(2);
    const int duration = ArgCount() > 3 ? ReadNumber(Arg(3)) : (a2 & 0xFFFF);
    const bool eventsWait = (a2 & (1 << 16)) != 0;
    Game_State& gs = LiveGameState();
    gs.transitionIndex = index;
    gs.transitionDuration = duration;
    gs.transitionFlag = eventsWait ? 1 : 0;
    RunState().SetTransitionImage(index, duration, eventsWait);
    return true;
}

bool Game_Interpreter::CaptureTransitionScreen() {
    Game_RunState& rs = RunState();
    if (rs.messageWindowBusy || rs.transitionRunning) return false;
    rs.screenFrozen = 1;
    // The draw target between frames is the game screen holding the last drawn frame.
    KitCopyScreenToGraph(0, 0, ScreenWidth, ScreenHeight, rs.workScreen1);
    return true;
}

void Game_Interpreter::StartTransition() {
    Game_RunState& rs = RunState();
    rs.screenFrozen = 0;
    rs.transitionRunning = 1;
    rs.transitionCountdown = rs.transitionDuration;
    if (rs.ruleImage != rs.transitionImage) KitDeleteHandle(rs.ruleImage);
    rs.transitionKind = rs.transitionIsFade;
    rs.ruleImage = rs.transitionImage;
    rs.transitionDrawCount = rs.transitionTotal = rs.transitionDuration;
}

bool Game_Interpreter::CommandTransitionPrepare() { return CaptureTransitionScreen(); }

bool Game_Interpreter::CommandTransitionRun() {
    Game_RunState& rs = RunState();
    if (!rs.screenFrozen) CaptureTransitionScreen();
    if (rs.transitionRunning) return false;
    StartTransition();
    return true;
}

bool Game_Interpreter::CommandShakeScreen() {
    const int a1 = Arg(1);
    const int mode = (a1 >> 8) & 15;
    interp::InterpMapLink& map = interp::MapLink();
    if (mode == 0 || mode == 1) {
        // 99,999 frames and more shake without end: one value stands for all of them.
        const int d = std::min(ReadNumber(Arg(2)), 99999);
        map.StartShake(a1 & 15, (a1 >> 4) & 15, mode, d);
    } else if (mode == 2) {
        map.StopShake();
    }
    return true;
}

bool Game_Interpreter::CommandScrollScreen() {
    const int a1 = Arg(1);
    const int op = a1 & 15;
    const int speed = (a1 >> 4) & 15;
    const bool wait = (a1 & (1 << 8)) != 0;
    interp::InterpMapLink& map = interp::MapLink();
    switch (op) {
    case 0: {
        const int64_t unit = (a1 & (1 << 9)) ? 4 : int64_t{varenv::TileSize()} * 4;
        const int64_t dx = int64_t{ReadNumber(Arg(2))} * unit;
        const int64_t dy = int64_t{ReadNumber(Arg(3))} * unit;
        map.StartScroll(ClampDistance(dx), ClampDistance(dy), speed);
        waitScroll = wait ? 1 : 0;
        return true;
    }
    case 1: {
        const interp::InterpMapLink::ViewState v = map.View();
        const int64_t T = varenv::TileSize();
        const int s = std::max(1, varenv::ScreenS());
        const int64_t V = varenv::ScreenW() / s, H = varenv::ScreenH() / s;
        int64_t tx = ((int64_t{v.playerX} + 1) * T - 2 * int64_t{v.cameraX} - V) * 2;
        if (!v.loopX) tx = std::max<int64_t>(std::min<int64_t>(tx, (v.widthTiles * T - V) * 4), 0);
        int64_t ty = ((int64_t{v.playerY} + 1) * T - 2 * int64_t{v.cameraY} - H) * 2;
        if (!v.loopY) ty = std::max<int64_t>(std::min<int64_t>(ty, (v.heightTiles * T - H) * 4 + 4), 0);
        map.StartScroll(ClampDistance(tx - v.scrollX), ClampDistance(ty - v.scrollY), speed);
        waitScroll = wait ? 1 : 0;
        return true;
    }
    case 2: map.SetCameraLock(3); return true;
    case 3: map.SetCameraLock(0); return true;
    case 4: map.SetCameraLock(map.CameraLock() | 1); return true;
    case 5: map.SetCameraLock(map.CameraLock() | 2); return true;
    default: return true;
    }
}
