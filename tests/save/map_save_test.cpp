// The map, character and player save blocks: round trips, old layouts read
// through their version gates, damaged blocks refused, runtime map events made
// again by a live load, and the save file carrying them all.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <functional>
#include <iterator>

#include "data/save_file.h"
#include "map/character_sprite.h"
#include "map/game_map.h"
#include "map/map_util.h"
#include "map/player.h"
#include "map/scene.h"
#include "save_fixture.h"

namespace ZELK_TEST_FILE {

using namespace savetest;
namespace fs = std::filesystem;

namespace {

// Writes through the global stream (measure, then copy) and returns the bytes.
std::vector<uint8_t> Bytes(const std::function<void()>& write) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(WriteToBytes(write, &out));
    return out;
}

// Reads `bytes` as a block of save version `version` and reports how far the
// reader went (-1 when it failed).
int32_t ReadAs(const std::vector<uint8_t>& bytes, int version, const std::function<bool()>& read) {
    SaveStream& s = GetSaveStream();
    s.AdoptBuffer(bytes, 0);
    s.saveVersion = static_cast<int16_t>(version);
    s.utf8Strings = 1;
    const bool ok = read();
    const int32_t at = ok && !s.overrun ? s.cursor : -1;
    s.Release();
    s.saveVersion = SaveFormatVersion;
    return at;
}

Game_Character Sample() {
    Game_Character c;
    c.Id = 7;
    c.X = 9;
    c.Y = 4;
    c.DrawnX = 9 * 64 + 40;  // in the middle of a step
    c.Height = 3;
    c.TileGraphic = -1;
    c.SetGraphic("Data/CharaChip/a.png");
    c.SetLayerGraphic(2, "Data/CharaChip/hat.png");
    c.Opacity = 120;
    c.Direction = 6;
    c.Pattern = 2;
    c.Route.push_back(Data_MoveStep{47, {12}, ""});
    c.RouteStep = 1;
    c.MoveSpeed = 5;
    c.SavedInts = {1, -2, 3};
    c.CycleValue = 4;
    c.StepSize = 2;
    c.FadeTarget = 80;
    c.ForcedCell = 3;
    c.MaskMode = 1;
    c.PixelX = 5;
    c.PixelY = -3;
    c.AnimationMode = 2;
    c.StopPattern = 1;
    c.PageDirection = 4;
    c.LinkedPictures[1][12] = 34;
    c.LinkedPictures[3][5] = -1;
    c.DirectionBeforeEvent = 0;
    c.ExtraBytes = {9};
    return c;
}

}  // namespace

// Links listed out of picture order, with a picture twice (no writer of ours
// makes them), read as the ordered table a run of link commands would leave:
// in picture order, the later value kept.
TEST_F(SampleGame, PictureLinksOutOfOrderReadAsTheOrderedTable) {
    Game_Character c = Sample();
    c.LinkedPictures = {};
    c.LinkedPictures[1] = {{5, -1}, {12, 34}};
    std::vector<uint8_t> bytes = Bytes([&] { c.WriteSave(); });
    auto i32 = [](std::initializer_list<int32_t> vs) {
        std::vector<uint8_t> out;
        for (int32_t v : vs)
            for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * k)));
        return out;
    };
    const std::vector<uint8_t> sorted = i32({2, 5, -1, 12, 34});
    auto at = std::search(bytes.begin(), bytes.end(), sorted.begin(), sorted.end());
    ASSERT_NE(at, bytes.end());
    const std::vector<uint8_t> shuffled = i32({3, 12, 34, 5, -1, 12, 99});
    at = bytes.erase(at, at + static_cast<long>(sorted.size()));
    bytes.insert(at, shuffled.begin(), shuffled.end());
    Game_Character back;
    ASSERT_EQ(ReadAs(bytes, SaveFormatVersion, [&] { return back.ReadSave(false); }),
              static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(back.LinkedPictures[1], (PictureLinks{{5, -1}, {12, 99}}));
    ASSERT_EQ(back.LinkedPictures[1].size(), 2u);
    EXPECT_EQ(back.LinkedPictures[1].begin()->first, 5);
}

TEST_F(SampleGame, CharacterBlockRoundTripsAndPlacesAMovingCharacterOnItsTarget) {
    const Game_Character c = Sample();
    const std::vector<uint8_t> bytes = Bytes([&] { c.WriteSave(); });
    Game_Character back;
    ASSERT_EQ(ReadAs(bytes, SaveFormatVersion, [&] { return back.ReadSave(false); }),
              static_cast<int32_t>(bytes.size()));
    const int T = mapu::Tile();
    EXPECT_EQ(back.Id, 7);
    EXPECT_EQ(back.X, 9);
    EXPECT_EQ(back.Y, 4);
    EXPECT_EQ(back.DrawnX, 9 * T * 2 + 4 * 5);  // on its target, plus the pixel offset
    EXPECT_EQ(back.DrawnY, 4 * T * 2 - 4 * 3);
    EXPECT_EQ(back.Graphic, "Data/CharaChip/a.png");
    EXPECT_EQ(back.LayerGraphics, c.LayerGraphics);
    EXPECT_EQ(back.Opacity, 120);
    EXPECT_EQ(back.Direction, 6);
    ASSERT_EQ(back.Route.size(), 1u);
    EXPECT_EQ(back.Route.Step(0).args, std::vector<int32_t>{12});
    EXPECT_EQ(back.RouteStep, 1);
    EXPECT_EQ(back.SavedInts, c.SavedInts);
    EXPECT_EQ(back.StepSize, 2);
    EXPECT_EQ(back.FadeTarget, 80);
    EXPECT_EQ(back.StopPattern, 1);
    EXPECT_EQ(back.PageDirection, 4);
    EXPECT_EQ(back.LinkedPictures, c.LinkedPictures);
    EXPECT_EQ(back.ExtraBytes[0], 9);

    // Re-written, the block is the same bytes.
    EXPECT_EQ(Bytes([&] { back.WriteSave(); }), bytes);

    // Version 137 ends after the fade fields: a character without layers or
    // links has 55 bytes of later fields (layers 2, cell 4, mask 1, pixel
    // offsets 8, animation 4, stop pattern 4, links 20, facing 4, extra flag 4,
    // extra byte 4).
    Game_Character plain = Sample();
    plain.LayerGraphics.clear();
    plain.LinkedPictures = {};
    const std::vector<uint8_t> full = Bytes([&] { plain.WriteSave(); });
    const std::vector<uint8_t> old(full.begin(), full.end() - 55);
    Game_Character v137;
    ASSERT_EQ(ReadAs(old, 137, [&] { return v137.ReadSave(false); }), static_cast<int32_t>(old.size()));
    EXPECT_EQ(v137.PixelX, 0);
    EXPECT_EQ(v137.LayerGraphics.size(), 1u);  // only what SetGraphic gives
    EXPECT_EQ(v137.DrawnX, 9 * T * 2);

    // Every shorter cut fails with the overrun flag; none reads past the end.
    for (size_t n = 0; n < bytes.size(); n += 3) {
        Game_Character cut;
        EXPECT_EQ(ReadAs(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(n)), SaveFormatVersion,
                         [&] { return cut.ReadSave(false); }),
                  -1)
            << n;
    }
}

// A damaged save's positions and pixel offsets saturate instead of overflowing.
TEST_F(SampleGame, CharacterPositionsOfADamagedSaveAreHeldWhereTheirDrawingFits) {
    Game_Character c = Sample();
    c.X = 2147483647;
    c.Y = -2147483647 - 1;
    c.PixelX = 2147483647;
    c.PixelY = -2147483647 - 1;
    const std::vector<uint8_t> bytes = Bytes([&] { c.WriteSave(); });
    Game_Character back;
    ASSERT_EQ(ReadAs(bytes, SaveFormatVersion, [&] { return back.ReadSave(false); }),
              static_cast<int32_t>(bytes.size()));
    const int64_t T = mapu::Tile(), limit = Game_Character::PositionLimit();
    const int64_t pixels = Game_Character::kPixelOffsetLimit;
    EXPECT_EQ(back.X, limit);
    EXPECT_EQ(back.Y, -limit);
    EXPECT_EQ(back.DrawnX, limit * T * 2 + 4 * pixels);
    EXPECT_EQ(back.DrawnY, -limit * T * 2 - 4 * pixels);
}

// A damaged save can hold what no command could set. The step size and the
// effects' counters come back in the ranges the commands keep, the position
// where its drawing fits in 32 bits, and values no command limits as written
// (the arithmetic on them is safe). Each of these overflowed in the frames
// after the load: the step grid, the colour cycle, the fade, the first draw.
TEST_F(SampleGame, ALoadKeepsCharacterValuesInTheRangesACommandKeeps) {
    ASSERT_TRUE(GameMap().Load(0));
    constexpr int32_t kLimit = Game_Character::kEffectLimit;
    const int32_t positionLimit = Game_Character::PositionLimit();
    struct Row {
        const char* name;
        int32_t Game_Character::*field;
        int32_t written, lo, hi;
    };
    const Row rows[] = {
        {"step size", &Game_Character::StepSize, 1073741824, 1, 2},
        {"cycle length", &Game_Character::CycleLength, INT32_MAX, kLimit, kLimit},
        {"cycle counter", &Game_Character::CycleCounter, INT32_MAX, 0, 2 * kLimit},
        {"fade frames", &Game_Character::FadeFrames, 1, 1, 1},
        {"fade frames left", &Game_Character::FadeFramesLeft, INT32_MAX, 0, 1},
        {"fade target", &Game_Character::FadeTarget, INT32_MIN, INT32_MIN, INT32_MIN},
        {"height", &Game_Character::Height, INT32_MIN, INT32_MIN, INT32_MIN},
        {"x", &Game_Character::X, INT32_MAX, positionLimit, positionLimit},
        {"y", &Game_Character::Y, INT32_MAX, positionLimit, positionLimit},
    };
    Game_Player& player = GamePlayer();
    player.SetGraphic("Data/CharaChip/a.png");
    player.FadeStart = 255;
    for (const Row& row : rows) player.*row.field = row.written;
    ASSERT_TRUE(SaveGame(1, "Save/SaveData"));
    ASSERT_EQ(SaveCache().LoadSaveFile(1, true, false, "Save/SaveData"), 1);
    EXPECT_TRUE(Boxes().empty()) << (Boxes().empty() ? "" : Boxes()[0].l1);
    for (int frame = 0; frame < 3; ++frame) {
        GameMap().Update();
        GamePlayer().Update(false, true);
        GamePlayer().Update(true, false);
        MapScene().Rebuild();
    }
    for (const Row& row : rows) {
        EXPECT_GE(GamePlayer().*row.field, row.lo) << row.name;
        EXPECT_LE(GamePlayer().*row.field, row.hi) << row.name;
    }
    // The draw places the player far off the screen, within 32 bits.
    EXPECT_GT(GamePlayer().GetScreenX(false), varenv::ScreenW());
    EXPECT_GT(GamePlayer().GetScreenY(false), varenv::ScreenH());
}

TEST_F(SampleGame, PlayerBlockCarriesFollowersAndTrails) {
    Game_Player p;
    p.X = 12;
    p.Followers[2].X = 30;
    p.Followers[2].SetGraphic("Data/CharaChip/f.png");
    p.CopySteps = 1;
    p.Trail = {2, 2, 6};
    p.PixelTrailX = {1, 2};
    p.PixelTrailY = {3, 4};
    const std::vector<uint8_t> bytes = Bytes([&] { p.WriteSave(); });
    Game_Player back;
    back.Followers.clear();
    ASSERT_EQ(ReadAs(bytes, SaveFormatVersion, [&] { return back.ReadSave(false); }),
              static_cast<int32_t>(bytes.size()));
    ASSERT_EQ(back.Followers.size(), 5u);
    EXPECT_EQ(back.X, 12);
    EXPECT_EQ(back.Followers[2].X, 30);
    EXPECT_EQ(back.Followers[2].Graphic, "Data/CharaChip/f.png");
    EXPECT_EQ(back.CopySteps, 1);
    EXPECT_EQ(back.Trail, p.Trail);
    EXPECT_EQ(back.PixelTrailX, p.PixelTrailX);
    EXPECT_EQ(back.PixelTrailY, p.PixelTrailY);
}

// A player block read into the running party (a live load) leaves nothing of
// the party's movement from one frame to the next in the running game: the
// animation clock and step, the walk hold, the last move direction, the slide
// of the current move, the moving history and the pixel deltas, and the
// player's moved-by-input flag, copied step and pixel move start as in a new
// game.
TEST_F(SampleGame, APlayerBlockReadIntoTheRunningPartyLeavesNoMovementOfTheRunningGame) {
    const auto perFrame = [](const Game_Character& c) {
        return std::vector<double>{c.AnimationClock,   double(c.AnimationStep),     double(c.PixelMoveHold),
                                   double(c.LastMoveDirection), double(c.SlideThisMove), double(c.Moving),
                                   double(c.MovingLastFrame), double(c.MovingTwoFramesAgo),
                                   double(c.PixelMovePending), double(c.PixelCellChanged), double(c.PixelDirX),
                                   double(c.PixelDirY),        double(c.PixelDeltaX),   double(c.PixelDeltaY),
                                   double(c.PixelDeltaXLast),  double(c.PixelDeltaYLast),
                                   double(c.PixelDeltaXBefore), double(c.PixelDeltaYBefore), double(c.PixelMoved)};
    };
    const auto stale = [](Game_Character& c) {
        c.AnimationClock = 5.5;
        c.AnimationStep = 2;
        c.PixelMoveHold = 3;
        c.LastMoveDirection = 8;
        c.SlideThisMove = 1;
        c.Moving = c.MovingLastFrame = c.MovingTwoFramesAgo = 1;
        c.PixelMovePending = c.PixelCellChanged = 1;
        c.PixelDirX = c.PixelDeltaX = c.PixelDeltaXLast = c.PixelDeltaXBefore = 3;
        c.PixelDirY = c.PixelDeltaY = c.PixelDeltaYLast = c.PixelDeltaYBefore = -2;
        c.PixelMoved = 1;
    };
    const Game_Player saved;
    const std::vector<uint8_t> bytes = Bytes([&] { saved.WriteSave(); });
    Game_Player running;
    stale(running);
    for (auto& f : running.Followers) stale(f);
    running.MovedByInput = 1;
    running.CopiedStep = 6;
    ASSERT_EQ(ReadAs(bytes, SaveFormatVersion, [&] { return running.ReadSave(true); }),
              static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(perFrame(running), perFrame(saved));
    for (size_t i = 0; i < running.Followers.size(); ++i)
        EXPECT_EQ(perFrame(running.Followers[i]), perFrame(saved.Followers[i])) << "follower " << i;
    EXPECT_EQ(running.MovedByInput, 0);
    EXPECT_EQ(running.CopiedStep, 0);
}

TEST_F(SampleGame, OldMapBlocksReadThroughTheirVersionGates) {
    // A hand-made block of version 137: no layer count, 15 autotiles, 48
    // passage flags, no events, zoom fields, an int list.
    auto block = [](int version, int flags) {
        return Bytes([=] {
            SaveStream& s = GetSaveStream();
            for (int32_t v : {0, 8, 12, 2, 2}) s.WriteI32(v);  // map 0, scroll, 2 x 2
            if (version >= 147) s.WriteI32(3);
            for (int i = 0; i < 3 * 4; ++i) s.WriteI32(i);
            s.WriteText32("base.png");
            for (int i = 0; i < (version >= 138 ? 31 : version >= 115 ? 15 : 7); ++i) s.WriteText32("");
            s.WriteI32(flags);
            for (int i = 0; i < flags; ++i) s.WriteI32(i + 1);
            s.WriteI32(0);
            if (version >= 114)
                for (int i = 0; i < 11; ++i) s.WriteI32(500 + i);
            s.WriteI32(2);
            s.WriteI32(41);
            s.WriteI32(42);
        });
    };
    {
        Game_Map m;
        const auto b = block(137, 48);
        ASSERT_EQ(ReadAs(b, 137, [&] { return m.ReadSave(false); }), static_cast<int32_t>(b.size()));
        ASSERT_EQ(m.PassageFlags.size(), 64u);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(m.PassageFlags[static_cast<size_t>(i)], i + 1);
        for (int i = 16; i < 32; ++i) EXPECT_EQ(m.PassageFlags[static_cast<size_t>(i)], 0);
        for (int i = 32; i < 64; ++i) EXPECT_EQ(m.PassageFlags[static_cast<size_t>(i)], i - 15);
        EXPECT_EQ(m.MapData.layers.size(), 3u);
        EXPECT_EQ(m.MapData.layers[1][1][0], 6);  // layer 1, column 1, row 0
        EXPECT_EQ(m.ZoomPercent, 510);
        EXPECT_EQ(m.SavedIntList, (std::vector<int32_t>{41, 42}));
        EXPECT_EQ(m.BaseTileImage, "base.png");
        // Written again in the current layout and read back alike.
        const auto now = Bytes([&] { m.WriteSave(); });
        Game_Map again;
        ASSERT_EQ(ReadAs(now, SaveFormatVersion, [&] { return again.ReadSave(false); }),
                  static_cast<int32_t>(now.size()));
        EXPECT_EQ(again.PassageFlags, m.PassageFlags);
        EXPECT_EQ(again.SavedIntList, m.SavedIntList);
    }
    {
        // Version 110 has no zoom fields: they keep what they held.
        Game_Map m;
        m.ZoomPercent = 150;
        const auto b = block(110, 4);
        ASSERT_EQ(ReadAs(b, 110, [&] { return m.ReadSave(false); }), static_cast<int32_t>(b.size()));
        EXPECT_EQ(m.ZoomPercent, 150);
    }
    {
        // A live load of it starts from the reset map: unzoomed, whatever zoom
        // the running game had.
        GameMap().ZoomPercent = GameMap().ZoomTargetPercent = 150;
        GameMap().ZoomX = 40;
        const auto b = block(110, 4);
        ASSERT_EQ(ReadAs(b, 110, [&] { return GameMap().ReadSave(true); }), static_cast<int32_t>(b.size()));
        EXPECT_EQ(GameMap().ZoomPercent, 100);
        EXPECT_EQ(GameMap().ZoomTargetPercent, 100);
        EXPECT_EQ(GameMap().ZoomX, 0);
    }
    {
        // The omitted-layers form: one -1, zero cells.
        Game_Map m;
        auto b = Bytes([] {
            SaveStream& s = GetSaveStream();
            for (int32_t v : {0, 0, 0, 3, 2, 3, -1}) s.WriteI32(v);
            s.WriteText32("");
            for (int i = 0; i < 31; ++i) s.WriteText32("");
            for (int32_t v : {0, 0}) s.WriteI32(v);
            for (int i = 0; i < 11; ++i) s.WriteI32(0);
            s.WriteI32(0);
        });
        ASSERT_EQ(ReadAs(b, SaveFormatVersion, [&] { return m.ReadSave(false); }), static_cast<int32_t>(b.size()));
        EXPECT_EQ(m.MapData.layers.size(), 3u);
        EXPECT_EQ(m.MapData.layers[2][2][1], 0);
        EXPECT_EQ(RunState().tileLayersReloadRequested, 0);  // a snapshot read leaves the game alone
    }
}

// The map block's list of saved ints ends with what this player adds to it:
// the pictures' delayed commands (their part, its length, a tag), the page
// each event's block shows (the pages, their count, a tag), then the tile set
// the tile-set command switched to (a tag, the set). What stands in front is
// another writer's and is kept; a count that does not fit is no list of
// pages, a part that does not add up no pictures' commands; a block written
// again from what was read carries them.
TEST_F(SampleGame, TheMapBlocksIntListCarriesTheEventPagesAndTheTileSet) {
    constexpr int32_t P = 0x5A4D5047, T = 0x5A4D5453, Q = 0x5A4D5051;
    struct Case {
        const char* name;
        std::vector<int32_t> ints;
        std::vector<int32_t> kept;
        bool hasPages;
        std::vector<int32_t> pages;
        int32_t tileset;
        std::vector<int32_t> queues = {};
    };
    const Case cases[] = {
        {"another writer's list alone", {41, 42}, {41, 42}, false, {}, -1},
        {"pages after another writer's list", {41, 0, 2, 2, P}, {41}, true, {0, 2}, -1},
        {"pages and the tile set; a page below -1 is none", {41, 1, -5, 2, P, T, 3}, {41}, true, {1, -1}, 3},
        {"no pages", {0, P}, {}, true, {}, -1},
        {"the tile set alone", {T, 3}, {}, false, {}, 3},
        {"a count past the list", {41, 7, P}, {41, 7, P}, false, {}, -1},
        {"a negative count", {41, -1, P}, {41, -1, P}, false, {}, -1},
        // Frame counter 100, one command of picture 5 (ints 7, 3; no text).
        {"the pictures' commands in front of the pages and the tile set",
         {41, 100, 1, 5, 2, 7, 3, 0, 7, Q, 0, 2, 2, P, T, 3}, {41}, true, {0, 2}, 3,
         {100, 1, 5, 2, 7, 3, 0, 7, Q}},
        {"a command with the text \"abcde\"", {100, 1, 5, 1, 9, 1, 5, 0x64636261, 0x65, 9, Q}, {}, false, {}, -1,
         {100, 1, 5, 1, 9, 1, 5, 0x64636261, 0x65, 9, Q}},
        {"more commands than the part holds", {41, 100, 3, 5, 2, 7, 3, 0, 7, Q}, {41, 100, 3, 5, 2, 7, 3, 0, 7, Q},
         false, {}, -1},
        {"a text past the part", {100, 1, 5, 0, 1, 99, 6, Q}, {100, 1, 5, 0, 1, 99, 6, Q}, false, {}, -1},
        {"a part longer than the list", {5, 99, Q}, {5, 99, Q}, false, {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto b = Bytes([&] {
            SaveStream& s = GetSaveStream();
            for (int32_t v : {0, 0, 0, 3, 2, 3, -1}) s.WriteI32(v);
            s.WriteText32("");
            for (int i = 0; i < 31; ++i) s.WriteText32("");
            for (int32_t v : {0, 0}) s.WriteI32(v);  // no passage flags, no events
            for (int i = 0; i < 11; ++i) s.WriteI32(0);
            s.WriteI32(static_cast<int32_t>(c.ints.size()));
            for (int32_t v : c.ints) s.WriteI32(v);
        });
        Game_Map m;
        ASSERT_EQ(ReadAs(b, SaveFormatVersion, [&] { return m.ReadSave(false); }), static_cast<int32_t>(b.size()));
        EXPECT_EQ(m.SavedIntList, c.kept);
        EXPECT_EQ(m.SavedEventPages.has_value(), c.hasPages);
        EXPECT_EQ(m.SavedEventPages.value_or(std::vector<int32_t>{}), c.pages);
        EXPECT_EQ(m.SwitchedTileset, c.tileset);
        EXPECT_EQ(m.SavedPictureQueues, c.queues);
        const auto again = Bytes([&] { m.WriteSave(); });
        Game_Map m2;
        ASSERT_EQ(ReadAs(again, SaveFormatVersion, [&] { return m2.ReadSave(false); }),
                  static_cast<int32_t>(again.size()));
        EXPECT_EQ(m2.SavedIntList, c.kept);
        EXPECT_EQ(m2.SavedEventPages.has_value(), c.hasPages);
        EXPECT_EQ(m2.SavedEventPages.value_or(std::vector<int32_t>{}), c.pages);
        EXPECT_EQ(m2.SwitchedTileset, c.tileset);
        EXPECT_EQ(m2.SavedPictureQueues, c.queues);
    }
}

// The pictures' delayed commands a map block carries are charged to the read's
// budget before they are made: a thousand commands of a thousand pictures,
// whose ints are small next to the records they make again, are refused for
// memory by a 1 MB budget (not as damage), and read without one.
TEST_F(SampleGame, ThePicturesCommandsOfAMapBlockAreChargedToTheReadsBudget) {
    constexpr int32_t Q = 0x5A4D5051;
    std::vector<int32_t> part = {100, 1000};
    for (int32_t i = 0; i < 1000; ++i) part.insert(part.end(), {i, 0, 0});
    part.push_back(static_cast<int32_t>(part.size()));
    part.push_back(Q);
    const auto b = Bytes([&] {
        SaveStream& s = GetSaveStream();
        for (int32_t v : {0, 0, 0, 3, 2, 3, -1}) s.WriteI32(v);
        s.WriteText32("");
        for (int i = 0; i < 31; ++i) s.WriteText32("");
        for (int32_t v : {0, 0}) s.WriteI32(v);  // no passage flags, no events
        for (int i = 0; i < 11; ++i) s.WriteI32(0);
        s.WriteI32(static_cast<int32_t>(part.size()));
        for (int32_t v : part) s.WriteI32(v);
    });
    for (const int64_t budget : {int64_t{1} << 20, int64_t{-1}}) {
        SCOPED_TRACE(budget);
        SaveStream& s = GetSaveStream();
        s.AdoptBuffer(b, 0);
        s.saveVersion = SaveFormatVersion;
        s.utf8Strings = 1;
        s.buildBudget = budget;
        Game_Map m;
        const bool read = m.ReadSave(false);
        const bool refused = s.buildRefused != 0, damaged = s.overrun != 0;
        s.Release();
        EXPECT_FALSE(damaged);
        EXPECT_EQ(read, budget < 0);
        EXPECT_EQ(refused, budget >= 0);
        if (read) {
            EXPECT_EQ(m.SavedPictureQueues, part);
        }
    }
}

TEST_F(SampleGame, DamagedMapBlocksAreRefusedBeforeAnythingIsSized) {
    struct Case {
        const char* name;
        std::vector<int32_t> head;  // MapId, scroll x, y, width, height, layer count, then more
    };
    const std::vector<Case> cases = {
        {"negative width", {0, 0, 0, -5, 2, 3}},
        {"negative layer count", {0, 0, 0, 2, 2, -1}},
        {"huge layers", {0, 0, 0, 65535, 65535, 255, 0}},
        {"huge layers left out of the save", {0, 0, 0, 65535, 65535, 255, -1}},
        {"layers left out, sides at the limit", {0, 0, 0, 10000, 10000, 16, -1}},
        {"sides and layers whose product overflows", {0, 0, 0, 2147483647, 2147483647, 2147483647, -1}},
        {"cut in the layers", {0, 0, 0, 2, 2, 3, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto b = Bytes([&] {
            for (int32_t v : c.head) GetSaveStream().WriteI32(v);
        });
        Game_Map m;
        EXPECT_EQ(ReadAs(b, SaveFormatVersion, [&] { return m.ReadSave(false); }), -1);
    }
    // A huge event count after a valid head.
    GameMap().Load(0);
    std::vector<uint8_t> b = Bytes([] { GameMap().WriteSave(); });
    Game_Map probe;
    ASSERT_GT(ReadAs(b, SaveFormatVersion, [&] { return probe.ReadSave(false); }), 0);
    // The event count sits right after the passage flags; find it by writing
    // the map with its events removed and comparing.
    Game_Map bare = GameMap();
    bare.Events.clear();
    const std::vector<uint8_t> head = Bytes([&] { bare.WriteSave(); });
    const size_t at = head.size() - (11 * 4 + 4 + 4 * bare.SavedIntList.size()) - 4;
    const int32_t huge = 0x7FFFFFF0;
    std::memcpy(b.data() + at, &huge, 4);
    Game_Map m;
    EXPECT_EQ(ReadAs(b, SaveFormatVersion, [&] { return m.ReadSave(false); }), -1);
    EXPECT_LT(m.Events.size(), 100u);
}

TEST_F(SampleGame, ALoadMakesRuntimeEventsAgainAndKeepsTheMapAndPlayer) {
    ASSERT_TRUE(GameMap().Load(0));
    const size_t fileEvents = GameMap().Events.size();
    RuntimeEventRequest rq;
    rq.mapId = 0;
    rq.x = 3;
    rq.y = 4;
    rq.id = 500;
    rq.trigger = 3;  // touch
    rq.extendX = 2;
    rq.extendY = 1;
    rq.graphic = "Data/CharaChip/npc.png";
    ASSERT_EQ(CreateRuntimeMapEvent(rq), "500");
    Game_Event* made = GameMap().FindEvent(500);
    ASSERT_NE(made, nullptr);
    made->SetLayerGraphic(3, "Data/CharaChip/hat.png");
    made->Direction = 8;
    GamePlayer().MoveTo(5, 6, 0);
    GamePlayer().Direction = 4;
    GameMap().ScrollX = 44;
    ASSERT_TRUE(SaveGame(1, "Save/SaveData"));

    // The running game moves on: another map, the event gone.
    ASSERT_TRUE(GameMap().Load(1));
    GamePlayer().MoveTo(1, 1, 0);
    ASSERT_EQ(SaveCache().LoadSaveFile(1, true, false, "Save/SaveData"), 1);
    EXPECT_TRUE(Boxes().empty()) << (Boxes().empty() ? "" : Boxes()[0].l1);
    EXPECT_EQ(GameMap().MapId, 0);
    EXPECT_EQ(GameMap().ScrollX, 44);
    EXPECT_EQ(GamePlayer().X, 10);
    EXPECT_EQ(GamePlayer().Y, 12);
    EXPECT_EQ(GamePlayer().Direction, 4);
    ASSERT_EQ(GameMap().Events.size(), fileEvents + 1);
    Game_Event* back = GameMap().FindEvent(500);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->EventExtraSaved, 1);
    EXPECT_EQ(back->X, 6);
    EXPECT_EQ(back->Y, 8);
    EXPECT_EQ(back->Direction, 8);
    EXPECT_EQ(back->StartKind, kStartTouch);
    EXPECT_EQ(back->PageByte(1), 2);
    EXPECT_EQ(back->PageByte(2), 1);
    EXPECT_EQ(back->Graphic, "Data/CharaChip/npc.png");
    EXPECT_EQ(back->LayerGraphics.at(3), "Data/CharaChip/hat.png");
    EXPECT_EQ(GameMap().FindEventIndex(500), static_cast<int>(fileEvents));
}

// A load makes each made event again in place over the event it read: the
// scene keeps one sprite per event (the sprites are rebuilt at the next frame;
// until then none is added past the event table).
TEST_F(SampleGame, ALoadAddsNoSpriteForAMadeEvent) {
    ASSERT_TRUE(GameMap().Load(0));
    for (int id : {500, 501}) {
        RuntimeEventRequest rq;
        rq.mapId = 0;
        rq.x = 2 + id - 500;
        rq.y = 3;
        rq.id = id;
        rq.graphic = "Data/CharaChip/npc.png";
        ASSERT_EQ(CreateRuntimeMapEvent(rq), std::to_string(id));
    }
    MapScene().Rebuild();
    const size_t events = GameMap().Events.size();
    ASSERT_EQ(MapScene().EventSprites.size(), events);
    ASSERT_TRUE(SaveGame(1, "Save/SaveData"));
    ASSERT_EQ(SaveCache().LoadSaveFile(1, true, false, "Save/SaveData"), 1);
    ASSERT_EQ(GameMap().Events.size(), events);
    EXPECT_EQ(MapScene().EventSprites.size(), events) << "one sprite per event after the load";
    MapScene().Rebuild();
    ASSERT_EQ(MapScene().EventSprites.size(), events);
    for (size_t i = 0; i < events; ++i) EXPECT_EQ(MapScene().EventSprites[i]->OwnerId, GameMap().Events[i]->Id) << i;
}

TEST_F(SampleGame, TheOmitLayersOptionReloadsTilesFromTheMapFile) {
    ASSERT_TRUE(GameMap().Load(0));
    const auto layers = GameMap().MapData.layers;
    LiveGameState().value127 = 1;
    ASSERT_TRUE(SaveGame(1, "Save/SaveData"));
    const auto small = fs::file_size(SavePath(1));
    LiveGameState().value127 = 0;
    ASSERT_TRUE(SaveGame(2, "Save/SaveData"));
    EXPECT_LT(small, fs::file_size(SavePath(2)));  // no tile cells stored

    GameMap().MapData.layers[0][1][1] = 77;
    ASSERT_EQ(SaveCache().LoadSaveFile(1, true, false, "Save/SaveData"), 1);
    EXPECT_EQ(RunState().tileLayersReloadRequested, 1);
    GameMap().ReloadTileLayers(GameMap().MapId);
    EXPECT_EQ(GameMap().MapData.layers, layers);
}

// A map block read without applying it (an older layout written again in
// this one, for a variable write into the save) keeps the form its file had:
// tiles left out stay left out and stored tiles stay stored whatever the
// running game's option says now (the option of the moment turned the
// placeholder cells of a file without tiles into real tiles of index 0, or
// dropped the chips a file with tiles held).
TEST_F(SampleGame, AMapBlockWrittenAgainKeepsTheTilesFormOfItsFile) {
    ASSERT_TRUE(GameMap().Load(0));
    GameMap().MapData.layers[0][1][1] = 77;
    for (int fileLeftOut : {1, 0}) {
        SCOPED_TRACE(fileLeftOut);
        LiveGameState().value127 = fileLeftOut;
        const std::vector<uint8_t> file = Bytes([] { GameMap().WriteSave(); });
        Game_Map read;
        ASSERT_EQ(ReadAs(file, SaveFormatVersion, [&] { return read.ReadSave(false); }),
                  static_cast<int32_t>(file.size()));
        LiveGameState().value127 = 1 - fileLeftOut;
        EXPECT_EQ(Bytes([&] { read.WriteSave(); }), file) << "the block written again is the file's";
        if (!fileLeftOut) {
            EXPECT_EQ(read.MapData.layers[0][1][1], 77);
        }
    }
    LiveGameState().value127 = 0;
}

// Rewrites the save at `file` as save version `version` stamps it (the
// blocks of this game read alike in versions 154 and 155), so that a load or
// a variable write takes its blocks through the older layout.
void Restamp(const fs::path& file, int16_t version) {
    std::ifstream in(file, std::ios::binary);
    DecodedSave d;
    ASSERT_EQ(DecodeSaveFile(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), &d), SaveDecodeStatus::Ok);
    in.close();
    std::vector<uint8_t>& b = d.body;
    const size_t title = static_cast<size_t>(b[kSaveBodyStart + 1] | (b[kSaveBodyStart + 2] << 8));
    const size_t at = static_cast<size_t>(kSaveBodyStart) + 3 + title;
    ASSERT_EQ(b[at] | (b[at + 1] << 8), SaveFormatVersion);
    b[at] = static_cast<uint8_t>(version & 0xFF);
    b[at + 1] = static_cast<uint8_t>(version >> 8);
    std::fill(b.begin(), b.begin() + kSaveBodyStart, 0);
    const std::vector<uint8_t> again = EncodeSaveFile(b, d.format, 7);
    ASSERT_FALSE(again.empty());
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(again.data()), static_cast<std::streamsize>(again.size()));
}

// A variable write into a save of an older layout writes its map and player
// blocks again in this one: they keep what their file holds, whatever the
// running game has when it writes. Loaded, the save gives back the camera
// lock and following flag it was made with, and the chip the game changed.
TEST_F(SampleGame, BlocksWrittenAgainIntoAnOlderSaveKeepWhatTheirFileHolds) {
    ASSERT_TRUE(GameMap().Load(0));
    const int32_t chip = GameMap().MapData.layers[0][1][1];
    GameMap().MapData.layers[0][1][1] = chip + 1;
    LiveGameState().value127 = 0;
    MapCamera().lockBits = 3;
    MapCamera().followingOn = 0;
    ASSERT_TRUE(SaveGame(1, "Save/SaveData"));
    Restamp(SavePath(1), 154);
    SaveCache().Clear();

    // The running game now: unlocked, following, leaving tiles out, and the chip as the file has it.
    MapCamera().lockBits = 0;
    MapCamera().followingOn = 1;
    LiveGameState().value127 = 1;
    GameMap().MapData.layers[0][1][1] = chip;
    WriteSaveFileNumber(1, 2000010, 70, "Save/SaveData");
    FlushPendingSaves();
    SaveCache().Clear();

    ASSERT_EQ(SaveCache().LoadSaveFile(1, true, false, "Save/SaveData"), 1);
    EXPECT_EQ(LiveVariables().GetNumber(2000010, 1, nullptr), 70) << "the write reached the file";
    EXPECT_EQ(MapCamera().lockBits, 3);
    EXPECT_EQ(MapCamera().followingOn, 0);
    EXPECT_EQ(RunState().tileLayersReloadRequested, 0) << "the file's tiles came back";
    EXPECT_EQ(GameMap().MapData.layers[0][1][1], chip + 1);
    LiveGameState().value127 = 0;
}

// The map and player blocks of a map whose characters carry routes of every
// shape (loaded page routes, forced routes with arguments, texts, long texts,
// a text with a zero byte, more arguments than a step stores, a saved page
// route to go back to) keep the bytes they had when every step was its own
// record: a save written before and after reads the same.
TEST_F(SampleGame, RouteBytesOfTheMapAndPlayerBlocksStayTheSame) {
    ASSERT_TRUE(GameMap().Load(0));
    ASSERT_GE(GameMap().Events.size(), 2u);
    auto step = [](int code, std::vector<int32_t> args, std::string text = {}) {
        Data_MoveStep s;
        s.code = static_cast<uint8_t>(code);
        s.args = std::move(args);
        s.text = std::move(text);
        return s;
    };
    Game_Event& e = *GameMap().Events[0];
    e.SavedPageRoute = e.Route;
    e.SavedPageRoute.options = {1, 2, 3, 4, 5, 6};
    e.SavedPageRoute.push_back(step(2, {}));
    e.SavedRouteStep = 1;
    Data_MoveRoute forced;
    forced.options = {0, 3, 4, 3, 1, 4};
    forced.SetSteps({step(2, {}), step(47, {12}), step(28, {1100001, 5}), step(44, {3}, "se/step.ogg"),
                    step(1, {}, std::string(300, 'x')), step(5, {7}, std::string("ab\0cd", 5)),
                    step(62, std::vector<int32_t>(300, -9)), step(255, {INT32_MIN, INT32_MAX})});
    e.Route = forced;
    e.RouteStep = 3;
    e.ForcedRouteRunning = 1;
    GamePlayer().Route = forced;
    GamePlayer().Route.Truncate(3);
    GamePlayer().RouteStep = 2;

    const std::vector<uint8_t> map = Bytes([] { GameMap().WriteSave(); });
    const std::vector<uint8_t> player = Bytes([] { GamePlayer().WriteSave(); });
    auto fnv = [](const std::vector<uint8_t>& b) {
        uint64_t h = 14695981039346656037ull;
        for (uint8_t c : b) h = (h ^ c) * 1099511628211ull;
        return h;
    };
    // Figures taken from the player before steps were packed, with the
    // tile-image names' lengths since widened to int32 (32 names, 64 bytes)
    // and the sample's cave door since drawn with a tile of its own (cell 4).
    EXPECT_EQ(map.size(), 6389u);
    EXPECT_EQ(fnv(map), 5954244541435802070ull);
    // The player block since holds seven more ints: its list of saved ints
    // carries the camera lock, the following-on flag, the rest of a step
    // under way across and down and a jump's frames left and peak (all 0
    // here).
    EXPECT_EQ(player.size(), 1038u);
    EXPECT_EQ(fnv(player), 8119107207615106326ull);

    // Read back and written again, both blocks are the same bytes.
    Game_Map m;
    ASSERT_EQ(ReadAs(map, SaveFormatVersion, [&] { return m.ReadSave(false); }), static_cast<int32_t>(map.size()));
    EXPECT_EQ(Bytes([&] { m.WriteSave(); }), map);
}

}  // namespace ZELK_TEST_FILE
