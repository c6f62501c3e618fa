// Game_Interpreter lifecycle, operand accessors and the per-frame run loop.
#include <algorithm>
#include <cassert>

#include "catalogue/catalogue.h"
#include "base/errors.h"
#include "base/format.h"
#include "data/run_state.h"
#include "data/database.h"
#include "data/game_state.h"
#include "data/gamedat.h"
#include "data/variables.h"
#include "interp/interp_internal.h"
#include "interp/downloader.h"
#include "interp/interpreter.h"
#include "interp/interp_standin.h"
#include "interp/map_link.h"
#include "interp/prescan.h"
#include "platform/kit_handles.h"
#include "platform/kit_system.h"
#include "text/expand.h"
#include "text/window_owner.h"
#include "text/windows.h"

using interp::CommandListPtr;

Game_Interpreter* CurrentInterpreter() { return RunState().currentInterpreter; }

std::string ExpandEventText(const std::string& text, int mapEventId, int commonEventId, int mapId) {
    return ExpandSpecialCharacters(text, mapEventId, commonEventId, mapId);
}

// ---------------------------------------------------------------------------
// Lifecycle
// ---------------------------------------------------------------------------

namespace {
// The windows reach the interpreters that wait on them through this owner.
const bool g_windowOwnerRegistered = (SetWindowOwner(&interp::WindowOwnerOfInterpreters()), true);
}  // namespace

Game_Interpreter::Game_Interpreter() = default;

Game_Interpreter::Game_Interpreter(const Game_Interpreter& other) { CopyFrom(other); }

Game_Interpreter& Game_Interpreter::operator=(const Game_Interpreter& other) {
    if (this != &other) {
        DestroyChildren();
        CopyFrom(other);
    }
    return *this;
}

void Game_Interpreter::CopyFrom(const Game_Interpreter& o) {
    isMain = o.isMain;
    callDepth = o.callDepth;
    line = o.line;
    waitWindow = o.waitWindow;
    waitMoveRoutes = o.waitMoveRoutes;
    waitKeyInput = o.waitKeyInput;
    mapId = o.mapId;
    mapEventId = o.mapEventId;
    commonEventId = o.commonEventId;
    waitFrames = o.waitFrames;
    children.clear();
    for (const auto& c : o.children) {
        children.push_back(std::make_unique<Game_Interpreter>(*c));
        children.back()->parent = this;
    }
    // parent stays: a top-level copy keeps its own (normally null) link.
    std::copy(std::begin(o.branchState), std::end(o.branchState), std::begin(branchState));
    branchUsed_ = kBranchStates;
    commands = o.commands;
    eventKey = o.eventKey;
    page = o.page;
    autoRunCommonEvents = o.autoRunCommonEvents;
    lastCalledCommon = o.lastCalledCommon;
    loopIndents = o.loopIndents;
    loopCounters = o.loopCounters;
    keyboardInputState = o.keyboardInputState;
    padInputState = o.padInputState;
    textEntryHandle = o.textEntryHandle;
    textEntryTarget = o.textEntryTarget;
    textEntryMaxLength = o.textEntryMaxLength;
    textEntryText = o.textEntryText;
    textEntryIsText = o.textEntryIsText;
    textEntryFont = o.textEntryFont;
    keyInputKeyCode = o.keyInputKeyCode;
    waitDownload = o.waitDownload;
    waitCharacterId = o.waitCharacterId;
    resetRequest = o.resetRequest;
    isParallel = o.isParallel;
    pendingResultTarget = o.pendingResultTarget;
    pendingResultSource = o.pendingResultSource;
    waitScroll = o.waitScroll;
    autoRunStarts = o.autoRunStarts;
    ownsTextEntry_ = false;  // only the interpreter that opened an entry closes it
}

// The state of a new interpreter, for a finished child kept for the next call
// (its children destroyed and its links forgotten already). Only what a run can
// change is reset; containers keep their storage. Branch states are written at
// the indents of the lines run, so only those below branchUsed_ (above the
// deepest indent of every list set up since) can hold anything.
void Game_Interpreter::MakeFresh() {
    isMain = 0;
    callDepth = 0;
    line = 0;
    waitWindow = waitMoveRoutes = waitKeyInput = 0;
    mapId = 0;
    mapEventId = commonEventId = -1;
    waitFrames = 0;
    parent = nullptr;
    std::fill(branchState, branchState + branchUsed_, 0);
    branchUsed_ = 0;
    commands.reset();
    eventKey = page = -1;
    if (!autoRunCommonEvents.empty()) autoRunCommonEvents.clear();
    lastCalledCommon = 0;
    loopIndents.clear();
    loopCounters.clear();
    keyboardInputState = padInputState = 0;
    textEntryHandle = textEntryTarget = textEntryMaxLength = 0;
    textEntryText.clear();
    textEntryIsText = 0;
    textEntryFont = TextEntryFont();
    keyInputKeyCode = 0;
    waitDownload = 0;
    waitCharacterId = kNoCharacter;
    resetRequest = 0;
    isParallel = 0;
    pendingResultTarget = pendingResultSource = 0;
    waitScroll = 0;
    if (!autoRunStarts.empty()) autoRunStarts.clear();
    ownsTextEntry_ = false;
#ifndef NDEBUG
    // Every field a copy takes must be reset above.
    static const Game_Interpreter* const fresh = new Game_Interpreter();
    const Game_Interpreter& f = *fresh;
    assert(isMain == f.isMain && callDepth == f.callDepth && line == f.line);
    assert(waitWindow == f.waitWindow && waitMoveRoutes == f.waitMoveRoutes && waitKeyInput == f.waitKeyInput);
    assert(mapId == f.mapId && mapEventId == f.mapEventId && commonEventId == f.commonEventId);
    assert(waitFrames == f.waitFrames && children.empty() && !commands);
    assert(std::equal(std::begin(branchState), std::end(branchState), std::begin(f.branchState)));
    assert(eventKey == f.eventKey && page == f.page && autoRunCommonEvents.empty());
    assert(lastCalledCommon == f.lastCalledCommon && loopIndents.empty() && loopCounters.empty());
    assert(keyboardInputState == f.keyboardInputState && padInputState == f.padInputState);
    assert(textEntryHandle == f.textEntryHandle && textEntryTarget == f.textEntryTarget);
    assert(textEntryMaxLength == f.textEntryMaxLength && textEntryText == f.textEntryText);
    assert(textEntryIsText == f.textEntryIsText && keyInputKeyCode == f.keyInputKeyCode);
    assert(textEntryFont == f.textEntryFont);
    assert(waitDownload == f.waitDownload && waitCharacterId == f.waitCharacterId);
    assert(resetRequest == f.resetRequest && isParallel == f.isParallel);
    assert(pendingResultTarget == f.pendingResultTarget && pendingResultSource == f.pendingResultSource);
    assert(waitScroll == f.waitScroll && autoRunStarts.empty() && ownsTextEntry_ == f.ownsTextEntry_);
#endif
}

void InstallGameStateInterpreter() {
    static const MainInterpreterOps kOps = [] {
        MainInterpreterOps ops;
        ops.create = [] { return new Game_Interpreter(); };
        ops.copy = [](const Game_Interpreter& from) { return new Game_Interpreter(from); };
        ops.assign = [](Game_Interpreter& to, const Game_Interpreter& from) { to = from; };
        ops.destroy = [](Game_Interpreter* interp) { delete interp; };
        ops.startMain = [](Game_Interpreter& interp) { interp.Start(true); };
        ops.isRunning = [](const Game_Interpreter& interp) { return interp.IsRunning(); };
        return ops;
    }();
    SetMainInterpreterOps(&kOps);
}

Game_Interpreter::~Game_Interpreter() {
    DestroyChildren();
    if (textEntryHandle != 0 && ownsTextEntry_) {
        RunState().textInputResult = 0;
        TextInputState = -1;
        // Deleted in every phase: the entry is the kit's typing target, and an
        // entry left behind (its event gone with a transfer, a page change or
        // the test-play reload) kept the input method on and leaked. Past the
        // kit's shutdown the handle is already released and this does nothing.
        KitDeleteHandle(textEntryHandle);
        // The text goes to the game the entry was opened in, never to the one
        // that follows: the map's and the common events' runs (and a called
        // run's children) are destroyed after a new game reset the variables
        // or a load took the save's, and their store landed in those.
        if (LiveVariables().gameGeneration == textEntryGame_) {
            if (gGameState && gGameState->MainInterpreter() != this) gGameState->textEntryResult = -1;
            StoreTextEntry();
        }
    }
    ForgetLinks();
}

void Game_Interpreter::ForgetLinks() {
    Game_RunState& rs = RunState();
    rs.ForgetInterpreter(this);
}

void Game_Interpreter::DestroyChildren() {
    // Deepest first, so that no child outlives the parent it links to.
    for (auto& c : children) c->DestroyChildren();
    children.clear();
}

void Game_Interpreter::Start(bool main) {
    // An entry still open goes with the run Start drops (the main run the
    // test-play reload starts again while it waits in one).
    if (textEntryHandle != 0 && ownsTextEntry_) {
        KitDeleteHandle(textEntryHandle);
        RunState().textInputResult = 0;
        TextInputState = -1;
    }
    textEntryHandle = 0;
    ownsTextEntry_ = false;
    callDepth = 0;
    isMain = main ? 1 : 0;
    if (main) {
        autoRunCommonEvents.clear();
        int n = interp::CommonEventCount();
        for (int i = 0; i < n; ++i) {
            const Data_CommonEvent* ce = interp::CommonEventRecord(i);
            if (!ce || (interp::CommonEventStartCondition(*ce) & 0x0F) != 1) continue;
            AutoRunEntry e;
            e.id = i;
            e.condition = interp::CommonEventStartCondition(*ce);
            e.conditionVar = interp::CommonEventConditionVar(*ce);
            e.conditionValue = interp::CommonEventConditionValue(*ce);
            e.commands = interp::PreparedCommonEvent(i);
            autoRunCommonEvents.push_back(std::move(e));
        }
    }
    page = -1;
    eventKey = -1;
    Reset();
}

void Game_Interpreter::Reset() {
    mapId = 0;
    mapEventId = -1;
    commonEventId = -1;
    waitWindow = waitMoveRoutes = waitKeyInput = 0;
    waitFrames = 0;
    commands.reset();
    DestroyChildren();
    std::fill(branchState, branchState + 50, 0);
    loopIndents.clear();
    loopCounters.clear();
    keyboardInputState = padInputState = 0;
    lastCalledCommon = 0;
    pendingResultTarget = pendingResultSource = 0;
}

void Game_Interpreter::Setup(CommandListPtr list, int mapEvent, int commonEvent, int key, int pg) {
    Reset();
    SetupFresh(std::move(list), mapEvent, commonEvent, key, pg);
}

void Game_Interpreter::SetupFresh(CommandListPtr list, int mapEvent, int commonEvent, int key, int pg) {
    mapId = interp::MapLink().CurrentMapId();
    mapEventId = mapEvent;
    commonEventId = commonEvent;
    commands = std::move(list);
    if (commands) branchUsed_ = std::max(branchUsed_, std::min(commands->MaxIndent() + 1, kBranchStates));
    eventKey = key;
    page = pg;
    line = 0;
    parent = nullptr;
}

void Game_Interpreter::Setup(const std::vector<Data_EventCommand>& list, int mapEvent,
                             int commonEvent, int key, int pg) {
    Setup(interp::MakeCommandList(list), mapEvent, commonEvent, key, pg);
}

void Game_Interpreter::EndRun() {
    lastList_ = std::move(commands);
    line = -1;
    loopIndents.clear();
    loopCounters.clear();
    if (RunState().rebuildRequested) return;
    // The starting event is turned back and forgotten only while it is on the
    // current map; after a transfer the id stays, so that a reserved common
    // event started next still knows which event called.
    interp::InterpMapLink& map = interp::MapLink();
    if (isMain && callDepth == 0 && mapEventId >= 0 && map.EventExists(mapEventId)) {
        map.RestoreDirectionAfterRun(mapEventId);
        mapEventId = -1;
    }
}

void Game_Interpreter::Retire() {
    for (auto& c : children) c->Retire();
    pendingResultTarget = pendingResultSource = 0;
    // EndRun keeps the list (lastList_) until the next run or the end.
    EndRun();
}

int Game_Interpreter::FindCharacter(int operand) {
    int id = ReadNumber(operand);
    if (id < -7) return kNoCharacter;
    if (id == -1) {
        if (mapEventId < 0) return kNoCharacter;
        id = mapEventId;
    }
    return interp::MapLink().CharacterExists(id) ? id : kNoCharacter;
}

std::string Game_Interpreter::Str(int i) const {
    return commands ? std::string(commands->Str(line, i)) : std::string();
}

std::string_view Game_Interpreter::StrView(int i) const {
    return commands ? commands->Str(line, i) : std::string_view();
}

int Game_Interpreter::StrCount() const { return commands ? commands->StrCount(line) : 0; }

const Data_MoveRoute* Game_Interpreter::CurrentRoute() const {
    return commands ? commands->Route(line) : nullptr;
}

// ---------------------------------------------------------------------------
// Operand accessors
// ---------------------------------------------------------------------------

namespace {
// The map-id gate: map-event self variables refer to the map of the run's
// set-up when no common event runs or for old games.
void GateMapId(const Game_Interpreter& in, Game_Variables& v) {
    if (in.commonEventId == -1 || GameDataVersion() < 317) v.oneShotMapId = in.mapId;
}

}  // namespace

void interp::ReportNoCallingMapEvent(int address) {
    ShowErrorBox(true,
                 TranslateFormat("マップEvのセルフ変数に格納しようとしましたが、呼出元マップEvがありませんでした => %d",
                                 {address}),
                 EventLocationText(), "");
}

bool Game_Interpreter::ResolveCallerAddress(int* address) const {
    const int a = *address;
    if (a >= 1100000 && a <= 1199999) {
        if (mapEventId == -1) return false;
        *address = varaddr::OwnPlace(varaddr::kMapSelf, mapEventId, a);
    } else if (a >= 1600000 && a <= 1699999) {
        *address = 15000000 + commonEventId * 100 + a % 100;
    } else if (a >= 9190000 && a <= 9199999) {
        *address = varaddr::OwnPlace(varaddr::kMapEventInfo, mapEventId, a);
    }
    return true;
}

int Game_Interpreter::ReadVariableNumber(int a) {
    Game_Variables& v = LiveVariables();
    // Tables and common-event self numbers need neither the caller's ranges
    // nor the map gate (their reads use up the one-shot map id all the same).
    if (int value; v.TryGetPlainNumber(a, &value)) return value;
    if (!ResolveCallerAddress(&a)) return 0;
    GateMapId(*this, v);
    return v.GetNumber(a);
}

void Game_Interpreter::StoreNumber(int a, int value) {
    if (LiveVariables().TrySetPlainNumber(a, value)) return;
    if (!ResolveCallerAddress(&a)) {
        interp::ReportNoCallingMapEvent(a);
        return;
    }
    Game_Variables& v = LiveVariables();
    GateMapId(*this, v);
    v.SetNumber(a, value);
}

namespace {
int RewriteStringAddress(const Game_Interpreter& in, int a) {
    if (a >= 1600000 && a <= 1699999) return 15000000 + in.commonEventId * 100 + a % 100;
    if (a >= 9190000 && a <= 9199999) return varaddr::OwnPlace(varaddr::kMapEventInfo, in.mapEventId, a);
    return a;
}
int TextMode() { return ::RawTextMode; }

// Text work counts against the frame's step budget: one step per this many
// bytes read or stored. Ordinary texts (well under it) cost nothing extra; a
// script that moves megabytes of text in a loop ends its frame on time with
// the step-limit report instead of freezing the player.
constexpr size_t kTextBytesPerStep = 32;

void ChargeTextWork(size_t bytes) {
    if (bytes < kTextBytesPerStep) return;
    Game_RunState& rs = RunState();
    const int64_t steps = int64_t{rs.stepsThisFrame} + static_cast<int64_t>(bytes / kTextBytesPerStep);
    rs.stepsThisFrame = static_cast<int>(std::min<int64_t>(steps, MAX_STEPS_PER_FRAME));
}
}  // namespace

std::string Game_Interpreter::ReadString(int a) {
    a = RewriteStringAddress(*this, a);
    Game_Variables& v = LiveVariables();
    GateMapId(*this, v);
    std::string text = v.GetString(a);
    if (TextMode() <= 0) {
        auto it = v.deferredIds.find(a);
        if (it != v.deferredIds.end()) {
            v.deferredIds.erase(it);
            text = ExpandEventText(text, mapEventId, commonEventId, mapId);
            GateMapId(*this, v);
            v.SetString(a, text);
        }
    }
    ChargeTextWork(text.size());
    return text;
}

void Game_Interpreter::StoreString(int a, const std::string& text) {
    ChargeTextWork(text.size());
    a = RewriteStringAddress(*this, a);
    Game_Variables& v = LiveVariables();
    if (TextMode() >= 1) {
        v.deferredIds[a] = 1;
        GateMapId(*this, v);
        v.SetString(a, text);
        return;
    }
    auto it = v.deferredIds.find(a);
    if (it != v.deferredIds.end()) {
        v.deferredIds.erase(it);
        std::string expanded = ExpandEventText(text, mapEventId, commonEventId, mapId);
        GateMapId(*this, v);
        v.SetString(a, expanded);
        return;
    }
    GateMapId(*this, v);
    v.SetString(a, text);
}

bool Game_Interpreter::CanAppendInPlace(int a, bool refuseErrorText) const {
    if (TextMode() >= 1) return false;
    a = RewriteStringAddress(*this, a);
    const Game_Variables& v = LiveVariables();
    if (v.deferredIds.find(a) != v.deferredIds.end()) return false;
    return v.CanAppendString(a, refuseErrorText);
}

void Game_Interpreter::AppendString(int a, std::string_view text) {
    ChargeTextWork(text.size());
    a = RewriteStringAddress(*this, a);
    Game_Variables& v = LiveVariables();
    GateMapId(*this, v);
    if (!v.AppendString(a, text)) StoreString(a, v.GetString(a) + std::string(text));
}

// ---------------------------------------------------------------------------
// Run loop
// ---------------------------------------------------------------------------

void Game_Interpreter::StepLimitReached() {
    Game_RunState& rs = RunState();
    int64_t elapsedMs = (KitGetTickUs() - interp::FrameStartUs()) / 1000;
    std::string advice;
    if (elapsedMs >= 17LL * FrameMultiplier)
        advice = TranslateFormat(
            "1フレームの処理時間が %d msになっています、1フレームの処理はなるべく%dms以下にしてください",
            {static_cast<long long>(elapsedMs), 16 * FrameMultiplier});
    ShowErrorBox(true, Translate("1フレームあたりの処理が500万回を越えました！ 無限ループに入った疑いがあります"),
                 advice, EventLocationText());
    waitFrames = 3;
    // Ending the game from the box leaves the budget spent, so that every
    // later interpreter stops at once.
    if (rs.runState == RUN_STATE_RUNNING) rs.stepsThisFrame = 0;
}

void Game_Interpreter::ReportDbAccessError() {
    DbAccessErrorFlag = 0;
    if (RunState().runState <= 0) return;
    ShowErrorBox(true,
                 TranslateFormat("Ev%d Common%d Line%d DBの存在しない部分を読みに行こうとしました",
                                 {mapEventId, commonEventId, line}),
                 "", "");
}

void Game_Interpreter::CancelTextEntry() {
    if (textEntryHandle != 0) {
        KitDeleteHandle(textEntryHandle);
        if (ownsTextEntry_) {
            RunState().textInputResult = 0;
            TextInputState = -1;
        }
        LiveGameState().textEntryResult = -1;
        StoreTextEntry();
    }
    textEntryHandle = 0;
    textEntryIsText = 0;
    ownsTextEntry_ = false;
}

void Game_Interpreter::ResetRequestRun() {
    Game_RunState& rs = RunState();
    resetRequest = 0;
    DestroyChildren();
    if (textEntryHandle != 0) CancelTextEntry();
    waitDownload = 0;
    if (waitWindow) {
        MessageWindow().Close();
        ChoiceWindow().Close();
        int ind = commands ? commands->At(line).indent : 0;
        for (int i = 0; i < ind && i < kBranchStates; ++i) branchState[i] = -100;
    }
    if (interp::TransitionHoldsEvents(rs)) {
        rs.transitionOnly = 0;
        rs.transitionRunning = 0;
        rs.transitionKind = -1;
        // The image the running transition draws through goes with it, unless
        // it is the prepared image (kept for the next transition).
        if (rs.ruleImage != rs.transitionImage) {
            KitDeleteHandle(rs.ruleImage);
            rs.ruleImage = -1;
        }
    }
    waitCharacterId = -1000;
    if (waitMoveRoutes) {
        interp::MapLink().ClearForcedRoutes();
        waitMoveRoutes = 0;
    }
    waitScroll = 0;
    waitKeyInput = 0;
    waitFrames = 0;
    waitWindow = 0;
    EndRun();
}

void Game_Interpreter::CopyCallResult() {
    ErrorLocationMapEvent = mapEventId;
    ErrorLocationCommonEvent = commonEventId;
    ErrorLocationLine = line - 1;
    if (pendingResultTarget != 0) {
        int m = ((pendingResultSource % 100) + 100) % 100;
        if (m >= 5 && m <= 9)
            StoreString(pendingResultTarget, ReadString(pendingResultSource));
        else
            StoreNumber(pendingResultTarget, ReadNumber(pendingResultSource));
        pendingResultTarget = pendingResultSource = 0;
    }
}

bool Game_Interpreter::CopyChildResult() {
    // A child whose run was ended while it made a call (Retire) waits for that call.
    const Game_Interpreter* child = children.front().get();
    if (!child || child->commands || !child->children.empty()) return false;
    CopyCallResult();
    ParkChild();
    return true;
}

namespace {
// The command lines that raised a box in the current update of the
// interpreter at the top of a call chain (the frame of that run), each as its
// list and line.
std::vector<std::pair<const interp::CommandList*, int>> gBoxLines;
}  // namespace

void Game_Interpreter::Update() {
    // The update of the interpreter at the top of its chain is its frame.
    if (!parent) gBoxLines.clear();
    if (LoadedThisFrame) {
        if (!children.empty()) children.front()->Update();
        DestroyChildren();
        return;
    }
    ErrorLocationMapEvent = mapEventId;
    ErrorLocationCommonEvent = commonEventId;
    ErrorLocationLine = line;
    RunLoop(RunState(), false, false);
}

bool Game_Interpreter::PassWaits(Game_RunState& rs) {
    if (textEntryHandle != 0 && !FinishTextEntry()) return false;
    // waitDownload holds the ticket of the download the event waits for.
    if (waitDownload != 0) {
        if (interp::Downloader().Holds(waitDownload)) return false;
        waitDownload = 0;
    }
    if (waitWindow) return false;
    if (interp::TransitionHoldsEvents(rs)) return false;
    interp::InterpMapLink& map = interp::MapLink();
    // waitCharacterId holds the route command's raw character operand; it
    // is resolved again every frame (the character may be gone by now).
    if (waitCharacterId != -1000) {
        const int id = FindCharacter(waitCharacterId);
        if (id != kNoCharacter && map.CharacterRouteRunning(id)) return false;
        waitCharacterId = -1000;
    }
    if (waitMoveRoutes) {
        if (map.AnyForcedRouteRunning()) return false;
        waitMoveRoutes = 0;
    }
    if (waitScroll) {
        if (map.ScrollRunning()) return false;
        waitScroll = 0;
    }
    if (waitKeyInput) {
        ErrorLocationLine = line - 1;
        KeyInputStep();
        ErrorLocationLine = line;
        return false;
    }
    if (waitFrames > 0) {
        waitFrames -= FrameMultiplier;
        return false;
    }
    return true;
}

// Update's loop. Each turn counts a step, runs the called child, honours the
// waits, starts the next event when the main interpreter is idle and runs
// commands. `resumeAfterCommands` enters the loop right after a run of
// ExecuteCommands that returned `done` (a call run in place, see
// RunChildInPlace, finishes the child's Update this way).
void Game_Interpreter::RunLoop(Game_RunState& rs, bool resumeAfterCommands, bool done) {
    bool top = !resumeAfterCommands;
    bool run = top;
    for (;;) {
        if (top) {
            if (++rs.stepsThisFrame > MAX_STEPS_PER_FRAME) StepLimitReached();
            if (isMain) {
                Game_Interpreter* m = interp::MainInterpreterOrNull();
                if (m && m->resetRequest == 1) ResetRequestRun();
            }
            if (!children.empty()) {
                children.front()->Update();
                if (LoadedThisFrame || rs.runState <= 0) return;
                CopyChildResult();
                if (!children.empty()) return;
            }
        }
        if (run) {
            if (HasWait() || interp::TransitionHoldsEvents(rs)) {
                if (!PassWaits(rs)) return;
            }
            interp::InterpMapLink& map = interp::MapLink();
            if (interp::TransferToOtherMapPending(rs, map)) return;
            if (rs.runState <= 0) return;
            if (!commands) {
                if (isMain && callDepth == 0) StartNextEvent();
                if (!commands) return;
                // The auto-run guard's box holds the started run (see below).
                if (waitFrames > 0) continue;
            }
            ErrorLocationMapEvent = mapEventId;
            ErrorLocationCommonEvent = commonEventId;
            ErrorLocationLine = line;
            map.RequestRefresh();
            rs.currentInterpreter = this;
            done = ExecuteCommands();
        }
        // A command that raised the box it had raised before in this frame
        // ended the dispatch (or is the yield command that ended it): the run
        // goes on after it once it has waited. A run whose child still runs
        // waits for the child, which holds itself.
        const auto holdAfterBox = [&] {
            if (ErrorBoxesShown() != boxMark_) BoxRepeats(line);
            if (!holdAfterBox_) return;
            holdAfterBox_ = false;
            if (done && commands && children.empty() && rs.runState > 0 && !LoadedThisFrame) HoldAfterErrorBox();
        };
        top = run = true;
        if (afterCall_ != AfterCall::kNone) {
            // A call run in place ended where Update's loop would return, or
            // where it would go on with this interpreter's waits.
            const AfterCall a = afterCall_;
            afterCall_ = AfterCall::kNone;
            holdAfterBox();
            if (a == AfterCall::kLeave) return;
            top = false;
            continue;
        }
        if (DbAccessErrorFlag != 0) ReportDbAccessError();
        holdAfterBox();
        if (!done) return;
        if (rs.runState <= 0) return;
        // A load, or a reload asked for inside a box (F11), stops the frame's
        // run here: the commands would refuse every further step, and the
        // loop would count them up to the step limit and its report.
        if (LoadedThisFrame || rs.rebuildRequested) return;
        ++line;
    }
}

// A box that comes again within one frame holds the run it came from as the
// step-limit box does (the rest of the frame and the next two): the frame goes
// on (parallel common events, the map, the windows) instead of running on
// into the next box. So a failing command in a loop without a wait shows its
// box twice every third frame, not once per pass until the frame's step
// budget is spent (a million boxes to answer before anything else ran); and
// after the test-play box about an auto-run event restarted 10,000 times in
// one frame, the run just started waits the same way (the counts start again
// each frame, so an endless auto-run shows the box once every third frame).
// A box raised once goes on as before: the run continues after it.
void Game_Interpreter::HoldAfterErrorBox() { waitFrames = std::max(waitFrames, 3); }

bool Game_Interpreter::BoxRepeats(int at) {
    boxMark_ = ErrorBoxesShown();
    const std::pair<const interp::CommandList*, int> key(commands.get(), at);
    if (std::find(gBoxLines.begin(), gBoxLines.end(), key) != gBoxLines.end()) {
        holdAfterBox_ = true;
        return true;
    }
    gBoxLines.push_back(key);
    return false;
}

void Game_Interpreter::StartNextEvent() {
    Game_RunState& rs = RunState();
    interp::InterpMapLink& map = interp::MapLink();
    map.RefreshEventsIfRequested();
    int c = rs.reservedCommonEvent;
    if (c >= 0) {
        rs.reservedCommonEvent = -1;
        CommandListPtr list = interp::PreparedCommonEvent(c);
        if (list) {
            Setup(std::move(list), mapEventId, c, c + 500000, -1);
            if (GameDataVersion() >= 340) map.CancelPlayerStarts();
            return;
        }
    }
    interp::MapEventStart ev;
    if (map.TakeStartRequestedEvent(ev) && ev.commands) {
        if (ev.startKind == 0 || ev.startKind == 3 || ev.startKind == 4)
            rs.startedMapEventId = ev.id;
        Setup(ev.commands, ev.id, -1, ev.id, ev.page);
        if (ev.startKind == 1) {
            int& n = autoRunStarts[ev.index];
            if (TestPlayMode && ++n >= 10000) {
                ShowErrorBox(true,
                             Translate("【テスト専用エラー】同じ自動実行イベントが同じフレーム中に1万回連続で起動しています！\r\n     自動実行イベントは起動条件が満たされている限り即座に次が起動してしまうため、起動が無限ループになっていないかを確認してください。"),
                             Translate("マップイベントID => ") + std::to_string(ev.id), "");
                n = 0;
                HoldAfterErrorBox();
            }
        }
        return;
    }
    for (size_t i = 0; i < autoRunCommonEvents.size(); ++i) {
        const AutoRunEntry& e = autoRunCommonEvents[i];
        int addr = e.conditionVar;
        if (addr >= 1600000 && addr <= 1699999) addr = 15000000 + e.id * 100 + addr % 100;
        if (!interp::CompareCondition(e.condition >> 4, LiveVariables().GetNumber(addr),
                                      e.conditionValue))
            continue;
        CommandListPtr list = e.commands;
        int id = e.id;
        Setup(std::move(list), -1, id, id + 500000, -1);
        if (TestPlayMode) {
            int& n = autoRunStarts[static_cast<int>(i) + 100000];
            if (++n >= 10000) {
                ShowErrorBox(true,
                             Translate("【テスト専用エラー】同じ自動実行イベントが同じフレーム中に1万回連続で起動しています！\r\n     自動実行イベントは起動条件が満たされている限り即座に次が起動してしまうため、起動が無限ループになっていないかを確認してください。"),
                             Translate("コモンイベントID => ") + std::to_string(id), "");
                n = 0;
                HoldAfterErrorBox();
            }
        }
        return;
    }
}
