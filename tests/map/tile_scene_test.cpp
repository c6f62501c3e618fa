// The map's drawing on headless frames: tiles and autotile quarters from
// generated tile-set images, priorities across the three passes, zoom and
// screen scale, panorama wrap and fog blending, the scene's draw order as a
// recording, and the chip commands' writes with their autotile patterns.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <fstream>
#include <new>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/screen.h"
#include "core/globals.h"
#include "data/file_access.h"
#include "data/game_state.h"
#include "data/gamedat.h"
#include "data/run_state.h"
#include "gamewriter/gamewriter.h"
#include "map/character_sprite.h"
#include "map/game_map.h"
#include "map/map_host.h"
#include "map/map_chips.h"
#include "map/player.h"
#include "map/scene.h"
#include "map/scene_draw.h"
#include "map/tile_renderer.h"
#include "platform/kit_file.h"
#include "platform/kit_graph.h"
#include "platform/kit_system.h"

namespace ZELK_TEST_FILE {

namespace {

namespace fs = std::filesystem;

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};
std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "(" << c.r << "," << c.g << "," << c.b << ")";
}
bool Near(Rgb a, Rgb e, int tol) {
    return std::abs(a.r - e.r) <= tol && std::abs(a.g - e.g) <= tol && std::abs(a.b - e.b) <= tol;
}

constexpr int T = 16;
// Base tile cell i (8 x 2 cells of 16 px).
Rgb BaseColour(int i) { return {20 + 13 * i, 240 - 11 * i, 30 + 7 * i}; }
// Autotile image cell at (column, row): 2 frames of 8-px quarters, 4 x 10 cells.
Rgb AutoColour(int column, int row) { return {30 + 50 * column, 10 + 24 * row, 200}; }

class TileSceneTest : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("zelk-tiles-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir / "Data" / "MapChip");
        ASSERT_TRUE(SetGameFolder(dir.string()));
        InitGlobals();
        kit::KitOptions options;
        options.headless = true;
        options.errorBox = kit::ErrorBoxPolicy::Confirm;
        ASSERT_TRUE(KitInit(options));
        RunState().runState = RUN_STATE_RUNNING;
        GameDat().SetByte(0, T);
        GameDat().SetByte(36, 3);
        GameDat().SetByte(35, 1);
        ScreenWidth = 160;
        ScreenHeight = 128;
        ScreenScale = 1;
        std::vector<Rgb> base, autos;
        for (int i = 0; i < 16; ++i) base.push_back(BaseColour(i));
        for (int r = 0; r < 10; ++r)
            for (int c = 0; c < 4; ++c) autos.push_back(AutoColour(c, r));
        Cells("MapChip/base.png", 8, 2, T, T, base);
        Cells("MapChip/auto_FRAME=20.png", 4, 10, T / 2, T / 2, autos);
        Game_Map& map = GameMap();
        map.MapId = 0;
        map.MapData.header.width = 10;
        map.MapData.header.height = 8;
        map.MapData.layerCount = 3;
        map.MapData.ResizeLayers();
        map.BaseTileImage = "MapChip/base.png";
        map.AutotileImages[0] = "MapChip/auto_FRAME=20.png";
        map.PassageFlags.assign(48, 0);
        map.LoadedPassageFlags = map.PassageFlags;
        target = KitMakeScreenGraph(320, 256, 0);
        ASSERT_GT(target, 0);
    }
    void TearDown() override {
        SetSceneStepObserver(nullptr);
        ReleaseCachedGraphics();
        KitShutdown();
        ShutdownGlobals();
        fs::remove_all(dir);
    }
    void Cells(const std::string& name, int columns, int rows, int w, int h, const std::vector<Rgb>& colours,
               int alpha = 255) {
        const int W = columns * w, H = rows * h;
        std::vector<uint8_t> rgba(static_cast<size_t>(W) * H * 4);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const Rgb c = colours[static_cast<size_t>((y / h) * columns + x / w) % colours.size()];
                uint8_t* p = &rgba[(static_cast<size_t>(y) * W + x) * 4];
                p[0] = static_cast<uint8_t>(c.r);
                p[1] = static_cast<uint8_t>(c.g);
                p[2] = static_cast<uint8_t>(c.b);
                p[3] = static_cast<uint8_t>(alpha);
            }
        ASSERT_TRUE(gamewriter::WriteFileBytes((dir / "Data" / name).string(), gamewriter::EncodePng(W, H, rgba)));
    }
    void Set(int layer, int x, int y, int32_t v) {
        GameMap().MapData.layers[static_cast<size_t>(layer)][static_cast<size_t>(x)][static_cast<size_t>(y)] = v;
    }
    void Clear(Rgb c = {0, 0, 0}) {
        KitSetDrawTarget(target);
        KitSetDrawBlendMode(KIT_BLEND_NONE, 255);
        KitSetDrawBrightness(255, 255, 255);
        KitDrawBox(0, 0, 320, 256, KitMakeColor(c.r, c.g, c.b), 1);
    }
    // Draws the given passes of a fresh renderer over black.
    void DrawTiles(std::initializer_list<int> passes) {
        Clear();
        Game_TileRenderer r;
        r.MarkWindowStale();
        r.scrollX = GameMap().ScrollX / 4;
        r.scrollY = GameMap().ScrollY / 4;
        for (int p : passes) r.DrawLayers(p, -1);
    }
    Rgb At(int x, int y) {
        KitSetDrawTarget(target);
        int r = 0, g = 0, b = 0;
        KitSplitColor(KitGetScreenPixel(x, y), &r, &g, &b);
        return {r, g, b};
    }
    // The colour a quarter q (0 TL, 1 TR, 2 BL, 3 BR) of pattern digit d in frame f shows.
    static Rgb Quarter(int q, int d, int f) { return AutoColour(2 * f + (q % 2), 2 * d + q / 2); }

    std::string ErrorLogText() const {
        std::ifstream in(dir / "Game_ErrorLog.txt", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    int ErrorBoxCount() const {
        const std::string log = ErrorLogText();
        int n = 0;
        for (size_t p = log.find("--------------------"); p != std::string::npos; p = log.find("--------------------", p + 1))
            ++n;
        return n;
    }

    fs::path dir;
    int target = -1;
};

// The value 3,300,000 names autotile image 31, past the 31 the tile set has:
// nothing is drawn and nothing is read past the renderer's tables, whatever the
// bytes around them hold.
TEST_F(TileSceneTest, AnAutotilePastTheTileSetDrawsNothing) {
    Set(0, 5, 2, 3300000);
    Set(0, 6, 2, 3299999);  // autotile image 30: none loaded, nothing either
    Clear();
    alignas(Game_TileRenderer) static unsigned char storage[sizeof(Game_TileRenderer)];
    std::memset(storage, 1, sizeof storage);
    Game_TileRenderer* r = new (storage) Game_TileRenderer();
    r->MarkWindowStale();
    r->DrawLayers(0, -1);
    r->DrawLayers(1, -1);
    r->~Game_TileRenderer();
    EXPECT_EQ(At(5 * T + 4, 2 * T + 4), (Rgb{0, 0, 0}));
    EXPECT_EQ(At(6 * T + 4, 2 * T + 4), (Rgb{0, 0, 0}));
}

TEST_F(TileSceneTest, BaseTilesAndAutotileQuartersLandOnTheirCells) {
    Set(0, 0, 0, 3);
    Set(0, 2, 1, 12);
    Set(0, 1, 0, 201234);   // autotile 2 (image 0), digits 1 2 3 4
    Set(0, 3, 2, 100000);   // the empty autotile: nothing
    Set(0, 4, 2, 500);      // past the base image: nothing
    Set(0, 5, 2, 3300000);  // an autotile past the tile set: nothing
    Set(0, 6, 3, 5);
    Set(1, 6, 3, 7);        // an upper layer covers the lower one
    DrawTiles({0});
    EXPECT_EQ(At(3, 3), BaseColour(3));
    EXPECT_EQ(At(T - 1, T - 1), BaseColour(3));
    EXPECT_EQ(At(2 * T + 8, T + 8), BaseColour(12));
    const int x0 = T, y0 = 0;
    const int digits[4] = {1, 2, 3, 4};
    for (int q = 0; q < 4; ++q)
        EXPECT_EQ(At(x0 + (q % 2) * 8 + 4, y0 + (q / 2) * 8 + 4), Quarter(q, digits[q], 0)) << "quarter " << q;
    for (int x : {3, 4, 5}) EXPECT_EQ(At(x * T + 8, 2 * T + 8), (Rgb{0, 0, 0})) << "column " << x;
    EXPECT_EQ(At(6 * T + 8, 3 * T + 8), BaseColour(7));
    // Frame 1 after 20 counts of the map's animation (speed from "_FRAME=20").
    GameMap().AnimationCounter = 20;
    DrawTiles({0});
    for (int q = 0; q < 4; ++q)
        EXPECT_EQ(At(x0 + (q % 2) * 8 + 4, y0 + (q / 2) * 8 + 4), Quarter(q, digits[q], 1)) << "quarter " << q;
    GameMap().AnimationCounter = 40;
    DrawTiles({0});
    EXPECT_EQ(At(x0 + 4, 4), Quarter(0, 1, 0)) << "two frames wrap";
}

TEST_F(TileSceneTest, PrioritiesDeferTilesToLaterPassesWithTheLayersAboveThem) {
    GameMap().PassageFlags[32 + 4] = 0x10;   // base tile 4 above the characters
    GameMap().PassageFlags[32 + 5] = 0x100;  // base tile 5 with its row
    Set(0, 1, 1, 2);
    Set(1, 1, 1, 4);
    Set(2, 1, 1, 6);  // priority 0, but above a deferred tile
    Set(0, 3, 2, 5);
    Clear();
    Game_TileRenderer r;
    r.MarkWindowStale();
    r.DrawLayers(0, -1);
    EXPECT_EQ(At(T + 8, T + 8), BaseColour(2));
    EXPECT_EQ(At(3 * T + 8, 2 * T + 8), (Rgb{0, 0, 0}));
    r.DrawLayers(1, 1);  // another row: nothing of row 2
    EXPECT_EQ(At(3 * T + 8, 2 * T + 8), (Rgb{0, 0, 0}));
    r.DrawLayers(1, 2);
    EXPECT_EQ(At(3 * T + 8, 2 * T + 8), BaseColour(5));
    EXPECT_EQ(At(T + 8, T + 8), BaseColour(2)) << "priority 2 waits for the last pass";
    r.DrawLayers(2, -1);
    EXPECT_EQ(At(T + 8, T + 8), BaseColour(6));
}

TEST_F(TileSceneTest, ScreenScaleAndZoomStretchTheCells) {
    Set(0, 2, 1, 9);
    Set(0, 3, 1, 201234);
    struct Case {
        int scale, zoom;
    };
    for (const Case& c : {Case{1, 100}, Case{2, 100}, Case{1, 150}, Case{2, 150}}) {
        SCOPED_TRACE(std::to_string(c.scale) + "x zoom " + std::to_string(c.zoom));
        ScreenScale = c.scale;
        ScreenWidth = 160 * c.scale;
        ScreenHeight = 128 * c.scale;
        GameMap().ZoomPercent = c.zoom;
        GameMap().ZoomX = GameMap().ZoomY = 0;
        DrawTiles({0});
        const double k = c.scale * c.zoom / 100.0;
        // Inside tile (2, 1): game pixels 32..47 x 16..31.
        EXPECT_EQ(At(static_cast<int>(33 * k), static_cast<int>(17 * k)), BaseColour(9));
        EXPECT_EQ(At(static_cast<int>(46 * k), static_cast<int>(30 * k)), BaseColour(9));
        // Bottom-right quarter of the autotile at (3, 1): game pixels 56..63 x 24..31.
        EXPECT_EQ(At(static_cast<int>(57 * k), static_cast<int>(25 * k)), Quarter(3, 4, 0));
        EXPECT_EQ(At(static_cast<int>(31 * k), static_cast<int>(17 * k)), (Rgb{0, 0, 0})) << "left of the tile";
    }
}

// Layers hidden under an opaque tile may be left out, but a tile with clear
// pixels (or one clear autotile quarter) must still show what lies under it,
// and a covering tile drawn only in a later pass hides nothing before it.
TEST_F(TileSceneTest, UpperTilesWithClearPixelsShowTheLayersUnderThem) {
    // Base cells 0..15 opaque, except cell 9: its left half is clear.
    {
        const int W = 8 * T, H = 2 * T;
        std::vector<uint8_t> rgba(static_cast<size_t>(W) * H * 4);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const int cell = (y / T) * 8 + x / T;
                const Rgb c = BaseColour(cell);
                uint8_t* p = &rgba[(static_cast<size_t>(y) * W + x) * 4];
                p[0] = static_cast<uint8_t>(c.r);
                p[1] = static_cast<uint8_t>(c.g);
                p[2] = static_cast<uint8_t>(c.b);
                p[3] = cell == 9 && x % T < T / 2 ? 0 : 255;
                if (p[3] == 0) p[0] = p[1] = p[2] = 0;
            }
        ASSERT_TRUE(gamewriter::WriteFileBytes((dir / "Data" / "MapChip" / "base.png").string(),
                                               gamewriter::EncodePng(W, H, rgba)));
    }
    // Autotile image: quarter cells of row 2 (pattern digit 1, upper half) are clear.
    {
        const int W = 4 * (T / 2), H = 10 * (T / 2);
        std::vector<uint8_t> rgba(static_cast<size_t>(W) * H * 4);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const int column = x / (T / 2), row = y / (T / 2);
                const Rgb c = AutoColour(column, row);
                const bool clear = row == 2;
                uint8_t* p = &rgba[(static_cast<size_t>(y) * W + x) * 4];
                p[0] = clear ? 0 : static_cast<uint8_t>(c.r);
                p[1] = clear ? 0 : static_cast<uint8_t>(c.g);
                p[2] = clear ? 0 : static_cast<uint8_t>(c.b);
                p[3] = clear ? 0 : 255;
            }
        ASSERT_TRUE(gamewriter::WriteFileBytes((dir / "Data" / "MapChip" / "auto_FRAME=20.png").string(),
                                               gamewriter::EncodePng(W, H, rgba)));
    }
    Set(0, 1, 1, 3);
    Set(1, 1, 1, 9);        // left half clear: tile 3 shows there
    Set(0, 2, 1, 4);
    Set(1, 2, 1, 201111);   // quarters of digit 1: the top two are clear
    Set(0, 3, 1, 5);
    Set(1, 3, 1, 202222);   // every quarter opaque: tile 5 hidden
    Set(2, 3, 1, 9);        // and a half-clear tile over the autotile
    Set(0, 4, 1, 6);
    Set(1, 4, 1, 10);
    GameMap().PassageFlags[32 + 10] = 0x10;  // the covering tile waits for the last pass
    Clear();
    Game_TileRenderer r;
    r.MarkWindowStale();
    r.DrawLayers(0, -1);
    EXPECT_EQ(At(4 * T + 8, T + 8), BaseColour(6)) << "covered only later: drawn in the first pass";
    r.DrawLayers(2, -1);
    EXPECT_EQ(At(4 * T + 8, T + 8), BaseColour(10));
    EXPECT_EQ(At(T + 2, T + 8), BaseColour(3));
    EXPECT_EQ(At(T + T - 2, T + 8), BaseColour(9));
    EXPECT_EQ(At(2 * T + 4, T + 4), BaseColour(4)) << "clear quarter";
    EXPECT_EQ(At(2 * T + 4, T + 12), Quarter(2, 1, 0));
    EXPECT_EQ(At(3 * T + 2, T + 8), Quarter(2, 2, 0)) << "under the clear half: the autotile, not tile 5";
    EXPECT_EQ(At(3 * T + 2, T + 4), Quarter(0, 2, 0));
    EXPECT_EQ(At(3 * T + T - 2, T + 8), BaseColour(9));
}

TEST_F(TileSceneTest, ScrollShakeAndLayerCountSetting) {
    Set(0, 2, 2, 1);
    GameMap().ScrollX = 4 * 5;  // 5 pixels right
    GameMap().ScrollY = 4 * 3;
    DrawTiles({0});
    EXPECT_EQ(At(2 * T - 5, 2 * T - 3), BaseColour(1));
    EXPECT_NE(At(2 * T - 6, 2 * T - 3), BaseColour(1));
    GameMap().ShakeOffsetX = 2;
    DrawTiles({0});
    EXPECT_EQ(At(2 * T - 3, 2 * T - 3), BaseColour(1));
    EXPECT_NE(At(2 * T - 4, 2 * T - 3), BaseColour(1));
    GameDat().SetByte(36, 0);
    DrawTiles({0, 2});
    EXPECT_EQ(At(2 * T, 2 * T), (Rgb{0, 0, 0})) << "no layer shown";
}

TEST_F(TileSceneTest, NegativeTileIsReportedOnceAndEndsTheGame) {
    static int boxes = 0, ends = 0;
    boxes = ends = 0;
    ErrorBoxHooks hooks;
    hooks.showBox = [](bool, std::string_view, std::string_view, std::string_view) { ++boxes; };
    SetErrorBoxHooks(hooks);
    MapHost& host = GetMapHost();
    auto* oldEnd = host.endGame;
    host.endGame = [] { ++ends; };
    Set(0, 4, 4, -5);
    Game_TileRenderer r;
    r.MarkWindowStale();
    r.DrawLayers(0, -1);
    r.DrawLayers(2, -1);
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(ends, 1);
    host.endGame = oldEnd;
    SetErrorBoxHooks(ErrorBoxHooks{});
}

TEST_F(TileSceneTest, MissingAndEscapingTileImagesDrawNothingAndReportOnce) {
    static std::vector<std::string> lines;
    lines.clear();
    ErrorBoxHooks hooks;
    hooks.showBox = [](bool, std::string_view l1, std::string_view l2, std::string_view) {
        lines.push_back(std::string(l1) + "|" + std::string(l2));
    };
    SetErrorBoxHooks(hooks);
    GameMap().BaseTileImage = "MapChip/none.png";
    GameMap().AutotileImages[0] = "../../outside.png";
    Set(0, 1, 1, 3);
    Set(0, 2, 1, 204444);
    DrawTiles({0});
    DrawTiles({0});
    EXPECT_EQ(At(T + 8, T + 8), (Rgb{0, 0, 0}));
    EXPECT_EQ(At(2 * T + 8, T + 8), (Rgb{0, 0, 0}));
    ASSERT_EQ(lines.size(), 2u) << "one report per image";
    EXPECT_NE(lines[1].find("../../outside.png"), std::string::npos);
    // An image put in place afterwards stays refused until the graphic caches
    // are released; then it is loaded, and a name that still fails is reported
    // once more.
    Cells("MapChip/none.png", 8, 2, T, T, {BaseColour(5)});
    DrawTiles({0});
    EXPECT_EQ(At(T + 8, T + 8), (Rgb{0, 0, 0})) << "refused until a release";
    ReleaseCachedGraphics();
    DrawTiles({0});
    DrawTiles({0});
    EXPECT_EQ(At(T + 8, T + 8), BaseColour(5));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[2].find("../../outside.png"), std::string::npos);
    SetErrorBoxHooks(ErrorBoxHooks{});
}

// Tile image mode: each entry of the game state's list (entry = tile index + 1)
// is drawn from its own image, frame by frame, at its offsets.
class TileImageModeTest : public TileSceneTest {
protected:
    void SetUp() override {
        TileSceneTest::SetUp();
        gGameState->tileDrawingSwitch = 1;
        Cells("MapChip/two.png", 1, 2, T, T, {kFrame0, kFrame1});
        Cells("MapChip/big.png", 1, 1, 24, 24, {kBig});
        Cells("MapChip/one.png", 1, 1, T, T, {kOne});
        Entry(2, "MapChip/two.png", 0, 0, 2, 10);   // autotile 2 (tile index 1)
        Entry(33, "MapChip/big.png", 4, -8, 1, 1);  // base tile 0 (tile index 32)
        Entry(1, "MapChip/one.png", 0, 0, 1, 1);    // the empty autotile's own entry
    }
    void Entry(size_t j, const std::string& file, int x, int y, int frames, int duration) {
        TileImageList& l = gGameState->tileImages;
        if (l.Size() <= j) {
            l.files.resize(j + 1);
            l.xOffsets.resize(j + 1, 0);
            l.yOffsets.resize(j + 1, 0);
            l.frames.resize(j + 1, 1);
            l.durations.resize(j + 1, 1);
        }
        l.files[j] = file;
        l.xOffsets[j] = x;
        l.yOffsets[j] = y;
        l.frames[j] = frames;
        l.durations[j] = duration;
    }
    static constexpr Rgb kFrame0{200, 40, 40}, kFrame1{40, 200, 40}, kBig{40, 40, 200}, kOne{220, 220, 20};
    static constexpr Rgb kBlack{0, 0, 0};
};

TEST_F(TileImageModeTest, EntriesDrawTheirFramesAtTheirOffsets) {
    Set(0, 1, 1, 200000);  // entry 2, whatever the pattern
    Set(0, 3, 2, 0);       // entry 33: 24 x 24 shifted by (4, -8)
    Set(0, 5, 1, 104444);  // never drawn
    Set(0, 6, 1, 101111);  // entry 1, but every layer of the cell is an empty autotile: skipped
    Set(0, 7, 1, 101111);  // entry 1 drawn: the cell holds something else too
    Set(1, 7, 1, 5);       // entry 38 has no image: nothing
    Set(0, 8, 1, 300000);  // entry 3 has no image: nothing
    DrawTiles({0});
    EXPECT_EQ(At(T + 1, T + 1), kFrame0);
    EXPECT_EQ(At(2 * T - 1, 2 * T - 1), kFrame0);
    EXPECT_EQ(At(3 * T + 4, 2 * T - 8), kBig);
    EXPECT_EQ(At(3 * T + 27, 2 * T + 15), kBig);
    EXPECT_EQ(At(3 * T + 3, 2 * T - 8), kBlack) << "left of the offset";
    EXPECT_EQ(At(3 * T + 28, 2 * T + 16), kBlack) << "past the image's own size";
    EXPECT_EQ(At(5 * T + 8, T + 8), kBlack);
    EXPECT_EQ(At(6 * T + 8, T + 8), kBlack);
    EXPECT_EQ(At(7 * T + 8, T + 8), kOne);
    EXPECT_EQ(At(8 * T + 8, T + 8), kBlack);
    // Frame 1 after one frame duration (10 counts), back to 0 after two.
    GameMap().AnimationCounter = 10;
    DrawTiles({0});
    EXPECT_EQ(At(T + 8, T + 8), kFrame1);
    GameMap().AnimationCounter = 20;
    DrawTiles({0});
    EXPECT_EQ(At(T + 8, T + 8), kFrame0);
}

TEST_F(TileImageModeTest, PrioritiesScrollShakeAndScale) {
    GameMap().PassageFlags[2] = 0x10;  // entry 2 waits for the last pass
    Set(0, 1, 1, 200000);
    Set(0, 2, 1, 0);
    Clear();
    {
        Game_TileRenderer r;
        r.MarkWindowStale();
        r.DrawLayers(0, -1);
        EXPECT_EQ(At(T + 8, T + 8), kBlack);
        EXPECT_EQ(At(2 * T + 8, T + 8), kBig);
        r.DrawLayers(2, -1);
        EXPECT_EQ(At(T + 8, T + 8), kFrame0);
    }
    GameMap().PassageFlags[2] = 0;
    GameMap().ScrollX = 4 * 5;
    GameMap().ShakeOffsetY = 3;
    DrawTiles({0});
    EXPECT_EQ(At(T - 5, T + 3), kFrame0);
    EXPECT_EQ(At(T - 6, T + 3), kBlack);
    EXPECT_EQ(At(T + 2, T + 2), kBlack) << "shaken down by 3";
    GameMap().ScrollX = 0;
    GameMap().ShakeOffsetY = 0;
    ScreenScale = 2;
    ScreenWidth = 320;
    ScreenHeight = 256;
    DrawTiles({0});
    EXPECT_EQ(At(2 * T + 1, 2 * T + 1), kFrame0);
    EXPECT_EQ(At(4 * T - 1, 4 * T - 1), kFrame0);
    EXPECT_EQ(At(4 * T + 1, 2 * T + 1), kBlack) << "the frame keeps its own size, stretched";
}

TEST_F(TileImageModeTest, ChipChangesRebuildTheRunTableOnlyWhenAsked) {
    Game_TileRenderer r;
    r.MarkWindowStale();
    Clear();
    r.DrawLayers(0, -1);
    EXPECT_EQ(At(4 * T + 8, T + 8), kBlack);
    // A cell filled behind the run table's back stays skipped...
    Set(0, 4, 1, 200000);
    RunState().mapChipsChanged = 0;
    Clear();
    r.DrawLayers(0, -1);
    EXPECT_EQ(At(4 * T + 8, T + 8), kBlack);
    // ...until the chip commands raise the redraw request.
    RunState().mapChipsChanged = 1;
    Clear();
    r.DrawLayers(0, -1);
    EXPECT_EQ(At(4 * T + 8, T + 8), kFrame0);
    EXPECT_EQ(RunState().mapChipsChanged, 0) << "the rebuild clears the request";
}

TEST_F(TileSceneTest, TileMaskModeDrawsTheTilesThroughTheMaskScreen) {
    Set(0, 1, 1, 3);
    ASSERT_EQ(KitCreateMaskScreen(), 0);
    KitFillMaskScreen(1);  // everything blocked where the mask is used
    SpriteHooks().maskScreenActive = [] { return true; };
    for (int mode : {1, 0, -1}) {
        gGameState->tileMaskMode = mode;
        KitUseMaskScreen(mode == 1 ? 0 : 1);  // the opposite of what the mode asks
        DrawTiles({0});
        EXPECT_EQ(At(T + 8, T + 8), (mode == 1 ? Rgb{0, 0, 0} : BaseColour(3))) << "mode " << mode;
    }
    // Without the mask screen the mode leaves the switch alone.
    SpriteHooks().maskScreenActive = nullptr;
    gGameState->tileMaskMode = 1;
    KitUseMaskScreen(0);
    DrawTiles({0});
    EXPECT_EQ(At(T + 8, T + 8), BaseColour(3));
    KitUseMaskScreen(0);
}

// A panorama or fog number past the system database's images shows nothing
// and reports the missing image, each once.
TEST_F(TileSceneTest, APanoramaOrFogNumberPastTheDatabaseReportsTheMissingImage) {
    Game_State& gs = LiveGameState();
    gs.panoramaImage = 40;
    gs.fogImage = 41;
    Game_Panorama pano;
    Game_Fog fog;
    Clear();
    pano.Draw();
    fog.Draw();
    pano.Draw();
    fog.Draw();
    EXPECT_EQ(At(5, 5), (Rgb{0, 0, 0}));
    const std::string log = ErrorLogText();
    for (const char* number : {"40", "41"}) EXPECT_NE(log.find(number), std::string::npos) << number << ": " << log;
    EXPECT_EQ(ErrorBoxCount(), 2) << log;
}

TEST_F(TileSceneTest, PanoramaWrapsFromItsOffsetAndFogAddsOverIt) {
    // A 40 x 30 panorama of four quadrants.
    const std::vector<Rgb> quads = {{200, 0, 0}, {0, 200, 0}, {0, 0, 200}, {200, 200, 0}};
    Cells("Picture/pano.png", 2, 2, 20, 15, quads);
    Cells("Picture/fog.png", 1, 1, 40, 30, {{40, 30, 20}});
    Game_State& gs = LiveGameState();
    gs.panoramaImage = -2;
    gs.panoramaName = "Picture/pano.png";
    gs.panoramaValue67 = 8 * 10;  // 10 pixels a frame to the right
    gs.panoramaValue68 = 0;
    gs.panoramaValue = 0;
    Game_Panorama pano;
    Clear();
    pano.Draw();  // switches, scrolls once: point (0, 0) of the image at (10, 0)
    EXPECT_EQ(pano.offsetX, 80);
    EXPECT_EQ(At(10, 0), quads[0]);
    EXPECT_EQ(At(29, 14), quads[0]);
    EXPECT_EQ(At(30, 0), quads[1]);
    EXPECT_EQ(At(5, 5), quads[1]) << "the right edge wraps to the left";
    EXPECT_EQ(At(5, 20), quads[3]);
    EXPECT_EQ(At(45, 5), (Rgb{0, 0, 0})) << "an image smaller than the screen covers its own size";
    // Parallax 1 follows the map scroll like the tiles.
    gs.panoramaValue = 1;
    GameMap().ScrollX = 4 * 6;
    pano.UpdateScroll();
    EXPECT_EQ(pano.offsetX / 8, (10 + 10 - 6 + 40) % 40);
    // The fog adds over what is drawn.
    gs.fogImage = -2;
    gs.fogName = "Picture/fog.png";
    gs.fogValue62 = gs.fogValue63 = 0;
    gs.fogValue64 = 1;
    gs.fogValue65 = 255;
    Game_Fog fog;
    Clear({100, 100, 100});
    fog.Draw();
    EXPECT_TRUE(Near(At(3, 3), {140, 130, 120}, 1)) << At(3, 3);
    gs.fogValue65 = 128;
    Clear({100, 100, 100});
    fog.Draw();
    EXPECT_TRUE(Near(At(3, 3), {120, 115, 110}, 1)) << At(3, 3);
    // Scale 2: the panorama's quadrants double.
    ScreenScale = 2;
    ScreenWidth = 320;
    ScreenHeight = 256;
    gs.panoramaValue = 0;
    GameMap().ScrollX = 0;
    Game_Panorama big;
    gs.panoramaValue67 = 0;
    Clear();
    big.Draw();
    EXPECT_EQ(At(39, 29), quads[0]);
    EXPECT_EQ(At(41, 29), quads[1]);
    EXPECT_EQ(At(39, 31), quads[2]);
}

// ---- the draw order ---------------------------------------------------------------

std::vector<std::string> gSteps;
void Record(SceneStep step, int a, int b) {
    switch (step) {
    case SceneStep::ToneBrightness: break;
    case SceneStep::PictureList: gSteps.push_back("pictures " + std::to_string(a)); break;
    case SceneStep::Panorama: gSteps.push_back("panorama"); break;
    case SceneStep::Tiles: gSteps.push_back("tiles " + std::to_string(a) + " " + std::to_string(b)); break;
    case SceneStep::LinkedPictures:
        gSteps.push_back("linked " + std::to_string(a) + " " + std::to_string(b));
        break;
    case SceneStep::Character: gSteps.push_back("char " + std::to_string(a)); break;
    case SceneStep::Shadow: gSteps.push_back("shadow " + std::to_string(a)); break;
    case SceneStep::SorterBuild: gSteps.push_back("sorter"); break;
    case SceneStep::Fog: gSteps.push_back("fog"); break;
    }
}

TEST_F(TileSceneTest, SceneDrawsInItsLayerOrderWithRowsBetweenCharacters) {
    Game_Map& map = GameMap();
    // Three events: 0 on tile row 2, 1 on row 4, 2 on row 2 passing through;
    // the player on row 3; the five followers at (0, 0), on row 0.
    const int rows[3] = {2, 4, 2};
    for (int i = 0; i < 3; ++i) {
        Data_MapEvent rec(i);
        rec.x = 1 + 2 * i;
        rec.y = rows[i];
        map.Events.push_back(std::make_unique<Game_Event>(0, rec));
        map.Events.back()->MoveTo(2 * rec.x, 2 * rows[i], 1);
    }
    map.Events[2]->PassThrough = 1;
    map.RebuildEventIndex();
    GamePlayer().MoveTo(8, 6, 1);
    MapScene().Init();
    gSteps.clear();
    SetSceneStepObserver(Record);
    Clear();
    MapScene().Draw();
    SetSceneStepObserver(nullptr);
    ASSERT_GE(gSteps.size(), 12u);
    const std::vector<std::string> head = {
        "pictures 1", "panorama", "pictures 2", "tiles 0 -1", "pictures 3", "linked -10 -1", "linked -11 -1",
        "linked -12 -1", "linked -13 -1", "linked -14 -1", "linked -15 -1", "linked 0 -1", "linked 1 -1",
        "linked 2 -1", "sorter"};
    EXPECT_EQ(std::vector<std::string>(gSteps.begin(), gSteps.begin() + static_cast<long>(head.size())), head);
    const std::vector<std::string> tail = {"pictures 4", "tiles 2 -1", "pictures 5", "fog"};
    EXPECT_EQ(std::vector<std::string>(gSteps.end() - static_cast<long>(tail.size()), gSteps.end()), tail);
    // The middle: the pass-through event first (list 0), then rows from the
    // top: characters of a row, that row's tiles, then the next row's shadows.
    std::vector<std::string> middle;
    for (size_t i = head.size(); i + tail.size() < gSteps.size(); ++i) {
        const std::string& s = gSteps[i];
        if (s.rfind("tiles 1 ", 0) == 0) {
            const int row = std::stoi(s.substr(8));
            if (row > 5) continue;  // rows below the characters
        }
        middle.push_back(s);
    }
    std::vector<std::string> expected = {
        // List 0: the pass-through event, its shadow and links around it.
        "shadow 2", "linked 2 0", "char 2", "linked 2 1",
        // List 1 from the top: the row above the map, then row 0's followers
        // (the player's list) with row 0's tiles over them.
        "tiles 1 -2"};
    const char* block[4] = {"shadow %d", "linked %d 0", "char %d", "linked %d 1"};
    for (const char* form : block)
        for (int code = -15; code <= -11; ++code) {
            char text[32];
            std::snprintf(text, sizeof text, form, code);
            expected.push_back(text);
        }
    for (const char* s2 : {"tiles 1 0", "tiles 1 1", "shadow 0", "linked 0 0", "char 0", "linked 0 1", "tiles 1 2",
                           "shadow -10", "linked -10 0", "char -10", "linked -10 1", "tiles 1 3", "shadow 1",
                           "linked 1 0", "char 1", "linked 1 1", "tiles 1 4", "tiles 1 5"})
        expected.push_back(s2);
    EXPECT_EQ(middle, expected);
}

// ---- chips ---------------------------------------------------------------------------

TEST_F(TileSceneTest, SetMapChipsWritesTheRectangleAndRecomputesTheRingAroundIt) {
    Game_Map& map = GameMap();
    auto at = [&](int x, int y) { return map.MapData.layers[0][static_cast<size_t>(x)][static_cast<size_t>(y)]; };
    // A 1 x 1 autotile among other tiles becomes pattern 0000.
    SetMapChips(1, 4, 4, 1, 1, 3);
    EXPECT_EQ(at(4, 4), 400000);
    ASSERT_EQ(map.PendingGridRects.size(), 1u);
    EXPECT_EQ(map.PendingGridRects[0].x1, 3);
    EXPECT_EQ(map.PendingGridRects[0].y2, 6);
    // Next to the map edge the outside counts as the same autotile.
    SetMapChips(1, 0, 0, 1, 1, 3);
    EXPECT_EQ(at(0, 0), 404120);
    // A 5 x 5 rectangle keeps 4444 inside, its border recomputed.
    SetMapChips(1, 2, 1, 5, 5, 2);
    EXPECT_EQ(at(4, 3), 304444);
    EXPECT_EQ(at(2, 1), 300214) << "top-left corner";
    EXPECT_EQ(at(4, 1), 302244) << "top edge";
    EXPECT_EQ(at(6, 5), 304120) << "bottom-right corner";
    // Plain chips, the empty chip, refusals.
    SetMapChips(1, 9, 7, 3, 3, 32);
    EXPECT_EQ(at(9, 7), 0);
    SetMapChips(1, 8, 7, 1, 1, 0);
    EXPECT_EQ(at(8, 7), 104444) << "the empty chip is not recomputed";
    SetMapChips(0, 1, 1, 1, 1, 40);
    SetMapChips(4, 1, 1, 1, 1, 40);
    SetMapChips(1, 10, 1, 1, 1, 40);
    SetMapChips(1, 1, 1, 1, 1, 48);  // not below the flag count
    EXPECT_EQ(map.MapData.layers[0][1][1], 100000);
    EXPECT_EQ(map.PassageGridDirty, 1) << "past 80 % of the map the whole grid is rebuilt";
    // Chip settings: one chip, then all back.
    SetMapChipSetting(false, 33, 15);
    EXPECT_EQ(map.PassageFlags[33], 15);
    EXPECT_EQ(RunState().tileRendererResetRequested, 1);
    SetMapChipSetting(true, 0, 0);
    EXPECT_EQ(map.PassageFlags[33], 0);
}

// A layer that holds fewer cells than the map's size says (the header and the
// layers parted) is written only where it has cells: a rectangle over the
// whole size is cut to them, one past them writes nothing, and an autotile at
// the layer's edge takes the missing cells as the outside. Under the
// sanitizers a write past the cells fails this test.
TEST_F(TileSceneTest, SetMapChipsWritesOnlyTheCellsItsLayerHolds) {
    Game_Map& map = GameMap();
    auto& layer = map.MapData.layers[0];
    layer.resize(6);
    for (auto& column : layer) column.resize(4);
    SetMapChips(1, 8, 6, 1, 1, 40);
    SetMapChips(1, 0, 0, 10, 8, 40);
    for (int x = 0; x < 6; ++x)
        for (int y = 0; y < 4; ++y) EXPECT_EQ(layer[static_cast<size_t>(x)][static_cast<size_t>(y)], 8) << x << "," << y;
    SetMapChips(1, 5, 3, 1, 1, 3);
    // Open to the tiles left and above (0), closed to the right and below,
    // where the layer has no cells (2, 1, 4).
    EXPECT_EQ(layer[5][3], 400214);
    ASSERT_EQ(layer.size(), 6u);
    for (const auto& column : layer) EXPECT_EQ(column.size(), 4u);
}

}  // namespace

}  // namespace ZELK_TEST_FILE
