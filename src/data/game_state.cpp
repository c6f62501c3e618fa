/*
 * Owns the single running game state and the kit handles its screen captures hold. The state is
 * built on demand through LiveGameState, and its main interpreter is made, copied and destroyed
 * through a table of installed operations, so that table has to be in place before the first state
 * is built. Each capture slot keeps a soft image and a graph made from it, and the kit's delete
 * notices point straight into the slot, so moving a slot means registering them again. A live load
 * can park the captures with SetCapturesAside and has to end with SettleCapturesAside.
 */
#include "data/game_state.h"

#include <algorithm>

#include "data/variables_env.h"
#include "platform/kit_graph.h"
#include "platform/kit_handles.h"

std::unique_ptr<Game_State> gGameState;
std::map<std::string, std::string> GlobalTextMap;
int FullScreenScalingMode = 0;
int RawTextMode = 0;

// Kept outside the state so that a state built later starts with the mode chosen earlier;
// ResetScreenDefaults reads it.
int DrawRateModeCopy = 0;

// Builds the live state when there is none, so it must not run while that state is still being
// constructed. A mode of 7 is taken as 2 and gives the factor 0.25.
void SetDrawRateMode(int mode) {
    static constexpr double kFactors[3] = {1.0, 0.5, 0.25};
    mode = mode < 0 ? 0 : mode > 2 ? 2 : mode;
    Game_State& gs = LiveGameState();
    gs.drawRateMode = mode;
    DrawRateModeCopy = mode;
    gs.DrawRateFactor = static_cast<float>(kFactors[mode]);
}

Game_State& LiveGameState() {
    if (!gGameState) CreateLiveGameState();
    return *gGameState;
}
void CreateLiveGameState() {
    // The old state goes first, so its kit handles are released before the new one exists, and
    // gGameState is null while the constructor runs.
    gGameState.reset();
    gGameState = std::make_unique<Game_State>();
}
void DestroyLiveGameState() { gGameState.reset(); }

// The three arrays have no initializer in the class; without these fills their bytes would be
// indeterminate.
Game_StateValues::Game_StateValues() {
    inputEnableButtons.fill(1);
    inputEnableKeys.fill(1);
    inputEnableDevices.fill(1);
}

namespace {
// The kit writes -1 into the registered int when it deletes the handle.
void ClearHandleOnDelete(int, void* user) { *static_cast<int*>(user) = -1; }

// Replaces the slot's graph with a new one made from its soft image.
template <typename Slot>
void RebuildCaptureGraph(Slot& slot) {
    // The notice is withdrawn before the delete, so the kit does not write into a slot that is
    // already being refilled. The soft image stays, which lets the graph be remade again later.
    if (slot.graph != -1) {
        int old = slot.graph;
        slot.graph = -1;
        KitSetHandleDeleteNotify(old, nullptr, nullptr);
        KitDeleteHandle(old);
    }
    slot.graph = KitCreateGraphFromSoftImage(slot.softImage);
    if (slot.graph != -1) KitSetHandleDeleteNotify(slot.graph, ClearHandleOnDelete, &slot.graph);
}
}  // namespace

namespace {
// Borrowed, not owned: the table must outlive every state whose interpreter it made.
const MainInterpreterOps* gInterpOps = nullptr;

MainInterpreterPtr MakeInterpreter(const Game_Interpreter* from) {
    if (!gInterpOps) return MainInterpreterPtr();
    return MainInterpreterPtr(from ? gInterpOps->copy(*from) : gInterpOps->create());
}
}  // namespace

void SetMainInterpreterOps(const MainInterpreterOps* ops) { gInterpOps = ops; }
const MainInterpreterOps* GetMainInterpreterOps() { return gInterpOps; }

void MainInterpreterDeleter::operator()(Game_Interpreter* interp) const {
    // Only the installed operations make interpreters, so they are installed here.
    if (interp && gInterpOps) gInterpOps->destroy(interp);
}

Game_State::Game_State() : mainInterpreter(MakeInterpreter(nullptr)) {
    if (mainInterpreter) gInterpOps->startMain(*mainInterpreter);
    ResetScreenDefaults();
}

// Members left out of this list take their class defaults, so a copy also starts with
// textEntryResult 0 and nothing set aside. The copied interpreter is not started again.
Game_State::Game_State(const Game_State& other)
    : Game_StateValues(other), mainInterpreter(MakeInterpreter(other.mainInterpreter.get())) {}

Game_State& Game_State::operator=(const Game_State& other) {
    if (this == &other) return *this;
    static_cast<Game_StateValues&>(*this) = other;
    if (other.mainInterpreter) {
        // Assigning into the existing interpreter keeps its address, so pointers got from
        // MainInterpreter() stay valid. When the source has none, the target keeps its own.
        if (mainInterpreter)
            gInterpOps->assign(*mainInterpreter, *other.mainInterpreter);
        else
            mainInterpreter = MakeInterpreter(other.mainInterpreter.get());
    }
    return *this;
}

bool Game_State::MainInterpreterRunning() const {
    return mainInterpreter && gInterpOps && gInterpOps->isRunning(*mainInterpreter);
}

Game_State::~Game_State() {
    // Captures set aside by an apply that never settled go with the rest.
    SettleCapturesAside(true);
    // The put-back above has already released the live captures and moved any parked ones into
    // their place, so this releases those.
    ReleaseKitHandles();
    mainInterpreter.reset();
}

// Each field is set to -1 before its handle is deleted, so a second call finds nothing to do.
void Game_State::ReleaseKitHandles() {
    for (CaptureSlot& slot : captures) {
        if (slot.softImage != -1) {
            int h = slot.softImage;
            slot.softImage = -1;
            KitSetHandleDeleteNotify(h, nullptr, nullptr);
            KitDeleteSoftImage(h);
        }
        if (slot.graph != -1) {
            int h = slot.graph;
            slot.graph = -1;
            KitSetHandleDeleteNotify(h, nullptr, nullptr);
            KitDeleteHandle(h);
        }
    }
    if (captureScreen != -1) {
        int h = captureScreen;
        captureScreen = -1;
        KitDeleteHandle(h);
    }
}

namespace {
// Moves the slots' handles from one set to the other, their delete notices
// following them; the source is left empty.
void MoveCaptureSlots(std::array<CaptureSlot, 2>& from, std::array<CaptureSlot, 2>& to) {
    // The target slots are overwritten without being released, so they must be empty on entry.
    for (size_t i = 0; i < from.size(); ++i) {
        to[i] = from[i];
        from[i] = CaptureSlot();
        // The old notice holds the address of the source slot. Left as it was, a delete by the kit
        // would clear that slot and leave a dead handle here.
        if (to[i].softImage != -1) KitSetHandleDeleteNotify(to[i].softImage, ClearHandleOnDelete, &to[i].softImage);
        if (to[i].graph != -1) KitSetHandleDeleteNotify(to[i].graph, ClearHandleOnDelete, &to[i].graph);
    }
}
}  // namespace

void Game_State::SetCapturesAside() {
    if (capturesAside && capturesAside->held) {
        // A second apply before the first settled: what the first made goes.
        ReleaseKitHandles();
        // The first parked set is kept, as it belongs to the game that a put-back must restore.
        return;
    }
    if (!capturesAside) capturesAside = std::make_unique<CapturesAside>();
    capturesAside->held = true;
    MoveCaptureSlots(captures, capturesAside->slots);
    capturesAside->screen = captureScreen;
    captureScreen = -1;
}

void Game_State::SettleCapturesAside(bool putBack) {
    if (!capturesAside || !capturesAside->held) return;
    if (putBack) {
        ReleaseKitHandles();
        MoveCaptureSlots(capturesAside->slots, captures);
        captureScreen = capturesAside->screen;
    } else {
        // The aside set in the live slots, to be released as they are.
        std::array<CaptureSlot, 2> made{};
        // With graph 7 parked and graph 9 live, 9 moves to the local set, 7 moves into the live
        // slots and is released, then 9 returns.
        MoveCaptureSlots(captures, made);
        const int madeScreen = captureScreen;
        MoveCaptureSlots(capturesAside->slots, captures);
        captureScreen = capturesAside->screen;
        ReleaseKitHandles();
        MoveCaptureSlots(made, captures);
        captureScreen = madeScreen;
    }
    capturesAside.reset();
}

void Game_State::ResetScreenDefaults() {
    const int W = varenv::ScreenW();
    const int H = varenv::ScreenH();
    // At least 1, because it divides most of the sizes below.
    const int S = std::max(1, varenv::ScreenS());
    const int T = varenv::TileSize();
    const bool byScreen = varenv::ByteSetting(35) == 1;

    // A width of 1280 at scale 2 gives 640, so the font size is 22 and value23 is 10; a width of
    // 320 at scale 1 gives 12 and 5.
    int B = W / S;
    baseFontSize = B < 640 ? 12 : (B < 800 ? 22 : 28);
    value23 = B >= 640 ? 10 : 5;

    // Both branches agree for 640 x 480 at scale 1 with tiles of 32: 320, 137, 150 and 400,
    // fractions cut off. The tile branch does not divide by the scale.
    if (byScreen) {
        value5 = static_cast<int16_t>(((W * 10) / 20) / S);
        value6 = static_cast<int16_t>(static_cast<int>(H * 4.3 / 15.0) / S);
        value40 = static_cast<int16_t>(static_cast<int>(W * 4.7 / 20.0) / S);
        value41 = static_cast<int16_t>(static_cast<int>(H * 12.5 / 15.0) / S);
    } else {
        value5 = static_cast<int16_t>(T * 10);
        value6 = static_cast<int16_t>(static_cast<int>(T * 4.3));
        value40 = static_cast<int16_t>(static_cast<int>(T * 4.7));
        value41 = static_cast<int16_t>(static_cast<int>(T * 12.5));
    }

    frameCounter = 0;
    musicMasterVolume = bgsMasterVolume = seMasterVolume = 100;
    value49 = 0;

    DrawRateFactor = 1.0f;
    drawRateMode = std::clamp(DrawRateModeCopy, 0, 2);
    // During construction gGameState does not point here yet, so the factor is set directly;
    // SetDrawRateMode would ask for the live state and start building another one.
    if (this == gGameState.get()) {
        SetDrawRateMode(drawRateMode);
    } else {
        static constexpr float kFactors[3] = {1.0f, 0.5f, 0.25f};
        DrawRateFactor = kFactors[drawRateMode];
    }

    value123 = 0;
    value125 = 5;
    value122 = 0;
    value129 = 100;
    value130 = 100;
    effectSwitch = 0;
    effectValue1 = effectValue2 = 0;
    for (auto& slot : effectBlock) slot.fill(0);

    if (varenv::DataVersion() < 230) {
        value26 = value27 = -999;
    } else if (byScreen) {
        value26 = value27 = std::min(W, H) / 30 / S;
    } else {
        value26 = value27 = 14 / S;
    }

    interfaceLanguage = -1;
    text4.clear();
    fontSlotFaces.assign(5, std::string());
    fontFaceList.assign(5, 0);

    inputEnableButtons.fill(1);
    inputEnableKeys.fill(1);
    inputEnableDevices.fill(1);
    padTriggerMode = 1;
}

void Game_State::UpdateToneAndFlash() {
    const int step = varenv::FrameMultiplier();
    if (toneFramesLeft >= 0) {
        for (size_t c = 0; c < 3; ++c) {
            if (toneFrames <= 0) {
                // A zero-length change takes the target at once.
                toneCurrent[c] = toneTarget[c];
            } else {
                // From 0 to 100 over 4 frames at step 1 this gives 0, 25, 50, 75 and 100 as the
                // count falls from 4 to 0. Multiplying before dividing keeps the precision.
                int v = toneTarget[c] + toneFramesLeft * (toneOrigin[c] - toneTarget[c]) / toneFrames;
                toneCurrent[c] = static_cast<int16_t>(v);
            }
        }
        // The pass at 0 lands exactly on the target and then ends the change. Stopping the
        // countdown at 0 keeps a larger step from skipping that pass.
        if (toneFramesLeft == 0)
            toneFramesLeft = -1;
        else
            toneFramesLeft = static_cast<int16_t>(std::max(0, toneFramesLeft - step));
    }
    if (flashFramesLeft > 0) flashFramesLeft = static_cast<int16_t>(flashFramesLeft - step);
    // These counters drop by 1 a call, whatever the frame multiplier is.
    if (effectSwitch == 1) {
        // b1, b2, d1, d2 of slot 0.
        for (size_t i : {size_t{4}, size_t{5}, size_t{10}, size_t{11}})
            if (effectBlock[0][i] > 0) --effectBlock[0][i];
    }
    for (CaptureSlot& slot : captures) slot.capturedThisFrame = 0;
}

void Game_State::DrawScreenTone(bool additivePass, bool resetOnly, int* outRgb) {
    if (resetOnly) {
        KitSetDrawBrightness(255, 255, 255);
        return;
    }
    const int r = toneCurrent[0], g = toneCurrent[1], b = toneCurrent[2];
    if (additivePass) {
        // Set before the early return, so the blend mode is add even when no box is drawn.
        KitSetDrawBlendMode(2, 255);
        KitSetDrawBrightness(255, 255, 255);
        if (r <= 0 && g <= 0 && b <= 0) return;
        KitDrawBox(0, 0, varenv::ScreenW(), varenv::ScreenH(),
                   KitMakeColor(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255)), 1);
        return;
    }
    // With all three channels positive there is nothing to darken: the brightness and outRgb stay
    // untouched. A tone of -55, 20, 0 goes on and gives 200, 255, 255.
    if (r > 0 && g > 0 && b > 0) return;
    int br = r > 0 ? 255 : 255 + r;
    int bg = g > 0 ? 255 : 255 + g;
    int bb = b > 0 ? 255 : 255 + b;
    KitSetDrawBrightness(br, bg, bb);
    if (outRgb) {
        outRgb[0] = br;
        outRgb[1] = bg;
        outRgb[2] = bb;
    }
}

void Game_State::EnsureCaptureScreen() {
    if (captureScreen == -1) captureScreen = KitMakeScreenGraph(varenv::ScreenW(), varenv::ScreenH(), 0);
}

int Game_State::CaptureScreen(int kind) {
    if (kind == 1 || kind == 2) {
        CaptureSlot& slot = captures[static_cast<size_t>(kind - 1)];
        // An empty slot is filled without a request; a filled one needs a request and no capture
        // since the last UpdateToneAndFlash.
        if (!(slot.graph == -1 || (slot.requested == 1 && slot.capturedThisFrame == 0))) return 0;
        if (slot.softImage == -1) {
            slot.softImage = KitMakeScreenSoftImage(varenv::ScreenW(), varenv::ScreenH());
            if (slot.softImage != -1) KitSetHandleDeleteNotify(slot.softImage, ClearHandleOnDelete, &slot.softImage);
        }
        KitCopyScreenToSoftImage(0, 0, varenv::ScreenW(), varenv::ScreenH(), slot.softImage);
        // Must follow the copy, since the graph is made from the soft image's pixels.
        RebuildCaptureGraph(slot);
        slot.requested = 0;
        slot.capturedThisFrame = 1;
        return 1;
    }
    if (kind == 99) {
        for (CaptureSlot& slot : captures) {
            if (slot.softImage == -1) continue;
            RebuildCaptureGraph(slot);
        }
    }
    return 0;
}
