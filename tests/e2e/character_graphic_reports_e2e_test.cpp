// End to end: a character graphic file that is missing is reported with the
// character it belongs to and the map it stands on, both for a map event and
// for the player, while a missing file met by an event command keeps naming
// the command's own place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/player_run.h"

namespace ZELK_TEST_FILE {

using nlohmann::json;

namespace {

class CharacterGraphicReportsE2E : public e2e::PlayerTest {};

// The error-log lines of the run that follow the line naming `file`, up to the
// entry's end: the place the report names.
std::vector<std::string> EntryAfter(const json& log, const std::string& file) {
    std::vector<std::string> rest;
    bool found = false;
    for (const json& line : log) {
        const std::string s = line.get<std::string>();
        if (found && s.rfind("----", 0) == 0) break;
        if (found) rest.push_back(s);
        if (s.find(file) != std::string::npos) found = true;
    }
    return rest;
}

TEST_F(CharacterGraphicReportsE2E, AMissingChipNamesTheCharacterAndItsMap) {
    e2e::OneMapGame g;
    g.events = json::array(
        {{{"id", 0}, {"name", "Fine"}, {"x", 2}, {"y", 2}, {"pages", {{{"graphicName", "CharaChip/k.png"}}}}},
         {{"id", 4}, {"name", "Lost"}, {"x", 4}, {"y", 3}, {"pages", {{{"graphicName", "CharaChip/lost.png"}}}}}});
    // The player's graphic comes from the party graphic command; a picture
    // command then meets a missing file of its own.
    g.commonEvents = json::array(
        {{{"name", "Start"}, {"startKind", 1}, {"conditionVar", 2000000}, {"conditionValue", 0},
          {"commands",
           {e2e::Cmd(121, {2000000, 1, 0, 0}), e2e::Cmd(270, {2, 1}, {"CharaChip/gone.png"}),
            e2e::Cmd(150, {0, 1, 0, 1, 1, 1, 255, 0, 0, 100, 0, 0, 6579300, 0}, {"Picture/absent.png"})}}}});
    json desc = e2e::Describe(g);
    // The map is number 2, so that its number cannot be mistaken for a default.
    desc["maps"][0]["id"] = 2;
    desc["basic"]["start"]["map"] = 2;
    desc["databases"]["system"]["types"] =
        e2e::SystemDbTypes({"MapData/Map000.mps", "MapData/Map001.mps", "MapData/Map002.mps"}, 60);
    const auto game = WriteGame(desc);
    const json d = RunWithInput(game, 30, "");
    ASSERT_TRUE(d.contains("errorLog")) << d.dump();
    const json& log = d["errorLog"];

    const struct {
        const char* file;
        const char* place;
    } kCases[] = {
        {"CharaChip/lost.png", "Process mark:[MapEv 4 Map 2 character graphic] "},
        {"CharaChip/gone.png", "Process mark:[Player Map 2 character graphic] "},
        {"Picture/absent.png", "Process mark:[CommonEv 0 Line 2] "},
    };
    for (const auto& c : kCases) {
        const std::vector<std::string> rest = EntryAfter(log, c.file);
        ASSERT_FALSE(rest.empty()) << c.file << " is not reported: " << log.dump();
        EXPECT_EQ(rest.back(), c.place) << c.file << ": " << log.dump();
    }
    // The event whose graphic is there is named nowhere.
    EXPECT_EQ(log.dump().find("MapEv 0"), std::string::npos) << log.dump();
}

}  // namespace

}  // namespace ZELK_TEST_FILE
