// The hidden string codes, called directly on an interpreter of a small game:
// one table per code family (operand in, answer and effects out), path codes
// on small grids with known paths, and hostile operands (cut off, absurd
// numbers) that must answer without an error box or a read past the end.
#include "interp_fixture.h"

#include <algorithm>
#include <cstring>

#include "data/common_events.h"
#include "data/database.h"
#include "data/gamedat.h"
#include "data/save_cache.h"
#include "data/xy_arrays.h"
#include "map/game_map.h"
#include "map/path_search.h"
#include "map/player.h"
#include "platform/kit_handles.h"

using namespace interp_test;

namespace {

class HiddenCodeTest : public InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        in.Setup({End()}, 1, -1, 1, 0);
        ResetLiveXyArrays();
    }
    std::string Run(const std::string& text) { return in.RunHiddenCode(text); }
    void WriteFile(const std::string& rel, const std::string& bytes) {
        std::filesystem::create_directories((dir / rel).parent_path());
        std::ofstream(dir / rel, std::ios::binary) << bytes;
    }
    Game_Interpreter in;
};

std::string WithoutNewlines(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '\n'), s.end());
    return s;
}

// A mono 16-bit PCM WAV file of `ms` milliseconds at 8000 Hz.
std::string WavBytes(int ms) {
    const uint32_t samples = static_cast<uint32_t>(ms) * 8, data = samples * 2;
    std::string out = "RIFF";
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF); };
    auto u16 = [&](uint16_t v) { out += static_cast<char>(v & 0xFF); out += static_cast<char>(v >> 8); };
    u32(36 + data);
    out += "WAVEfmt ";
    u32(16); u16(1); u16(1); u32(8000); u32(16000); u16(2); u16(16);
    out += "data";
    u32(data);
    out.append(data, '\0');
    return out;
}

struct Case {
    std::string operand, answer;
};

void ExpectAnswers(Game_Interpreter& in, const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(in.RunHiddenCode(c.operand), c.answer) << c.operand;
}

// ---- frame ------------------------------------------------------------------------------

TEST_F(HiddenCodeTest, RecognitionAndClosingMark) {
    GameDat().SetString(0, "Zelk Quest");
    ExpectAnswers(in, {
                          {"<<>>", "<<>>"},
                          {"<<GET_TITLE>", "<<Error>> Missing \">>\""},
                          {"<<", "<<Error>> Missing \">>\""},
                          {"<>>", "<<Error>> Missing \">>\""},  // ">>" before offset 2
                          {"<<get_title>>", "<<get_title>>"},
                          {"<<NO_SUCH_CODE>>text", "<<NO_SUCH_CODE>>text"},
                          {"<<GET_TITLE>>ignored text", "Zelk Quest"},
                          // The longer keyword wins over its prefix.
                          {"<<CUT_STRING_WIDTH_COUNT=2>>abcd", "ab"},
                      });
}

// ---- text measuring and cutting --------------------------------------------------------

TEST_F(HiddenCodeTest, TextMeasuringAndCutting) {
    ExpectAnswers(in, {
                          {"<<GET_STRING_WIDTH_COUNT>>ab\n\xE6\xBC\xA2", "4"},  // the line break counts 0
                          {"<<GET_STRING_WIDTH_COUNT>>a\\b", "3"},             // a backslash counts 1
                          {"<<GET_STRING_WIDTH_COUNT>>\xEF\xBD\xB1", "1"},     // half-width katakana
                          {"<<GET_STRING_WIDTH_COUNT>>", "0"},
                          {"<<GET_STRING_BYTE_COUNT>>abc", "3"},
                          {"<<GET_STRING_BYTE_COUNT>>\xE3\x81\x82", "3"},
                          {"<<CUT_STRING_WIDTH_COUNT=3>>a\\bcd", "a\\b"},
                          {"<<CUT_STRING_WIDTH_COUNT=4>>\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86", "\xE3\x81\x82\xE3\x81\x84"},
                          {"<<CUT_STRING_WIDTH_COUNT=-5>>abc", ""},
                          {"<<CUT_STRING_0_3>>abcdef", "abc"},
                          {"<<CUT_STRING_4_2>>abcdef", ""},
                          {"<<CUT_STRING_2_99>>abcdef", "cdef"},
                          // Both ends move forward to the next character start.
                          {"<<CUT_STRING_1_4>>\xE3\x81\x82\xE3\x81\x84", "\xE3\x81\x84"},
                          {"<<CUT_STRING_3>>abc", "<<Error>> Missing \"_\""},
                          {"<<CUT_STRING_0_3", "<<Error>> Missing \">>\""},
                          {"<<CUT_LINE_STRING_1_1>>a\nb\nc", "b"},
                          {"<<CUT_LINE_STRING_0_1>>a\nb\nc", "a\nb"},
                          {"<<CUT_LINE_STRING_5_9>>a\nb\nc", ""},
                          {"<<CUT_LINE_STRING_2_9>>a\nb\nc", "c"},
                          {"<<CUT_LINE_STRING_1>>a", "<<Error>> Missing \"_\""},
                          {"<<AUTO_RETURN_STRING_WIDTH_COUNT=10>>short", "short"},
                          {"<<AUTO_RETURN_STRING_WIDTH_COUNT=4>>abcdefghij", "abcd\nefgh\nij"},
                          {"<<AUTO_RETURN_STRING_WIDTH_COUNT=4>>\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86",
                           "\xE3\x81\x82\xE3\x81\x84\n\xE3\x81\x86"},
                          {"<<AUTO_RETURN_STRING_WIDTH_COUNT=0>>abcdefghij", "abcdefghij"},
                      });
    // Pixel breaks: every line of the answer fits the width it was given.
    const std::string wrapped = Run("<<AUTO_RETURN_STRING_WIDTH_PX=60>>aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    EXPECT_NE(wrapped.find('\n'), std::string::npos);
    EXPECT_EQ(WithoutNewlines(wrapped), std::string(30, 'a'));
}

}  // namespace

namespace {

// ---- files, sound, speech and system ----------------------------------------------------

TEST_F(HiddenCodeTest, FilesSoundAndSystem) {
    WriteFile("Data/a.txt", "x");
    WriteFile("Data/Sub/b.txt", "y");
    WriteFile("Data/beep.wav", WavBytes(1000));
    GameDat().SetString(0, "Title");
    GameDat().SetString(8, " plus");
    ExpectAnswers(in, {
                          {"<<GET_FILE_EXIST>>Data/a.txt", "1"},
                          {"<<GET_FILE_EXIST>>Data/Sub", "1"},  // a folder counts
                          {"<<GET_FILE_EXIST>>Data/*.txt", "1"},
                          {"<<GET_FILE_EXIST>>Data/none.txt", "0"},
                          {"<<GET_FILE_EXIST>>", "0"},
                          {"<<GET_FILE_EXIST>>../../etc/passwd", "0"},
                          {"<<GET_DIRECTORY_EXIST>>Data/Sub", "1"},
                          {"<<GET_DIRECTORY_EXIST>>Data/Sub/", "1"},
                          {"<<GET_DIRECTORY_EXIST>>Data\\Sub\\", "1"},
                          {"<<GET_DIRECTORY_EXIST>>Data/a.txt", "0"},
                          {"<<GET_DIRECTORY_EXIST>>Data/None", "0"},
                          {"<<GET_SOUNDTIME>>Data/beep.wav", "1000"},
                          {"<<GET_SOUNDTIME>>Data/missing.wav", "-1"},
                          {"<<GET_SOUNDTIME>>Data/a.txt", "-1"},
                          {"<<GET_TITLE>>", "Title"},
                          {"<<GET_TITLE_PLUS>>", " plus"},
                          {"<<DELETE_SAVE_CACHE>>", "0"},
                          {"<<MS_VOICE_PLAY/VOL=50>>", "1"},
                      });
    // Measuring leaves no sound loaded and no search open.
    const int sounds = KitCountHandles(KitHandleKind::Sound);
    for (int i = 0; i < 20; ++i) Run("<<GET_SOUNDTIME>>Data/beep.wav");
    for (int i = 0; i < 5; ++i) Run("<<GET_DIRECTORY_EXIST>>Data/a.txt");
    EXPECT_EQ(KitCountHandles(KitHandleKind::Sound), sounds);
    EXPECT_EQ(KitCountHandles(KitHandleKind::FindFile), 0);
    const std::string playing = Run("<<GET_MS_VOICE_PLAYING>>");
    EXPECT_TRUE(playing == "0" || playing == "1");
    EXPECT_EQ(ErrorCount(), 0);
}

// ---- events, map and databases -------------------------------------------------------------

class HiddenMapTest : public HiddenCodeTest {
protected:
    void SetUp() override {
        HiddenCodeTest::SetUp();
        GameDat().SetByte(36, 3);
    }
    // A map of w x h tiles, one layer; tiles listed in walls are blocked.
    void MakeMap(int w, int h, const std::vector<std::pair<int, int>>& walls = {}) {
        Game_Map& map = GameMap();
        map.MapId = 1;
        map.MapData.header.width = w;
        map.MapData.header.height = h;
        map.MapData.layerCount = 1;
        map.MapData.layers.clear();
        map.MapData.ResizeLayers();
        map.PassageFlags.assign(64, 0);
        map.PassageFlags[33] = 0x0F;  // plain tile 1: blocked on every side
        map.TerrainTags.assign(64, 0);
        map.TerrainTags[33] = 7;
        for (auto [x, y] : walls) map.MapData.layers[0][static_cast<size_t>(x)][static_cast<size_t>(y)] = 1;
        map.PassageGridDirty = 1;
        map.PassageGridComplete = 0;
    }
    Game_Event& AddEvent(int id, const std::string& name, int x = 0, int y = 0) {
        Data_MapEvent rec(id);
        rec.name = name;
        rec.x = x;
        rec.y = y;
        GameMap().Events.push_back(std::make_unique<Game_Event>(1, rec));
        GameMap().RebuildEventIndex();
        return *GameMap().Events.back();
    }
};

TEST_F(HiddenMapTest, EventLookupsAndGraphicFiles) {
    MakeMap(5, 5);
    AddEvent(0, "Door");
    AddEvent(3, "Chest").TileGraphic = 5;
    Game_Event& e7 = AddEvent(7, "Door");
    e7.LayerGraphics = {{2, "b.png"}, {0, "a.png"}};
    in.mapEventId = 7;
    GamePlayer().LayerGraphics = {{0, "hero.png"}};
    CommonEventTable().records[2].name = "Menu";
    RebuildCommonEventNameIndex();
    GameMap().BaseTileImage = "base.png";
    GameMap().AutotileImages[0] = "auto1.png";
    ExpectAnswers(in, {
                          {"<<GET_MAPEVENT_ID_FROM_NAME>>Door", "7"},  // the later event of the name
                          {"<<GET_MAPEVENT_ID_FROM_NAME>>None", "-1"},
                          {"<<GET_MAPEVENT_NAME_FROM_ID>>3", "Chest"},
                          {"<<GET_MAPEVENT_NAME_FROM_ID>>4", "<<NotFound>>"},
                          {"<<GET_COMMONEVENT_ID_FROM_NAME>>Menu", "2"},
                          {"<<GET_COMMONEVENT_ID_FROM_NAME>>menu", "-1"},
                          {"<<GET_COMMONEVENT_NAME_FROM_ID>>2", "Menu"},
                          {"<<GET_COMMONEVENT_NAME_FROM_ID>>4", "<<NotFound>>"},
                          {"<<GET_COMMONEVENT_NAME_FROM_ID>>-1", "<<NotFound>>"},
                          {"<<GET_FILENAME_FROM_PICTURE>>1", "<<NotFound>>"},
                          {"<<GET_TILE_FILENAME>>0", "base.png"},
                          {"<<GET_TILE_FILENAME>>1", "auto1.png"},
                          {"<<GET_TILE_FILENAME>>32", "<<NotFound>>"},
                          {"<<GET_MAPEV_FILENAME>>3", "<TILE>37"},
                          {"<<GET_MAPEV_FILENAME>>7", "a.png\nb.png"},
                          {"<<GET_MAPEV_FILENAME>>-1", "<<NotFound>>"},
                          {"<<GET_MAPEV_FILENAME>>9", "<<NotFound>>"},
                          {"<<GET_MAPEV_FILENAME>>-2", "hero.png"},
                          {"<<GET_MAPEV_FILENAME>>-99", ""},
                          {"<<GET_MAPEV_FILENAME_WITH_LAYER>>-1", "0:a.png\n2:b.png"},
                          {"<<GET_MAPEV_FILENAME_WITH_LAYER>>9", "<<NotFound>>"},
                      });
}

TEST_F(HiddenMapTest, DatabaseItemKinds) {
    Game_Database& db = UserDatabase();
    db.SetTypeCount(3);
    db.SetDataCount(1, 2);
    ASSERT_GE(db.ItemCount(1), 0);
    const int items = db.ItemCount(1);
    ExpectAnswers(in, {
                          {"<<GET_ISNUMBER_XDB/TYPE=0/ITEM=0>>", "-1 <<Error>> Not DB type (CDB / SDB / UDB)"},
                          {"<<GET_ISNUMBER_>>", "-1 <<Error>> Not DB type (CDB / SDB / UDB)"},
                          {"<<GET_ISNUMBER_UDB/TYPE=3/ITEM=0>>", "-1 <<Error>> Type Overflow: max=2"},
                          {"<<GET_ISNUMBER_UDB/TYPE=-1/ITEM=0>>", "-1 <<Error>> Type Overflow: max=2"},
                          {"<<GET_ISNUMBER_UDB/ITEM=0>>", "-1 <<Error>> Not found \"/TYPE=\""},
                          {"<<GET_ISNUMBER_UDB/TYPE=1>>", "<<Error>> Not found \"/ITEM=\""},
                          {"<<GET_ISNUMBER_UDB/TYPE=1/ITEM=" + std::to_string(items) + ">>",
                           "-1 <<Error>> Item Overflow: max=" + std::to_string(items - 1)},
                      });
}

TEST_F(HiddenMapTest, MakeRenameAndDeleteEvents) {
    MakeMap(10, 10);
    AddEvent(0, "Fixed");
    ExpectAnswers(in, {
                          {"<<MAKE_EVENT_X=1>>", "<<Error>> Missing \"/Y=\""},
                          {"<<MAKE_EVENT_X=1/Y=2/SHADE=300>>", "<<Error>> SHADE Limit 0-255"},
                          {"<<MAKE_EVENT_X=1/Y=2/ID=0>>", "<<Error>> Invalid ID"},
                          {"<<MAKE_EVENT_X=1/Y=2/ID=-4>>", "<<Error>> Invalid ID"},
                      });
    EXPECT_EQ(GameMap().Events.size(), 1u);
    const std::string made = Run("<<MAKE_EVENT_X=2/Y=3/ID=5>>");
    ASSERT_EQ(made, "5");
    ASSERT_NE(GameMap().FindEvent(5), nullptr);
    EXPECT_EQ(Run("<<SET_EVENT_NAME_ID=5>>Made"), "1 <<OK>>");
    EXPECT_EQ(Run("<<GET_MAPEVENT_ID_FROM_NAME>>Made"), "5");
    EXPECT_EQ(Run("<<SET_EVENT_NAME_ID=42>>Nobody"), "<<NotFound>>");
    // An event from the map file is never deleted; made ones with pages or
    // commands are kept too.
    EXPECT_EQ(Run("<<DELETE_EVENT_ID>>0"), "<<CanNotDelete>> Not <<MAKE_EVENT..>> Event");
    Game_Event& e = *GameMap().FindEvent(5);
    e.Data.pages.emplace_back();
    EXPECT_EQ(Run("<<DELETE_EVENT_ID>>5"), "<<CanNotDelete>> Multiple pages exist");
    e.Data.pages.pop_back();
    e.Data.pages[0].commands.push_back(C(0));
    EXPECT_EQ(Run("<<DELETE_EVENT_ID>>5"), "<<CanNotDelete>> Event contains commands");
    e.Data.pages[0].commands.pop_back();
    e.Data.pages[0].conditionHead = 1;
    EXPECT_EQ(Run("<<DELETE_EVENT_ID>>5"), "<<CanNotDelete>> Invalid trigger");
    e.Data.pages[0].conditionHead = 3;
    EXPECT_EQ(Run("<<DELETE_EVENT_ID>>5"), "1 <<OK>>");
    EXPECT_EQ(Run("<<GET_MAPEVENT_NAME_FROM_ID>>5"), "<<NotFound>>");
    EXPECT_EQ(Run("<<GET_MAPEVENT_ID_FROM_NAME>>Made"), "-1");
    EXPECT_EQ(Run("<<DELETE_EVENT_ID>>5"), "<<NotFound>>");
    EXPECT_EQ(GameMap().Events.size(), 1u);
}

}  // namespace
