// The picture and effect commands decode their packed arguments into the
// picture layer: number ranges, zoom modes, colours, blend codes, delays,
// erase and queue clearing, picture effects and the mask operations.
#include "interp_fixture.h"
#include "media/masks.h"
#include "media/picture.h"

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

}  // namespace
