// Game_State: the saved system state of the running game (tone and flash,
// draw rate, play time and frame counters, key configuration, music and
// background-sound state, window/text/input settings behind the system
// variables, panorama and fog, screen captures) and the main interpreter.
//
// Members named valueN are "game-state value N": the value behind system
// variable N (system_vars.cpp); their meaning belongs to the part that reads them.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class Game_Interpreter;

// One screen-capture slot shown by pictures.
struct CaptureSlot {
    int softImage = -1;
    int graph = -1;
    uint8_t requested = 0;
    uint8_t capturedThisFrame = 0;
};

// The per-tile images of the tile image mode: five parallel lists indexed by
// entry (tile index + 1). Image names are relative to "Data/" like tile sets.
struct TileImageList {
    std::vector<std::string> files;
    std::vector<int32_t> xOffsets, yOffsets;
    std::vector<int32_t> frames;     // at least 1
    std::vector<int32_t> durations;  // frames of the map animation counter per frame, at least 1
    size_t Size() const { return files.size(); }
    void Clear() {
        files.clear();
        xOffsets.clear();
        yOffsets.clear();
        frames.clear();
        durations.clear();
    }
};

// The saved and copied values of the game state, in declaration order.
struct Game_StateValues {
    Game_StateValues();
    float DrawRateFactor = 1.0f;  // 1.0, 0.5 or 0.25 by draw-rate mode
    uint8_t optionByte1 = 0, optionByte2 = 0;  // held and saved
    uint8_t unsavedByte = 0;
    int32_t playTimeSeconds = 0;     // value 29
    int32_t intAfterPlayTime = 0;    // held and saved
    int32_t playTimeMs = 0;          // value 30: ms into the current play-time second
    int32_t musicId = -1;            // system-database sound id of the current music
    std::map<int, int> bgsIds;       // background-sound channel -> sound id
    int32_t framesPerSecond = 0;     // value 31
    int32_t value32 = 0;             // title line
    int32_t value0 = 0;
    int32_t messageWindowX = -1;     // value 1
    int32_t messageWindowY = -1;     // value 2
    int32_t choiceWindowX = -1;      // value 3
    int32_t choiceWindowY = -1;      // value 4
    int32_t value17 = -1, value18 = -1, value19 = -1;  // choice update
    int32_t value7 = 0;              // choice opening
    std::array<int16_t, 3> toneCurrent{0, 0, 0};  // <0 darkens, >0 brightens
    std::array<int16_t, 3> toneTarget{0, 0, 0};
    std::array<int16_t, 3> toneOrigin{0, 0, 0};
    int16_t toneFramesLeft = -1;     // -1: no tone change running
    int16_t toneFrames = -1;
    std::array<int16_t, 3> flashColor{0, 0, 0};
    int16_t flashFramesLeft = -1;    // the flash shows while above 0
    int16_t flashFrames = -1;
    int32_t savedFlag = 0;           // value 24 (save cache)
    int32_t drawRateMode = 0;        // value 33: 0..2
    int32_t baseFontSize = 22;       // value 8
    int32_t panoramaImage = -1, panoramaValue67 = 0, panoramaValue68 = 0;  // values 66..68
    int32_t fogImage = -1, fogValue62 = 0, fogValue63 = 0, fogValue64 = 0, fogValue65 = 255;  // 61..65
    int16_t playerOption = 0;        // value 36
    int32_t keyRepeatDelay = 16;     // value 15, frames
    int32_t keyRepeatInterval = 5;   // value 16, frames
    int32_t lastSaveSlot = -1;       // value 25
    uint8_t moveDuringEvents = 0;
    int16_t value5 = 0, value6 = 0;  // message-window drawing
    uint8_t mapViewRunning = 1;
    int16_t value37 = 2;             // follower refresh
    int32_t value39 = 0;
    int16_t value40 = 0, value41 = 0;  // text-input box
    int32_t value38 = 0;             // key input, 0..3
    int32_t value9 = 120, value11 = 1000000, value10 = 1;  // message window
    int8_t value14 = 1;              // choice layout
    int32_t scrollValue = 0;
    int32_t value21 = 0, value73 = 0;
    int32_t transitionIndex = -1, transitionDuration = 20;  // the transition command's settings
    uint8_t transitionFlag = 0;
    std::vector<std::string> partyTexts;
    std::vector<std::map<int, std::string>> partyTextMaps;
    std::vector<int32_t> followerOptions = std::vector<int32_t>(5, -1);  // values 87..91
    int32_t value22 = 0;             // choice drawing, 0..3
    int32_t panoramaValue = 0, fogValue = 0;
    int32_t value59 = 0, value60 = 0;
    int32_t decideKeyCode = 144, cancelKeyCode = 145, subKeyCode = 146;
    int32_t decidePadBits = 16, cancelPadBits = 32, subPadBits = 64;
    int32_t frameCounter = 0;        // value 28, modulo 10,000,000
    std::string messageSideText1, messageSideText2;  // system strings 26, 27
    int32_t musicMasterVolume = 100, bgsMasterVolume = 100, seMasterVolume = 100;  // 100..102
    std::string musicName;
    int32_t musicVolume = 0;         // value 95
    int32_t musicValue1 = 0, musicValue2 = 0;
    std::map<int, std::string> bgsNames;
    std::map<int, int> bgsVolumes;   // value 97 per channel
    std::map<int, int> bgsValues1, bgsValues2;
    std::string panoramaName, fogName;  // system strings 30, 31
    std::string text1, text2, text3;    // held and saved
    uint8_t mouseCursorAlwaysShown = 1;  // value 74
    uint8_t playerByteCopy = 1;
    int32_t value49 = 0, value42 = 1, value50 = 0, value23 = 10, value121 = 0;
    TileImageList tileImages;        // tile image mode's per-tile images, not saved
    int32_t value123 = 0, value122 = 0, value125 = 5, value127 = 0;
    int32_t value129 = 100, value130 = 100, value131 = 0, value132 = 0;
    // The ranges a script's write keeps these values in; a load keeps them there too.
    static constexpr int32_t kDiagonalPercentMax = 10000;   // values 129, 130
    static constexpr int32_t kCameraOffsetLimit = 99999;    // values 131, 132 (either sign)
    static constexpr int32_t kFontThicknessMax = 10;        // value 125 (from 1)
    uint8_t padPovEnabled = 1;       // value 134
    uint8_t padStickEnabled = 1;     // value 135
    int32_t tileDrawingSwitch = 0;   // the tile image mode (1: tiles drawn from tileImages)
    int32_t effectSwitch = 0;
    int32_t effectValue1 = 0, effectValue2 = 0;
    // Two slots of four groups of three: a0 a1 a2 b0 b1 b2 c0 c1 c2 d0 d1 d2.
    std::array<std::array<int32_t, 12>, 2> effectBlock{};
    int32_t value26 = 14, value27 = 14;  // choice drawing and mouse hit test
    std::string text4;               // held and saved
    std::vector<std::string> fontSlotFaces = std::vector<std::string>(5);
    std::string fontFaceText;
    std::vector<int32_t> fontFaceList = std::vector<int32_t>(5, 0);
    int32_t interfaceLanguage = -1;  // UiLanguage to restore on loading; -1 keep
    // Copy of Game_Input's enable flags: 14 button/direction bytes, 256 key
    // bytes, mouse, pad.
    std::array<uint8_t, 14> inputEnableButtons;
    std::array<uint8_t, 256> inputEnableKeys;
    std::array<uint8_t, 2> inputEnableDevices;
    int32_t padTriggerMode = 1;      // value 146
    int32_t musicPan = 0;            // value 93
    std::map<int, int> bgsPans;      // value 94 per channel
    int32_t selectedBgsChannel = 0;  // value 99
    std::vector<int32_t> switchCopy; // one entry: the runtime switch of system variable 150
    uint8_t pathOption = 1;
    // Tile layers drawn through the mask screen (1) or without it (0: switched
    // off by the effect command; -1: never switched, as at a new game). Saved
    // in the block's map effect place (after the effect block); saves written
    // before it was kept there hold 0, which draws as off.
    int32_t tileMaskMode = -1;
    // A block read into a snapshot (not the running game) keeps what the save
    // held of the running system's values, which the block carries beside the
    // members: the full-screen scaling mode and the global text map (the
    // raw-text switch is switchCopy). The snapshot is written with them (a
    // save-file variable write), so that changing one variable of a save
    // leaves the others as the save had them; a state that never read a save
    // (the running game, a new game) writes the running values.
    uint8_t holdsSavedSystem = 0;
    int32_t savedScalingMode = 0;
    std::map<std::string, std::string> savedTextMap;
};

// The game state owns the main interpreter but cannot know its type: the
// interpreter layer installs these operations (InstallGameStateInterpreter in
// interp/interpreter.h; the runtime calls it in InitGlobals). Without them a
// game state has no main interpreter (MainInterpreter() is null).
struct MainInterpreterOps {
    Game_Interpreter* (*create)() = nullptr;                       // a new, idle interpreter
    Game_Interpreter* (*copy)(const Game_Interpreter& from) = nullptr;
    void (*assign)(Game_Interpreter& to, const Game_Interpreter& from) = nullptr;
    void (*destroy)(Game_Interpreter* interp) = nullptr;
    void (*startMain)(Game_Interpreter& interp) = nullptr;         // Start(true)
    bool (*isRunning)(const Game_Interpreter& interp) = nullptr;
};
void SetMainInterpreterOps(const MainInterpreterOps* ops);
const MainInterpreterOps* GetMainInterpreterOps();

struct MainInterpreterDeleter {
    void operator()(Game_Interpreter* interp) const;
};
using MainInterpreterPtr = std::unique_ptr<Game_Interpreter, MainInterpreterDeleter>;

class Game_State : public Game_StateValues {
public:
    // Builds and starts the main interpreter, sets the defaults, then
    // ResetScreenDefaults.
    Game_State();
    // Copies every value and the main interpreter. Kit handles (capture slots,
    // capture screen) stay with the object that made them: a copy starts with
    // -1 and releases nothing, and an assignment keeps the target's own.
    Game_State(const Game_State& other);
    Game_State& operator=(const Game_State& other);
    // Releases the capture soft images, graphs and the capture screen it owns.
    ~Game_State();

    // Defaults that depend on the screen (called again by the start-up once
    // the screen size, scale and tile size are known).
    void ResetScreenDefaults();
    // Once per frame: tone and flash countdowns by FrameMultiplier, effect
    // countdowns, clears the captured-this-frame flags.
    void UpdateToneAndFlash();
    // resetOnly: draw brightness 255. additivePass: add-blend box of the
    // positive tone channels over the game screen (blend mode stays add).
    // Otherwise: darkening draw brightness 255 + negative channel; outRgb (3
    // ints) receives it when given.
    void DrawScreenTone(bool additivePass, bool resetOnly, int* outRgb);
    void EnsureCaptureScreen();
    // kind 1/2: capture the current draw target into slot 1/2 when it is empty
    // or requested and not yet captured this frame; returns 1 when taken.
    // kind 99: remake the graphs from the soft images; returns 0.
    int CaptureScreen(int kind);
    // Deletes both capture slots and the capture screen (a live load: the
    // game left behind takes its captures with it).
    void ReleaseCaptures() { ReleaseKitHandles(); }
    // A live load's apply starts without the captures of the game it may
    // replace: they are set aside (the slots and the capture screen start
    // empty), handed back by a put-back (what the apply made meanwhile goes)
    // and released for good once the loaded game stays.
    void SetCapturesAside();
    void SettleCapturesAside(bool putBack);

    // The game-state save block (game_state_save.cpp). WriteSave returns 1;
    // ReadSave returns false when the stream ran out or a count is damaged.
    int WriteSave();
    // setGlobals false (the scratch copy of a live load, read again live once
    // the load goes ahead) leaves the interface language and the full-screen
    // scaling mode that system variable 140 reads as they are.
    bool ReadSave(bool live, bool setGlobals = true);

    Game_Interpreter* MainInterpreter() const { return mainInterpreter.get(); }
    // True while the main interpreter runs a list (false without one).
    bool MainInterpreterRunning() const;

    MainInterpreterPtr mainInterpreter;
    // The typed-text entry: 1 while one runs, 0 confirmed, -1 cancelled (not saved).
    int32_t textEntryResult = 0;
    int captureScreen = -1;  // kit graph made by EnsureCaptureScreen
    std::array<CaptureSlot, 2> captures{};

private:
    void ReleaseKitHandles();
    // Held by SetCapturesAside; owned as the live slots are (never copied).
    struct CapturesAside {
        bool held = false;
        std::array<CaptureSlot, 2> slots{};
        int screen = -1;
    };
    std::unique_ptr<CapturesAside> capturesAside;
};

// The live game state. Built and destroyed by InitGlobals()/ShutdownGlobals()
// in the global order; tests may rebuild it.
extern std::unique_ptr<Game_State> gGameState;
Game_State& LiveGameState();  // builds it on first use when missing
void CreateLiveGameState();
void DestroyLiveGameState();

// Clamps the mode to 0..2 and sets the live game state's mode and
// DrawRateFactor (1, 0.5, 0.25).
void SetDrawRateMode(int mode);
extern int DrawRateModeCopy;  // global copy of the draw-rate mode

// Values that belong with the game-state save block but are not members.
// The global text map (saved and restored by a live load).
extern std::map<std::string, std::string> GlobalTextMap;
// Runtime full-screen scaling mode (system variable 140), 0..1.
extern int FullScreenScalingMode;
// Runtime switch of system variable 150 (the raw-text mode), 0..1.
extern int RawTextMode;
