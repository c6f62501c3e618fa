// The file loaders over a game folder built by the game-folder writer: every
// field comes back; truncated, garbage and oversized files are refused cleanly;
// the .common import appends, refuses parent steps and damaged files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>

#include "catalogue/catalogue.h"
#include "base/text.h"
#include "data/file_access.h"
#include "core/loader.h"
#include "data/database.h"
#include "data/tileset.h"
#include "gamewriter/gamewriter.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Writes small game folders from JSON descriptions, loads them back through the real loaders and
// compares the result with what was described. Other tests damage, replace or enlarge the written
// files and check that the load is refused with the right message. The loaders report through a
// message box hook, which here collects the texts in one list shared by all tests, so it is
// cleared before a load whose boxes are counted. Build must run before a load, since it both
// writes the files and points the game folder at them. The loaders fill global tables, which the
// fixture resets before and after each test.
struct MessageBoxes {
    static std::vector<std::string>& Texts() {
        static std::vector<std::string> texts;
        return texts;
    }
    // Drops the first string and keeps the second, so the tests compare only the latter.
    static void Hook(const std::string&, const std::string& text) { Texts().push_back(text); }
};

// A temporary game folder and fresh data globals for each test.
class LoaderTest : public ::testing::Test {
protected:
    // Saves the global settings before anything changes them, then starts from empty tables and an
    // empty box list.
    void SetUp() override {
        // The process id and the test name keep test programs running side by side out of each
        // other's folders.
        root_ = fs::temp_directory_path() / ("zelk-loader-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
        keptFolder_ = GameFolder();
        keptCodePage_ = CodePageIndex;
        keptLanguage_ = UiLanguage;
        ResetGameDat();
        ResetCommonEventTables();
        ResetGlobalTilesetTable();
        DataStream().Reset();
        MessageBoxes::Texts().clear();
        SetDataMessageBoxHook(&MessageBoxes::Hook);
    }
    // Takes the hook out first, then restores the saved settings and resets the tables, so the
    // next test does not see this one's data.
    void TearDown() override {
        SetDataMessageBoxHook(nullptr);
        // An empty saved folder means none was set before this test, and it is not handed to
        // SetGameFolder.
        if (!keptFolder_.empty()) SetGameFolder(keptFolder_);
        CodePageIndex = keptCodePage_;
        UiLanguage = keptLanguage_;
        ResetGameDat();
        ResetCommonEventTables();
        ResetGlobalTilesetTable();
        DataStream().Reset();
        fs::remove_all(root_);
    }

    // A failed ASSERT in here leaves only this helper; the calling test goes on with the failure
    // recorded.
    void Build(const json& description) {
        std::string error;
        ASSERT_TRUE(gamewriter::WriteGameFolder(description, root_.string(), &error)) << error;
        ASSERT_TRUE(SetGameFolder(root_.string()));
    }
    fs::path Basic(const char* name) const { return root_ / "Data" / "BasicData" / name; }
    // Gives an empty vector when the file cannot be opened, so callers that depend on the contents
    // check the size first.
    static std::vector<uint8_t> Bytes(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    // Replaces the whole file and makes its folder if needed; truncation matters when a shorter
    // version follows a longer one.
    static void Put(const fs::path& p, const std::vector<uint8_t>& bytes) {
        fs::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    fs::path root_;
    // The three kept values hold what SetUp found, for TearDown to put back.
    std::string keptFolder_;
    int keptCodePage_ = 0;
    int keptLanguage_ = 1;
};

// Parses anew on each call, so a test may change its copy freely. The values are spread out so
// that a field read from the wrong place gives a visibly different number. The command lists leave
// out the closing command, and the second layer gives just one cell, so the checks also cover what
// gets filled in.
json FullDescription() {
    return json::parse(R"({
      "basic": {"title": "Loader Test", "dataVersion": 331, "screenWidth": 800, "screenHeight": 600,
                "bytes": {"0": 16, "35": 0, "36": 2}, "int16": {"22": 1234}, "strings": {"3": "Gothic", "13": "last"},
                "furtherStrings": ["a", "b", "c", "d"], "uiLanguage": 0, "utf8GameData": 1, "optionValue": 5,
                "start": {"map": 1, "x": 2, "y": 1, "direction": 8}},
      "commonEvents": [
        {"name": "First", "startKind": 1, "commands": [{"code": 101, "strings": ["hi"]}]},
        {"name": "Par", "startKind": 2, "comparison": 6, "conditionVar": 1600003, "conditionValue": 5,
         "returnSlot": 7, "memo": "note",
         "commands": [{"code": 121, "args": [1600001, 1, 0, 12], "indent": 1, "extra": [1, 2, 3]},
                      {"code": 201, "args": [-1], "route": {"options": [1, 2, 3, 4, 5, 6],
                                                           "steps": [{"code": 9, "args": [1, -2], "text": "go"}]}}]}
      ],
      "tilesets": {"format": 4, "sets": [
        {"name": "Field", "images": ["Data/MapChip/a.png", "Data/MapChip/b.png"],
         "tags": [0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33],
         "flags": [512,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,15,16]}]},
      "maps": [
        {"id": 1, "file": "MapData/Test.mps", "name": "Town", "tileset": 0, "width": 3, "height": 2, "layerCount": 2,
         "layers": [[[1, 2, 3], [4, 5, 6]], [[7]]],
         "events": [
           {"id": 5, "name": "npc", "x": 2, "y": 1, "extra": [9, 8],
            "pages": [
              {"graphic": -1, "graphicName": "npc.png", "display": [4, 0, 128, 1], "start": 3,
               "conditions": [{"op": 1, "var": 1000050, "value": 2}],
               "route": {"options": [2, 3, 4, 5, 6, 7], "steps": [{"code": 1, "args": [], "text": ""}]},
               "commands": [{"code": 101, "strings": ["one"], "extra": [4]}], "extra": [1, 2, 3, 4]},
              {"graphic": 12, "commands": []}
            ]}
         ]}
      ],
      "commonFiles": [{"file": "Data/Three.common", "utf8": true, "events": [
         {"name": "X"}, {"name": "Y", "startKind": 3}, {"name": "Z"}]}]
    })");
}

}  // namespace

TEST_F(LoaderTest, WrittenFolderLoadsBackEveryField) {
    Build(FullDescription());
    ASSERT_TRUE(LoadStartupData());

    const Data_GameDat& g = GameDat();
    EXPECT_EQ(g.loadState, 1);
    EXPECT_EQ(GameDataVersion(), 331);
    EXPECT_EQ(g.String(0), "Loader Test");
    // The screen size has names in the description but is stored as the 16-bit settings 16 and 17.
    EXPECT_EQ(g.Int16(16), 800);
    EXPECT_EQ(g.Int16(17), 600);
    EXPECT_EQ(g.Int16(22), 1234);
    EXPECT_EQ(g.Byte(0), 16);
    EXPECT_EQ(g.Byte(36), 2);
    EXPECT_EQ(g.String(3), "Gothic");
    EXPECT_EQ(g.String(13), "last");
    EXPECT_EQ(g.String(2).size(), 12u);
    EXPECT_EQ(g.WideString(3), u"Gothic");
    EXPECT_EQ(g.furtherStrings[3], "d");
    // The description gives just optionValue; the flag beside it must come back as set.
    EXPECT_EQ(g.optionFlag, 1);
    EXPECT_EQ(g.optionValue, 5);
    EXPECT_EQ(g.startMapId, 1);
    EXPECT_EQ(g.startX, 2);
    EXPECT_EQ(g.startY, 1);
    EXPECT_EQ(g.startDirection, 8);
    // The language in Game.dat overwrites the global one, which is why the fixture saves and
    // restores it.
    EXPECT_EQ(UiLanguage, 0);

    const Data_CommonEventTable& t = CommonEventTable();
    // ASSERT and not EXPECT, because the lines below index into the records.
    ASSERT_EQ(t.Size(), 2);
    EXPECT_EQ(t.records[0].StartKind(), 1);
    EXPECT_EQ(CommonEventIdByName().at("Par"), 1);
    const Data_CommonEvent& par = t.records[1];
    EXPECT_EQ(par.id, 1);
    // Two values share the byte: comparison 6 in the high four bits and start kind 2 in the low
    // four, so 6 * 16 + 2 = 0x62.
    EXPECT_EQ(par.startCondition, 0x62);
    EXPECT_EQ(par.conditionVar, 1600003);
    EXPECT_EQ(par.conditionValue, 5);
    EXPECT_EQ(par.returnSlot, 7);
    EXPECT_EQ(par.memo, "note");
    // Two commands were described; the third is the end-of-list command checked below.
    ASSERT_EQ(par.commands.size(), 3u);
    // The command code is the first element of args, so code 121 with four arguments gives five
    // values.
    EXPECT_EQ(par.commands[0].args, (std::vector<int32_t>{121, 1600001, 1, 0, 12}));
    EXPECT_EQ(par.commands[0].indent, 1);
    EXPECT_EQ(par.commands[0].extraBytes, (std::vector<uint8_t>{1, 2, 3}));
    ASSERT_EQ(par.commands[1].routes.size(), 1u);
    EXPECT_EQ(par.commands[1].routes[0].options, (std::array<uint8_t, 6>{1, 2, 3, 4, 5, 6}));
    ASSERT_EQ(par.commands[1].routes[0].size(), 1u);
    // The -2 checks that route arguments keep their sign.
    EXPECT_EQ(par.commands[1].routes[0].Step(0).args, (std::vector<int32_t>{1, -2}));
    EXPECT_EQ(par.commands[1].routes[0].Step(0).text, "go");
    EXPECT_EQ(par.commands[2].Code(), kEndOfListCode);

    const Data_TilesetTable& ts = GlobalTilesetTable();
    ASSERT_EQ(ts.records.size(), 1u);
    EXPECT_EQ(ts.records[0].name, "Field");
    EXPECT_EQ(ts.records[0].images[1], "Data/MapChip/b.png");
    EXPECT_EQ(ts.records[0].tileTags.size(), 34u);
    EXPECT_EQ(ts.records[0].tileFlags[32], 15);
    EXPECT_EQ(ts.records[0].tileFlags[0], 512);

    Data_Map m;
    ASSERT_TRUE(m.LoadFile("MapData/Test.mps", 1));
    EXPECT_EQ(m.header.name, "Town");
    EXPECT_EQ(m.header.width, 3);
    EXPECT_EQ(m.header.height, 2);
    EXPECT_EQ(m.layerCount, 2);
    // Cells are indexed layer, x, y, while the description lists rows. The 3 at the end of the
    // first row is therefore [0][2][0], and the 4 that starts the second row is [0][0][1].
    EXPECT_EQ(m.layers[0][0][0], 1);
    EXPECT_EQ(m.layers[0][2][0], 3);
    EXPECT_EQ(m.layers[0][0][1], 4);  // rows are y
    EXPECT_EQ(m.layers[1][0][0], 7);
    // The second layer describes only its first cell; the others must hold the cleared value and
    // not 0.
    EXPECT_EQ(m.layers[1][2][1], Data_Map::kClearedCell);
    ASSERT_EQ(m.events.size(), 1u);
    const Data_MapEvent& e = m.events[0];
    EXPECT_EQ(e.id, 5);
    EXPECT_EQ(e.name, "npc");
    EXPECT_EQ(e.extra, (std::vector<uint8_t>{9, 8}));
    ASSERT_EQ(e.pages.size(), 2u);
    const Data_EventPage& p = e.pages[0];
    EXPECT_EQ(p.graphicName, "npc.png");
    EXPECT_EQ(p.display, (std::array<uint8_t, 4>{4, 0, 128, 1}));
    // The page's "start" value of 3 comes back in the field named conditionHead.
    EXPECT_EQ(p.conditionHead, 3);
    // The operator was described as 1 and is stored as 0x11, so the low four bits are in use as
    // well.
    EXPECT_EQ(p.conditionOps[0], 0x11);
    EXPECT_EQ(p.conditionVars[0], 1000050);
    EXPECT_EQ(p.conditionValues[0], 2);
    EXPECT_EQ(p.route.options, (std::array<uint8_t, 6>{2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(p.route.size(), 1u);
    EXPECT_EQ(p.commands[0].strings, (std::vector<std::string>{"one"}));
    EXPECT_EQ(p.commands[0].extraBytes, (std::vector<uint8_t>{4}));
    EXPECT_EQ(p.commands.back().Code(), kEndOfListCode);
    EXPECT_EQ(p.extra, (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(e.pages[1].graphic, 12);
    // A page described with no commands still ends with the end-of-list command.
    EXPECT_EQ(e.pages[1].commands.size(), 1u);
    // A load that succeeds must show no box at all.
    EXPECT_TRUE(MessageBoxes::Texts().empty());
}

TEST_F(LoaderTest, CodePageGameReadsItsTexts) {
    json d = FullDescription();
    d["encoding"] = "codepage";
    d["basic"]["title"] = "テスト";
    // Byte setting 17 carries the code page index that the load must put into CodePageIndex.
    d["basic"]["bytes"]["17"] = 1;
    Build(d);
    // A value other than the expected 1, so the check after the load cannot pass on an old
    // setting.
    CodePageIndex = 5;
    ASSERT_TRUE(LoadStartupData());
    EXPECT_EQ(CodePageIndex, 1);
    EXPECT_EQ(GameDat().String(0), "テスト");
    // The raw file holds Shift-JIS, not UTF-8.
    std::vector<uint8_t> raw = Bytes(Basic("Game.dat"));
    // The title テスト in Shift-JIS, two bytes for each of its three characters; in UTF-8 it would
    // take nine.
    const std::vector<uint8_t> sjis = {0x83, 0x65, 0x83, 0x58, 0x83, 0x67};
    EXPECT_NE(std::search(raw.begin(), raw.end(), sjis.begin(), sjis.end()), raw.end());
}

// Each loader must notice a file that ends too early, wherever the cut falls, and also one that
// goes on too long.
TEST_F(LoaderTest, EachLoaderRefusesEveryTruncation) {
    Build(FullDescription());
    const fs::path map = root_ / "Data" / "MapData" / "Test.mps";
    // Pairs each file with the call that loads it, so one loop can serve loaders with different
    // signatures.
    std::vector<std::pair<fs::path, std::function<bool()>>> files = {
        {Basic("Game.dat"), [] { return LoadGameDatFile(); }},
        {Basic("CommonEvent.dat"), [] { return CommonEventTable().LoadFile("BasicData/CommonEvent.dat"); }},
        {Basic("TileSetData.dat"), [] { return GlobalTilesetTable().LoadFile("BasicData/TileSetData.dat"); }},
        {Basic("MapTree.dat"), [] { return LoadMapTreeFile(); }},
        {map, [] {
             // A new map for each call, so no attempt sees the remains of the one before.
             Data_Map m;
             return m.LoadFile("MapData/Test.mps");
         }},
    };
    for (auto& [path, load] : files) {
        const std::vector<uint8_t> whole = Bytes(path);
        // The header alone takes 16 bytes, so a longer file ensures that cuts inside the contents
        // are tried too.
        ASSERT_GT(whole.size(), 16u);
        // Cut at every length; the table is kept as it was.
        for (size_t n = 0; n < whole.size(); ++n) {
            // n stops one short of the full size, so the whole file is never among the cuts.
            Put(path, std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)));
            // ASSERT ends the test at the first cut that loads, instead of repeating the failure
            // for thousands of lengths.
            ASSERT_FALSE(load()) << path << " cut at " << n;
        }
        // Trailing garbage is damage too.
        std::vector<uint8_t> longer = whole;
        longer.push_back(0);
        Put(path, longer);
        EXPECT_FALSE(load()) << path;
        // The untouched bytes must load again, which shows that the refusals came from the changes
        // and not from the setup. It also leaves a good file behind.
        Put(path, whole);
        EXPECT_TRUE(load()) << path;
    }
    // Still the two described events after all the refused loads.
    EXPECT_EQ(CommonEventTable().Size(), 2);
}

TEST_F(LoaderTest, MissingAndDamagedFilesAtStartUp) {
    Build(FullDescription());
    // Damaged CommonEvent.dat stops start-up with its message.
    std::vector<uint8_t> ce = Bytes(Basic("CommonEvent.dat"));
    std::vector<uint8_t> broken = ce;
    broken[20] ^= 0x7F;  // the counter area still parses; break a count instead
    // Cutting off the last three bytes leaves the header whole, so the message speaks of damaged
    // contents and not of a foreign file.
    broken.resize(ce.size() - 3);
    Put(Basic("CommonEvent.dat"), broken);
    EXPECT_FALSE(LoadStartupData());
    ASSERT_FALSE(MessageBoxes::Texts().empty());
    // The box has two parts: the translated general message, then a line with the exact finding.
    // Translate is called after the load, under the language the load left behind.
    EXPECT_EQ(MessageBoxes::Texts().back(),
              Translate("コモンイベントファイルの読み込みに失敗しました。\r\nデータのバージョンが違う可能性があります、最新ツールでロードしてください。") +
                  "\nthe header \"ZCEV\" layout version 1 is right; the contents after it are damaged (cut short or "
                  "impossible counts).");

    // A missing one is reported and start-up goes on with the default table.
    fs::remove(Basic("CommonEvent.dat"));
    MessageBoxes::Texts().clear();
    // Back to the default table, so the size of 1 checked below is that of the default and not of
    // something loaded earlier.
    ResetCommonEventTables();
    EXPECT_TRUE(LoadStartupData());
    EXPECT_EQ(MessageBoxes::Texts().size(), 1u);
    EXPECT_EQ(CommonEventTable().Size(), 1);

    // Game.dat missing: start-up stops.
    fs::remove(Basic("Game.dat"));
    MessageBoxes::Texts().clear();
    EXPECT_FALSE(LoadStartupData());
    // CommonEvent.dat is still missing here as well, yet only one box appears: start-up stops at
    // Game.dat before it would report the other file.
    EXPECT_EQ(MessageBoxes::Texts().size(), 1u);
}

// Each case replaces Game.dat with other bytes and checks the second line of the box word for
// word.
TEST_F(LoaderTest, ForeignHeadersSayWhatWasFoundAndWhatWasExpected) {
    Build(FullDescription());
    // Read before the first case overwrites the file; the cases that need a nearly valid file
    // change a copy of these bytes.
    const std::vector<uint8_t> game = Bytes(Basic("Game.dat"));
    const std::string damaged =
        Translate("基本情報データ %s が破損しているか、この実行ファイルが古くて読み込めませんでした。");
    struct Case {
        const char* what;
        std::function<std::vector<uint8_t>()> bytes;
        std::string detail;  // the second line of the box
    };
    // The header starts with four signature letters, with the layout version at byte 4 and the
    // flags at byte 8. Setting 0x10 on a file that already has flag 0x1 gives the 0x11 in the
    // message. Readable signatures are quoted as text, as with "titl", and others are shown as hex
    // bytes, as with the zip file.
    const Case cases[] = {
        {"a zip file", [] { return std::vector<uint8_t>{'P', 'K', 3, 4, 20, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 1, 2}; },
         "found bytes 50 4B 03 04 where \"ZGDT\" layout version 1 was expected: this is not a basic data (Game.dat) "
         "of this player's format."},
        {"a text file", [] { std::string t = "title=My Game\nversion=2\n"; return std::vector<uint8_t>(t.begin(), t.end()); },
         "found \"titl\" where \"ZGDT\" layout version 1 was expected: this is not a basic data (Game.dat) of this "
         "player's format."},
        {"the common events in its place", [&] { return Bytes(Basic("CommonEvent.dat")); },
         "found \"ZCEV\" (the header of a common-event file (CommonEvent.dat)) where \"ZGDT\" layout version 1 was "
         "expected: this is not a basic data (Game.dat) of this player's format."},
        {"a newer layout", [&] { auto b = game; b[4] = 2; return b; },
         "found \"ZGDT\" layout version 2 where \"ZGDT\" layout version 1 was expected: the file was made by a newer "
         "program."},
        {"unknown flags", [&] { auto b = game; b[8] |= 0x10; return b; },
         "the header \"ZGDT\" layout version 1 is right, but found flags 0x11 where only 0x3 are known: the file was "
         "made by a newer program."},
        {"shorter than a header", [] { return std::vector<uint8_t>{'Z', 'G', 'D'}; },
         "the file holds 3 bytes, fewer than the 16-byte header; expected \"ZGDT\" layout version 1."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Put(Basic("Game.dat"), c.bytes());
        MessageBoxes::Texts().clear();
        EXPECT_FALSE(LoadGameDatFile());
        ASSERT_EQ(MessageBoxes::Texts().size(), 1u);
        const std::string& text = MessageBoxes::Texts()[0];
        // The first line break separates the general message from the detail.
        const size_t line = text.find('\n');
        ASSERT_NE(line, std::string::npos) << text;
        EXPECT_NE(text.find("Game.dat"), std::string::npos);
        // Compares only the part before %s, since the file name has been filled in after it.
        EXPECT_EQ(text.substr(0, damaged.find("%s")), damaged.substr(0, damaged.find("%s")));
        EXPECT_EQ(text.substr(line + 1), c.detail);
    }
    // A .common file names its signature.
    EXPECT_EQ(DescribeCommonFileHeader({'Z', 'G', 'D', 'T', 1, 0, 0, 0}),
              "found signature 0x5444475A (\"ZGDT\") where signature 0x030C386C or 0x030C386D was expected: this is "
              "not a .common file.");
}

TEST_F(LoaderTest, FilesOverTheirLimitAreCalledTooLargeNotMissing) {
    Build(FullDescription());
    // Sparse files: their size is over the limit, their bytes are never read.
    struct Case {
        fs::path path;
        uint64_t size;
        std::function<bool()> load;
    };
    // Each size is one byte over its limit: 128 MiB + 1 = 134217729 and 64 MiB + 1 = 67108865.
    const Case cases[] = {
        {Basic("CommonEvent.dat"), (uint64_t{128} << 20) + 1,
         [] { return CommonEventTable().LoadFile("BasicData/CommonEvent.dat"); }},
        {Basic("Game.dat"), (uint64_t{64} << 20) + 1, [] { return LoadGameDatFile(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        // Kept before the file is enlarged and written back at the end of the case. The start-up
        // check after the loop needs a good Game.dat, or it would fail for the wrong reason.
        const std::vector<uint8_t> kept = Bytes(c.path);
        fs::resize_file(c.path, c.size);
        MessageBoxes::Texts().clear();
        EXPECT_FALSE(c.load());
        ASSERT_EQ(MessageBoxes::Texts().size(), 1u);
        const std::string& text = MessageBoxes::Texts()[0];
        EXPECT_NE(text.find("is too large to load"), std::string::npos) << text;
        // The message must give the true size, which shows that the size was looked at and the
        // file not simply reported as unreadable.
        EXPECT_NE(text.find("holds " + std::to_string(c.size) + " bytes"), std::string::npos) << text;
        Put(c.path, kept);
    }
    // At start-up a CommonEvent.dat too large stops the game like a damaged one.
    fs::resize_file(Basic("CommonEvent.dat"), (uint64_t{128} << 20) + 1);
    MessageBoxes::Texts().clear();
    EXPECT_FALSE(LoadStartupData());
}

// Missing display settings do not stop start-up: it returns true and names the missing parts on
// stderr, while MissingDisplaySettings gives the same parts as text.
TEST_F(LoaderTest, AGameThatCannotShowAnythingSaysWhatIsMissing) {
    std::ifstream in(fs::path(ZELK_TEST_DATA_DIR) / "minimal_game.json");
    const json minimal = json::parse(in);
    json noLayers = minimal;
    noLayers["basic"]["bytes"]["36"] = 0;  // the writer fills a layer count only where none is given
    struct Case {
        const char* what;
        json description;
        std::vector<std::string> named;  // parts the line must hold; none: no line
        // Makes the loop delete the system database after Build has written it.
        bool dropSystemDatabase = false;  // the writer always writes one
    };
    const Case cases[] = {
        {"the documented smallest game", minimal, {}},
        {"no layer count", noLayers, {"byte setting 36"}},
        {"no system database", FullDescription(), {"type 0 (the map list)", "type 10 (window images", "type 12 (text colours)"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the basic settings of the case before, which could otherwise hide a missing one.
        ResetGameDat();
        fs::remove_all(root_);  // no database files of the case before
        fs::create_directories(root_);
        Build(c.description);
        if (c.dropSystemDatabase) {
            // The database consists of two files, and both have to go.
            fs::remove(Basic("SysDataBase.project"));
            fs::remove(Basic("SysDataBase.dat"));
        }
        // The capture must be closed by GetCapturedStderr before the next one starts, so the check
        // in between is an EXPECT, which does not leave the loop.
        testing::internal::CaptureStderr();
        EXPECT_TRUE(LoadStartupData());
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string missing = MissingDisplaySettings();
        if (c.named.empty()) {
            EXPECT_EQ(missing, "");
            EXPECT_EQ(err.find("cannot show"), std::string::npos) << err;
        }
        for (const std::string& part : c.named) {
            EXPECT_NE(missing.find(part), std::string::npos) << missing;
            EXPECT_NE(err.find(part), std::string::npos) << err;
        }
        // The full description sets byte 36 to 2, so the case without a database must not also
        // complain about the layer count.
        if (c.description == FullDescription()) {
            EXPECT_EQ(missing.find("byte setting 36"), std::string::npos);
        }
    }
}

// A named pipe or a folder in the place of a data file is there but cannot be
// read: it is refused at once (never waited on) and said to be unreadable, not
// missing or made by a newer program; start-up stops as for a damaged file.
TEST_F(LoaderTest, DataFilesThatAreNoRegularFilesAreCalledUnreadable) {
    Build(FullDescription());
    struct Case {
        fs::path path;
        std::function<bool()> load;
    };
    const Case cases[] = {
        {Basic("Game.dat"), [] { return LoadGameDatFile(); }},
        {Basic("CommonEvent.dat"), [] { return CommonEventTable().LoadFile("BasicData/CommonEvent.dat"); }},
        {Basic("TileSetData.dat"), [] { return GlobalTilesetTable().LoadFile("BasicData/TileSetData.dat", "Data/"); }},
        {Basic("MapTree.dat"), [] { return LoadMapTreeFile(); }},
        {Basic("DataBase.dat"),
         [] { return UserDatabase().LoadFiles("BasicData/DataBase") == Game_Database::LoadResult::Ok; }},
    };
    // Runs every file through both forms, first as a pipe and then as a folder.
    for (const bool pipe : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path.string() + (pipe ? " as a named pipe" : " as a folder"));
            const std::vector<uint8_t> kept = Bytes(c.path);
            // mkfifo and create_directory need the name to be free, so the regular file is read
            // and then removed.
            fs::remove(c.path);
            if (pipe) {
                // Nothing ever writes to this pipe, so a loader that opened it for plain reading
                // would block and hang the test.
                ASSERT_EQ(mkfifo(c.path.c_str(), 0644), 0);
            } else {
                fs::create_directory(c.path);
            }
            MessageBoxes::Texts().clear();
            EXPECT_FALSE(c.load());
            ASSERT_EQ(MessageBoxes::Texts().size(), 1u);
            const std::string& text = MessageBoxes::Texts()[0];
            EXPECT_NE(text.find("could not be read"), std::string::npos) << text;
            EXPECT_EQ(text.find("too old"), std::string::npos) << text;
            EXPECT_EQ(text.find("not found"), std::string::npos) << text;
            // The pipe must be gone before Put writes the kept bytes, since opening a pipe for
            // writing waits for a reader.
            fs::remove(c.path);
            Put(c.path, kept);
        }
    }
    // At start-up such a file stops the game.
    fs::remove(Basic("CommonEvent.dat"));
    ASSERT_EQ(mkfifo(Basic("CommonEvent.dat").c_str(), 0644), 0);
    MessageBoxes::Texts().clear();
    EXPECT_FALSE(LoadStartupData());
}

TEST_F(LoaderTest, HugeCountsAllocateNothing) {
    Build(FullDescription());
    // A common-event count, a tile count and a map width far beyond the file.
    std::vector<uint8_t> ce = Bytes(Basic("CommonEvent.dat"));
    // Bytes 28 to 31 become FF FF FF 7F, which read low byte first is 0x7FFFFFFF = 2147483647, the
    // largest positive 32-bit count.
    ce[28] = 0xFF;
    ce[29] = 0xFF;
    ce[30] = 0xFF;
    ce[31] = 0x7F;
    Put(Basic("CommonEvent.dat"), ce);
    EXPECT_FALSE(CommonEventTable().LoadFile("BasicData/CommonEvent.dat"));

    DataFileStream s;
    DataFileWriter w;
    // Builds a map in memory with a valid header, so the parser gets past the header checks and
    // reaches the sizes.
    WriteDataFileHeader(w, {DataFileKind::Map, 1, kDataFlagUtf8, 0});
    w.WriteText("big");
    // The stream ends right after these numbers. A 10000 by 10000 map would have 100 million cells
    // in each layer, with no bytes behind them.
    for (int32_t v : {0, 10000, 10000, 0, 16}) w.WriteInt32(v);
    s.Assign(w.bytes);
    Data_Map m;
    EXPECT_FALSE(ParseMap(s, m));
    // The refused parse must not leave the 10000 from the stream in the map's header.
    EXPECT_EQ(m.header.width, 20);
}

TEST_F(LoaderTest, ImportAppendsAndRenumbers) {
    Build(FullDescription());
    ASSERT_TRUE(LoadStartupData());
    // Grows the table from 2 to 40 records, so the import has to append at 40.
    CommonEventTable().Resize(40);
    // Set to 0 so that the 1 checked later must come from the import of the UTF-8 file.
    DataStream().utf8Strings = 0;
    // The result is the number of events added; a refusal gives -1, as the names below show.
    EXPECT_EQ(ImportCommonEventFile("Data/Three.common", 40), 3);
    ASSERT_EQ(CommonEventTable().Size(), 43);
    for (int i = 40; i < 43; ++i) EXPECT_EQ(CommonEventTable().records[i].id, i);
    EXPECT_EQ(CommonEventTable().records[41].name, "Y");
    EXPECT_EQ(CommonEventTable().records[41].StartKind(), 3);
    EXPECT_EQ(DataStream().utf8Strings, 1);
    // The name lookup has to follow the import: Z is the third new event, so 40 + 2 = 42.
    EXPECT_EQ(CommonEventIdByName().at("Z"), 42);

    // Wrong signature, damage, missing file and parent steps add nothing.
    std::vector<uint8_t> bytes = Bytes(root_ / "Data" / "Three.common");
    std::vector<uint8_t> wrong = bytes;
    // Only the first byte changes. The accepted signatures begin with 6C or 6D when read low byte
    // first, so 6E is one past them.
    wrong[0] = 0x6E;
    Put(root_ / "Data" / "Wrong.common", wrong);
    Put(root_ / "Data" / "Cut.common", std::vector<uint8_t>(bytes.begin(), bytes.end() - 2));
    // An intact copy outside Data, so "Data/../Outside.common" leads to a file that would load and
    // must be refused for its path alone.
    Put(root_ / "Outside.common", bytes);
    // The bad paths cover parent steps with either slash, an absolute path and a drive letter.
    for (const char* name : {"Data/Wrong.common", "Data/Cut.common", "Data/None.common", "../Outside.common",
                             "Data/../Outside.common", "..\\Outside.common", "/etc/passwd", "C:/x.common"})
        EXPECT_EQ(ImportCommonEventFile(name, 43), -1) << name;
    EXPECT_EQ(CommonEventTable().Size(), 43);
}

// Growing and shrinking must both leave each record's id equal to its position.
TEST_F(LoaderTest, TableResizeRenumbers) {
    Data_CommonEventTable t;
    t.Resize(12);
    // Record 11 lies beyond the new size of 10, so shrinking drops it along with its name.
    t.records[11].name = "gone";
    t.Resize(10);
    ASSERT_EQ(t.Size(), 10);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(t.records[i].id, i);
}

}  // namespace ZELK_TEST_FILE
