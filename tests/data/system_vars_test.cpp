// System variables and strings: read/write limits, clamps, side effects and
// the routing between a snapshot's store and the live game state.
#include <gtest/gtest.h>

#include "base/screen.h"
#include "data/game_state.h"
#include "data/system_vars.h"
#include "data/variables.h"
#include "variables_fixture.h"

namespace ZELK_TEST_FILE {

namespace {

class SystemVarsTest : public varstest::VarsFixture {
protected:
    void TearDown() override {
        SysVarServices() = SystemVarServices();
        VarsFixture::TearDown();
    }
};

TEST_F(SystemVarsTest, ClampsAndLimits) {
    struct Case {
        int n, written, read;
    };
    const Case cases[] = {
        {15, 0, 1},        {16, -4, 1},        {22, 5, 3},         {22, -1, 0},        {99, -7, 0},
        {125, 11, 10},     {125, 0, 1},        {93, 300, 255},     {93, -300, -255},   {131, 200000, 99999},
        {132, -200000, -99999}, {129, 20000, 10000}, {134, 5, 1}, {135, -2, 0},      {38, 9, 3},
        {120, 7, 2},       {150, 4, 1},        {148, 9000, 5000},  {5, 70000, 4464},   {14, 255, -1},
        {36, 65535, -1},   {102, -3, 0},       {0, 123, 123},
    };
    for (const Case& c : cases) {
        vars().SetSystemVariable(c.n, c.written);
        EXPECT_EQ(vars().GetSystemVariable(c.n), c.read) << c.n << " <- " << c.written;
    }
    EXPECT_EQ(vars().GetSystemVariable(160), -1);
    EXPECT_EQ(vars().GetSystemVariable(34), -1);
    EXPECT_EQ(vars().GetSystemVariable(113), 0);
    int before = vars().GetSystemVariable(151);
    vars().SetSystemVariable(151, 5);
    EXPECT_EQ(vars().GetSystemVariable(151), before);
    // Through the address range as well.
    vars().SetNumber(9000015, 0);
    EXPECT_EQ(vars().GetNumber(9000015), 1);
    EXPECT_EQ(vars().GetNumber(9000160), -1);
}

TEST_F(SystemVarsTest, WindowDefaultsForMinusOne) {
    // 640 x 480 at scale 1 with 32-pixel tiles: byte 35 = 1 gives 16, byte 35 = 0 too.
    vars().SetSystemVariable(1, -1);
    EXPECT_EQ(vars().GetSystemVariable(1), 16);
    vars().SetSystemVariable(1, 40);
    EXPECT_EQ(vars().GetSystemVariable(1), 40);
}

TEST_F(SystemVarsTest, SideEffectsReachTheServices) {
    static int fontResets = 0, pan = 0, aborted = 0;
    fontResets = pan = aborted = 0;
    SysVarServices().fontCacheReset = [] { ++fontResets; };
    SysVarServices().bgmPan = [](int p) { pan = p; };
    SysVarServices().abortDownload = [] { ++aborted; };
    vars().SetSystemVariable(125, 5);  // unchanged: no reset
    EXPECT_EQ(fontResets, 0);
    vars().SetSystemVariable(125, 11);
    EXPECT_EQ(fontResets, 1);
    vars().SetSystemVariable(93, 300);
    EXPECT_EQ(pan, 255);
    vars().SetSystemVariable(48, 3);
    EXPECT_EQ(aborted, 0);
    vars().SetSystemVariable(48, -1);
    EXPECT_EQ(aborted, 1);
    // The full-screen scaling mode picks the filter of the full-screen stretch.
    for (const int mode : {1, 0, 7}) {
        vars().SetSystemVariable(140, mode);
        EXPECT_EQ(Screen().stretchSmoothing, mode == 0 ? 0 : 1) << mode;
    }
    Game_State snapState(LiveGameState());
    Game_Variables snap(&snapState);
    snap.SetSystemVariable(140, 0);  // a snapshot's store changes no live filter
    EXPECT_EQ(Screen().stretchSmoothing, 1);
    vars().SetSystemVariable(140, 0);
}

TEST_F(SystemVarsTest, SnapshotStoresRouteToTheLiveStateWhereTheyMust) {
    Game_State snapState(LiveGameState());
    Game_Variables snap(&snapState);
    snap.SetSystemVariable(95, 40);  // always the live state
    EXPECT_EQ(LiveGameState().musicVolume, 40);
    EXPECT_EQ(snapState.musicVolume, 0);
    snap.SetSystemVariable(100, 50);  // live store only: nothing through a snapshot
    EXPECT_EQ(snapState.musicMasterVolume, 100);
    EXPECT_EQ(LiveGameState().musicMasterVolume, 100);
    snap.SetSystemVariable(29, 77);  // ordinary values go to the store's own state
    EXPECT_EQ(snapState.playTimeSeconds, 77);
    EXPECT_EQ(LiveGameState().playTimeSeconds, 0);
    LiveGameState().musicPan = 12;
    snap.SetSystemVariable(93, -5);  // written into the snapshot, read from the live state
    EXPECT_EQ(snapState.musicPan, -5);
    EXPECT_EQ(snap.GetSystemVariable(93), 12);
}

TEST_F(SystemVarsTest, MapScroll) {
    map.width = 50;
    map.height = 40;
    vars().SetSystemVariable(104, 5000);
    EXPECT_EQ(map.scrollX, (1600 - 640) * 4);
    EXPECT_EQ(vars().GetSystemVariable(104), 960);
    map.width = 0;  // no map: reads 0, no division by zero
    EXPECT_EQ(vars().GetSystemVariable(104), 0);
}

TEST_F(SystemVarsTest, SystemStrings) {
    vars().SetString(9900010, std::string("a\x01\x02\x01" "b//c", 8));
    EXPECT_EQ(map.player.graphic, "a/b/c");
    EXPECT_EQ(vars().GetString(9900010), "a/b/c");
    EXPECT_EQ(vars().GetString(9900022), "<<NoData>>");
    vars().SetString(9900026, "side");
    EXPECT_EQ(LiveGameState().messageSideText1, "side");
    EXPECT_EQ(GetSystemString(0), "");
    EXPECT_EQ(GetSystemString(77), "");
    EXPECT_EQ(vars().GetNumber(9900026), 0);
}

}  // namespace

}  // namespace ZELK_TEST_FILE
