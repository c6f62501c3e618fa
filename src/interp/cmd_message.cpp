// Message and choice commands (101, 102, 104, 105) and the debug text commands
// (106, 107). The interpreter and the windows meet only through the run state's
// pending texts, owners and close requests and the owner's waitWindow flag and
// branch state.
#include <algorithm>

#include "catalogue/catalogue.h"
#include "base/errors.h"
#include "base/format.h"
#include "base/textutil.h"
#include "base/game_ini.h"
#include "data/run_state.h"
#include "data/game_state.h"
#include "data/variables.h"
#include "interp/interp_internal.h"
#include "interp/interpreter.h"
#include "platform/kit_system.h"
#include "text/expand.h"
#include "text/text_codes.h"
#include "text/window_owner.h"
#include "text/windows.h"

namespace {
// Runs messages and choices as a handshake: a command puts its text and owner into the run state
// and sets waitWindow, and the owner object later clears that wait and, for choices, records the
// chosen branch. A non-empty pending text marks the windows as busy, so both opening commands
// return false until the texts are gone. A message directly followed by a choice command takes it
// along through PrepareChoices. Debug text is apart from this: it either edits the watch lists or
// writes a line to the log.
constexpr int kMaxChoices = 10;

// Releases the interpreters that the run state names as the owners of the
// shown message and choices.
class InterpreterWindowOwner final : public Game_WindowOwner {
public:
    void ReleaseMessageWait() override {
        Game_RunState& rs = RunState();
        // Owners of another kind are left alone, and so is a missing one. The owner fields
        // themselves are not cleared here.
        if (rs.messageOwnerKind == 1 && rs.messageOwner) rs.messageOwner->waitWindow = 0;
    }
    void ReleaseChoiceWait(int branch) override {
        Game_RunState& rs = RunState();
        if (!rs.choiceOwner) return;
        // The branch goes into the slot of the choice command's indent, and before the wait ends,
        // so the interpreter finds it when it goes on. An indent outside the table skips the write
        // but still ends the wait.
        if (rs.choiceIndent >= 0 && rs.choiceIndent < Game_Interpreter::kBranchStates)
            rs.choiceOwner->branchState[rs.choiceIndent] = branch;
        rs.choiceOwner->waitWindow = 0;
    }
};
}  // namespace

namespace interp {
Game_WindowOwner& WindowOwnerOfInterpreters() {
    // Built on first use and kept until the program ends, so the returned reference stays valid.
    static InterpreterWindowOwner owner;
    return owner;
}
}  // namespace interp

// The text must not be empty, since an empty messageText reads as no message pending.
void Game_Interpreter::OpenMessage(const std::string& text) {
    Game_RunState& rs = RunState();
    waitWindow = 1;
    rs.messageOwner = this;
    rs.messageOwnerKind = 1;
    rs.messageText = text;
}

bool Game_Interpreter::CommandMessage() {
    Game_RunState& rs = RunState();
    // Nothing has been changed at this point, so the command can be run again later without a
    // trace.
    if (!rs.messageText.empty() || !rs.choiceText.empty()) return false;
    Game_Variables& vars = LiveVariables();
    const std::string prefix = vars.GetString(9900026), suffix = vars.GetString(9900027);
    std::string text =
        ExpandSpecialCharacters(Str(0), mapEventId, commonEventId, mapId, false, true, &prefix, &suffix, true);
    if (vars.GetSystemVariable(150) >= 1) text = ConvertControlCodes(std::move(text));
    // An empty message still has to open and occupy the window; the space keeps messageText from
    // looking free.
    if (text.empty()) text = " ";
    OpenMessage(text);
    rs.messageCommandText = text;
    // Newest first, at most ten: the eleventh message pushes out the oldest.
    rs.messageHistory.insert(rs.messageHistory.begin(), text);
    if (rs.messageHistory.size() > 10) rs.messageHistory.pop_back();
    rs.messageOpenDelay = vars.GetSystemVariable(10);
    // Both settings must be on. Only the copy loses its control marks; the shown text keeps them.
    if (MainText_to_ClipBoard >= 1 && ClipBoard_Use >= 1) KitSetClipboardText(StripControlMarks(text));
    // A close request left from before must not hit the new message.
    rs.closeMessageRequested = 0;
    if (commands->At(line + 1).code == interp::CMD_CHOICES) {
        // Moving onto the choice command uses it up, so it is not run a second time by itself.
        // PrepareChoices gets this new line.
        line += 1;
        rs.choiceStartValue = 0;
        rs.messageWithChoice = 1;
        rs.choiceWithMessage = 0;
        if (!PrepareChoices(line)) rs.messageWithChoice = 0;
    }
    Game_TextRenderer& renderer = MessageWindow().Text;
    renderer.MapEventId = ErrorLocationMapEvent;
    renderer.MapId = mapId;
    renderer.CommonEventId = ErrorLocationCommonEvent;
    renderer.LineNumber = ErrorLocationLine;
    return true;
}

bool Game_Interpreter::CommandChoices() {
    Game_RunState& rs = RunState();
    if (!rs.messageText.empty() || !rs.choiceText.empty()) return false;
    rs.choiceStartValue = 0;
    rs.messageWithChoice = 0;
    rs.choiceWithMessage = 0;
    // The result can be ignored: either the choices now wait for an answer, or all were empty and
    // the branch is already set.
    PrepareChoices(line);
    return true;
}

// Fills the choice part of the run state from the command at choiceLine. Returns true when there
// is something to choose, and false when all texts are empty and the branch has been decided here.
bool Game_Interpreter::PrepareChoices(int choiceLine) {
    Game_RunState& rs = RunState();
    const interp::Cmd& c = commands->At(choiceLine);
    const int32_t a1 = commands->Arg(choiceLine, 1);
    const int stringCount = commands->StrCount(choiceLine);
    // The choice renderer's error texts name the choice command, also when a
    // message command takes it along.
    Game_TextRenderer& renderer = ChoiceWindow().Text;
    renderer.MapEventId = ErrorLocationMapEvent;
    renderer.MapId = mapId;
    renderer.CommonEventId = ErrorLocationCommonEvent;
    renderer.LineNumber = choiceLine;
    rs.closeChoiceRequested = 0;
    // Only ten choice texts exist: more are not shown.
    rs.choiceCount = std::min(a1 & 15, kMaxChoices);
    // All slots are emptied first, so a shorter list does not show texts of the previous one.
    for (auto& t : rs.choiceTexts) t.clear();
    rs.choiceText.clear();
    bool allEmpty = true;
    // The strings present on the command set this limit, not choiceCount, and the cap keeps the
    // index within the ten texts.
    const size_t n = std::min<size_t>(static_cast<size_t>(stringCount), kMaxChoices);
    for (size_t i = 0; i < n; ++i) {
        std::string t = ExpandEventText(std::string(commands->Str(choiceLine, static_cast<int>(i))),
                                        mapEventId, commonEventId, mapId);
        if (LiveVariables().GetSystemVariable(150) >= 1) t = ConvertControlCodes(std::move(t));
        rs.choiceText += t;
        rs.choiceText += '\n';
        // Tested after expansion, so a choice whose variable is empty counts as empty. A command
        // without strings leaves allEmpty true.
        if (!t.empty()) allEmpty = false;
        rs.choiceTexts[i] = t;
    }
    waitWindow = 1;
    // The four bits are stored less 2: 0 becomes -2, 1 becomes -1 and 2 becomes 0.
    rs.choiceCancelValue = ((a1 >> 4) & 15) - 2;
    rs.choiceFlags = (a1 >> 8) & 15;
    rs.choiceOwner = this;
    rs.choiceIndent = c.indent;
    if (allEmpty) {
        rs.closeChoiceRequested = 1;
        rs.closeMessageRequested = 0;
        // The joined text holds at least the line feeds of empty choices, and would otherwise keep
        // the windows marked as busy.
        rs.choiceText.clear();
        // Adding 2 restores the bits as written, so all-empty choices take the cancel branch: bits
        // of 2 give branch 2.
        branchState[c.indent] = rs.choiceCancelValue + 2;
        waitWindow = 0;
        return false;
    }
    return true;
}

bool Game_Interpreter::CommandCloseChoices() {
    // Only a request; PrepareChoices withdraws it when new choices are set up.
    RunState().closeChoiceRequested = 1;
    return true;
}

bool Game_Interpreter::CommandCloseMessage() {
    RunState().closeMessageRequested = 1;
    return true;
}

// ---------------------------------------------------------------------------
// Debug text
// ---------------------------------------------------------------------------

namespace {
// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool StartsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// "ON=" switches on, "OFF=" or nothing off; returns the rest of the text.
std::string WatchSwitch(const std::string& rest, bool& on) {
    // "ON=5" gives on and "5"; "OFF=5" and plain "5" both give off and "5".
    if (StartsWith(rest, "ON=")) { on = true; return rest.substr(3); }
    on = false;
    if (StartsWith(rest, "OFF=")) return rest.substr(4);
    return rest;
}
}  // namespace

bool Game_Interpreter::CommandDebugText() {
    // This is the text before expansion, so the prefixes below must be written literally; a
    // variable can only supply what follows them.
    const std::string& text = Str(0);
    if (StartsWith(text, "PictureWatch:")) {
        bool on = false;
        std::string rest = WatchSwitch(text.substr(13), on);
        int n = zm::ParseIntSaturating(ExpandEventText(rest, mapEventId, commonEventId, mapId));
        auto& set = interp::WatchedPictures();
        if (on) set.insert(n); else set.erase(n);
        interp::DebugLog(on ? TranslateFormat("# 開始 ﾋﾟｸﾁｬ番号監視 %d", {n})
                            : TranslateFormat("# 終了 ﾋﾟｸﾁｬ番号監視 %d", {n}));
        return true;
    }
    if (StartsWith(text, "ValWatch:")) {
        bool on = false;
        std::string rest = WatchSwitch(text.substr(9), on);
        int a = zm::ParseIntSaturating(ExpandEventText(rest, mapEventId, commonEventId, mapId));
        // The address is changed in place. Starting and stopping both go through this, so a stop
        // finds the entry its start made.
        if (!ResolveCallerAddress(&a)) {
            interp::ReportNoCallingMapEvent(a);
            return true;
        }
        auto it = std::find(ValWatchList.begin(), ValWatchList.end(), a);
        // The list is searched first, so starting twice adds no second entry and stopping an
        // unwatched address does nothing.
        if (on && it == ValWatchList.end()) ValWatchList.push_back(a);
        if (!on && it != ValWatchList.end()) ValWatchList.erase(it);
        interp::DebugLog(on ? TranslateFormat("# 開始 変数監視=> %d", {a})
                            : TranslateFormat("# 停止 変数監視=> %d", {a}));
        return true;
    }
    if (StartsWith(text, "MessageBox:"))
        KitShowMessageBox("Message", ExpandEventText(text.substr(11), mapEventId, commonEventId, mapId));
    // Without a log (outside test play) the text is not even expanded, so its
    // codes cannot report errors or read random numbers for nothing.
    if (!interp::DebugLogEnabled()) return true;
    std::string body = ExpandEventText(text, mapEventId, commonEventId, mapId);
    std::string out;
    for (char ch : body) {
        if (ch == '\n') out += "\r\n";
        else out += ch;
    }
    // The log shows plain text: marks go, an escaped backslash becomes "\".
    out = StripControlMarks(out);
    // The origin follows the text, and a part with no event (-1) is left out. Map event 3 without
    // a common event adds " -->[MapEv3/" and then the line.
    out += " -->[";
    if (ErrorLocationMapEvent != -1) out += "MapEv" + std::to_string(ErrorLocationMapEvent) + "/";
    if (ErrorLocationCommonEvent != -1) out += TranslateFormat("ｺﾓﾝ%d/", {ErrorLocationCommonEvent});
    out += TranslateFormat("%d行]", {ErrorLocationLine});
    interp::DebugLog(out);
    return true;
}

bool Game_Interpreter::CommandDebugClear() {
    interp::DebugLogClear();
    return true;
}
