// End to end: the replay load (220 operation 2) of a save, which holds no
// record, ends at once with the box "The replay data has ended", and the main
// loop starts a new game. What was pressed in that box belongs to it: an F12
// pressed there does not start the next game a second time, and the decide key
// that answered it, still down, is no fresh press for the next game's first
// wait.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;
using e2e::Cmd;

namespace {

constexpr int V(int n) { return 2000000 + n; }
constexpr int kFrameCounter = 9000028;

// The intro (auto-run common event, once per game: V0 == 0) reads a marker
// from save slot 9, which outlives every new game. The first game sets it,
// saves into slot 1 and loads that save for a replay. A later game (the one
// after the replay) either raises one error box, which the error log counts
// once per game that ran the intro, or waits for decide (123 with the wait
// bit) and notes the frame it was answered in (V5).
json Describe(bool waitForDecide) {
    json later = json::array();
    if (waitForDecide) {
        later.push_back(Cmd(123, {V(4), 0x90}, json::array(), 1));
        later.push_back(Cmd(121, {V(5), kFrameCounter, 0, 0}, json::array(), 1));
    } else {
        json box = e2e::BadShape();
        box["indent"] = 1;
        later.push_back(box);
    }
    json intro = json::array({
        Cmd(121, {V(0), 1, 0, 0}),
        Cmd(221, {V(2), 9, V(2)}),
        Cmd(111, {1, V(2), 0, 0x12}),
        Cmd(401, {1}),
        Cmd(121, {V(3), 1, 0, 0}, json::array(), 1),
        Cmd(222, {V(3), 9, V(2)}, json::array(), 1),
        Cmd(220, {0, 1}, json::array(), 1),
        Cmd(220, {2, 1}, json::array(), 1),
        Cmd(0, json::array(), json::array(), 1),
        Cmd(420, {0}),
    });
    for (const json& c : later) intro.push_back(c);
    intro.push_back(Cmd(0, json::array(), json::array(), 1));
    intro.push_back(Cmd(499, json::array()));
    e2e::OneMapGame g;
    g.commonEvents = json::array({e2e::RunOnceScript(intro, "Intro")});
    return e2e::Describe(g);
}

int Count(const json& log, const std::string& part) {
    int n = 0;
    for (const json& line : log)
        if (line.is_string() && line.get<std::string>().find(part) != std::string::npos) ++n;
    return n;
}

class ReplayEndE2E : public e2e::PlayerTest {};

// The game's first frames are played with X held (cancel, which nothing in
// the game reads): the replay's end box comes up while it is down, so the
// error-box policy waits until it is let go (update 6), and what the script
// presses there falls into the box. With F12 there: one new game after the
// box, whose intro runs once (it ran twice: the F12 left for the next frame's
// keys started the new game again). Answered with Z held for six updates (a
// press of a tenth of a second): the new game's wait for decide is not
// answered by it (it was, in that game's first frame), and a later press
// answers it.
TEST_F(ReplayEndE2E, WhatIsPressedInTheEndBoxStaysInIt) {
    const fs::path boxed = WriteGame(Describe(false), "boxed");
    const struct {
        const char* name;
        const char* input;
        int intros;
    } boxCases[] = {{"the policy answers the box", "0-5 key X\n", 1},
                    {"F12 in the box", "0-5 key X\n6 key F12\n", 1}};
    for (const auto& c : boxCases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(boxed / "Save");
        const json d = RunWithInput(boxed, 90, c.input);
        ASSERT_TRUE(d.contains("errorLog")) << d.dump();
        EXPECT_EQ(Count(d["errorLog"], "The replay data has ended"), 1);
        EXPECT_EQ(Count(d["errorLog"], "<TRI-BAD>"), c.intros) << "the intro ran once after the replay";
    }

    const fs::path waits = WriteGame(Describe(true), "waits");
    const struct {
        const char* name;
        const char* input;
        bool answered;
    } waitCases[] = {{"Z answers the box and stays down", "0-5 key X\n6-11 key Z\n", false},
                     {"a press after it", "0-5 key X\n6-11 key Z\n30 key Z\n", true}};
    for (const auto& c : waitCases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(waits / "Save");
        const json d = RunWithInput(waits, 90, c.input);
        ASSERT_TRUE(d.contains("normalVariables")) << d.dump();
        EXPECT_EQ(Count(d["errorLog"], "The replay data has ended"), 1);
        EXPECT_EQ(d["normalVariables"].at(4), c.answered ? 10 : 0) << "the wait for decide";
        if (c.answered) EXPECT_GT(d["normalVariables"].at(5).get<int>(), 20) << "answered by the later press";
    }
}

}  // namespace
}  // namespace ZELK_TEST_FILE
