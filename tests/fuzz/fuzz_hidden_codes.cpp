// Fuzzes the hidden string codes with arbitrary operand texts ("<<" is put in
// front): recognition, number, option and name reading, and every family's
// handler against a small map with one event and a few XY arrays. An answer
// must come back without reading past the text and without unbounded growth.
// Speech is left out (each call would synthesise the text).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_game.h"
#include "data/gamedat.h"
#include "data/run_state.h"
#include "data/xy_arrays.h"
#include "interp/interpreter.h"
#include "map/game_map.h"
#include "platform/kit_file.h"
#include "platform/kit_system.h"

namespace {

Game_Map* gPristine = nullptr;

void SetUpOnce() {
    StartHeadlessFuzzGame("hidden", true);
    GameDat().SetByte(36, 3);
    Game_Map& map = GameMap();
    map.MapId = 1;
    map.MapData.header.width = 8;
    map.MapData.header.height = 6;
    map.MapData.layerCount = 1;
    map.MapData.ResizeLayers();
    map.PassageFlags.assign(64, 0);
    map.PassageFlags[33] = 0x0F;
    map.TerrainTags.assign(64, 0);
    for (int y = 0; y < 4; ++y) map.MapData.layers[0][3][static_cast<size_t>(y)] = 1;
    Data_MapEvent rec(0);
    rec.name = "E";
    map.Events.push_back(std::make_unique<Game_Event>(1, rec));
    map.RebuildEventIndex();
    map.PassageGridDirty = 1;
    gPristine = new Game_Map(map);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (SetUpOnce(), true);
    (void)ready;
    std::string text = "<<" + std::string(reinterpret_cast<const char*>(data), size);
    if (text.rfind("<<MS_VOICE_PLAY", 0) == 0) return 0;
    ResetLiveXyArrays();
    LiveXyArrays().numberedArrays[1].assign(4, std::vector<int32_t>(3, 0));
    LiveXyArrays().numberedArrays[2] = {{1, 2}, {300, -5}, {0}};
    LiveXyArrays().namedArrays["n"] = {{7}};
    GameMap() = *gPristine;
    Game_Interpreter in;
    in.mapId = 1;
    in.mapEventId = 0;
    const std::string answer = in.RunHiddenCode(text);
    if (answer.size() > text.size() + (size_t{64} << 20)) __builtin_trap();
    return 0;
}
