// Small shared state of the interpreter kernel.
#include "data/game_state.h"
#include "data/system_vars.h"
#include "interp/interp_internal.h"
#include "platform/kit_system.h"
#include "text/expand.h"
#include "text/text_codes.h"

namespace interp {

namespace {
int64_t gFrameStartUs = 0;
std::vector<std::string> gDebugLog;
std::set<int> gWatchedPictures;
DebugLogSink gDebugSink;
}  // namespace

int32_t* MissingDatabaseCell(const Operand& o, bool write) {
    Game_Variables* v = gGameVariables.get();
    if (!v) return nullptr;
    const int base = o.a == vardb::kSystem ? 1300000000 : o.a == vardb::kVariable ? 1100000000 : 1000000000;
    const int address = base + o.b * 1000000 + o.c;
    const int32_t value = v->GetNumber(address);
    if (write) {
        // The data a write names is made as the store makes it (new data hold
        // the item's default, which the read just gave).
        v->SetNumber(address, value);
        return vardb::NumberCellPointer(o.a, o.b, o.c / 100, o.c % 100);
    }
    gDiscardCell = value;
    return &gDiscardCell;
}

int32_t* OperandView::SlowCell(const Operand& o) { return OperandCell(o); }
int32_t* OperandView::SlowTarget(const Operand& o) { return OperandTarget(o); }

int64_t FrameStartUs() { return gFrameStartUs; }
void MarkFrameStart() { gFrameStartUs = KitGetTickUs(); }
void ForgetFrameStart() { gFrameStartUs = 0; }
// The reset kind lives with the system values (system variable 120).
int& ResetKind() { return SystemResetKind; }
bool RunRoutesAtOnce() { return LiveGameState().value50 != 0; }  // game-state value 50 (move routes)

void DebugLog(const std::string& line) {
    if (gDebugSink.append) gDebugSink.append(line + "\r\n");
    else gDebugLog.push_back(line + "\r\n");
}
void DebugLogClear() {
    gDebugLog.clear();
    if (gDebugSink.clear) gDebugSink.clear();
}
void SetDebugLogSink(const DebugLogSink& sink) { gDebugSink = sink; }
bool DebugLogEnabled() { return !gDebugSink.enabled || gDebugSink.enabled(); }
std::vector<std::string>& DebugLogLines() { return gDebugLog; }
std::set<int>& WatchedPictures() { return gWatchedPictures; }

}  // namespace interp

std::string ExpandEventPath(const std::string& text, int mapEventId, int commonEventId, int mapId) {
    return ConvertControlCodes(ExpandSpecialCharacters(text, mapEventId, commonEventId, mapId, true));
}
