// Character sprites on headless frames: the chip cell of every direction and
// pattern for each kind of sheet, bush thirds, shadow, colour flash, opacity,
// zoom and screen scale, option-name layers, XY-array images, and the refusals
// (missing files, names leaving the game folder, oversized images).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "base/game_ini.h"
#include "base/screen.h"
#include "core/globals.h"
#include "data/database.h"
#include "data/file_access.h"
#include "data/gamedat.h"
#include "data/run_state.h"
#include "data/xy_arrays.h"
#include "gamewriter/gamewriter.h"
#include "map/character.h"
#include "map/character_sprite.h"
#include "map/game_map.h"
#include "map/player.h"
#include "map/scene.h"
#include "platform/kit_file.h"
#include "platform/kit_graph.h"
#include "platform/kit_system.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int kT = 16;            // tile size
constexpr int kCW = 16, kCH = 24;  // chip cell of the fixture sheets

struct Rgb {
    int r, g, b;
};
// The colour the writer's "chips" style gives cell (row, column).
Rgb ChipColour(int row, int column, int blue = 128) { return {(16 + 24 * column) & 0xFF, (16 + 48 * row) & 0xFF, blue}; }

json Sheet(const std::string& file, int kind, int cw = kCW, int ch = kCH, int blue = 128, int directions = 8) {
    return {{"file", "Data/CharaChip/" + file}, {"style", "chips"}, {"sheetKind", kind}, {"patterns", 3},
            {"directions", directions}, {"cellWidth", cw}, {"cellHeight", ch},
            {"colors", json::array({json::array({0, 0, blue})})}};
}

class SpriteTest : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("zelk-sprite-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir / "game");
        json images = json::array({
            Sheet("k0.png", 0), Sheet("k1T.png", 1), Sheet("k2TX.png", 2), Sheet("one$.png", -1, 20, 30),
            Sheet("four.png", 0, kCW, kCH, 128, 4),
            {{"file", "Data/CharaChip/shadow.png"}, {"style", "solid"}, {"columns", 6}, {"rows", 4},
             {"cellWidth", 16}, {"cellHeight", 8}, {"colors", json::array({json::array({0, 0, 250})})}},
            {{"file", "Data/CharaChip/over$.png"}, {"style", "solid"}, {"cellWidth", 8}, {"cellHeight", 8},
             {"colors", json::array({json::array({255, 255, 255})})}},
            {{"file", "Data/MapChip/tiles.png"}, {"style", "chips"}, {"columns", 8}, {"rows", 2},
             {"cellWidth", kT}, {"cellHeight", kT}},
        });
        std::string error;
        ASSERT_TRUE(gamewriter::WriteGameFolder({{"images", images}}, (dir / "game").string(), &error)) << error;
        fs::copy_file(dir / "game" / "Data" / "CharaChip" / "k0.png", dir / "outside.png");
        ASSERT_TRUE(SetGameFolder((dir / "game").string()));
        InitGlobals();
        // The character cache and its failed names outlive a kit session.
        ReleaseCachedGraphics();
        kit::KitOptions options;
        options.headless = true;
        options.errorBox = kit::ErrorBoxPolicy::Confirm;
        ASSERT_TRUE(KitInit(options));
        RunState().runState = RUN_STATE_RUNNING;
        GameDat().SetByte(0, kT);
        GameDat().SetByte(1, 8);
        GameDat().SetByte(7, 3);
        ScreenWidth = 320;
        ScreenHeight = 240;
        ScreenScale = 1;
        Game_Map& m = GameMap();
        m.MapId = 1;
        m.MapData.header.width = 20;
        m.MapData.header.height = 15;
        m.MapData.layerCount = 1;
        m.ScrollX = m.ScrollY = 0;
        Game_Player& p = GamePlayer();
        p.ApplyGameSettings();
        p.ExtraBytes.assign(1, 255);  // no shadow unless a test asks for one
        Place(10, 10);
        screen = KitMakeScreenGraph(320, 240, 0);
        sprite = std::make_unique<Game_CharacterSprite>(kPlayerSpriteCode);
    }
    void TearDown() override {
        sprite.reset();
        ReleaseCachedGraphics();
        ScreenWidth = 640;
        ScreenHeight = 480;
        ScreenScale = 1;
        SoftModeFlag = 0;
        CharacterOffsetY = 0;
        KitShutdown();
        ShutdownGlobals();
        fs::remove_all(dir);
    }
    // The player at half-tile (x, y), standing there.
    static void Place(int x, int y) {
        Game_Player& p = GamePlayer();
        p.X = x;
        p.Y = y;
        p.DrawnX = x * 2 * kT;
        p.DrawnY = y * 2 * kT;
    }
    void Show(const std::string& graphic) {
        GamePlayer().SetGraphic(graphic);
        GamePlayer().ReloadAllGraphics();
    }
    // One frame of the sprite onto a cleared screen.
    void Frame(int target = -1) {
        KitSetDrawTarget(target == -1 ? screen : target);
        KitSetDrawBlendMode(0, 255);
        KitClearDrawScreen();
        sprite->DrawShadow(-1);
        sprite->Draw(-1, true);
        KitSetDrawBlendMode(0, 255);
        KitSetDrawBrightness(255, 255, 255);
    }
    static Rgb Pixel(int x, int y) {
        int r = 0, g = 0, b = 0;
        KitSplitColor(KitGetScreenPixel(x, y), &r, &g, &b);
        return {r, g, b};
    }
    static void ExpectNear(Rgb got, Rgb want, int tolerance, const std::string& what) {
        EXPECT_NEAR(got.r, want.r, tolerance) << what;
        EXPECT_NEAR(got.g, want.g, tolerance) << what;
        EXPECT_NEAR(got.b, want.b, tolerance) << what;
    }
    std::string ErrorLog() const {
        std::ifstream in(dir / "game" / "Game_ErrorLog.txt", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    int ErrorCount() const {
        const std::string log = ErrorLog();
        int n = 0;
        for (size_t p = log.find("--------------------"); p != std::string::npos; p = log.find("--------------------", p + 1))
            ++n;
        return n;
    }

    fs::path dir;
    int screen = -1;
    std::unique_ptr<Game_CharacterSprite> sprite;
};

// The anchor of half-tile (10, 10) at tile size 16: bottom centre (88, 96).
constexpr int kAx = 88, kAy = 96;

TEST_F(SpriteTest, EveryDirectionAndPatternDrawsItsCellForEachKindOfSheet) {
    struct Case {
        const char* file;
        int eightDirections;  // the character's flag (sheets are made for eight)
        int direction, pattern;
        bool walking;
        int cell;  // 1-based cell of the sheet
        int columns;
    };
    const Case cases[] = {
        // Plain sheets: 2n columns, diagonals in the right half.
        {"k0.png", 1, 2, 0, false, 1, 6},   {"k0.png", 1, 4, 1, false, 8, 6},  {"k0.png", 1, 6, 2, true, 15, 6},
        {"k0.png", 1, 8, 0, false, 19, 6},  {"k0.png", 1, 1, 0, false, 4, 6},  {"k0.png", 1, 3, 2, false, 12, 6},
        {"k0.png", 1, 7, 1, false, 17, 6},  {"k0.png", 1, 9, 1, false, 23, 6},
        // "T" sheets: the standing cell first, then the walking patterns.
        {"k1T.png", 1, 2, 2, false, 1, 8},  {"k1T.png", 1, 2, 2, true, 4, 8},  {"k1T.png", 1, 4, 0, true, 10, 8},
        {"k1T.png", 1, 3, 1, false, 13, 8}, {"k1T.png", 1, 9, 0, true, 30, 8},
        // "TX" sheets: standing and walking blocks of n columns.
        {"k2TX.png", 1, 6, 1, false, 26, 12}, {"k2TX.png", 1, 6, 1, true, 29, 12},
        {"k2TX.png", 1, 9, 0, false, 43, 12}, {"k2TX.png", 1, 9, 0, true, 46, 12},
        // Four-direction sheets use half the columns; a diagonal facing takes
        // the row (d - 2) / 2 gives: 1 and 3 the downward row, 7 the right, 9 the upward.
        {"four.png", 0, 8, 1, false, 11, 3}, {"four.png", 0, 4, 2, true, 6, 3},
        {"four.png", 0, 1, 0, false, 1, 3},  {"four.png", 0, 3, 2, false, 3, 3},
        {"four.png", 0, 7, 1, false, 8, 3},  {"four.png", 0, 9, 0, true, 10, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " d" + std::to_string(c.direction) + " p" + std::to_string(c.pattern) +
                     (c.walking ? " walking" : ""));
        Game_Player& p = GamePlayer();
        p.EightDirectionChips = static_cast<uint8_t>(c.eightDirections);
        Show(std::string("CharaChip/") + c.file);
        p.Direction = static_cast<int16_t>(c.direction);
        p.Pattern = static_cast<int16_t>(c.pattern);
        p.Moving = c.walking ? 1 : 0;
        p.MovingLastFrame = p.MovingTwoFramesAgo = 0;
        Frame();
        EXPECT_EQ(sprite->Cell, c.cell);
        EXPECT_EQ(sprite->Columns, c.columns);
        const int row = (c.cell - 1) / c.columns, column = (c.cell - 1) % c.columns;
        const Rgb want = ChipColour(row, column);
        // The whole cell, its bottom centre on the anchor, exact (opaque, unscaled).
        ExpectNear(Pixel(kAx - kCW / 2, kAy - kCH), want, 0, "top left");
        ExpectNear(Pixel(kAx + kCW / 2 - 1, kAy - 1), want, 0, "bottom right");
        ExpectNear(Pixel(kAx - kCW / 2 - 1, kAy - 5), {0, 0, 0}, 0, "left of the cell");
        ExpectNear(Pixel(kAx, kAy), {0, 0, 0}, 0, "below the cell");
        ExpectNear(Pixel(kAx, kAy - kCH - 1), {0, 0, 0}, 0, "above the cell");
    }
}

TEST_F(SpriteTest, CellRulesOutsideTheSheetsRows) {
    Game_Player& p = GamePlayer();
    p.EightDirectionChips = 1;
    Show("CharaChip/k0.png");
    p.Direction = 6;
    p.Pattern = 1;
    Frame();
    ASSERT_EQ(sprite->Cell, 14);
    // Directions without a row keep the last cell; a single image is always cell 1.
    for (int d : {0, 5, 11}) {
        p.Direction = static_cast<int16_t>(d);
        EXPECT_EQ(sprite->UpdateFrame(), 14) << d;
    }
    // With four-direction chips a diagonal has a row: 9 the upward one.
    p.EightDirectionChips = 0;
    p.Direction = 9;
    EXPECT_EQ(sprite->UpdateFrame(), 3 * 6 + 1 + 1);
    p.Direction = 5;
    EXPECT_EQ(sprite->UpdateFrame(), 20);
    // A forced cell wins while it lies inside the sheet.
    p.Direction = 2;
    p.ForcedCell = 24;
    EXPECT_EQ(sprite->UpdateFrame(), 24);
    p.ForcedCell = 25;
    EXPECT_EQ(sprite->UpdateFrame(), 2);
    p.ForcedCell = 0;
    Show("CharaChip/one$.png");
    Frame();
    EXPECT_EQ(sprite->Cell, 1);
    ExpectNear(Pixel(kAx - 10, kAy - 30), ChipColour(0, 0), 0, "single image top left");
    ExpectNear(Pixel(kAx + 9, kAy - 1), ChipColour(0, 0), 0, "single image bottom right");
}

TEST_F(SpriteTest, TileGraphicsDrawTheirTileAndRefuseOverlays) {
    Game_Player& p = GamePlayer();
    GameMap().BaseTileImage = "MapChip/tiles.png";  // as the map loader stores it: relative to Data/
    // As a page with a tile and no file name leaves it: no layer names at all.
    Show("");
    ASSERT_TRUE(p.LayerGraphics.empty());
    p.TileGraphic = 10;
    p.ReloadAllGraphics();
    Frame();
    EXPECT_EQ(sprite->Cell, 11);
    EXPECT_EQ(p.CellWidth, kT);
    // Tile 10: row 1, column 2 of the tile image, a tile-sized cell on the anchor.
    ExpectNear(Pixel(kAx - kT / 2, kAy - kT), ChipColour(1, 2), 0, "tile top left");
    ExpectNear(Pixel(kAx + kT / 2 - 1, kAy - 1), ChipColour(1, 2), 0, "tile bottom right");
    ExpectNear(Pixel(kAx, kAy - kT - 1), {0, 0, 0}, 0, "above the tile");
    // A tile wins over a file name; an overlay layer on it is reported once and removed.
    p.SetGraphic("CharaChip/k0.png");
    Frame();
    EXPECT_EQ(sprite->Cell, 11);
    p.SetLayerGraphic(1, "CharaChip/over$.png");
    Frame();
    Frame();
    EXPECT_EQ(ErrorCount(), 1) << ErrorLog();
    EXPECT_EQ(p.LayerGraphics.count(1), 0u);
    EXPECT_NE(ErrorLog().find("Overlay"), std::string::npos) << ErrorLog();
}

TEST_F(SpriteTest, BushDrawsTheLowestHalfTileAtAThirdOfTheOpacity) {
    Game_Map& m = GameMap();
    m.PassageFlags.assign(1, 0x40);
    GamePlayer().EightDirectionChips = 1;
    Show("CharaChip/k0.png");
    GamePlayer().Direction = 2;
    GamePlayer().Pattern = 0;
    Frame();
    const Rgb c = ChipColour(0, 0);
    const Rgb third = {c.r * 85 / 255, c.g * 85 / 255, c.b * 85 / 255};
    ExpectNear(Pixel(kAx, kAy - 1), third, 1, "bottom row");
    ExpectNear(Pixel(kAx, kAy - kT / 2), third, 1, "top of the strip");
    ExpectNear(Pixel(kAx, kAy - kT / 2 - 1), c, 0, "above the strip");
    ExpectNear(Pixel(kAx - kCW / 2, kAy - kCH), c, 0, "top left");
    // A jumping or raised character is never in a bush.
    GamePlayer().Height = 1;
    Frame();
    ExpectNear(Pixel(kAx, kAy - 1 - 1), c, 0, "raised");
    GamePlayer().Height = 0;
    // Zoomed, the strip is scaled with the rest.
    m.ZoomPercent = 200;
    m.ZoomX = kAx;
    m.ZoomY = kAy;
    Frame();
    ExpectNear(Pixel(kAx, kAy - 1), third, 1, "zoomed bottom");
    ExpectNear(Pixel(kAx, kAy - kT), third, 1, "zoomed top of the strip");
    ExpectNear(Pixel(kAx, kAy - kT - 1), c, 0, "zoomed above the strip");
    ExpectNear(Pixel(kAx - kCW, kAy - 2 * kCH), c, 0, "zoomed top left");
}

TEST_F(SpriteTest, ShadowFromTheDatabaseShrinksAsTheCharacterRises) {
    Game_Database& db = SystemDatabase();
    if (db.TypeCount() < 10) db.SetTypeCount(10);
    db.SetItemKinds(9, {2}, 1, {0});
    db.SetDataCount(9, 2);
    db.WriteString(9, 1, 0, "CharaChip/shadow.png");
    GameDat().SetByte(5, 1);
    Game_Player& p = GamePlayer();
    p.EightDirectionChips = 1;
    p.ExtraBytes[0] = 1;
    p.ShadowShown = -1;
    Show("CharaChip/one$.png");
    p.Opacity = 0;  // the shadow alone: an invisible character draws nothing, its shadow neither
    Frame();
    ExpectNear(Pixel(kAx, kAy - 2), {0, 0, 0}, 0, "nothing at opacity 0");
    p.Opacity = 255;
    Frame();
    EXPECT_GE(sprite->ShadowImageSet, 1);
    EXPECT_EQ(sprite->ShadowHalfWidth, 8);
    EXPECT_EQ(sprite->ShadowHeight, 8);
    // The single image covers the shadow; move the image away with an option offset.
    Show("<<Y+=-40>>CharaChip/one$.png");
    Frame();
    // Shadow rectangle (x - 8, y - 8) .. (x + 8, y) with the shadow's blue.
    ExpectNear(Pixel(kAx - 8, kAy - 8), {0, 0, 250}, 0, "shadow top left");
    ExpectNear(Pixel(kAx + 7, kAy - 1), {0, 0, 250}, 0, "shadow bottom right");
    ExpectNear(Pixel(kAx + 8, kAy - 1), {0, 0, 0}, 0, "right of the shadow");
    // Raised by 16: k = min(4, 2) = 2, m = min(6, 4) = 4: narrower and flatter.
    p.Height = 16;
    Frame();
    ExpectNear(Pixel(kAx - 4, kAy - 6), {0, 0, 250}, 0, "raised top left");
    ExpectNear(Pixel(kAx - 5, kAy - 6), {0, 0, 0}, 0, "raised: narrower");
    ExpectNear(Pixel(kAx, kAy - 2), {0, 0, 0}, 0, "raised: lifted bottom");
    ExpectNear(Pixel(kAx, kAy - 7), {0, 0, 0}, 0, "raised: flatter");
    // Shadow number 255 and the shadow setting off mean no shadow.
    p.Height = 0;
    p.ExtraBytes[0] = 255;
    Frame();
    EXPECT_EQ(sprite->ShadowImageSet, -1);
    ExpectNear(Pixel(kAx, kAy - 4), {0, 0, 0}, 0, "no shadow");
}

TEST_F(SpriteTest, OpacityFlashAndSoftMode) {
    Game_Player& p = GamePlayer();
    p.EightDirectionChips = 1;
    Show("CharaChip/k0.png");
    p.Direction = 2;
    p.Pattern = 0;
    const Rgb c = ChipColour(0, 0);
    p.Opacity = 128;
    Frame();
    ExpectNear(Pixel(kAx, kAy - 4), {c.r * 128 / 255, c.g * 128 / 255, c.b * 128 / 255}, 1, "opacity 128");
    p.Opacity = 255;
    // A full red flash adds red through a second pass; a cyan one (red 0) darkens red away.
    p.FlashColour = (200 << 16) | (100 << 8) | 100;
    p.FlashFrames = 10;
    p.FlashFramesLeft = 10;
    Frame();
    ExpectNear(Pixel(kAx, kAy - 4), {std::min(255, 2 * c.r), c.g, c.b}, 1, "red flash");
    p.FlashColour = (0 << 16) | (100 << 8) | (100);
    Frame();
    ExpectNear(Pixel(kAx, kAy - 4), {0, c.g, c.b}, 1, "red taken away");
    // Half-way through, half the strength: the second pass adds the image's own
    // colour scaled by 127 / 255.
    p.FlashColour = (200 << 16) | (100 << 8) | 100;
    p.FlashFramesLeft = 5;
    Frame();
    ExpectNear(Pixel(kAx, kAy - 4), {c.r + c.r * 127 / 255, c.g, c.b}, 1, "half flash");
    p.FlashFramesLeft = 0;
    // Soft mode caps the opacity at 254.
    SoftModeFlag = 1;
    Frame();
    EXPECT_EQ(sprite->Opacity, 254);
    SoftModeFlag = 0;
    Frame();
    EXPECT_EQ(sprite->Opacity, 255);
}

TEST_F(SpriteTest, ZoomAndScreenScaleStretchTheCellAboutItsAnchor) {
    Game_Player& p = GamePlayer();
    p.EightDirectionChips = 1;
    Show("CharaChip/k0.png");
    p.Direction = 2;
    p.Pattern = 0;
    const Rgb c = ChipColour(0, 0);
    Game_Map& m = GameMap();
    // Zoom 150 about (160, 120): anchor (52, 84), cell 24 x 36.
    m.ZoomPercent = 150;
    m.ZoomX = 160;
    m.ZoomY = 120;
    Frame();
    ExpectNear(Pixel(40, 48), c, 0, "zoomed top left");
    ExpectNear(Pixel(63, 83), c, 0, "zoomed bottom right");
    ExpectNear(Pixel(39, 60), {0, 0, 0}, 0, "left of it");
    ExpectNear(Pixel(64, 60), {0, 0, 0}, 0, "right of it");
    ExpectNear(Pixel(52, 84), {0, 0, 0}, 0, "below it");
    m.ZoomPercent = 100;
    // Screen scale 2 on a 640 x 480 window: every corner doubled.
    ScreenWidth = 640;
    ScreenHeight = 480;
    ScreenScale = 2;
    const int big = KitMakeScreenGraph(640, 480, 0);
    Frame(big);
    ExpectNear(Pixel(2 * (kAx - 8), 2 * (kAy - kCH)), c, 0, "scaled top left");
    ExpectNear(Pixel(2 * kAx + 15, 2 * kAy - 1), c, 0, "scaled bottom right");
    ExpectNear(Pixel(2 * kAx + 16, 2 * kAy - 1), {0, 0, 0}, 0, "scaled right of it");
    ExpectNear(Pixel(2 * kAx, 2 * kAy), {0, 0, 0}, 0, "scaled below it");
}

TEST_F(SpriteTest, OptionNamesOffsetShrinkAndLayerOverlays) {
    Game_Player& p = GamePlayer();
    p.EightDirectionChips = 1;
    p.Direction = 2;
    p.Pattern = 0;
    // Options are read anywhere in the name; the file starts two characters after the first '>'.
    struct Parse {
        const char* name;
        const char* file;
        int x, opacity, scale, hue;
    };
    const Parse parses[] = {
        {"<<X+=8 OPA=128>>hero.png", "hero.png", 8, 128, 100, 0},
        {"<<HALF QUAT>>a.png", "a.png", 0, 255, 25, 0},
        {"<<X+=-3 HUE=540>>b.png", "b.png", -3, 255, 100, 540},
        {"<<X+=4>ab.png", "b.png", 4, 255, 100, 0},
        {"<<X+=4", "<<X+=4", 4, 255, 100, 0},
        {"plain.png", "plain.png", 0, 255, 100, 0},
    };
    for (const Parse& c : parses) {
        Game_CharacterSprite s(kPlayerSpriteCode);
        EXPECT_EQ(s.ParseGraphicOptions(c.name, 3), c.file) << c.name;
        EXPECT_EQ(s.LayerImages[3].OffsetX, c.x) << c.name;
        EXPECT_EQ(s.LayerImages[3].Opacity, c.opacity) << c.name;
        EXPECT_EQ(s.LayerImages[3].ScalePercent, c.scale) << c.name;
        EXPECT_EQ(s.LayerImages[3].Hue, c.hue) << c.name;
        EXPECT_EQ(s.NeverCull, c.name[0] == '<') << c.name;
    }
    // A shrunk base layer: cells of 8 x 12 from the filtered copy.
    Show("<<HALF>>CharaChip/k0.png");
    Frame();
    const Rgb c = ChipColour(0, 0);
    ExpectNear(Pixel(kAx - 4, kAy - 12), c, 2, "half top left");
    ExpectNear(Pixel(kAx + 3, kAy - 1), c, 2, "half bottom right");
    ExpectNear(Pixel(kAx - 5, kAy - 6), {0, 0, 0}, 0, "half: left of it");
    ExpectNear(Pixel(kAx, kAy - 13), {0, 0, 0}, 0, "half: above it");
    EXPECT_TRUE(sprite->NeverCull);
    // An overlay layer 8 pixels to the right at half opacity.
    Show("CharaChip/k0.png");
    p.SetLayerGraphic(1, "<<X+=8 OPA=128>>CharaChip/over$.png");
    Frame();
    ExpectNear(Pixel(kAx + 4, kAy - 4), {(c.r + 255) / 2, (c.g + 255) / 2, (c.b + 255) / 2}, 2, "overlay over the base");
    ExpectNear(Pixel(kAx + 9, kAy - 4), {128, 128, 128}, 2, "overlay beside the base");
    ExpectNear(Pixel(kAx + 12, kAy - 4), {0, 0, 0}, 0, "right of the overlay");
    ExpectNear(Pixel(kAx, kAy - 10), c, 0, "base above the overlay");
    // "<CLEAR>" keeps only the base.
    p.SetLayerGraphic(0, "<CLEAR>");
    Frame();
    ExpectNear(Pixel(kAx + 9, kAy - 4), {0, 0, 0}, 0, "overlay cleared");
}

TEST_F(SpriteTest, XyArrayImagesTheirErrorsAndTheSizeLimit) {
    Game_Player& p = GamePlayer();
    p.EightDirectionChips = 1;
    p.Direction = 2;
    p.Pattern = 0;
    Show("CharaChip/k0.png");
    // A 4 x 4 overlay from arrays 1..4: opaque, red 200 on the left half, blue 50.
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y) {
            SetXyArrayValue(1, x, y, 255);
            SetXyArrayValue(2, x, y, x < 2 ? 200 : 0);
            SetXyArrayValue(3, x, y, 0);
            SetXyArrayValue(4, x, y, 50);
        }
    p.SetLayerGraphic(1, "<XY_IMAGE/A=1/R=2/G=3/B=4>");
    Frame();
    ExpectNear(Pixel(kAx - 2, kAy - 1), {200, 0, 50}, 0, "left half");
    ExpectNear(Pixel(kAx + 1, kAy - 4), {0, 0, 50}, 0, "right half");
    EXPECT_EQ(sprite->XyWidth, 4);
    EXPECT_EQ(sprite->XyHeight, 4);
    EXPECT_EQ(ErrorCount(), 0) << ErrorLog();
    // A rebuild replaces the cache set of the same key instead of adding one.
    const size_t sets = CharacterImageCache().entries.size();
    SetXyArrayValue(2, 0, 0, 10);
    p.SetLayerGraphic(1, "<XY_IMAGE/A=1/R=2/G=3/B=4>");
    Frame();
    EXPECT_EQ(CharacterImageCache().entries.size(), sets);
    ExpectNear(Pixel(kAx - 2, kAy - 4), {10, 0, 50}, 0, "rebuilt");
    // Missing arrays are listed; with no size the image cannot be made.
    p.SetLayerGraphic(2, "<XYN_IMAGE/A=nothing/R=none>");
    Frame();
    EXPECT_NE(ErrorLog().find("A = XY[\"nothing\"]   R = XY[\"none\"]"), std::string::npos) << ErrorLog();
    EXPECT_EQ(ErrorCount(), 2) << ErrorLog();
    // Sizes past the largest image are refused before anything is allocated.
    p.SetLayerGraphic(3, "<XY_IMAGE/A=1/XSIZE=16384/YSIZE=16384>");
    Frame();
    EXPECT_EQ(ErrorCount(), 3) << ErrorLog();
    p.SetLayerGraphic(3, "<XY_IMAGE/A=1/XSIZE=2000000000/YSIZE=3>");
    Frame();
    EXPECT_EQ(ErrorCount(), 4) << ErrorLog();
    // Neither form: refused by name.
    p.SetLayerGraphic(4, "<XYZ_IMAGE/A=1>");
    Frame();
    EXPECT_EQ(ErrorCount(), 5) << ErrorLog();
    // The base drawing is unharmed.
    ExpectNear(Pixel(kAx, kAy - 20), ChipColour(0, 0), 0, "base");
}

// A base layer and an overlay layer of one character that name the same XY
// image keep a cut each: the base its chip cells (6 x 4 of 16 x 24), the
// overlay the whole image (drawn 120 pixels to the right). One cache set for
// both let the overlay's single cut replace the base's cells, and the base
// drew nothing.
TEST_F(SpriteTest, ABaseAndAnOverlayOfOneXyImageKeepTheirOwnCuts) {
    Game_Player& p = GamePlayer();
    p.EightDirectionChips = 1;
    p.Direction = 8;
    p.Pattern = 2;
    for (int x = 0; x < 6 * kCW; ++x)
        for (int y = 0; y < 4 * kCH; ++y) {
            SetXyArrayValue(5, x, y, 255);
            SetXyArrayValue(6, x, y, 200);
            SetXyArrayValue(7, x, y, 0);
            SetXyArrayValue(8, x, y, 50);
        }
    const std::string image = "<XY_IMAGE/A=5/R=6/G=7/B=8>";
    Show(image);
    p.SetLayerGraphic(1, "<<X+=120>>" + image);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        Frame();
        ExpectNear(Pixel(kAx, kAy - 4), {200, 0, 50}, 0, "the base cell");
        ExpectNear(Pixel(kAx, kAy - kCH - 2), {0, 0, 0}, 0, "above the base cell");
        ExpectNear(Pixel(kAx + 120, kAy - 4), {200, 0, 50}, 0, "the overlay");
        ASSERT_GE(sprite->ImageSet, 1);
        EXPECT_EQ(CharacterImageCache().entries[static_cast<size_t>(sprite->ImageSet)].size(), 1u + 6 * 4);
        EXPECT_EQ(ErrorCount(), 0) << ErrorLog();
    }
}

TEST_F(SpriteTest, MissingDamagedAndOutsideGraphicsDrawNothingAndReportOnce) {
    Game_Player& p = GamePlayer();
    p.EightDirectionChips = 1;
    p.Direction = 2;
    p.Pattern = 0;
    std::ofstream(dir / "game" / "Data" / "CharaChip" / "broken.png") << "not a png";
    for (const char* name : {"CharaChip/missing.png", "CharaChip/broken.png", "../../outside.png",
                             "CharaChip/../../../outside.png", "C:/outside.png"}) {
        SCOPED_TRACE(name);
        const int before = ErrorCount();
        Show(name);
        for (int frame = 0; frame < 3; ++frame) {
            CharacterGraphicsChanged = 1;  // a graphics reload request every frame
            p.ReloadAllGraphics();
            Frame();
            EXPECT_TRUE(sprite->LoadFailed);
            ExpectNear(Pixel(kAx, kAy - 4), {0, 0, 0}, 0, "nothing drawn");
        }
        EXPECT_EQ(ErrorCount(), before + 1) << ErrorLog();
    }
    // A good graphic afterwards draws again.
    Show("CharaChip/k0.png");
    Frame();
    EXPECT_FALSE(sprite->LoadFailed);
    ExpectNear(Pixel(kAx, kAy - 4), ChipColour(0, 0), 0, "drawn");
}

struct LinkCall {
    int kind;
    size_t count;
    double x, y;
};
std::vector<LinkCall> gLinkCalls;

TEST_F(SpriteTest, OffScreenSpritesDrawOnlyTheirLinkedPicturesUnlessNamesCarryOptions) {
    const SpriteHost saved = SpriteHooks();
    SpriteHooks().drawLinkedPictures = [](const PictureLinks& links, int, double x, double y, double,
                                          int kind, bool) { gLinkCalls.push_back({kind, links.size(), x, y}); };
    gLinkCalls.clear();
    Game_Player& p = GamePlayer();
    p.EightDirectionChips = 1;
    p.Direction = 2;
    p.Pattern = 0;
    p.LinkPicture(5, 0, 1);
    p.LinkPicture(6, 1, 1);
    p.LinkPicture(7, 1, 1);
    Show("CharaChip/k0.png");
    // Screen x 360 on a 320-pixel screen: past the one-tile margin.
    Place(44, 10);
    Frame();
    ASSERT_EQ(gLinkCalls.size(), 2u);
    EXPECT_EQ(gLinkCalls[0].kind, 0);
    EXPECT_EQ(gLinkCalls[1].kind, 1);
    EXPECT_EQ(gLinkCalls[1].count, 2u);
    // Inside the margin it is drawn, and Draw leaves the links to the scene.
    gLinkCalls.clear();
    Place(42, 10);
    Frame();
    EXPECT_TRUE(gLinkCalls.empty());
    // One picture by number finds its kind; the anchor is the zoomed position.
    sprite->DrawLinkedPictures(2, 6, false);
    ASSERT_EQ(gLinkCalls.size(), 1u);
    EXPECT_EQ(gLinkCalls[0].kind, 1);
    EXPECT_EQ(gLinkCalls[0].x, 344.0);
    EXPECT_EQ(gLinkCalls[0].y, 96.0);
    gLinkCalls.clear();
    sprite->DrawLinkedPictures(-1, -1, true);
    EXPECT_TRUE(gLinkCalls.empty());
    // A name with options is never culled.
    Show("<<X+=0>>CharaChip/k0.png");
    Place(44, 10);
    Frame();
    EXPECT_TRUE(gLinkCalls.empty());
    // Opacity 0 draws nothing, not even the linked pictures of Draw.
    sprite = std::make_unique<Game_CharacterSprite>(kPlayerSpriteCode);
    Show("CharaChip/k0.png");
    p.Opacity = 0;
    Frame();
    EXPECT_TRUE(gLinkCalls.empty());
    SpriteHooks() = saved;
}

TEST_F(SpriteTest, SceneKeepsOneSpritePerEventBoundByIndex) {
    Game_Map& m = GameMap();
    for (int id : {4, 7, 9}) {
        m.Events.push_back(std::make_unique<Game_Event>(1, Data_MapEvent(id)));
        m.Events.back()->SetGraphic("CharaChip/k0.png");
    }
    m.RebuildEventIndex();
    Game_MapScene& scene = MapScene();
    scene.Rebuild();
    ASSERT_EQ(scene.EventSprites.size(), 3u);
    EXPECT_EQ(scene.FollowerSprites.size(), 5u);
    ASSERT_TRUE(scene.PlayerSprite);
    EXPECT_EQ(scene.SpriteOf(GamePlayer()), scene.PlayerSprite.get());
    EXPECT_EQ(scene.SpriteOf(*m.Events[2]), scene.EventSprites[2].get());
    EXPECT_EQ(scene.EventSprites[1]->OwnerId, 7);
    EXPECT_GE(scene.EventSprites[0]->ImageSet, 1);
    // Removing sprite 1 of 3 leaves the others bound to their new indexes in the old order.
    m.Events.erase(m.Events.begin() + 1);
    m.RebuildEventIndex();
    scene.RemoveEventSprite(1);
    ASSERT_EQ(scene.EventSprites.size(), 2u);
    EXPECT_EQ(scene.EventSprites[0]->OwnerId, 4);
    EXPECT_EQ(scene.EventSprites[1]->OwnerId, 9);
    EXPECT_EQ(scene.EventSprites[1]->Owner(), m.Events[1].get());
    m.Events.push_back(std::make_unique<Game_Event>(1, Data_MapEvent(12)));
    m.RebuildEventIndex();
    scene.AddEventSprite(2);
    EXPECT_EQ(scene.EventSprites[2]->OwnerId, 12);
    EXPECT_EQ(SpriteCodeOfCharacterId(12), 2);
    EXPECT_EQ(SpriteCodeOfCharacterId(kPlayerId), kPlayerSpriteCode);
    EXPECT_EQ(SpriteCodeOfCharacterId(kFirstFollowerId - 2), kFirstFollowerSpriteCode - 2);
}

}  // namespace

namespace {
struct UnlinkCall {
    int picture;
    bool every;
    int character;
};
std::vector<UnlinkCall> gUnlinkCalls;
}  // namespace

TEST_F(SpriteTest, UnlinkingAPictureRemovesTheCharacterFromThePictureSide) {
    const SpriteHost saved = SpriteHooks();
    SpriteHooks().unlinkCharacterFromPictures = [](int picture, bool every, int character) {
        gUnlinkCalls.push_back({picture, every, character});
    };
    Game_Player& p = GamePlayer();
    struct Case {
        int picture, kind;
        bool called, every;
    } const cases[] = {
        {5, -99, true, false},
        {-7, -99, true, false},
        {0, -100, true, true},
        {5, 0, false, false},
        {5, -1, false, false},
        {5, -50, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "picture " << c.picture << " kind " << c.kind);
        gUnlinkCalls.clear();
        p.LinkPicture(c.picture, c.kind, 0);
        ASSERT_EQ(gUnlinkCalls.size(), c.called ? 1u : 0u);
        if (!c.called) continue;
        EXPECT_EQ(gUnlinkCalls[0].every, c.every);
        if (!c.every) {
            EXPECT_EQ(gUnlinkCalls[0].picture, c.picture);
        }
        EXPECT_EQ(gUnlinkCalls[0].character, p.Id);
    }
    SpriteHooks() = saved;
}

namespace {

// Clearing the base graphic of a character with an overlay layer: from data
// version 340 the overlay goes with it; before, only the base layer's image.
TEST_F(SpriteTest, ClearingTheBaseGraphicDropsOverlaysFromVersion340) {
    const struct {
        int version;
        bool overlayKept;
    } cases[] = {{339, true}, {340, false}, {358, false}};
    Game_Player& p = GamePlayer();
    for (const auto& c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version));
        GameDat().SetInt16(15, static_cast<int16_t>(c.version));
        Show("CharaChip/k0.png");
        p.SetLayerGraphic(1, "CharaChip/over$.png");
        Frame();
        ASSERT_EQ(sprite->LayerImageSets.count(1), 1u);
        Show("");
        Frame();
        EXPECT_EQ(sprite->ImageSet, -1);
        EXPECT_EQ(sprite->LayerImageSets.count(0), 0u);
        EXPECT_EQ(sprite->LayerImageSets.count(1), c.overlayKept ? 1u : 0u);
        EXPECT_EQ(p.LayerGraphics.count(1), c.overlayKept ? 1u : 0u);
    }
}

}  // namespace

}  // namespace ZELK_TEST_FILE
