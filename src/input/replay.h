// Game_Replay: the run-length record of the eight basic inputs of every live
// frame, and its playback in place of the live inputs.
//
// Packed inputs, one byte per frame: bit 0 up, 1 down, 2 left, 3 right,
// 4 decide, 5 cancel, 6 sub, 7 extra.
//
// Entries are (code, value) pairs, kept in two bytes each (see Game_Replay):
//   code 1..249  a run of `code` frames with the packed inputs `value`;
//                playback counts the code down in place
//   code 0       a run fully played (skipped)
//   code 250     seed record: the GameRandom seed when the record began
//   code 251     seed check: the seed the generator must have when playback
//                reaches the entry (compared from entry index 10 on)
//   252..255     skipped
//
// Replay block of the save data (little-endian, read through SaveStream):
//   u8 flag (1: a replay follows; anything else: the block ends here)
//   i32 count, then count × (u8 code; value u8 when code < 250, else i32)
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The basic inputs of one frame.
struct ReplayKeys {
    bool up = false, down = false, left = false, right = false;
    bool decide = false, cancel = false, sub = false, extra = false;

    uint8_t Pack() const;
    static ReplayKeys Unpack(int bits);
    bool operator==(const ReplayKeys&) const = default;
};

class Game_Replay {
public:
    // Starts with an empty record holding only the seed record (ResetReplay).
    Game_Replay();
    Game_Replay(const Game_Replay&) = default;
    Game_Replay& operator=(const Game_Replay&) = default;
    Game_Replay(Game_Replay&&) = default;
    Game_Replay& operator=(Game_Replay&&) = default;

    // A new record: empty entries, then the seed record (250, current seed).
    // Run counters and playback position go back to 0.
    void ResetReplay();
    // Frees both entry vectors (keeps nothing, not even the seed record).
    void ReleaseReplayBuffers();

    // One live frame's inputs. A run is appended when the inputs change or
    // when it reaches 240 frames; the current run stays pending until then.
    void Record(const ReplayKeys& keys);
    // Appends the pending run (if any) so the entries hold every recorded frame.
    void FlushPendingRun();

    // The inputs of the next played frame. Seed mismatches and the end of the
    // data add a notice (the translated error text) to TakeNotices(); the end
    // of the data also sets ReplayFinished. Never shows anything itself.
    ReplayKeys ReplayNextKeys();
    // The notices produced since the last call, oldest first.
    std::vector<std::string> TakeNotices();

    // Reads the replay block from the global save stream into this record.
    // False when the block is damaged (runs past the stream's end, its count
    // is negative or larger than the bytes left could hold, or it holds more
    // frames or entries than the play time the body's game state records
    // could have made: MostRecordedFrames, an entry of no frames counted as
    // one; or more than kMostSavedEntries); then the stream's overrun flag is
    // set and this record is left unchanged. A read refused for memory
    // (SaveStream::Build) also leaves it unchanged. currentBits, runLength,
    // playIndex and playedFrames are never touched.
    bool ReadReplayBlock();
    // The most frames (and entries) a record made in `playSeconds` seconds of
    // play can hold: a frame takes at least 16 ms times the frame multiplier,
    // and a record makes at most one entry a frame (and its seed record).
    static int64_t MostRecordedFrames(int64_t playSeconds);
    // The most entries a record read from a save may hold, whatever its play
    // time: 2^28 (49 days of play at an entry every frame; the recorder makes
    // one only when the inputs change or a run reaches 240 frames, and this
    // player writes no record into a save). More is damage.
    static constexpr int64_t kMostSavedEntries = int64_t{1} << 28;
    // Writes the replay block of a save: the single flag byte 0 (saves carry
    // no replay).
    static void WriteReplayBlock();

    // The seed of the first seed record (code 250), or 0 when there is none.
    // Start-up seeds GameRandom (mode 2) with it before playing a record back.
    uint32_t RecordedSeed() const;

    // Entry i's value (i below the number of entries).
    int32_t Value(size_t i) const;
    // Appends an entry.
    void Append(uint8_t code, int32_t value);

    uint8_t currentBits = 0;      // packed inputs of the run being recorded
    int32_t runLength = 0;        // frames in the run being recorded (0..239)
    // The entries, two bytes each: a run's value is its packed inputs (a
    // byte); the int32 values of the entries of code 250 and more (seed
    // records and checks, a handful in a record) are kept apart, in entry
    // order, with a 0 in `values`.
    std::vector<uint8_t> codes;   // entry codes
    std::vector<uint8_t> values;  // entry values of the runs
    std::vector<int32_t> seeds;   // values of the entries of code 250 and more
    int32_t playIndex = 0;        // entry that playback reads next
    int32_t playedFrames = 0;     // frames played back so far

private:
    // The place in `seeds` of entry i's value (entry i of code 250 or more):
    // the number of such entries before it, counted on from the last answer.
    size_t SeedPlace(size_t i) const;
    mutable size_t rankIndex_ = 0, rank_ = 0;
    std::vector<std::string> notices_;
};

// Playback replaces the live basic inputs; the playback has ended or was
// cancelled (the main loop then returns to the start phase). Main thread.
extern bool ReplayPlaying;
extern bool ReplayFinished;

// The running record. Created on first use; ResetGameReplay rebuilds it (a
// fresh record with the seed record), DestroyGameReplay frees it.
Game_Replay& GameReplay();
void ResetGameReplay();
void DestroyGameReplay();

// Starts playing `record` in place of the live basic inputs: copies it into
// the running record, ReplayPlaying := true, ReplayFinished := false. The
// caller (the replay load) sets the run state to the start phase.
void StartReplayPlayback(const Game_Replay& record);
