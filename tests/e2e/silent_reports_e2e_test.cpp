// End to end: what the loaders report while boxes cannot show reaches the
// error log and --fail-on-error, once each, with its place, as one table of
// those phases (start-up, a new game after the title command or F12, a live
// load, the test-play reload, a run that ends before a load's rebuild) against
// the loaders that run in them (the window skins, the icon list, the pictures
// and masks a load restores, the text pictures it lays out again).
//
// One small game serves every phase. Its window images name a waiting cursor
// and a choice frame the game lacks and a choice cursor of more frames than
// its image holds, so every load of the skins reports three times. For the
// load, a first run shows the pictures and stamps the mask, saves, and the test
// then takes two of the files away before the game loads that save.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int V(int n) { return 2000000 + n; }
constexpr int Sys(int n) { return 9000000 + n; }
constexpr int kAdd = 0x108;  // += a plain number
constexpr int kLoadFrame = 3;  // the frame in which the load script loads

using e2e::Cmd;
json Set(int target, int value) { return Cmd(121, {target, value, 0, 0}); }
json Wait(int frames) { return Cmd(180, {frames}); }
json If(int left, int right, int word) { return Cmd(111, {1, left, right, word}); }
json Indented(json c, int indent) {
    c["indent"] = indent;
    return c;
}
json ShowPicture(int number, int splitX, const std::string& file) {
    return Cmd(150, {0, number, 0, splitX, 1, 1, 255, 40 * number, 0, 100, 0, 0, 6579300, 0}, {file});
}
json StampMask() { return Cmd(290, {3 | (6 << 4), 0, 0, 0, 5, 5, 0}, {"Picture/stamp.png"}); }

enum class Phase { StartUp, TitleCommand, F12, LiveLoad, RunEndsBeforeRebuild, TestPlayReload, F11InABox };

const char* NameOf(Phase p) {
    switch (p) {
    case Phase::StartUp: return "start-up";
    case Phase::TitleCommand: return "new game after 174";
    case Phase::F12: return "new game after F12";
    case Phase::LiveLoad: return "live load";
    case Phase::RunEndsBeforeRebuild: return "live load, the run ends before its rebuild";
    case Phase::TestPlayReload: return "F11 (test play)";
    case Phase::F11InABox: return "F11 inside a box of the frame's start";
    }
    return "";
}

// The auto-run script of the load phases, run once per start (counted in V6
// of save slot 9). The first start shows the pictures, stamps the mask and
// saves in slot 5; the second loads slot 5 (line 6). The save holds V0 = 0, so
// that the script starts again after the load (the third count): it stamps
// the mask again and sets V9.
json LoadScript() {
    json s = json::array({
        Set(V(0), 1),
        Cmd(221, {V(6), 9, V(6)}),
        Cmd(121, {V(6), 1, 0, kAdd}),
        Cmd(222, {V(6), 9, V(6)}),
        If(V(6), 2, 0x12),
        Cmd(401, {1}),
        Indented(Cmd(220, {1, 5}), 1),  // line 6: the load
        Indented(Cmd(0, json::array()), 1),
        Cmd(499, json::array()),
        If(V(6), 3, 0x12),
        Cmd(401, {1}),
        Indented(StampMask(), 1),  // the file is known to be missing by now
        Indented(Set(V(9), 1), 1),
        Indented(Cmd(0, json::array()), 1),
        Cmd(499, json::array()),
        If(V(6), 1, 0x12),
        Cmd(401, {1}),
    });
    const json first = json::array({
        Cmd(255, {1, 0, 0, 0, 77}),  // XY array 1; array 2 is never made
        ShowPicture(1, 1, "Picture/gone.png"),
        ShowPicture(2, 5, "Picture/small.png"),  // 5 cells across 8 pixels, later 4
        ShowPicture(3, 1, "<XY_IMAGE/A=1/R=2>"),
        // line 21: a text picture whose codes name files outside the game
        // folder and lack their "]"
        Cmd(150, {2 << 4, 4, 0, 1, 1, 1, 255, 8, 100, 100, 0, 0, 6579300, 0},
            {"A\\img[../../x.png]B\\se[../../y.wav]C\\img[open"}),
        StampMask(),
        Set(V(0), 0),
        Cmd(220, {0, 5}),
        Set(V(0), 1),
    });
    for (const json& c : first) s.push_back(Indented(c, 1));
    s.push_back(Indented(Cmd(0, json::array()), 1));
    s.push_back(Cmd(499, json::array()));
    s.push_back(Wait(600));
    return s;
}

json Script(Phase p) {
    switch (p) {
    case Phase::TitleCommand:
        // The new game reads the reset kind 2 and does not return again.
        return json::array({Set(V(0), 1), If(Sys(120), 0, 0x12), Cmd(401, {1}), Indented(Wait(5), 1),
                            Indented(Cmd(174, json::array()), 1), Indented(Cmd(0, json::array()), 1),
                            Cmd(499, json::array()), Wait(600)});
    case Phase::LiveLoad:
    case Phase::RunEndsBeforeRebuild: return LoadScript();
    default: return json::array({Set(V(0), 1), Wait(600)});
    }
}

json Image(const std::string& file, int w, int h) {
    return {{"file", file}, {"style", "cells"}, {"columns", 1},        {"rows", 1},
            {"cellWidth", w}, {"cellHeight", h}, {"colors", {{255, 255, 255}}}};
}

// One run's log, entry by entry (each entry its lines, the rule left out).
struct PhaseRun {
    int exitCode = -1;
    json dump;
    std::vector<std::vector<std::string>> entries;
};

class SilentReportsE2E : public e2e::PlayerTest {
protected:
    fs::path Game(Phase p) {
        json desc = e2e::MinimalGameWithItsLoaderOnly();
        EXPECT_FALSE(desc.is_discarded());
        desc["databases"]["system"]["types"][10]["data"] = json::array({
            {{"name", "Waiting cursor"}, {"values", {"SystemFile/nosuch_pause.png", 2}}},
            {{"name", "Choice frame"}, {"values", {"SystemFile/nosuch_frame.png"}}},
            {{"name", "Choice cursor"}, {"values", {"SystemFile/choice9.png", 5}}},
        });
        for (const json& i : {Image("Data/SystemFile/choice9.png", 30, 9), Image("Data/Picture/gone.png", 8, 8),
                              Image("Data/Picture/small.png", 8, 4),
                              Image("Data/Picture/smaller.png", 4, 4), Image("Data/Picture/stamp.png", 10, 10)})
            desc["images"].push_back(i);
        desc["commonEvents"][0]["commands"] = Script(p);
        const fs::path game = WriteGame(desc, std::string("game") + std::to_string(static_cast<int>(p)));
        // In test play a four-digit icon name below 1000 gets the once-per-start notice.
        fs::create_directories(game / "Data" / "SystemFile" / "Icon");
        std::ofstream(game / "Data" / "SystemFile" / "Icon" / "icon0005.png") << "x";
        return game;
    }

    PhaseRun Play(const fs::path& game, int frames, const std::string& input, const std::string& options) {
        const fs::path dump = work / "state.json", in = work / "input.txt";
        fs::remove(dump);
        std::ofstream(in) << "zelk-input 1\n" << input;
        const e2e::PlayerRun r = e2e::RunPlayer("--headless --frames " + std::to_string(frames) +
                                                    " --fail-on-error " + options + " --input '" + in.string() +
                                                    "' --dump-state '" + dump.string() + "' '" + game.string() + "'",
                                                work);
        PhaseRun run;
        run.exitCode = r.exitCode;
        run.dump = e2e::ReadJsonFile(dump);
        std::vector<std::string> entry;
        if (run.dump.contains("errorLog"))
            for (const std::string& line : run.dump["errorLog"].get<std::vector<std::string>>()) {
                if (line == "--------------------") {
                    run.entries.push_back(entry);
                    entry.clear();
                } else {
                    entry.push_back(line);
                }
            }
        return run;
    }

    // The run of a phase (each phase is played once).
    const PhaseRun& RunOf(Phase p) {
        auto it = runs.find(p);
        if (it != runs.end()) return it->second;
        const fs::path game = Game(p);
        PhaseRun run;
        switch (p) {
        case Phase::StartUp: run = Play(game, 5, "", ""); break;
        case Phase::TitleCommand: run = Play(game, 30, "", ""); break;
        // The keys come once the start-up reports have been made.
        case Phase::F12: run = Play(game, 30, "10 key F12\n", ""); break;
        case Phase::TestPlayReload: run = Play(game, 30, "10 key F11\n", "--test-play"); break;
        // Pressed while the first frame shows the start-up reports, before
        // the interpreters run.
        case Phase::F11InABox: run = Play(game, 30, "2 key F11\n", "--test-play"); break;
        case Phase::LiveLoad:
        case Phase::RunEndsBeforeRebuild: {
            const PhaseRun first = Play(game, 10, "", "");
            EXPECT_EQ(first.dump["normalVariables"].at(6), 1) << "the first start saved";
            // The game is updated: a picture and the mask file are gone, an
            // image is smaller than the split it is shown with.
            fs::remove(game / "Data" / "Picture" / "gone.png");
            fs::remove(game / "Data" / "Picture" / "stamp.png");
            fs::rename(game / "Data" / "Picture" / "smaller.png", game / "Data" / "Picture" / "small.png");
            if (p == Phase::LiveLoad) {
                run = Play(game, 20, "", "");
                EXPECT_EQ(run.dump["normalVariables"].at(9), 1) << "the load was rebuilt";
            } else {
                // The run's last frame is the one of the load (the variables
                // are the save's); the table's row of the skins shows that
                // the rebuild did not run.
                run = Play(game, kLoadFrame, "", "");
                EXPECT_EQ(run.dump["normalVariables"].at(6), 1) << "loaded";
            }
            break;
        }
        }
        return runs.emplace(p, std::move(run)).first->second;
    }

    std::map<Phase, PhaseRun> runs;
};

TEST_F(SilentReportsE2E, ReportsOfLoadersThatRunWhileBoxesCannotShowAreMadeOnceWithTheirPlace) {
    const std::string load = "Process mark:[CommonEv 0 Line 6] ";
    const std::string textShow = "Process mark:[CommonEv 0 Line 21] ";
    struct Row {
        Phase phase;
        const char* loader;
        const char* line;   // a line of the report holds this
        std::string place;  // the report's last line; empty: the report names no place
        int count;          // the run's log holds the report this often
    } rows[] = {
        // Start-up loads the skins once; every new game, load and reload again.
        {Phase::StartUp, "waiting cursor file", "nosuch_pause.png (divisions 1,1) not found", "", 1},
        {Phase::StartUp, "choice frame file", "nosuch_frame.png (divisions 3,3) not found", "", 1},
        {Phase::StartUp, "choice cursor frames", "data 2:", "", 1},
        {Phase::TitleCommand, "waiting cursor file", "nosuch_pause.png (divisions 1,1) not found", "", 2},
        {Phase::TitleCommand, "choice frame file", "nosuch_frame.png (divisions 3,3) not found", "", 2},
        {Phase::TitleCommand, "choice cursor frames", "data 2:", "", 2},
        {Phase::F12, "waiting cursor file", "nosuch_pause.png (divisions 1,1) not found", "", 2},
        {Phase::F12, "choice frame file", "nosuch_frame.png (divisions 3,3) not found", "", 2},
        {Phase::F12, "choice cursor frames", "data 2:", "", 2},
        {Phase::TestPlayReload, "waiting cursor file", "nosuch_pause.png (divisions 1,1) not found", "", 2},
        {Phase::TestPlayReload, "choice frame file", "nosuch_frame.png (divisions 3,3) not found", "", 2},
        {Phase::TestPlayReload, "choice cursor frames", "data 2:", "", 2},
        {Phase::TestPlayReload, "icon list (once per start)", "\"icon0005.png\" cannot be used", "", 1},
        // The reload asked for inside the box stops the frame's interpreters
        // at once: they do not count steps up to the endless-loop report.
        // The reload's skin reports that are held with the same ones of
        // start-up are made once.
        {Phase::F11InABox, "interpreters", "More than 5,000,000 steps", "", 0},
        {Phase::F11InABox, "waiting cursor file", "nosuch_pause.png (divisions 1,1) not found", "", 2},
        {Phase::LiveLoad, "waiting cursor file", "nosuch_pause.png (divisions 1,1) not found", "", 2},
        {Phase::LiveLoad, "choice frame file", "nosuch_frame.png (divisions 3,3) not found", "", 2},
        {Phase::LiveLoad, "choice cursor frames", "data 2:", "", 2},
        {Phase::LiveLoad, "picture file", "Picture/gone.png not found", load, 1},
        {Phase::LiveLoad, "split past its image", "Too many divisions", load, 1},
        {Phase::LiveLoad, "XY arrays", "R = XY[2]", load, 1},
        // Once per name: the stamp after the load finds the file known missing.
        {Phase::LiveLoad, "mask file", "Picture/stamp.png", load, 1},
        {Phase::LiveLoad, "text picture \\img parent folder", "../../x.png", textShow, 1},
        {Phase::LiveLoad, "text picture \\se parent folder", "../../y.wav", textShow, 1},
        {Phase::LiveLoad, "text picture missing ]", "The closing \"]\"", textShow, 1},
        // Held when the run ends: logged without a box. The run ends before
        // the rebuild, which would load the skins again.
        {Phase::RunEndsBeforeRebuild, "waiting cursor file", "nosuch_pause.png (divisions 1,1) not found", "", 1},
        {Phase::RunEndsBeforeRebuild, "picture file", "Picture/gone.png not found", load, 1},
        {Phase::RunEndsBeforeRebuild, "mask file", "Picture/stamp.png", load, 1},
        {Phase::RunEndsBeforeRebuild, "text picture missing ]", "The closing \"]\"", textShow, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(NameOf(row.phase)) + ": " + row.loader);
        const PhaseRun& run = RunOf(row.phase);
        EXPECT_EQ(run.exitCode, 2) << "--fail-on-error";
        int found = 0;
        for (const std::vector<std::string>& entry : run.entries) {
            bool holds = false;
            for (const std::string& line : entry) holds = holds || line.find(row.line) != std::string::npos;
            if (!holds) continue;
            ++found;
            if (!row.place.empty()) EXPECT_EQ(entry.back(), row.place);
        }
        EXPECT_EQ(found, row.count) << run.dump["errorLog"].dump(1);
    }
}

}  // namespace

}  // namespace ZELK_TEST_FILE
