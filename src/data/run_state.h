// Game_RunState: the running game's state that is never saved. It selects the
// phase (runState), carries the hand-over requests between the subsystems
// (message and choice texts, the pending map transfer, transitions, the rebuild,
// per-frame reload requests), the two full-screen work screens, timing stamps,
// cursor clipping and the reserved sound rows.
//
// One global instance, reached through RunState(). It is built by InitGlobals()
// (core/globals.h) and can be rebuilt by tests with ResetRunState().
//
// Requests are plain fields: one side sets them, the side that acts on them
// clears them, in the same frame when the reader runs later, else in the next.
//
// Interpreter links (messageOwner, choiceOwner, currentInterpreter) point at
// Game_Interpreter objects that never move while linked (each lives in its own
// heap record). An interpreter that is destroyed while linked must clear the
// links that name it (ForgetInterpreter does it for the fields of this object).
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class Game_Interpreter;
class Game_Panorama;
class Game_Fog;

// An int shared with the download worker thread: atomic, yet copyable so that
// Game_RunState keeps its member-wise copy assignment.
class SharedInt {
public:
    SharedInt(int v = 0) : value_(v) {}
    SharedInt(const SharedInt& other) : value_(other.load()) {}
    SharedInt& operator=(const SharedInt& other) { store(other.load()); return *this; }
    SharedInt& operator=(int v) { store(v); return *this; }
    operator int() const { return load(); }
    int load() const { return value_.load(std::memory_order_relaxed); }
    void store(int v) { value_.store(v, std::memory_order_relaxed); }
private:
    std::atomic<int> value_;
};

// Values of runState.
constexpr int RUN_STATE_END = -1;
constexpr int RUN_STATE_START = 0;
constexpr int RUN_STATE_RUNNING = 1;

// The step limit of the interpreters per frame; the error box sets
// stepsThisFrame to it to stop every interpreter for the rest of the frame.
constexpr int MAX_STEPS_PER_FRAME = 5000000;

class Game_RunState {
public:
    Game_RunState();
    // Releases the work screens, soft images and transition images (never
    // creates anything, so it is safe after the kit has shut down).
    ~Game_RunState();
    Game_RunState(const Game_RunState&) = default;
    Game_RunState& operator=(const Game_RunState&) = default;  // member-wise

    // Deletes and recreates both work screens at the game size cut down to a
    // multiple of ScreenScale, empties loadedSoftImages, deletes the transition
    // and rule images (both -1 afterwards) and sets reservedCommonEvent to -1.
    void ResetScreens();
    // The work screens, the rule and transition images and the images loaded
    // for pixel reads, as one set: taken out of the run state (which holds
    // none after), put back in (what it held released first), or released.
    struct Screens {
        int work1 = 0, work2 = 0, rule = -1, transition = -1;
        std::vector<std::pair<std::string, int>> softImages;
    };
    Screens TakeScreens();
    void PutScreens(Screens screens);
    static void ReleaseScreens(Screens& screens);
    // mode -1 keeps cursorClipMode, other values set it clamped to 0..1; then
    // clips the cursor to the game screen (window mode, mode 1, clipping
    // allowed) or releases it.
    void UpdateCursorClip(int mode);
    // Once per drawn frame: draws the running transition, starts a prepared
    // one (transitionOnly) or ends it. Draws nothing unless transitionRunning.
    void DrawTransition();
    // index >= 0: the rule image named by item 0 of data `index` of system-DB
    // type 11; -2: reload the current name (duration and flag unchanged);
    // other negatives: a plain fade. Returns flag (or the kept flag for -2).
    bool SetTransitionImage(int index, int duration, bool flag);
    // After the system database is loaded: reservedSoundRows[k] = data count of
    // type k+1 minus 10 (-11 when the type is missing); fileSoundCounts zeroed.
    void StoreSystemDbCounts();
    // Clears every interpreter link of this object that names `interp`.
    void ForgetInterpreter(const Game_Interpreter* interp);

    // ---- fields, in declaration order --------------------------------------
    int runState = RUN_STATE_START;       // -1 end, 0 start phase, 1 running phase
    std::string messageText;              // pending message; taken and emptied by the message window
    std::string secondMessageText;        // written beside messageText, read back by the message command
    std::string transitionImageName;      // file path of the transition image
    std::string choiceText;               // choices joined by line feeds
    int messageOwnerKind = -1;            // 1 an interpreter owns the shown message, -1 none
    int messageParam = 99;                // set by the message and choice commands
    int messageOpenDelay = 1;             // system variable 10 as the message command ran; the window's open delay
    int choiceStartValue = 0;             // set to 0 by the message and choice commands before choices open
    int choiceCount = 0;
    int choiceCancelValue = 0;
    int choiceFlags = 0;                  // bit 2 read by the choice window
    int choiceIndent = -1;                // indent of the choice command in its owner's list
    int reservedCommonEvent = -1;         // started by the main interpreter when idle; -1 none
    uint8_t messageWindowBusy = 0;        // a message or choice window is open
    uint8_t transferPending = 0;          // a map transfer is requested
    uint8_t transitionRunning = 0;
    int transferMapId = 0;
    int transferX = 0;
    int transferY = 0;
    int transferDirection = 0;            // numpad digit
    Game_Interpreter* messageOwner = nullptr;  // its wait is released when the window closes
    Game_Interpreter* choiceOwner = nullptr;
    uint8_t messageWithChoice = 0;        // message shown together with a following choice
    uint8_t choiceWithMessage = 0;        // those choices have closed: the message closes too
    uint8_t screenFrozen = 0;             // nothing is drawn or presented
    uint8_t transitionFlag = 0;
    uint8_t transitionIsFade = 1;         // 1 plain fade, 0 through an image
    int transitionCountdown = 20;         // frames left; lowered by FrameMultiplier, floor -10
    int transitionDuration = 20;
    int transitionImage = 0;              // graph handle; 0 or -1 none
    int workScreen1 = 0;                  // graph: the screen captured for a transition
    uint8_t transitionOnly = 0;           // the frame draws only the transition until it starts
    uint8_t rebuildRequested = 0;         // the next frame update rebuilds; boxes wait until then
    int workScreen2 = 0;                  // graph: the still of the map-view freeze command
    int messageWindowValue = 0;           // 1 while the message window is open (system variable 12)
    uint8_t messageWindowByte = 0;        // the message text is complete; written each frame by the message window
    uint8_t closeMessageRequested = 0;
    int infoDisplayMode = 0;              // test-play information display
    int selectedChoice = -1;              // highlighted choice while the choice window takes input, else -1 (system variable 20)
    uint8_t closeChoiceRequested = 0;
    uint8_t tileRendererResetRequested = 0;
    int64_t frameStampsUs[5] = {0, 0, 0, 0, 0};  // newest first: logic-update durations in µs
    int64_t drawTimeUs = 0;               // µs the last drawn frame took
    int osPlatformId = 2;                 // the font-size clamp's platform id (2: the current family)
    std::string messageCommandText;       // read as a system string
    std::vector<std::string> messageHistory;  // the last ten message texts, newest first
    uint8_t eventGraphicsReloadRequested = 0;
    std::string choiceTexts[10];
    int textInputResult = 0;
    int textInputValue = 0;
    int midiSong = -1;                    // MIDI song being played + 1
    uint8_t midiPaused = 0;
    int systemValueA = 0;                 // two ints read as system variables
    int systemValueB = 0;
    int reservedSoundRows[3] = {0, 0, 0}; // first of 10 rows reserved at the end of system-DB types 1..3
    int fileSoundCounts[3] = {0, 0, 0};   // reserved rows of each kind in use
    uint8_t panoramaChanged = 0;
    uint8_t fogChanged = 0;
    int soundValue = 0;
    std::map<int, int> bgsChannelValues;  // per background-sound channel
    int stepsThisFrame = 0;               // interpreter steps this frame; the interpreters stop at MAX_STEPS_PER_FRAME
    int oldTextMode = 0;                  // 1 for games of data version 202 or lower
    int mapSoundValue = 0;
    int cursorClipMode = 1;               // 1 clip the mouse to the game screen in window mode
    int cursorClipAllowed = 0;            // clipping and its function key work only while non-zero
    SharedInt downloadValue = 0;          // set to -1 by the download worker thread
    uint8_t tileLayersReloadRequested = 0;
    std::string lastErrorText;            // the last error shown by the error box
    uint8_t mapChipsChanged = 1;
    Game_Interpreter* currentInterpreter = nullptr;  // whose command runs now
    int tileRendererValue = 0;
    int sleepDebtMs = 0;                  // ms slept by the three-frame budget, taken off the next precise sleep
    int screenPositionCache[6] = {-99999, -99999, -99999, -99999, -99999, -99999};
    int playSecondStartMs = 0;            // tick at which the current second of play time began
    int transitionKind = -1;              // 0 through an image, other values a fade; -1 none
    int ruleImage = -1;                   // graph used by the running image transition
    int transitionDrawCount = -1;
    int transitionTotal = -1;
    int editedDataReloaded = 0;           // the rebuild shows one empty frame
    Game_Panorama* panorama = nullptr;    // set by the scene rebuild
    Game_Fog* fog = nullptr;
    int messageFlag = 0;
    int moveErrorLocation[4] = {-1, -1, -1, -1};  // map, map event, common event, line
    int windowUnfocused = 0;
    int unfocusedSinceMs = 0;
    int unfocusedTotalMs = 0;             // ms the loop was held in the background
    int choiceWindowValueA = -1;          // mouse x at the last change of the highlighted choice (-1 after a close), read by F2
    int choiceWindowValueB = -1;          // mouse y of the same
    int startedMapEventId = -1;           // map event started this frame by the main interpreter
    uint8_t sceneGraphicsReloadRequested = 0;
    std::vector<std::pair<std::string, int>> loadedSoftImages;  // (name, soft-image handle)
    // The load lines of parallel events already reported as refused, each
    // once: (map, map event, page, line) of a map page, (-1, -1, common
    // event, line) of a common event.
    std::vector<std::array<int, 4>> refusedParallelLoads;
    // The same for the test-play report of a call of an event that does not
    // exist, made from a parallel event's line.
    std::vector<std::array<int, 4>> toldParallelMissingCalls;
};

// The global instance. Valid between InitGlobals() and ShutdownGlobals();
// RunState() creates it on first use when nothing has built it yet.
extern std::unique_ptr<Game_RunState> gRunState;
Game_RunState& CreateRunState();
inline Game_RunState& RunState() {
    if (!gRunState) [[unlikely]]
        return CreateRunState();
    return *gRunState;
}
// Replaces the global instance with a freshly constructed one.
void ResetRunState();
// Destroys the global instance (ShutdownGlobals).
void DestroyRunState();

// Set by the save-load command when a save was loaded during the frame; the
// frame update then stops after the interpreters and the next frame's rebuild
// clears it.
extern bool LoadedThisFrame;
// Factor of the frame period and of the per-frame counters (1 normally).
extern int FrameMultiplier;
// Non-zero while the game runs as a test play (--test-play).
extern int TestPlayMode;

// Wrap-safe difference of two millisecond ticks (a - b).
inline int TickDiffMs(int a, int b) {
    return static_cast<int>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
