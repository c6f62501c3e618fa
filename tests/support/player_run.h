// Running the built zelkplayer from end-to-end tests.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/image_codec.h"

namespace e2e {

// The build folder: ZELK_BINARY_DIR from the environment, else the folder the
// tests were configured in.
std::string BinaryDir();

// The zelkplayer binary of this build.
std::string PlayerPath();

struct PlayerRun {
    int exitCode = -1;  // -1 when the player did not exit normally; 124 at the time limit
    std::string stderrText;
};

// Runs the player with `args` (already quoted for the shell) under a time limit;
// its standard error is kept (in work/stderr.txt), its standard output dropped.
PlayerRun RunPlayer(const std::string& args, const std::filesystem::path& work, int timeoutSeconds = 60);

// The file's JSON, or a discarded value when it is missing or broken.
nlohmann::json ReadJsonFile(const std::filesystem::path& path);

// The minimal game's description (minimal_game.json of the test data) with
// its map's "Loader" event only; a discarded value when it cannot be read.
nlohmann::json MinimalGameWithItsLoaderOnly();

// A map's layers for the game-folder writer: one layer of w x h cells, tile 1
// on the border and tile 0 inside.
nlohmann::json WalledRoomLayers(int w, int h);

// A sound type of the system database for the game-folder writer (items file,
// volume, tempo, loop): `first` as data 0 when not empty, then the ten rows kept
// for sounds played by file name.
nlohmann::json SoundDbType(const std::string& first);

// The system database's sixteen types for the game-folder writer: type 0 "Maps"
// with one row per map file of `mapFiles` (paths under Data/), types 1-15 named
// T1-T15, and `type14Rows` empty rows in type 14.
nlohmann::json SystemDbTypes(const std::vector<std::string>& mapFiles, int type14Rows);

// Type 12 of the system database, the text colours, for the game-folder
// writer: one row of red, green and blue per entry of `colours` (an array of
// three-number arrays), colour 0 first.
nlohmann::json TextColourType(const nlohmann::json& colours);

// A one-map game for the game-folder writer: a 320 x 240 screen, one tile set
// of 32-pixel chips ("MapChip/chips.png", blue 10; tile flags `tileFlags`, 48
// zeros when empty), a `width` x `height` map 0 of tile 0 with `events`, the
// player at tile (1, 1) facing down, the character sheet "CharaChip/k.png"
// (cells of blue 200) and `moreImages`, the common events, and the three
// databases so that saves work. `bytes` go into the basic data beside the
// three layers of byte 36.
struct OneMapGame {
    std::string title = "World";
    int width = 10, height = 8;
    nlohmann::json events = nlohmann::json::array();
    nlohmann::json commonEvents = nlohmann::json::array();
    nlohmann::json tileFlags = nlohmann::json::array();
    nlohmann::json moreImages = nlohmann::json::array();
    nlohmann::json bytes = nlohmann::json::object();
};
nlohmann::json Describe(const OneMapGame& game);

// A test that plays games with the built player: SetUp skips it when the player
// is not built and gives it an empty work folder of its own (removed by
// TearDown unless ZELK_KEEP_WORK is set).
class PlayerTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Copies the built sample game to work/`name`; skips the test when the
    // sample is not built (the caller returns when IsSkipped()).
    void CopySample(const std::string& name = "game");
    // Writes the game described by `description` (the game-folder writer's JSON)
    // to work/`name` and returns that folder; a failure fails the test.
    std::filesystem::path WriteGame(const nlohmann::json& description, const std::string& name = "game");
    // Plays `game` headless for `frames` frames with the input script lines
    // `input` and returns its state dump (an empty object when none was written).
    nlohmann::json RunWithInput(const std::filesystem::path& game, int frames, const std::string& input);
    // Plays `game` headless for `frames` frames, decodes its last frame into
    // `shot` and returns its state dump (an empty object when none was written).
    nlohmann::json PlayWithScreenshot(const std::filesystem::path& game, int frames, kitgfx::DecodedImage* shot);
    std::string player;
    std::filesystem::path work;
};

// One command of an event's list, as the game-folder writer reads it (the
// indent written only when not 0).
inline nlohmann::json Cmd(int code, nlohmann::json args, nlohmann::json strings = nlohmann::json::array(),
                          int indent = 0) {
    nlohmann::json c = {{"code", code}, {"args", std::move(args)}, {"strings", std::move(strings)}};
    if (indent != 0) c["indent"] = indent;
    return c;
}

// A common event named `name` that runs at once while variable 2000000 (V0)
// is 0: the usual script of a test game, whose first command sets V0.
inline nlohmann::json RunOnceScript(nlohmann::json commands, const std::string& name = "Script") {
    return {{"name", name},         {"startKind", 1},       {"conditionVar", 2000000},
            {"comparison", 2},      {"conditionValue", 0}, {"commands", std::move(commands)}};
}

// An image of one 32 x 32 cell of the colour `rgb`, at `file` in the game.
inline nlohmann::json SolidImage(const std::string& file, nlohmann::json rgb) {
    return {{"file", file},  {"style", "solid"}, {"columns", 1},
            {"rows", 1},     {"cellWidth", 32},  {"cellHeight", 32},
            {"colors", nlohmann::json::array({std::move(rgb)})}};
}

// Picture 1 shown as a shape of a name no shape has: raises an error box.
inline nlohmann::json BadShape() {
    return Cmd(150, {3 << 4, 1, 0, 1, 1, 1, 255, 0, 0, 100, 0, 0, 6579300, 0}, {"<TRI-BAD>"});
}

}  // namespace e2e
