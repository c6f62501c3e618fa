// Save files and the save cache.
//
// A save command writes the running game itself into its file (nothing is
// copied). A file is never read straight into the running game: a
// Game_Snapshot is a complete copy of what a save holds, and the cache keeps
// one snapshot per save path read (keyed by the path with ASCII letters
// lower-cased), knows which of them mirror their files, and collects variable
// writes into save files so that each changed file is written once per frame.
//
// Safety rules kept here:
// - every file is replaced atomically (temporary file, checked writes, flush,
//   rename, folder sync; platform KitAtomicFile, written while the body is
//   built and compressed): a failed write leaves the old save, reports the
//   failure and is never taken for success;
// - a save file is read whole and its body decoded through a small window
//   while it is parsed into a scratch snapshot (the decoded body is never held
//   whole); its markers, title, version, sizes and check value are tested
//   before anything of the running game changes, and damage is settled before
//   any other refusal; a damaged or foreign save is refused (renamed
//   ".broken" / ".anotherGame" without ever replacing a file) and the game goes
//   on unchanged.
// Main thread only.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "data/database.h"
#include "data/game_state.h"
#include "data/save_blocks.h"
#include "data/save_file.h"
#include "data/variables.h"
#include "data/xy_arrays.h"

class Game_Snapshot {
public:
    // A new, empty game: fresh game state, variables linked to it, empty
    // variable database and XY arrays, the registered blocks' empty parts.
    Game_Snapshot();
    Game_Snapshot(const Game_Snapshot&) = delete;
    Game_Snapshot& operator=(const Game_Snapshot&) = delete;

    // Body items after the version: every block in order.
    void WriteSave() const;
    // Reads every block into this snapshot only. Offsets of the game-state and
    // variables blocks are kept; `ends`, when given, receives the stream
    // position after each block; `liveBytes`, when given, the bytes of the
    // game-state block, which a live load reads again into the running game.
    // False on damage (or when the read was refused for memory).
    bool ReadSave(std::vector<int32_t>* ends = nullptr, std::vector<uint8_t>* liveBytes = nullptr);

    std::unique_ptr<Game_State> gameState;
    std::unique_ptr<Game_Variables> variables;  // linked to gameState
    Game_Database variableDb;
    Game_XyArrays xyArrays;
    std::array<std::unique_ptr<SavePart>, static_cast<size_t>(SaveBlockId::Count)> parts;
    int64_t fileTime = 0;
    int32_t checkStamp = -1;

    // Set by ReadSave: what the blocks read into objects of their own (the
    // map and player parts) hold, which a live load makes again.
    int64_t remadeByApply = 0;
    // Set by ReadSave: where the game-state and variables blocks begin.
    int32_t gameStateOffset = -1;
    int32_t variablesOffset = -1;

private:
    // What the snapshot's variables reach of the map and the party: the map
    // and player parts (their saved map id, events and party members).
    class Characters final : public VarMapLink {
    public:
        explicit Characters(Game_Snapshot& snap) : snap_(snap) {}
        int CurrentMapId() override;
        VarCharacter* MapEvent(int eventId) override;
        VarCharacter* PartyMember(int member) override;

    private:
        Game_Snapshot& snap_;
    };
    Characters characters_{*this};
};

// What the save layer needs of the runtime above it; installed by the runtime
// (core). Every member may be empty (then nothing happens / the default holds).
struct SaveRuntimeHooks {
    std::function<bool()> replayPlaying;   // SaveGame does nothing while a replay plays
    std::function<int32_t()> playSecond;   // playSecondStartMs: the cache's current second
    // Sets rebuildRequested and returns its old value (boxes of the save layer
    // are shown with it cleared).
    std::function<uint8_t(uint8_t)> swapRebuildRequested;
    std::function<void()> endGame;         // runState := -1 (a save of a newer program)
    std::function<void()> exitGame;        // a live load without variable-database data
    // The save command, before SaveGame: the input-enable flags go into the
    // running game state (a live load restores them).
    std::function<void()> beforeSave;
    // Every capture of the running game, first: state kept elsewhere while the
    // game runs (the sound now playing) goes into the running game state.
    std::function<void()> beforeCapture;
    // After that capture's file is written (or failed): what beforeCapture
    // changed for the save only goes back.
    std::function<void()> afterCapture;
    // A live load, after the file proved sound: before the blocks are handed
    // over (stop music, release graphs and captures, request the rebuild) and
    // after (sounds, key configuration, transition, title line).
    std::function<void()> beforeApply;
    // A live load, once the game state is read and before the pictures are:
    // what the loaded text pictures are laid out with (the fonts made again,
    // the font faces the game state keeps).
    std::function<void()> beforePictures;
    std::function<void(int16_t version)> afterApply;  // the version of the file applied
    // A live load's apply is over. `putBack`: it was refused and the running
    // game put back from its copy (what beforeApply set aside of it and a
    // save does not hold, its interpreters, goes back at the rebuild); false:
    // the loaded game stays, or the game ends.
    std::function<void(bool putBack)> applySettled;
    // A live load, after the file proved sound and before beforeApply: checks
    // what the load needs beyond the file (the map file the save stands on)
    // with the running game untouched. 1: the load goes on; 0 refuses it (the
    // hook has shown why); -1: the save holds what no game on that map file
    // could have saved, and is refused as damaged. `version` and `utf8` are
    // those of the file. *builds (0 when the hook leaves it): what the apply
    // will build from the game's own files beyond what the blocks hold (the
    // events made at run time, made again from their templates' records),
    // charged to the load before anything is applied.
    std::function<int(const Game_Snapshot&, int16_t version, bool utf8, int64_t* builds)> checkApply;
    // True when the save's map block holds no map while the game has maps to
    // stand on: a save never played (one that only save-file variable writes
    // made). Empty: false.
    std::function<bool(const Game_Snapshot&)> standsOnNoMap;
    // A replay load: run state 0, replay playback from the part (null: the save
    // holds no replay).
    std::function<void(SavePart* replay)> startReplay;
    // Shows a box of the save layer (tests catch them here); empty: ShowErrorBox.
    std::function<void(bool flush, const std::string&, const std::string&, const std::string&)> box;
    // Memory the program may still use, in bytes (0: unknown, taken as enough).
    std::function<uint64_t()> usableMemory;
    // The pixel bytes of the running game's images a live load lets go of
    // before its first frame decodes the loaded game's (the graphic caches,
    // the pictures' images), each pixel store once. Empty: none.
    std::function<int64_t()> imagesFreedByLoad;
    // A millisecond clock for the spacing of end-of-frame writes (tests);
    // empty: KitGetTickMs.
    std::function<int32_t()> clockMs;
};
void SetSaveRuntimeHooks(SaveRuntimeHooks hooks);
// The most memory a load may hold beyond what the game held before it (the
// read, its parse into a scratch snapshot and the live apply, counted as
// allocated: zm::CountedMemory), whatever the memory left.
constexpr int64_t kSaveMaxLoadBytes = int64_t{1} << 30;
// The largest save body written (0: the usual limit). Tests only.
void SetSaveBodyLimitForTests(int64_t bytes);
// The most a load may hold (0: kSaveMaxLoadBytes). Tests only.
void SetSaveLoadCeilingForTests(int64_t bytes);
// The most a live load's apply may build beyond what its read held (within
// the ceiling); negative: what the ceiling leaves (the default).
void SetSaveApplyLimitForTests(int64_t bytes);
// Tests: the next live load's apply fails as an allocation the system refuses
// (std::bad_alloc) would, once the loaded map is in place.
void SetSaveApplyFailureForTests(bool fail);
// Tests: every read of a save file's bytes fails as the system refusing it
// with `error` would (EACCES: a save of another user); 0: reads as usual.
void SetSaveReadFailureForTests(int error);
// The seed of a save's random header bytes and scrambling (0: the clock), so
// that two saves of one state make the same file. Tests only.
void SetSaveSeedForTests(uint32_t seed);
SaveRuntimeHooks& SaveHooks();
// True while the running game is captured for the copy a live load keeps to
// put back (never written to a file): the blocks hold everything the running
// game holds, whatever a save leaves out (the map's tiles under system value
// 127).
bool CapturingRunningGameCopy();
// True while that copy is read back into the running game (a live load refused
// in its apply puts the game back): the runs it was taken in go on, so what a
// load sets back for a run the save cut off (an event's facing) stays.
bool RestoringRunningGameCopy();

// The states of a pending write of Game_SaveCache::pendingWrites.
constexpr int32_t kWriteOfThisFrame = 1;
constexpr int32_t kWriteWaitsForItsSecond = 2;

class Game_SaveCache {
public:
    // key -> snapshot; shared so that a write into a snapshot keeps it while a
    // box raised by that write flushes (and a failed flush drops it).
    std::unordered_map<std::string, std::shared_ptr<Game_Snapshot>> byPath;
    // key -> 1 while the snapshot mirrors its file (written or read). A slot
    // without a file keeps no flag: its next read looks at the file system.
    std::unordered_map<std::string, uint8_t> writtenFlags;
    // key -> (path as built, kWriteOfThisFrame when it waits for the end of
    // its frame, kWriteWaitsForItsSecond once an end of a frame has passed
    // it by (FlushDueSaves); 0 none)
    std::map<std::string, std::pair<std::string, int32_t>> pendingWrites;
    // key -> a file whose load was refused for lack of memory: its size and
    // write time, and what the load needed at least (with `images`, what the
    // first frame's images take, before what the load lets go of: held
    // against the memory left alone, not the load's ceiling).
    struct RefusedRead {
        int64_t size = 0;
        int64_t fileTime = 0;
        uint64_t needed = 0;
        bool images = false;
        // Refused for what only a live load builds (the copies of events made
        // at run time): a read that applies nothing needs only the parse.
        bool liveOnly = false;
    };
    std::unordered_map<std::string, RefusedRead> refusedReads;
    // key -> a file a save-file variable read (221, system variable 24) found
    // unreadable and reported (a folder, pipe or device, too large, refused
    // for memory): its size and write time. Later variable reads of the same
    // file answer as a missing save without a box; a load, a save and a
    // variable write still report it.
    std::unordered_map<std::string, RefusedRead> reportedToReads;
    // key -> a save found missing by a variable read, with the look that
    // found it: the nearest folder of its path that exists (its host path)
    // and that folder's stamp (modification time, inode). While the stamp
    // holds, nothing was made, removed or renamed in that folder, so the next
    // read answers "missing" after one look (one stat) in place of the path
    // guard's full lookup of every step of the path.
    struct MissingLook {
        std::string folder;
        int64_t mtimeNs = 0;
        uint64_t inode = 0;
    };
    std::unordered_map<std::string, MissingLook> missingLooks;
    // The variable reads' looks at the file system (tests and benchmarks):
    // full lookups of a save's path, and the one-stat looks at a missing
    // save's folder.
    int64_t pathLookups = 0;
    int64_t folderLooks = 0;
    // key -> the strings the last write of the file cut (past what a save
    // holds), as reported: the same cut again is not reported again.
    std::unordered_map<std::string, SavedTextCuts> textCutsReported;
    // key -> when the end of a frame last wrote its pending variables
    // (FlushDueSaves); files written more often wait.
    std::unordered_map<std::string, int32_t> lastFrameWriteMs;
    // Save files written (tests and benchmarks count them).
    int64_t filesWritten = 0;
    // The most the last read held at once beyond what the game held before
    // it (its count), and what the live apply of the last load held at most
    // (tests and benchmarks).
    int64_t lastReadPeak = 0;
    int64_t lastApplyPeak = 0;

    // Mode 1: a save by an event command; 2: a pending write at the end of the
    // frame; 0: no message. True when the file was written.
    bool WriteSaveFile(int mode, const std::string& path);
    // SaveGame: writes the running game itself into `path` (no snapshot is
    // copied or kept; the next read of the file takes the file). Boxes and
    // results as WriteSaveFile with mode 1.
    bool WriteRunningGame(const std::string& path);
    // 1: the snapshot is current (and applied / replay started); 2: no file;
    // 0: failure (reported where the Parts report it).
    int32_t LoadSaveFile(int32_t slot, bool apply, bool replay, const std::string& baseName);
    // Drops every snapshot without a write pending from this frame; returns
    // how many. A write that waits for its second is made first (its
    // snapshot goes too), as the end of its frame would have made it.
    int32_t EvictSnapshots();
    void DropSnapshot(const std::string& path);
    // kind 0 saving, 1 loading.
    bool EnsureMemory(uint64_t bytes, int kind, const std::string& key, const std::string& path);
    void ReportMemoryShortage(int kind, int64_t available, int64_t needed, const std::string& path,
                              const std::string& extra);
    // Every refusal of a load for memory: the loading memory box names what
    // the load needs at least (before the parse: the file or the decoded
    // body; during it: what it held and what it was about to take), the part
    // of the memory left that a load may use, and the memory left.
    void ReportParseShortage(int64_t needed, int64_t budget, int64_t left, const std::string& path);
    // A body larger than this player loads (kSaveMaxLoadBodyBytes): its size
    // and the limit; the file is kept.
    void ReportTooLargeToLoad(int64_t bodyBytes, const std::string& path);
    void Clear();

    Game_Snapshot& SnapshotFor(const std::string& key);  // creates

private:
    void MarkSaveFileBroken(const std::string& path);
    // Reads the title and version. 1: this game's; 0: not read, or refused
    // (renamed aside, reported); -1: `bodySound`, asked before a refusal, found
    // the body damaged (nothing done).
    int ReadSaveTitle(const std::string& path, const std::function<bool()>& bodySound);
    void ClearPending(const std::string& key);
    // liveBytes: the game-state block as read (Game_Snapshot::ReadSave).
    // false (the game ended) when a database file is damaged.
    // `aside`, when given, takes the system and user databases of the game
    // before the load (the apply reads them again from their files).
    struct DatabasesAside {
        bool taken = false;
        Game_Database system, user;
    };
    bool ApplyToRunningGame(Game_Snapshot& snap, std::vector<uint8_t> liveBytes, bool utf8,
                            DatabasesAside* aside = nullptr);
    // The running game's blocks as a save of it holds them, in memory (no
    // file); false when memory is short.
    bool WriteRunningGameBlocks(std::vector<uint8_t>* blocks);
    // Puts back a game taken by WriteRunningGameBlocks (a live load whose
    // apply was refused); false when that could not be done.
    bool RestoreRunningGame(std::vector<uint8_t> blocks);
    // LoadSaveFile's steps once the cache has not answered; `progress` tells
    // how far they came (for the report of a failed allocation). Its stages
    // and what they share: LoadRun (save_cache.cpp).
    struct LoadRun;
    int32_t ReadSaveFile(int32_t slot, bool apply, bool replay, const std::string& path, int* progress);
    // Builds the body with `writeBlocks`, encodes it and replaces the file.
    bool WriteBody(int mode, const std::string& path, const std::function<void()>& writeBlocks);
};

// Thrown by a live load's apply when a stop signal came meanwhile: the run is
// ending, so the apply stops where it is and nothing is put back (the game
// ends). StopSaveApplyIfAsked throws it; a block's apply may call it between
// long steps.
struct SaveApplyStopped {};
void StopSaveApplyIfAsked();

Game_SaveCache& SaveCache();
void ResetSaveCache();

// The save command's entry: copies the running game into the path's snapshot
// and writes it. False when nothing was written.
bool SaveGame(int32_t slot, const std::string& baseName);
// A variable of a save file (without loading it).
int32_t ReadSaveFileNumber(int32_t slot, int32_t variableId, const std::string& baseName);
std::string ReadSaveFileString(int32_t slot, int32_t variableId, const std::string& baseName);
// Changes a variable inside a save file: the file is written at once when it
// is new, else at the end of the frame.
void WriteSaveFileNumber(int32_t slot, int32_t variableId, int32_t value, const std::string& baseName);
void WriteSaveFileString(int32_t slot, int32_t variableId, const std::string& value, const std::string& baseName);
// Writes every pending save. Always true.
bool FlushPendingSaves();
// The end of a frame: writes the pending saves that the end of a frame has
// not written within the last kFrameWriteSpacingMs; the others stay pending
// (for a later frame, or for FlushPendingSaves: before a load, a box, a
// restart and at the end of the run). So a game that writes a variable into
// a save every frame costs one file write a second, not one a frame.
void FlushDueSaves();
constexpr int32_t kFrameWriteSpacingMs = 1000;

// The game replaced a file in its folder (the system command's copy and its
// screen picture, the string command's text write, a CSV write, a download): a save
// cached for that file no longer mirrors it, whatever its write time says
// (a copy within the second the cache trusts its snapshot, or on a file
// system whose times are coarse). Its snapshot goes, with a write pending into
// it (the copy came later) and what the cache remembered of the file; the
// next read or write takes the file. `path`: as the game named it, relative
// to the current folder or from the game folder.
void SaveFileReplaced(std::string_view path);
// The game is about to read a file of its folder as a file (the system
// command's copy from it, the string command's text and Base64 loads, a CSV
// read): a variable write pending into a save cached for that file (222,
// which waits for the end of its frame or for its second) is written first,
// so the file holds what the cache answers. Other pending writes stay.
// `path` as for SaveFileReplaced.
void SaveFileAboutToBeRead(std::string_view path);

// Renames a file to name + suffix, appending "x" while that name exists; never
// replaces a file; gives up after 32 tries or on any other failure. The new
// name, or "" when nothing was renamed (*whyNot, when given, then says why:
// the system's reason, or that every name was taken).
std::string RenameAsideNoReplace(const std::string& path, const std::string& suffix,
                                 std::string* whyNot = nullptr);
