// Where the player must stand to talk to a character, as docs/gamewriter.md
// ("Movement", "Talking to a character") and the README's key table tell an
// author: the decide key reaches the cell one step ahead, so with half-tile
// steps a character straight above or below is reached from half a tile away
// (from one tile away, one more tap toward it), sideways from one tile away;
// with whole-tile steps (setting byte 8) from one tile away on every side.
#include <gtest/gtest.h>

#include <string>

#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;

namespace {

using nlohmann::json;

class TalkReachE2E : public e2e::PlayerTest {};

// The character stands on tile (5, 4) and shows a graphic; its decide-key page
// sets V1 = 1. The player starts on a tile next to it, facing as given, and
// the input script is the guide's: a tap of the arrow toward the character,
// then the decide key once the step is over. A touch page starts when the
// player walks into the character, from below too.
TEST_F(TalkReachE2E, TheDecideKeyReachesOneStepAheadInEachDirection) {
    struct Case {
        const char* what;
        bool wholeSteps;  // setting byte 8
        bool tall;        // the character is tall (route option byte 4, bit 5)
        int x, y;         // the player's start tile
        int facing;       // 2 down, 4 left, 6 right, 8 up
        const char* keys;
        bool talks;
        int endY;       // the player's y at the end, half tiles
        int start = 0;  // the page's start kind: 0 decide key, 4 touch
    };
    const Case cases[] = {
        {"one tile below, facing up", false, false, 5, 5, 8, "40 key Z\n", false, 10},
        {"one tile above, facing down", false, false, 5, 3, 2, "40 key Z\n", false, 6},
        {"one tile left, facing right", false, false, 4, 4, 6, "40 key Z\n", true, 8},
        {"one tile right, facing left", false, false, 6, 4, 4, "40 key Z\n", true, 8},
        {"one tile left, facing away", false, false, 4, 4, 2, "40 key Z\n", false, 8},
        {"one tile below, a tap up: half a tile below", false, false, 5, 5, 2, "20 key Up\n40 key Z\n", true, 9},
        {"one tile above, a tap down: half a tile above", false, false, 5, 3, 8, "20 key Down\n40 key Z\n", true, 7},
        {"one tile left, a tap right turns the player", false, false, 4, 4, 2, "20 key Right\n40 key Z\n", true, 8},
        {"one tile right, a tap left turns the player", false, false, 6, 4, 2, "20 key Left\n40 key Z\n", true, 8},
        {"whole steps: one tile below, facing up", true, false, 5, 5, 8, "40 key Z\n", true, 10},
        {"whole steps: one tile above, facing down", true, false, 5, 3, 2, "40 key Z\n", true, 6},
        {"whole steps: one tile left, facing right", true, false, 4, 4, 6, "40 key Z\n", true, 8},
        {"whole steps: one tile right, facing left", true, false, 6, 4, 4, "40 key Z\n", true, 8},
        {"whole steps: one tile below, a tap up turns the player", true, false, 5, 5, 2, "20 key Up\n40 key Z\n", true, 10},
        {"tall: one tile above, facing down", false, true, 5, 3, 2, "40 key Z\n", true, 6},
        {"tall: one tile below, facing up", false, true, 5, 5, 8, "40 key Z\n", false, 10},
        {"tall: one tile below, a tap up", false, true, 5, 5, 2, "20 key Up\n40 key Z\n", true, 9},
        {"touch: walking up into it from one tile below", false, false, 5, 5, 2, "20-60 key Up\n", true, 9, 4},
        {"touch: walking right into it from one tile left", false, false, 4, 4, 2, "20-60 key Right\n", true, 8, 4},
        {"touch: one tile below, a tap up only", false, false, 5, 5, 2, "20 key Up\n", false, 9, 4},
        {"whole steps, touch: walking up into it", true, false, 5, 5, 2, "20-60 key Up\n", true, 10, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        e2e::OneMapGame g;
        g.events = json::array(
            {{{"id", 1},
              {"x", 5},
              {"y", 4},
              {"pages",
               {{{"graphicName", "CharaChip/k.png"},
                 {"start", c.start},
                 {"route", {{"options", {0, 3, 3, 3, c.tall ? 32 : 0, 0}}, {"steps", json::array()}}},
                 {"commands", {e2e::Cmd(121, {2000001, 1, 0, 0})}}}}}}});
        if (c.wholeSteps) g.bytes = {{"8", 1}};
        json description = e2e::Describe(g);
        description["basic"]["start"] = {{"map", 0}, {"x", c.x}, {"y", c.y}, {"direction", c.facing}};
        const fs::path game = WriteGame(description, "talk");
        const json d = RunWithInput(game, 80, c.keys);
        ASSERT_TRUE(d.contains("normalVariables")) << d.dump();
        EXPECT_EQ(d["normalVariables"][1], c.talks ? 1 : 0);
        EXPECT_EQ(d["player"]["x"], 2 * c.x);
        EXPECT_EQ(d["player"]["y"], c.endY);
        EXPECT_EQ(d["errorLog"], json::array());
        fs::remove_all(game);
    }
}

}  // namespace

}  // namespace ZELK_TEST_FILE
