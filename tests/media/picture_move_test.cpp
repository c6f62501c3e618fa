// Movement over frames, the queue of delayed commands, erase, the list's
// lookups and removals, copies of pictures, effects and the limits on bad input.
#include "picture_fixture.h"

namespace ZELK_TEST_FILE {

using namespace pictest;

namespace {

Game_Picture& P(int n) { return *Pictures().Find(n); }

TEST_F(PictureTest, MovementTableGlidesLinearlyAndShowsTargetsAtTheEnd) {
    Image("Picture/a.png", 10, 10, {255, 255, 255});
    ShowImage(1, "Picture/a.png", 0, 0);
    Frame();
    // Move to (300, 150), zoom 200, angle 900, opacity 55 over 30 frames.
    P(1).Move(300, 150, Game_Picture::kKeep, 55, 15, 30, 200, 200, 900, Game_Picture::kKeepColour, 0, 0);
    struct Row {
        int frame, x, y, zoom, angle, opacity;
    };
    // Frame n after the command shows target + (start - target) x (30 - n) / 30.
    const Row rows[] = {{1, 10, 5, 103, 30, 248},  {10, 100, 50, 133, 300, 188}, {15, 150, 75, 150, 450, 155},
                        {29, 290, 145, 196, 870, 61}, {30, 300, 150, 200, 900, 55}, {45, 300, 150, 200, 900, 55}};
    int frame = 0;
    for (const Row& r : rows) {
        while (frame < r.frame) {
            Frame();
            ++frame;
        }
        SCOPED_TRACE(r.frame);
        EXPECT_EQ(P(1).GetProperty(0), r.x);
        EXPECT_EQ(P(1).GetProperty(1), r.y);
        EXPECT_EQ(P(1).GetProperty(11), r.zoom);
        EXPECT_EQ(P(1).GetProperty(6), r.angle);
        EXPECT_EQ(P(1).GetProperty(5), r.opacity);
    }
    EXPECT_EQ(P(1).remainingFrames, -1);
    // A second move halfway through a first starts from the shown values.
    P(1).Move(0, 150, Game_Picture::kKeep, Game_Picture::kKeep, 15, 10, 200, 200, 900, Game_Picture::kKeepColour, 0,
              0);
    for (int i = 0; i < 5; ++i) Frame();
    EXPECT_EQ(P(1).GetProperty(0), 150);
    P(1).Move(0, 0, Game_Picture::kKeep, Game_Picture::kKeep, 15, 10, 200, 200, 900, Game_Picture::kKeepColour, 0, 1);
    EXPECT_EQ(P(1).xStart, 150 - 300 / 10);  // frozen one frame on: 150 - 300 x 1 / 10 ... of the old move
    // Relative moves add to the shown position.
    EXPECT_EQ(P(1).xTarget, P(1).xStart);
}

// Positions that relative moves drive past the int range, then moved back
// over the longest movement: the shown position stands at the end of the
// range until the movement brings it back within it, and a command given
// meanwhile starts from there.
TEST_F(PictureTest, PositionsPastTheIntRangeStandAtItsEnd) {
    Image("Picture/a.png", 10, 10, {255, 255, 255});
    ShowImage(1, "Picture/a.png", 0, 0);
    Frame();
    for (int i = 0; i < 2; ++i)
        P(1).Move(2000000000, -2000000000, Game_Picture::kKeep, Game_Picture::kKeep, 15, 0, 100, 100,
                  Game_Picture::kKeep, Game_Picture::kKeepColour, 0, 1);
    Frame();
    EXPECT_EQ(P(1).GetProperty(0), INT32_MAX);
    EXPECT_EQ(P(1).GetProperty(1), INT32_MIN);
    P(1).Move(-2000000000, 2000000000, Game_Picture::kKeep, Game_Picture::kKeep, 15, INT32_MAX, 100, 100,
              Game_Picture::kKeep, Game_Picture::kKeepColour, 0, 0);
    for (int i = 0; i < 3; ++i) {
        Frame();
        EXPECT_EQ(P(1).GetProperty(0), INT32_MAX);
        EXPECT_EQ(P(1).GetProperty(1), INT32_MIN);
    }
    P(1).Move(0, 0, Game_Picture::kKeep, Game_Picture::kKeep, 15, 10, 100, 100, Game_Picture::kKeep,
              Game_Picture::kKeepColour, 0, 0);
    EXPECT_EQ(P(1).xStart, static_cast<double>(INT32_MAX));
    for (int i = 0; i < 5; ++i) Frame();
    EXPECT_EQ(P(1).GetProperty(0), INT32_MAX / 2);
    EXPECT_EQ(P(1).GetProperty(1), INT32_MIN / 2);
}

TEST_F(PictureTest, FreshShowFadesInAndAnchorChangeDoesNotJump) {
    Image("Picture/a.png", 100, 50, {255, 255, 255});
    ShowPictureRange(1, 1, "Picture/a.png", 1, 1, 100, 100, 1, 255, 0, 20, 100, 100, 0, 0, 0x646464, 0, 0, 0);
    Frame();
    EXPECT_EQ(P(1).GetProperty(5), 255 - 255 * 19 / 20);
    for (int i = 0; i < 19; ++i) Frame();
    EXPECT_EQ(P(1).GetProperty(5), 255);
    // Anchor 0 -> 1 on the shown 100 x 50 picture: the start moves by (50, 25).
    ShowPictureRange(1, 1, "Picture/a.png", 1, 1, 100, 100, 1, 255, 0, 10, 100, 100, 0, 1, 0x646464, 0, 0, 0);
    EXPECT_EQ(P(1).xStart, 150);
    EXPECT_EQ(P(1).yStart, 125);
}

TEST_F(PictureTest, QueuedCommandsRunAfterTheirDelayInOrder) {
    Image("Picture/a.png", 10, 10, {255, 255, 255});
    ShowImage(1, "Picture/a.png", 0, 0);
    Frame();
    P(1).Move(10, 0, Game_Picture::kKeep, Game_Picture::kKeep, 15, 0, 100, 100, 0, Game_Picture::kKeepColour, 1, 0);
    P(1).Move(5, 7, Game_Picture::kKeep, Game_Picture::kKeep, 15, 0, 100, 100, 0, Game_Picture::kKeepColour, 1, 1);
    P(1).ApplyEffect(28, 9, 0, 0, 0, 3);
    EXPECT_EQ(P(1).GetProperty(34), 1);
    EXPECT_EQ(P(1).GetProperty(35), 3);
    EXPECT_EQ(P(1).xTarget, 0);  // nothing happens in the frame of the command
    Frame();
    EXPECT_EQ(P(1).xTarget, 0);
    Frame();  // delay 1: the next frame, both in queue order
    EXPECT_EQ(P(1).xTarget, 15);
    EXPECT_EQ(P(1).yTarget, 7);
    EXPECT_EQ(P(1).layerKey, 0);
    Frame();
    Frame();
    EXPECT_EQ(P(1).layerKey, 9);
    EXPECT_TRUE(P(1).queuedCommands.empty());
}

TEST_F(PictureTest, ErasedPicturesLeaveTheListOnlyWhenTheirQueueIsEmpty) {
    Image("Picture/a.png", 10, 10, {255, 0, 0});
    for (int n : {1, 2, 3, 4, 5}) ShowImage(n, "Picture/a.png", 0, 0);
    Frame();
    // A fading erase of 4 frames: property 9 stays 1 while frames are left.
    P(1).Erase(4, 0, Game_Picture::kKeepColour);
    // Three adjacent instant erases are removed in one update.
    for (int n : {2, 3, 4}) P(n).Erase(0, 0, Game_Picture::kKeepColour);
    // Picture 5: erased with a queued show, stays and comes back.
    P(5).Erase(0, 0, Game_Picture::kKeepColour);
    P(5).Show(1, 1, 30, 30, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 2, 0, 0, "Picture/a.png");
    Frame();
    EXPECT_EQ(Pictures().pictures.size(), 2u);
    EXPECT_NE(Pictures().Find(1), nullptr);
    EXPECT_NE(Pictures().Find(5), nullptr);
    EXPECT_EQ(P(1).GetProperty(9), 1);
    for (int i = 0; i < 3; ++i) Frame();
    EXPECT_EQ(Pictures().Find(1), nullptr);
    ASSERT_NE(Pictures().Find(5), nullptr);
    EXPECT_EQ(P(5).erased, 0);
    EXPECT_TRUE(Near(At(35, 35), {255, 0, 0}));
    // The image stays cached while picture 5 shows it, and goes with the last user.
    EXPECT_EQ(PictureImageCacheSize(), 1);
    P(5).Erase(0, 0, Game_Picture::kKeepColour);
    Frame();
    EXPECT_TRUE(Pictures().pictures.empty());
    EXPECT_EQ(PictureImageCacheSize(), 0);
}

TEST_F(PictureTest, FindIndexAnswersTheLowerBound) {
    Game_PictureList& list = Pictures();
    EXPECT_EQ(list.FindIndex(5), 0);
    Image("Picture/a.png", 4, 4, {1, 2, 3});
    for (int n : {-100000, -5, 0, 7, 100, 100000}) ShowImage(n, "Picture/a.png", 0, 0);
    for (int n = 101; n < 200; ++n) ShowImage(n, "Picture/a.png", 0, 0);
    struct Case {
        int number, index;
    };
    for (const Case& c : {Case{-200000, 0}, {-5, 1}, {-4, 2}, {7, 3}, {8, 4}, {150, 54}, {100000, 104},
                          {100001, 105}}) {
        EXPECT_EQ(list.FindIndex(c.number), c.index) << c.number;
    }
    EXPECT_EQ(list.GetPictureFileName(7), "Picture/a.png");
    EXPECT_EQ(list.GetPictureFileName(8), "<<NotFound>>");
}

TEST_F(PictureTest, CopyRangeCases) {
    Image("Picture/a.png", 4, 4, {1, 2, 3});
    auto numbers = [] {
        std::vector<int> out;
        for (const Game_Picture& p : Pictures().pictures) out.push_back(p.number);
        return out;
    };
    ShowImage(5, "Picture/a.png", 11, 0);
    ShowImage(31, "Picture/a.png", 99, 0);
    CopyPictureRange(30, 32, 5, false);
    EXPECT_EQ(numbers(), (std::vector<int>{5, 30, 31, 32}));
    EXPECT_EQ(P(31).xTarget, 11);
    CopyPictureRange(30, 32, 5, false);  // replaces all three
    EXPECT_EQ(numbers(), (std::vector<int>{5, 30, 31, 32}));
    CopyPictureRange(5, 5, 5, true);  // nothing
    EXPECT_EQ(numbers(), (std::vector<int>{5, 30, 31, 32}));
    CopyPictureRange(40, 41, 5, true);  // move: the source goes
    EXPECT_EQ(numbers(), (std::vector<int>{30, 31, 32, 40, 41}));
    // Effects of a range reach the pictures that exist.
    ApplyPictureRangeEffect(10, 35, 3, 5, 5, 2, 4, 0);
    EXPECT_EQ(P(30).shakeCount, 2);
    EXPECT_EQ(P(40).shakeCount, 0);
}

TEST_F(PictureTest, EffectParametersAreStoredAsSpecified) {
    Image("Picture/a.png", 4, 4, {1, 2, 3});
    ShowImage(1, "Picture/a.png", 0, 0);
    P(1).ApplyEffect(0, 201, -7, 0, 10, 0);
    EXPECT_EQ((P(1).flashColour >> 16) & 255, 200);
    EXPECT_EQ((P(1).flashColour >> 8) & 255, 97);
    FrameMultiplier = 2;
    P(1).ApplyEffect(0, 0, 0, 0, 9, 0);
    EXPECT_EQ(P(1).flashTotal, 4);
    P(1).ApplyEffect(0, 0, 0, 0, 1, 0);
    EXPECT_EQ(P(1).flashTotal, 1);
    FrameMultiplier = 1;
    // Zoom about a point: starts at the point, then glides from where it is.
    P(1).ApplyEffect(4, 50, 60, 200, 10, 0);
    EXPECT_EQ(P(1).focusXStart, 50);
    P(1).focusRemaining = 5;
    P(1).ApplyEffect(4, 150, 60, 300, 10, 0);
    EXPECT_EQ(P(1).focusXStart, 50);  // start and target of the point were both 50
    EXPECT_EQ(P(1).focusZoomStart, 150);
    // Reset keeps the layer key.
    P(1).ApplyEffect(28, 3, 0, 0, 0, 0);
    P(1).ApplyEffect(25, 0, 0, 0, 0, 0);
    EXPECT_EQ(P(1).focusZoomTarget, 100);
    EXPECT_EQ(P(1).layerKey, 3);
    // Absurd parameters neither crash nor allocate without bound.
    for (int type = 0; type <= 30; ++type) P(1).ApplyEffect(type, 2147483647, -2147483647, 100000, 2147483647, 0);
    P(1).Move(0, 0, 1, 255, 0, 0, 100000, 0, 2147483647, 0, 0, 0);
    Frame();
    P(1).Move(0, 0, 1, 255, 0, 0, 0, 100000, -2147483647, 0, 0, 0);
    Frame();
}

TEST_F(PictureTest, BadInputIsRefusedWithTheRightReport) {
    Image("Picture/a.png", 4, 4, {1, 2, 3});
    // Splits of 10,000 cells or more: the picture does not appear.
    ShowPictureRange(1, 1, "Picture/a.png", 100, 100, 0, 0, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0, 0);
    EXPECT_EQ(P(1).erased, 1);
    EXPECT_NE(ErrorLog().find("10000"), std::string::npos);
    // More cells than pixels: one cell.
    ShowPictureRange(2, 2, "Picture/a.png", 5, 1, 0, 0, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0, 0);
    EXPECT_EQ(P(2).dividedHandles.size(), 1u);
    // A name leaving the game folder, a missing file, a file that is no image.
    std::ofstream(dir / "Data" / "Picture" / "bad.png") << "not an image";
    for (const char* name : {"../../x.png", "Picture/missing.png", "Picture/bad.png", "Picture/film.ogv"}) {
        SCOPED_TRACE(name);
        ShowPictureRange(3, 3, name, 1, 1, 0, 0, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0, 0);
        EXPECT_EQ(P(3).erased, 1);
    }
    EXPECT_NE(ErrorLog().find("missing.png"), std::string::npos);
    // Numbers past the cap are refused before any record is made.
    ShowPictureRange(0, 40000, "Picture/a.png", 1, 1, 0, 0, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0, 0);
    EXPECT_LE(Pictures().pictures.size(), 4u);
    ShowPictureRange(-2147483647, 2147483647, "Picture/a.png", 1, 1, 0, 0, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464,
                     0, 0, 0);
    EXPECT_LE(Pictures().pictures.size(), 4u);
    // A 65,535-pixel shape and a huge zoom draw without trouble.
    ShowPictureRange(4, 4, "<SQUARE>", 65535, 65535, -30000, -30000, 1, 255, 0, 0, 100000, 100000, 0, 0, 0x646464, 0,
                     0, 1);
    ShowPictureRange(5, 5, "Picture/a.png", 1, 1, 0, 0, 1, 255, 0, 0, 100000, 100000, 1234, 1, 0x646464, 0, 0, 0);
    Frame();
}

}  // namespace

TEST_F(PictureTest, UnlinkingOneCharacterKeepsTheOthersLinked) {
    Game_Picture pic;
    pic.LinkToCharacter(-10, 3);
    pic.LinkToCharacter(4, 3);
    pic.LinkToCharacter(9, 2);
    struct Case {
        int unlink;
        std::vector<int32_t> ids;
        std::vector<int32_t> set;
    } const cases[] = {
        {4, {-10}, {-10, 9}},
        {77, {-10}, {-10, 9}},
        {9, {-10}, {-10}},
        {-10, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unlink);
        pic.UnlinkCharacter(c.unlink);
        EXPECT_EQ(pic.linkedIds, c.ids);
        std::vector<int32_t> set;
        for (const auto& [id, v] : pic.linkedCharacters) set.push_back(id);
        EXPECT_EQ(set, c.set);
    }
}

}  // namespace ZELK_TEST_FILE
