// End to end: what an erased event leaves on a quiet map (no parallel page, no
// parallel common event: nothing refreshes the event pages on its own). An
// erased door stops nobody once its fade has ended, whichever graphic it
// showed, whoever walks at it, with or without a fade, when it is erased a
// second time after that, when a move route had refreshed its looks to another
// page just before the erase, and when the game was saved during the fade and
// that save is loaded.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <fstream>
#include <string>
#include <vector>

#include "platform/image_codec.h"
#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int V(int n) { return 2000000 + n; }

json Cmd(int code, json args) { return {{"code", code}, {"args", args}}; }

class EraseEventE2E : public e2e::PlayerTest {};

// The lever's and the loader's sheet: one dark blue chip per cell.
json LeverSheet() {
    return {{"file", "Data/CharaChip/m.png"}, {"style", "chips"}, {"sheetKind", 0}, {"directions", 4},
            {"cellWidth", 32}, {"cellHeight", 32}, {"colors", json::array({{0, 0, 120}})}};
}

const json* EventById(const json& d, int id) {
    if (!d.contains("events")) return nullptr;
    for (const auto& e : d["events"])
        if (e["id"] == id) return &e;
    return nullptr;
}

// How the door comes to be erased.
enum class Shape {
    // The lever sets V1, which turns the door's page into an auto-run page
    // that erases the door itself.
    kOwnPage,
    // In one run the lever sets V1, gives the door a move route (which shows
    // the door's V1 page at once but leaves its page choice for the next
    // refresh) and erases it; the door's V1 page runs nothing.
    kRouteThenErase,
    // In one run the lever erases the door (which has no V1 page here) and
    // saves; then the player loads that save (the loader below the player),
    // which goes back to the moment the door began to fade.
    kSaveThenLoad,
};

// The map, in half tiles (row 6 is tile row 3):
// - the player at (4, 6) faces the lever (event 0) at (2, 6) on its left;
// - the door (event 1) stands at (12, 6); it is tall, so it also stops a
//   character on the half row above it;
// - the walker (event 2) starts at (2, 5) (half a tile higher than tile (1, 3))
//   and steps right for ever, retrying a blocked step;
// - for a load, the loader (event 3) at (4, 8), below the player.
// The first press of the lever starts the erase (see Shape). The second press
// (the lever's page for V1 >= 1) erases the door again, by its id, after the
// first fade is over. Then the player walks right (after the load, when there
// is one: the load goes back to the moment of the save). The map is 12 tiles wide:
// a character that is not stopped ends at x 22, one stopped by the door at 10.
TEST_F(EraseEventE2E, AnErasedDoorStopsNobodyOnAQuietMap) {
    struct Case {
        int version;
        bool tile;  // the door shows a tile (else a character graphic)
        int fade;
        int presses;
        Shape shape = Shape::kOwnPage;
    };
    const Case cases[] = {
        {358, true, 0, 1},
        {358, true, 20, 1},
        {358, true, 0, 2},
        {358, true, 20, 2},
        {358, false, 0, 1},
        {358, false, 20, 2},
        {323, false, 0, 2},
        {322, true, 0, 1},
        {322, true, 20, 2},
        {358, true, 20, 1, Shape::kRouteThenErase},
        {358, false, 0, 1, Shape::kRouteThenErase},
        {355, false, 20, 1, Shape::kRouteThenErase},
        {323, true, 20, 1, Shape::kRouteThenErase},
        {322, false, 20, 1, Shape::kRouteThenErase},
        {358, true, 20, 1, Shape::kSaveThenLoad},
        {340, false, 40, 1, Shape::kSaveThenLoad},
        {322, false, 20, 1, Shape::kSaveThenLoad},
    };
    int n = 0;
    for (const Case& c : cases) {
        const char* shapeName = c.shape == Shape::kOwnPage         ? "its own page"
                                : c.shape == Shape::kRouteThenErase ? "a move route, then the erase"
                                                                    : "saved during the fade, loaded";
        SCOPED_TRACE("version " + std::to_string(c.version) + (c.tile ? ", tile" : ", character") + ", fade " +
                     std::to_string(c.fade) + ", pressed " + std::to_string(c.presses) + "x, " + shapeName);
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
        const json turn = {{"options", {0, 3, 3, 0, 0, 0}}, {"steps", {{{"code", 13}}}}};
        json firstPress = json::array({Cmd(121, {V(1), 1, 0, 0})});
        json doorSecondPage = page({{"start", 1}, {"route", tall}, {"conditions", vOneOrMore},
                                    {"commands", {Cmd(173, {-1, c.fade})}}});
        if (c.shape == Shape::kRouteThenErase) {
            firstPress.push_back({{"code", 201}, {"args", {1}}, {"route", turn}});
            firstPress.push_back(Cmd(173, {1, c.fade}));
            doorSecondPage = page({{"start", 0}, {"route", tall}, {"conditions", vOneOrMore}});
        } else if (c.shape == Shape::kSaveThenLoad) {
            firstPress.push_back(Cmd(173, {1, c.fade}));
            firstPress.push_back(Cmd(220, {0, 1}));
            firstPress.push_back(Cmd(121, {V(2), 1, 0, 0}));  // after the save: the load takes it back
        }
        json doorPages = json::array({page({{"start", 0}, {"route", tall}})});
        if (c.shape != Shape::kSaveThenLoad) doorPages.push_back(doorSecondPage);
        g.events = json::array({
            {{"id", 0}, {"name", "Lever"}, {"x", 1}, {"y", 3},
             {"pages", {{{"graphicName", "CharaChip/k.png"}, {"start", 0}, {"commands", firstPress}},
                        {{"graphicName", "CharaChip/k.png"}, {"start", 0}, {"conditions", vOneOrMore},
                         {"commands", {Cmd(173, {1, c.fade})}}}}}},
            {{"id", 1}, {"name", "Door"}, {"x", 6}, {"y", 3}, {"pages", doorPages}},
            {{"id", 2}, {"name", "Walker"}, {"x", 1}, {"y", 3},
             {"pages", {{{"graphicName", "CharaChip/k.png"}, {"start", 0},
                         {"route", {{"options", {1, 3, 3, 0, 64, 1}}, {"steps", {{{"code", 2}}}}}}}}}},
        });
        std::string input = "10 key Z\n";
        if (c.shape == Shape::kSaveThenLoad) {
            g.events.push_back({{"id", 3}, {"name", "Loader"}, {"x", 2}, {"y", 4},
                                {"pages", {{{"graphicName", "CharaChip/k.png"}, {"start", 0},
                                            {"commands", {Cmd(220, {1, 1})}}}}}});
            input += "60 key Down\n70 key Z\n";
        }
        json d = e2e::Describe(g);
        d["basic"]["dataVersion"] = c.version;
        d["basic"]["start"] = {{"map", 0}, {"x", 2}, {"y", 3}, {"direction", 4}};
        const fs::path game = WriteGame(d, "game" + std::to_string(n++));
        if (c.presses == 2) input += "45 key Z\n";
        input += c.shape == Shape::kSaveThenLoad ? "100-240 key Right\n" : "50-240 key Right\n";
        const json s = RunWithInput(game, 240, input);
        ASSERT_TRUE(s.contains("events"));
        EXPECT_EQ(s["normalVariables"][1], 1);
        if (c.shape == Shape::kSaveThenLoad) EXPECT_EQ(s["normalVariables"][2], 0) << "the save was loaded";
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

// A save written between the change of what an event's pages test and the
// refresh that change asks for, then loaded: the loaded door looks and blocks
// as the page the saved variables choose, on a quiet map. The lever (event 0)
// sets V10, which the door's first page tests ("V10 == 0"), and saves in the
// same run; the loader (event 3) below the player loads that save; then the
// player walks right: a player the door (half tiles 12 and 13) stops ends at x
// 10, one it does not at x 16 or further, clear of it and of the copy below.
// The lever and the loader are drawn from a sheet of blue 120, the door with
// tile 3 (red 88, green 16, blue 10) or a sheet of blue 200, the floor is tile
// 0 (16, 16, 10): the last frame shows no pixel of the door. Beside them, a
// made copy of the door (event 9, at tile (7, 3) on the player's way; the door
// itself stands at tile (0, 1), off the last frame's screen), erased before the
// save or still fading in it; and what a running page changed that the save
// holds: the lever turns the door's pass-through on with a move route and
// saves, and only then sets V10, so the loaded door is on its page, drawn, and
// lets the player through, whatever the game before the load held. Last, a
// variable written into the save after it was made (command 222) that chooses
// another page for the door: the loaded door looks and blocks as that page.
TEST_F(EraseEventE2E, ALoadedEventLooksAndBlocksAsThePageItsSavedVariablesChoose) {
    enum class Save {
        kInTheFade,     // the lever erases the door with a fade, then saves
        kNoPageLeft,    // the lever saves: no page of the door holds any more
        kOtherPage,     // the lever saves: the door's second page ("V10 == 1") holds, with no graphic
        kCopyInTheFade, // the lever makes the copy, erases it with a fade, then saves
        kCopyErased,    // the lever makes the copy, erases it, waits, then saves
        kPassThroughKept,  // the lever turns the door's pass-through on, saves, then sets V10
        // The lever erases the door with a fade, sets V10 (the door's second
        // page, "V10 == 1", closed as the first) and saves: below version 323 the
        // switch to the second page ends the fade and the door stays, from 323
        // on the fade holds the page and the door is erased.
        kFadeThenOtherPage,
        // The lever saves, then writes V10 = 1 into that save (command 222);
        // the running game keeps V10 = 0. The loaded V10 leaves the door no
        // page, or chooses its second page: one with no graphic (the door
        // is open), or an auto-run or a parallel one that sets V5 = 7 and
        // erases the door: it starts after the load.
        kWrittenNoPage,
        kWrittenOtherPage,
        // The lever sets V10 = 1 (the door's open second page), saves, then
        // writes V10 = 0 into that save: the loaded door is closed again.
        kWrittenClosedPage,
        // The lever makes the copy, saves, then writes V10 = 1 into that
        // save: the loaded copy is on the door's open page.
        kCopyWrittenOtherPage,
        kWrittenAutoRun,
        kWrittenParallel,
    };
    struct Case {
        Save save;
        int version;
        bool tile;
    };
    std::vector<Case> cases;
    for (Save save : {Save::kInTheFade, Save::kNoPageLeft, Save::kOtherPage})
        for (int version : {322, 358})
            for (bool tile : {true, false}) cases.push_back({save, version, tile});
    cases.push_back({Save::kCopyInTheFade, 358, true});
    cases.push_back({Save::kCopyInTheFade, 322, false});
    cases.push_back({Save::kCopyErased, 358, false});
    cases.push_back({Save::kPassThroughKept, 322, true});
    cases.push_back({Save::kPassThroughKept, 358, false});
    for (int version : {322, 358})
        for (bool tile : {true, false}) cases.push_back({Save::kFadeThenOtherPage, version, tile});
    cases.push_back({Save::kWrittenNoPage, 322, true});
    cases.push_back({Save::kWrittenNoPage, 358, false});
    for (int version : {322, 358})
        for (bool tile : {true, false}) cases.push_back({Save::kWrittenOtherPage, version, tile});
    cases.push_back({Save::kWrittenClosedPage, 322, false});
    cases.push_back({Save::kWrittenClosedPage, 358, true});
    cases.push_back({Save::kCopyWrittenOtherPage, 322, true});
    cases.push_back({Save::kCopyWrittenOtherPage, 358, false});
    cases.push_back({Save::kWrittenAutoRun, 358, true});
    cases.push_back({Save::kWrittenParallel, 322, false});
    int n = 0;
    for (const Case& c : cases) {
        const bool copyWritten = c.save == Save::kCopyWrittenOtherPage;
        const bool copy = c.save == Save::kCopyInTheFade || c.save == Save::kCopyErased || copyWritten;
        const char* name = c.save == Save::kInTheFade       ? "saved in the erase fade"
                           : c.save == Save::kNoPageLeft    ? "saved with no page left"
                           : c.save == Save::kOtherPage     ? "saved with another page chosen"
                           : c.save == Save::kCopyInTheFade ? "a made copy saved in its erase fade"
                           : c.save == Save::kCopyErased    ? "a made copy erased before the save"
                           : c.save == Save::kFadeThenOtherPage ? "another closed page chosen in the erase fade"
                           : c.save == Save::kWrittenNoPage     ? "no page left by a variable written into the save"
                           : c.save == Save::kWrittenOtherPage  ? "an open page chosen by a variable written into the save"
                           : c.save == Save::kWrittenClosedPage ? "the closed page chosen by a variable written into the save"
                           : copyWritten ? "a made copy's open page chosen by a variable written into the save"
                           : c.save == Save::kWrittenAutoRun    ? "an auto-run page chosen by a variable written into the save"
                           : c.save == Save::kWrittenParallel   ? "a parallel page chosen by a variable written into the save"
                                                            : "pass-through set on its page, kept";
        SCOPED_TRACE(std::string(name) + ", version " + std::to_string(c.version) + (c.tile ? ", tile" : ", character"));
        e2e::OneMapGame g;
        g.width = 12;
        g.height = 7;
        g.moreImages = json::array({LeverSheet()});
        const json closed = c.tile ? json{{"graphic", 3}} : json{{"graphicName", "CharaChip/k.png"}};
        const json tall = {{"options", {0, 3, 3, 3, 32, 0}}, {"steps", json::array()}};
        json first = {{"start", 0}, {"route", tall}};
        if (!copy || copyWritten) first["conditions"] = {{{"op", 2}, {"var", V(10)}, {"value", 0}}};
        first.update(closed);
        json doorPages = json::array({first});
        if (c.save == Save::kOtherPage || c.save == Save::kWrittenOtherPage || c.save == Save::kWrittenClosedPage ||
            copyWritten)
            doorPages.push_back({{"start", 0}, {"conditions", {{{"op", 2}, {"var", V(10)}, {"value", 1}}}}});
        const bool closedAgain = c.save == Save::kWrittenClosedPage;
        const bool written = c.save == Save::kWrittenNoPage || c.save == Save::kWrittenOtherPage || closedAgain ||
                             copyWritten || c.save == Save::kWrittenAutoRun || c.save == Save::kWrittenParallel;
        if (c.save == Save::kWrittenAutoRun || c.save == Save::kWrittenParallel)
            doorPages.push_back({{"start", c.save == Save::kWrittenAutoRun ? 1 : 2},
                                 {"conditions", {{{"op", 2}, {"var", V(10)}, {"value", 1}}}},
                                 {"commands", {Cmd(121, {V(5), 7, 0, 0}), Cmd(173, {-1, 0})}}});
        if (c.save == Save::kFadeThenOtherPage) {
            json second = {{"start", 0}, {"route", tall}, {"conditions", {{{"op", 2}, {"var", V(10)}, {"value", 1}}}}};
            second.update(closed);
            doorPages.push_back(second);
        }
        const bool kept = c.save == Save::kPassThroughKept;
        json press = json::array();
        if (kept) {
            const json through = {{"options", {0, 3, 3, 0, 0, 0}}, {"steps", {{{"code", 38}}}}};
            press.push_back({{"code", 201}, {"args", {1}}, {"route", through}});
        } else if (c.save == Save::kFadeThenOtherPage) {
            // The erase first: it yields, and the map update that follows
            // would switch the page of a flag set before it, before the save.
            press.push_back(Cmd(173, {1, 20}));
            press.push_back(Cmd(121, {V(10), 1, 0, 0}));
        } else if (!written || closedAgain) {
            press.push_back(Cmd(121, {V(10), 1, 0, 0}));
        }
        if (c.save == Save::kInTheFade) press.push_back(Cmd(173, {1, 20}));
        if (copy) {
            press.push_back({{"code", 122}, {"args", {3000001, 5 << 8}},
                             {"strings", {"<<MAKE_EVENT_X=7/Y=3/ID=9/COPY=1>>"}}});
            if (!copyWritten) press.push_back(Cmd(173, {9, c.save == Save::kCopyInTheFade ? 20 : 0}));
            if (c.save == Save::kCopyErased) press.push_back(Cmd(180, {5}));
        }
        press.push_back(Cmd(220, {0, 1}));
        if (written) {
            press.push_back(Cmd(121, {V(11), closedAgain ? 0 : 1, 0, 0}));
            press.push_back(Cmd(222, {V(11), 1, V(10)}));
        }
        press.push_back(Cmd(121, {V(2), 1, 0, 0}));  // after the save: the load takes it back
        if (kept) press.push_back(Cmd(121, {V(10), 1, 0, 0}));
        const json lever = {{"graphicName", "CharaChip/m.png"}, {"start", 0}, {"commands", press}};
        const json loader = {{"graphicName", "CharaChip/m.png"}, {"start", 0}, {"commands", {Cmd(220, {1, 1})}}};
        g.events = json::array({
            {{"id", 0}, {"name", "Lever"}, {"x", 1}, {"y", 3}, {"pages", {lever}}},
            {{"id", 1}, {"name", "Door"}, {"x", copy ? 0 : 6}, {"y", copy ? 1 : 3}, {"pages", doorPages}},
            {{"id", 3}, {"name", "Loader"}, {"x", 2}, {"y", 4}, {"pages", {loader}}},
        });
        json d = e2e::Describe(g);
        d["basic"]["dataVersion"] = c.version;
        d["basic"]["start"] = {{"map", 0}, {"x", 2}, {"y", 3}, {"direction", 4}};
        const fs::path game = WriteGame(d, "load" + std::to_string(n++));
        const fs::path dump = work / "state.json", png = work / "shot.png", in = work / "input.txt";
        fs::remove(dump);
        fs::remove(png);
        std::ofstream(in) << "zelk-input 1\n4 key Z\n24 key Down\n34 key Z\n44-140 key Right\n";
        const e2e::PlayerRun run =
            e2e::RunPlayer("--headless --frames 140 --input '" + in.string() + "' --screenshot '" + png.string() +
                               "' --dump-state '" + dump.string() + "' '" + game.string() + "'",
                           work);
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        const json s = e2e::ReadJsonFile(dump);
        ASSERT_TRUE(s.is_object() && s.contains("events")) << run.stderrText;
        EXPECT_EQ(s["errorLog"], json::array());
        EXPECT_EQ(s["normalVariables"][10], kept || closedAgain ? 0 : 1);
        EXPECT_EQ(s["normalVariables"][2], 0) << "the save was loaded";
        if (c.save == Save::kWrittenAutoRun || c.save == Save::kWrittenParallel)
            EXPECT_EQ(s["normalVariables"][5], 7) << "the loaded door's page ran";
        const json* door = EventById(s, copy ? 9 : 1);
        ASSERT_NE(door, nullptr);
        // The door that stays closed after the load: the fade that its new page ended.
        const bool stays = (c.save == Save::kFadeThenOtherPage && c.version < 323) || closedAgain;
        const bool otherPage = c.save == Save::kOtherPage || c.save == Save::kWrittenOtherPage || copyWritten;
        EXPECT_EQ((*door)["page"], otherPage || (stays && !closedAgain) ? 1 : kept || closedAgain ? 0 : -1);
        if (stays) {
            EXPECT_EQ(s["player"]["x"], 10) << "the door stops the player";
        } else {
            EXPECT_GE(s["player"]["x"].get<int>(), 16) << "the player walks past the door";
        }
        kitgfx::DecodedImage shot;
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(kitgfx::ReadWholeFile(png.string(), &bytes));
        ASSERT_TRUE(kitgfx::DecodeImage(bytes.data(), bytes.size(), &shot));
        bool doorShown = false;
        for (uint32_t p : shot.pixels) {
            const int r = static_cast<int>((p >> 16) & 0xFF), gr = static_cast<int>((p >> 8) & 0xFF),
                      b = static_cast<int>(p & 0xFF);
            doorShown = doorShown || (c.tile ? (gr == 16 && b == 10 && r > 16) : b > 120);
        }
        EXPECT_EQ(doorShown, kept || stays) << "the door is drawn";
    }
}

// An event whose page condition reads its own position (what the map block
// comes before) is built on another page at a load; the first refresh after
// it puts the event on its saved page, and the block already holds that page:
// the facing a move route gave it stays (it took the page's facing again).
// The statue (event 4) stands at tile (6, 1); its second page ("own X >= 5",
// facing down) holds. The lever turns it left and saves; the loader loads.
TEST_F(EraseEventE2E, AnEventBuiltOnAnotherPageAtALoadKeepsTheFacingItsBlockHolds) {
    for (int version : {322, 358}) {
        SCOPED_TRACE("version " + std::to_string(version));
        e2e::OneMapGame g;
        g.width = 12;
        g.height = 7;
        g.moreImages = json::array({LeverSheet()});
        const json turnLeft = {{"options", {0, 3, 3, 0, 0, 0}}, {"steps", {{{"code", 9}}}}};
        const json press = json::array({{{"code", 201}, {"args", {4}}, {"route", turnLeft}}, Cmd(180, {5}),
                                        Cmd(220, {0, 1}), Cmd(121, {V(2), 1, 0, 0})});
        const json lever = {{"graphicName", "CharaChip/m.png"}, {"start", 0}, {"commands", press}};
        const json loader = {{"graphicName", "CharaChip/m.png"}, {"start", 0}, {"commands", {Cmd(220, {1, 1})}}};
        const json statuePages = json::array(
            {{{"start", 0}, {"graphicName", "CharaChip/m.png"}},
             {{"start", 0}, {"graphicName", "CharaChip/k.png"}, {"display", {2, 0, 255, 0}},
              {"conditions", {{{"op", 1}, {"var", 9190000}, {"value", 5}}}}}});
        g.events = json::array({
            {{"id", 0}, {"name", "Lever"}, {"x", 1}, {"y", 3}, {"pages", {lever}}},
            {{"id", 3}, {"name", "Loader"}, {"x", 2}, {"y", 4}, {"pages", {loader}}},
            {{"id", 4}, {"name", "Statue"}, {"x", 6}, {"y", 1}, {"pages", statuePages}},
        });
        json d = e2e::Describe(g);
        d["basic"]["dataVersion"] = version;
        d["basic"]["start"] = {{"map", 0}, {"x", 2}, {"y", 3}, {"direction", 4}};
        const fs::path game = WriteGame(d, "facing" + std::to_string(version));
        const json s = RunWithInput(game, 80, "4 key Z\n24 key Down\n34 key Z\n");
        ASSERT_TRUE(s.contains("events"));
        EXPECT_EQ(s["normalVariables"][2], 0) << "the save was loaded";
        const json* statue = EventById(s, 4);
        ASSERT_NE(statue, nullptr);
        EXPECT_EQ((*statue)["page"], 1);
        EXPECT_EQ((*statue)["direction"], 4) << "the statue faces left, as saved";
    }
}

}  // namespace

}  // namespace ZELK_TEST_FILE
