// Game_Interpreter: one running event script (the main interpreter, a parallel
// map-event page, a parallel common event, or an event called by another).
//
// Per frame, Update runs the called child first, honours the waits, starts the
// next event when the main interpreter is idle, then dispatches command after
// command (ExecuteCommands) until one yields or the frame's step budget
// (MAX_STEPS_PER_FRAME, shared by every interpreter) is spent.
//
// The command list is a shared, immutable CommandList: an interpreter never
// points into storage that a reload or an import can move. Children are heap
// records (unique_ptr) so that the run state's owner links stay valid while they
// live; an interpreter clears every run-state link that names it when destroyed.
//
// Operand accessors: every handler reads operands that may be addresses through
// ReadNumber / ReadString and writes through StoreNumber / StoreString. They
// rewrite the calling-event ranges (1,100,000 calling map event's self variables,
// 1,600,000 calling common event's self variables, 9,190,000 calling map event's
// information) into the places of the event that runs.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "interp/command_list.h"

struct Data_CommonEvent;
class Game_RunState;
class Game_Variables;

class Game_Interpreter {
public:
    static constexpr int kBranchStates = 500;
    // Calls nested deeper than this are refused with an error box.
    static constexpr int kMaxCallDepth = 500;

    Game_Interpreter();
    // Copies the whole run, children included (each copied child's parent is
    // the copy). A copy does not own a text entry.
    Game_Interpreter(const Game_Interpreter& other);
    Game_Interpreter& operator=(const Game_Interpreter& other);
    ~Game_Interpreter();

    // ---- lifecycle -----------------------------------------------------------
    // Clears the entry state, sets isMain; the main interpreter gathers copies of
    // the auto-run common events. Ends with Reset.
    void Start(bool main);
    // Drops the run: ids, waits, children, branch states 0..49, loop stacks.
    void Reset();
    // Starts running `commands` from line 0 (Reset first; mapId := current map).
    void Setup(interp::CommandListPtr commands, int mapEventId, int commonEventId, int eventKey,
               int page);
    void Setup(const std::vector<Data_EventCommand>& commands, int mapEventId, int commonEventId,
               int eventKey, int page);
    // Ends the run: no list, line -1, loop stacks emptied; the main interpreter
    // restores the starting map event's direction.
    void EndRun();
    // Ends the run of this interpreter and of every interpreter it called, for
    // an owner that drops it while code still runs in it: no next line runs in
    // any of them, and no result is copied; the lists stay alive for the code
    // that is running them. The children stay, so that a call made from it now
    // still runs; an interpreter whose run ended counts as finished for its
    // caller only once it has no child left.
    void Retire();
    bool IsRunning() const { return commands != nullptr; }

    // ---- per frame -----------------------------------------------------------
    void Update();
    void StartNextEvent();
    void ClearAutoRunCounts() { autoRunStarts.clear(); }
    // Runs commands from `line` until one yields; false: run the same command
    // again next frame.
    bool ExecuteCommands();

    // ---- operand accessors -----------------------------------------------------
    int ReadNumber(int valueOrAddress) {
        return valueOrAddress < 1000000 ? valueOrAddress : ReadVariableNumber(valueOrAddress);
    }
    // ReadNumber of an address (1,000,000 and up).
    int ReadVariableNumber(int address);
    void StoreNumber(int address, int value);
    std::string ReadString(int address);
    void StoreString(int address, const std::string& text);
    // True when a text can be appended to the stored text at the address in
    // place (a string variable or common-event string slot, no expansion
    // pending, raw-text mode off; with refuseErrorText not when it holds the
    // error text); AppendString then appends.
    bool CanAppendInPlace(int address, bool refuseErrorText) const;
    void AppendString(int address, std::string_view text);
    // Rewrites the calling event's ranges (1,100,000 map-event self variables,
    // 1,600,000 common-event self variables, 9,190,000 event information) to
    // the absolute address; false, unchanged, when the address names the calling
    // map event's self variables and no map event called.
    bool ResolveCallerAddress(int* address) const;

    // ---- characters ------------------------------------------------------------------
    // FindCharacter's answer when no character is named.
    static constexpr int kNoCharacter = -1000;
    // The character a command operand names. The operand is read through
    // ReadNumber first (it may name a variable that holds the id); then -2 is the
    // player, -3..-7 followers 1..5 (their slots always exist), -1 the calling
    // map event (none without one), 0 and up a map event of the current map, and
    // anything below -7 nothing. Returns the character's id (for -1 the calling
    // event's own id) or kNoCharacter. Characters are named by id rather than by
    // reference because map events come and go while a run waits on one; the map
    // subsystem answers for them (interp::InterpMapLink, character ids).
    int FindCharacter(int operand);

    // ---- the current command -------------------------------------------------------
    // Integer argument i of the current command (0 when missing), its string i
    // (empty when missing), its argument and string counts and its indent.
    int32_t Arg(int i) const { return commands ? commands->Arg(line, i) : 0; }
    std::string Str(int i) const;
    std::string_view StrView(int i) const;
    int ArgCount() const { return commands ? commands->At(line).argCount : 0; }
    int StrCount() const;
    int Indent() const { return commands ? commands->At(line).indent : 0; }
    // The current command's move route (null when it has none).
    const Data_MoveRoute* CurrentRoute() const;

    // ---- fields ----------------------------------------------------------------------
    uint8_t isMain = 0;
    int32_t callDepth = 0;
    int32_t line = 0;
    uint8_t waitWindow = 0;
    uint8_t waitMoveRoutes = 0;
    uint8_t waitKeyInput = 0;
    int32_t mapId = 0;
    int32_t mapEventId = -1;
    int32_t commonEventId = -1;
    int32_t waitFrames = 0;
    std::vector<std::unique_ptr<Game_Interpreter>> children;  // at most one
    Game_Interpreter* parent = nullptr;
    int32_t branchState[kBranchStates] = {};
    interp::CommandListPtr commands;  // null while idle
    int32_t eventKey = -1;
    int32_t page = -1;
    // Auto-run common events gathered by Start(true): id, condition and list.
    struct AutoRunEntry {
        int32_t id = 0;
        uint8_t condition = 0;
        int32_t conditionVar = 0;
        int32_t conditionValue = 0;
        interp::CommandListPtr commands;
    };
    std::vector<AutoRunEntry> autoRunCommonEvents;
    int32_t lastCalledCommon = 0;
    std::vector<int32_t> loopIndents;
    std::vector<int32_t> loopCounters;
    int32_t keyboardInputState = 0;
    int32_t padInputState = 0;
    int32_t textEntryHandle = 0;
    int32_t textEntryTarget = 0;
    int32_t textEntryMaxLength = 0;
    std::string textEntryText;
    int32_t textEntryIsText = 0;
    // The font the entry opened with. The kit's default font it draws in is
    // shared (an error box, a load's making of the fonts set it too), so
    // each draw sets it again to this one.
    struct TextEntryFont {
        std::string face;
        int32_t size = 0, thickness = 0;
        bool operator==(const TextEntryFont&) const = default;
    } textEntryFont;
    int32_t keyInputKeyCode = 0;
    int32_t waitDownload = 0;
    int32_t waitCharacterId = -1000;
    int32_t resetRequest = 0;
    int32_t isParallel = 0;
    int32_t pendingResultTarget = 0;
    int32_t pendingResultSource = 0;
    uint8_t waitScroll = 0;
    std::unordered_map<int32_t, int32_t> autoRunStarts;

    // ---- handlers (each returns the dispatcher's result for yield codes) ------------
    bool CommandMessage();
    bool CommandChoices();
    bool CommandCloseChoices();
    bool CommandCloseMessage();
    bool PrepareChoices(int choiceLine);
    void OpenMessage(const std::string& text);
    bool CommandDebugText();
    bool CommandPicture();  // cmd_picture.cpp
    bool CommandEffect();
    void EffectOnCharacter(int type);  // the effect command's character rows
    bool CommandDebugClear();
    bool CommandConditionNumber();
    bool CommandConditionString();
    bool CommandCase();
    bool CommandCaseAlt();
    bool CommandBranchEnd();
    bool CommandLoop();
    bool CommandLoopCount();
    bool CommandLoopBreak();
    bool CommandLoopContinue();
    bool CommandLoopEnd();
    bool CommandJumpLabel();
    bool SkipToSameIndent();
    void JumpToLoopStart();
    void ExitLoop();
    bool CommandVariable();
    bool CommandEventEnd();
    bool CommandEraseEvent();
    bool CommandToTitle();
    bool CommandGameEnd();
    bool CommandMapViewFreeze();
    bool CommandMapViewResume();
    bool CommandWait();
    bool CommandMoveRoute();
    bool CommandWaitMoveRoutes();
    Data_MoveRoute ResolveMoveRoute(const Data_MoveRoute& route, int characterId);
    // With `leafRan` set, a call of a leaf common event may run whole inside
    // the call (RunLeafCall), and *leafRan says whether it did.
    bool CommandCallEvent(bool* leafRan = nullptr);
    bool FirstReportOfThisLine();
    // The call line (210) at `line` as the dispatcher runs it, with the line,
    // the step count and the error location already written back: the call,
    // then the child in place when nothing stands in its way. kStop: the
    // dispatch returns false; kYield: it returns true (Update's loop goes on
    // as afterCall_ says, or runs the child itself); kGoOn: the child has run
    // and this interpreter's commands go on at `line` in the same frame;
    // kLeafGoOn: the same after a leaf call, which left every table as it was.
    enum class CallOutcome : uint8_t { kNone, kStop, kYield, kGoOn, kLeafGoOn };
    CallOutcome RunCallLine(Game_RunState& rs);
    // The call line at `line` (its decoded form `site`) as a whole leaf call,
    // with the line, the step count and the error location already written
    // back, when everything that CommandCallEvent and RunLeafCall would do is
    // known beforehand: false, with nothing changed, otherwise (the call then
    // takes the usual way). True: as RunCallLine's kLeafGoOn.
    bool RunQuickLeafCall(Game_RunState& rs, const interp::CallSite& site);
    // True when nothing that only code outside the inline loop can change
    // stands in the way of a quick call from this interpreter: no child, no
    // rebuild, no wait, the call depth, the watch log off, and the call turns
    // open (CallTurnsClear but the step budget). The inline loop asks once
    // and keeps the answer until it runs anything out of line.
    bool QuickCallsOpen(const Game_RunState& rs) const;
    // The outcome of a call line the inline loop ran and handed back.
    CallOutcome inlineCallOutcome_ = CallOutcome::kNone;
    // ErrorBoxesShown() when this interpreter's dispatch began, or when its
    // last box was noted: a box raised since came from a command it ran.
    uint64_t boxMark_ = 0;
    // Set when a command raised a box that the same command line had raised
    // before in the frame of this run: the dispatch stops after it and the
    // run waits (HoldAfterErrorBox).
    bool holdAfterBox_ = false;
    // Notes a box raised since boxMark_ by the command at `at` of the running
    // list; true (and holdAfterBox_ set) when that line raised one before in
    // the frame of this run (the update of the interpreter at the top of its
    // call chain).
    bool BoxRepeats(int at);
    bool CommandReserveEvent();
    bool CommandImportCommon();
    bool CommandSaveLoad();
    bool CommandSaveRead();
    bool CommandSaveWrite();
    bool CommandXyArray();
    bool CommandXyArrayFile();
    bool CommandXyArrayEdit();
    bool CommandSound();
    bool CommandSpeech();
    bool CommandTransfer();  // cmd_map.cpp
    bool CommandParty();

    // ---- string operation and text entry (cmd_string.cpp) ----------------------------
    bool CommandString();
    // The text entry of source kind 3: false while another entry is open.
    bool StartTextEntry(int32_t flags, const std::string& prefix);
    // The text-entry step of the run loop: false while the entry is still edited.
    bool FinishTextEntry();
    // Stores the entry's text into its target: a number variable takes the
    // number the text starts with (as with the other sources), any other
    // target the text.
    void StoreTextEntry();
    // Extended operations 4 (replace) and 5 (extract) on S with the pattern V.
    void RegexOperation(bool replace, std::string* S, std::string* V);
    // The file operations of the string command (cmd_string_files.cpp). Those
    // returning bool give false when the command ends without storing.
    bool LoadTextFile(std::string* V);
    void WriteTextFile(const std::string& S, const std::string& V);
    void ListFolder(std::string* V);
    bool LoadFileBase64(std::string* V);

    // ---- hidden string codes (hidden_codes.cpp) ---------------------------------------
    // The answer to a hidden code: `text` begins with "<<".
    std::string RunHiddenCode(const std::string& text);

    // ---- key input and input commands (cmd_input.cpp) ---------------------------------
    bool CommandKeyInput();
    bool CommandAutoInput();
    bool CommandInputEnable();
    // One reading of the key-input command: the command at `line`, or at
    // `line` - 1 while it waits (the run loop calls it once per frame then).
    void KeyInputStep();

    // ---- variable operation plus (cmd_variable_plus.cpp) ------------------------------
    bool CommandVariablePlus();

    // ---- database commands (cmd_database.cpp) ------------------------------------------
    bool CommandDb();
    bool CommandDbCsv();
    bool CommandDbInsert();

    // ---- system command (cmd_system.cpp) -------------------------------------------------
    bool CommandSystem();

    // ---- download (cmd_download.cpp) -----------------------------------------------------
    bool CommandDownload();

    // ---- screen colour, transitions, shake and scroll (cmd_screen.cpp) -------------------
    bool CommandScreenColor();
    bool CommandTransitionSet();
    bool CommandTransitionPrepare();
    bool CommandTransitionRun();
    bool CommandShakeScreen();
    bool CommandScrollScreen();
    // The two halves of running a transition, shared with the transfer:
    // freezes the last drawn screen into the capture screen (false while a
    // message or choice window is open or a transition runs), and starts the
    // prepared transition from it.
    static bool CaptureTransitionScreen();
    static void StartTransition();

    // ---- map chips and movement during events (cmd_chips.cpp) ----------------------------
    bool CommandMoveDuringEvent(bool on);
    bool CommandChipSetting();
    bool CommandChangeTileset();
    bool CommandSetMapChips();
    // A chip argument: a literal command chip number, or a variable address
    // whose value is a chip in the program's numbering.
    int ReadChipNumber(int argument);

    // True when any wait field is set (a text entry, a download, a window, a
    // character's or the forced routes, a scroll, key input, frames).
    bool HasWait() const {
        return (textEntryHandle | waitDownload | (waitCharacterId ^ kNoCharacter) | waitFrames) != 0 ||
               (waitWindow | waitMoveRoutes | waitScroll | waitKeyInput) != 0;
    }

private:
    void CopyFrom(const Game_Interpreter& other);
    // Update's loop (see run_loop.cpp) and its wait checks: false where the
    // loop returns.
    void RunLoop(Game_RunState& rs, bool resumeAfterCommands, bool done);
    bool PassWaits(Game_RunState& rs);
    // Runs the child that a call command just started as the next turns of
    // Update's loop would, from inside ExecuteCommands. False, with nothing
    // changed, when Update must take the usual way. True: the child's turn is
    // over; afterCall_ says how Update's loop goes on, and when it is kNone
    // this interpreter's commands run on at `line` in the same frame.
    bool RunChildInPlace(Game_RunState& rs);
    enum class AfterCall : uint8_t { kNone, kLeave, kAtWaits };
    AfterCall afterCall_ = AfterCall::kNone;
    // The whole of a call of a leaf list, when everything the child's turns
    // of Update's loop would do is known beforehand; false, with nothing
    // changed, otherwise. `list` goes back to the spare child.
    bool RunLeafCall(Game_RunState& rs, interp::CommandListPtr& list, int c);
    // True when the turns of Update's loop from a call line to the called
    // child's commands would only count `steps` steps and name the child.
    bool CallTurnsClear(Game_RunState& rs, bool childIsMain, int steps) const;
    // The value of a decoded call argument's place (a literal, a table cell,
    // one of this common event's self numbers, which must be below 10,000),
    // as ReadNumber reads it.
    int CallPlaceValue(const Game_Variables& v, const interp::CallPlace& p) const;
    // CallTurnsClear without the step budget.
    bool CallTurnsOpen(const Game_RunState& rs, bool childIsMain) const;
    // Copies a finished call's result (pendingResult*) with the call line as
    // the error location.
    void CopyCallResult();
    void DestroyChildren();
    void CancelTextEntry();
    void ForgetLinks();
    bool CopyChildResult();
    void ResetRequestRun();
    void StepLimitReached();
    void HoldAfterErrorBox();
    // Reports a database access failure of the command that just ran (the
    // database code raised DbAccessErrorFlag) and clears the flag.
    void ReportDbAccessError();
    // Calls common event c as a child with the argument layout of 210/300.
    void CallCommonEvent(int c, bool* leafRan = nullptr);
    // Sets up the child that runs a call: the spare child when there is one.
    Game_Interpreter& StartChild(interp::CommandListPtr list, int mapEventId, int commonEventId,
                                 int eventKey, int page);
    // Keeps the finished child for the next call (see StartChild).
    void ParkChild();
    // Puts a finished child back in the state of a new interpreter.
    void MakeFresh();
    // Setup for an interpreter in the state of a new one (nothing to reset).
    void SetupFresh(interp::CommandListPtr list, int mapEventId, int commonEventId, int eventKey,
                    int page);
    bool ownsTextEntry_ = false;
    // Set when the entry opened while Esc was just pressed: that press went to
    // whatever the run did before (often an earlier entry in the same frame),
    // so this entry takes Esc only after the key state has moved on.
    bool textEntryEscapeSeen_ = false;
    // The variables' game generation when this run opened its entry: an entry
    // ended after the game changed (a new game, a load) stores nothing.
    uint32_t textEntryGame_ = 0;
    // Branch states past this index are 0 (see MakeFresh).
    int32_t branchUsed_ = 0;
    // A finished child, back in the state of a new interpreter, that the next
    // call reuses instead of allocating one.
    std::unique_ptr<Game_Interpreter> spareChild_;
    // The list of the run that ended last, kept so that a spare child called
    // again with the same list takes it back without copying the pointer
    // (each copy is an atomic count change); see CallList.
    interp::CommandListPtr lastList_;
    // The run form of common event c for a call (see lastList_).
    interp::CommandListPtr CallList(int c);
};

// The interpreter whose command runs now (read by error texts); null outside.
Game_Interpreter* CurrentInterpreter();

// The call chain through `from`, one entry per interpreter ("Ev<id> " when it
// runs for a map event, "Common<index>" when for a common event, then
// " line<n>", n being the line of the call while it waits for a called child).
// upward: from `from` through its callers, joined by " <- \r\n"; downward:
// from the outermost caller through the first child of each, joined by
// " -> \r\n". Empty for null.
std::string BuildCallTrace(const Game_Interpreter* from, bool upward);

// Special-character expansion of texts given to commands, every flag clear
// (ExpandSpecialCharacters, text/expand.h).
std::string ExpandEventText(const std::string& text, int mapEventId, int commonEventId,
                            int mapId);
// A file name or path given to a command: substitution codes only (display
// codes stay text), then the store's backslash marks back into backslashes.
std::string ExpandEventPath(const std::string& text, int mapEventId, int commonEventId, int mapId);

// Gives the game state (data/game_state.h) the operations that make, copy and
// destroy its main interpreter. The runtime calls it before building a game state.
void InstallGameStateInterpreter();
