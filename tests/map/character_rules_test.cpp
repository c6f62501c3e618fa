// Placement of characters (the clamp and the error of a place off the map)
// and the pattern cycles of the animation settings, on a small loaded map.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "data/gamedat.h"
#include "map/character_effects.h"
#include "map/game_map.h"
#include "map/player.h"
#include "support/map_world_test.h"

namespace ZELK_TEST_FILE {

using namespace mapworld;

namespace {

class CharacterRulesTest : public WorldTest {};

std::vector<std::string> gBoxes;
void CaptureBox(bool, std::string_view line1, std::string_view line2, std::string_view) {
    gBoxes.push_back(std::string(line1) + "|" + std::string(line2));
}

}  // namespace

// Tile and half-tile placements on a 20 x 15 map: inside they land as given,
// past the right or bottom edge they are reported once and land on the
// farthest tile the report names, (19, 14), in either unit (not half tile
// w - 1, the map's middle); the axis inside the map keeps its place.
TEST_F(CharacterRulesTest, MoveToClampsPlacesOffTheMapAndReportsThem) {
    Options o;
    o.width = 20;
    o.height = 15;
    Open(o);
    struct Case {
        int x, y, unit, X, Y;
        bool reported;
    };
    const Case cases[] = {
        {5, 3, 0, 10, 6, false},   {19, 14, 0, 38, 28, false}, {50, 3, 0, 38, 6, true},
        {4, 15, 0, 8, 28, true},   {39, 29, 1, 39, 29, false}, {40, 3, 1, 38, 3, true},
        {7, 30, 1, 7, 28, true},   {41, 31, 1, 38, 28, true},
    };
    ErrorBoxHooks hooks;
    hooks.showBox = CaptureBox;
    SetErrorBoxHooks(hooks);
    Game_Player& p = GamePlayer();
    for (const Case& c : cases) {
        SCOPED_TRACE("MoveTo " + std::to_string(c.x) + "," + std::to_string(c.y) + " unit " +
                     std::to_string(c.unit));
        gBoxes.clear();
        p.PixelX = 3;
        p.DirectionBeforeEvent = 4;
        p.MoveTo(c.x, c.y, c.unit);
        EXPECT_EQ(p.X, c.X);
        EXPECT_EQ(p.Y, c.Y);
        EXPECT_EQ(p.PixelX, 0);
        EXPECT_EQ(p.DirectionBeforeEvent, 0);
        EXPECT_EQ(p.DrawnX, c.X * 16 * 2);
        EXPECT_EQ(p.DrawnY, c.Y * 16 * 2);
        EXPECT_FALSE(p.IsMoving());
        ASSERT_EQ(gBoxes.size(), c.reported ? 1u : 0u);
        if (c.reported) {  // the character, the place as asked, the map and its farthest tile
            const std::string where = "-2", asked = "[X" + std::to_string(c.x) + " Y" + std::to_string(c.y) + "](Map0)";
            EXPECT_NE(gBoxes[0].find(where), std::string::npos) << gBoxes[0];
            EXPECT_NE(gBoxes[0].find(asked), std::string::npos) << gBoxes[0];
            EXPECT_NE(gBoxes[0].find("[19,14]"), std::string::npos) << gBoxes[0];
        }
    }
    SetErrorBoxHooks(ErrorBoxHooks{});
}

// The patterns shown by an always-animating character, one change per frame:
// the back-and-forth cycles of 3 and 5 patterns and the straight cycle.
TEST_F(CharacterRulesTest, PatternCyclesBySetting) {
    struct Case {
        int patterns, straight;
        std::vector<int> shown;
    };
    const Case cases[] = {
        {3, 0, {2, 1, 0, 1, 2, 1, 0, 1}},
        {5, 0, {3, 4, 3, 2, 1, 0, 1, 2, 3}},
        {3, 1, {2, 0, 1, 2, 0, 1}},
        {5, 1, {3, 4, 0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.patterns) + " patterns, straight " + std::to_string(c.straight));
        if (&c != &cases[0]) world.Close();
        Open(Options{});
        GameDat().SetByte(7, static_cast<uint8_t>(c.patterns));
        GameDat().SetByte(34, static_cast<uint8_t>(c.straight));
        Game_Player& p = GamePlayer();
        p.ApplyGameSettings();
        p.MoveTo(2, 2, 0);
        p.AnimationStep = 0;
        p.AnimationClock = 0;
        p.StepAnimation = 1;
        p.AnimationSpeed = 0;
        std::vector<int> shown;
        for (size_t i = 0; i < c.shown.size(); ++i) {
            static_cast<Game_Character&>(p).Update();
            shown.push_back(p.Pattern);
        }
        EXPECT_EQ(shown, c.shown);
    }
}

// A script can pass any number as an effect's frames or a shake's sizes: a
// colour cycle, a shake or a fade of two thousand million frames runs (the
// frames are limited as a picture effect's are) and keeps its counters in
// range.
TEST_F(CharacterRulesTest, EffectsOfHugeFramesRunWithTheirCountersInRange) {
    Open(Options{});
    constexpr int32_t kLimit = Game_Character::kEffectLimit;
    using Effect = interp::InterpMapLink::CharacterEffect;
    struct Case {
        const char* name;
        Effect effect;
    };
    const Case cases[] = {
        {"cycle", Effect{2, 2000000000, 0x646464, 0, 0, ""}},
        {"cycle one way", Effect{3, -2000000000, 0x646464, 0, 0, ""}},
        {"shake", Effect{1, 2000000000, 2000000000, -2000000000, 5, ""}},
        {"fade", Effect{4, 2000000000, -2000000000, 0, 0, ""}},
    };
    for (const Case& c : cases) {
        Game_Player& p = GamePlayer();
        ApplyCharacterEffect(p, c.effect);
        for (int i = 0; i < 3; ++i) World::Frame();
        for (int32_t v : {p.CycleLength, p.CycleCounter, p.ShakeHalfPeriod, p.ShakeCounter, p.ShakeAmplitudeX,
                          p.ShakeAmplitudeY, p.FadeFrames, p.FadeFramesLeft}) {
            EXPECT_GE(v, -2 * kLimit) << c.name;
            EXPECT_LE(v, 2 * kLimit) << c.name;
        }
        EXPECT_NE(p.GetScreenX(false), INT32_MAX) << c.name;
    }
}

}  // namespace ZELK_TEST_FILE
