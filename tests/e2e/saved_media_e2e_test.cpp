// End to end: what the pictures, the tile mask and the sound hold when a save
// is written, played three ways and judged by what the player meets:
// - no load: the change, the save in the same list, and the game runs on;
// - live load: the same, and the list loads that save 10 frames later;
// - fresh load: a new run of the game whose script only loads the save the
//   first play wrote.
// The run of the script ends at a load; what comes after the save is done by
// a parallel common event ("After") that starts once the change is made (V20
// is 1, which the save holds), so every play runs it from its start. Each row
// is also played with a parallel event ("Steady") that repeats, every frame
// from the change on, a command with a value that changes nothing: the last
// frame is the same.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/image_codec.h"
#include "support/captured_audio.h"
#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;
using e2e::Cmd;

namespace {

constexpr int V(int n) { return 2000000 + n; }
constexpr int kSlot = 1;
constexpr int kFrames = 200;
constexpr int kPictureValue = 4 << 12;  // 124: a picture's property

json Set(int target, int value) { return Cmd(121, {target, value, 0, 0}); }
json Wait(int frames) { return Cmd(180, {frames}); }
json Show(int number, const std::string& file, int x, int y, int delay = 0) {
    return Cmd(150, {0, number, 0, 1, 1, 1, 255, x, y, 100, 0, 0, 6579300, delay}, {file});
}
// A show through four free corners: a size x size square from (x, y).
json ShowCorners(int number, const std::string& file, int x, int y, int size) {
    return Cmd(150, {0x4000000, number, 0, 1, 1, 1, 255, x, y, 100, 0, 0, 6579300, 0, 0, 0, 0, 0, 100, x + size, y, x,
                     y + size, x + size, y + size},
               {file});
}
json Move(int number, int x, int y, int delay) {
    return Cmd(150, {1, number, 0, 1, 1, 1, 255, x, y, 100, 0, 0, 6579300, delay});
}
json Erase(int number) { return Cmd(150, {2, number, 0, 0}); }
json Mask(int type) { return Cmd(290, {3 | (type << 4), 0, 0, 0}); }
// V n := property `property` of picture `picture` (9 exists, 0 X).
json ReadPicture(int n, int picture, int property) { return Cmd(124, {V(n), kPictureValue, picture, property}); }
json SolidImage(const std::string& file, int w, int h, int r, int g, int b) {
    return {{"file", file},  {"style", "solid"}, {"columns", 1},
            {"rows", 1},     {"cellWidth", w},   {"cellHeight", h},
            {"colors", json::array({json::array({r, g, b})})}};
}

constexpr uint32_t kTile = (16u << 16) | (16u << 8) | 10u;  // tile 0 of the map
constexpr uint32_t kGreen = 0x00C800, kBlack = 0;

struct Point {
    int x, y;
    uint32_t colour;
};

// One row: the script's commands before the change and the change (the save
// follows it), what "After" does once its first 20 frames have passed, the
// command "Steady" repeats, and the last frame's points and variables (the
// same in every play unless `loadedVars` says otherwise).
struct Row {
    const char* name;
    json setup = json::array();
    json change = json::array();
    json after = json::array();
    json steady = json::array();
    std::vector<Point> points;
    std::vector<std::pair<int, int>> vars;        // (n, V n) without a load
    std::vector<std::pair<int, int>> loadedVars;  // after a load, when they differ
    int extendedMode = 0;                         // setting byte 35
    int dataVersion = 358;
};

std::vector<Row> Rows() {
    std::vector<Row> rows;
    // The tiles drawn through a mask screen filled with 1: hidden.
    {
        Row r{"tile mask mode on, mask filled"};
        r.change = json::array({Mask(9), Mask(4)});
        r.steady = json::array({Mask(9)});
        r.points = {{16, 16, kBlack}, {300, 200, kBlack}};
        rows.push_back(r);
    }
    // Switched off again (type 10): the tiles show through the filled mask.
    {
        Row r{"tile mask mode on, then off"};
        r.change = json::array({Mask(9), Mask(4), Mask(10)});
        r.steady = json::array({Mask(10)});
        r.points = {{16, 16, kTile}, {300, 200, kTile}};
        rows.push_back(r);
    }
    // A picture erased while a move and an effect wait for their delay: it
    // does not exist, before and after those commands run.
    {
        Row r{"erased picture holding delayed commands"};
        r.setup = json::array({Show(5, "Picture/g.png", 0, 200)});
        r.change = json::array({Move(5, 100, 100, 30), Cmd(290, {0 | (0 << 4), 0, 5, 5, 255, 255, 255, 40}),
                                Erase(5)});
        r.after = json::array({ReadPicture(5, 5, 9), ReadPicture(6, 5, 0), Wait(60), ReadPicture(7, 5, 9),
                               ReadPicture(8, 5, 0)});
        r.steady = json::array({Erase(5)});
        r.points = {{10, 210, kTile}, {110, 110, kTile}};
        r.vars = {{5, 0}, {6, -1}, {7, 0}, {8, -1}};
        rows.push_back(r);
    }
    // The same picture waiting for a delayed show: it does not exist until
    // the show, then it does.
    {
        Row r{"erased picture waiting for a delayed show"};
        r.setup = json::array({Show(5, "Picture/g.png", 0, 200)});
        r.change = json::array({Erase(5), Show(5, "Picture/g.png", 50, 120, 60)});
        r.after = json::array({ReadPicture(5, 5, 9), Wait(80), ReadPicture(7, 5, 9), ReadPicture(8, 5, 0)});
        r.points = {{10, 210, kTile}, {60, 130, kGreen}};
        r.vars = {{5, 0}, {7, 1}, {8, 50}};
        rows.push_back(r);
    }
    // A number never shown before, waiting for its delayed show: it exists,
    // not shown yet, and every property reads the same (erased, they would
    // read -1 from data version 340, and exists 0 below it); then the show.
    for (int version : {358, 300}) {
        Row r{version == 358 ? "new picture number waiting for a delayed show"
                             : "new picture number waiting for a delayed show, data version 300"};
        r.dataVersion = version;
        r.change = json::array({Show(6, "Picture/g.png", 50, 120, 60)});
        // exists, X, Y, opacity, the smallest and the largest delay waiting.
        for (int k : {0, 1, 2, 3, 4, 5})
            r.after.push_back(ReadPicture(30 + k, 6, std::array<int, 6>{9, 0, 1, 5, 34, 35}[static_cast<size_t>(k)]));
        r.after.push_back(Wait(80));
        r.after.push_back(ReadPicture(36, 6, 9));
        r.after.push_back(ReadPicture(37, 6, 0));
        r.points = {{60, 130, kGreen}};
        r.vars = {{30, 1}, {31, 0}, {32, 0}, {33, 0}, {34, 39}, {35, 39}, {36, 1}, {37, 50}};
        rows.push_back(r);
    }
    // A picture gliding, fading and turning when the save is written: a load
    // finishes the frame the save was written in with the pictures' update,
    // so the glide goes on from the same frame as without the load.
    {
        Row r{"picture gliding when saved"};
        r.setup = json::array({Show(5, "Picture/g.png", 0, 0)});
        r.change = json::array({Cmd(150, {1, 5, 60, 1, 1, 1, 100, 240, 120, 100, 900, 0, 6579300, 0})});
        // X, Y, opacity, frames left (20 frames after the save's frame).
        for (int k : {0, 1, 2, 3})
            r.after.push_back(ReadPicture(30 + k, 5, std::array<int, 4>{0, 1, 5, 33}[static_cast<size_t>(k)]));
        r.vars = {{30, 84}, {31, 42}, {32, 200}, {33, 39}};
        rows.push_back(r);
    }
    // A screen capture with a delayed move: captures do not survive a load,
    // and neither does a record made for the move.
    {
        Row r{"screen capture holding a delayed move"};
        r.change = json::array({Show(2, "<SCREENSHOT>", 0, 0), Move(2, 100, 0, 30)});
        r.after = json::array({Wait(40), ReadPicture(5, 2, 9), ReadPicture(6, 2, 0)});
        r.vars = {{5, 1}, {6, 100}};
        r.loadedVars = {{5, 0}, {6, -1}};
        rows.push_back(r);
    }
    // A four-corner picture of a cut source shown again plainly: it stays
    // four-cornered and its corners move to the new place.
    for (const char* source : {"<CUT/X0-32/Y0-32>Picture/big.png", "Picture/q\\v[5].png"}) {
        Row r{source[0] == '<' ? "four-corner cut picture shown again" : "four-corner coded name shown again"};
        r.setup = json::array({Set(V(5), 2)});
        r.change = json::array({ShowCorners(5, source, 20, 20, 40)});
        r.after = json::array({Show(5, source, 200, 150)});
        // The quad around (200, 150), not the rectangle from it.
        r.points = {{185, 135, kGreen}, {225, 175, kTile}, {30, 30, kTile}};
        rows.push_back(r);
    }
    for (const char* source : {"<CUT/X0-32/Y0-32>Picture/big.png", "Picture/q\\v[5].png"}) {
        Row r{source[0] == '<' ? "four-corner cut picture shown in place every frame"
                               : "four-corner coded name shown in place every frame"};
        r.setup = json::array({Set(V(5), 2)});
        r.change = json::array({ShowCorners(5, source, 20, 20, 40)});
        r.steady = json::array({Show(5, source, 40, 40)});
        r.points = {{25, 25, kGreen}, {55, 55, kGreen}, {70, 70, kTile}};
        rows.push_back(r);
    }
    return rows;
}

enum class Play { kNoLoad, kLiveLoad, kFreshLoad };
const char* PlayName(Play p) {
    switch (p) {
    case Play::kNoLoad: return "no load";
    case Play::kLiveLoad: return "live load";
    case Play::kFreshLoad: return "fresh load";
    }
    return "";
}

json Describe(const Row& row, Play play, bool steady) {
    json script = json::array({Set(V(0), 1)});
    for (const json& c : row.setup) script.push_back(c);
    script.push_back(Wait(5));
    for (const json& c : row.change) script.push_back(c);
    script.push_back(Set(V(20), 1));
    script.push_back(Cmd(220, {0, kSlot}));
    script.push_back(Wait(10));
    if (play == Play::kLiveLoad) script.push_back(Cmd(220, {1, kSlot}));
    script.push_back(Wait(1000));
    if (play == Play::kFreshLoad) script = json::array({Cmd(220, {1, kSlot})});

    json after = json::array({Wait(20)});
    for (const json& c : row.after) after.push_back(c);
    after.push_back(Set(V(20), 2));
    json steadyList = row.steady;
    steadyList.push_back(Wait(1));

    e2e::OneMapGame g;
    g.width = 20;
    g.height = 15;
    g.bytes["35"] = row.extendedMode;
    g.commonEvents = json::array({
        {{"name", "Script"}, {"startKind", 1}, {"conditionVar", V(0)}, {"comparison", 2}, {"conditionValue", 0},
         {"commands", script}},
        {{"name", "After"}, {"startKind", 2}, {"conditionVar", V(20)}, {"comparison", 2}, {"conditionValue", 1},
         {"commands", after}},
        {{"name", "Steady"}, {"startKind", 2}, {"conditionVar", V(20)}, {"comparison", 1},
         {"conditionValue", steady ? 1 : 1000}, {"commands", steadyList}},
    });
    g.moreImages = json::array({SolidImage("Data/Picture/g.png", 32, 32, 0, 200, 0),
                                SolidImage("Data/Picture/big.png", 64, 64, 0, 200, 0),
                                SolidImage("Data/Picture/q2.png", 64, 64, 0, 200, 0),
                                SolidImage("Data/Picture/q3.png", 64, 64, 200, 0, 0)});
    json d = e2e::Describe(g);
    d["basic"]["dataVersion"] = row.dataVersion;
    return d;
}

class SavedMediaE2E : public e2e::PlayerTest {};

TEST_F(SavedMediaE2E, PicturesAndTheTileMaskComeBackFromEveryLoadAsTheGameHeldThem) {
    int n = 0;
    for (const Row& row : Rows()) {
        for (bool steady : {false, true}) {
            if (steady && row.steady.empty()) continue;
            fs::path noLoadGame;
            std::vector<uint32_t> noLoadPixels;
            for (Play play : {Play::kNoLoad, Play::kLiveLoad, Play::kFreshLoad}) {
                SCOPED_TRACE(std::string(row.name) + (steady ? ", steady" : "") + ", " + PlayName(play));
                const fs::path game = WriteGame(Describe(row, play, steady), "game" + std::to_string(n++));
                if (play == Play::kNoLoad) noLoadGame = game;
                if (play == Play::kFreshLoad) {
                    ASSERT_TRUE(fs::exists(noLoadGame / "Save"));
                    fs::copy(noLoadGame / "Save", game / "Save", fs::copy_options::recursive);
                }
                kitgfx::DecodedImage shot;
                const json d = PlayWithScreenshot(game, kFrames, &shot);
                ASSERT_TRUE(d.contains("normalVariables"));
                ASSERT_EQ(shot.width, 320);
                EXPECT_EQ(d["normalVariables"].at(20), 2) << "After ran to its end";
                for (const Point& p : row.points)
                    EXPECT_EQ(shot.pixels[static_cast<size_t>(p.y * shot.width + p.x)] & 0xFFFFFF, p.colour)
                        << "the pixel at (" << p.x << ", " << p.y << ")";
                const bool loaded = play != Play::kNoLoad;
                for (const auto& [v, value] : loaded && !row.loadedVars.empty() ? row.loadedVars : row.vars)
                    EXPECT_EQ(d["normalVariables"].at(v), value) << "V" << v;
                EXPECT_EQ(d["errorLog"], json::array());
                // Every pixel of the last frame is the one the game shows
                // without a load (a screen capture is dropped by a load).
                if (play == Play::kNoLoad) {
                    noLoadPixels = shot.pixels;
                } else if (row.loadedVars.empty()) {
                    size_t differ = 0;
                    for (size_t i = 0; i < shot.pixels.size() && i < noLoadPixels.size(); ++i)
                        differ += (shot.pixels[i] & 0xFFFFFF) != (noLoadPixels[i] & 0xFFFFFF) ? 1 : 0;
                    EXPECT_EQ(differ, 0u) << "pixels differing from the play without a load";
                }
            }
        }
    }
}

// A delayed show that fails when its delay ends reports at the command that
// queued it, as an immediate one does; a missing file is named the same way
// whether the show runs at once or is queued (the path looked for).
TEST_F(SavedMediaE2E, APictureShowReportsItsOwnCommandAndNamesAMissingFileOneWay) {
    json split = Show(3, "Picture/g.png", 0, 0, 5), corners = ShowCorners(7, "Picture/g.png", 0, 0, 40);
    for (json* c : {&split, &corners}) {
        (*c)["args"][3] = 100;  // 100 x 100 cells: too many for one picture
        (*c)["args"][4] = 100;
    }
    corners["args"][13] = 5;  // its delay
    e2e::OneMapGame g;
    g.commonEvents = json::array({e2e::RunOnceScript({Set(V(0), 1), split, Show(4, "Picture/gone.png", 0, 0),
                                                     Show(6, "Picture/gone.png", 0, 0, 5), corners, Wait(30),
                                                     Wait(30)})});
    g.moreImages = json::array({SolidImage("Data/Picture/g.png", 32, 32, 0, 200, 0)});
    kitgfx::DecodedImage shot;
    const json d = PlayWithScreenshot(WriteGame(e2e::Describe(g)), 40, &shot);
    const std::vector<std::string> missing = {"[Show Picture] File read error", "Data/Picture/gone.png not found"};
    const std::string split100 = "[Error] Picture %d has 10000 or more divisions! > across 100 down 100";
    auto box = [](std::vector<std::string> lines, int line) {
        lines.push_back("Process mark:[CommonEv 0 Line " + std::to_string(line) + "] ");
        lines.push_back("--------------------");
        return lines;
    };
    auto tooMany = [&](int picture, int line) {
        std::string title = split100;
        title.replace(title.find("%d"), 2, std::to_string(picture));
        return box({title, "This picture is not shown. Keep the number of divisions within 10,000!"}, line);
    };
    std::vector<std::string> expected;
    for (const auto& b : {box(missing, 2), box(missing, 3), tooMany(3, 1), tooMany(7, 4)})
        expected.insert(expected.end(), b.begin(), b.end());
    EXPECT_EQ(d["errorLog"], json(expected)) << d["errorLog"].dump(1);
}

// Music and background sound named by file in a game played with music
// switched off in Game.ini (SEandBGM=1), then saved: the save keeps their
// names, so the same save loaded with music on plays them (and system strings
// 33 and 34 name them), as it does for a save made with music on. A live load
// with music still off names them too. "Steady" plays the same file again
// every frame before the save.
struct SoundRow {
    const char* name;
    bool backgroundSound;
    bool steady;
};

class SavedSoundE2E : public e2e::PlayerTest {
protected:
    static json Play(bool backgroundSound, const std::string& file) {
        return backgroundSound ? Cmd(140, {0x2000010, 0, 0, 0, 100, 100, 0, 0, 0}, {file})
                               : Cmd(140, {0x2000000, 0, 0, 0, 100, 100, 0, 0}, {file});
    }
    // The script: the sound, a save, then (live) a stop and the load.
    static json Describe(const SoundRow& row, bool live, bool loadOnly) {
        json script = json::array({Set(V(0), 1), Play(row.backgroundSound, row.backgroundSound ? "BGS/w.wav" : "BGM/a.wav"),
                                   Wait(5), Cmd(220, {0, kSlot}), Wait(5)});
        if (live)
            for (const json& c : {Cmd(140, {row.backgroundSound ? 0xFFFF10 : 0xFFFF00, 0}), Wait(5), Cmd(220, {1, kSlot})})
                script.push_back(c);
        script.push_back(Wait(1000));
        if (loadOnly) script = json::array({Set(V(0), 1), Cmd(220, {1, kSlot}), Wait(1000)});
        json steady = json::array({Play(row.backgroundSound, row.backgroundSound ? "BGS/w.wav" : "BGM/a.wav"), Wait(1)});
        e2e::OneMapGame g;
        g.commonEvents = json::array({
            {{"name", "Script"}, {"startKind", 1}, {"conditionVar", V(0)}, {"comparison", 2}, {"conditionValue", 0},
             {"commands", script}},
            {{"name", "Steady"}, {"startKind", 2}, {"conditionVar", V(0)}, {"comparison", 2},
             {"conditionValue", row.steady && !loadOnly ? 1 : 1000}, {"commands", steady}},
        });
        json d = e2e::Describe(g);
        d["databases"]["system"]["types"][1] = e2e::SoundDbType("");
        d["databases"]["system"]["types"][2] = e2e::SoundDbType("");
        d["sounds"] = json::array({{{"file", "Data/BGM/a.wav"}, {"rate", 44100}, {"frequency", 300}, {"amplitude", 0.5}, {"ms", 1000}},
                                   {{"file", "Data/BGS/w.wav"}, {"rate", 44100}, {"frequency", 700}, {"amplitude", 0.5}, {"ms", 1000}}});
        return d;
    }
    json Run(const fs::path& game, int frames, e2e::CapturedAudio* audio) {
        const fs::path wav = work / "out.wav", state = work / "dump.json";
        fs::remove(wav);
        fs::remove(state);
        const e2e::PlayerRun run = e2e::RunPlayer("--headless --frames " + std::to_string(frames) + " --audio-out '" +
                                                      wav.string() + "' --dump-state '" + state.string() + "' '" +
                                                      game.string() + "'",
                                                  work);
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        *audio = e2e::ReadCapturedAudio(wav);
        return e2e::ReadJsonFile(state);
    }
};

TEST_F(SavedSoundE2E, ASoundNamedByFileWithMusicOffComesBackWithMusicOn) {
    const SoundRow rows[] = {
        {"music", false, false},
        {"background sound", true, false},
        {"music, played again every frame", false, true},
        {"background sound, played again every frame", true, true},
    };
    int n = 0;
    for (const SoundRow& row : rows) {
        const std::string file = row.backgroundSound ? "BGS/w.wav" : "BGM/a.wav";
        const char* string = row.backgroundSound ? "34" : "33";
        const int hz = row.backgroundSound ? 700 : 300;
        for (const bool musicOnWhenSaved : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (musicOnWhenSaved ? ", saved with music on" : ", saved with music off"));
            // The game that saves, and (music off) a live load.
            const fs::path saver = WriteGame(Describe(row, !musicOnWhenSaved, false), "game" + std::to_string(n++));
            std::ofstream(saver / "Game.ini") << (musicOnWhenSaved ? "SEandBGM=3\n" : "SEandBGM=1\n");
            e2e::CapturedAudio audio;
            const json saved = Run(saver, 40, &audio);
            ASSERT_TRUE(saved.contains("systemStrings"));
            EXPECT_EQ(saved["systemStrings"].value(string, ""), file) << "after the live load";
            // A new run with music on loads that save.
            const fs::path loader = WriteGame(Describe(row, false, true), "game" + std::to_string(n++));
            ASSERT_TRUE(fs::exists(saver / "Save"));
            fs::copy(saver / "Save", loader / "Save", fs::copy_options::recursive);
            const json loaded = Run(loader, 90, &audio);
            ASSERT_TRUE(loaded.contains("systemStrings"));
            EXPECT_EQ(loaded["systemStrings"].value(string, ""), file);
            // Past the 20-frame fade-in after the load: the tone at full level.
            EXPECT_GT(e2e::Rms(audio.left, 0.8, 1.4), 0.4 * 0.5 * 32767 / std::sqrt(2.0));
            EXPECT_NEAR(e2e::Crossings(audio.left, 0.8, 1.4), 2 * hz * 0.6, 12);
        }
    }
}

}  // namespace
}  // namespace ZELK_TEST_FILE
