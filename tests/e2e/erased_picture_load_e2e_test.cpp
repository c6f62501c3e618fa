// End to end: a picture erased while a delayed move waits, saved and loaded
// at once, reads as it did without the load: its saved place at a data
// version where erased pictures still answer, -1 where they do not.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/player_run.h"

namespace ZELK_TEST_FILE {

using nlohmann::json;
using e2e::Cmd;

namespace {

constexpr int V(int n) { return 2000000 + n; }
constexpr int kPictureValue = 4 << 12;  // 124: a picture's property

json Describe(int dataVersion, bool load) {
    json script = json::array({
        Cmd(121, {V(0), 1, 0, 0}),
        Cmd(150, {0, 5, 0, 1, 1, 1, 255, 0, 200, 100, 0, 0, 6579300, 0}, {"Picture/g.png"}),
        Cmd(180, {5}),
        Cmd(150, {1, 5, 0, 1, 1, 1, 255, 100, 100, 100, 0, 0, 6579300, 30}),  // a move after 30 frames
        Cmd(150, {2, 5, 0, 0}),
        Cmd(121, {V(20), 1, 0, 0}),
        Cmd(220, {0, 1}),
    });
    if (load) script.push_back(Cmd(220, {1, 1}));
    script.push_back(Cmd(180, {1000}));
    // Started by the save's V20, two frames on.
    const json after = json::array({Cmd(180, {2}), Cmd(124, {V(6), kPictureValue, 5, 0}),
                                    Cmd(124, {V(7), kPictureValue, 5, 1}), Cmd(121, {V(20), 2, 0, 0})});
    e2e::OneMapGame g;
    g.commonEvents = json::array({e2e::RunOnceScript(script),
                                  {{"name", "After"},
                                   {"startKind", 2},
                                   {"conditionVar", V(20)},
                                   {"comparison", 2},
                                   {"conditionValue", 1},
                                   {"commands", after}}});
    g.moreImages = json::array({e2e::SolidImage("Data/Picture/g.png", {0, 200, 0})});
    json d = e2e::Describe(g);
    d["basic"]["dataVersion"] = dataVersion;
    return d;
}

class ErasedPictureLoadE2E : public e2e::PlayerTest {};

TEST_F(ErasedPictureLoadE2E, AnErasedPictureWaitingForAMoveReadsAfterALoadAsWithout) {
    struct Case {
        int dataVersion;
        int x, y;
    } cases[] = {{300, 0, 200}, {358, -1, -1}};
    int n = 0;
    for (const Case& c : cases) {
        for (bool load : {false, true}) {
            SCOPED_TRACE("data " + std::to_string(c.dataVersion) + (load ? ", live load" : ", no load"));
            const std::filesystem::path game = WriteGame(Describe(c.dataVersion, load), "game" + std::to_string(n++));
            const json d = RunWithInput(game, 30, "");
            ASSERT_TRUE(d.contains("normalVariables"));
            EXPECT_EQ(d["normalVariables"].at(20), 2) << "the reads ran";
            EXPECT_EQ(d["normalVariables"].at(6), c.x) << "X";
            EXPECT_EQ(d["normalVariables"].at(7), c.y) << "Y";
        }
    }
}

}  // namespace

}  // namespace ZELK_TEST_FILE
