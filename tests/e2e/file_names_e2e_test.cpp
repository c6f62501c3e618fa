// End to end: file names put together from string variables. The string
// operation keeps each written backslash as the store's backslash mark, so a
// Windows-style path such as "BGM\a440.wav" held in a string variable reaches
// a command as marks; every command that opens a file by such a name must turn
// them back into backslashes.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/image_codec.h"
#include "support/captured_audio.h"
#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int V(int n) { return 2000000 + n; }
constexpr int S(int n) { return 3000000 + n; }

json Cmd(int code, std::vector<int> args, json strings = json::array()) {
    return {{"code", code}, {"args", args}, {"strings", strings}};
}
json Set(int var, int value) { return Cmd(121, {var, value, 0, 0}); }
json SetString(int n, const std::string& text) { return Cmd(122, {S(n), 0, 0}, {text}); }

class FileNamesE2E : public e2e::PlayerTest {
protected:
    // One auto-run common event `script` (it should end by setting V5), a
    // 320 x 240 screen, and the images, sounds and .common files given.
    fs::path Build(const json& script, const json& images = json::array(), const json& sounds = json::array(),
                   const json& commonFiles = json::array()) {
        json types = e2e::SystemDbTypes({}, 20);
        types[1] = e2e::SoundDbType("");
        types[2] = e2e::SoundDbType("");
        types[3] = e2e::SoundDbType("");
        json d = {{"basic", {{"title", "Names"}, {"screenWidth", 320}, {"screenHeight", 240}, {"bytes", {{"35", 0}}}}},
                  {"variables", {{"normal", 100}}},
                  {"commonEvents", json::array({{{"name", "Run"}, {"startKind", 1}, {"conditionVar", V(5)},
                                                 {"comparison", 2}, {"conditionValue", 0}, {"commands", script}}})},
                  {"images", images},
                  {"sounds", sounds},
                  {"commonFiles", commonFiles},
                  {"databases", {{"system", {{"types", types}}},
                                 {"user", {{"types", json::array({{{"name", "U"}}})}}},
                                 {"variable", {{"types", json::array({{{"name", "V"}}})}}}}}};
        return WriteGame(d);
    }
};

TEST_F(FileNamesE2E, SoundsPlayedByAFileNameFromAStringVariable) {
    // Music, a background sound and a sound effect, each named by "\s[1]"
    // holding a Windows-style path: the file is found and heard. A name
    // written in the command keeps its display codes as text (a folder named
    // like an edge-width code is not clamped into another name).
    const json sounds = json::array({
        {{"file", "Data/BGM/a440.wav"}, {"rate", 44100}, {"frequency", 440}, {"amplitude", 0.5}, {"ms", 1000}},
        {{"file", "Data/BGS/wind.wav"}, {"rate", 44100}, {"frequency", 220}, {"amplitude", 0.5}, {"ms", 1000}},
        {{"file", "Data/SE/beep.wav"}, {"rate", 44100}, {"frequency", 1000}, {"amplitude", 0.5}, {"ms", 1500}},
        {{"file", "Data/SE/wE[99]/beep.wav"}, {"rate", 44100}, {"frequency", 1000}, {"amplitude", 0.5}, {"ms", 1500}},
    });
    struct Case {
        const char* path;
        int kind;  // 0 music, 1 background sound, 2 sound effect
        const char* systemString;  // the current name it is kept under (none for effects)
        const char* name = "\\s[1]";  // the command's name text
    };
    const Case cases[] = {{"BGM\\a440.wav", 0, "33"},
                          {"BGS\\wind.wav", 1, "34"},
                          {"SE\\beep.wav", 2, nullptr},
                          {"", 2, nullptr, "SE\\wE[99]\\beep.wav"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.name);
        // Play (operation 0) by file name (source 2): volume 100, tempo 100.
        const json script = json::array({
            SetString(1, c.path),
            Cmd(140, {(c.kind << 4) | (2 << 24), 0, 0, 0, 100, 100, 0, 0, 0, 0}, {c.name}),
            Set(V(5), 1),
        });
        const fs::path game = Build(script, json::array(), sounds);
        const fs::path wav = work / "out.wav", dump = work / "state.json";
        fs::remove(wav);
        fs::remove(dump);
        const e2e::PlayerRun run = e2e::RunPlayer("--headless --frames 40 --audio-out '" + wav.string() +
                                                      "' --dump-state '" + dump.string() + "' '" + game.string() + "'",
                                                  work);
        ASSERT_EQ(run.exitCode, 0) << run.stderrText;
        const json d = e2e::ReadJsonFile(dump);
        ASSERT_TRUE(d.is_object());
        EXPECT_EQ(d["normalVariables"][5], 1);
        EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
        if (c.systemString) {
            EXPECT_EQ(d["systemStrings"].value(c.systemString, ""), c.path);
        }
        EXPECT_GT(e2e::Rms(e2e::ReadCapturedAudio(wav).left, 0.2, 0.6), 1000.0);
    }
}

TEST_F(FileNamesE2E, ACommonFileImportedByANameFromAStringVariable) {
    // The import command expands its name ("\s[4]" holding
    // "Data\Extra.common") and calls the first common event of the file.
    const json commonFiles = json::array({{{"file", "Data/Extra.common"},
                                           {"events", json::array({{{"name", "Extra"},
                                                                    {"commands", json::array({Set(V(7), 7)})}}})}}});
    const json script = json::array({
        SetString(4, "Data\\Extra.common"),
        Cmd(300, {0, 0x100}, {"\\s[4]"}),
        Set(V(5), 1),
    });
    const fs::path game = Build(script, json::array(), json::array(), commonFiles);
    const json d = RunWithInput(game, 10, "");
    ASSERT_EQ(d["normalVariables"][5], 1) << d.dump();
    EXPECT_EQ(d["normalVariables"][7], 7);
    EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
}

TEST_F(FileNamesE2E, APictureFoundByTheExpandedNameAfterTheWrittenOneIsNot) {
    // The picture command takes "\s[5]" as written; the picture file search
    // then tries the name expanded, a path that must keep its backslash.
    const json images = json::array({{{"file", "Data/Picture/red.png"}, {"style", "solid"}, {"columns", 1},
                                      {"rows", 1}, {"cellWidth", 320}, {"cellHeight", 240},
                                      {"colors", json::array({json::array({220, 30, 10})})}}});
    const json script = json::array({
        SetString(5, "Picture\\red.png"),
        Cmd(150, {0x00, 1, 0, 1, 1, 1, 255, 0, 0, 100, 0, 0, 0x646464, 0}, {"\\s[5]"}),
        Set(V(5), 1),
    });
    const fs::path game = Build(script, images);
    kitgfx::DecodedImage shot;
    const json d = PlayWithScreenshot(game, 10, &shot);
    ASSERT_GT(shot.width, 160);
    EXPECT_EQ(d["normalVariables"][5], 1);
    EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
    const uint32_t p = shot.pixels[120 * static_cast<size_t>(shot.width) + 160];
    EXPECT_EQ(p & 0xFFFFFF, 0xDC1E0Au) << std::hex << p;
}

TEST_F(FileNamesE2E, HiddenFileCodesTakeWindowsStylePaths) {
    // The string operation expands its operand before a hidden code reads
    // it, so the path after the keyword holds backslash marks; the file codes
    // look it up as the written path.
    const json images = json::array({{{"file", "Data/Picture/red.png"}, {"style", "solid"}, {"columns", 1},
                                      {"rows", 1}, {"cellWidth", 24}, {"cellHeight", 12},
                                      {"colors", json::array({json::array({220, 30, 10})})}}});
    const json sounds = json::array(
        {{{"file", "Data/SE/beep.wav"}, {"rate", 44100}, {"frequency", 1000}, {"amplitude", 0.5}, {"ms", 500}}});
    struct Case {
        const char* code;
        const char* answer;
    };
    const Case cases[] = {
        {"<<GET_FILE_EXIST>>Data\\Picture\\red.png", "1"},
        {"<<GET_DIRECTORY_EXIST>>Data\\Picture\\", "1"},
        {"<<GET_SOUNDTIME>>Data\\SE\\beep.wav", "500"},
        {"<<GET_IMAGE_SIZE>>Picture\\red.png", "24\n12"},  // image codes: under Data
        {"<<GET_IMAGE_ARGB_X=0/Y=0>>Picture\\red.png", "255\n220\n30\n10"},
    };
    json script = json::array();
    int n = 10;
    for (const Case& c : cases) script.push_back(Cmd(122, {S(n++), 5 << 8, 0}, {c.code}));
    script.push_back(Set(V(5), 1));
    const fs::path game = Build(script, images, sounds);
    const json d = RunWithInput(game, 10, "");
    ASSERT_EQ(d["normalVariables"][5], 1) << d.dump();
    n = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const std::string got = d["stringVariables"][n++].get<std::string>();
        EXPECT_EQ(got, c.answer) << d["errorLog"].dump();
    }
}

// A name from the root ("/srv/x/abs_save") names no file of the game folder:
// every command that writes, reads or loads by a game's name refuses it as a
// name that leaves the folder, instead of taking it as a path below the game
// folder (where saving it made the folders srv/x).
TEST_F(FileNamesE2E, NamesFromTheRootAreRefusedLikeNamesThatLeaveTheFolder) {
    const fs::path outside = work / "outside";
    const std::string rooted = (outside / "abs_save").string();
    const std::string outsideBox =
        "Error: files cannot be written or read outside the game folder ([./] cannot be used either)";
    constexpr int kWriteFile = 6 << 8, kReadFile = 5 << 8, kFromVariable = 1;  // string operation
    const json script = json::array({
        SetString(1, rooted),
        SetString(2, "kept"),
        SetString(3, "kept"),
        Set(V(1), 7),
        Cmd(220, {0, S(1)}),                              // save
        Cmd(222, {V(1), S(1), V(2), 0}),                  // write a variable into a save
        Cmd(221, {V(3), S(1), V(2), 0}),                  // read one
        Cmd(220, {1, S(1)}),                              // load
        Cmd(122, {S(2), kWriteFile | kFromVariable, S(1)}),  // text file
        Cmd(256, {7, 0, 0, 0x1000, 100}, {rooted}),       // XY array text file
        Cmd(251, {0, 0, 0, (2 << 8) | (1 << 12), 3}, {rooted}),  // database CSV
        Cmd(300, {0, 0}, {rooted + ".common"}),           // .common import
        Cmd(122, {S(3), kReadFile | kFromVariable, S(1)}),   // text file read: refused quietly
        Set(V(5), 1),
    });
    const fs::path game = Build(script);
    fs::create_directories(outside);
    const json d = RunWithInput(game, 10, "");
    ASSERT_EQ(d["normalVariables"][5], 1) << d.dump();
    int boxes = 0;
    for (const auto& line : d["errorLog"])
        if (line == outsideBox) ++boxes;
    EXPECT_EQ(boxes, 7) << d["errorLog"].dump();
    bool importRefused = false;
    for (const auto& line : d["errorLog"])
        if (line == "Files in a parent folder (../) cannot be accessed.") importRefused = true;
    EXPECT_TRUE(importRefused) << d["errorLog"].dump();
    EXPECT_EQ(d["normalVariables"][3], 0);
    EXPECT_EQ(d["stringVariables"][3], "kept") << "a refused read gives nothing";
    // Nothing was made, in the game folder or outside it.
    const fs::path firstComponent = fs::path(rooted).relative_path().begin()->string();
    EXPECT_FALSE(fs::exists(game / firstComponent)) << (game / firstComponent);
    EXPECT_TRUE(fs::is_empty(outside));
}

}  // namespace

}  // namespace ZELK_TEST_FILE
