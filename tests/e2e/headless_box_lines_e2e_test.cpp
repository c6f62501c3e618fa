// End to end: a headless run writes every error box it cannot show as one
// line on stderr, prefixed and naming the box's file, whatever line feeds the
// box's text holds; and the debug log names the line -1 for a box raised
// outside a command.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class HeadlessBoxLinesE2E : public e2e::PlayerTest {};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Five boxes: a map event's missing character graphic, a missing picture, a
// transition's missing rule image, a text file that cannot be written (its
// name is a folder) and a sound effect played from a missing file, each once.
// A box whose last lines are empty (the sound's) ends its line with its last
// text, not with an empty " | " part.
TEST_F(HeadlessBoxLinesE2E, EveryBoxIsOneLineNamingItsFile) {
    e2e::OneMapGame g;
    g.events = json::array(
        {{{"id", 1}, {"name", "Lost"}, {"x", 4}, {"y", 3}, {"pages", {{{"graphicName", "CharaChip/nosuch.png"}}}}}});
    g.commonEvents = json::array({e2e::RunOnceScript({
        e2e::Cmd(121, {2000000, 1, 0, 0}),
        e2e::Cmd(150, {0, 1, 0, 1, 1, 1, 255, 0, 0, 100, 0, 0, 6579300, 0}, {"Picture/absent.png"}),
        e2e::Cmd(160, {0, 10}),
        e2e::Cmd(161, json::array()),
        e2e::Cmd(162, json::array()),
        e2e::Cmd(122, {3000001, 0x600, 0}, {"outbox.txt"}),
        e2e::Cmd(140, {(2 << 4) | (2 << 24), 0, 0, 0, 100, 100, 0}, {"SE/nosuch.wav"}),
    })});
    json desc = e2e::Describe(g);
    desc["databases"]["system"]["types"][11] = {
        {"name", "Rules"},
        {"items", {{{"name", "File"}, {"kind", "string"}}}},
        {"data", {{{"name", "r"}, {"values", {"Data/Picture/norule.png"}}}}}};
    const fs::path game = WriteGame(desc);
    fs::create_directories(game / "outbox.txt");  // the text file's name is taken by a folder
    const fs::path debug = work / "debug.txt";
    const e2e::PlayerRun run =
        e2e::RunPlayer("--headless --frames 40 --dump-debug '" + debug.string() + "' '" + game.string() + "'", work);
    ASSERT_EQ(run.exitCode, 0) << run.stderrText;

    const std::vector<std::string> lines = Lines(run.stderrText);
    int errors = 0;
    for (const std::string& line : lines) {
        EXPECT_EQ(line.rfind("zelkplayer: ", 0), 0u) << "a line without the prefix: " << line;
        if (line.rfind("zelkplayer: error: ", 0) == 0) ++errors;
        EXPECT_FALSE(line.size() >= 2 && line.compare(line.size() - 2, 2, " |") == 0) << line;
        EXPECT_FALSE(line.size() >= 3 && line.compare(line.size() - 3, 3, " | ") == 0) << line;
    }
    EXPECT_EQ(errors, 5) << run.stderrText;
    for (const char* file : {"CharaChip/nosuch.png", "Picture/absent.png", "Picture/norule.png", "outbox.txt",
                             "SE/nosuch.wav"}) {
        SCOPED_TRACE(file);
        int naming = 0;
        for (const std::string& line : lines)
            if (line.find(file) != std::string::npos) {
                ++naming;
                EXPECT_EQ(line.rfind("zelkplayer: error: ", 0), 0u) << line;
            }
        EXPECT_EQ(naming, 1) << run.stderrText;
    }
    // The missing graphic's rows, each in its place on the one line.
    bool graphic = false;
    for (const std::string& line : lines)
        if (line.find("CharaChip/nosuch.png") != std::string::npos) {
            graphic = true;
            EXPECT_NE(line.find("not found | * Continuing to play may crash the game | #Error: "), std::string::npos)
                << line;
            EXPECT_NE(line.find("not found | Process mark:[MapEv 1 "), std::string::npos) << line;
        }
    EXPECT_TRUE(graphic);

    // The debug log: the graphic's box, raised outside a command, names the
    // line -1; the picture's box names the common event and its line.
    std::ifstream in(debug, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string log = text.str();
    const size_t mark = log.find("Process mark:[MapEv 1 ");
    ASSERT_NE(mark, std::string::npos) << log;
    const std::string markLine = log.substr(mark, log.find('\n', mark) - mark);
    EXPECT_NE(markLine.find(" -->[-1line]"), std::string::npos) << markLine;
    EXPECT_NE(log.find(" -->[Common0/1line]"), std::string::npos) << log;
}

}  // namespace

}  // namespace ZELK_TEST_FILE
