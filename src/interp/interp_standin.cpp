/*
 * Gives the main interpreter and the parallel common events their turns in each frame. Parallel
 * events go through a table of runners: creation picks the events that can run in parallel, a
 * refresh gives a runner an interpreter or takes it away according to its condition, and an update
 * runs the runners that hold one. Creation therefore has to come first, and a runner not yet
 * refreshed does nothing. The reset empties the table and connects the system variables and
 * strings to the text entry, call trace and downloader.
 */
#include "interp/interp_standin.h"

#include "interp/common_runner.h"
#include "interp/downloader.h"
#include "interp/map_link.h"

#include "base/call_trace.h"
#include "data/run_state.h"
#include "data/common_events.h"
#include "data/game_state.h"
#include "data/system_vars.h"
#include "data/variables.h"
#include "interp/interp_internal.h"
#include "interp/interpreter.h"
#include "interp/prescan.h"
#include "interp/string_ops.h"
#include "base/textutil.h"
#include "platform/kit_keyinput.h"
#include "text/text_codes.h"

int TextInputState = -1;
std::function<void()> MainInterpreterHook;

namespace {
std::vector<Game_CommonEventRunner> gRunners;
}

std::vector<Game_CommonEventRunner>& CommonEventRunners() { return gRunners; }

void UpdateMainInterpreter() {
    TraceCall("Game_Interpreter::Update");
    // Stamped before the hook, so the hook's time counts as part of this frame's interpreter work.
    interp::MarkFrameStart();
    if (MainInterpreterHook) MainInterpreterHook();
    if (Game_Interpreter* m = interp::MainInterpreterOrNull()) {
        m->Update();
        TraceCall("Game_Interpreter::ClearAutoRunCounts");
        m->ClearAutoRunCounts();
    } else {
        TraceCall("Game_Interpreter::ClearAutoRunCounts");
    }
}

// The low four bits of startCondition choose the kind and the high four the comparison: 0x22 is
// kind 2 with operator 2 (==). Kind 3 runs unconditionally; other kinds, or a missing record, stop
// the runner.
void Game_CommonEventRunner::Refresh() {
    const Data_CommonEvent* e = interp::CommonEventRecord(index);
    const int kind = e ? (e->startCondition & 0x0F) : 0;
    bool run = false;
    if (kind == 3) {
        run = true;
    } else if (kind == 2) {
        int a = e->conditionVar;
        // No interpreter need exist yet to resolve a self-variable address, so it is made absolute
        // here: for index 7, 1600012 becomes 15000000 + 700 + 12 = 15000712.
        if (a >= 1600000 && a <= 1699999) a = 15000000 + index * 100 + a % 100;
        run = interp::CompareCondition(e->startCondition >> 4, LiveVariables().GetNumber(a),
                                       e->conditionValue);
    }
    if (!run) {
        // Destroys the interpreter even in mid-run; when the condition holds again, a new one
        // starts from the first line. While it keeps holding, the existing interpreter stays and
        // continues where it was.
        interpreters.clear();
        return;
    }
    if (interpreters.empty()) {
        auto in = std::make_unique<Game_Interpreter>();
        in->Start(false);
        in->isParallel = 1;
        interpreters.push_back(std::move(in));
    }
}

void Game_CommonEventRunner::Update() {
    if (interpreters.empty()) return;
    Game_Interpreter& in = *interpreters.front();
    // A null list means not started or ended, so a finished event begins again at its next update.
    // Without a prepared list the runner stays idle and asks again next time.
    if (!in.commands) {
        interp::CommandListPtr list = interp::PreparedCommonEvent(index);
        if (!list) return;
        in.Setup(std::move(list), -1, index, index + 500000, -1);
    }
    in.Update();
}

void CreateCommonEventRunners() {
    if (!gRunners.empty()) return;
    const int n = interp::CommonEventCount();
    for (int i = 0; i < n; ++i) {
        const Data_CommonEvent* e = interp::CommonEventRecord(i);
        const int kind = e ? (e->startCondition & 0x0F) : 0;
        if (kind == 2 || kind == 3) gRunners.emplace_back(i);
    }
}

void RefreshCommonEventRunners() {
    for (auto& r : gRunners) r.Refresh();
}

void UpdateParallelCommonEvents() {
    TraceCall("Game_CommonEventRunner::Update");
    // A runner starts or stops at the map's event refresh, so a condition an
    // interpreter sets takes effect in the next frame.
    Game_RunState& rs = RunState();
    for (auto& r : gRunners) {
        // Tested before each runner because an earlier one's commands can change these values; the
        // remaining runners then miss this turn.
        if (LoadedThisFrame || rs.rebuildRequested || rs.runState < 0) break;
        r.Update();
    }
}

void StartMainInterpreter() {
    TraceCall("Game_Interpreter::Start");
    if (Game_Interpreter* m = interp::MainInterpreterOrNull()) m->Start(true);
}

void PollDownload() {
    TraceCall("Game_Downloader::Poll");
    interp::Downloader().Poll();
}
void DrawTextInputBoxes() {
    TraceCall("DrawTextInputBox");
    interp::DrawTextInputBox(interp::MainInterpreterOrNull());
    for (auto& r : gRunners)
        if (!r.interpreters.empty()) interp::DrawTextInputBox(r.interpreters.front().get());
}

void ClearTextInputState() {
    TraceCall("ClearTextInputState");
    TextInputState = -1;
}

void ResetInterpStandins() {
    TextInputState = -1;
    MainInterpreterHook = nullptr;
    gRunners.clear();
    interp::ClearPreparedCommonEvents();
    interp::DebugLogClear();
    interp::WatchedPictures().clear();
    interp::RecordedMoveRoutes().clear();
    // System string 55: the running interpreter and its callers.
    SysVarServices().callTrace = [] { return BuildCallTrace(CurrentInterpreter(), true); };
    // System string 68: the text typed so far in the open text entry, cleaned
    // as a confirmed entry is; a write replaces the entry's text.
    SysVarServices().textInput = [] {
        // Handles of 0 and below both count as no open entry.
        if (TextInputState <= 0) return std::string("<<NoData>>");
        return interp::CleanTypedText(KitGetKeyInputString(TextInputState));
    };
    SysVarServices().setTextInput = [](const std::string& text) {
        if (TextInputState <= 0) return;
        KitSetKeyInputString(ReplaceAll(text, textcode::kBackslashMark, "\\"), TextInputState);
    };
    // The downloader: a running download stops; system variables 43-48 and 51
    // read its published values, -1 written to 48 aborts it.
    interp::Downloader().Abort();
    SysVarServices().downloadValue = [](int n) { return interp::Downloader().PublishedValue(n); };
    SysVarServices().abortDownload = [] { interp::Downloader().Abort(); };
}
