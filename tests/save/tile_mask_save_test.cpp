// The tile mask mode in the game-state block: a load draws the tiles through
// the mask screen as the saved game did. Saves of earlier builds hold 0 in
// its place, which draws them without the mask, as -1 (never switched) does.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "data/game_state.h"
#include "data/save_stream.h"
#include "data/variables_fixture.h"
#include "interp/interpreter.h"

namespace ZELK_TEST_FILE {

namespace {

class TileMaskSaveTest : public varstest::VarsFixture {};

TEST_F(TileMaskSaveTest, TheModeComesBackFromTheBlockAndAnyOtherValueDrawsWithoutTheMask) {
    InstallGameStateInterpreter();
    struct Row {
        const char* what;
        int32_t written, loaded;
    } rows[] = {
        {"through the mask (type 9)", 1, 1},
        {"switched off (type 10), or a save of an earlier build", 0, 0},
        {"never switched", -1, -1},
        {"a value no command writes", 7, 0},
        {"the lowest int", INT32_MIN, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Game_State written;
        written.tileMaskMode = row.written;
        Game_State loaded;
        loaded.tileMaskMode = 1;  // what the game held before the load
        ASSERT_TRUE(varstest::ReadBackGameState(written, loaded));
        EXPECT_EQ(loaded.tileMaskMode, row.loaded);
    }
}

}  // namespace

}  // namespace ZELK_TEST_FILE
