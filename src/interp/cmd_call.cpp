// Event calls: call a common event or a map-event page as a child (210),
// reserve an event for the main interpreter (211), call a common event by name,
// importing it from a ".common" file first when the name is a file (300).
//
// Calls deeper than kMaxCallDepth are refused with an error box, for 300 too, so
// that nesting (and the recursion of Update and of the destructors) is bounded.
#include "catalogue/catalogue.h"
#include "base/errors.h"
#include "base/format.h"
#include "data/run_state.h"
#include "data/common_events.h"
#include "data/database.h"
#include "data/gamedat.h"
#include "data/variables.h"
#include "interp/interp_internal.h"
#include "interp/interpreter.h"
#include "interp/map_link.h"
#include "interp/prescan.h"

Game_Interpreter& Game_Interpreter::StartChild(interp::CommandListPtr list, int mapEvent, int commonEvent,
                                                int key, int pg) {
    if (children.empty()) {
        // The spare child is in the state of a new interpreter already.
        children.push_back(spareChild_ ? std::move(spareChild_) : std::make_unique<Game_Interpreter>());
        Game_Interpreter& child = *children.front();
        child.SetupFresh(std::move(list), mapEvent, commonEvent, key, pg);
        return child;
    }
    children.resize(1);
    Game_Interpreter& child = *children.front();
    child.Setup(std::move(list), mapEvent, commonEvent, key, pg);
    return child;
}

void Game_Interpreter::ParkChild() {
    std::unique_ptr<Game_Interpreter> child = children.empty() ? nullptr : std::move(children.front());
    children.clear();
    // A child with a text entry open is destroyed (its destructor finishes the
    // entry); any other is made a new interpreter again, as destroying and
    // constructing it would, keeping only its storage.
    if (!child || child->textEntryHandle != 0) return;
    child->DestroyChildren();
    child->ForgetLinks();
    child->MakeFresh();
    spareChild_ = std::move(child);
}

namespace {
// Common-event index of a callee value of 500,000 or more; -1 with no table
// (n common events).
int ResolveCommonEvent(int value, int callerCommonEvent, int n) {
    if (value >= 600000) {
        if (n <= 0) return -1;
        int64_t c = static_cast<int64_t>(callerCommonEvent) + value - 600100;
        if (c < 0) c = 0;
        if (c > n - 1) c = n - 1;
        return static_cast<int>(c);
    }
    return value % 500000;
}
}  // namespace

int Game_Interpreter::CallPlaceValue(const Game_Variables& v, const interp::CallPlace& p) const {
    const size_t i = static_cast<size_t>(static_cast<uint32_t>(p.value));
    if (p.kind == interp::CallPlace::kLiteral) return p.value;
    if (p.kind == interp::CallPlace::kTable)
        return p.table < v.variableTables.size() && i < v.variableTables[p.table].size() ? v.variableTables[p.table][i]
                                                                                          : 0;
    const size_t self = static_cast<size_t>(commonEventId);
    return self < v.commonSelfNumbers.size() && i < v.commonSelfNumbers[self].size() ? v.commonSelfNumbers[self][i] : 0;
}

interp::CommandListPtr Game_Interpreter::CallList(int c) {
    const interp::CommandListPtr& prepared = interp::PreparedCommonEventRef(c);
    if (prepared && children.empty() && spareChild_ && spareChild_->lastList_ == prepared)
        return std::move(spareChild_->lastList_);
    return prepared;
}

void Game_Interpreter::CallCommonEvent(int c, bool* leafRan) {
    Data_CommonEventTable& table = CommonEventTable();
    const Data_CommonEvent* ce = c >= 0 && c < table.Size() ? &table.records[c] : nullptr;
    interp::CommandListPtr list = CallList(c);
    if (!ce || !list) return;
    // The call line's arguments, its record looked up once.
    const interp::CommandList* run = commands.get();
    const interp::Cmd* cmd = run ? &run->At(line) : nullptr;
    const auto arg = [&](int i) { return cmd ? run->ArgAt(*cmd, i) : 0; };
    const uint32_t opt = static_cast<uint32_t>(arg(2));
    const int n = opt & 15, m = (opt >> 4) & 15;
    Game_Variables& v = LiveVariables();
    const bool watching = ValWatchOn();
    // A decoded call line (interp::CallSite) names its argument places: they
    // are read as ReadNumber reads them (a table cell past its table and a
    // missing self number read 0), without its dispatch.
    const interp::CallSite* site = run ? run->CallSiteAt(line) : nullptr;
    if (site && (site->argCount != n || (site->ownSelf && (commonEventId < 0 || commonEventId >= 10000))))
        site = nullptr;
    for (int k = 0; k < n; ++k) {
        const int value = site ? CallPlaceValue(v, site->args[k]) : ReadNumber(arg(3 + k));
        if (k < 5 && c < 10000 && !watching) {
            // What SetNumber does with a self number (0..4) of common event c.
            v.oneShotMapId = -1;
            if (int* cell = v.CommonSelfCell(static_cast<size_t>(c), static_cast<size_t>(k))) *cell = value;
        } else {
            v.SetNumber(15000000 + c * 100 + k, value);
        }
    }
    // Up to 15 string arguments go to 15,000,005 + k; a common event has five
    // string slots, so arguments past the fifth land on number slots and the
    // variable store reports each of them. Only the first eight can be literal
    // (option bits 12..19).
    for (int k = 0; k < m; ++k) {
        const bool literal = k < 8 && ((opt >> (12 + k)) & 1);
        std::string text = literal ? ExpandEventText(Str(1 + k), mapEventId, commonEventId, mapId)
                                   : ReadString(arg(3 + n + k));
        v.SetString(15000005 + c * 100 + k, text);
    }
    lastCalledCommon = c;
    pendingResultTarget = 0;
    pendingResultSource = 0;
    const int slot = interp::CommonEventReturnSlot(*ce);
    if ((opt & (1u << 24)) && slot != -1) {
        int t = arg(3 + n + m);
        bool wanted = true;
        if (t >= 1600000 && t <= 1699999) {
            t = 15000000 + commonEventId * 100 + t % 100;
        } else if (t >= 9190000 && t <= 9199999) {
            t = varaddr::OwnPlace(varaddr::kMapEventInfo, mapEventId, t);
        } else if (t >= 1100000 && t <= 1199999) {
            if (mapEventId == -1) {
                ShowErrorBox(true,
                             TranslateFormat("マップEvのセルフ変数に格納しようとしましたが、呼出元マップEvがありませんでした => %d",
                                             {t}),
                             EventLocationText(), "");
                wanted = false;
            } else {
                t = varaddr::OwnPlace(varaddr::kMapSelf, mapEventId, t);
            }
        }
        if (wanted) {
            pendingResultTarget = t;
            pendingResultSource = 15000000 + c * 100 + slot;
        }
    }
    if (leafRan && list->IsLeaf() && RunLeafCall(RunState(), list, c)) {
        *leafRan = true;
        return;
    }
    const uint8_t main = isMain;
    const int parallel = isParallel;
    const int depth = callDepth;
    const int ev = mapEventId;
    Game_Interpreter& child = StartChild(std::move(list), ev, c, 500000 + c, -1);
    child.callDepth = depth + 1;
    child.isMain = main;
    child.parent = this;
    child.isParallel = parallel;
}

bool Game_Interpreter::CommandCallEvent(bool* leafRan) {
    const int value = ReadNumber(Arg(1));
    if (value >= 500000) {
        const int count = CommonEventTable().Size();
        const int c = ResolveCommonEvent(value, commonEventId, count);
        if (c < 0 || c >= count) {
            if (TestPlayMode && FirstReportOfThisLine())
                ShowErrorBox(true, Translate("【テストプレイ専用エラー】"),
                             TranslateFormat("存在しないコモンEv%dを呼び出そうとしました", {value % 500000}),
                             EventLocationText());
            return true;
        }
        if (callDepth > kMaxCallDepth) {
            const Data_CommonEvent* ce = interp::CommonEventRecord(c);
            ShowErrorBox(true,
                         Translate("【エラー】イベント呼び出しが500階層を超えたため、以下のイベントは呼び出されませんでした。"),
                         TranslateFormat("コモンイベント %d [%s]",
                                         {c % 100000, ce ? interp::CommonEventName(*ce) : std::string()}),
                         EventLocationText());
            return true;
        }
        CallCommonEvent(c, leafRan);
        return true;
    }
    // A map-event page.
    int id = value == -1 ? mapEventId : value;
    int pg;
    const int a2 = Arg(2);
    if (GameDataVersion() >= 323)
        pg = a2 < 999999 ? a2 : ReadNumber(zm::WrapAdd(a2, 1)) - 1;
    else
        pg = ReadNumber(a2);
    interp::CommandListPtr list;
    std::string name;
    // Too deep a call shows its box before the event re-chooses its page.
    const bool tooDeep = callDepth > kMaxCallDepth;
    if (interp::MapLink().EventPageCommands(id, pg, !tooDeep && GameDataVersion() >= 323, list, name) && list) {
        if (tooDeep) {
            ShowErrorBox(true,
                         Translate("【エラー】イベント呼び出しが500階層を超えたため、以下のイベントは呼び出されませんでした。"),
                         TranslateFormat("マップイベント %d [%s]", {id % 100000, name}), EventLocationText());
            return true;
        }
        const int depth = callDepth, parallel = isParallel;
        Game_Interpreter& child = StartChild(std::move(list), id, -1, id, pg);
        child.callDepth = depth + 1;
        child.parent = this;
        child.isParallel = parallel;
        child.isMain = 0;
        pendingResultTarget = pendingResultSource = 0;
        return true;
    }
    if (TestPlayMode && FirstReportOfThisLine())
        ShowErrorBox(true, Translate("【テストプレイ専用エラー】"),
                     TranslateFormat("存在しないマップEv%d,ページ%dを呼び出そうとしました", {value, pg}),
                     EventLocationText());
    return true;
}

// A parallel event comes back to its line every frame: the test-play report
// of a call of an event that does not exist is told once for each such line
// (a box to close every frame would stop the game). Any other run reports it
// each time.
bool Game_Interpreter::FirstReportOfThisLine() {
    if (isParallel < 1) return true;
    const std::array<int, 4> place = commonEventId != -1 ? std::array<int, 4>{-1, -1, commonEventId, line}
                                                         : std::array<int, 4>{mapId, mapEventId, page, line};
    std::vector<std::array<int, 4>>& told = RunState().toldParallelMissingCalls;
    if (std::find(told.begin(), told.end(), place) != told.end() || !ErrorReportTakenNow()) return false;
    told.push_back(place);
    return true;
}

bool Game_Interpreter::CommandReserveEvent() {
    const int v = ReadNumber(Arg(1));
    if (v < 500000) {
        interp::MapLink().RequestEventStart(v);
        return true;
    }
    const int count = CommonEventTable().Size();
    const int c = ResolveCommonEvent(v, commonEventId, count);
    // A reservation past the table is ignored.
    if (c >= 0 && c < count) RunState().reservedCommonEvent = c;
    return true;
}

bool Game_Interpreter::CommandImportCommon() {
    std::string name = Str(0);
    // An expanded name may be a file name: substitution codes only, and the
    // store's backslash marks back into backslashes.
    if (Arg(2) & 0x100) name = ExpandEventPath(name, mapEventId, commonEventId, mapId);
    int c = -1;
    if (name.size() >= 7 && name.find(".common") != std::string::npos) {
        if (!isMain) {
            ShowErrorBox(true, Translate("【エラー】並列イベント中では.commonファイルの読み込みはできません。"),
                         EventLocationText(), "");
            return true;
        }
        if (TestPlayMode)
            ShowErrorBox(true,
                         Translate("【テストプレイ専用メッセージ】.commonファイル読み込み機能は2.00でサポート対象外になりました。"),
                         Translate("正常動作は保証できませんのでご了承ください"), EventLocationText());
        auto& files = CommonFileTable();
        const std::string key = CommonFileKey(name);
        auto it = files.find(key);
        if (it != files.end()) {
            c = it->second;
        } else {
            const int k = CommonEventTable().Size();
            const int count = ImportCommonEventFile(name, k);
            if (count < 0) return true;
            files[key] = k;
            RebuildCommonEventNameIndex();
            // Self-variable storage for the new common events.
            Game_Variables& v = LiveVariables();
            const size_t total = static_cast<size_t>(CommonEventTable().Size());
            if (v.commonSelfNumbers.size() < total) v.commonSelfNumbers.resize(total, std::vector<int>(100, 0));
            if (v.commonSelfStrings.size() < total)
                v.commonSelfStrings.resize(total, std::vector<std::string>(5));
            // Running interpreters keep the lists they hold; new calls get the
            // prepared lists of the grown table.
            OptimizeCommonEvents();
            c = k;
        }
    } else {
        auto& names = CommonEventIdByName();
        auto it = names.find(name);
        if (it == names.end()) return true;
        c = it->second;
    }
    if (c < 0 || c >= interp::CommonEventCount()) return true;
    if (callDepth > kMaxCallDepth) {
        ShowErrorBox(true, Translate("コモン挿入：500階層以上呼び出そうとしています！処理を見直してください。"),
                     EventLocationText(), "");
        return true;
    }
    CallCommonEvent(c);
    return true;
}

bool Game_Interpreter::RunChildInPlace(Game_RunState& rs) {
    if (children.empty()) return false;
    Game_Interpreter& child = *children.front();
    if (!child.commands || !child.children.empty() || child.HasWait() || !CallTurnsClear(rs, child.isMain, 2))
        return false;

    // This interpreter's loop goes past the call and counts a step, the
    // child's Update counts one and runs its commands.
    interp::InterpMapLink& map = interp::MapLink();
    ++line;
    rs.stepsThisFrame += 2;
    ErrorLocationMapEvent = child.mapEventId;
    ErrorLocationCommonEvent = child.commonEventId;
    ErrorLocationLine = child.line;
    map.RequestRefresh();
    rs.currentInterpreter = &child;
    const bool done = child.ExecuteCommands();
    child.RunLoop(rs, true, done);

    // Back in this interpreter's loop after the child's Update.
    if (LoadedThisFrame || rs.runState <= 0) {
        afterCall_ = AfterCall::kLeave;
        return true;
    }
    CopyChildResult();
    // A box the child's run raised holds the child (which has ended, or holds
    // itself), and a box of the result's copy is this interpreter's loop's,
    // as when the child runs in its own Update: neither ends this dispatch.
    boxMark_ = ErrorBoxesShown();
    if (!children.empty()) {
        afterCall_ = AfterCall::kLeave;
        return true;
    }
    if (HasWait() || interp::TransitionHoldsEvents(rs) || interp::TransferToOtherMapPending(rs, map) ||
        rs.runState <= 0 || !commands) {
        afterCall_ = AfterCall::kAtWaits;
        return true;
    }
    ErrorLocationMapEvent = mapEventId;
    ErrorLocationCommonEvent = commonEventId;
    ErrorLocationLine = line;
    map.RequestRefresh();
    rs.currentInterpreter = this;
    return true;
}

// A leaf list runs its lines straight through and ends, touching nothing but
// variables and the branch states of its own interpreter. When nothing stands
// in the way of the usual turns (CallTurnsClear, no rebuild, no wait of this
// interpreter, a budget that outlasts every line, a result store that cannot
// report), their outcome is known: the call line and the child's first turn
// count a step each, the lines run, the child's next turn counts one and finds
// the run over, and the result is copied. The spare child lends its branch
// states and is left as it was.
bool Game_Interpreter::RunLeafCall(Game_RunState& rs, interp::CommandListPtr& list, int c) {
    if (!spareChild_ || !children.empty() || rs.rebuildRequested || HasWait() ||
        !CallTurnsClear(rs, isMain, 4 + list->Size()))
        return false;
    // The result: a self number of the callee (slot 0..99 but the string
    // slots) into a place that takes it without a report. The target cell
    // stays valid over the leaf's lines, which never resize a table.
    Game_Variables& v = LiveVariables();
    const int slot = pendingResultSource - 15000000 - c * 100;
    int* target = nullptr;
    if (pendingResultTarget != 0 && (c >= 10000 || slot < 0 || slot > 99 || (slot >= 5 && slot <= 9) ||
                                     !v.PlainNumberStoreCell(pendingResultTarget, &target)))
        return false;

    Game_Interpreter& scratch = *spareChild_;
    ++line;
    interp::MapLink().RequestRefresh();
    rs.stepsThisFrame = interp::RunLeafLines(scratch, *list, rs.stepsThisFrame + 2) + 1;
    for (int i = 0, n = std::min(list->MaxIndent() + 1, kBranchStates); i < n; ++i) scratch.branchState[i] = 0;
    scratch.lastList_ = std::move(list);

    // What CopyCallResult does for these two places, with the cells read and
    // written directly: through ReadNumber and StoreNumber the copy would be
    // about an eighth of a leaf call's instructions.
    const bool copy = pendingResultTarget != 0;
    interp::FinishLeafCall(*this, rs, v, line, copy,
                           copy ? v.CommonSelfCell(static_cast<size_t>(c), static_cast<size_t>(slot)) : nullptr,
                           target);
    return true;
}

Game_Interpreter::CallOutcome Game_Interpreter::RunCallLine(Game_RunState& rs) {
    bool leafRan = false;
    if (!CommandCallEvent(&leafRan)) return CallOutcome::kStop;
    if (leafRan) return CallOutcome::kLeafGoOn;
    if (!RunChildInPlace(rs) || afterCall_ != AfterCall::kNone) return CallOutcome::kYield;
    return CallOutcome::kGoOn;
}
