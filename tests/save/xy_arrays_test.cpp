// XY arrays: index rules and operations, the save block, the text files.
#include "base/paths.h"
#include "save_fixture.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using savetest::Boxes;
using savetest::SampleGame;

namespace {
// Runs the array tests on the live arrays, which are global: they are reset before and after each
// test, so that no array of one test is seen by the next. Errors reach the tests through the
// shared `Boxes()` list, which the error hook fills.
class XyStore : public testing::Test {
protected:
    void SetUp() override {
        ResetLiveXyArrays();
        Boxes().clear();
        // `TearDown` sets this to 1, not to the value found here.
        UiLanguage = 0;
        varenv::SetErrorHook([](const std::string& a, const std::string& b, const std::string& c) {
            Boxes().push_back({a, b, c});
        });
    }
    void TearDown() override {
        varenv::SetErrorHook(nullptr);
        UiLanguage = 1;
        ResetLiveXyArrays();
    }
};
// The reference holds just the number and finds the array when it is used, so a test may replace
// or erase the array under it.
XyArrayRef Ref(int32_t n) {
    XyArrayRef r;
    r.number = n;
    return r;
}
}  // namespace

TEST_F(XyStore, IndexRulesAndValueOperations) {
    // The carry is Y / 10000 added to X: (0, 10000) becomes (1, 0), and (9999, 10000) becomes
    // (10000, 0), one past the last X. The refused write adds no rows, so X size stays 2, from the
    // first write.
    SetXyArrayValue(1, 0, 10000, 5);  // carried to (1, 0)
    EXPECT_EQ(GetXyArrayValue(1, 1, 0), 5);
    SetXyArrayValue(1, 9999, 10000, 6);  // carried to X 10000: refused
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_NE(Boxes()[0].l1.find("1万以上です！ => データ 10000"), std::string::npos) << Boxes()[0].l1;
    EXPECT_EQ(XyArrayXSize(1), 2);

    EXPECT_EQ(GetXyArrayValue(3, 2, 2), 0);  // a read of a good index leaves an empty array
    EXPECT_TRUE(XyArrayExists(3));
    EXPECT_EQ(XyArrayXSize(3), 0);

    ModifyXyArrayValue(4, 0, 4, 7, 4);  // 0 / 7 in a new row of five zeros
    EXPECT_EQ(XyArrayRowLength(4, 0), 5);
    ModifyXyArrayValue(4, 0, 4, 0, 1);
    SetXyArrayValue(4, 0, 1, 9);
    ModifyXyArrayValue(4, 0, 1, 0, 4);  // divides by 1
    EXPECT_EQ(GetXyArrayValue(4, 0, 1), 9);
    ModifyXyArrayValue(4, 2, 3, 50, 9);  // no change, but created and grown
    EXPECT_EQ(XyArrayXSize(4), 3);
    EXPECT_EQ(XyArrayRowLength(4, 2), 4);
    EXPECT_EQ(GetXyArrayValue(4, 2, 3), 0);
    SetXyArrayValue(4, 1, 0, INT32_MIN);
    ModifyXyArrayValue(4, 1, 0, -1, 4);  // no trap: the quotient wraps
    EXPECT_EQ(GetXyArrayValue(4, 1, 0), INT32_MIN);
    // Operation 2 subtracts: INT32_MIN - (-1) is INT32_MIN + 1. A product with -1 would have
    // wrapped to INT32_MIN again.
    ModifyXyArrayValue(4, 1, 0, -1, 2);
    EXPECT_EQ(GetXyArrayValue(4, 1, 0), INT32_MIN + 1);

    Boxes().clear();
    bool error = false;
    EXPECT_EQ(GetXyArrayValue(7, 12000, -1, &error), 0);
    EXPECT_TRUE(error);
    ASSERT_EQ(Boxes().size(), 1u);
    // Both bad: the text names Y; the bracket shows both.
    EXPECT_EQ(Boxes()[0].l1.rfind("DB操作：項目番号がマイナスです！ => -1 > XY配列 [ 7 : 12000 : -1 ]", 0), 0u)
        << Boxes()[0].l1;

    LiveXyArrays().numberedArrays[8] = {{1, 2, 3}, {}, {1, 2, 3, 4, 5, 6, 7}};
    // The Y size is that of the longest row, here the third with 7, while the X size counts the
    // empty row too. A negative row has length 0.
    EXPECT_EQ(XyArrayYSize(8), 7);
    EXPECT_EQ(XyArrayXSize(8), 3);
    EXPECT_EQ(XyArrayRowLength(8, -1), 0);
    SetNamedXyArrayValue("5", 0, 0, 1);
    EXPECT_FALSE(XyArrayExists(5));  // number 5 and name "5" are different arrays
}

TEST_F(XyStore, RowAndPositionEdits) {
    XyArrayRef a = Ref(1);
    // Starts a step afresh with n empty rows; `a` refers to array 1 by number and so sees the new
    // one.
    auto rows = [&](size_t n) { LiveXyArrays().numberedArrays[1] = XyArray(n); };
    rows(3);
    // An insert past the end grows the array just far enough to hold the position: 3 rows become 6
    // (0 to 5), and the count of 4 adds nothing.
    InsertXyArrayRows(a, 5, 4);
    EXPECT_EQ(a.XSize(), 6);
    rows(9998);
    // 9998 + 5 would be 10003; the insert stops at the limit of 10000 rows.
    InsertXyArrayRows(a, 0, 5);
    EXPECT_EQ(a.XSize(), 10000);
    InsertXyArrayRows(a, 0, 5);  // full: nothing
    EXPECT_EQ(a.XSize(), 10000);
    rows(5);
    // The count is cut at the end: rows 2 to 4 go, two stay.
    DeleteXyArrayRows(a, 2, 100);
    EXPECT_EQ(a.XSize(), 2);
    CopyXyArrayRow(a, 0, 4);
    EXPECT_EQ(a.XSize(), 5);
    LiveXyArrays().numberedArrays[1] = {{1, 2, 3}};
    // The target comes before the source: position 9 is read into position 2. The row first grows
    // to ten items, so the 3 is replaced by a new 0.
    CopyXyArrayItem(a, 0, 2, 9);
    EXPECT_EQ(LiveXyArrays().numberedArrays[1][0], (std::vector<int32_t>{1, 2, 0, 0, 0, 0, 0, 0, 0, 0}));
    LiveXyArrays().numberedArrays[1] = {{0, 5}, {}, {0, -1}, {0, 5}};
    // Sorts four rows from row 0 by their item 1, ascending. The empty row counts as 0 there, so
    // it lands between -1 and 5, and it is not padded.
    SortXyArrayRows(a, 0, 4, 1, 0);
    const XyArray& s = LiveXyArrays().numberedArrays[1];
    EXPECT_EQ(s[0], (std::vector<int32_t>{0, -1}));
    EXPECT_TRUE(s[1].empty());
    EXPECT_EQ(s[2][1], 5);
    LiveXyArrays().numberedArrays[1] = {{3, 1, 2}};
    SortXyArrayItems(a, 0, 0, 1, 0);  // n = 1: not even the growth
    // Four items from position 1 reach position 4, so the row of three is padded to five.
    SortXyArrayItems(a, 0, 1, 4, 2);  // order 2 pads but does not sort
    EXPECT_EQ(LiveXyArrays().numberedArrays[1][0], (std::vector<int32_t>{3, 1, 2, 0, 0}));
    SortXyArrayItems(a, 0, 0, 5, 1);
    EXPECT_EQ(LiveXyArrays().numberedArrays[1][0], (std::vector<int32_t>{3, 2, 1, 0, 0}));
    // Unlike the row insert above, this one pads up to the position and then adds the count: 5
    // items become 7, then 9.
    InsertXyArrayItems(a, 0, 7, 2);
    EXPECT_EQ(a.RowLength(0), 9);
    DeleteXyArrayItems(a, 0, 1, 100);
    EXPECT_EQ(a.RowLength(0), 1);
}

TEST_F(XyStore, SaveBlockRoundTripsAndKeepsItsLimits) {
    Game_XyArrays& live = LiveXyArrays();
    live.numberedArrays[-3] = {{1, -2}, {}, {7}};
    live.namedArrays["ab"] = {{5}};
    live.namedArrays[""] = {};
    live.numberedArrays[9] = XyArray(70000);  // only a resize past the limit makes this
    SaveStream& s = GetSaveStream();
    // The first pass just moves the cursor to learn the size; the second writes into a buffer of
    // that size. Both passes must count alike, or the block would not fit its buffer.
    s.measureOnly = 1;
    s.Open(0);
    live.WriteSave();
    const int32_t size = s.cursor;
    s.measureOnly = 0;
    ASSERT_TRUE(s.Open(size));
    live.WriteSave();
    ASSERT_EQ(s.cursor, size);
    // A copy, since the stream's buffer is replaced below and the same bytes are read twice more.
    std::vector<uint8_t> bytes = s.Buffer();
    // The named array "ab" is stored with the name size 3 and the bytes a, b, 0.
    const std::string needle("\x03\x00\x00\x00" "ab\0", 7);
    EXPECT_NE(std::string(bytes.begin(), bytes.end()).find(needle), std::string::npos);

    Game_XyArrays back;
    s.AdoptBuffer(bytes, 0);
    s.saveVersion = 155;
    ASSERT_TRUE(back.ReadSave());
    EXPECT_EQ(s.Remaining(), 0);
    EXPECT_EQ(back.numberedArrays[-3], live.numberedArrays[-3]);
    EXPECT_EQ(back.namedArrays["ab"], live.namedArrays["ab"]);
    EXPECT_TRUE(back.namedArrays.count(""));
    // The block holds at most 65535 rows of an array, so the other 4465 of the 70000 are not
    // saved.
    EXPECT_EQ(back.numberedArrays[9].size(), 65535u);

    // Older saves have no block; a short block stops with overrun.
    Game_XyArrays old;
    s.AdoptBuffer(bytes, 0);
    s.saveVersion = 146;
    EXPECT_TRUE(old.ReadSave());
    // For version 146 the read succeeds without taking a byte, which leaves the cursor in place
    // for whatever follows.
    EXPECT_EQ(s.cursor, 0);
    EXPECT_TRUE(old.numberedArrays.empty());
    s.AdoptBuffer(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 20), 0);
    s.saveVersion = 155;
    EXPECT_FALSE(old.ReadSave());
    EXPECT_EQ(s.overrun, 1);
    // The stream is shared, so the cut buffer is not left in it.
    s.Release();
}

TEST_F(XyStore, TextFormatAndParser) {
    XyArrayRef a;
    a.named = true;
    a.name = "t";
    LiveXyArrays().namedArrays["t"] = {{1, 2}, {3}};
    // Rows are padded with 0 to the widest one, so {3} is written as "3,0,". A count of 0 gives
    // the header alone.
    const std::string text = BuildXyArrayText(a, 0, 2);
    EXPECT_EQ(text, "\xEF\xBB\xBF" "Array Data,\r\n1,2,\r\n3,0,\r\n");
    EXPECT_EQ(BuildXyArrayText(a, 5, 0), "\xEF\xBB\xBF" "Array Data,\r\n");

    XyArrayRef b = Ref(2);
    // The rows go in from row 5, and the result is the number of rows read, not the array's new
    // size.
    EXPECT_EQ(ParseXyArrayText(text, b, 5, 10), 2);
    EXPECT_EQ(LiveXyArrays().numberedArrays[2][5], (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(LiveXyArrays().numberedArrays[2][6], (std::vector<int32_t>{3, 0}));

    struct Case {
        const char* text;
        int32_t limit;
        int32_t rows;
        std::vector<std::vector<int32_t>> want;
    };
    // The first line is skipped whatever it says, and a text without a line end still returns 1
    // though it stores nothing. A cell is stored when a separator or line end follows it, so "4,5"
    // at the end of the text loses its 5. An empty cell is 0, but a comma before the line end adds
    // no cell. A quoted "3,4" is one cell, read as a number up to its comma: 3.
    const Case cases[] = {
        {"no header", 10, 1, {}},
        {"h\n7,,9\n7,8,\n", 10, 2, {{7, 0, 9}, {7, 8}}},
        {"h\n\"12\",\"3,4\"\n", 10, 1, {{12, 3}}},
        {"h\n\n5\n", 10, 2, {{}, {5}}},
        {"h\n1\n2\n3\n", 1, 1, {{1}}},
        {"h\n4,5", 10, 1, {{4}}},
        {"h\r\n1\t2\r\n", 10, 1, {{1, 2}}},
        {"h\n\"a\"\"b\",6\n", 10, 1, {{0, 6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LiveXyArrays().numberedArrays.erase(3);
        XyArrayRef r = Ref(3);
        EXPECT_EQ(ParseXyArrayText(c.text, r, 0, c.limit), c.rows);
        XyArray want(c.want.begin(), c.want.end());
        const XyArray* got = r.Find();
        // `Find` gives null when the parse made no array, which counts as an empty one here.
        EXPECT_EQ(got ? *got : XyArray(), want);
    }
    // A NUL byte ends the text.
    XyArrayRef z = Ref(5);
    // The length of 11 keeps the text past its NUL. The literal is split there because "\03" would
    // be read as one octal escape.
    EXPECT_EQ(ParseXyArrayText(std::string("h\n1,2\n\0" "3,4\n", 11), z, 0, 10), 1);
    EXPECT_EQ(z.XSize(), 1);
    std::string wide = "h\n";
    for (int i = 0; i < 10001; ++i) wide += "1,";
    wide += "\n";
    XyArrayRef w = Ref(4);
    // The row has 10001 cells; the one past the limit is dropped, not carried into a next row.
    EXPECT_EQ(ParseXyArrayText(wide, w, 0, 10), 1);
    EXPECT_EQ(w.RowLength(0), 10000);
}

TEST_F(SampleGame, XyTextFilesRoundTripInsideTheGameFolderOnly) {
    XyArrayRef a;
    a.number = 1;
    LiveXyArrays().numberedArrays[1] = {{1, -2, 3}, {}, {40}};
    fs::create_directories(root / "Tables");
    ASSERT_TRUE(SaveXyArrayText("Tables/t.csv", a, 0, 3));
    XyArrayRef b;
    b.named = true;
    b.name = "copy";
    // The file holds rows of equal width, so the round trip is not exact: the empty row comes back
    // as three zeros and {40} as {40, 0, 0}.
    EXPECT_EQ(LoadXyArrayText("Tables/T.CSV", b, 0, 100), 3);  // letter case does not matter
    const XyArray want = {{1, -2, 3}, {0, 0, 0}, {40, 0, 0}};
    EXPECT_EQ(LiveXyArrays().namedArrays["copy"], want);

    // The platform guard keeps every name inside the game folder.
    EXPECT_FALSE(IsPlainRelativePath("../escape.csv"));
    EXPECT_FALSE(SaveXyArrayText("/tmp/zelk-escape.csv", a, 0, 3));
    // An absolute path is refused too, even one to the folder just above the game's; the check
    // after it shows that no file was made there.
    EXPECT_FALSE(SaveXyArrayText(root.parent_path().string() + "/zelk-escape.csv", a, 0, 3));
    EXPECT_FALSE(fs::exists(root.parent_path() / "zelk-escape.csv"));
    Boxes().clear();
    // A missing file gives 0 rows and one error box.
    EXPECT_EQ(LoadXyArrayText("Tables/missing.csv", b, 0, 1), 0);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].l1, "読み込みエラー");
}

}  // namespace ZELK_TEST_FILE
