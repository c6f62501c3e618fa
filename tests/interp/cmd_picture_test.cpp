// The picture and effect commands decode their packed arguments into the
// picture layer: number ranges, zoom modes, colours, blend codes, delays,
// erase and queue clearing, picture effects and the mask operations.
#include "interp_fixture.h"
#include "data/game_state.h"
#include "interp/map_link.h"
#include "media/masks.h"
#include "media/picture.h"

namespace ZELK_TEST_FILE {

using namespace interp_test;

namespace {

// Show (source kind 3: a shape) of a 10 x 10 square at (x, y).
Data_EventCommand ShowSquare(int number, int x, int y, int optsExtra = 0, std::vector<int32_t> tail = {}) {
    std::vector<int32_t> args{48 | optsExtra, number, 0, 10, 10, 1, 255, x, y, 100, 0, 0};
    args.insert(args.end(), tail.begin(), tail.end());
    return C(150, args, 0, {"<SQUARE>"});
}

class PictureCommandTest : public InterpTest {
protected:
    void Run(std::vector<Data_EventCommand> list) {
        list.push_back(End());
        Game_Interpreter in;
        in.Setup(list, -1, -1, -1, -1);
        Frame(in);
    }
    void TearDown() override {
        ResetPictureLayer();
        InterpTest::TearDown();
    }
    Game_Picture* P(int n) { return Pictures().Find(n); }
};

TEST_F(PictureCommandTest, ShowDecodesRangeZoomColourAndOptions) {
    SetVar(3, 40);
    Run({
        // Range 3..5 (bit 24, end in arg 15), zoom mode 3 (X from arg 10, Y from arg 19),
        // anchor 1, blend 1 with the map-scroll bit (+256), colour by parts (bit 25).
        ShowSquare(5, V(3), 7, (1 << 24) | (3 << 20) | (1 << 12) | (1 << 8) | (1 << 25),
                   {(1 << 25), 0, 3, 250, -5, 100, 60}),
    });
    ASSERT_EQ(Pictures().pictures.size(), 3u);
    Game_Picture& p = *P(3);
    EXPECT_EQ(p.xTarget, 40);
    EXPECT_EQ(p.zoomXTarget, 100);
    EXPECT_EQ(p.zoomYTarget, 60);
    EXPECT_EQ(p.anchor, 1);
    EXPECT_EQ(p.blendMode, 1);
    EXPECT_EQ(p.scrollsWithMap, 1);
    EXPECT_EQ(p.colourTarget[0], 255);   // 250 clamped to 200
    EXPECT_EQ(p.colourTarget[1], -255);  // -5 clamped to 0
    EXPECT_EQ(p.colourTarget[2], 0);
    EXPECT_EQ(p.shapeKind, 0);
}

TEST_F(PictureCommandTest, MoveEraseAndClearQueueReachOnlyExistingPictures) {
    Run({ShowSquare(5, 0, 0), ShowSquare(50, 0, 0)});
    // Move over 1..100 (bit 24, end in arg 15), zoom mode 4 keeps both zooms.
    Run({C(150, {1 | (1 << 24) | (4 << 20), 1, 0, 0, 0, 1, 255, 30, 40, 100, 0, 0, 0x646464, 0, 100})});
    EXPECT_EQ(Pictures().pictures.size(), 2u);
    EXPECT_EQ(P(5)->xTarget, 30);
    EXPECT_EQ(P(50)->yTarget, 40);
    EXPECT_EQ(P(5)->zoomXTarget, 100);
    // A delayed move, then clear the queue of 50 only.
    Run({C(150, {1 | (1 << 24), 1, 0, 0, 0, 1, 255, 1, 1, 100, 0, 0, 0x646464, 5, 100}),
         C(150, {3, 50})});
    EXPECT_EQ(P(5)->queuedCommands.size(), 1u);
    EXPECT_TRUE(P(50)->queuedCommands.empty());
    // Erase 5 at once (erase: frames arg 3, delay arg 4, range end arg 6).
    Run({C(150, {2, 5, 0, 0})});
    EXPECT_EQ(P(5)->erased, 1);
}

TEST_F(PictureCommandTest, EffectCommandRunsPictureAndMaskRows) {
    Run({ShowSquare(5, 0, 0), ShowSquare(6, 0, 0), ShowSquare(9, 0, 0)});
    // Kind 0, type 3 (shake) on 8..5 (either order): pictures 5 and 6.
    Run({C(290, {(3 << 4) | 0, 12, 8, 5, 4, 6, 2})});
    EXPECT_EQ(P(5)->shakeCount, 2);
    EXPECT_EQ(P(6)->shakeHalfPeriod, 12);
    EXPECT_EQ(P(9)->shakeCount, 0);
    // Kind 0, type 28 (layer key) delayed by 3 frames: queued.
    Run({C(290, {(28 << 4) | 0, 0, 9, 9, 4, 0, 0, 3})});
    EXPECT_EQ(P(9)->layerKey, 0);
    EXPECT_EQ(P(9)->queuedCommands.size(), 1u);
    // Mask rows: pictures 5..6 through the mask, fill the mask with 1, then clear all.
    Run({C(290, {(1 << 4) | 3, 0, 5, 6, 0, 0, 0}), C(290, {(4 << 4) | 3, 0})});
    EXPECT_EQ(P(5)->maskMode, 1);
    EXPECT_EQ(P(9)->maskMode, 0);
    EXPECT_EQ(MaskScreenActive, 1);
    EXPECT_EQ(MaskHistory().entries.back()[2], 1);
    Run({C(290, {(0 << 4) | 3, 0})});
    EXPECT_EQ(P(5)->maskMode, 0);
    EXPECT_EQ(MaskHistory().entries.back()[2], 0);
}

// The map side of the effect command's character, zoom and mask rows, recorded.
class EffectMap : public interp::InterpMapLink {
public:
    std::vector<std::pair<int, CharacterEffect>> effects;
    std::vector<std::vector<int>> zooms, masks;
    bool EventExists(int id) override { return id == 3; }
    void ApplyCharacterEffect(int id, const CharacterEffect& e) override { effects.emplace_back(id, e); }
    void StartMapZoom(int cx, int cy, int percent, int frames) override { zooms.push_back({cx, cy, percent, frames}); }
    void SetCharacterMaskModes(int lo, int hi, int caller, int value) override {
        masks.push_back({lo, hi, caller, value});
    }
};

class EffectRowsTest : public PictureCommandTest {
protected:
    void SetUp() override {
        PictureCommandTest::SetUp();
        interp::SetInterpMapLink(&map);
    }
    void TearDown() override {
        interp::SetInterpMapLink(nullptr);
        PictureCommandTest::TearDown();
    }
    static Data_EventCommand Effect(int kind, int type, std::vector<int32_t> rest) {
        std::vector<int32_t> args{kind | (type << 4)};
        args.insert(args.end(), rest.begin(), rest.end());
        return C(290, args, 0, {"Chara\\v[4].png"});
    }
    EffectMap map;
};

TEST_F(EffectRowsTest, CharacterRowsReadOnlyTheOperandsTheyTake) {
    SetVar(4, 77);
    struct Case {
        int type;
        std::vector<int32_t> args;  // frames, character, -, v5, v6, v7
        int frames, v5, v6, v7;
    };
    const std::vector<Case> cases = {
        // Colours: each channel clamped to -100..100 around 100, packed.
        {0, {V(4), 3, 0, 150, -120, V(4)}, 77, 200 * 65536 + 0 * 256 + 177, 0, 0},
        {3, {5, 3, 0, -7, 0, 0}, 5, 93 * 65536 + 100 * 256 + 100, 0, 0},
        {1, {6, 3, 0, V(4), 2, 3}, 6, 77, 2, 3},
        {7, {0, 3, 0, V(4), -4, 0}, 0, 77, -4, 0},
        // Literal rows: a variable address stays the number written.
        {8, {0, 3, 0, V(4), 0, 0}, 0, V(4), 0, 0},
        {13, {0, 3, 0, V(4), 0, 0}, 0, V(4), 0, 0},
        {52, {0, 3, 0, V(4), V(4), 2}, 0, 77, V(4), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        map.effects.clear();
        Run({Effect(1, c.type, c.args)});
        ASSERT_EQ(map.effects.size(), 1u);
        EXPECT_EQ(map.effects[0].first, 3);
        EXPECT_EQ(map.effects[0].second.frames, c.frames);
        EXPECT_EQ(map.effects[0].second.v5, c.v5);
        EXPECT_EQ(map.effects[0].second.v6, c.v6);
        EXPECT_EQ(map.effects[0].second.v7, c.v7);
    }
    // The graphic row expands its name; rows without an operation and
    // characters that do not exist reach nothing.
    map.effects.clear();
    Run({Effect(1, 50, {0, 3, 0, 0, 0, 0})});
    ASSERT_EQ(map.effects.size(), 1u);
    EXPECT_EQ(map.effects[0].second.name, "Chara77.png");
    map.effects.clear();
    Run({Effect(1, 19, {0, 3, 0, 1, 0, 0}), Effect(1, 53, {0, 3, 0, 1, 0, 0}), Effect(1, 6, {0, 9, 0, 1, 0, 0}),
         Effect(1, 6, {0, -1, 0, 1, 0, 0})});
    EXPECT_TRUE(map.effects.empty());
}

TEST_F(EffectRowsTest, ZoomAndMaskRowsReachTheMapAndTheGameState) {
    SetVar(4, 150);
    Run({Effect(2, 0, {30, 0, 0, 10, 20, V(4)}), Effect(2, 0, {0, 0, 0, 1, 2, -5}), Effect(2, 1, {0, 0, 0, 1, 2, 50})});
    ASSERT_EQ(map.zooms.size(), 2u);
    EXPECT_EQ(map.zooms[0], (std::vector<int>{10, 20, 150, 30}));
    EXPECT_EQ(map.zooms[1], (std::vector<int>{1, 2, 1, 0}));  // a percent below 1 zooms to 1
    Run({Effect(3, 7, {0, 5, -3}), Effect(3, 8, {0, -2, -2})});
    ASSERT_EQ(map.masks.size(), 2u);
    EXPECT_EQ(map.masks[0], (std::vector<int>{-3, 5, -1, 1}));  // either order; no calling event
    EXPECT_EQ(map.masks[1], (std::vector<int>{-2, -2, -1, 0}));
    ASSERT_TRUE(gGameState);
    EXPECT_EQ(gGameState->tileMaskMode, -1);
    Run({Effect(3, 9, {0})});
    EXPECT_EQ(gGameState->tileMaskMode, 1);
    Run({Effect(3, 10, {0})});
    EXPECT_EQ(gGameState->tileMaskMode, 0);
}

}  // namespace

}  // namespace ZELK_TEST_FILE
