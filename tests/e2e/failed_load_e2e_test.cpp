// End to end: a load that fails leaves the game as it was. A parallel event's
// message and choice stay on screen, unanswered, when the main run's load
// finds an empty or a damaged slot; a load that works closes them.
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
using e2e::Cmd;

namespace {

constexpr int V(int n) { return 2000000 + n; }

class FailedLoadE2E : public e2e::PlayerTest {};

json Is(int var, int value) { return {{"op", 2}, {"var", var}, {"value", value}, {"used", 1}}; }

// The game: the starter saves slot 1 (V5 = 0 there), sets V5 = 1, which
// starts the asker (a parallel page: a message with a Yes/No choice that
// cannot be cancelled; Yes sets V1 = 1, No V1 = 2), waits 30 frames, loads
// `slot` and sets V2 = 1.
json Game(int slot) {
    e2e::OneMapGame g;
    const json ask = json::array({Cmd(101, json::array(), {"Sure?"}), Cmd(102, {18}, {"Yes", "No"}), Cmd(401, {2}),
                                  Cmd(121, {V(1), 1, 0, 0}, json::array(), 1), Cmd(0, json::array(), json::array(), 1),
                                  Cmd(401, {3}), Cmd(121, {V(1), 2, 0, 0}, json::array(), 1),
                                  Cmd(0, json::array(), json::array(), 1), Cmd(499, json::array()),
                                  Cmd(180, {100000})});
    const json start = json::array({Cmd(121, {V(9), 1, 0, 0}), Cmd(220, {0, 1}), Cmd(121, {V(5), 1, 0, 0}),
                                    Cmd(180, {30}), Cmd(220, {1, slot}), Cmd(121, {V(2), 1, 0, 0})});
    g.events = json::array({
        {{"id", 1}, {"name", "Starter"}, {"x", 1}, {"y", 5},
         {"pages", {{{"start", 1}, {"conditions", {Is(V(9), 0)}}, {"commands", start}}}}},
        {{"id", 2}, {"name", "Asker"}, {"x", 1}, {"y", 1},
         {"pages", {{{"start", 2}, {"conditions", {Is(V(5), 1)}}, {"commands", ask}}}}},
    });
    return e2e::Describe(g);
}

TEST_F(FailedLoadE2E, AFailedLoadLeavesAParallelEventsChoiceOpenAndUnanswered) {
    enum class Slot { kEmpty, kDamaged, kGood };
    for (Slot slot : {Slot::kEmpty, Slot::kDamaged, Slot::kGood}) {
        const char* name = slot == Slot::kEmpty ? "an empty slot" : slot == Slot::kDamaged ? "a damaged slot" : "a good slot";
        SCOPED_TRACE(name);
        const int number = slot == Slot::kEmpty ? 5 : slot == Slot::kDamaged ? 2 : 1;
        const fs::path game = WriteGame(Game(number), std::string("g") + std::to_string(number));
        if (slot == Slot::kDamaged) {
            // Slot 1 as the game writes it, one body byte changed, as slot 2.
            RunWithInput(WriteGame(Game(5), "maker"), 5, "");
            fs::create_directories(game / "Save");
            const fs::path damaged = game / "Save" / "SaveData02.sav";
            fs::copy_file(work / "maker" / "Save" / "SaveData01.sav", damaged);
            std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
            f.seekg(40);
            char c = 0;
            f.read(&c, 1);
            f.seekp(40);
            c = static_cast<char>(c ^ 0x3C);
            f.write(&c, 1);
        }
        const fs::path dump = work / "state.json", png = work / "shot.png";
        fs::remove(dump);
        fs::remove(png);
        const e2e::PlayerRun run =
            e2e::RunPlayer("--headless --error-box confirm --frames 90 --screenshot '" + png.string() +
                               "' --dump-state '" + dump.string() + "' '" + game.string() + "'",
                           work);
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        const json s = e2e::ReadJsonFile(dump);
        ASSERT_TRUE(s.is_object() && s.contains("normalVariables")) << run.stderrText;
        const bool loaded = slot == Slot::kGood;
        EXPECT_EQ(s["normalVariables"][2], loaded ? 0 : 1) << "the main run went on after the load";
        EXPECT_EQ(s["normalVariables"][5], loaded ? 0 : 1);
        EXPECT_EQ(s["normalVariables"][1], 0) << "nobody answered the choice";
        EXPECT_EQ(s["errorLog"].empty(), slot != Slot::kDamaged) << s["errorLog"].dump();
        kitgfx::DecodedImage shot;
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(kitgfx::ReadWholeFile(png.string(), &bytes));
        ASSERT_TRUE(kitgfx::DecodeImage(bytes.data(), bytes.size(), &shot));
        // The floor is one colour all over the screen; the text is not.
        int text = 0;
        for (uint32_t p : shot.pixels)
            if ((p & 0xFFFFFF) != (shot.pixels[0] & 0xFFFFFF)) ++text;
        if (loaded) {
            EXPECT_EQ(text, 0) << "the loaded game shows no message";
        } else {
            EXPECT_GT(text, 0) << "the message and its choice are still shown";
        }
    }
}

}  // namespace

}  // namespace ZELK_TEST_FILE
