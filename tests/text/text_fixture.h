// Shared set-up of the text tests: the globals in a temporary game folder, a
// headless kit whose error boxes confirm themselves, and a normal-variable
// table for the expansion tables.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/globals.h"
#include "data/run_state.h"
#include "data/variables.h"
#include "platform/kit_file.h"
#include "platform/kit_system.h"

namespace text_test {

class TextTest : public testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("zelk-text-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        ASSERT_TRUE(SetGameFolder(dir.string()));
        InitGlobals();
        kit::KitOptions options;
        options.headless = true;
        options.errorBox = kit::ErrorBoxPolicy::Confirm;
        ASSERT_TRUE(KitInit(options));
        RunState().runState = RUN_STATE_RUNNING;
        Game_Variables& v = LiveVariables();
        if (v.variableTables.size() < 10) v.variableTables.resize(10);
        v.variableTables[0].assign(100, 0);
        v.stringVariables.resize(20);
        v.SetSystemVariable(150, 0);  // a global: earlier tests may have set it
    }
    void TearDown() override {
        KitShutdown();
        ShutdownGlobals();
        std::filesystem::remove_all(dir);
    }
    std::string ErrorLog() const {
        std::ifstream in(dir / "Game_ErrorLog.txt", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    int ErrorCount() const {
        const std::string log = ErrorLog();
        int n = 0;
        for (size_t p = log.find("--------------------"); p != std::string::npos;
             p = log.find("--------------------", p + 1))
            ++n;
        return n;
    }
    std::filesystem::path dir;
};

// Bytes written as hex pairs ("01 06 02") followed by plain text.
inline std::string Hex(std::string_view hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
        i += 2;
    }
    return out;
}

}  // namespace text_test
