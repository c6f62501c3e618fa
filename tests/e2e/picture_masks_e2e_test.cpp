// End to end: a mask image stamped into the mask screen hides the part of a
// picture drawn through the mask, and the stamp comes back from a save. The
// minimal game's room with a white 40 x 40 picture at (0, 0) drawn through the
// mask; a white 10 x 10 mask image is OR'ed in at (5, 5). After the save the
// mask is cleared (fill 0); the map's loader then loads the save, which
// replays the saved mask history.
#include <gtest/gtest.h>

#include <string>

#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int V(int n) { return 2000000 + n; }
json Set(int target, int value) { return {{"code", 121}, {"args", {target, value, 0, 0}}}; }
json Mask(int type, std::vector<int> rest, std::vector<std::string> strings = {}) {
    std::vector<int> args{3 | (type << 4)};
    args.insert(args.end(), rest.begin(), rest.end());
    return {{"code", 290}, {"args", args}, {"strings", strings}};
}

class PictureMasksE2E : public e2e::PlayerTest {
protected:
    // The mask rows run before the save and after it: by default the stamp
    // before and a clear mask after.
    fs::path Build(json beforeSave = json::array({Mask(3, {0, 0, 0}),  // open mask
                                                  Mask(6, {0, 0, 0, 5, 5, 0}, {"Picture/stamp.png"})}),
                   json afterSave = json::array({Mask(3, {0, 0, 0})})) {
        json desc = e2e::MinimalGameWithItsLoaderOnly();
        EXPECT_FALSE(desc.is_discarded());
        for (const auto& [file, size] : {std::pair{"Data/Picture/white.png", 40}, {"Data/Picture/stamp.png", 10}})
            desc["images"].push_back({{"file", file},
                                      {"style", "cells"},
                                      {"columns", 1},
                                      {"rows", 1},
                                      {"cellWidth", size},
                                      {"cellHeight", size},
                                      {"colors", {{255, 255, 255}}}});
        json commands = json::array({
            Set(V(0), 1),
            {{"code", 150},
             {"args", {0, 1, 0, 1, 1, 1, 255, 0, 0, 100, 0, 0, 6579300, 0}},
             {"strings", {"Picture/white.png"}}},
            Mask(1, {0, 1, 1}),  // picture 1 through the mask
        });
        for (const json& c : beforeSave) commands.push_back(c);
        for (const json& c : {json{{"code", 180}, {"args", {2}}}, Set(V(2), 42), json{{"code", 220}, {"args", {0, 1}}}})
            commands.push_back(c);
        for (const json& c : afterSave) commands.push_back(c);  // until the load
        commands.push_back(Set(V(2), 99));
        desc["commonEvents"][0]["commands"] = commands;
        return WriteGame(desc);
    }
    // The pixel at (x, y) of the last frame of a run of `frames` frames is white.
    bool WhiteAt(const fs::path& game, int frames, const std::vector<std::pair<int, int>>& points, int v2) {
        kitgfx::DecodedImage shot;
        const json d = PlayWithScreenshot(game, frames, &shot);
        EXPECT_EQ(d["normalVariables"].at(2), v2);
        EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
        bool all = true;
        for (const auto& [x, y] : points) {
            const uint32_t got =
                shot.pixels.at(static_cast<size_t>(y) * static_cast<size_t>(shot.width) + static_cast<size_t>(x));
            all = all && (got & 0xFFFFFF) == 0xFFFFFFu;
        }
        return all;
    }
};

TEST_F(PictureMasksE2E, AStampedMaskHidesItsPartOfAPictureAndComesBackFromASave) {
    const fs::path game = Build();
    struct Probe {
        const char* what;
        int x, y;
        bool whiteBeforeLoad, whiteAfterLoad;
    } probes[] = {
        {"outside the stamp", 2, 2, true, true},
        {"inside the stamp", 7, 7, true, false},
        {"inside the stamp, far corner", 14, 14, true, false},
        {"just past the stamp", 16, 16, true, true},
    };
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "after the clear" : "after the load");
        kitgfx::DecodedImage shot;
        const json d = PlayWithScreenshot(game, run == 0 ? 20 : 120, &shot);
        ASSERT_GT(shot.width, 20);
        EXPECT_EQ(d["normalVariables"].at(2), run == 0 ? 99 : 42);
        for (const Probe& p : probes) {
            SCOPED_TRACE(p.what);
            const uint32_t got =
                shot.pixels[static_cast<size_t>(p.y) * static_cast<size_t>(shot.width) + static_cast<size_t>(p.x)] &
                0xFFFFFF;
            EXPECT_EQ(got == 0xFFFFFFu, run == 0 ? p.whiteBeforeLoad : p.whiteAfterLoad) << std::hex << got;
        }
        EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
    }
}

// A save made before any mask operation holds an empty mask history: the
// game it was made in had no mask screen, and neither has the game the load
// makes, whatever mask the game before the load had (here one that hides the
// picture everywhere).
TEST_F(PictureMasksE2E, ASaveMadeBeforeAnyMaskLoadsWithoutTheMaskOfTheGameBefore) {
    const fs::path game = Build(json::array(), json::array({Mask(4, {0, 0, 0})}));
    const std::vector<std::pair<int, int>> points = {{2, 2}, {7, 7}, {20, 20}, {38, 38}};
    EXPECT_FALSE(WhiteAt(game, 20, {{20, 20}}, 99)) << "the filled mask hides the picture before the load";
    EXPECT_TRUE(WhiteAt(game, 120, points, 42)) << "after the load";
}

}  // namespace

}  // namespace ZELK_TEST_FILE
