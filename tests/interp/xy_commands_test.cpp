// The XY-array commands 255 (values), 256 (text files) and 257 (row and
// position edits), and the fast codes the common-event pre-scan makes of
// simple 255 commands, run both pre-scanned and as written.
#include "interp_fixture.h"

#include "base/format.h"
#include "catalogue/catalogue.h"
#include "data/limits.h"
#include "data/xy_arrays.h"
#include "interp/command_list.h"
#include "interp/prescan.h"

namespace ZELK_TEST_FILE {

using namespace interp_test;

namespace {

constexpr int Sv(int i) { return 3000000 + i; }

// Flag word of 255: value kind, operator, error label, mode, name flag.
int32_t F255(int kind, int op, int mode, bool named = false, int label = 0) {
    return kind | (op << 4) | (label << 8) | (mode << 12) | (named ? 0x10000 : 0);
}

const XyArray kStart = {{1, 2}, {3, 4}};

class XyCommandTest : public InterpTest {
protected:
    // One command, run once as written and (when prescan) through the
    // pre-scanned common event 0. Returns the code the pre-scan gave it.
    int RunOne(const Data_EventCommand& c, bool prescan) {
        std::vector<Data_EventCommand> list = {c, End()};
        interp::CommandListPtr commands;
        int code = 255;
        if (prescan) {
            CommonEventTable().records[0].commands = list;
            OptimizeCommonEvents();
            commands = interp::PreparedCommonEvent(0);
            code = commands->At(0).code;
        } else {
            commands = interp::MakeCommandList(list);
        }
        Game_Interpreter in;
        in.Setup(std::move(commands), -1, 0, 500000, -1);
        Frame(in);
        EXPECT_FALSE(in.IsRunning());
        return code;
    }
    void Run(std::vector<int32_t> args, std::vector<std::string> strings = {}) {
        RunOne(C(255, std::move(args), 0, std::move(strings)), false);
    }
    XyArray* Numbered(int key) {
        auto& m = LiveXyArrays().numberedArrays;
        auto it = m.find(key);
        return it == m.end() ? nullptr : &it->second;
    }
    XyArray* Named(const std::string& name) {
        auto& m = LiveXyArrays().namedArrays;
        auto it = m.find(name);
        return it == m.end() ? nullptr : &it->second;
    }
    std::string Str(int i) { return LiveVariables().GetString(Sv(i)); }
    void SetStr(int i, const std::string& t) { LiveVariables().SetString(Sv(i), t); }
};

// ---------------------------------------------------------------------------
// Fast codes: every form and operator, good and bad indexes given through
// variables. A bad index in the pre-scanned form shows the array's box and
// changes nothing (a read yields 0 and combines it with the target); the
// command as written clears on X = -2, empties a row on Y = -2, and its read
// shows its own boxes and stores nothing.

TEST_F(XyCommandTest, FastCodesAgainstTheCommand) {
    struct Case {
        const char* what;
        bool read;
        int op, x, y, value;  // value: the written value, or the target's start (V12)
        XyArray fastArray;    // array after (reads leave kStart)
        int fastTarget, fastBoxes;
        XyArray plainArray;
        int plainTarget, plainBoxes;
    };
    const XyArray grown = {{1, 2}, {3, 4}, {}, {0, 0, 8}};
    const Case cases[] = {
        {"set", false, 0, 1, 1, 9, {{1, 2}, {3, 9}}, 9, 0, {{1, 2}, {3, 9}}, 9, 0},
        {"add", false, 1, 0, 1, 5, {{1, 7}, {3, 4}}, 5, 0, {{1, 7}, {3, 4}}, 5, 0},
        {"subtract", false, 2, 1, 0, 5, {{1, 2}, {-2, 4}}, 5, 0, {{1, 2}, {-2, 4}}, 5, 0},
        {"multiply", false, 3, 1, 0, -2, {{1, 2}, {-6, 4}}, -2, 0, {{1, 2}, {-6, 4}}, -2, 0},
        {"divide by 0 divides by 1", false, 4, 1, 1, 0, kStart, 0, 0, kStart, 0, 0},
        {"divide", false, 4, 1, 1, 3, {{1, 2}, {3, 1}}, 3, 0, {{1, 2}, {3, 1}}, 3, 0},
        {"Y carries into X", false, 0, 0, 10001, 5, {{1, 2}, {3, 5}}, 5, 0, {{1, 2}, {3, 5}}, 5, 0},
        {"a write grows the array", false, 0, 3, 2, 8, grown, 8, 0, grown, 8, 0},
        {"X -2", false, 0, -2, 0, 5, kStart, 5, 1, {}, 5, 0},
        {"Y -2", false, 0, 1, -2, 5, kStart, 5, 1, {{1, 2}, {}}, 5, 0},
        {"Y -1", false, 1, 0, -1, 5, kStart, 5, 1, kStart, 5, 1},
        {"carry past X 9999", false, 0, 9999, 10000, 5, kStart, 5, 1, kStart, 5, 1},
        {"get", true, 0, 1, 1, 10, kStart, 4, 0, kStart, 4, 0},
        {"get and add", true, 1, 0, 1, 10, kStart, 12, 0, kStart, 12, 0},
        {"get and subtract", true, 2, 1, 0, 10, kStart, 7, 0, kStart, 7, 0},
        {"get and multiply", true, 3, 1, 1, 10, kStart, 40, 0, kStart, 40, 0},
        {"get and divide", true, 4, 0, 1, 10, kStart, 5, 0, kStart, 5, 0},
        {"divide by an empty cell", true, 4, 5, 5, 10, kStart, 10, 0, kStart, 10, 0},
        {"get with a carry", true, 0, 0, 10001, 10, kStart, 4, 0, kStart, 4, 0},
        {"get at X -3", true, 0, -3, 0, 10, kStart, 0, 1, kStart, 10, 1},
        {"get at Y -1 and add", true, 1, 0, -1, 10, kStart, 10, 1, kStart, 10, 1},
        {"get at X -2 and multiply", true, 3, -2, 0, 10, kStart, 0, 1, kStart, 10, 1},
        {"get at X 10000", true, 0, 10000, 0, 10, kStart, 0, 1, kStart, 10, 1},
    };
    for (const bool named : {false, true}) {
        for (const bool prescan : {true, false}) {
            for (const Case& k : cases) {
                SCOPED_TRACE(std::string(k.what) + (named ? " named" : " numbered") +
                             (prescan ? " pre-scanned" : " as written"));
                LiveXyArrays().Clear();
                if (named) {
                    LiveXyArrays().namedArrays["tbl"] = kStart;
                } else {
                    LiveXyArrays().numberedArrays[7] = kStart;
                }
                SetVar(10, k.x);
                SetVar(11, k.y);
                SetVar(12, k.value);
                const int boxes = ErrorCount();
                const Data_EventCommand c =
                    C(255, {7, V(10), V(11), F255(0, k.op, k.read ? 1 : 0, named), V(12)}, 0,
                      named ? std::vector<std::string>{"", "tbl", "", ""} : std::vector<std::string>{});
                const int code = RunOne(c, prescan);
                if (prescan) {
                    EXPECT_EQ(code, (k.read ? 255200 : 255000) + (named ? 100 : 0) + k.op);
                }
                const XyArray* a = named ? Named("tbl") : Numbered(7);
                ASSERT_NE(a, nullptr);
                EXPECT_EQ(*a, prescan ? k.fastArray : k.plainArray);
                EXPECT_EQ(Var(12), prescan ? k.fastTarget : k.plainTarget);
                EXPECT_EQ(ErrorCount() - boxes, prescan ? k.fastBoxes : k.plainBoxes);
            }
        }
    }
}

// Forms the pre-scan leaves as they are run as the command in both paths.
TEST_F(XyCommandTest, UnpreparedFormsRunTheCommand) {
    struct Case {
        const char* what;
        std::vector<int32_t> args;
        std::vector<std::string> strings;
        XyArray array;  // array 7 after
        int target;     // V12 after
    };
    const Case cases[] = {
        // Value kind 2 writes the number at the start of the text.
        {"value text", {7, 0, 1, F255(2, 1, 0), 0}, {"40 apples"}, {{1, 42}, {3, 4}}, 10},
        {"literal X -2 clears", {7, -2, 0, F255(0, 0, 0), 5}, {}, {}, 10},
        {"value variable named by a variable", {7, 1, 1, F255(1, 0, 0), V(13)}, {}, {{1, 2}, {3, 77}}, 10},
        {"operator 6 is max", {7, 0, 0, F255(0, 6, 0), -5}, {}, kStart, 10},
        {"operator 7 is min", {7, 0, 0, F255(0, 7, 0), -5}, {}, {{-5, 2}, {3, 4}}, 10},
        {"remainder by 0 is by 1", {7, 1, 1, F255(0, 5, 0), 0}, {}, {{1, 2}, {3, 0}}, 10},
        {"read the row count", {7, -1, 0, F255(0, 0, 1), V(12)}, {}, kStart, 2},
        {"read the longest row", {7, 0, -1, F255(0, 1, 1), V(12)}, {}, kStart, 12},
        {"read with operator 6", {7, 1, 1, F255(0, 6, 1), V(12)}, {}, kStart, 10},
        {"mode 2 does nothing", {7, 0, 0, F255(0, 0, 2), 5}, {}, kStart, 10},
    };
    for (const bool prescan : {true, false}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.what) + (prescan ? " pre-scanned" : " as written"));
            LiveXyArrays().Clear();
            LiveXyArrays().numberedArrays[7] = kStart;
            SetVar(12, 10);
            SetVar(13, 77);
            const int code = RunOne(C(255, k.args, 0, k.strings), prescan);
            EXPECT_EQ(code, 255);
            ASSERT_NE(Numbered(7), nullptr);
            EXPECT_EQ(*Numbered(7), k.array);
            EXPECT_EQ(Var(12), k.target);
        }
    }
    EXPECT_EQ(ErrorCount(), 0);
}

// ---------------------------------------------------------------------------
// Command 255 as written: the reads, string targets, names and boxes.

TEST_F(XyCommandTest, ValueCommandReadsAndRefusals) {
    // A read of the row count of a missing array stores 0 and creates nothing.
    SetVar(12, 5);
    Run({9, -1, 0, F255(0, 0, 1), V(12)});
    EXPECT_EQ(Var(12), 0);
    EXPECT_EQ(Numbered(9), nullptr);
    // X = -2 on a missing array leaves it missing.
    Run({9, -2, 0, F255(0, 0, 0), 5});
    EXPECT_EQ(Numbered(9), nullptr);
    // A string target takes the text of the number the value addresses.
    LiveXyArrays().numberedArrays[7] = {{V(5)}};
    SetVar(5, 321);
    SetStr(1, "n=");
    Run({7, 0, 0, F255(0, 0, 1), Sv(1)});
    EXPECT_EQ(Str(1), "321");
    LiveXyArrays().numberedArrays[7] = {{45}};
    Run({7, 0, 0, F255(0, 1, 1), Sv(1)});
    EXPECT_EQ(Str(1), "32145");
    EXPECT_EQ(ErrorCount(), 0);
    // Bad X and Y of a read: two boxes, X first, with the label; nothing stored.
    SetVar(12, 5);
    Run({7, -3, -4, F255(0, 0, 1, false, 3), V(12)});
    EXPECT_EQ(Var(12), 5);
    EXPECT_EQ(ErrorCount(), 2);
    const std::string log = ErrorLog();
    const size_t xAt = log.find(TranslateFormat("DB操作：データ番号がマイナスです！ => データ %d", {-3}));
    const size_t yAt = log.find(TranslateFormat("DB操作：項目番号がマイナスです！ => %d", {-4}));
    ASSERT_NE(xAt, std::string::npos);
    ASSERT_NE(yAt, std::string::npos);
    EXPECT_LT(xAt, yAt);
    EXPECT_NE(log.find(Translate("XY配列")), std::string::npos);
    // A name ending in "<S>" is refused when given as the name text, accepted
    // when it comes from a string variable.
    Run({0, 0, 0, F255(0, 0, 0, true), 5}, {"", "a<S>", "", ""});
    EXPECT_EQ(Named("a<S>"), nullptr);
    EXPECT_EQ(ErrorCount(), 3);
    SetStr(2, "a<S>");
    Run({Sv(2), 0, 0, F255(0, 0, 0), 5});
    ASSERT_NE(Named("a<S>"), nullptr);
    EXPECT_EQ(*Named("a<S>"), XyArray({{5}}));
    EXPECT_EQ(ErrorCount(), 3);
}

// ---------------------------------------------------------------------------
// Command 256: text files, with Windows-style and plain paths.

TEST_F(XyCommandTest, TextFilesWithBothPathStyles) {
    auto run256 = [&](int key, int x0, int mode, int count, const std::string& path) {
        RunOne(C(256, {key, x0, 0, mode << 12, count}, 0, {path}), false);
    };
    LiveXyArrays().numberedArrays[7] = {{1, 2}, {3, 4}};
    struct Case {
        const char* path;
        const char* file;  // where it lands in the game folder
    };
    const Case cases[] = {
        {"Tables\\a.txt", "Tables/a.txt"},
        {"Tables/b.txt", "Tables/b.txt"},
        {"Tables\\deep\\c.txt", "Tables/deep/c.txt"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.path);
        run256(7, 0, 1, 10, k.path);
        ASSERT_TRUE(std::filesystem::exists(dir / k.file));
        run256(8, 0, 0, 10, k.path);
        ASSERT_NE(Numbered(8), nullptr);
        EXPECT_EQ(*Numbered(8), *Numbered(7));
        LiveXyArrays().numberedArrays.erase(8);
    }
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find('\x01'), std::string::npos) << e.path();
    EXPECT_EQ(ErrorCount(), 0);
    // An author's file with a backslash path loads.
    {
        std::filesystem::create_directories(dir / "Tables");
        std::ofstream(dir / "Tables/pre.txt", std::ios::binary) << "Array Data,\r\n5,6,\r\n";
    }
    run256(9, 0, 0, 10, "Tables\\pre.txt");
    ASSERT_NE(Numbered(9), nullptr);
    EXPECT_EQ(*Numbered(9), XyArray({{5, 6}}));
    // X0 past the last row writes the header line only.
    run256(7, 5, 1, 10, "Tables\\empty.txt");
    EXPECT_EQ(std::filesystem::file_size(dir / "Tables/empty.txt"), std::string("\xEF\xBB\xBF" "Array Data,\r\n").size());
    EXPECT_EQ(ErrorCount(), 0);
    // A count of 0 does nothing, even with a refused path; a refused path
    // shows its box and writes nothing.
    run256(7, 0, 1, 0, "..\\x.txt");
    EXPECT_EQ(ErrorCount(), 0);
    run256(7, 0, 1, 5, "..\\x.txt");
    EXPECT_EQ(ErrorCount(), 1);
    EXPECT_FALSE(std::filesystem::exists(dir.parent_path() / "x.txt"));
    // A negative X0 shows its box before anything else.
    run256(7, -1, 1, 5, "Tables\\neg.txt");
    EXPECT_EQ(ErrorCount(), 2);
    EXPECT_FALSE(std::filesystem::exists(dir / "Tables/neg.txt"));
}

// ---------------------------------------------------------------------------
// Command 257: row and position edits.

TEST_F(XyCommandTest, EditTable) {
    // Flag word of 257: mode, sort order, direction (0 rows, 1 positions).
    auto F257 = [](int mode, int order, int positions) { return (mode << 12) | (order << 20) | (positions << 24); };
    auto rows = [](int n) {
        XyArray a;
        for (int i = 0; i < n; ++i) a.push_back({i});
        return a;
    };
    struct Case {
        const char* what;
        XyArray before;
        int x, y, flags, n;
        XyArray after;
        int boxes;
    };
    const Case cases[] = {
        {"insert rows past the end only grows", rows(3), 5, 0, F257(0, 0, 0), 2, {{0}, {1}, {2}, {}, {}, {}}, 0},
        {"insert rows", rows(3), 1, 0, F257(0, 0, 0), 2, {{0}, {}, {}, {1}, {2}}, 0},
        {"insert positions pads", {{1, 2}}, 0, 4, F257(0, 0, 1), 2, {{1, 2, 0, 0, 0, 0}}, 0},
        {"delete rows to the end", rows(5), 2, 0, F257(1, 0, 0), 100, rows(2), 0},
        {"delete positions", {{1, 2, 3, 4}}, 0, 1, F257(1, 0, 1), 2, {{1, 4}}, 0},
        {"copy a row from past the end", rows(2), 0, 0, F257(2, 0, 0), 4, {{}, {1}, {}, {}, {}}, 0},
        {"copy a position from past the end", {{1, 2, 3}}, 0, 2, F257(2, 0, 1), 9,
         {{1, 2, 0, 0, 0, 0, 0, 0, 0, 0}}, 0},
        {"sort rows ascending by key 1", {{0, 5}, {1}, {2, -1}, {3, 5}}, 0, 1, F257(3, 0, 0), 3,
         {{2, -1}, {1}, {0, 5}, {3, 5}}, 0},
        {"sort rows descending", {{0, 1}, {1, 3}, {2, 2}}, 0, 1, F257(3, 1, 0), 3, {{1, 3}, {2, 2}, {0, 1}}, 0},
        {"sort of one row does nothing", rows(1), 0, 0, F257(3, 0, 0), 1, rows(1), 0},
        {"sort positions descending", {{3, 1, 2}}, 0, 0, F257(3, 1, 1), 3, {{3, 2, 1}}, 0},
        {"sort positions with order 2 only pads", {{3, 1}}, 0, 0, F257(3, 2, 1), 4, {{3, 1, 0, 0}}, 0},
        {"negative X", rows(2), -1, 0, F257(0, 0, 0), 1, rows(2), 1},
        {"negative Y of positions", rows(2), 0, -1, F257(1, 0, 1), 1, rows(2), 1},
        {"negative sort key", rows(2), 0, -1, F257(3, 0, 0), 2, rows(2), 1},
        {"position past 9999", rows(2), 0, 10000, F257(0, 0, 1), 1, rows(2), 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        LiveXyArrays().numberedArrays[7] = k.before;
        const int boxes = ErrorCount();
        RunOne(C(257, {7, k.x, k.y, k.flags, k.n}), false);
        EXPECT_EQ(*Numbered(7), k.after);
        EXPECT_EQ(ErrorCount() - boxes, k.boxes);
    }
    // Inserting into 9,998 rows adds 2.
    LiveXyArrays().numberedArrays[7] = XyArray(9998);
    RunOne(C(257, {7, 0, 0, F257(0, 0, 0), 5}), false);
    EXPECT_EQ(Numbered(7)->size(), 10000u);
}

// ---------------------------------------------------------------------------
// The total limit of all arrays (lowered here to 1 MiB).

TEST_F(XyCommandTest, TotalLimitRefusesGrowthOnceReportedAndTheGameGoesOn) {
    struct LimitScope {
        int64_t old = XyTotalLimit();
        LimitScope() { SetXyTotalLimit(int64_t{1} << 20); }
        ~LimitScope() { SetXyTotalLimit(old); }
    } scope;
    // Forty arrays of one 10,000-value row each (about 40 KB apiece), then a
    // copy of such a row, then a store into a cell that exists, then a variable.
    std::vector<Data_EventCommand> list;
    for (int key = 1; key <= 40; ++key) list.push_back(C(255, {key, 0, 9999, F255(0, 0, 0), key}));
    list.push_back(C(257, {1, 5, 0, 2 << 12, 0}));  // row 5 := a copy of row 0
    list.push_back(C(255, {1, 0, 0, F255(0, 0, 0), 77}));
    list.push_back(C(121, {V(20), 9, 0, Op(0, 0)}));
    for (const bool prescan : {false, true}) {
        SCOPED_TRACE(prescan ? "pre-scanned" : "as written");
        LiveXyArrays().Clear();
        limits::ResetReports();
        SetVar(20, 0);
        const int boxes = ErrorCount();
        list.push_back(End());
        interp::CommandListPtr commands;
        if (prescan) {
            CommonEventTable().records[0].commands = list;
            OptimizeCommonEvents();
            commands = interp::PreparedCommonEvent(0);
            EXPECT_EQ(commands->At(0).code, 255000);
        } else {
            commands = interp::MakeCommandList(list);
        }
        list.pop_back();
        Game_Interpreter in;
        in.Setup(std::move(commands), -1, 0, 500000, -1);
        Frame(in);
        EXPECT_FALSE(in.IsRunning());
        EXPECT_EQ(Var(20), 9);
        EXPECT_EQ(ErrorCount() - boxes, 1);
        EXPECT_NE(ErrorLog().find("[Limit] The XY arrays"), std::string::npos);
        EXPECT_LE(XyBytesInUse(), XyTotalLimit());
        int full = 0;
        for (int key = 1; key <= 40; ++key)
            if (Numbered(key) && Numbered(key)->size() == 1) ++full;
        EXPECT_GT(full, 15);
        EXPECT_LT(full, 40);
        ASSERT_NE(Numbered(40), nullptr);
        EXPECT_TRUE(Numbered(40)->empty());
        EXPECT_EQ(Numbered(1)->size(), 1u);  // the copy was refused
        EXPECT_EQ((*Numbered(1))[0][0], 77);
        EXPECT_EQ((*Numbered(1))[0][9999], 1);
    }
}

}  // namespace

namespace {

// A box shown by a store in the middle of a run of variable operations (the
// total limit refusing its growth, or an X below 0), answered by confirming
// and by ending the game: the run of the pre-scanned list (fast codes in the
// inline loop) leaves what the run of the list as written leaves: the box
// names the store's line, and once the game is ended no later line runs and
// the frame's budget stays spent.
TEST_F(XyCommandTest, ABoxOfAStoreStopsTheRunAndNamesItsLineAsWritten) {
    struct LimitScope {
        int64_t old = XyTotalLimit();
        LimitScope() { SetXyTotalLimit(int64_t{1} << 20); }
        ~LimitScope() { SetXyTotalLimit(old); }
    } scope;
    struct Case {
        const char* name;
        int stores;  // arrays 1..stores get one row of 10,000 values each
        int x;       // X of every store (read from variable 23)
    };
    const Case cases[] = {{"the total limit", 40, 0}, {"X below 0", 3, -1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<Data_EventCommand> list = {C(121, {V(20), 5, 0, Op(0, 0)}),
                                               C(121, {V(21), V(20), 1, Op(0, 0)})};
        for (int key = 1; key <= k.stores; ++key) list.push_back(C(255, {key, V(23), 9999, F255(0, 0, 0), key}));
        list.push_back(C(121, {V(22), V(21), 3, Op(0, 0)}));
        list.push_back(End());
        struct Outcome {
            int v22;
            bool ended;
            bool spent;
            std::string log;
            int refusedKey;
        };
        const auto run = [&](bool prescan) {
            LiveXyArrays().Clear();
            limits::ResetReports();
            std::filesystem::remove(dir / "Game_ErrorLog.txt");
            RunState().runState = RUN_STATE_RUNNING;
            SetVar(20, 0);
            SetVar(21, 0);
            SetVar(22, 0);
            SetVar(23, k.x);
            interp::CommandListPtr commands;
            if (prescan) {
                CommonEventTable().records[0].commands = list;
                OptimizeCommonEvents();
                commands = interp::PreparedCommonEvent(0);
                EXPECT_EQ(commands->At(2).code, 255000);
            } else {
                commands = interp::MakeCommandList(list);
            }
            Game_Interpreter in;
            in.Setup(std::move(commands), -1, 0, 500000, -1);
            Frame(in);
            int refused = 0;
            for (int key = 1; key <= k.stores && refused == 0; ++key)
                if (!Numbered(key) || Numbered(key)->empty()) refused = key;
            return Outcome{Var(22), RunState().runState == RUN_STATE_END,
                           RunState().stepsThisFrame >= MAX_STEPS_PER_FRAME, ErrorLog(), refused};
        };
        for (const kit::ErrorBoxPolicy policy : {kit::ErrorBoxPolicy::Confirm, kit::ErrorBoxPolicy::End}) {
            const bool end = policy == kit::ErrorBoxPolicy::End;
            SCOPED_TRACE(end ? "ended on the box" : "confirmed");
            KitShutdown();
            kit::KitOptions options;
            options.headless = true;
            options.errorBox = policy;
            ASSERT_TRUE(KitInit(options));
            const Outcome written = run(false);
            const Outcome fast = run(true);
            ASSERT_GE(written.refusedKey, 1);
            // The first refused store is at line key + 1.
            const std::string where = "Line " + std::to_string(written.refusedKey + 1) + "]";
            EXPECT_NE(written.log.find(where), std::string::npos) << written.log;
            EXPECT_NE(fast.log.find(where), std::string::npos) << fast.log;
            EXPECT_EQ(fast.refusedKey, written.refusedKey);
            EXPECT_EQ(written.v22, end ? 0 : 9);
            EXPECT_EQ(fast.v22, written.v22);
            EXPECT_EQ(written.ended, end);
            EXPECT_EQ(fast.ended, end);
            EXPECT_EQ(written.spent, end);
            EXPECT_EQ(fast.spent, end);
        }
    }
}

}  // namespace

}  // namespace ZELK_TEST_FILE
