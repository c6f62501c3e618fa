// Importing a ".common" file while a parallel common event runs: the table
// grows and is pre-scanned again, every running interpreter goes on safely
// (run under ASan in CI), and the imported event is called by its name.
#include <fstream>

#include "interp_fixture.h"
#include "interp/common_runner.h"
#include "interp/interp_standin.h"

namespace ZELK_TEST_FILE {

using namespace interp_test;

namespace {

void WriteCommonFile(const std::filesystem::path& path, const std::vector<Data_CommonEvent>& events) {
    DataFileWriter w;
    w.utf8Strings = 1;
    w.WriteInt32(kCommonFileSignatureUtf8);
    w.WriteInt32(static_cast<int32_t>(events.size()));
    for (const auto& e : events) e.Write(w, false);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(w.bytes.data()), static_cast<std::streamsize>(w.bytes.size()));
}

TEST_F(InterpTest, ImportWhileAParallelCommonEventRunsStaysValid) {
    // Common event 1 runs in parallel: a counted loop with a wait inside.
    auto& table = CommonEventTable();
    table.records[1].startCondition = 0x03;
    table.records[1].commands = {C(179, {50}), C(121, {V(1), 1, 0, Op(1, 0)}, 1), C(180, {1}, 1),
                                 C(0, {}, 1), C(498), End()};
    OptimizeCommonEvents();

    Data_CommonEvent imported;
    imported.name = "Imported";
    imported.commands = {C(121, {V(2), 1600000, 5, Op(0, 0)}), End()};
    WriteCommonFile(dir / "extra.common", {imported});

    StartMainInterpreter();
    Game_Interpreter& main = *LiveGameState().mainInterpreter;
    main.Setup({C(300, {0, 0}, 0, {"extra.common"}), C(300, {0, 1 | (1 << 24)}, 0, {"Imported"}), End()},
               -1, -1, -1, -1);
    CreateCommonEventRunners();  // as the map's load makes them
    RefreshCommonEventRunners();
    for (int f = 0; f < 3; ++f) {
        RunState().stepsThisFrame = 0;
        UpdateParallelCommonEvents();
    }
    const int before = Var(1);
    ASSERT_GT(before, 0);
    RunState().stepsThisFrame = 0;
    UpdateMainInterpreter();  // imports (the table grows), then calls it twice
    EXPECT_EQ(CommonEventTable().Size(), 5);
    EXPECT_EQ(Var(2), 5);
    for (int f = 0; f < 5; ++f) {
        RunState().stepsThisFrame = 0;
        UpdateParallelCommonEvents();
    }
    EXPECT_EQ(Var(1), before + 5);  // the parallel event went on where it was
    // The file table remembers the import: a second import does not grow the table.
    main.Setup({C(300, {0, 0}, 0, {"extra.common"}), End()}, -1, -1, -1, -1);
    RunState().stepsThisFrame = 0;
    UpdateMainInterpreter();
    EXPECT_EQ(CommonEventTable().Size(), 5);
}

TEST_F(InterpTest, OneCommonFileIsOneImportHoweverItsNameIsWritten) {
    Data_CommonEvent imported;
    imported.name = "Imported";
    imported.commands = {C(121, {V(2), 1, 0, Op(1, 0)}), End()};  // V2 += 1
    std::filesystem::create_directories(dir / "sub");
    WriteCommonFile(dir / "sub" / "extra.common", {imported});
    WriteCommonFile(dir / "sub" / "other.common", {imported});
    StartMainInterpreter();
    Game_Interpreter& main = *LiveGameState().mainInterpreter;
    auto import = [&](const std::string& name) {
        main.Setup({C(300, {0, 0}, 0, {name}), End()}, -1, -1, -1, -1);
        RunState().stepsThisFrame = 0;
        UpdateMainInterpreter();
    };
    import("sub/extra.common");
    ASSERT_EQ(CommonEventTable().Size(), 5);
    ASSERT_EQ(Var(2), 1);
    const char* spellings[] = {"sub//extra.common", "sub\\extra.common", "SUB/Extra.common", "sub\\\\EXTRA.common",
                               "sub/extra.common"};
    int calls = 1;
    for (const char* name : spellings) {
        SCOPED_TRACE(name);
        import(name);
        EXPECT_EQ(CommonEventTable().Size(), 5);  // no second copy
        EXPECT_EQ(Var(2), ++calls);               // the first import is called again
    }
    import("sub/other.common");  // another file is another import
    EXPECT_EQ(CommonEventTable().Size(), 6);
    EXPECT_EQ(ErrorCount(), 0);
}

// The table holds at most 100,000 common events. A file that does not fit is
// not imported at all, and the box says that the table is full (not that the
// file is damaged); the file is not remembered, so nothing of it is called.
TEST_F(InterpTest, AFileThatDoesNotFitTheTableIsNotImportedAndTheTableIsCalledFull) {
    Data_CommonEvent counting;
    counting.name = "Counting";
    counting.commands = {C(121, {V(2), 1, 0, Op(1, 0)}), End()};  // V2 += 1
    WriteCommonFile(dir / "two.common", {counting, counting});
    WriteCommonFile(dir / "one.common", {counting});
    SetCommonEvents(99999);
    StartMainInterpreter();
    Game_Interpreter& main = *LiveGameState().mainInterpreter;
    auto import = [&](const std::string& name) {
        main.Setup({C(300, {0, 0}, 0, {name}), End()}, -1, -1, -1, -1);
        RunState().stepsThisFrame = 0;
        UpdateMainInterpreter();
    };
    struct Case {
        const char* file;
        int sizeAfter, callsAfter, boxesAfter;
        const char* held;  // what the box says the table holds
    };
    const Case cases[] = {
        {"two.common", 99999, 0, 1, "it holds 99999 and the file holds 2"},  // one too many
        {"one.common", 100000, 1, 1, nullptr},                               // fits exactly
        {"two.common", 100000, 1, 2, "it holds 100000 and the file holds 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        import(c.file);
        EXPECT_EQ(CommonEventTable().Size(), c.sizeAfter);
        EXPECT_EQ(Var(2), c.callsAfter);
        EXPECT_EQ(ErrorCount(), c.boxesAfter);
        if (c.held) {
            const std::string log = ErrorLog();
            EXPECT_NE(log.find("the common-event table is full (at most 100000 common events; " + std::string(c.held)),
                      std::string::npos)
                << log;
            EXPECT_EQ(log.find("damaged"), std::string::npos) << log;
        }
    }
    EXPECT_EQ(CommonFileTable().count(CommonFileKey("two.common")), 0u);
}

TEST_F(InterpTest, ImportFromAParallelEventIsRefused) {
    Game_Interpreter in;
    in.Setup({C(300, {0, 0}, 0, {"extra.common"}), End()}, -1, -1, -1, -1);
    Frame(in);
    EXPECT_EQ(ErrorCount(), 1);
    EXPECT_EQ(CommonEventTable().Size(), 4);
}

// A common event that calls a leaf in a loop, each time after a call whose
// child imports a ".common" file (the first time) and calls it: the table,
// the prepared lists and the self numbers grow while the caller's loop runs,
// and its later leaf calls read and write the grown storage (run under ASan
// in CI).
TEST_F(InterpTest, LeafCallsGoOnAfterAChildImportsAFileInTheSameLoop) {
    Data_CommonEvent imported;
    imported.name = "Imported";
    imported.commands = {C(121, {V(2), V(2), 5, Op(0, 0)}), End()};  // V2 += 5
    WriteCommonFile(dir / "extra.common", {imported});
    auto& table = CommonEventTable();
    // 1: a straight leaf, self 2 := self 0 + self 1, its result.
    table.records[1].commands = {C(121, {1600002, 1600000, 1600001, Op(0, 0)}), End()};
    table.records[1].returnSlot = 2;
    // 2: imports the file and calls its event.
    table.records[2].commands = {C(300, {0, 0}, 0, {"extra.common"}), End()};
    // 0: three times: V5 += 1; self 4 := call 1 (V5, self 3); V6 += self 4; call 2.
    table.records[0].commands = {C(179, {3}),
                                 C(121, {V(5), V(5), 1, Op(0, 0)}, 1),
                                 C(210, {500001, 2 | (1 << 24), V(5), 1600003, 1600004}, 1),
                                 C(121, {V(6), V(6), 1600004, Op(0, 0)}, 1),
                                 C(210, {500002, 0}, 1),
                                 C(0, {}, 1),
                                 C(498),
                                 End()};
    OptimizeCommonEvents();
    ASSERT_NE(interp::PreparedCommonEvent(0)->CallSiteAt(2), nullptr);
    ASSERT_TRUE(interp::PreparedCommonEvent(1)->LeafIsStraight());
    LiveVariables().commonSelfNumbers[0][3] = 10;
    StartMainInterpreter();
    Game_Interpreter& main = *LiveGameState().mainInterpreter;
    main.Setup(interp::PreparedCommonEvent(0), -1, 0, 500000, -1);
    for (int f = 0; f < 10 && main.IsRunning(); ++f) {
        RunState().stepsThisFrame = 0;
        UpdateMainInterpreter();
    }
    EXPECT_FALSE(main.IsRunning());
    EXPECT_EQ(CommonEventTable().Size(), 5);
    EXPECT_EQ(Var(6), 11 + 12 + 13);
    EXPECT_EQ(Var(2), 15);
    EXPECT_EQ(LiveVariables().commonSelfNumbers[0][4], 13);
    EXPECT_EQ(LiveVariables().commonSelfNumbers[1][2], 13);
    EXPECT_EQ(ErrorCount(), 0);
}

}  // namespace

}  // namespace ZELK_TEST_FILE
