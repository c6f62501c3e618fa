// End to end: positions written through the character variables every frame
// by a parallel event, as games do to hold a character in a range (a limiter,
// X := min(X, L)) or to keep it in step with a variable. Played headless on
// small game folders from the game-folder writer and judged by the state dump
// and the frame's pixels against the same game without the writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/image_codec.h"
#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using e2e::Cmd;
using nlohmann::json;

namespace {

constexpr int T = 32;
constexpr int V(int n) { return 2000000 + n; }

const json* EventOf(const json& d, int id) {
    if (!d.contains("events")) return nullptr;
    for (const json& e : d["events"])
        if (e.value("id", -1) == id) return &e;
    return nullptr;
}

// The first and last columns drawn in blue `b` (the player's sheet is blue
// 200, the post's 150, the walker's 120).
std::pair<int, int> ColumnsOf(const kitgfx::DecodedImage& im, uint32_t b) {
    int left = im.width, right = -1;
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x)
            if ((im.pixels[static_cast<size_t>(y) * static_cast<size_t>(im.width) + static_cast<size_t>(x)] & 255) ==
                b)
                left = std::min(left, x), right = std::max(right, x);
    return {left, right};
}

// The first and last rows drawn in blue `b`.
std::pair<int, int> RowsOf(const kitgfx::DecodedImage& im, uint32_t b) {
    int top = im.height, bottom = -1;
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x)
            if ((im.pixels[static_cast<size_t>(y) * static_cast<size_t>(im.width) + static_cast<size_t>(x)] & 255) ==
                b)
                top = std::min(top, y), bottom = std::max(bottom, y);
    return {top, bottom};
}

size_t Differing(const kitgfx::DecodedImage& a, const kitgfx::DecodedImage& b) {
    if (a.pixels.size() != b.pixels.size()) return ~size_t{0};
    size_t n = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) n += (a.pixels[i] & 0xFFFFFF) != (b.pixels[i] & 0xFFFFFF);
    return n;
}

enum class Scene { Walking, Followers, LockedCamera, EventOnRoute };
enum class Write { None, Unchanged, Clamped, Changed };

struct Frame {
    json d;
    kitgfx::DecodedImage shot;
};

class PositionWritesE2E : public e2e::PlayerTest {
protected:
    // A 40 x 8 map; the player shows "CharaChip/k.png"; a post stands on tile
    // (12, 4) so that where the camera looks shows on the screen.
    json Game(Scene scene, const json& writer) {
        e2e::OneMapGame game;
        game.width = 40;
        json events = json::array({{{"id", 1}, {"name", "Post"}, {"x", 12}, {"y", 4},
                                    {"pages", {{{"graphicName", "CharaChip/m.png"}, {"start", 0}}}}}});
        if (scene == Scene::EventOnRoute)
            events.push_back({{"id", 0}, {"name", "Walker"}, {"x", 2}, {"y", 5},
                              {"pages", {{{"graphicName", "CharaChip/w.png"}, {"start", 0}}}}});
        game.events = events;
        json script = json::array({Cmd(121, {V(0), 1, 0, 0}), Cmd(270, {2, 1}, {"CharaChip/k.png"})});
        if (scene == Scene::Followers)
            for (int i = 0; i < 3; ++i) script.push_back(Cmd(270, {1, 2 + i}, {"CharaChip/m.png"}));
        if (scene == Scene::LockedCamera) {
            // Locked, then scrolled 8 tiles right at once (speed 8), waited on.
            script.push_back(Cmd(281, {2}));
            script.push_back(Cmd(281, {0 | (8 << 4) | 0x100, 8, 0}));
        }
        if (scene == Scene::EventOnRoute) {
            json steps = json::array();
            for (int i = 0; i < 12; ++i) steps.push_back({{"code", 2}});
            json route = Cmd(201, {0});
            route["route"] = {{"options", {0, 3, 3, 3, 0, 2}}, {"steps", steps}};
            script.push_back(route);
        }
        json commons = json::array({{{"name", "Script"}, {"startKind", 1}, {"conditionVar", V(0)},
                                     {"comparison", 2}, {"conditionValue", 0}, {"commands", script}}});
        if (!writer.is_null())
            commons.push_back({{"name", "Writer"}, {"startKind", 3}, {"commands", json::array({writer})}});
        game.commonEvents = commons;
        game.moreImages = json::array({{{"file", "Data/CharaChip/m.png"}, {"style", "chips"}, {"sheetKind", 0},
                                        {"directions", 4}, {"cellWidth", T}, {"cellHeight", T},
                                        {"colors", json::array({{0, 0, 150}})}},
                                       {{"file", "Data/CharaChip/w.png"}, {"style", "chips"}, {"sheetKind", 0},
                                        {"directions", 4}, {"cellWidth", T}, {"cellHeight", T},
                                        {"colors", json::array({{0, 0, 120}})}}});
        return e2e::Describe(game);
    }
    Frame Play(const fs::path& game, int frames, const std::string& input) {
        const fs::path dump = work / "state.json", png = work / "shot.png", in = work / "input.txt";
        std::ofstream(in) << "zelk-input 1\n" << input;
        const e2e::PlayerRun run = e2e::RunPlayer("--headless --frames " + std::to_string(frames) + " --input '" +
                                                      in.string() + "' --screenshot '" + png.string() +
                                                      "' --dump-state '" + dump.string() + "' '" + game.string() + "'",
                                                  work);
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        Frame f;
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(kitgfx::ReadWholeFile(png.string(), &bytes));
        EXPECT_TRUE(kitgfx::DecodeImage(bytes.data(), bytes.size(), &f.shot));
        f.d = e2e::ReadJsonFile(dump);
        if (f.d.is_discarded()) f.d = json::object();
        return f;
    }
};

// A parallel event writes a position every frame while the player walks
// (Right held), while his party follows him, while the camera is locked and
// scrolled away, and while a map event walks a route. A write of the value
// the field holds changes nothing: every frame is the frame of the same game
// without the writer, to the pixel. A limiter changes nothing until the
// character passes its bound, then holds him there. A write of another value
// places him there: the step under way on that axis ends, the player's party
// gathers on his tile, and a locked camera stays where the game put it.
TEST_F(PositionWritesE2E, APositionWrittenEveryFrameChangesNothingUnlessTheValueDoes) {
    const int frames[] = {16, 40, 90};
    const std::string input = "5-70 key Right\n";
    for (Scene scene : {Scene::Walking, Scene::Followers, Scene::LockedCamera, Scene::EventOnRoute}) {
        const bool event = scene == Scene::EventOnRoute;
        SCOPED_TRACE(static_cast<int>(scene));
        // The written field: the player's or the walker's precise X.
        const int field = event ? 9100002 : 9180002;
        auto xOf = [&](const json& d) {
            if (event) {
                const json* e = EventOf(d, 0);
                return e ? (*e)["x"].get<int>() : -100;
            }
            return d.contains("player") ? d["player"]["x"].get<int>() : -100;
        };
        // The bound of the limiter (half tiles) and the value written.
        const int bound = 7, value = 16;
        std::vector<Frame> base;
        const fs::path plain = WriteGame(Game(scene, json()), "plain" + std::to_string(static_cast<int>(scene)));
        for (int f : frames) base.push_back(Play(plain, f, input));
        ASSERT_GT(xOf(base.back().d), bound + 2) << "without the writer the character walks past the bound";
        for (Write write : {Write::Unchanged, Write::Clamped, Write::Changed}) {
            SCOPED_TRACE(static_cast<int>(write));
            json writer = write == Write::Unchanged ? Cmd(121, {field, field, 0, 0})
                          : write == Write::Clamped ? Cmd(121, {field, bound, 0, 0x700})
                                                    : Cmd(121, {field, value, 0, 0});
            const fs::path game =
                WriteGame(Game(scene, writer), "w" + std::to_string(static_cast<int>(scene)) +
                                                   std::to_string(static_cast<int>(write)));
            for (size_t i = 0; i < std::size(frames); ++i) {
                SCOPED_TRACE(frames[i]);
                const Frame got = Play(game, frames[i], input);
                const json &d = got.d, &b = base[i].d;
                ASSERT_TRUE(d.contains("player")) << d.dump();
                EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
                const int x = xOf(d), baseX = xOf(b);
                switch (write) {
                case Write::None: break;
                case Write::Unchanged:
                    EXPECT_EQ(d["player"], b["player"]);
                    EXPECT_EQ(d["followers"], b["followers"]);
                    EXPECT_EQ(x, baseX);
                    EXPECT_EQ(Differing(got.shot, base[i].shot), 0u) << "the frame is the plain game's";
                    break;
                case Write::Clamped:
                    EXPECT_EQ(x, std::min(baseX, bound));
                    if (baseX < bound) {
                        EXPECT_EQ(d["followers"], b["followers"]);
                        EXPECT_EQ(Differing(got.shot, base[i].shot), 0u) << "short of the bound: the plain game";
                    }
                    break;
                case Write::Changed:
                    // Placed there in each frame he steps away; the frame
                    // ends with the step he takes from it under way.
                    if (frames[i] < 70 && !event) EXPECT_TRUE(x == value || x == value + 1) << x;
                    else EXPECT_EQ(x, value);
                    break;
                }
                if (write != Write::Unchanged && x != baseX && scene == Scene::Followers)
                    for (const json& f : {d["followers"][0], d["followers"][1], d["followers"][2]}) {
                        EXPECT_EQ(f["x"], write == Write::Clamped ? bound : value)
                            << "the party gathers where he is placed";
                        EXPECT_EQ(f["y"], d["player"]["y"]);
                    }
                // A locked camera stays where the game scrolled it: the post
                // is drawn where it is in the plain game.
                if (scene == Scene::LockedCamera) {
                    EXPECT_GE(ColumnsOf(base[i].shot, 150).second, 0) << "the post is on the screen";
                    EXPECT_EQ(ColumnsOf(got.shot, 150), ColumnsOf(base[i].shot, 150)) << "the camera stays";
                }
            }
        }
    }
}

// A transfer past the map's right edge (the player in tiles, the walker in
// half tiles) is reported with the map's farthest tile and lands there, on
// the last tile, drawn at the right edge of the screen: not on half tile
// w - 1, the middle of the map.
TEST_F(PositionWritesE2E, ATransferPastTheEdgeLandsOnTheFarthestTileTheBoxNames) {
    e2e::OneMapGame game;
    game.width = 12;
    game.events = json::array({{{"id", 0}, {"name", "Walker"}, {"x", 2}, {"y", 5},
                                {"pages", {{{"graphicName", "CharaChip/k.png"}, {"start", 0}}}}}});
    const json script = json::array({Cmd(121, {V(0), 1, 0, 0}), Cmd(270, {2, 1}, {"CharaChip/k.png"}),
                                     Cmd(130, {-1, 50, 3, -1, 0, 0}), Cmd(130, {0, 41, 10, -1, 1, 0})});
    game.commonEvents = json::array({{{"name", "Script"}, {"startKind", 1}, {"conditionVar", V(0)},
                                      {"comparison", 2}, {"conditionValue", 0}, {"commands", script}}});
    const Frame f = Play(WriteGame(e2e::Describe(game)), 20, "");
    ASSERT_TRUE(f.d.contains("player")) << f.d.dump();
    EXPECT_EQ(f.d["player"]["x"], 22);
    EXPECT_EQ(f.d["player"]["y"], 6);
    const json* e = EventOf(f.d, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ((*e)["x"], 22);
    EXPECT_EQ((*e)["y"], 10);
    int boxes = 0;
    for (const json& line : f.d["errorLog"]) boxes += line.get<std::string>().find("[11,7]") != std::string::npos;
    EXPECT_EQ(boxes, 2) << f.d["errorLog"].dump();
    // Both stand on the last column of tiles, at the screen's right edge.
    EXPECT_EQ(ColumnsOf(f.shot, 200), std::make_pair(320 - T, 319));
}

// A write moves only what it writes. The player walks down a tall map and a
// parallel event places him on another column once, in the middle of a step:
// the camera comes to his new column, but the rows go on as the walk takes
// them, not centred ahead on where the step ends. And a character standing on
// the last half tile of the map, where a transfer in half tiles may put him,
// stays there when his own position is written back every frame.
TEST_F(PositionWritesE2E, AWriteMovesOnlyTheAxisItWritesAndAnUnchangedOneNothingAtTheEdge) {
    auto game = [&](const json& script, const json& writer, int width, int height) {
        e2e::OneMapGame g;
        g.width = width;
        g.height = height;
        json commons = json::array({{{"name", "Script"}, {"startKind", 1}, {"conditionVar", V(0)},
                                     {"comparison", 2}, {"conditionValue", 0}, {"commands", script}}});
        if (!writer.is_null())
            commons.push_back({{"name", "Writer"}, {"startKind", 3}, {"commands", writer}});
        g.commonEvents = commons;
        return e2e::Describe(g);
    };
    {
        SCOPED_TRACE("a column written in the middle of a step down");
        const json script = json::array({Cmd(121, {V(0), 1, 0, 0}), Cmd(270, {2, 1}, {"CharaChip/k.png"}),
                                         Cmd(130, {-1, 5, 10, -1, 0, 0})});
        const json writer = json::array({Cmd(180, {41}), Cmd(121, {9180002, 16, 0, 0})});
        const fs::path plain = WriteGame(game(script, json(), 40, 30), "plainDown");
        const fs::path written = WriteGame(game(script, writer, 40, 30), "writtenDown");
        for (int f : {42, 43, 44, 46, 60}) {
            SCOPED_TRACE(f);
            const Frame a = Play(plain, f, "5-70 key Down\n"), b = Play(written, f, "5-70 key Down\n");
            ASSERT_TRUE(b.d.contains("player")) << b.d.dump();
            EXPECT_EQ(b.d["player"]["x"], 16);
            EXPECT_EQ(b.d["player"]["y"], a.d["player"]["y"]);
            EXPECT_GE(RowsOf(a.shot, 200).second, 0) << "the player is on the screen";
            EXPECT_EQ(RowsOf(b.shot, 200), RowsOf(a.shot, 200)) << "the camera's rows follow the walk";
        }
    }
    {
        SCOPED_TRACE("the last half tile");
        const json script = json::array({Cmd(121, {V(0), 1, 0, 0}), Cmd(270, {2, 1}, {"CharaChip/k.png"}),
                                         Cmd(130, {-1, 23, 6, -1, 1, 0})});
        const json writer = json::array({Cmd(121, {9180002, 9180002, 0, 0})});
        const Frame a = Play(WriteGame(game(script, json(), 12, 8), "plainEdge"), 20, "");
        const Frame b = Play(WriteGame(game(script, writer, 12, 8), "writtenEdge"), 20, "");
        ASSERT_TRUE(a.d.contains("player")) << a.d.dump();
        ASSERT_EQ(a.d["player"]["x"], 23) << "a transfer in half tiles puts him on the last one";
        EXPECT_EQ(b.d["player"], a.d["player"]);
        EXPECT_EQ(Differing(b.shot, a.shot), 0u);
    }
}

}  // namespace

}  // namespace ZELK_TEST_FILE
