// Commands 220 (save, load, replay), 221 (read a variable of a save file) and
// 222 (write a variable into a save file).
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/format.h"
#include "base/paths.h"
#include "base/screen.h"
#include "catalogue/catalogue.h"
#include "data/run_state.h"
#include "data/game_state.h"
#include "data/save_cache.h"
#include "data/variables.h"
#include "interp/interpreter.h"
#include "platform/kit_graph.h"
#include "platform/kit_handles.h"
#include "text/windows.h"

namespace {

struct SaveDesignation {
    int32_t slot = 0;
    std::string baseName = "Save/SaveData";
};

// A name held in a string variable: the store's escaped backslash (01 02 01)
// and doubled backslashes count as one backslash.
std::string UnescapeSaveName(std::string s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s.compare(i, 3, "\x01\x02\x01") == 0) {
            out += '\\';
            i += 2;
        } else {
            out += s[i];
        }
    }
    std::string single;
    for (size_t i = 0; i < out.size(); ++i) {
        single += out[i];
        if (out[i] == '\\' && i + 1 < out.size() && out[i + 1] == '\\') ++i;
    }
    return single;
}

void ShowOutsideFolder() {
    ShowErrorBox(true, Translate("エラー：ゲームフォルダ外部にはファイル出力/読込はできません([./]も使えません)"),
                 EventLocationText(), "");
}

}  // namespace

bool Game_Interpreter::CommandSaveLoad() {
    FlushPendingSaves();
    SaveDesignation d;
    const std::string named = ReadString(Arg(2));
    if (named != "<<ERROR>>") {
        d.baseName = UnescapeSaveName(named);
    } else {
        d.slot = ReadNumber(Arg(2));
    }
    if (!IsPlainRelativePath(d.baseName) || IsRootedPath(d.baseName)) {
        ShowOutsideFolder();
        return true;
    }
    switch (Arg(1)) {
    case 0:
        // A transfer of the player asked for in this frame is carried out after
        // the interpreters (one to another map holds every run until then, one
        // on the same map holds none): the save waits for it, else it would
        // hold the player where the transfer takes him from.
        if (RunState().transferPending != 0) return false;
        if (SaveHooks().beforeSave) SaveHooks().beforeSave();
        SaveGame(d.slot, d.baseName);
        break;
    case 1: {
        if (isParallel >= 1) {
            // A parallel event comes back to its load every frame: the refusal
            // is told once for each load line (a box to close every frame
            // would stop the game), and the line goes on doing nothing.
            const std::array<int, 4> place = commonEventId != -1
                                                 ? std::array<int, 4>{-1, -1, commonEventId, line}
                                                 : std::array<int, 4>{mapId, mapEventId, page, line};
            std::vector<std::array<int, 4>>& told = RunState().refusedParallelLoads;
            if (std::find(told.begin(), told.end(), place) == told.end() && ErrorReportTakenNow()) {
                told.push_back(place);
                ShowErrorBox(true,
                             Translate("【エラー】クラッシュの危険があるため、並列実行イベント内でのロードはできません！"),
                             EventLocationText(), "");
            }
            break;
        }
        // The picture the transition into the loaded game starts from: the one
        // a transition prepare captured, else the screen as last drawn. The
        // load makes the work screens anew, so it is kept aside meanwhile.
        Game_RunState& rs = RunState();
        const int before = KitMakeGraph(ScreenWidth, ScreenHeight);
        if (rs.screenFrozen) {
            const int target = KitGetDrawTarget();
            KitSetDrawTarget(before);
            KitDrawGraph(0, 0, rs.workScreen1, 0);
            KitSetDrawTarget(target);
        } else {
            KitCopyScreenToGraph(0, 0, ScreenWidth, ScreenHeight, before);
        }
        const bool rebuildAskedBefore = rs.rebuildRequested != 0;
        if (SaveCache().LoadSaveFile(d.slot, true, false, d.baseName) != 1) {
            KitDeleteHandle(before);
            // A load refused once its apply had begun put the game before it
            // back, and the rebuild it asked for keeps every interpreter where
            // it was: this one goes on at the next line, as after a load that
            // found no file (the run stops here for the rebuild).
            if (!rebuildAskedBefore && rs.rebuildRequested && rs.runState > 0) ++line;
            break;
        }
        // Only a load that worked closes the message and choice windows: a
        // failed one (an empty or damaged slot) leaves the game as it was,
        // with a parallel event's question still asked and unanswered.
        MessageWindow().Close();
        ChoiceWindow().Close();
        {
            const int target = KitGetDrawTarget();
            KitSetDrawTarget(rs.workScreen1);
            KitDrawGraph(0, 0, before, 0);
            KitSetDrawTarget(target);
            KitDeleteHandle(before);
            rs.screenFrozen = 1;
            rs.transitionRunning = 0;
            StartTransition();
            // The load dropped the rule image: such a transition fades.
            if (rs.ruleImage <= 0) rs.transitionKind = 1;
        }
        // The main interpreter's run ends. The load dropped the map's events, so
        // its list (a map event's page) may have no other owner while the code
        // that ran this command (the main interpreter, or the caller of the
        // event that did) still reads it: EndRun keeps it until the next run.
        if (Game_Interpreter* main = LiveGameState().MainInterpreter()) main->EndRun();
        LoadedThisFrame = true;
        break;
    }
    case 2:
        if (SaveCache().LoadSaveFile(d.slot, false, true, d.baseName) == 1) LoadedThisFrame = true;
        break;
    default: break;
    }
    return true;
}

namespace {
SaveDesignation DesignationOf(Game_Interpreter& in) {
    SaveDesignation d;
    if (IsNumberVariable(in.Arg(2))) {
        d.slot = in.ReadNumber(in.Arg(2));
    } else {
        d.baseName = UnescapeSaveName(in.ReadString(in.Arg(2)));
    }
    return d;
}
int32_t AddressInSave(Game_Interpreter& in) {
    const bool indirect = in.ArgCount() > 4 && (in.Arg(4) & 1);
    return indirect ? in.ReadNumber(in.Arg(3)) : in.Arg(3);
}
}  // namespace

bool Game_Interpreter::CommandSaveRead() {
    const SaveDesignation d = DesignationOf(*this);
    const int32_t address = AddressInSave(*this);
    if (!IsPlainRelativePath(d.baseName) || IsRootedPath(d.baseName)) {
        ShowOutsideFolder();
        return true;
    }
    if (IsNumberVariable(Arg(1)))
        StoreNumber(Arg(1), ReadSaveFileNumber(d.slot, address, d.baseName));
    else
        StoreString(Arg(1), ReadSaveFileString(d.slot, address, d.baseName));
    RunState().stepsThisFrame += 10;
    return true;
}

bool Game_Interpreter::CommandSaveWrite() {
    const SaveDesignation d = DesignationOf(*this);
    const int32_t address = AddressInSave(*this);
    if (!IsPlainRelativePath(d.baseName) || IsRootedPath(d.baseName)) {
        ShowOutsideFolder();
        return true;
    }
    if (IsNumberVariable(Arg(1)))
        WriteSaveFileNumber(d.slot, address, ReadNumber(Arg(1)), d.baseName);
    else
        WriteSaveFileString(d.slot, address, ReadString(Arg(1)), d.baseName);
    RunState().stepsThisFrame += 10;
    return true;
}
