// Shared fixture of the variable-store tests: a fresh live game state and
// store, captured errors, a fake map with the player and map event 1, and ten
// common events.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "data/game_state.h"
#include "data/save_stream.h"
#include "data/variables.h"
#include "data/variables_env.h"

namespace varstest {

// Stands in for the running game so that the variable store can be tested alone. The two fakes
// answer the store's map and character calls from plain fields, which a test sets beforehand and
// inspects afterwards. The fixture links the fake map, a common event count of ten and an error
// recorder to the store, then creates a new live state and store for each test, and undoes this in
// TearDown. A separate helper sends a game state through the global save stream into a second
// state, for tests of saving.
struct FakeCharacter : VarCharacter {
    int hx = 0, hy = 0, height = 0, option = 0, dir = 2, px = 0, py = 0, refreshes = 0;
    bool hasOption = false, eight = false;
    std::string graphic;
    int HalfTileX() const override { return hx; }
    int HalfTileY() const override { return hy; }
    void SetHalfTileX(int v) override { hx = v; }
    void SetHalfTileY(int v) override { hy = v; }
    int Height() const override { return height; }
    void SetHeight(int v) override { height = v; }
    bool HasOptionByte() const override { return hasOption; }
    int OptionByte() const override { return option; }
    // The parameter is a byte, so a larger number is cut before it arrives here: 300 is kept as
    // 44. A store also makes the option count as present from then on.
    void SetOptionByte(uint8_t v) override {
        option = v;
        hasOption = true;
    }
    int Direction() const override { return dir; }
    void SetDirection(int d) override { dir = d; }
    bool EightDirections() const override { return eight; }
    int PixelOffsetX() const override { return px; }
    int PixelOffsetY() const override { return py; }
    void MoveByPixels(int dx, int dy) override {
        px += dx;
        py += dy;
    }
    std::string GraphicName() const override { return graphic; }
    void SetGraphic(const std::string& name) override { graphic = name; }
    void Refresh(int) override { ++refreshes; }
};

struct FakeMap : VarMapLink {
    int mapId = 1;
    FakeCharacter player, event;
    int width = 0, height = 0, scrollX = 0, scrollY = 0;
    bool loopX = false, loopY = false;
    int CurrentMapId() override { return mapId; }
    VarCharacter* MapEvent(int id) override { return id == 1 ? &event : nullptr; }
    VarCharacter* PartyMember(int m) override { return m == 0 ? &player : nullptr; }
    int MapWidth() override { return width; }
    int MapHeight() override { return height; }
    bool LoopsHorizontally() override { return loopX; }
    bool LoopsVertically() override { return loopY; }
    int ScrollX() override { return scrollX; }
    int ScrollY() override { return scrollY; }
    void SetScrollX(int v) override { scrollX = v; }
    void SetScrollY(int v) override { scrollY = v; }
};

// The error hook's lambda captures nothing, so it reaches the running test's list through this
// pointer. It is set only between SetUp and TearDown.
inline std::vector<std::array<std::string, 3>>* gErrors = nullptr;

class VarsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        gErrors = &errors;
        varenv::SetErrorHook([](const std::string& a, const std::string& b, const std::string& c) {
            gErrors->push_back({a, b, c});
        });
        // The count and the map link are in place before the live store is created, so whatever
        // the store asks for while it is built is answered by the fakes.
        SetCommonEventCountSource([] { return 10; });
        SetVariableMapLink(&map);
        CreateLiveGameState();
        CreateLiveVariables();
        ResetSaveStream();
    }
    void TearDown() override {
        varenv::SetErrorHook(nullptr);
        SetCommonEventCountSource(nullptr);
        SetVariableMapLink(nullptr);
        DestroyLiveVariables();
        DestroyLiveGameState();
        ResetSaveStream();
        gErrors = nullptr;
    }
    Game_Variables& vars() { return *gGameVariables; }

    std::vector<std::array<std::string, 3>> errors;
    FakeMap map;
};

// `written`'s game-state block written through the save stream, measured
// then written, and read back into `loaded` (what the game held before the
// load). False when the block does not read.
inline bool ReadBackGameState(Game_State& written, Game_State& loaded) {
    SaveStream& s = GetSaveStream();
    s.saveVersion = SaveFormatVersion;
    // In the measuring pass the cursor ends at the block's length, which then becomes the size to
    // open for the real write.
    s.measureOnly = 1;
    s.cursor = 0;
    written.WriteSave();
    const int32_t size = s.cursor;
    s.measureOnly = 0;
    if (!s.Open(size)) return false;
    written.WriteSave();
    // This is a copy of its own, so the bytes outlive the Release that follows and can be handed
    // back as the stream to read.
    std::vector<uint8_t> bytes = s.Buffer();
    s.Release();
    s.AdoptBuffer(bytes, 0);
    const bool read = loaded.ReadSave(false, false);
    s.Release();
    return read;
}

}  // namespace varstest
