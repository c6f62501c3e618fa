// The hidden string codes, called directly on an interpreter of a small game:
// one table per code family (operand in, answer and effects out), path codes
// on small grids with known paths, and hostile operands (cut off, absurd
// numbers) that must answer without an error box or a read past the end.
#include "interp_fixture.h"

#include <algorithm>
#include <cstring>

#include "data/common_events.h"
#include "data/archive.h"
#include "data/database.h"
#include "data/gamedat.h"
#include "data/save_cache.h"
#include "data/xy_arrays.h"
#include "map/game_map.h"
#include "map/path_search.h"
#include "map/player.h"
#include "media/speech.h"
#include "platform/audio_internal.h"
#include "platform/kit_handles.h"

#include <mutex>
#include <thread>

namespace ZELK_TEST_FILE {

using namespace interp_test;

namespace {

// Common ground for the tests here. The codes are called directly through RunHiddenCode, so the
// interpreter needs no command list beyond the end mark, and files written by a test land under
// `dir`, the game folder of the base fixture.
class HiddenCodeTest : public InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        in.Setup({End()}, 1, -1, 1, 0);
        // The XY arrays outlive a single interpreter. Without this reset, an array left by an
        // earlier test would show up in `<<GET_XY_LIST>>`, and transfers would find their targets
        // already there.
        ResetLiveXyArrays();
    }
    std::string Run(const std::string& text) { return in.RunHiddenCode(text); }
    // `rel` is relative to the game folder. The parent folders are made first because an ofstream
    // does not create them, and binary mode keeps line breaks and sound bytes exactly as given.
    void WriteFile(const std::string& rel, const std::string& bytes) {
        std::filesystem::create_directories((dir / rel).parent_path());
        std::ofstream(dir / rel, std::ios::binary) << bytes;
    }
    Game_Interpreter in;
};

// Takes its text by value, so the caller's copy keeps its line breaks.
std::string WithoutNewlines(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '\n'), s.end());
    return s;
}

// A mono 16-bit PCM WAV file of `ms` milliseconds at 8000 Hz.
std::string WavBytes(int ms) {
    // 8000 Hz is 8 samples a millisecond, and each sample takes 2 bytes: 500 ms gives 4000 samples
    // and 8000 data bytes.
    const uint32_t samples = static_cast<uint32_t>(ms) * 8, data = samples * 2;
    std::string out = "RIFF";
    // WAV numbers are stored lowest byte first. Shifting the value out byte by byte gives that
    // order on any host.
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF); };
    auto u16 = [&](uint16_t v) { out += static_cast<char>(v & 0xFF); out += static_cast<char>(v >> 8); };
    // The RIFF size counts what follows the size field itself: 4 bytes of "WAVE", 24 of the format
    // chunk and 8 of the data chunk's header make 36, plus the samples.
    u32(36 + data);
    out += "WAVEfmt ";
    // The format chunk: 16 bytes long, PCM, one channel, 8000 samples and 16000 bytes a second, 2
    // bytes a frame, 16 bits a sample. The byte rate must agree with the other fields, or a length
    // worked out from it would be wrong.
    u32(16); u16(1); u16(1); u32(8000); u32(16000); u16(2); u16(16);
    out += "data";
    u32(data);
    out.append(data, '\0');
    return out;
}

// One row of a table: the whole code text as a game would write it, and the exact answer expected.
struct Case {
    std::string operand, answer;
};

// Runs the rows in order on one interpreter, so a row sees the effects of those before it, such as
// a file one row saves and the next reads. A mismatch does not stop the table, and the operand is
// printed to name the row.
void ExpectAnswers(Game_Interpreter& in, const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(in.RunHiddenCode(c.operand), c.answer) << c.operand;
}

// ---- frame ------------------------------------------------------------------------------

TEST_F(HiddenCodeTest, RecognitionAndClosingMark) {
    GameDat().SetString(0, "Zelk Quest");
    // Text that matches no keyword comes back unchanged, and matching is case-sensitive. A missing
    // closing mark is an error of its own. In the last row, taking the shorter `<<CUT_STRING_`
    // would read "WIDTH_COUNT=2" as positions.
    ExpectAnswers(in, {
                          {"<<>>", "<<>>"},
                          {"<<GET_TITLE>", "<<Error>> Missing \">>\""},
                          {"<<", "<<Error>> Missing \">>\""},
                          {"<>>", "<<Error>> Missing \">>\""},  // ">>" before offset 2
                          {"<<get_title>>", "<<get_title>>"},
                          {"<<NO_SUCH_CODE>>text", "<<NO_SUCH_CODE>>text"},
                          {"<<GET_TITLE>>ignored text", "Zelk Quest"},
                          // The longer keyword wins over its prefix.
                          {"<<CUT_STRING_WIDTH_COUNT=2>>abcd", "ab"},
                      });
}

// ---- text measuring and cutting --------------------------------------------------------

TEST_F(HiddenCodeTest, TextMeasuringAndCutting) {
    // Two units are mixed here. Width counts a full-width character as 2, so "ab", a line break
    // and one kanji give 1+1+0+2 = 4. `<<CUT_STRING_` counts bytes, with the end exclusive: in a
    // text of two 3-byte characters, 1 moves on to 3 and 4 moves on to 6, which leaves the second
    // character. `<<CUT_LINE_STRING_` counts lines from 0 with both ends included, so 0_1 gives
    // two lines. A return width of 0 turns breaking off.
    ExpectAnswers(in, {
                          {"<<GET_STRING_WIDTH_COUNT>>ab\n\xE6\xBC\xA2", "4"},  // the line break counts 0
                          {"<<GET_STRING_WIDTH_COUNT>>a\\b", "3"},             // a backslash counts 1
                          {"<<GET_STRING_WIDTH_COUNT>>\xEF\xBD\xB1", "1"},     // half-width katakana
                          {"<<GET_STRING_WIDTH_COUNT>>", "0"},
                          {"<<GET_STRING_BYTE_COUNT>>abc", "3"},
                          {"<<GET_STRING_BYTE_COUNT>>\xE3\x81\x82", "3"},
                          {"<<CUT_STRING_WIDTH_COUNT=3>>a\\bcd", "a\\b"},
                          {"<<CUT_STRING_WIDTH_COUNT=4>>\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86", "\xE3\x81\x82\xE3\x81\x84"},
                          {"<<CUT_STRING_WIDTH_COUNT=-5>>abc", ""},
                          {"<<CUT_STRING_0_3>>abcdef", "abc"},
                          {"<<CUT_STRING_4_2>>abcdef", ""},
                          {"<<CUT_STRING_2_99>>abcdef", "cdef"},
                          // Both ends move forward to the next character start.
                          {"<<CUT_STRING_1_4>>\xE3\x81\x82\xE3\x81\x84", "\xE3\x81\x84"},
                          {"<<CUT_STRING_3>>abc", "<<Error>> Missing \"_\""},
                          {"<<CUT_STRING_0_3", "<<Error>> Missing \">>\""},
                          {"<<CUT_LINE_STRING_1_1>>a\nb\nc", "b"},
                          {"<<CUT_LINE_STRING_0_1>>a\nb\nc", "a\nb"},
                          {"<<CUT_LINE_STRING_5_9>>a\nb\nc", ""},
                          {"<<CUT_LINE_STRING_2_9>>a\nb\nc", "c"},
                          {"<<CUT_LINE_STRING_1>>a", "<<Error>> Missing \"_\""},
                          {"<<AUTO_RETURN_STRING_WIDTH_COUNT=10>>short", "short"},
                          {"<<AUTO_RETURN_STRING_WIDTH_COUNT=4>>abcdefghij", "abcd\nefgh\nij"},
                          {"<<AUTO_RETURN_STRING_WIDTH_COUNT=4>>\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86",
                           "\xE3\x81\x82\xE3\x81\x84\n\xE3\x81\x86"},
                          {"<<AUTO_RETURN_STRING_WIDTH_COUNT=0>>abcdefghij", "abcdefghij"},
                      });
    // Pixel breaks: every line of the answer fits the width it was given.
    const std::string wrapped = Run("<<AUTO_RETURN_STRING_WIDTH_PX=60>>aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    // Where the breaks fall is left open. The checks ask for at least one break, and for all 30
    // letters to be there once the breaks are taken out.
    EXPECT_NE(wrapped.find('\n'), std::string::npos);
    EXPECT_EQ(WithoutNewlines(wrapped), std::string(30, 'a'));
}

}  // namespace

namespace {

// ---- files, sound, speech and system ----------------------------------------------------

// A packed game: files inside the game's archives exist for the file code as
// they do for the sound code; a MIDI file's length comes from its tempo map.
TEST_F(HiddenCodeTest, ArchiveMembersAndMidiLengths) {
    // 480 ticks a quarter note, 500,000 us a quarter note, one note of 1,920 ticks.
    const std::string midi = std::string("MThd\0\0\0\x06\0\0\0\x01\x01\xE0", 14) + std::string("MTrk\0\0\0\x14", 8) +
                             std::string("\0\xFF\x51\x03\x07\xA1\x20" "\0\x90\x3C\x40" "\x8F\0\x80\x3C\x40" "\0\xFF\x2F\0", 20);
    // The source folder lies beside the game folder, not in it, so that its files cannot be found
    // as loose game files. Its name is built from the game folder's name.
    const std::filesystem::path pack = dir.parent_path() / (dir.filename().string() + "-pack");
    // A folder left by a run that stopped early would otherwise have its old files packed too.
    std::filesystem::remove_all(pack);
    std::filesystem::create_directories(pack / "Sub");
    std::ofstream(pack / "Sub/c.txt", std::ios::binary) << "c";
    std::ofstream(pack / "song.mid", std::ios::binary) << midi;
    std::ofstream(pack / "beep.wav", std::ios::binary) << WavBytes(500);
    std::string error;
    // The checks below mean nothing without the archive, so a failed packing ends the test here
    // with the packer's message.
    ASSERT_TRUE(PackFolderToZelk(pack.string(), (dir / "Packed.zelk").string(), true, &error)) << error;
    // With the sources gone before the first question, the answers for "Packed/" can come only
    // from the archive.
    std::filesystem::remove_all(pack);
    ASSERT_EQ(MountGameArchives(), 1);
    // The same MIDI bytes as a loose file, to show that both routes measure alike: 1,920 ticks are
    // 4 quarter notes of 500,000 us, which is 2000 ms.
    WriteFile("Data/loose.mid", midi);
    // The members of Packed.zelk are addressed under a folder named after the archive, with upper
    // and lower case treated as equal. A pattern without a match answers 0.
    ExpectAnswers(in, {
                          {"<<GET_FILE_EXIST>>Packed/Sub/c.txt", "1"},
                          {"<<GET_FILE_EXIST>>packed/sub/C.TXT", "1"},
                          {"<<GET_FILE_EXIST>>Packed/Sub/none.txt", "0"},
                          {"<<GET_FILE_EXIST>>Packed/Sub/*.none", "0"},
                          {"<<GET_SOUNDTIME>>Packed/beep.wav", "500"},
                          {"<<GET_SOUNDTIME>>Packed/song.mid", "2000"},
                          {"<<GET_SOUNDTIME>>Data/loose.mid", "2000"},
                      });
    // The mounted archives are shared state, so they are released for the tests that follow.
    UnmountGameArchives();
}

// Answers of the file, sound, title and cache codes on loose files, followed by a check that
// asking leaves no handles behind.
TEST_F(HiddenCodeTest, FilesSoundAndSystem) {
    WriteFile("Data/a.txt", "x");
    WriteFile("Data/Sub/b.txt", "y");
    WriteFile("Data/beep.wav", WavBytes(1000));
    GameDat().SetString(0, "Title");
    // The leading blank is part of the stored text and must come back in the answer.
    GameDat().SetString(8, " plus");
    // For `<<GET_FILE_EXIST>>`, folders and patterns count as existing; `<<GET_DIRECTORY_EXIST>>`
    // refuses plain files but takes either slash, also at the end. A sound that is missing or is
    // no sound answers -1, so that a length of 0 stays distinct.
    ExpectAnswers(in, {
                          {"<<GET_FILE_EXIST>>Data/a.txt", "1"},
                          {"<<GET_FILE_EXIST>>Data/Sub", "1"},  // a folder counts
                          {"<<GET_FILE_EXIST>>Data/*.txt", "1"},
                          {"<<GET_FILE_EXIST>>Data/none.txt", "0"},
                          {"<<GET_FILE_EXIST>>", "0"},
                          {"<<GET_FILE_EXIST>>../../etc/passwd", "0"},
                          {"<<GET_DIRECTORY_EXIST>>Data/Sub", "1"},
                          {"<<GET_DIRECTORY_EXIST>>Data/Sub/", "1"},
                          {"<<GET_DIRECTORY_EXIST>>Data\\Sub\\", "1"},
                          {"<<GET_DIRECTORY_EXIST>>Data/a.txt", "0"},
                          {"<<GET_DIRECTORY_EXIST>>Data/None", "0"},
                          {"<<GET_SOUNDTIME>>Data/beep.wav", "1000"},
                          {"<<GET_SOUNDTIME>>Data/missing.wav", "-1"},
                          {"<<GET_SOUNDTIME>>Data/a.txt", "-1"},
                          {"<<GET_TITLE>>", "Title"},
                          {"<<GET_TITLE_PLUS>>", " plus"},
                          {"<<DELETE_SAVE_CACHE>>", "0"},
                          {"<<MS_VOICE_PLAY/VOL=50>>", "1"},
                      });
    // Measuring leaves no sound loaded and no search open.
    const int sounds = KitCountHandles(KitHandleKind::Sound);
    // Repeated so that a handle lost on each call shows clearly in the counts below.
    for (int i = 0; i < 20; ++i) Run("<<GET_SOUNDTIME>>Data/beep.wav");
    // A plain file is asked for on purpose: this is the way out where something is found but the
    // answer is 0, and the search must be closed there as well.
    for (int i = 0; i < 5; ++i) Run("<<GET_DIRECTORY_EXIST>>Data/a.txt");
    EXPECT_EQ(KitCountHandles(KitHandleKind::Sound), sounds);
    EXPECT_EQ(KitCountHandles(KitHandleKind::FindFile), 0);
    // The test sets no speech engine of its own, so only the form of the answer is checked, not
    // which of the two it is.
    const std::string playing = Run("<<GET_MS_VOICE_PLAYING>>");
    EXPECT_TRUE(playing == "0" || playing == "1");
    // Missing files, and a text file asked for as a sound, are ordinary answers here and must not
    // raise an error box.
    EXPECT_EQ(ErrorCount(), 0);
}

// A synthesiser that records what it is asked and answers with a tone of
// 100 ms per character.
class RecordingSpeech final : public SpeechEngine {
public:
    // The three pointers refer to locals of the test. The engine does not own them, so it has to
    // be taken out before the test returns.
    RecordingSpeech(std::vector<SpeechRequest>* log, std::mutex* mutex, std::thread::id* thread)
        : log_(log), mutex_(mutex), thread_(thread) {}
    // The rate fixes the length of the tones: at 8000 Hz the 800 samples made per character last
    // 100 ms.
    bool Start(int* sampleRate) override {
        *sampleRate = 8000;
        return true;
    }
    // The names overlap on purpose. "Beta" and "eta" both occur in "Beta voice", and "eta" also
    // occurs in "beta", so the tests can tell that the first match in list order is taken.
    std::vector<std::string> Voices() override { return {"Alpha", "Beta voice", "beta"}; }
    // Called on the speech code's own thread while the test reads the log on the main thread,
    // hence the lock. The lock covers only the log and the thread id and is released before the
    // tone is made.
    void Synthesize(const SpeechRequest& r, std::vector<int16_t>* out, const std::function<bool()>&) override {
        {
            std::lock_guard<std::mutex> lock(*mutex_);
            log_->push_back(r);
            *thread_ = std::this_thread::get_id();
        }
        // A square wave, 20 samples up and 20 down. An empty text gives no samples at all, which
        // the test uses as a speech that ends at once.
        for (size_t i = 0; i < r.text.size() * 800; ++i) out->push_back(static_cast<int16_t>(i % 40 < 20 ? 8000 : -8000));
    }
    void Stop() override {}

private:
    std::vector<SpeechRequest>* log_;
    std::mutex* mutex_;
    std::thread::id* thread_;
};

// The speech codes: the voice list, and what each play asks of the
// synthesiser (text, speed, voice) and of the sound (volume, from the master
// SE volume); speaking lasts from the request to the end of its sound, and a
// new text cuts off the one being spoken.
TEST_F(HiddenCodeTest, SpeechCodesAskTheSynthesiser) {
    std::vector<SpeechRequest> asked;
    std::mutex mutex;
    std::thread::id synthesis;
    // From here on requests go to the recorder. The list, the mutex and the thread id are declared
    // before this, so that they are there when the engine writes to them.
    SetSpeechEngine(std::make_unique<RecordingSpeech>(&asked, &mutex, &synthesis));
    EXPECT_EQ(Run("<<GET_MS_VOICE_LIST>>"), "Alpha\nBeta voice\nbeta");
    EXPECT_EQ(Run("<<GET_MS_VOICE_PLAYING>>"), "0");
    // One play: the code and the master volume it runs under, then the text, speed, voice and
    // volume the synthesiser should be asked for.
    struct Play {
        std::string operand;
        int master;
        std::string text;
        int wordsPerMinute;
        std::string voice;
        int volume;
    };
    // The volume is VOL taken as a percentage of the master volume: 50 % of 80 is 40, and 300 is
    // held to 100. The expected speeds fit 175 * 3^(SPEED/10) held to 80..450: SPEED 5 gives 303,
    // 10 would give 525 and becomes 450, -10 would give 58 and becomes 80.
    const std::vector<Play> plays = {
        {"<<MS_VOICE_PLAY>>Hello", 100, "Hello", 175, "", 100},
        {"<<MS_VOICE_PLAY/VOL=50/SPEED=5/VOICE=Beta>>Good day", 80, "Good day", 303, "Beta voice", 40},
        {"<<MS_VOICE_PLAY/SPEED=10/VOICE=none>>x", 100, "x", 450, "", 100},  // no match keeps the voice
        {"<<MS_VOICE_PLAY/SPEED=-10/VOICE=eta>>\xE3\x81\x82", 100, "\xE3\x81\x82", 80, "Beta voice", 100},
        {"<<MS_VOICE_PLAY/VOL=300>>", 100, "", 175, "", 100},
    };
    for (const Play& p : plays) {
        // Set before the code runs, because the request carries the volume already worked out from
        // it.
        gGameState->seMasterVolume = p.master;
        EXPECT_EQ(Run(p.operand), "1") << p.operand;
        // Asked at once; the sound starts with the next frame's update.
        EXPECT_EQ(Run("<<GET_MS_VOICE_PLAYING>>"), "1") << p.operand;
        // After this update the request must be in the log and its sound can start. The checks
        // below rely on that when they take the last entry as the one of this play.
        PollSpeech();
        // Held to the end of this pass only. Synthesize takes the same mutex, so it has to be free
        // again before the next play is run.
        std::lock_guard<std::mutex> lock(mutex);
        // back() on an empty list is undefined, so the test stops here if the request never
        // arrived.
        ASSERT_FALSE(asked.empty()) << p.operand;
        const SpeechRequest& r = asked.back();
        EXPECT_EQ(r.text, p.text) << p.operand;
        EXPECT_EQ(r.wordsPerMinute, p.wordsPerMinute) << p.operand;
        EXPECT_EQ(r.voice, p.voice) << p.operand;
        EXPECT_EQ(r.volume, p.volume) << p.operand;
    }
    // An empty voice part given straight to the speech keeps the voice too
    // (every name holds it: it would pick the first voice).
    const std::u16string empty;
    SpeakText(u"", 0, 100, &empty);
    PollSpeech();
    {
        std::lock_guard<std::mutex> lock(mutex);
        // One request for each play and one for the direct call, with none dropped and none
        // doubled: 5 + 1 = 6.
        ASSERT_EQ(asked.size(), plays.size() + 1);
        EXPECT_EQ(asked.back().voice, "");
        // Takes the direct call out again, so that the log holds one entry per play for the count
        // below.
        asked.pop_back();
    }
    EXPECT_EQ(asked.size(), plays.size());
    EXPECT_NE(synthesis, std::this_thread::get_id()) << "synthesised beside the main thread";
    gGameState->seMasterVolume = 100;
    // An empty text plays nothing: speaking has ended.
    EXPECT_EQ(Run("<<GET_MS_VOICE_PLAYING>>"), "0");
    // A text of one character speaks 100 ms; a new one cuts it off.
    const int before = KitCountHandles(KitHandleKind::Sound);
    Run("<<MS_VOICE_PLAY>>a");
    PollSpeech();
    // The poll turned the finished tone into one loaded sound.
    EXPECT_EQ(KitCountHandles(KitHandleKind::Sound), before + 1);
    Run("<<MS_VOICE_PLAY>>b");
    // Checked before the next poll: the old sound goes when the new request is made, not when the
    // new sound starts.
    EXPECT_EQ(KitCountHandles(KitHandleKind::Sound), before) << "the first text's sound is gone";
    PollSpeech();
    // Two floats a frame for stereo, with room for 4410 frames, the most asked for below. The test
    // pulls the frames itself, so the result does not hang on the clock.
    std::vector<float> mix(2 * 4410);
    // 2205 frames are 50 ms at 44,100 frames a second, half of the 100 ms tone, so speaking still
    // goes on.
    kitaudio::MixFrames(mix.data(), 4410 / 2);
    EXPECT_EQ(Run("<<GET_MS_VOICE_PLAYING>>"), "1");
    // Another 100 ms brings the total to 150 ms, past the end of the tone.
    kitaudio::MixFrames(mix.data(), 4410);
    EXPECT_EQ(Run("<<GET_MS_VOICE_PLAYING>>"), "0");
    // Takes the recorder out while the locals it points to still exist.
    SetSpeechEngine(nullptr);
}

// ---- events, map and databases -------------------------------------------------------------

class HiddenMapTest : public HiddenCodeTest {
protected:
    // Adds a map and events to the fixture. A test calls MakeMap and AddEvent for what it needs,
    // since set-up makes neither.
    void SetUp() override {
        HiddenCodeTest::SetUp();
        GameDat().SetByte(36, 3);
    }
    // A map of w x h tiles, one layer; tiles listed in walls are blocked.
    void MakeMap(int w, int h, const std::vector<std::pair<int, int>>& walls = {}) {
        Game_Map& map = GameMap();
        map.MapId = 1;
        map.MapData.header.width = w;
        map.MapData.header.height = h;
        map.MapData.layerCount = 1;
        // Emptied before resizing so that no tile of an earlier map survives. ResizeLayers comes
        // after the width, height and layer count, which describe the new size.
        map.MapData.layers.clear();
        map.MapData.ResizeLayers();
        map.PassageFlags.assign(64, 0);
        // A 1 in a layer is looked up at index 33 in the flag and tag tables; the MAP_CHIP
        // transfer below gives the same 33 for a wall cell.
        map.PassageFlags[33] = 0x0F;  // plain tile 1: blocked on every side
        map.TerrainTags.assign(64, 0);
        map.TerrainTags[33] = 7;
        // Layers are indexed column first, [x][y], like the XY arrays.
        for (auto [x, y] : walls) map.MapData.layers[0][static_cast<size_t>(x)][static_cast<size_t>(y)] = 1;
        // The tiles were written directly, so the passage grid derived from them has to be marked
        // for rebuilding. Otherwise a search could still use the grid of the map before.
        map.PassageGridDirty = 1;
        map.PassageGridComplete = 0;
    }
    // Adds an event to map 1. The reference it returns stays good while more events are added,
    // because the list holds pointers; it ends when the event is deleted.
    Game_Event& AddEvent(int id, const std::string& name, int x = 0, int y = 0) {
        Data_MapEvent rec(id);
        rec.name = name;
        rec.x = x;
        rec.y = y;
        GameMap().Events.push_back(std::make_unique<Game_Event>(1, rec));
        // Lookups by number and by name go through this index, so an event pushed straight into
        // the list has to be entered there.
        GameMap().RebuildEventIndex();
        return *GameMap().Events.back();
    }
};

// Lookups between number, name and graphic file. Two events share the name "Door" to show which
// one a lookup by name finds.
TEST_F(HiddenMapTest, EventLookupsAndGraphicFiles) {
    MakeMap(5, 5);
    AddEvent(0, "Door");
    AddEvent(3, "Chest").TileGraphic = 5;
    Game_Event& e7 = AddEvent(7, "Door");
    // The layers are given out of order, 2 before 0. The answers must list them by layer number:
    // a.png, then b.png.
    e7.LayerGraphics = {{2, "b.png"}, {0, "a.png"}};
    // Makes event 7 the interpreter's own event, the one that -1 stands for in
    // `<<GET_MAPEV_FILENAME_WITH_LAYER>>`.
    in.mapEventId = 7;
    GamePlayer().LayerGraphics = {{0, "hero.png"}};
    CommonEventTable().records[2].name = "Menu";
    // The record's name was changed directly, so the name index has to be rebuilt before the
    // lookup for "Menu".
    RebuildCommonEventNameIndex();
    GameMap().BaseTileImage = "base.png";
    GameMap().AutotileImages[0] = "auto1.png";
    // Tile file 0 is the base image and n is autotile n - 1. Tile graphic 5 is reported as 37, the
    // same offset of 32 that turns a wall's 1 into 33. The plain file-name code finds nothing for
    // -1, while the form with layers takes it as the running event. -2 is the player.
    ExpectAnswers(in, {
                          {"<<GET_MAPEVENT_ID_FROM_NAME>>Door", "7"},  // the later event of the name
                          {"<<GET_MAPEVENT_ID_FROM_NAME>>None", "-1"},
                          {"<<GET_MAPEVENT_NAME_FROM_ID>>3", "Chest"},
                          {"<<GET_MAPEVENT_NAME_FROM_ID>>4", "<<NotFound>>"},
                          {"<<GET_COMMONEVENT_ID_FROM_NAME>>Menu", "2"},
                          {"<<GET_COMMONEVENT_ID_FROM_NAME>>menu", "-1"},
                          {"<<GET_COMMONEVENT_NAME_FROM_ID>>2", "Menu"},
                          {"<<GET_COMMONEVENT_NAME_FROM_ID>>4", "<<NotFound>>"},
                          {"<<GET_COMMONEVENT_NAME_FROM_ID>>-1", "<<NotFound>>"},
                          {"<<GET_FILENAME_FROM_PICTURE>>1", "<<NotFound>>"},
                          {"<<GET_TILE_FILENAME>>0", "base.png"},
                          {"<<GET_TILE_FILENAME>>1", "auto1.png"},
                          {"<<GET_TILE_FILENAME>>32", "<<NotFound>>"},
                          {"<<GET_MAPEV_FILENAME>>3", "<TILE>37"},
                          {"<<GET_MAPEV_FILENAME>>7", "a.png\nb.png"},
                          {"<<GET_MAPEV_FILENAME>>-1", "<<NotFound>>"},
                          {"<<GET_MAPEV_FILENAME>>9", "<<NotFound>>"},
                          {"<<GET_MAPEV_FILENAME>>-2", "hero.png"},
                          {"<<GET_MAPEV_FILENAME>>-99", ""},
                          {"<<GET_MAPEV_FILENAME_WITH_LAYER>>-1", "0:a.png\n2:b.png"},
                          {"<<GET_MAPEV_FILENAME_WITH_LAYER>>9", "<<NotFound>>"},
                      });
}

TEST_F(HiddenMapTest, DatabaseItemKinds) {
    Game_Database& db = UserDatabase();
    // Three types are numbered 0 to 2, hence "max=2" in the answers for types 3 and -1.
    db.SetTypeCount(3);
    db.SetDataCount(1, 2);
    ASSERT_GE(db.ItemCount(1), 0);
    // The item count is read instead of assumed, so the last row can ask for the first number past
    // the end whatever the count is.
    const int items = db.ItemCount(1);
    // Each row breaks one part of the code. The answers are compared letter by letter, including
    // that the missing "/ITEM=" has no "-1 " in front, unlike the other errors.
    ExpectAnswers(in, {
                          {"<<GET_ISNUMBER_XDB/TYPE=0/ITEM=0>>", "-1 <<Error>> Not DB type (CDB / SDB / UDB)"},
                          {"<<GET_ISNUMBER_>>", "-1 <<Error>> Not DB type (CDB / SDB / UDB)"},
                          {"<<GET_ISNUMBER_UDB/TYPE=3/ITEM=0>>", "-1 <<Error>> Type Overflow: max=2"},
                          {"<<GET_ISNUMBER_UDB/TYPE=-1/ITEM=0>>", "-1 <<Error>> Type Overflow: max=2"},
                          {"<<GET_ISNUMBER_UDB/ITEM=0>>", "-1 <<Error>> Not found \"/TYPE=\""},
                          {"<<GET_ISNUMBER_UDB/TYPE=1>>", "<<Error>> Not found \"/ITEM=\""},
                          {"<<GET_ISNUMBER_UDB/TYPE=1/ITEM=" + std::to_string(items) + ">>",
                           "-1 <<Error>> Item Overflow: max=" + std::to_string(items - 1)},
                      });
}

// The life of an event made by code: refused requests, making, renaming, the reasons that keep it
// from being deleted, and the deletion.
TEST_F(HiddenMapTest, MakeRenameAndDeleteEvents) {
    MakeMap(10, 10);
    // An event that did not come from `<<MAKE_EVENT_X=`. It stands for one from the map file and
    // must still be there at the end.
    AddEvent(0, "Fixed");
    ExpectAnswers(in, {
                          {"<<MAKE_EVENT_X=1>>", "<<Error>> Missing \"/Y=\""},
                          {"<<MAKE_EVENT_X=1/Y=2/SHADE=300>>", "<<Error>> SHADE Limit 0-255"},
                          {"<<MAKE_EVENT_X=1/Y=2/ID=0>>", "<<Error>> Invalid ID"},
                          {"<<MAKE_EVENT_X=1/Y=2/ID=-4>>", "<<Error>> Invalid ID"},
                      });
    // A refused request must leave nothing half made: only "Fixed" is on the map.
    EXPECT_EQ(GameMap().Events.size(), 1u);
    const std::string made = Run("<<MAKE_EVENT_X=2/Y=3/ID=5>>");
    ASSERT_EQ(made, "5");
    ASSERT_NE(GameMap().FindEvent(5), nullptr);
    EXPECT_EQ(Run("<<SET_EVENT_NAME_ID=5>>Made"), "1 <<OK>>");
    // Renaming has to reach the name index too, not just the event's own record.
    EXPECT_EQ(Run("<<GET_MAPEVENT_ID_FROM_NAME>>Made"), "5");
    EXPECT_EQ(Run("<<SET_EVENT_NAME_ID=42>>Nobody"), "<<NotFound>>");
    // An event from the map file is never deleted; made ones with pages or
    // commands are kept too.
    EXPECT_EQ(Run("<<DELETE_EVENT_ID>>0"), "<<CanNotDelete>> Not <<MAKE_EVENT..>> Event");
    // Good until the deletion below succeeds. In the steps between, each obstacle is set up alone
    // and taken away again, so each answer can have only one cause.
    Game_Event& e = *GameMap().FindEvent(5);
    e.Data.pages.emplace_back();
    EXPECT_EQ(Run("<<DELETE_EVENT_ID>>5"), "<<CanNotDelete>> Multiple pages exist");
    e.Data.pages.pop_back();
    e.Data.pages[0].commands.push_back(C(0));
    EXPECT_EQ(Run("<<DELETE_EVENT_ID>>5"), "<<CanNotDelete>> Event contains commands");
    e.Data.pages[0].commands.pop_back();
    // With a single page and no commands, this value alone is what keeps the event; 3 lets it go.
    e.Data.pages[0].conditionHead = 1;
    EXPECT_EQ(Run("<<DELETE_EVENT_ID>>5"), "<<CanNotDelete>> Invalid trigger");
    e.Data.pages[0].conditionHead = 3;
    EXPECT_EQ(Run("<<DELETE_EVENT_ID>>5"), "1 <<OK>>");
    // After the deletion, the lookups by number and by name must both have forgotten the event.
    EXPECT_EQ(Run("<<GET_MAPEVENT_NAME_FROM_ID>>5"), "<<NotFound>>");
    EXPECT_EQ(Run("<<GET_MAPEVENT_ID_FROM_NAME>>Made"), "-1");
    EXPECT_EQ(Run("<<DELETE_EVENT_ID>>5"), "<<NotFound>>");
    EXPECT_EQ(GameMap().Events.size(), 1u);
}

}  // namespace

namespace {

// Makes the array if it is not there yet. To ask whether an array exists, use XyArrayExists or the
// list codes, since calling this would create it.
XyArray& Numbered(int key) { return LiveXyArrays().numberedArrays[key]; }

// ---- image files and XY-array lists ---------------------------------------------------------

TEST_F(HiddenCodeTest, ImagesThroughXyArrays) {
    EXPECT_EQ(Run("<<GET_XY_LIST>>"), "");
    // Arrays are indexed [x][y]: the outer vector holds columns. This one is 4 wide and 3 high.
    Numbered(1).assign(4, std::vector<int32_t>(3, 200));  // red, 4 columns
    Numbered(2).assign(6, std::vector<int32_t>(3, 0));    // green, 6 columns
    Numbered(2)[5][2] = 99;
    // The image takes the larger width, 6. At (5, 2) red lies past the four columns of array 1 and
    // reads 0, green is the 99 set above, and blue and alpha, which were not named, come out as 0
    // and 255. The pixel answer gives alpha first, then red, green and blue.
    ExpectAnswers(in, {
                          {"<<SAVE_PNG_FROM_XY/R=1/G=2>>pic.png", "1"},
                          {"<<GET_IMAGE_SIZE>>pic.png", "6\n3"},
                          {"<<GET_IMAGE_ARGB_X=5/Y=2>>pic.png", "255\n0\n99\n0"},
                          {"<<GET_IMAGE_ARGB_X=0/Y=0>>pic.png", "255\n200\n0\n0"},
                          {"<<GET_IMAGE_ARGB_X=0>>pic.png", "<<ERROR>> Missing \"/Y=\""},
                          {"<<GET_XY_LIST>>", "1\n2"},
                      });
    // The smaller array grew to the image's width.
    EXPECT_EQ(Numbered(1).size(), 6u);
    // File names in the image codes count from the Data folder, not from the game folder.
    EXPECT_TRUE(std::filesystem::exists(dir / "Data/pic.png"));

    // Only red and blue: the other channels go nowhere; new arrays are noted.
    EXPECT_EQ(Run("<<LOAD_IMAGE_TO_XY/R=7/B=8>>pic.png"),
              "1\nR = New XY[7] created.\nB = New XY[8] created.");
    // The cells are read by index next, so a wrong size has to stop the test first.
    ASSERT_EQ(Numbered(7).size(), 6u);
    EXPECT_EQ(Numbered(7)[0][0], 200);
    EXPECT_EQ(Numbered(8)[5][2], 0);
    EXPECT_FALSE(XyArrayExists(9));
    EXPECT_EQ(Run("<<LOAD_IMAGE_TO_XYN/G=green>>pic.png"), "1\nG = New XY[\"green\"] created.");
    EXPECT_EQ(NamedXyArrayXSize("green"), 6);
    EXPECT_EQ(Run("<<LOAD_IMAGE_TO_XY/R=7>>pic.png"), "1");  // existing: no note
    EXPECT_EQ(Run("<<GET_XYN_LIST>>"), "green");

    // A channel array that does not exist is only noted, and the save goes on if a size is given.
    // Without one the width comes from the arrays, so a missing array leaves 0 and the save is
    // refused.
    ExpectAnswers(in, {
                          {"<<SAVE_PNG_FROM_XY/R=1/XSIZE=0>>zero.png", "<<SizeError>>"},
                          {"<<SAVE_PNG_FROM_XY/R=50>>none.png", "<<SizeError>>\nR = XY[50] does not exist."},
                          {"<<SAVE_PNG_FROM_XYN/R=nobody/XSIZE=2/YSIZE=2>>two.png",
                           "1\nR = XY[\"nobody\"] does not exist."},
                          {"<<SAVE_PNG_FROM_XY/R=1>>", "<<NotFound>>"},
                          {"<<SAVE_PNG_FROM_XYX/R=1>>a.png", "0 <<Error>> Invalid Code <<SAVE_PNG_FROM_XY?>>  ?=N or / "},
                          {"<<LOAD_IMAGE_TO_XYX/R=1>>a.png", "<<Error>> Invalid Code <<LOAD_IMAGE_TO_XY?"},
                          {"<<LOAD_IMAGE_TO_XY/R=1>>", "<<NotFound>>"},
                      });
    // A save only reads its arrays: naming a missing one must not create it, although a load does.
    EXPECT_FALSE(NamedXyArrayExists("nobody"));
    // Checked before the next step, because a missing image file raises a box of its own.
    EXPECT_EQ(ErrorCount(), 0);
    // A missing file: the image service reports it with its own box.
    EXPECT_EQ(Run("<<LOAD_IMAGE_TO_XY/R=30>>missing.png"), "<<NotFound>>\nR = New XY[30] created.");
    EXPECT_EQ(Run("<<GET_IMAGE_SIZE>>missing.png"), "<NotFound>");
    // A name that leaves the game folder is refused by the image service.
    EXPECT_EQ(Run("<<SAVE_PNG_FROM_XY/R=1>>../../out.png"), "<<InvalidFileName>>");
    EXPECT_FALSE(std::filesystem::exists(dir.parent_path() / "out.png"));

    // The arrays grow to an image within the arrays' total limit, as every
    // other growth does: past it nothing grows (a save of them would hold more
    // than a save may).
    const int64_t limit = XyTotalLimit();
    // With the limit set to what is in use now, any growth at all is refused.
    SetXyTotalLimit(XyBytesInUse());
    EXPECT_EQ(Run("<<LOAD_IMAGE_TO_XY/R=40>>pic.png"), "<<CantCreateMemoryImage>>\nR = New XY[40] created.");
    // The refused load has already created the array, as its note says, but put no cells in it.
    EXPECT_TRUE(Numbered(40).empty());
    // The limit holds for all arrays, so it is put back at once. The same load then succeeds, and
    // without a note, since XY[40] now exists.
    SetXyTotalLimit(limit);
    EXPECT_EQ(Run("<<LOAD_IMAGE_TO_XY/R=40>>pic.png"), "1");
    EXPECT_EQ(Numbered(40).size(), 6u);
}

// ---- data-to-XY transfer ----------------------------------------------------------------------

TEST_F(HiddenMapTest, DataToXyTransfers) {
    XyArray& src = Numbered(1);
    src.assign(10, std::vector<int32_t>(10, 0));
    // Each value names its own cell, 801 being (8, 1), so a shifted or transposed copy shows in
    // the numbers.
    for (int x = 0; x < 10; ++x)
        for (int y = 0; y < 10; ++y) src[x][y] = x * 100 + y;
    // An array brings its own size, and an end past it is held to the last cell: EX=50 becomes 9.
    // A fixed number has no size, so it needs EX and EY. Both ends are included, 0 to 3 giving 4
    // columns, yet equal ends are refused as size 0. A size of 2,000,000,000 columns is turned
    // down.
    ExpectAnswers(in, {
                          {"<<DATA_TO_XY/XY=1/TO=/TARGET_XY=2>>", "1 <<OK>>\nXY=1[0,0 ~ 9,9] => XY[0,0]"},
                          {"<<DATA_TO_XY/XY=1/SX=8/EX=50/SY=1/EY=2/TO+=/TARGET_XY=3>>",
                           "1 <<OK>>\nXY=1[8,1 ~ 9,2] [+]=> XY[0,0]"},
                          {"<<DATA_TO_XY/NUM=5/TO=/TARGET_XY=4>>", "<<Error>> input X size = 0"},
                          {"<<DATA_TO_XY/NUM=5/SX=0/EX=3/SY=0/EY=1/TO=/TARGET_XY=4>>",
                           "1 <<OK>>\nNUM=5[0,0 ~ 3,1] => XY[0,0]"},
                          {"<<DATA_TO_XY/NUM=5/SX=2/EX=2/SY=0/EY=1/TO=/TARGET_XY=4>>", "<<Error>> input X size = 0"},
                          {"<<DATA_TO_XY/NUM=5/SX=3/EX=2/SY=0/EY=1/TO=/TARGET_XY=4>>", "<<Error>> SX > EX"},
                          {"<<DATA_TO_XY/NUM=5/SX=0/EX=2/SY=4/EY=1/TO=/TARGET_XY=4>>", "<<Error>> SY > EY"},
                          {"<<DATA_TO_XY/NUM=5/SX=0/EX=2/SY=0/EY=0/TO=/TARGET_XY=4>>", "<<Error>> input Y size = 0"},
                          {"<<DATA_TO_XY/XY=77/TO=/TARGET_XY=4>>", "<<Error>> input X size = 0"},
                          {"<<DATA_TO_XY/XY=/TO=/TARGET_XY=4>>", "<<Error>> input X size = 0"},
                          {"<<DATA_TO_XY//TO=/TARGET_XY=4>>", "<<Error>> DATA_NAME => not found"},
                          {"<<DATA_TO_XY/XY=1/TARGET_XY=4>>", "<<Error>> Missing \"TO(TO=) or TO+= or TO-= or TO*= or TO/=\""},
                          {"<<DATA_TO_XY/XY=1/TO=/>>", "<<Error>> Missing \"TARGET_XY=\" or \"TARGET_XYN=\""},
                          {"<<DATA_TO_XY/FOO=1/TO=/TARGET_XY=4>>", "<<Error>> No Matching Input Data => [FOO=1]"},
                          {"<<DATA_TO_XY/XY=1/EY=-1/TX=-2/TO=/TARGET_XY=4>>", "<<Error>> \"TARGET_X\" < 0 "},
                          {"<<DATA_TO_XY/XY=1/EY=-1/TX=0/TY=-2/TO=/TARGET_XY=4>>", "<<Error>> \"TARGET_Y\" < 0 "},
                          {"<<DATA_TO_XY/NUM=1/SX=0/EX=2000000000/SY=0/EY=1/TO=/TARGET_XY=4>>",
                           "<<Error>> XY size too large"},
                      });
    EXPECT_EQ(Numbered(2), src);
    EXPECT_EQ(Numbered(3), (XyArray{{801, 802}, {901, 902}}));
    EXPECT_EQ(Numbered(4), (XyArray(4, std::vector<int32_t>{5, 5})));

    // "TX=" before "/EY=" is not seen; after it, the target is made exactly
    // TX + width columns of TY + height values.
    Run("<<DATA_TO_XY/NUM=1/TX=3/SX=0/EX=1/SY=0/EY=1/TO=/TARGET_XYN=early>>");
    // Still 2 wide: the "TX=3" in front had no effect. Had it counted, the array would be 3 + 2 =
    // 5 wide.
    EXPECT_EQ(NamedXyArrayXSize("early"), 2);
    EXPECT_EQ(Run("<<DATA_TO_XY/NUM=1/SX=0/EX=1/SY=0/EY=1/TX=3/TY=1/TO=/TARGET_XYN=late>>"),
              "1 <<OK>>\nNUM=1[0,0 ~ 1,1] => XY[3,1]");
    const XyArray& late = LiveXyArrays().namedArrays["late"];
    // 3 + 2 columns and 1 + 2 rows. The cells in front of the target corner are filled with 0.
    EXPECT_EQ(late, (XyArray{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 1, 1}, {0, 1, 1}}));

    // Division by a source 0 leaves the cell; the source may be the target.
    Numbered(5) = {{10, 7}, {20, 9}};
    Numbered(6) = {{2, 0}, {5, 3}};
    EXPECT_EQ(Run("<<DATA_TO_XY/XY=6/TO/=/TARGET_XY=5>>"), "1 <<OK>>\nXY=6[0,0 ~ 1,1] [/]=> XY[0,0]");
    // 10/2 = 5 and 20/5 = 4 in the first row; 7/0 keeps the 7, and 9/3 = 3.
    EXPECT_EQ(Numbered(5), (XyArray{{5, 7}, {4, 3}}));
    // EY=-1 stands for the last row of the source. The array is multiplied into itself one column
    // to the right: 5*2 = 10 and 3*0 = 0, while the new third column starts at 0 and stays 0.
    EXPECT_EQ(Run("<<DATA_TO_XY/XY=6/SX=0/SY=0/EY=-1/TX=1/TO*=/TARGET_XY=6>>"),
              "1 <<OK>>\nXY=6[0,0 ~ 1,1] [*]=> XY[1,0]");
    EXPECT_EQ(Numbered(6), (XyArray{{2, 0}, {10, 0}, {0, 0}}));

    // The map: tiles, passability and terrain tags of a 3 x 3 map with a wall.
    MakeMap(3, 3, {{1, 1}});
    // MAP_OX gives 1 for a tile that can be entered and 0 for the wall in the middle.
    EXPECT_EQ(Run("<<DATA_TO_XY/MAP_OX/TO=/TARGET_XY=10>>"), "1 <<OK>>\nMAP_OX[0,0 ~ 2,2] => XY[0,0]");
    EXPECT_EQ(Numbered(10), (XyArray{{1, 1, 1}, {1, 0, 1}, {1, 1, 1}}));
    Run("<<DATA_TO_XY/MAP_CHIP/TO=/TARGET_XY=11>>");
    EXPECT_EQ(Numbered(11), (XyArray{{0, 0, 0}, {0, 33, 0}, {0, 0, 0}}));
    Run("<<DATA_TO_XY/MAP_TAG/TO=/TARGET_XY=12>>");
    EXPECT_EQ(Numbered(12)[1][1], 7);
    // Filled with 9 first, to show that an unknown MAP_ name writes zeros over the target instead
    // of leaving it alone.
    Numbered(13).assign(3, std::vector<int32_t>(3, 9));
    Run("<<DATA_TO_XY/MAP_NOTHING/TO=/TARGET_XY=13>>");
    EXPECT_EQ(Numbered(13), XyArray(3, std::vector<int32_t>(3, 0)));
    EXPECT_EQ(Run("<<DATA_TO_XY/MAP_DIR/TO=/TARGET_XY=14>>"), "1 <<OK>>\nMAP_DIR[0,0 ~ 2,2] => XY[0,0]");
    EXPECT_EQ(Numbered(14)[1][1] & 0x55, 0);  // the wall is left by no side
    EXPECT_EQ(Numbered(14)[0][0] & 0x14, 0x14);  // right and down are open
}

// A transfer refused at the arrays' total limit leaves its target as it was:
// an array that was there keeps its cells, and one that was not is not made
// (the game's lists show no new, empty array).
TEST_F(HiddenMapTest, ADataToXyTransferRefusedAtTheLimitLeavesTheTargetAsItWas) {
    // The array that must survive. The refused transfer is 4 x 4, larger than this one, so it
    // would have to grow.
    Numbered(7) = {{1, 2}, {3, 4}};
    const int64_t limit = XyTotalLimit();
    SetXyTotalLimit(XyBytesInUse());
    // The three kinds of target: a numbered array that exists, a numbered one that does not, and a
    // named one that does not.
    const struct {
        const char* target;
    } cases[] = {{"TARGET_XY=7"}, {"TARGET_XY=8"}, {"TARGET_XYN=fresh"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(Run(std::string("<<DATA_TO_XY/NUM=5/SX=0/EX=3/SY=0/EY=3/TO=/") + c.target + ">>"),
                  "<<Error>> XY size too large");
    }
    // Put back before the checks, so that the last transfer of the test can go through.
    SetXyTotalLimit(limit);
    EXPECT_EQ(Numbered(7), (XyArray{{1, 2}, {3, 4}}));
    // The list is asked instead of looking at Numbered(8), which would itself make the array whose
    // absence is being checked.
    EXPECT_EQ(Run("<<GET_XY_LIST>>"), "7");
    EXPECT_EQ(Run("<<GET_XYN_LIST>>"), "");
    // Within the limit the same transfer makes them.
    EXPECT_EQ(Run("<<DATA_TO_XY/NUM=5/SX=0/EX=3/SY=0/EY=3/TO=/TARGET_XYN=fresh>>"),
              "1 <<OK>>\nNUM=5[0,0 ~ 3,3] => XY[0,0]");
    EXPECT_EQ(Run("<<GET_XYN_LIST>>"), "fresh");
}

}  // namespace

namespace {

// Follows a numpad path text from (x, y); false when a step lands on a wall or
// leaves the map. Ends at the position reached.
bool WalkPath(const std::string& text, int& x, int& y, const std::vector<std::pair<int, int>>& walls, int w, int h) {
    for (char c : text) {
        // The digits end at "/END".
        if (c == '/') break;
        const int d = c - '0';
        // Digits stand as on a number pad: 3, 6 and 9 lie to the right, 1, 4 and 7 to the left. A
        // 5 would stay in place.
        x += (d == 3 || d == 6 || d == 9) ? 1 : (d == 1 || d == 4 || d == 7) ? -1 : 0;
        // y grows downward, so the pad's bottom row 1, 2, 3 adds 1 and its top row 7, 8, 9 takes 1
        // away.
        y += (d == 1 || d == 2 || d == 3) ? 1 : (d == 7 || d == 8 || d == 9) ? -1 : 0;
        // x and y are the caller's and have already moved when this fails, so after a false they
        // hold the bad cell. The starting cell itself is never checked.
        if (x < 0 || y < 0 || x >= w || y >= h) return false;
        for (auto [wx, wy] : walls)
            if (wx == x && wy == y) return false;
    }
    return true;
}

// A 5 x 5 map with a wall in column 2 open only at the bottom row.
const std::vector<std::pair<int, int>> kWall{{2, 0}, {2, 1}, {2, 2}, {2, 3}};

TEST_F(HiddenMapTest, PathOnTheMap) {
    MakeMap(5, 5, kWall);
    // "/END" is there only when the text reaches the goal: with LEN=2 a path of three steps stops
    // at "22". A goal on a wall is refused before any searching, hence EXE=0, while EXE=1 ends the
    // search early with an answer of its own. The lowest int checks that wrapping a coordinate
    // copes with it.
    ExpectAnswers(in, {
                          {"<<FIND_PATH_DIR4/SX=0/SY=0/EX=1/EY=0>>", "6/END"},
                          {"<<FIND_PATH_DIR4/SX=0/SY=0/EX=0/EY=0>>", "/END"},
                          {"<<FIND_PATH_DIR4/SX=0/SY=0/EX=0/EY=3/POS>>", "0,1/0,2/0,3/END"},
                          {"<<FIND_PATH_DIR4/SX=0/SY=0/EX=0/EY=3/LEN=2>>", "22"},
                          {"<<FIND_PATH_DIR4SX=0/SY=4/EX=4/EY=4>>", "6666/END"},
                          // Negative coordinates wrap: x -1 is column 4.
                          {"<<FIND_PATH_DIR4/SX=-1/SY=4/EX=2/EY=4>>", "44/END"},
                          {"<<FIND_PATH_DIR4/SX=0/SY=0/EX=2/EY=1>>", "<<NoPath>>"},
                          {"<<FIND_PATH_DIR4/SX=0/SY=0/EX=2/EY=1/TIME>>", "<<NoPath>>\nTIME=0ms/EXE=0/STEP=0"},
                          {"<<FIND_PATH_DIR4/SX=0/SY=0/EX=4/EY=0/EXE=1>>", "<<NoPath/TooFar>>"},
                          {"<<FIND_PATH_DIR4/SX=0/SY=0/EX=-2147483648/EY=0>>", "<<NoPath>>"},
                          {"<<FIND_PATH_DIR6/SX=0/SY=0/EX=1/EY=0>>", "<<Error>> DIR => 4 or 8"},
                          {"<<FIND_PATH_DIR4/SY=0/EX=1/EY=0>>", "<<Error>> Missing SX=\""},
                          {"<<FIND_PATH_DIR4/SX=0/EX=1/EY=0>>", "<<Error>> Missing SY=\""},
                          {"<<FIND_PATH_DIR4/SX=0/SY=0/EY=0>>", "<<Error>> Missing EX=\""},
                          {"<<FIND_PATH_DIR4/SX=0/SY=0/EX=1>>", "<<Error>> Missing EY=\""},
                      });
    // Around the wall: 12 steps in four directions, none through a wall.
    const std::string around = Run("<<FIND_PATH_DIR4/SX=0/SY=0/EX=4/EY=0/STEP/TIME>>");
    // This first line is 10 characters long, which is why the path is cut out from offset 10
    // below.
    ASSERT_EQ(around.rfind("12(=STEP)\n", 0), 0u) << around;
    const std::string path = around.substr(10, around.find('\n', 10) - 10);
    // Four down, four right and four up make 12 digits, followed by the 4 characters of "/END".
    EXPECT_EQ(path.size(), 12u + 4u);
    int x = 0, y = 0;
    EXPECT_TRUE(WalkPath(path, x, y, kWall, 5, 5));
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(4, 0));
    // The time differs from run to run, so only the wording around it is checked.
    EXPECT_NE(around.find("ms/EXE="), std::string::npos);
    EXPECT_EQ(around.substr(around.size() - 8), "/STEP=12");
    const std::string diagonal = Run("<<FIND_PATH_DIR8/SX=0/SY=0/EX=4/EY=0/STEP>>");
    x = y = 0;
    // Only that the path is valid and reaches the goal is checked. Its step count is not fixed
    // here, and the count line is cut off first.
    EXPECT_TRUE(WalkPath(diagonal.substr(diagonal.find('\n') + 1), x, y, kWall, 5, 5)) << diagonal;
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(4, 0));

    // XY output: one column per step, the step's difference or the point reached.
    EXPECT_EQ(Run("<<FIND_PATH_DIR4/SX=0/SY=2/EX=0/EY=4/XY=20>>"), "22/END");
    EXPECT_EQ(Numbered(20), (XyArray{{0, 1}, {0, 1}}));
    EXPECT_EQ(Run("<<FIND_PATH_DIR4/SX=0/SY=2/EX=0/EY=4/POS/XY=20/XYN=named>>"), "0,3/0,4/END");
    EXPECT_EQ(LiveXyArrays().namedArrays["named"], (XyArray{{0, 3}, {0, 4}}));
    EXPECT_EQ(Numbered(20), (XyArray{{0, 1}, {0, 1}}));  // the named array won
    // Start and goal are the same: a path of no steps, which empties the array. The next case has
    // no path at all and leaves its array alone.
    Run("<<FIND_PATH_DIR4/SX=1/SY=1/EX=1/EY=1/XY=20>>");
    EXPECT_TRUE(Numbered(20).empty());
    Numbered(21) = {{5}};
    Run("<<FIND_PATH_DIR4/SX=0/SY=0/EX=2/EY=0/XY=21>>");
    EXPECT_EQ(Numbered(21), (XyArray{{5}}));  // untouched without a path
}

TEST_F(HiddenMapTest, PathAvoidsCharactersWhenAsked) {
    MakeMap(5, 3);
    Game_Event& blocker = AddEvent(4, "Blocker");
    // Positions count half tiles, so 2 is column 1.
    blocker.X = 2;  // tile (1, 0)
    blocker.Y = 0;
    blocker.PassThrough = 0;
    blocker.Graphic = "b.png";
    // Half tiles again: tile (4, 2), the far corner, where the player stands in the way of none of
    // the paths below.
    GamePlayer().X = 8;
    GamePlayer().Y = 4;
    // The positions were set directly, past any move that could have updated the occupancy map.
    MarkOccupancyMapStale();
    // The player walks and goes around; a follower's search sees no one.
    EXPECT_EQ(Run("<<FIND_PATH_DIR4/SX=0/SY=0/EX=2/EY=0/STEP/MOVE_EV=-2>>").substr(0, 9), "4(=STEP)\n");
    // The straight way "66" leads right through the blocker, so it shows that characters were
    // ignored. For the player the way around it takes 4 steps: down, right, right, up.
    EXPECT_EQ(Run("<<FIND_PATH_DIR4/SX=0/SY=0/EX=2/EY=0/MOVE_EV=-3>>"), "66/END");
    EXPECT_EQ(Run("<<FIND_PATH_DIR4/SX=0/SY=0/EX=2/EY=0>>"), "66/END");
    // The walker itself and an occupied goal never block.
    EXPECT_EQ(Run("<<FIND_PATH_DIR4/SX=1/SY=0/EX=3/EY=0/MOVE_EV=4>>"), "66/END");
    EXPECT_EQ(Run("<<FIND_PATH_DIR4/SX=0/SY=0/EX=1/EY=0/MOVE_EV=-2>>"), "6/END");
}

TEST_F(HiddenMapTest, PathOverXyArrays) {
    // Larger than the arrays on purpose. The goal at x = 3 lies on this map but outside the 3 x 2
    // array, and must give no path.
    MakeMap(20, 20);
    Numbered(1).assign(3, std::vector<int32_t>(2, 0));  // open 3 x 2 obstacle array
    Numbered(2).assign(3, std::vector<int32_t>(1, 300));
    Numbered(3) = {{0}, {2}, {0}};                        // cell (1, 0) may only be left to the left
    // The first row builds its expected answer from the same search without "/STEP", because more
    // than one path of 3 steps exists and either will do. That inner run happens while the table
    // is being built, before its first row.
    ExpectAnswers(in, {
                          {"<<XY_FIND_PATH_DIR4/SX=0/SY=0/EX=2/EY=1/OX_XY=1/STEP>>", "3(=STEP)\n" +
                               Run("<<XY_FIND_PATH_DIR4/SX=0/SY=0/EX=2/EY=1/OX_XY=1>>")},
                          {"<<XY_FIND_PATH_DIR4/SX=0/SY=0/EX=3/EY=0/OX_XY=1>>", "<<NoPath>>"},
                          {"<<XY_FIND_PATH_DIR6/SX=0/SY=0/EX=2/EY=0/OX_XY=1>>", "<<Error>> DIR => not 4, 8, 8+, 8++"},
                          {"<<XY_FIND_PATH_DIR/SX=0/SY=0/EX=2/EY=0/OX_XY=1>>", "<<Error>> DIR => not 4, 8, 8+, 8++"},
                          {"<<XY_FIND_PATH_DIR4/SX=0/SY=0/EX=2/OX_XY=1>>", "<<Error>> Missing EY=\""},
                          // A direction value of 300 is every direction.
                          {"<<XY_FIND_PATH_DIR4/SX=0/SY=0/EX=2/EY=0/DIR_XY=2>>", "66/END"},
                          {"<<XY_FIND_PATH_DIR8++/SX=2/SY=0/EX=0/EY=0/DIR_XY=2/POS/OUTPUT_XY=9>>", "1,0/0,0/END"},
                          // Obstacles and directions together: (1, 0) cannot be left to the right.
                          {"<<XY_FIND_PATH_DIR4/SX=0/SY=0/EX=2/EY=0/OX_XY=1/DIR_XY=3>>", "<<NoPath>>"},
                          {"<<XY_FIND_PATH_DIR4/SX=0/SY=0/EX=2/EY=0/OX_XY=99>>",
                           "<<NoXYarray>>\n\nOX_XY = XY[99] does not exist."},
                          {"<<XY_FIND_PATH_DIR4/SX=0/SY=0/EX=2/EY=0/OX_XYN=nothing>>",
                           "<<NoXYarray>>\n\nOX_XY = XY[\"nothing\"] does not exist."},
                          {"<<XY_FIND_PATH_DIR4/SX=0/SY=0/EX=2/EY=0>>", "<<NoMap>> Map Size = 0"},
                      });
    // With "/POS" the output array holds the points reached, one column a step, and not the
    // starting point.
    EXPECT_EQ(Numbered(9), (XyArray{{1, 0}, {0, 0}}));
    // Costs alone: an open grid whose cheap cells lead around a costly middle.
    Numbered(4) = {{1, 1, 1}, {1, 100, 1}, {1, 1, 1}};
    // Straight across costs 100 + 1 for the two cells entered. Around the middle, four cells cost
    // 1 each, so the longer way wins.
    EXPECT_EQ(Run("<<XY_FIND_PATH_DIR4/SX=0/SY=1/EX=2/EY=1/COST_XY=4/STEP>>").substr(0, 9), "4(=STEP)\n");
}

TEST_F(HiddenMapTest, CostMaps) {
    Numbered(1) = {{0, 1}, {1, 0}, {0, 0}};  // (0,1) and (1,0) blocked
    Numbered(2).assign(3, std::vector<int32_t>(1, 0));
    Numbered(3) = {{1}, {5}, {1}};
    // One text line per row, with -1 for a cell not reached. A cell costs what entering it costs
    // and the start is free: with costs 1, 5, 1 the totals are 0, 5, 6, and MAX_COST=5 drops the
    // last. A start at -1 is refused, not wrapped as on the map. The parts are looked for in
    // order, so "/SX=" in front of "/MAX_COST=" counts as missing.
    ExpectAnswers(in, {
                          {"<<XY_MAKE_COSTMAP_DIR4/MAX_COST=10/SX=0/SY=0/OX_XY=1>>", "0,-1,-1,\n-1,-1,-1,\n"},
                          {"<<XY_MAKE_COSTMAP_DIR4/MAX_COST=10/SX=0/SY=0/OX_XY=2>>", "0,1,2,\n"},
                          {"<<XY_MAKE_COSTMAP_DIR4/MAX_COST=10/SX=0/SY=0/OX_XY=2/COST_XY=3>>", "0,5,6,\n"},
                          {"<<XY_MAKE_COSTMAP_DIR4/MAX_COST=5/SX=0/SY=0/COST_XY=3>>", "0,5,-1,\n"},
                          {"<<XY_MAKE_COSTMAP_DIR4/MAX_COST=0/SX=0/SY=0/OX_XY=2>>", "0,-1,-1,\n"},
                          {"<<XY_MAKE_COSTMAP_DIR4/MAX_COST=10/SX=-1/SY=-1/OX_XY=2/TIME>>",
                           "<<NoStartXY>>\nTIME=0ms/EXE=0"},
                          {"<<XY_MAKE_COSTMAP_DIR4/SX=0/SY=0/OX_XY=2>>", "<<Error>> Missing /MAX_COST=\""},
                          {"<<XY_MAKE_COSTMAP_DIR4/SX=0/MAX_COST=1/SY=0/OX_XY=2>>", "<<Error>> Missing /SX=\""},
                          {"<<XY_MAKE_COSTMAP_DIR4/MAX_COST=1/SX=0/OX_XY=2>>", "<<Error>> Missing /SY=\""},
                          {"<<XY_MAKE_COSTMAP_DIR5/MAX_COST=1/SX=0/SY=0/OX_XY=2>>", "<<Error>> DIR => not 4, 8, 8+, 8++"},
                      });
    Run("<<XY_MAKE_COSTMAP_DIR4/MAX_COST=10/SX=2/SY=0/OX_XY=2/OUTPUT_XYN=costs>>");
    // The start is at x = 2, so the costs fall toward the end. The array has one column for each
    // x.
    EXPECT_EQ(LiveXyArrays().namedArrays["costs"], (XyArray{{2}, {1}, {0}}));
}

// Guards against one search using the grid of another. All the grids here are 5 x 5, so the size
// alone cannot tell them apart.
TEST_F(HiddenMapTest, MapSearchAfterAnXySearchUsesTheMap) {
    MakeMap(5, 5, kWall);
    EXPECT_EQ(Run("<<FIND_PATH_DIR4/SX=0/SY=0/EX=4/EY=0/STEP>>").substr(0, 10), "12(=STEP)\n");
    Numbered(1).assign(5, std::vector<int32_t>(5, 0));  // an open grid of the map's size
    EXPECT_EQ(Run("<<XY_FIND_PATH_DIR4/SX=0/SY=0/EX=4/EY=0/OX_XY=1>>"), "6666/END");
    EXPECT_EQ(Run("<<FIND_PATH_DIR4/SX=0/SY=0/EX=4/EY=0/STEP>>").substr(0, 10), "12(=STEP)\n");
    // And an XY grid of the same size after another one with other cells.
    Numbered(2) = Numbered(1);
    // The same wall as on the map, so the answer must be 12 steps again; the cells of the open
    // array before it would give 4.
    for (int y = 0; y < 4; ++y) Numbered(2)[2][y] = 1;
    EXPECT_EQ(Run("<<XY_FIND_PATH_DIR4/SX=0/SY=0/EX=4/EY=0/OX_XY=2/STEP>>").substr(0, 10), "12(=STEP)\n");
}

}  // namespace

namespace {

// Some entries are whole and others stop where their operand begins, so that the tails below can
// complete them, wrongly or rightly.
const char* const kAllKeywords[] = {
    "<<GET_STRING_WIDTH_COUNT>>", "<<GET_STRING_BYTE_COUNT>>", "<<CUT_STRING_WIDTH_COUNT=", "<<CUT_STRING_",
    "<<CUT_LINE_STRING_", "<<AUTO_RETURN_STRING_WIDTH_COUNT=", "<<AUTO_RETURN_STRING_WIDTH_PX=",
    "<<GET_SOUNDTIME>>", "<<GET_FILE_EXIST>>", "<<GET_DIRECTORY_EXIST>>", "<<GET_MAPEVENT_ID_FROM_NAME>>",
    "<<GET_MAPEVENT_NAME_FROM_ID>>", "<<GET_COMMONEVENT_ID_FROM_NAME>>", "<<GET_COMMONEVENT_NAME_FROM_ID>>",
    "<<GET_FILENAME_FROM_PICTURE>>", "<<GET_TILE_FILENAME>>", "<<GET_MAPEV_FILENAME>>",
    "<<GET_MAPEV_FILENAME_WITH_LAYER>>", "<<GET_ISNUMBER_", "<<MAKE_EVENT_X=", "<<DELETE_EVENT_ID>>",
    "<<SET_EVENT_NAME_ID=", "<<GET_TITLE>>", "<<GET_TITLE_PLUS>>", "<<GET_IMAGE_ARGB_X=", "<<GET_IMAGE_SIZE>>",
    "<<LOAD_IMAGE_TO_XY", "<<SAVE_PNG_FROM_XY", "<<FIND_PATH_DIR", "<<GET_MS_VOICE_LIST>>",
    "<<GET_MS_VOICE_PLAYING>>", "<<MS_VOICE_PLAY", "<<DELETE_SAVE_CACHE>>", "<<GET_XY_LIST>>",
    "<<GET_XYN_LIST>>", "<<XY_FIND_PATH_DIR", "<<XY_MAKE_COSTMAP_DIR", "<<DATA_TO_XY/",
};

// Cut-off codes and absurd numbers: every keyword with every tail answers
// without a box of its own (the image services' own boxes aside) and, under
// the sanitizers, without reading past the text.
TEST_F(HiddenMapTest, HostileOperandsAnswerWithoutBoxes) {
    // The map, the event and the array give valid-looking operands something to work on, so the
    // codes get further than their first check.
    MakeMap(4, 4);
    AddEvent(0, "E");
    Numbered(1).assign(3, std::vector<int32_t>(3, 0));
    // Cut-off marks, numbers past 32 bits and both ends of the int range. Many tails fit one
    // family, such as "UDB/..." after `<<GET_ISNUMBER_`, but they are tried on the other keywords
    // as well.
    const std::vector<std::string> tails{
        "", ">", ">>", "=", "=>>", "_", "_>>", "N", "/", "N/A=", "4", "8+", "/>>", "=-2147483648>>",
        "=99999999999999999999/Y=-99999999999>>", "UDB/TYPE=2147483647/ITEM=-2147483648>>",
        "4/SX=2147483647/SY=-2147483648/EX=-2147483648/EY=2147483647>>",
        "8++/MAX_COST=2147483647/SX=-5/SY=99999/OX_XY=1>>",
        "4/MAX_COST=-2147483648/SX=2/SY=2/OX_XY=1/EXE=-7>>",
        "4/SX=0/SY=0/EX=3/EY=3/EXE=2147483647/LEN=-9>>",
        "XY=1/SX=-2147483648/EX=2147483647/SY=0/EY=2147483647/TX=2147483647/TY=2147483647/TO*=/TARGET_XY=-1>>",
        "NUM=-1/SX=0/EX=65535/SY=0/EY=65535/TO=/TARGET_XYN=>>", "MAP_DIR/TO=/TARGET_XYN=m",
        "/R=1/G=1/B=1/A=1/XSIZE=2147483647/YSIZE=2147483647>>",
        "=1/Y=1/ID=2147483647/EXTEND=-2147483648,/SHADE=-1/COPY=-1>>",
        "-2147483648_2147483647>>abc", "2147483647_-2147483648>>a\nb",
    };
    for (const char* keyword : kAllKeywords)
        for (const std::string& tail : tails) {
            const std::string text = std::string(keyword) + tail;
            // Counted afresh for each text, so that a box is blamed on the text that raised it and
            // not on those after it.
            const int boxes = ErrorCount();
            in.RunHiddenCode(text);
            const std::string kw(keyword);
            // Image codes still run with every tail; only the count of boxes is not checked for
            // them.
            if (kw.find("IMAGE") == std::string::npos && kw.find("PNG") == std::string::npos) {
                EXPECT_EQ(ErrorCount(), boxes) << text;
            }
        }
    // Every prefix of long codes (the text cut off anywhere).
    const int boxes = ErrorCount();
    for (const std::string full :
         {"<<FIND_PATH_DIR8/SX=0/SY=0/EX=3/EY=3/POS/TIME/STEP/LEN=2/EXE=99/XYN=p>>",
          "<<XY_MAKE_COSTMAP_DIR8+/MAX_COST=9/SX=0/SY=0/OX_XY=1/DIR_XYN=d/COST_XY=1/TIME/OUTPUT_XY=5>>",
          "<<DATA_TO_XY/XY=1/SX=0/SY=0/EX=2/EY=2/TX=1/TY=1/TO+=/TARGET_XYN=t>>",
          "<<MAKE_EVENT_X=1/Y=2/HALF/ID=9/TR=1/EXTEND=2,3/COPY=0/SHADE=4/1X1SIZE>>",
          "<<GET_ISNUMBER_CDB/TYPE=0/ITEM=0>>", "<<CUT_LINE_STRING_1_2>>a\nb\nc",
          "<<MS_VOICE_PLAY/VOL=50/SPEED=2/VOICE=en>>"}) {
        // From the empty text to the full one. Each prefix is a string of its own with just n
        // characters, so reading on past the cut leaves its buffer instead of finding the rest of
        // the code.
        for (size_t n = 0; n <= full.size(); ++n) in.RunHiddenCode(full.substr(0, n));
    }
    EXPECT_EQ(ErrorCount(), boxes);
}

TEST_F(HiddenCodeTest, LongTextsStayLinear) {
    // About a million letters. Work that grew with the square of the length would make this test
    // stand out by its run time; no time limit is checked.
    const std::string big(1 << 20, 'a');
    EXPECT_EQ(Run("<<GET_STRING_WIDTH_COUNT>>" + big), std::to_string(big.size()));
    EXPECT_EQ(Run("<<GET_STRING_BYTE_COUNT>>" + big), std::to_string(big.size()));
    EXPECT_EQ(Run("<<CUT_STRING_WIDTH_COUNT=3>>" + big), "aaa");
    EXPECT_EQ(Run("<<CUT_STRING_5_8>>" + big), "aaa");
}

}  // namespace

namespace {

// Through the string operation: a literal "<<...>>" operand (command 122,
// file-read operation and the extended hidden-code operation) stores the
// code's answer in the target string variable.
TEST_F(HiddenMapTest, StringOperationStoresTheAnswer) {
    MakeMap(5, 5, kWall);
    AddEvent(2, "Gate");
    constexpr int kS1 = 3000001;
    // The two ways of writing the operation that both reach the hidden codes; the table runs some
    // codes through each.
    constexpr int kFileRead = 5 << 8, kExtendedCode = (2 << 8) | (1 << 18);
    struct Step {
        int32_t flags;
        std::string operand, answer;
    };
    for (const Step& s : {Step{kFileRead, "<<GET_STRING_WIDTH_COUNT>>ab\xE3\x81\x82", "4"},
                          Step{kExtendedCode, "<<CUT_STRING_0_2>>abc", "ab"},
                          Step{kFileRead, "<<GET_MAPEVENT_ID_FROM_NAME>>Gate", "2"},
                          Step{kFileRead, "<<FIND_PATH_DIR4/SX=0/SY=4/EX=3/EY=4>>", "666/END"},
                          Step{kExtendedCode, "<<DATA_TO_XY/NUM=3/SX=0/EX=1/SY=0/EY=1/TO=/TARGET_XY=40>>",
                               "1 <<OK>>\nNUM=3[0,0 ~ 1,1] => XY[0,0]"}}) {
        // A new interpreter for each step, with a list holding just this one command.
        Game_Interpreter run;
        run.Setup({C(122, {kS1, s.flags}, 0, {s.operand}), End()}, 2, -1, 1, 0);
        Frame(run);
        // The answer is read back from the string variable, so this covers the path through the
        // command and not only the code itself.
        EXPECT_EQ(LiveVariables().GetString(kS1), s.answer) << s.operand;
    }
    // Reaching a code through the command has its effects too: the last step filled a 2 x 2 array.
    EXPECT_EQ(Numbered(40), (XyArray{{3, 3}, {3, 3}}));
    EXPECT_EQ(ErrorCount(), 0);
}

}  // namespace

}  // namespace ZELK_TEST_FILE
