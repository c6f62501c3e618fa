// End to end: function keys pressed while an error box waits. The box waits
// inside the command that raised it, so what a key destroys (pictures, the
// map's events, the parallel common events, the main interpreter) may still be
// in use there; each key must still do its work once the command is done.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <tuple>

#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Where the failing command runs.
enum class Place { AutoRun, ParallelCommon, ParallelMapEvent };

struct Raiser {
    const char* name;  // a test-name part
    Place place;
    json failing;       // the commands that raise the box
    json calledEvent;   // common event 1 (called by the failing command), or null
};

json Cmd(int code, json args, json strings = json::array()) {
    return {{"code", code}, {"args", std::move(args)}, {"strings", std::move(strings)}};
}

// Picture 1 shown from a file with the given divisions, or as a shape.
json ShowFile(const std::string& file, int divisions) {
    return Cmd(150, {0, 1, 0, divisions, 1, 1, 255, 0, 0, 100, 0, 0, 6579300, 0}, {file});
}
json ShowShape(const std::string& shape) {
    return Cmd(150, {3 << 4, 1, 0, 1, 1, 1, 255, 0, 0, 100, 0, 0, 6579300, 0}, {shape});
}

// The game: V1 counts how often the event with the failing command started,
// ten frames later the command fails, then V0 := 7 and the event waits for good.
json GameFor(const Raiser& r) {
    json desc = e2e::MinimalGameWithItsLoaderOnly();
    json commands = json::array({Cmd(121, {2000001, 1, 0, 1 << 8}), Cmd(180, {10})});
    for (const json& c : r.failing) commands.push_back(c);
    commands.push_back(Cmd(121, {2000000, 7, 0, 0}));
    commands.push_back(Cmd(180, {100000}));
    json common = json::array();
    if (r.place == Place::ParallelMapEvent) {
        json page = {{"start", 2}, {"commands", commands}};
        desc["maps"][0]["events"].push_back({{"id", 5}, {"name", "Raiser"}, {"x", 1}, {"y", 1}, {"pages", {page}}});
        common.push_back({{"name", "Idle"}, {"startKind", 0}, {"commands", json::array()}});
    } else {
        if (r.place == Place::ParallelCommon) {
            // Reloaded parallel common events start at the map's next event
            // refresh: a parallel map event that counts V3 up asks for one every frame.
            json page = {{"start", 2}, {"commands", json::array({Cmd(121, {2000003, 1, 0, 1 << 8})})}};
            desc["maps"][0]["events"].push_back({{"id", 6}, {"name", "Ticker"}, {"x", 2}, {"y", 2}, {"pages", {page}}});
        }
        common.push_back({{"name", "Raiser"}, {"startKind", r.place == Place::AutoRun ? 1 : 3},
                          {"conditionVar", 2000009}, {"comparison", 2}, {"conditionValue", 0},
                          {"commands", commands}});
    }
    if (!r.calledEvent.is_null()) common.push_back({{"name", "Called"}, {"startKind", 0}, {"commands", r.calledEvent}});
    desc["commonEvents"] = common;
    desc["images"].push_back({{"file", "Data/Picture/tiny.png"}, {"style", "solid"}, {"columns", 1}, {"rows", 1},
                              {"cellWidth", 4}, {"cellHeight", 4}, {"colors", json::array({{255, 255, 255}})}});
    return desc;
}

// The raisers, each played with every key below.
const Raiser& RaiserAt(size_t i) {
    static const Raiser raisers[] = {
        // Picture 1 shows a file first, so the picture owns texts on the heap.
        {"BadShapeName", Place::AutoRun, json::array({ShowFile("Picture/tiny.png", 1), ShowShape("<TRI-BAD>")}),
         nullptr},
        {"MoreDivisionsThanPixels", Place::AutoRun,
         json::array({ShowFile("Picture/tiny.png", 1), ShowFile("Picture/tiny.png", 100)}), nullptr},
        {"MissingPictureInAParallelMapEvent", Place::ParallelMapEvent,
         json::array({ShowFile("Picture/missing_file.png", 1)}), nullptr},
        {"MissingPictureInAParallelCommonEvent", Place::ParallelCommon,
         json::array({ShowFile("Picture/missing_file.png", 1)}), nullptr},
        {"CalledCommonEvent", Place::AutoRun, json::array({Cmd(210, {500001})}),
         json::array({ShowShape("<TRI-BAD>")})},
        {"SaveOutsideTheGameFolder", Place::AutoRun,
         json::array({Cmd(122, {3000000, 0}, {"../outside"}), Cmd(220, {0, 3000000})}), nullptr},
    };
    return raisers[i];
}
constexpr size_t kRaisers = 6;
const char* const kKeys[] = {"F12", "F11", "F4", "F5", "PrintScreen"};

class ErrorBoxKeysE2E : public e2e::PlayerTest {
protected:
    // Plays the game in test play for `frames` frames with the input script and
    // returns the state dump; the player must end normally.
    json Play(const fs::path& game, const std::string& input, int frames) {
        const fs::path in = work / "input.txt", state = work / "state.json";
        std::ofstream(in) << "zelk-input 1\n" << input;
        fs::remove(state);
        const e2e::PlayerRun run = e2e::RunPlayer("--headless --test-play --frames " + std::to_string(frames) +
                                                      " --input '" + in.string() + "' --dump-state '" +
                                                      state.string() + "' '" + game.string() + "'",
                                                  work);
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        return e2e::ReadJsonFile(state);
    }
    static int Errors(const json& state) {
        int n = 0;
        if (state.contains("errorLog"))
            for (const json& line : state["errorLog"]) n += line == "--------------------" ? 1 : 0;
        return n;
    }
    static bool HasScreenshot(const fs::path& game) {
        for (const auto& e : fs::directory_iterator(game))
            if (e.path().filename().string().rfind("ScreenShot_", 0) == 0) return true;
        return false;
    }
};

class KeyInsideTheBox : public ErrorBoxKeysE2E,
                        public testing::WithParamInterface<std::tuple<size_t, const char*>> {};

// The box of the first failure is raised in frame update 11 and first reads
// the devices at update 12. Decide is held from update 10, so the box closes
// only after decide is let go, and the key comes at the box's third
// turn; Esc at update 40 closes a screenshot notice that still waits.
TEST_P(KeyInsideTheBox, ActsOnceTheFailingCommandIsDone) {
    const Raiser& r = RaiserAt(std::get<0>(GetParam()));
    const std::string key = std::get<1>(GetParam());
    const fs::path game = WriteGame(GameFor(r));
    const json s = Play(game, "10-24 key Z\n14 key " + key + "\n40 key Esc\n", 60);
    ASSERT_TRUE(s.contains("normalVariables")) << s;
    const json& sys = s["systemVariables"];
    // The game went on after the box.
    EXPECT_EQ(s["normalVariables"][0], 7);
    if (key == "F12") {
        // The game started over (the variables anew) and failed again.
        EXPECT_EQ(sys[120], 1);
        EXPECT_EQ(s["normalVariables"][1], 1);
        EXPECT_EQ(Errors(s), 2) << s["errorLog"];
        return;
    }
    EXPECT_EQ(sys[120], 0);
    if (key == "F11") {
        // The reloaded events started again (the variables kept) and failed again.
        EXPECT_EQ(s["normalVariables"][1], 2);
        EXPECT_EQ(Errors(s), 2) << s["errorLog"];
        return;
    }
    EXPECT_EQ(s["normalVariables"][1], 1);
    EXPECT_EQ(Errors(s), 1) << s["errorLog"];
    if (key == "F4") {
        EXPECT_EQ(sys[137], 200);  // the window at twice the game's size
    } else if (key == "F5") {
        EXPECT_EQ(sys[33], 1);  // the next drawing rate
    } else {
        EXPECT_TRUE(HasScreenshot(game));
    }
}

INSTANTIATE_TEST_SUITE_P(RaiserAndKey, KeyInsideTheBox,
                         testing::Combine(testing::Range<size_t>(0, kRaisers), testing::ValuesIn(kKeys)),
                         [](const testing::TestParamInfo<std::tuple<size_t, const char*>>& info) {
                             return std::string(RaiserAt(std::get<0>(info.param)).name) + "_" +
                                    std::get<1>(info.param);
                         });

// The test-play reload reads the current map's file again. Here the game has
// damaged that file itself (a text written over it) before F11: the reload's
// own error must reach the log, whether F11 came inside an error box (the
// reload then waits for the main loop) or in a plain frame.
struct DamagedMapCase {
    const char* name;
    bool insideABox;
};
const DamagedMapCase kDamagedMapCases[] = {{"InsideAnErrorBox", true}, {"InAPlainFrame", false}};

class DamagedMapReload : public ErrorBoxKeysE2E, public testing::WithParamInterface<DamagedMapCase> {};

TEST_P(DamagedMapReload, ReportsTheDamagedMap) {
    const DamagedMapCase& c = GetParam();
    // S0 := "garbage", then S0 written over the map's file.
    json failing = json::array({Cmd(122, {3000000, 0}, {"garbage"}),
                                Cmd(122, {3000000, 6 << 8}, {"Data/MapData/Room.mps"})});
    if (c.insideABox) failing.push_back(ShowShape("<TRI-BAD>"));
    const fs::path game = WriteGame(GameFor({"DamagedMap", Place::AutoRun, failing, nullptr}));
    const fs::path in = work / "input.txt", state = work / "state.json";
    std::ofstream(in) << "zelk-input 1\n10-24 key Z\n14 key F11\n";
    const e2e::PlayerRun run = e2e::RunPlayer("--headless --test-play --frames 40 --input '" + in.string() +
                                                  "' --dump-state '" + state.string() + "' '" + game.string() + "'",
                                              work);
    const json s = e2e::ReadJsonFile(state);
    ASSERT_TRUE(s.contains("errorLog")) << run.stderrText;
    EXPECT_EQ(Errors(s), c.insideABox ? 2 : 1) << s["errorLog"];
    bool mapReported = false;
    for (const json& line : s["errorLog"])
        mapReported = mapReported || line.get<std::string>().find("Room.mps") != std::string::npos;
    EXPECT_TRUE(mapReported) << s["errorLog"];
}

INSTANTIATE_TEST_SUITE_P(Runs, DamagedMapReload, testing::ValuesIn(kDamagedMapCases),
                         [](const testing::TestParamInfo<DamagedMapCase>& info) {
                             return std::string(info.param.name);
                         });

// The mouse lock works only in runs started with --cursor-lock: the title
// line offers F9 with the lock's state, F9 switches it, and a return to the
// start phase keeps it allowed.
struct LockCase {
    const char* name;
    const char* option;
    const char* input;
    const char* hint;  // nullptr: no F9 hint in the title
};
const LockCase kLockCases[] = {
    {"NotAllowed", "", "", nullptr},
    {"NotAllowedF9", "", "10 key F9\n", nullptr},
    {"Allowed", "--cursor-lock", "", "F9:Mouse Lock[ON]"},
    {"AllowedF9", "--cursor-lock", "10 key F9\n", "F9:Mouse Lock[OFF]"},
    {"AllowedF9Twice", "--cursor-lock", "10 key F9\n20 key F9\n", "F9:Mouse Lock[ON]"},
    {"AllowedF9ThenF12", "--cursor-lock", "10 key F9\n20 key F12\n", "F9:Mouse Lock[OFF]"},
};

void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

class MouseLock : public e2e::PlayerTest, public testing::WithParamInterface<LockCase> {};

TEST_P(MouseLock, IsOfferedAndSwitchedOnlyWithItsOption) {
    const LockCase& c = GetParam();
    const fs::path game = WriteGame(e2e::MinimalGameWithItsLoaderOnly());
    const fs::path in = work / "input.txt", debug = work / "debug.txt";
    std::ofstream(in) << "zelk-input 1\n" << c.input;
    const e2e::PlayerRun run = e2e::RunPlayer(std::string("--headless --frames 30 ") + c.option + " --input '" +
                                                  in.string() + "' --dump-debug '" + debug.string() + "' '" +
                                                  game.string() + "'",
                                              work);
    ASSERT_EQ(run.exitCode, 0) << run.stderrText;
    std::ifstream text(debug);
    std::string title;
    for (std::string line; std::getline(text, line);)
        if (line.rfind("title: ", 0) == 0) title = line;
    ASSERT_FALSE(title.empty());
    if (c.hint) EXPECT_NE(title.find(c.hint), std::string::npos) << title;
    else EXPECT_EQ(title.find("F9:"), std::string::npos) << title;
}

INSTANTIATE_TEST_SUITE_P(Runs, MouseLock, testing::ValuesIn(kLockCases),
                         [](const testing::TestParamInfo<LockCase>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace ZELK_TEST_FILE
