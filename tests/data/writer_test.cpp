// The game-folder writer: the bundled sample builds and loads; invalid
// descriptions are refused with a reason.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <vector>

#include "data/file_access.h"
#include "core/loader.h"
#include "data/database.h"
#include "data/gamedat.h"
#include "gamewriter/gamewriter.h"
#include "platform/image_codec.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;

// Builds game folders from JSON descriptions and checks them from the reader's side: the startup
// loader, the map reader and the image decoder must accept what was written. The refusal tests
// pass in one broken description at a time and check the error text and, in most of them, that no
// game folder or stray file appears. Tests that load a game switch the global game folder and
// reset the global tables before loading and again at the end, so that they do not affect other
// tests. Each works in a temporary folder named after the process.
TEST(Writer, SampleGameBuildsAndLoads) {
    // The process id keeps test runs at the same time out of each other's folders. Remains of an
    // earlier run with the same id are removed before the build.
    const fs::path out = fs::temp_directory_path() / ("zelk-writer-" + std::to_string(::getpid()));
    fs::remove_all(out);
    std::string error;
    ASSERT_TRUE(gamewriter::WriteGameFolderFromFile(std::string(ZELK_SOURCE_DIR) + "/samples/sample.json",
                                                    out.string(), &error))
        << error;
    const std::string keptFolder = GameFolder();
    ASSERT_TRUE(SetGameFolder(out.string()));
    // The tables are global. Without these resets, data loaded by an earlier test could satisfy
    // the checks below in place of the new folder's.
    ResetGameDat();
    ResetCommonEventTables();
    ResetGlobalTilesetTable();
    EXPECT_TRUE(LoadStartupData());
    EXPECT_EQ(GameDataVersion(), kNewestGatedDataVersion);
    EXPECT_GE(CommonEventTable().Size(), 3);
    EXPECT_EQ(CommonEventTable().records[0].returnSlot, 1);
    Data_Map m;
    EXPECT_TRUE(m.LoadFile("MapData/Map000.mps"));
    EXPECT_EQ(m.events.size(), 5u);
    EXPECT_TRUE(fs::exists(out / "Data" / "MapChip" / "field.png"));
    // Importing at the index equal to the table's size appends after the last common event, and
    // the result 1 is the number taken from the file.
    EXPECT_EQ(ImportCommonEventFile("Data/Extra.common", CommonEventTable().Size()), 1);
    // An empty name means that no folder was set before, so there is none to go back to.
    if (!keptFolder.empty()) SetGameFolder(keptFolder);
    ResetGameDat();
    ResetCommonEventTables();
    ResetGlobalTilesetTable();
    fs::remove_all(out);
}

TEST(Writer, InvalidDescriptionsAreRefused) {
    const fs::path out = fs::temp_directory_path() / ("zelk-writer-bad-" + std::to_string(::getpid()));
    // Each text is valid JSON and fails on its meaning: a text where a command code belongs, a
    // negative width, a format that is not accepted, and a return slot of 100, one past the last
    // slot of a common event.
    const char* bad[] = {
        R"({"commonEvents": [{"commands": [{"code": "x"}]}]})",
        R"({"maps": [{"width": -1}]})",
        R"({"tilesets": {"format": 9}})",
        R"({"commonEvents": [{"returnSlot": 100}]})",
    };
    for (const char* text : bad) {
        std::string error;
        EXPECT_FALSE(gamewriter::WriteGameFolder(nlohmann::json::parse(text), out.string(), &error)) << text;
        EXPECT_FALSE(error.empty());
    }
    fs::remove_all(out);
}

namespace {

// Returns an existing, empty folder. The name keeps tests of one process apart, and the caller
// removes the folder when done.
std::filesystem::path WriterTemp(const char* name) {
    auto p = std::filesystem::temp_directory_path() / ("zelk-writer-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p;
}

}  // namespace

TEST(Writer, FilesNamedOutsideTheOutputFolderAreRefused) {
    namespace fs = std::filesystem;
    const fs::path root = WriterTemp("outside");
    // The output folder sits one level below the root, so a name that climbs one level out of it
    // lands in the root, where the scan after the loop would find it.
    const fs::path out = root / "game";
    struct Case {
        const char* description;
        const char* message;
    };
    // The forms differ on purpose: a leading climb, a climb hidden behind a folder, backslashes as
    // separators, a map file, an absolute path and a drive letter. Each kind of file entry has to
    // apply the check.
    const Case cases[] = {
        {R"({"images": [{"file": "../escaped.png"}]})", "image \"../escaped.png\""},
        {R"({"images": [{"file": "Data/../../escaped.png"}]})", "image \"Data/../../escaped.png\""},
        {R"({"sounds": [{"file": "Data\\..\\..\\escaped.wav"}]})", "sound \"Data\\..\\..\\escaped.wav\""},
        {R"({"maps": [{"id": 1, "file": "../../escaped.mps"}]})", "map file \"../../escaped.mps\""},
        {R"({"commonFiles": [{"file": "/tmp/escaped.common"}]})", "an absolute path"},
        {R"({"movies": [{"file": "C:escaped.ogv"}]})", "a drive letter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        std::string error;
        EXPECT_FALSE(gamewriter::WriteGameFolder(nlohmann::json::parse(c.description), out.string(), &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    for (const auto& e : fs::recursive_directory_iterator(root))
        EXPECT_EQ(e.path().filename().string().find("escaped"), std::string::npos) << e.path();
    // The absolute path points outside the root, so the scan cannot see it and it needs a check of
    // its own.
    EXPECT_FALSE(fs::exists("/tmp/escaped.common"));
    fs::remove_all(root);
}

TEST(Writer, DeeplyNestedDescriptionIsRefused) {
    const auto root = WriterTemp("deep");
    std::string text = "{\"commonEvents\": ";
    // The brackets balance, so depth is the sole fault. A parser or walker that calls itself once
    // per level could run out of stack at 200000 levels; the limit of 64 has to stop it with an
    // error first.
    text += std::string(200000, '[');
    text += std::string(200000, ']');
    text += "}";
    {
        // The inner block closes the stream, so the whole text is on disk before the writer reads
        // the file.
        std::ofstream out(root / "deep.json");
        out << text;
    }
    std::string error;
    EXPECT_FALSE(gamewriter::WriteGameFolderFromFile((root / "deep.json").string(), (root / "game").string(), &error));
    EXPECT_NE(error.find("nested more than 64"), std::string::npos) << error;
    std::filesystem::remove_all(root);
}

TEST(Writer, MistakesAreRefusedWithTheirPlaceInTheDescription) {
    const auto out = WriterTemp("mistakes");
    struct Case {
        const char* description;
        const char* error;
    };
    // Places are written as keys joined by dots, with indexes from 0: the fourth command of the
    // first event is commands[3]. Both a wrong type and a wrong amount are covered, and 5000000000
    // is refused because 32 bits end at 4294967295.
    const Case cases[] = {
        {R"({"comonEvents": []})", "comonEvents: unknown key"},
        {R"({"commonEvents": [{"startkind": 1}]})", "commonEvents[0].startkind: unknown key"},
        {R"({"commonEvents": [{"commands": [{"code": 101}, {"code": 101}, {"code": 0}, {"code": 101, "strings": "hi"}]}]})",
         "commonEvents[0].commands[3].strings: must be an array, not a text"},
        {R"({"commonEvents": [{"commands": [{"code": 121, "args": [1, "2"]}]}]})",
         "commonEvents[0].commands[0].args[1]: must be an integer, not a text"},
        {R"({"images": [{"file": "a.png", "style": "stripes"}]})",
         "images[0].style: \"stripes\" is not one of \"tiles\", \"solid\""},
        {R"({"maps": [{"layers": [[[1, 2.5]]]}]})", "maps[0].layers[0][0][1]: must be an integer, not a fractional number"},
        {R"({"basic": {"bytes": {"thirty": 4}}})", "basic.bytes.thirty: a setting is named by its number"},
        {R"({"basic": {"title": 7}})", "basic.title: must be a text, not an integer"},
        {R"({"databases": {"system": {"types": [{"itmes": []}]}}})", "databases.system.types[0].itmes: unknown key"},
        {R"({"sounds": [{"file": "a.wav", "ms": 5000000000}]})", "sounds[0].ms: does not fit in 32 bits"},
        {R"([1, 2])", "the description: must be an object, not an array"},
        {R"({"maps": [{"width": 2, "height": 1, "layers": [[[0, 0, 0]]]}]})",
         "maps[0].layers[0][0]: 3 cells, but the map is 2 wide"},
        {R"({"maps": [{}, {"width": 2, "height": 1, "layers": [[[0, 0], [1, 1]]]}]})",
         "maps[1].layers[0]: 2 rows, but the map is 1 high"},
        {R"({"maps": [{"layerCount": 1, "layers": [[], []]}]})", "maps[0].layers: 2 layers, but \"layerCount\" is 1"},
        {R"({"databases": {"user": {"types": [{}, {"items": [{"kind": "string"}], "data": [{}, {"values": [5]}]}]}}})",
         "databases.user.types[1].data[1].values[0]: item 0 is a string item and needs a text"},
        {R"({"databases": {"system": {"types": [{"items": [{}], "data": [{"values": ["x"]}]}]}}})",
         "databases.system.types[0].data[0].values[0]: item 0 is a number item and needs an integer"},
        {R"({"databases": {"variable": {"types": [{"data": [{"values": [1]}]}]}}})",
         "databases.variable.types[0].data[0].values: 1 values for 0 items"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        std::string error;
        EXPECT_FALSE(gamewriter::WriteGameFolder(nlohmann::json::parse(c.description), (out / "game").string(), &error));
        // The error must begin with the place, so a message that merely contains it somewhere does
        // not pass.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        EXPECT_FALSE(std::filesystem::exists(out / "game"));  // nothing written
    }
    std::filesystem::remove_all(out);
}

TEST(Writer, AJsonSyntaxErrorNamesTheFileLineAndColumn) {
    const auto root = WriterTemp("syntax");
    struct Case {
        const char* text;
        const char* place;   // after the file name
        const char* reason;  // part of the parser's reason
    };
    const Case cases[] = {
        {"{\n  \"basic\": {\n    \"title\": \"x\",,\n  }\n}\n", ":3:18: invalid JSON: ", "unexpected ','"},
        {"{\"maps\": [1, 2", ":1:14: invalid JSON: ", "unexpected end of input"},
        {"{\n\"title\": \"\xC3\xA9t\xC3\xA9\" x}", ":2:16: invalid JSON: ", "invalid literal"},
        // A message code written with one backslash: the hint names the code.
        {R"({"strings": ["Hi \sp[2]there"]})", ":1:19: invalid JSON: ",
         R"(forbidden character after backslash; last read: '"Hi \s' (a message code takes two backslashes in )"
         R"(JSON: write "\\sp[2]" for \sp[2]))"},
        {R"({"strings": ["\udb[0:1:2]"]})", ":1:19: invalid JSON: ",
         R"((a message code takes two backslashes in JSON: write "\\udb[0:1:2]" for \udb[0:1:2]))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string path = (root / "broken.json").string();
        // The temporary stream closes at the end of the statement, so the file is complete before
        // it is read. Binary mode keeps the line breaks as given, and truncation removes the
        // previous case's text.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        std::string error;
        EXPECT_FALSE(gamewriter::WriteGameFolderFromFile(path, (root / "game").string(), &error));
        EXPECT_EQ(error.rfind(path + c.place, 0), 0u) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // The parser library's own prefix must not reach the reader of the message.
        EXPECT_EQ(error.find("json.exception"), std::string::npos) << error;
        EXPECT_FALSE(std::filesystem::exists(root / "game"));
    }
    std::filesystem::remove_all(root);
}

// What a game needs and the description leaves out is filled in; what the
// description gives, it keeps.
TEST(Writer, DefaultsFillWhatTheDescriptionLeavesOutAndKeepWhatItGives) {
    const auto root = WriterTemp("defaults");
    // Taken before the loop, since each case moves the global folder to its own output.
    const std::string keptFolder = GameFolder();
    struct Case {
        const char* what;
        const char* description;
        int bytes[3];             // Game.dat bytes 1, 2 and 36
        const char* mapFile;      // system type 0, data 1, item 0
        const char* firstMapFile; // system type 0, data 0, item 0
        int seRows;               // data count of system type 3 (the player adds ten rows for file sounds)
        const char* cursorFile;   // system type 10, data 2, item 0
        int colours;              // data count of system type 12
        int normalVariables;      // data count of system type 14
        int sheetWidth;           // of the character sheet Data/CharaChip/h.png (32-pixel cells)
    };
    // The second case gives part of each thing and the rest is still filled in: byte 2 stays 4
    // while bytes 1 and 36 change, and 13 types are listed but at least 16 exist. Its two sound
    // rows become 12 with the ten added. The image entry is the same in both cases, so the width
    // of 96 or 192 pixels follows from the rest of the description.
    const Case cases[] = {
        {"nothing given",
         R"({"maps": [{"id": 1, "file": "MapData/B.mps", "layerCount": 5}, {"id": 0}],
             "images": [{"file": "Data/CharaChip/h.png", "style": "character", "sheetKind": 0}]})",
         {4, 4, 5}, "MapData/B.mps", "MapData/Map000.mps", 10, "SystemFile/choice.png", 14, 100, 3 * 32},
        {"settings and types given",
         R"({"basic": {"bytes": {"1": 8, "36": 2}},
             "maps": [{"id": 1, "file": "y.mps"}],
             "images": [{"file": "Data/CharaChip/h.png", "style": "character", "sheetKind": 0}],
             "variables": {"normal": 7},
             "databases": {"system": {"types": [
               {"name": "Maps", "items": [{"name": "File", "kind": "string"}],
                "data": [{"values": ["x.mps"]}, {"values": ["y.mps"]}]},
               {}, {}, {"name": "SE", "data": [{}, {}]}, {}, {}, {}, {}, {}, {}, {}, {},
               {"name": "Colours", "data": [{}]}]}}})",
         {8, 4, 2}, "y.mps", "x.mps", 12, "SystemFile/choice.png", 1, 7, 6 * 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path out = root / "game";
        // The cases share one output path, so files from the first must go, or they could pass for
        // the second's.
        fs::remove_all(out);
        std::string error;
        ASSERT_TRUE(gamewriter::WriteGameFolder(nlohmann::json::parse(c.description), out.string(), &error)) << error;
        ASSERT_TRUE(SetGameFolder(out.string()));
        ResetGameDat();
        ResetCommonEventTables();
        ResetGlobalTilesetTable();
        ASSERT_TRUE(LoadStartupData());
        EXPECT_EQ(GameDat().Byte(1), c.bytes[0]);
        EXPECT_EQ(GameDat().Byte(2), c.bytes[1]);
        EXPECT_EQ(GameDat().Byte(36), c.bytes[2]);
        Game_Database& sys = SystemDatabase();
        // Rows follow the map ids and not the order of the list: the first case names map 1 before
        // map 0, and map 1's file is still in row 1.
        EXPECT_EQ(sys.ReadString(0, 1, 0), c.mapFile);
        EXPECT_EQ(sys.ReadString(0, 0, 0), c.firstMapFile);
        EXPECT_EQ(sys.DataCount(3), c.seRows);
        EXPECT_EQ(sys.ReadString(10, 2, 0), c.cursorFile);
        EXPECT_EQ(sys.DataCount(12), c.colours);
        EXPECT_EQ(sys.DataCount(14), c.normalVariables);
        EXPECT_GE(sys.TypeCount(), 16);
        EXPECT_TRUE(fs::exists(out / "Data" / "SystemFile" / "choice.png"));
        std::ifstream png(out / "Data" / "CharaChip" / "h.png", std::ios::binary);
        // Filled with zeros, so a missing or short file gives width 0 and fails the comparison
        // below instead of reading random memory.
        unsigned char head[24] = {};
        png.read(reinterpret_cast<char*>(head), sizeof head);
        // A PNG stores its width in bytes 16 to 19, highest byte first: after the 8-byte signature
        // and the header chunk's length and type, 4 bytes each.
        EXPECT_EQ(head[16] << 24 | head[17] << 16 | head[18] << 8 | head[19], c.sheetWidth) << "PNG width";
        EXPECT_TRUE(fs::exists(out / "Data" / "BasicData" / "DataBase.project"));
        EXPECT_TRUE(fs::exists(out / "Data" / "BasicData" / "CDataBase.project"));
    }
    if (!keptFolder.empty()) SetGameFolder(keptFolder);
    ResetGameDat();
    ResetCommonEventTables();
    ResetGlobalTilesetTable();
    std::filesystem::remove_all(root);
}

// The choice cursor the writer draws when the description gives none, and an
// `outline` image of two frames: each frame of 3 x 3 cells is one nine-piece
// box, lined along its own outer edge (a quarter of a cell thick) and filled
// with the second colour inside, or left clear without one.
TEST(Writer, OutlineImagesLineEachNinePieceFrameAlongItsEdge) {
    const auto root = WriterTemp("outline");
    const fs::path out = root / "game";
    std::string error;
    ASSERT_TRUE(gamewriter::WriteGameFolder(
        nlohmann::json::parse(R"({"maps": [{"id": 0}], "images": [
            {"file": "Data/Picture/two.png", "style": "outline", "columns": 3, "rows": 6, "cellWidth": 8,
             "cellHeight": 8, "colors": [[250, 0, 0]]}]})"),
        out.string(), &error))
        << error;
    // Gives true only if the file was read and also decoded, so one assertion covers both steps.
    auto decode = [](const fs::path& file, kitgfx::DecodedImage* img) {
        std::vector<uint8_t> bytes;
        return kitgfx::ReadWholeFile(file.string(), &bytes) && kitgfx::DecodeImage(bytes.data(), bytes.size(), img);
    };
    // ARGB as four numbers.
    auto at = [](const kitgfx::DecodedImage& img, int x, int y) {
        const uint32_t p = img.pixels[static_cast<size_t>(y) * static_cast<size_t>(img.width) + x];
        return std::array<int, 4>{int(p >> 24), int(p >> 16 & 255), int(p >> 8 & 255), int(p & 255)};
    };
    struct Pixel {
        int x, y;
        std::array<int, 4> argb;
    };
    kitgfx::DecodedImage cursor;
    ASSERT_TRUE(decode(out / "Data" / "SystemFile" / "choice.png", &cursor));
    // Three cells of 8 pixels make 24. A quarter of a cell is 2 pixels, so columns and rows 0, 1,
    // 22 and 23 are line, and 2 to 21 are inside. The points at 1 and 2, and at 21 and 22, sit on
    // either side of that border.
    ASSERT_EQ(cursor.width, 24);
    ASSERT_EQ(cursor.height, 24);
    const std::array<int, 4> line = {255, 200, 200, 255}, inside = {40, 200, 200, 255};
    for (const Pixel& p : std::vector<Pixel>{{0, 0, line},     {1, 12, line},   {23, 23, line}, {12, 22, line},
                                             {2, 2, inside},    {12, 12, inside}, {21, 12, inside},
                                             {12, 1, line},     {12, 2, inside}}) {
        const std::array<int, 4> got = at(cursor, p.x, p.y);
        // The alpha exactly; the colour within rounding of a premultiplied read.
        EXPECT_EQ(got[0], p.argb[0]) << p.x << "," << p.y;
        // At alpha 40, one step of a premultiplied value is about 6.4 steps of the plain colour
        // (255 / 40), which a tolerance of 8 just covers.
        for (int i = 1; i < 4; ++i) EXPECT_NEAR(got[i], p.argb[i], 8) << p.x << "," << p.y;
    }
    kitgfx::DecodedImage two;
    ASSERT_TRUE(decode(out / "Data" / "Picture" / "two.png", &two));
    // Six rows of 8 pixels are two frames, each 24 high.
    ASSERT_EQ(two.height, 48);
    // Rows 23 and 24 are the bottom of the first frame and the top of the second. Both must be
    // lined, which would fail if the picture were drawn as one tall box. No second colour is
    // given, so the points inside have alpha 0; the alpha is the one part compared.
    for (const Pixel& p : std::vector<Pixel>{{12, 0, {255, 250, 0, 0}},  {12, 23, {255, 250, 0, 0}},
                                             {12, 24, {255, 250, 0, 0}}, {12, 47, {255, 250, 0, 0}},
                                             {0, 30, {255, 250, 0, 0}},  {12, 12, {0, 0, 0, 0}},
                                             {12, 36, {0, 0, 0, 0}},     {12, 21, {0, 0, 0, 0}}})
        EXPECT_EQ(at(two, p.x, p.y)[0], p.argb[0]) << p.x << "," << p.y;
    std::filesystem::remove_all(root);
}

}  // namespace ZELK_TEST_FILE
