// Shared set-up of the interpreter tests: the globals in a temporary game
// folder, a headless kit whose error boxes confirm themselves, variable tables
// and common events sized for small scripts, and a small command builder.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "core/globals.h"
#include "data/run_state.h"
#include "data/common_events.h"
#include "data/game_state.h"
#include "data/records.h"
#include "data/variables.h"
#include "interp/interp_internal.h"
#include "interp/interpreter.h"
#include "interp/prescan.h"
#include "platform/kit_file.h"
#include "platform/kit_system.h"

namespace interp_test {

inline Data_EventCommand C(int code, std::vector<int32_t> args = {}, int indent = 0,
                           std::vector<std::string> strings = {}) {
    Data_EventCommand c;
    c.args = {code};
    c.args.insert(c.args.end(), args.begin(), args.end());
    c.indent = static_cast<uint8_t>(indent);
    c.strings = std::move(strings);
    return c;
}
inline Data_EventCommand End() { return C(-1); }

// Variable addresses of the normal table.
inline int V(int i) { return 2000000 + i; }

// Operation word of the variable command: assignment a, calculation c, flags.
inline int32_t Op(int a, int c, int flags = 0) { return (a << 8) | (c << 12) | flags; }

class InterpTest : public testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("zelk-interp-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        ASSERT_TRUE(SetGameFolder(dir.string()));
        InitGlobals();
        // Every test starts as a new process does: no frame begun (the step
        // limit's box then tells the same frame time whatever ran before).
        interp::ForgetFrameStart();
        kit::KitOptions options;
        options.headless = true;
        options.errorBox = kit::ErrorBoxPolicy::Confirm;
        ASSERT_TRUE(KitInit(options));
        RunState().runState = RUN_STATE_RUNNING;
        Game_Variables& v = LiveVariables();
        if (v.variableTables.size() < 10) v.variableTables.resize(10);
        v.variableTables[0].assign(1000, 0);
        SetCommonEvents(4);
    }
    void TearDown() override {
        ErrorLocationMapEvent = ErrorLocationCommonEvent = ErrorLocationLine = -1;
        KitShutdown();
        ShutdownGlobals();
        std::filesystem::remove_all(dir);
    }
    // n common events with empty lists and their self variables.
    void SetCommonEvents(int n) {
        CommonEventTable().Resize(n);
        for (auto& ce : CommonEventTable().records) ce.commands = {End()};
        Game_Variables& v = LiveVariables();
        v.commonSelfNumbers.assign(n, std::vector<int>(100, 0));
        v.commonSelfStrings.assign(n, std::vector<std::string>(5));
    }
    int Var(int i) { return LiveVariables().variableTables[0][i]; }
    void SetVar(int i, int value) { LiveVariables().variableTables[0][i] = value; }
    // One frame for one interpreter: the frame's step counter starts at 0.
    void Frame(Game_Interpreter& in) {
        RunState().stepsThisFrame = 0;
        in.Update();
    }
    // Sets up an interpreter on the list (an end added) and runs it for one
    // frame; the interpreter is returned for further frames.
    std::unique_ptr<Game_Interpreter> Start(std::vector<Data_EventCommand> list) {
        list.push_back(End());
        auto in = std::make_unique<Game_Interpreter>();
        in->Setup(list, -1, -1, -1, -1);
        Frame(*in);
        return in;
    }
    std::string ErrorLog() const {
        std::ifstream in(dir / "Game_ErrorLog.txt", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Number of error boxes shown so far (each log entry ends with a rule).
    int ErrorCount() const {
        std::string log = ErrorLog();
        int n = 0;
        for (size_t p = log.find("--------------------"); p != std::string::npos;
             p = log.find("--------------------", p + 1))
            ++n;
        return n;
    }
    std::filesystem::path dir;
};

}  // namespace interp_test
