// System strings and values that the runtime and the interpreter serve: proxy
// settings, data folders, the call trace, the command line, the recorded
// default of int16 setting 10.
#include "interp/interp_fixture.h"

#include "base/game_ini.h"
#include "core/loader.h"
#include "core/system_strings.h"
#include "data/gamedat.h"
#include "data/system_vars.h"

namespace ZELK_TEST_FILE {

using namespace interp_test;

namespace {

// Addresses system string n as variable number 9900000 + n, so Str(20) reads the same entry that
// SetString(9900020, ...) writes.
std::string Str(int n) { return LiveVariables().GetString(9900000 + n); }

TEST_F(InterpTest, ProxySettingsReadAndWriteThroughSystemStrings) {
    Proxy = "proxy.example.com";
    ProxyPort = "8080";
    EXPECT_EQ(Str(20), "proxy.example.com");
    EXPECT_EQ(Str(21), "8080");
    LiveVariables().SetString(9900020, "cache.example.org");
    LiveVariables().SetString(9900021, "3128");
    EXPECT_EQ(Proxy, "cache.example.org");
    EXPECT_EQ(ProxyPort, "3128");
    const std::string ini = FormatGameIniText(0, 0);
    EXPECT_NE(ini.find("Proxy=cache.example.org\r\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("ProxyPort=3128\r\n"), std::string::npos) << ini;
    // Both strings are globals that outlive the test, so they are emptied for the tests that
    // follow.
    Proxy.clear();
    ProxyPort.clear();
}

TEST_F(InterpTest, DataFolderStringsMatchTheLoader) {
    EXPECT_EQ(Str(52), kDataFolder);
    std::string basic = std::string(kDataFolder) + kBasicDataFolder;
    // The joined path ends in a separator, which string 73 leaves off.
    basic.pop_back();
    EXPECT_EQ(Str(73), basic);
    EXPECT_EQ(Str(73), "Data/BasicData");
}

TEST_F(InterpTest, CallTraceStringFollowsTheRunningInterpreter) {
    EXPECT_EQ(Str(55), "");
    Game_Interpreter top;
    top.Setup({C(0), C(0), End()}, 3, -1, 3, 0);
    top.line = 2;
    top.children.push_back(std::make_unique<Game_Interpreter>());
    Game_Interpreter& leaf = *top.children.front();
    leaf.Setup({End()}, 3, 1, 500001, -1);
    leaf.parent = &top;
    leaf.line = 4;
    RunState().currentInterpreter = &leaf;
    EXPECT_EQ(Str(55), "Ev3 Common1 line4 <- \r\nEv3  line1");
    // The pointer refers to a child of the local top and would dangle once the test returns.
    RunState().currentInterpreter = nullptr;
}

TEST_F(InterpTest, CommandLineString) {
    SetCommandLineArguments({"--headless", "my game", ""});
    // An argument with a space and an empty one get quotes; a plain one stays bare.
    EXPECT_EQ(Str(75), "--headless \"my game\" \"\"");
    SetCommandLineArguments({});
    EXPECT_EQ(Str(75), "");
}

TEST_F(InterpTest, RecordedDefaultOfInt16Setting10) {
    EXPECT_EQ(LiveVariables().GetSystemVariable(115), 16);
    GameDat().SetInt16(10, 99);  // a loaded Game.dat's own value
    // The recorded 16 must win over the loaded 99, also through number 9000115 below.
    EXPECT_EQ(LiveVariables().GetSystemVariable(115), 16);
    EXPECT_EQ(LiveVariables().GetNumber(9000115), 16);
}

}  // namespace

}  // namespace ZELK_TEST_FILE
