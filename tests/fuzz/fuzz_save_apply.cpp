// Fuzzes the live load: a save parsed and then applied to a running game (the
// map with its events and their looks, the player and followers, pictures
// with their images and text, the mask history, the sounds), and the frames
// after it that rebuild the scene from what was applied. The game is the
// bundled sample game, headless; a save of it taken at the start is the
// sound body the inputs change.
//
// The first byte picks the block the rest of the input replaces (its number
// modulo nine, in body order: XY arrays, map, game state, variables, player,
// pictures, mask history, variable database, replay); the second byte how
// many frames run after the load (0 to 3) with its low two bits, and with the
// rest whether the apply is refused partway (ApplyLimit): 0 never, so that a
// byte below 4 loads as before; 1 to 62 a ceiling of the apply's own from
// 1 KB to 32 MB; 63 a refusal by the system once the map is in. A refused
// apply puts the running game back (the put-back). The body is sealed into a sound
// file (sizes, LZ4, check value, file check) and loaded into the running
// game with the load's memory ceiling lowered, so that a run stays cheap.
// A load that is refused must leave the running game as it was; a load that
// goes ahead leaves a game that runs its frames.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/frame_update.h"
#include "core/loader.h"
#include "data/save_cache.h"
#include "data/save_file.h"
#include "data/save_stream.h"
#include "data/variables.h"
#include "fuzz_game.h"
#include "gamewriter/gamewriter.h"
#include "map/game_map.h"
#include "map/player.h"
#include "map/scene.h"

extern "C" const char* __asan_default_options() { return "quarantine_size_mb=32"; }

namespace {

constexpr int kBlocks = 9;
// What one load may hold in a run.
constexpr int64_t kLoadCeiling = int64_t{24} << 20;

struct SoundSave {
    std::vector<uint8_t> body;     // 28 zero bytes, then the body
    int32_t starts[kBlocks + 1] = {};  // where each block begins; the last: the end marker
};

std::filesystem::path SaveFile() { return std::filesystem::path(FuzzGameFolder()) / "Save" / "SaveData01.sav"; }

std::vector<uint8_t> ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

void WriteAll(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The body of save slot `slot` (28 zero bytes first) and where its blocks begin.
SoundSave ReadSound(int slot) {
    SoundSave save;
    const std::filesystem::path file =
        std::filesystem::path(FuzzGameFolder()) / "Save" / ("SaveData0" + std::to_string(slot) + ".sav");
    DecodedSave d;
    if (DecodeSaveFile(ReadAll(file), &d) != SaveDecodeStatus::Ok) std::abort();
    std::fill(d.body.begin(), d.body.begin() + kSaveBodyStart, 0);
    // Where the blocks begin: the body read once into a snapshot.
    SaveStream& s = GetSaveStream();
    s.AdoptBuffer(d.body, kSaveBodyStart);
    s.utf8Strings = 1;
    uint8_t marker = 0;
    std::string title;
    int16_t version = 0;
    if (!s.ReadU8(&marker) || !s.ReadText16(&title) || !s.ReadI16(&version)) std::abort();
    s.saveVersion = version;
    save.starts[0] = s.cursor;
    std::vector<int32_t> ends;
    {
        Game_Snapshot scratch;
        if (!scratch.ReadSave(&ends) || ends.size() != kBlocks) std::abort();
    }
    s.Release();
    for (int i = 0; i < kBlocks; ++i) save.starts[i + 1] = ends[static_cast<size_t>(i)];
    save.body = std::move(d.body);
    return save;
}

int32_t I32At(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<int32_t>(static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
                                static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24);
}

// Arms the apply's refusal the second byte's high bits choose (see the top).
void ApplyLimit(int pick) {
    if (pick == 63) SetSaveApplyFailureForTests(true);
    else if (pick > 0) SetSaveApplyLimitForTests(int64_t{1} << (10 + (pick - 1) % 16));
}

// Seeds that reach events made at run time and overlay layers: the running
// map gets a copy of its first event and an event of its own, every event
// and the player a few layers, and a save of that gives a map block (its
// tile cells left out, which the block then sizes empty, so that it fits the
// input limit) and a player block. The running game keeps them: the seed run
// is a run of its own.
void WriteMadeEventSeeds(const std::filesystem::path& folder) {
    Game_Map& map = GameMap();
    RuntimeEventRequest rq;
    rq.mapId = map.MapId;
    rq.x = 1;
    rq.y = 1;
    rq.templateId = map.Events.empty() ? -1 : map.Events[0]->Id;
    CreateRuntimeMapEvent(rq);
    rq.templateId = -1;
    rq.x = 2;
    rq.trigger = 2;
    rq.shade = 3;
    rq.extendX = 1;
    rq.extendY = 2;
    CreateRuntimeMapEvent(rq);
    for (auto& e : map.Events)
        for (int layer = 1; layer <= 3; ++layer) e->SetLayerGraphic(layer, "a");
    GamePlayer().SetLayerGraphic(1, "a");
    GamePlayer().SetLayerGraphic(2, "b");
    if (!SaveGame(2, "Save/SaveData")) std::abort();
    const SoundSave made = ReadSound(2);
    constexpr int kMap = 1, kPlayer = 4;
    std::vector<uint8_t> block(made.body.begin() + made.starts[kMap], made.body.begin() + made.starts[kMap + 1]);
    // Map id, two scroll values, width, height, layers, then the cells.
    const int64_t cells = int64_t{I32At(block, 12)} * I32At(block, 16) * I32At(block, 20);
    std::vector<uint8_t> input{kMap, 1};
    input.insert(input.end(), block.begin(), block.begin() + 24);
    input.insert(input.end(), {0xFF, 0xFF, 0xFF, 0xFF});
    input.insert(input.end(), block.begin() + 24 + 4 * cells, block.end());
    if (input.size() <= 4096) WriteAll(folder / "map-made-events-and-layers", input);
    // The same map block loaded with an apply refused past 64 KB and by
    // the system: the load is put back.
    for (const auto& [pick, name] : {std::pair{7, "map-made-events-apply-refused"}, {63, "map-made-events-apply-failed"}}) {
        input[1] = static_cast<uint8_t>(pick << 2 | 1);
        if (input.size() <= 4096) WriteAll(folder / name, input);
    }
    input = {kPlayer, 1};
    input.insert(input.end(), made.body.begin() + made.starts[kPlayer], made.body.begin() + made.starts[kPlayer + 1]);
    if (input.size() <= 4096) WriteAll(folder / "player-layers", input);
}

// The sample game, headless, on its start map, and a save of it.
const SoundSave& Start() {
    static SoundSave save;
    std::string folder = "/tmp/zelk-fuzz-save-apply-XXXXXX";
    if (!mkdtemp(folder.data())) std::abort();
    FuzzGameFolder() = folder;
    std::atexit(RemoveFuzzGameFolder);
    std::ifstream in(std::string(ZELK_SOURCE_DIR) + "/samples/sample.json");
    nlohmann::json desc = nlohmann::json::parse(in, nullptr, true, true);
    std::string error;
    if (!gamewriter::WriteGameFolder(desc, folder, &error) || !SetGameFolder(folder)) std::abort();
    InitGlobals();
    if (!LoadStartupData()) std::abort();
    kit::KitOptions options;
    options.headless = true;
    options.errorBox = kit::ErrorBoxPolicy::Confirm;
    if (!KitInit(options)) std::abort();
    RunState().runState = RUN_STATE_RUNNING;
    // Boxes are caught, not shown.
    SaveHooks().box = [](bool, const std::string&, const std::string&, const std::string&) {};
    for (int i = 0; i < 3; ++i) UpdateFrame();
    LiveVariables().SetNumber(2000010, 6);
    if (!SaveGame(1, "Save/SaveData")) std::abort();
    save = ReadSound(1);
    SetSaveLoadCeilingForTests(kLoadCeiling);
    // ZELK_FUZZ_SEEDS=folder: each block of the sound save as an input (those
    // that fit the input limit), for the corpus.
    if (const char* seeds = std::getenv("ZELK_FUZZ_SEEDS")) {
        for (int i = 0; i < kBlocks; ++i) {
            std::vector<uint8_t> input{static_cast<uint8_t>(i), static_cast<uint8_t>(i % 4)};
            input.insert(input.end(), save.body.begin() + save.starts[i], save.body.begin() + save.starts[i + 1]);
            if (input.size() <= 4096) WriteAll(std::filesystem::path(seeds) / ("block" + std::to_string(i)), input);
        }
        WriteMadeEventSeeds(seeds);
    }
    return save;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const SoundSave& sound = Start();
    if (size < 2) return 0;
    const int block = data[0] % kBlocks;
    const int frames = data[1] & 3;
    std::vector<uint8_t> body(sound.body.begin(), sound.body.begin() + sound.starts[block]);
    body.insert(body.end(), data + 2, data + size);
    body.insert(body.end(), sound.body.begin() + sound.starts[block + 1], sound.body.end());
    const std::vector<uint8_t> file = EncodeSaveFile(body, 3, 7);
    if (file.empty()) return 0;
    WriteAll(SaveFile(), file);
    std::error_code ec;
    std::filesystem::remove(SaveFile().string() + ".broken", ec);
    // A mark of the running game that every sound save overwrites (the
    // sound body holds 6): a refused load leaves it as it was.
    LiveVariables().SetNumber(2000010, 41);
    ApplyLimit(data[1] >> 2);
    const int32_t result = SaveCache().LoadSaveFile(1, true, false, "Save/SaveData");
    SetSaveApplyLimitForTests(-1);
    SetSaveApplyFailureForTests(false);
    // A refusal is not remembered past the run (the next input is another file).
    SaveCache().refusedReads.clear();
    if (result != 1) {
        if (RunState().runState == RUN_STATE_RUNNING && LiveVariables().GetNumber(2000010) != 41) __builtin_trap();
    }
    RunState().runState = RUN_STATE_RUNNING;
    for (int i = 0; i < frames; ++i) UpdateFrame();
    return 0;
}
