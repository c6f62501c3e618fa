// The system command: tile image entries (the field split, RESET, the missing
// "=>"), folders, the JPEG screenshot and file copies inside the game folder,
// paths outside it refused with a logged box, and the restart through its seam.
#include <filesystem>
#include <fstream>

#include "base/screen.h"
#include "data/file_access.h"
#include "data/game_state.h"
#include "data/gamedat.h"
#include "gamewriter/gamewriter.h"
#include "interp/system_command.h"
#include "interp_fixture.h"
#include "map/game_map.h"
#include "map/tile_renderer.h"
#include "platform/kit_graph.h"

namespace ZELK_TEST_FILE {

using namespace interp_test;
namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class SystemCommandTest : public InterpTest {
protected:
    void Run(int op, const std::string& text) {
        Game_Interpreter in;
        in.Setup({C(10001, {op}, 0, {text}), End()}, -1, -1, -1, -1);
        Frame(in);
    }
    const TileImageList& Images() { return gGameState->tileImages; }
};

TEST(TileImageFieldSplit, FollowsTheSeparatorRules) {
    struct Case {
        const char* rest;
        TileImageFields want;
    };
    const Case cases[] = {
        {"1,0,0/4,10", {"1", "0", "0", "4", "10"}},
        {"1,0,0", {"1", "0", "0", "", ""}},           // no "/": D and E empty
        {"5", {"5", "5", "5", "", ""}},               // no ",": B and C take A's text
        {"3,7", {"3", "7", "7", "", ""}},             // no second ",": C takes B's text
        {"3,7,8/2", {"3", "7", "8", "2", ""}},        // no "," after D
        {"3,7,8/2,5,9", {"3", "7", "8", "2", "5"}},   // E stops at a further ","
        {"3,7/2,5", {"3", "7/2", "5", "", ""}},       // B runs to its ","; no "/" after it
        {"", {"", "", "", "", ""}},
    };
    for (const Case& c : cases) {
        const TileImageFields f = SplitTileImageFields(c.rest);
        EXPECT_EQ(f.a, c.want.a) << c.rest;
        EXPECT_EQ(f.b, c.want.b) << c.rest;
        EXPECT_EQ(f.c, c.want.c) << c.rest;
        EXPECT_EQ(f.d, c.want.d) << c.rest;
        EXPECT_EQ(f.e, c.want.e) << c.rest;
    }
}

TEST_F(SystemCommandTest, TileImageEntriesFillTheListAndAskForATileRefresh) {
    struct Case {
        const char* text;
        size_t entry;
        const char* file;
        int x, y, frames, duration;
    };
    const Case cases[] = {
        {"MapChip/a.png=>1,0,0/4,10", 2, "MapChip/a.png", 0, 0, 4, 10},
        {"b.png=>1,0,0", 2, "b.png", 0, 0, 1, 1},
        {"c.png=>5", 6, "c.png", 5, 5, 1, 1},
        {"d.png=>7,-3,12/0,-5", 8, "d.png", -3, 12, 1, 1},
        {"=>2,1,1/2,3", 3, "", 1, 1, 2, 3},
    };
    for (const Case& c : cases) {
        RunState().tileRendererResetRequested = 0;
        Run(20, c.text);
        ASSERT_GT(Images().Size(), c.entry) << c.text;
        EXPECT_EQ(Images().files[c.entry], c.file) << c.text;
        EXPECT_EQ(Images().xOffsets[c.entry], c.x) << c.text;
        EXPECT_EQ(Images().yOffsets[c.entry], c.y) << c.text;
        EXPECT_EQ(Images().frames[c.entry], c.frames) << c.text;
        EXPECT_EQ(Images().durations[c.entry], c.duration) << c.text;
        EXPECT_EQ(RunState().tileRendererResetRequested, 1) << c.text;
    }
    EXPECT_EQ(Images().Size(), 9u) << "grown to A + 2 entries, never shrunk";
    EXPECT_EQ(ErrorCount(), 0);
    // A of 0 or less, and a tile index no tile can have, change nothing.
    for (const char* text : {"x.png=>0,1,1/1,1", "x.png=>-4", "x.png=>2000000000,0,0/1,1", "x.png=>100032"}) {
        RunState().tileRendererResetRequested = 0;
        Run(20, text);
        EXPECT_EQ(Images().Size(), 9u) << text;
        EXPECT_EQ(RunState().tileRendererResetRequested, 0) << text;
    }
    Run(20, "RESET");
    EXPECT_EQ(Images().Size(), 0u);
    Run(20, "RESET");  // even when empty
    EXPECT_EQ(Images().Size(), 0u);
}

// An entry named anew is tried again at the next tile load, though its image
// failed before (the game may have made it since); other failures are kept.
TEST_F(SystemCommandTest, ATileImageEntryNamedAgainForgetsItsEarlierFailure) {
    for (bool premultiplied : {false, true}) {
        GraphicCache(premultiplied).failed.insert("Data/MapChip/late.png");
        GraphicCache(premultiplied).failed.insert("Data/MapChip/other.png");
    }
    Run(20, "MapChip/late.png=>1,0,0");
    for (bool premultiplied : {false, true}) {
        EXPECT_EQ(GraphicCache(premultiplied).failed.count("Data/MapChip/late.png"), 0u);
        EXPECT_EQ(GraphicCache(premultiplied).failed.count("Data/MapChip/other.png"), 1u);
    }
    ReleaseCachedGraphics();
}

// What the player sees of it: with the tile image mode on (as a loaded save
// brings it; no command switches it), a cell of autotile 2 draws the image of
// entry 1. The image is missing when first drawn; the game makes it; the tile
// stays blank until the entry names the image again, and then shows it.
TEST_F(SystemCommandTest, ATileImageTheGameMadeShowsOnceItsEntryIsNamedAgain) {
    constexpr int T = 16;
    gGameState->tileDrawingSwitch = 1;
    GameDat().SetByte(0, T);
    GameDat().SetByte(36, 3);
    ScreenWidth = 64;
    ScreenHeight = 64;
    ScreenScale = 1;
    Game_Map& map = GameMap();
    map.MapId = 0;
    map.MapData.header.width = 4;
    map.MapData.header.height = 4;
    map.MapData.layerCount = 3;
    map.MapData.ResizeLayers();
    map.MapData.layers[0][1][1] = 200000;
    map.PassageFlags.assign(48, 0);
    map.LoadedPassageFlags = map.PassageFlags;
    const int target = KitMakeScreenGraph(64, 64, 0);
    ASSERT_GT(target, 0);
    auto drawn = [&] {
        KitSetDrawTarget(target);
        KitDrawBox(0, 0, 64, 64, KitMakeColor(0, 0, 0), 1);
        Game_TileRenderer r;
        r.MarkWindowStale();
        r.DrawLayers(0, -1);
        KitSetDrawTarget(target);
        int red = 0, green = 0, blue = 0;
        KitSplitColor(KitGetScreenPixel(T + 8, T + 8), &red, &green, &blue);
        return red;
    };
    Run(20, "MapChip/late.png=>1,0,0");
    EXPECT_EQ(drawn(), 0) << "no image yet";
    std::vector<uint8_t> rgba(static_cast<size_t>(T) * T * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = 230;
        rgba[i + 3] = 255;
    }
    fs::create_directories(dir / "Data" / "MapChip");
    ASSERT_TRUE(gamewriter::WriteFileBytes((dir / "Data" / "MapChip" / "late.png").string(), gamewriter::EncodePng(T, T, rgba)));
    EXPECT_EQ(drawn(), 0) << "the failure is remembered";
    Run(20, "MapChip/late.png=>1,0,0");
    EXPECT_EQ(drawn(), 230) << "named again, the image is tried and drawn";
    ReleaseCachedGraphics();
}

TEST_F(SystemCommandTest, MissingSeparatorsShowTheirBoxAndChangeNothing) {
    Run(20, "a.png 1,0,0");
    EXPECT_EQ(ErrorCount(), 1);
    EXPECT_NE(ErrorLog().find("[MapSetting Error] Not found \"=>\""), std::string::npos) << ErrorLog();
    EXPECT_EQ(Images().Size(), 0u);
    std::ofstream(dir / "from.txt") << "source";
    Run(18, "from.txt to.txt");
    EXPECT_EQ(ErrorCount(), 2);
    EXPECT_NE(ErrorLog().find("[Copy Error] Not found \">>\""), std::string::npos) << ErrorLog();
    EXPECT_FALSE(fs::exists(dir / "to.txt"));
}

TEST_F(SystemCommandTest, FoldersScreenshotsAndCopiesStayInsideTheGameFolder) {
    std::ofstream(dir / "from.txt") << "new text";
    std::ofstream(dir / "to.txt") << "old text";
    Run(16, "Shots");
    EXPECT_TRUE(fs::is_directory(dir / "Shots"));
    Run(18, "from.txt>>to.txt");
    EXPECT_EQ(ReadAll(dir / "to.txt"), "new text") << "the copy replaces the target";
    Run(18, "missing.txt>>to.txt");
    EXPECT_EQ(ReadAll(dir / "to.txt"), "new text") << "a failed copy keeps the target";
    ScreenWidth = 64;
    ScreenHeight = 48;
    Run(17, "Shots/shot.jpg");
    const std::string jpeg = ReadAll(dir / "Shots" / "shot.jpg");
    ASSERT_GE(jpeg.size(), 3u);
    EXPECT_EQ(static_cast<unsigned char>(jpeg[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(jpeg[1]), 0xD8);
    int graph = KitLoadGraph("Shots/shot.jpg");
    ASSERT_GT(graph, 0);
    int w = 0, h = 0;
    KitGetGraphSize(graph, &w, &h);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    EXPECT_EQ(ErrorCount(), 0);

    // Outside the folder: refused with the outside-the-folder box in the log.
    const fs::path outside = dir.parent_path() / (dir.filename().string() + "-outside");
    fs::remove_all(outside);
    fs::create_directories(outside);
    std::ofstream(outside / "secret.txt") << "secret";
    fs::create_directory_symlink(outside, dir / "link");
    const std::string out = outside.string();
    const std::string refused[][2] = {
        {"16", "../escaped"},
        {"16", out + "/made"},
        {"16", "link/made"},
        {"17", "../shot.jpg"},
        {"17", "link/shot.jpg"},
        {"18", "from.txt>>../copy.txt"},
        {"18", out + "/secret.txt>>stolen.txt"},
        {"18", "link/secret.txt>>stolen.txt"},
        {"18", "from.txt>>link/copy.txt"},
    };
    int boxes = ErrorCount();
    for (const auto& r : refused) {
        Run(std::stoi(r[0]), r[1]);
        EXPECT_EQ(ErrorCount(), ++boxes) << r[1];
    }
    EXPECT_NE(ErrorLog().find("link/made"), std::string::npos) << "the refused path is logged";
    EXPECT_FALSE(fs::exists(dir.parent_path() / "escaped"));
    EXPECT_FALSE(fs::exists(outside / "made"));
    EXPECT_FALSE(fs::exists(dir.parent_path() / "shot.jpg"));
    EXPECT_FALSE(fs::exists(outside / "shot.jpg"));
    EXPECT_FALSE(fs::exists(dir.parent_path() / "copy.txt"));
    EXPECT_FALSE(fs::exists(outside / "copy.txt"));
    EXPECT_FALSE(fs::exists(dir / "stolen.txt"));
    fs::remove(dir / "link");
    fs::remove_all(outside);
}

int gRestarts = 0;

TEST_F(SystemCommandTest, RestartGoesThroughItsHookAndOtherOperationsDoNothing) {
    SystemCommandHooks().restart = [] { ++gRestarts; };
    gRestarts = 0;
    Game_Interpreter in;
    in.Setup({C(10001, {14}, 0, {""}), C(10001, {15}, 0, {"x"}), C(10001, {19}, 0, {"a>>b"}), End()}, -1, -1, -1, -1);
    Frame(in);
    SystemCommandHooks().restart = nullptr;
    EXPECT_EQ(gRestarts, 1);
    EXPECT_EQ(ErrorCount(), 0);
    EXPECT_FALSE(fs::exists(dir / "b"));
}

}  // namespace

}  // namespace ZELK_TEST_FILE
