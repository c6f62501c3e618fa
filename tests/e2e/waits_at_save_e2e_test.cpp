// End to end: what a game command leaves for a later draw or update, saved
// before that draw or update comes, is there after the load. Each row plays
// one game three ways (no load; a live load of the save 25 frames later; a new
// run whose only command loads the save) and compares the last frame:
// - a panorama or fog named by file (system strings 30 / 31) and saved in the
//   same command list, before the next draw takes the name apart;
// - picture commands given with a delay and saved before the delay ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "data/save_file.h"
#include "gamewriter/gamewriter.h"
#include "platform/image_codec.h"
#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int V(int n) { return 2000000 + n; }
constexpr int Sys(int n) { return 9000000 + n; }
constexpr uint32_t kBlack = 0x000000, kRed = 0xC80000, kGreen = 0x00C800;

using e2e::Cmd;
json Set(int target, int value) { return Cmd(121, {target, value, 0, 0}); }
json Wait(int frames) { return Cmd(180, {frames}); }
json Save() { return Cmd(220, {0, 1}); }
json Load() { return Cmd(220, {1, 1}); }

json Screen(const std::string& file, int r, int g, int b, int w = 320, int h = 240) {
    return {{"file", file}, {"style", "solid"}, {"columns", 1}, {"rows", 1}, {"cellWidth", w}, {"cellHeight", h},
            {"colors", json::array({json::array({r, g, b})})}};
}

enum class Play { NoLoad, Live, Fresh };
const char* Name(Play p) { return p == Play::NoLoad ? "no load" : p == Play::Live ? "live load" : "fresh load"; }

// A colour as RRGGBB, for readable failures.
std::string Hex(uint32_t rgb) {
    char text[16];
    std::snprintf(text, sizeof text, "%06X", static_cast<unsigned>(rgb));
    return text;
}

struct Result {
    json state;
    kitgfx::DecodedImage shot;
    // The last frame's colour at (x, y), as RRGGBB ("none" without a frame).
    std::string At(int x, int y) const {
        if (shot.width <= x || shot.height <= y) return "none";
        return Hex(shot.pixels.at(static_cast<size_t>(y) * static_cast<size_t>(shot.width) + static_cast<size_t>(x)) &
                   0xFFFFFF);
    }
};

class WaitsAtSaveE2E : public e2e::PlayerTest {
protected:
    // A 10 x 8 map of empty cells (black where nothing is drawn), screen-sized
    // images for the panorama and fog (red, blue, the database's green), a
    // 32 x 32 red picture, and a row of system database type 13 naming the
    // green image. `script` runs once at start (V0 = 0 → 1); `parallel` runs
    // while V5 is 1.
    json Describe(const json& script, const json& parallel = json::array()) {
        e2e::OneMapGame game;
        json events = json::array({{{"name", "Script"}, {"startKind", 1}, {"conditionVar", V(0)},
                                    {"comparison", 2}, {"conditionValue", 0}, {"commands", script}}});
        if (!parallel.empty())
            events.push_back({{"name", "Saver"}, {"startKind", 2}, {"conditionVar", V(5)}, {"comparison", 2},
                              {"conditionValue", 1}, {"commands", parallel}});
        game.commonEvents = events;
        game.moreImages = json::array({Screen("Data/Picture/p2.png", 200, 0, 0), Screen("Data/Picture/q.png", 0, 0, 200),
                                       Screen("Data/Picture/g.png", 0, 200, 0),
                                       Screen("Data/Picture/a.png", 200, 0, 0, 32, 32)});
        json d = e2e::Describe(game);
        json empty = json::array();
        for (int y = 0; y < game.height; ++y)
            empty.push_back(std::vector<int>(static_cast<size_t>(game.width), 100000));
        d["maps"][0]["layers"] = json::array({empty});
        json& types = d["databases"]["system"]["types"];
        types[13] = {{"name", "Panoramas"},
                     {"items", {{{"name", "File"}, {"kind", "string"}}, {{"name", "X"}}, {{"name", "Y"}}, {{"name", "P"}}}},
                     {"data", json::array({{{"name", "g"}, {"values", {"Picture/g.png", 0, 0, 0}}}})}};
        return d;
    }

    // A game folder written afresh (no save of an earlier row in it).
    fs::path Write(const json& description, const std::string& name) {
        fs::remove_all(work / name);
        return WriteGame(description, name);
    }

    Result Run(const fs::path& folder, int frames) {
        const fs::path png = work / "shot.png", dump = work / "state.json";
        fs::remove(png);
        fs::remove(dump);
        const e2e::PlayerRun run =
            e2e::RunPlayer("--headless --frames " + std::to_string(frames) + " --screenshot '" + png.string() +
                               "' --dump-state '" + dump.string() + "' '" + folder.string() + "'",
                           work);
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        Result r;
        r.state = e2e::ReadJsonFile(dump);
        EXPECT_TRUE(r.state.is_object()) << run.stderrText;
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(kitgfx::ReadWholeFile(png.string(), &bytes));
        EXPECT_TRUE(!bytes.empty() && kitgfx::DecodeImage(bytes.data(), bytes.size(), &r.shot));
        return r;
    }

    // The save file as an older build writes it: the map block's list of
    // saved ints without the pictures' delayed commands (this game's list
    // holds nothing else).
    static void DropTheQueuePart(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        DecodedSave d;
        ASSERT_EQ(DecodeSaveFile(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), &d),
                  SaveDecodeStatus::Ok);
        in.close();
        std::vector<uint8_t>& b = d.body;
        std::fill(b.begin(), b.begin() + kSaveBodyStart, 0);
        auto i32 = [&b](size_t at) {
            return static_cast<int32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
                                        (static_cast<uint32_t>(b[at + 3]) << 24));
        };
        const uint8_t tag[] = {0x51, 0x50, 0x4D, 0x5A};
        const auto found = std::search(b.begin(), b.end(), std::begin(tag), std::end(tag));
        ASSERT_NE(found, b.end());
        ASSERT_EQ(std::search(found + 1, b.end(), std::begin(tag), std::end(tag)), b.end());
        const size_t at = static_cast<size_t>(found - b.begin());
        const int32_t length = i32(at - 4);
        const size_t count = at - 4 * (static_cast<size_t>(length) + 2);
        ASSERT_EQ(i32(count), length + 2) << "the list holds the part alone";
        std::fill(b.begin() + static_cast<std::ptrdiff_t>(count), b.begin() + static_cast<std::ptrdiff_t>(count + 4), 0);
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(count + 4), b.begin() + static_cast<std::ptrdiff_t>(at + 4));
        const std::vector<uint8_t> file2 = EncodeSaveFile(b, d.format, 7);
        ASSERT_FALSE(file2.empty());
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(file2.data()), static_cast<std::streamsize>(file2.size()));
    }

    // Plays `script` (which ends with its save) one way: the live load comes
    // 25 frames after the save; the fresh load is a new run of the game whose
    // only command loads the save the game without a load wrote.
    // `older`: the fresh load takes the save as an older build writes it.
    Result PlayScript(json script, Play play, const json& parallel = json::array(), bool older = false) {
        script.push_back(Set(V(2), 1));  // after the save: a loaded game holds 0
        script.push_back(Wait(25));
        if (play == Play::Live) script.push_back(Load());
        const fs::path folder = Write(Describe(script, parallel), "game");
        if (play != Play::Fresh) return Run(folder, 70);
        Run(folder, 40);
        EXPECT_TRUE(fs::exists(folder / "Save" / "SaveData01.sav"));
        const fs::path fresh = Write(Describe(json::array({Set(V(0), 1), Set(V(3), 1), Load()})), "fresh");
        fs::create_directories(fresh / "Save");
        fs::copy_file(folder / "Save" / "SaveData01.sav", fresh / "Save" / "SaveData01.sav",
                      fs::copy_options::overwrite_existing);
        if (older) DropTheQueuePart(fresh / "Save" / "SaveData01.sav");
        Result r = Run(fresh, 40);
        if (r.state.is_object()) {
            EXPECT_EQ(r.state["normalVariables"].at(3), 0) << "the fresh run loaded the save";
        }
        return r;
    }
};

// ---- panorama and fog named by file ------------------------------------------------------------

struct Layer {
    const char* name;
    int number;      // system variable of the image number
    int speedX;      // system variable of the horizontal speed
    int nameString;  // the string operation's target for the file text
};
const Layer kPanorama{"panorama", 66, 67, 9900030};
const Layer kFog{"fog", 61, 62, 9900031};

json NameIt(const Layer& layer, const std::string& text) { return Cmd(122, {layer.nameString, 0, 0}, {text}); }

struct Before {
    const char* name;
    json (*commands)(const Layer&);
    std::string text;  // the file text named before the save
    int speedX;        // the horizontal speed it leaves
};

TEST_F(WaitsAtSaveE2E, APanoramaOrFogNamedByFileAndSavedBeforeTheNextDrawComesBack) {
    const Before befores[] = {
        {"no image before", [](const Layer&) { return json::array(); }, "Picture/p2.png", 0},
        {"a database number before", [](const Layer& l) { return json::array({Set(Sys(l.number), 0), Wait(5)}); },
         "Picture/p2.png", 0},
        {"a name before, a 4-line text now",
         [](const Layer& l) { return json::array({NameIt(l, "Picture/q.png"), Wait(5)}); },
         "Picture/p2.png\n8\n0\n0", 8},
    };
    for (const Layer& layer : {kPanorama, kFog}) {
        for (const Before& before : befores) {
            for (Play play : {Play::NoLoad, Play::Live, Play::Fresh}) {
                SCOPED_TRACE(std::string(layer.name) + ", " + before.name + ", " + Name(play));
                json script = json::array({Set(V(0), 1)});
                for (const json& c : before.commands(layer)) script.push_back(c);
                script.push_back(NameIt(layer, before.text));
                script.push_back(Save());
                const Result r = PlayScript(script, play);
                ASSERT_TRUE(r.state.is_object());
                EXPECT_EQ(r.At(100, 100), Hex(kRed)) << "the image named shows";
                EXPECT_EQ(r.state["systemVariables"].at(layer.number), -2);
                EXPECT_EQ(r.state["systemVariables"].at(layer.speedX), before.speedX);
                EXPECT_EQ(r.state["errorLog"], json::array());
                if (play == Play::Live) {
                    EXPECT_EQ(r.state["normalVariables"].at(2), 0) << "the live load happened";
                }
            }
        }
    }
}

// A parallel common event saves in the frame the script names the panorama
// (the script, the main run, runs first in a frame): the save holds the image
// named.
TEST_F(WaitsAtSaveE2E, APanoramaNamedInTheFrameAnotherEventSavesComesBack) {
    const json script = json::array({Set(V(0), 1), Set(V(5), 1), Wait(5), NameIt(kPanorama, "Picture/p2.png\n8\n0\n0"),
                                     Cmd(121, {V(10), Sys(28), 0, 0}), Wait(1)});
    const json saver = json::array({Wait(4), Cmd(121, {V(11), Sys(28), 0, 0}), Set(V(5), 2), Save()});
    for (Play play : {Play::NoLoad, Play::Live}) {
        SCOPED_TRACE(Name(play));
        const Result r = PlayScript(script, play, saver);
        ASSERT_TRUE(r.state.is_object());
        EXPECT_EQ(r.state["normalVariables"].at(5), 2) << "the other event saved";
        EXPECT_EQ(r.state["normalVariables"].at(11), r.state["normalVariables"].at(10))
            << "the name and the save in one frame (V10, V11: the frame counter at each)";
        EXPECT_EQ(r.At(100, 100), Hex(kRed));
        EXPECT_EQ(r.state["systemVariables"].at(66), -2);
        EXPECT_EQ(r.state["systemVariables"].at(67), 8);
        EXPECT_EQ(r.state["errorLog"], json::array());
        if (play == Play::Live) {
            EXPECT_EQ(r.state["normalVariables"].at(2), 0) << "the live load happened";
        }
    }
}

// A name given after the save and loaded over before any draw is the running
// game's, not the loaded one's: the loaded database image keeps its number.
TEST_F(WaitsAtSaveE2E, ANameGivenJustBeforeALiveLoadDoesNotActOnTheLoadedGame) {
    for (const Layer& layer : {kPanorama, kFog}) {
        SCOPED_TRACE(layer.name);
        const json script = json::array({Set(V(0), 1), Set(Sys(layer.number), 0), Wait(5), Save(), Set(V(2), 1),
                                         NameIt(layer, "Picture/p2.png"), Load()});
        const Result r = Run(Write(Describe(script), "game"), 30);
        ASSERT_TRUE(r.state.is_object());
        EXPECT_EQ(r.state["normalVariables"].at(2), 0) << "the live load happened";
        EXPECT_EQ(r.state["systemVariables"].at(layer.number), 0);
        EXPECT_EQ(r.At(100, 100), Hex(kGreen));
        EXPECT_EQ(r.state["errorLog"], json::array());
    }
}

// ---- picture commands with a delay -------------------------------------------------------------

json ShowPicture(int x, int delay) { return Cmd(150, {0, 1, 0, 1, 1, 1, 255, x, 100, 100, 0, 0, 6579300, delay}, {"Picture/a.png"}); }
json MovePicture(int x, int delay) { return Cmd(150, {1, 1, 0, 0, 0, 1, 255, x, 100, 100, 0, 0, 6579300, delay}); }
json ErasePicture(int delay) { return Cmd(150, {2, 1, 0, delay}); }
json ShiftPicture(int dx, int delay) { return Cmd(290, {0 | (2 << 4), 0, 1, 1, dx, 0, 0, delay}); }

// The red picture stands at (100, 100) or (200, 100) once the delay is over.
TEST_F(WaitsAtSaveE2E, PictureCommandsGivenWithADelayBeforeASaveHappenAfterItsLoad) {
    struct Row {
        const char* name;
        json commands;
        uint32_t left, right;  // at (110, 110) and (210, 110)
    } rows[] = {
        {"delayed erase", json::array({ShowPicture(100, 0), ErasePicture(10)}), kBlack, kBlack},
        {"delayed show", json::array({ShowPicture(100, 10)}), kRed, kBlack},
        {"delayed move", json::array({ShowPicture(100, 0), MovePicture(200, 10)}), kBlack, kRed},
        {"delayed effect", json::array({ShowPicture(100, 0), ShiftPicture(100, 10)}), kBlack, kRed},
    };
    for (const Row& row : rows) {
        for (Play play : {Play::NoLoad, Play::Live, Play::Fresh}) {
            SCOPED_TRACE(std::string(row.name) + ", " + Name(play));
            json script = json::array({Set(V(0), 1)});
            for (const json& c : row.commands) script.push_back(c);
            script.push_back(Save());
            const Result r = PlayScript(script, play);
            ASSERT_TRUE(r.state.is_object());
            EXPECT_EQ(r.At(110, 110), Hex(row.left));
            EXPECT_EQ(r.At(210, 110), Hex(row.right));
            EXPECT_EQ(r.state["errorLog"], json::array());
            if (play == Play::Live) {
                EXPECT_EQ(r.state["normalVariables"].at(2), 0) << "the live load happened";
            }
        }
    }
    // A save an older build wrote holds no delayed commands: the picture
    // erased with a delay stays, as it did before saves carried them.
    SCOPED_TRACE("delayed erase, a save an older build wrote");
    const Result r = PlayScript(json::array({Set(V(0), 1), ShowPicture(100, 0), ErasePicture(10), Save()}), Play::Fresh,
                                json::array(), true);
    ASSERT_TRUE(r.state.is_object());
    EXPECT_EQ(r.At(110, 110), Hex(kRed));
    EXPECT_EQ(r.state["errorLog"], json::array());
}

}  // namespace

}  // namespace ZELK_TEST_FILE
