// End to end: what an erased event leaves on a quiet map (no parallel page, no
// parallel common event: nothing refreshes the event pages on its own). An
// erased door stops nobody once its fade has ended, whichever graphic it
// showed, whoever walks at it, with or without a fade, and when it is erased a
// second time after that.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/player_run.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int V(int n) { return 2000000 + n; }

json Cmd(int code, json args) { return {{"code", code}, {"args", args}}; }

class EraseEventE2E : public e2e::PlayerTest {};

const json* EventById(const json& d, int id) {
    if (!d.contains("events")) return nullptr;
    for (const auto& e : d["events"])
        if (e["id"] == id) return &e;
    return nullptr;
}

// The map, in half tiles (row 6 is tile row 3):
// - the player at (4, 6) faces the lever (event 0) at (2, 6) on its left;
// - the door (event 1) stands at (12, 6); it is tall, so it also stops a
//   character on the half row above it;
// - the walker (event 2) starts at (2, 5) (half a tile higher than tile (1, 3))
//   and steps right for ever, retrying a blocked step.
// The first press of the lever sets V1, which turns the door's page into an
// auto-run page that erases the door itself (with the fade). The second press
// (the lever's page for V1 >= 1) erases the door again, by its id, after the
// first fade is over. Then the player walks right. The map is 12 tiles wide:
// a character that is not stopped ends at x 22, one stopped by the door at 10.
TEST_F(EraseEventE2E, AnErasedDoorStopsNobodyOnAQuietMap) {
    struct Case {
        int version;
        bool tile;  // the door shows a tile (else a character graphic)
        int fade;
        int presses;
    };
    const Case cases[] = {
        {358, true, 0, 1},  {358, true, 20, 1},  {358, true, 0, 2}, {358, true, 20, 2}, {358, false, 0, 1},
        {358, false, 20, 2}, {323, false, 0, 2}, {322, true, 0, 1}, {322, true, 20, 2},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version) + (c.tile ? ", tile" : ", character") + ", fade " +
                     std::to_string(c.fade) + ", pressed " + std::to_string(c.presses) + "x");
        e2e::OneMapGame g;
        g.width = 12;
        g.height = 7;
        json look = c.tile ? json{{"graphic", 3}} : json{{"graphicName", "CharaChip/k.png"}};
        auto page = [&](json p) {
            p.update(look);
            return p;
        };
        const json vOneOrMore = json::array({{{"op", 1}, {"var", V(1)}, {"value", 1}}});
        const json tall = {{"options", {0, 3, 3, 3, 32, 0}}, {"steps", json::array()}};
        g.events = json::array({
            {{"id", 0}, {"name", "Lever"}, {"x", 1}, {"y", 3},
             {"pages", {{{"graphicName", "CharaChip/k.png"}, {"start", 0}, {"commands", {Cmd(121, {V(1), 1, 0, 0})}}},
                        {{"graphicName", "CharaChip/k.png"}, {"start", 0}, {"conditions", vOneOrMore},
                         {"commands", {Cmd(173, {1, c.fade})}}}}}},
            {{"id", 1}, {"name", "Door"}, {"x", 6}, {"y", 3},
             {"pages", {page({{"start", 0}, {"route", tall}}),
                        page({{"start", 1}, {"route", tall}, {"conditions", vOneOrMore},
                              {"commands", {Cmd(173, {-1, c.fade})}}})}}},
            {{"id", 2}, {"name", "Walker"}, {"x", 1}, {"y", 3},
             {"pages", {{{"graphicName", "CharaChip/k.png"}, {"start", 0},
                         {"route", {{"options", {1, 3, 3, 0, 64, 1}}, {"steps", {{{"code", 2}}}}}}}}}},
        });
        json d = e2e::Describe(g);
        d["basic"]["dataVersion"] = c.version;
        d["basic"]["start"] = {{"map", 0}, {"x", 2}, {"y", 3}, {"direction", 4}};
        const fs::path game = WriteGame(d, "game" + std::to_string(n++));
        std::string input = "10 key Z\n";
        if (c.presses == 2) input += "45 key Z\n";
        input += "50-240 key Right\n";
        const json s = RunWithInput(game, 240, input);
        ASSERT_TRUE(s.contains("events"));
        EXPECT_EQ(s["normalVariables"][1], 1);
        const json* door = EventById(s, 1);
        const json* walker = EventById(s, 2);
        ASSERT_NE(door, nullptr);
        ASSERT_NE(walker, nullptr);
        EXPECT_EQ((*door)["page"], -1) << "the erased door has no page";
        EXPECT_EQ((*door)["graphic"], "");
        EXPECT_EQ(s["player"]["x"], 22) << "the player walks past the erased door";
        EXPECT_EQ((*walker)["x"], 22) << "the walker walks past the erased door";
        EXPECT_EQ((*walker)["y"], 5);
    }
}

}  // namespace
