// Map chip commands (240 chip setting, 241 tile set, 242 set map chips) and
// the switch of movement during events (230, 231).
#include "base/errors.h"
#include "base/format.h"
#include "catalogue/catalogue.h"
#include "data/game_state.h"
#include "interp/interpreter.h"
#include "interp/map_link.h"
#include "interp/tile_index.h"

namespace {
constexpr int kVariableAddress = 1000000;

// Chip numbers written in commands: 0..7 and -11..-34 name autotile slots,
// 8 and up plain tiles (from chip 32). Others are reported and give chip 0.
int ConvertChipNumber(int n) {
    if (n >= 0 && n <= 7) return n;
    if (n <= -11 && n >= -34) return -3 - n;
    if (n >= 8) return n + 24;
    ShowErrorBox(true, Translate("チップ番号変換に失敗しました、開発者に連絡してください"),
                 TranslateFormat("変換しようとしたチップ番号 [%d]", {n}), EventLocationText());
    return 0;
}

}  // namespace

int Game_Interpreter::ReadChipNumber(int argument) {
    if (argument >= kVariableAddress) return interp::ConvertTileIndex(ReadNumber(argument), 1);
    return ConvertChipNumber(argument);
}

bool Game_Interpreter::CommandMoveDuringEvent(bool on) {
    LiveGameState().moveDuringEvents = on ? 1 : 0;
    return true;
}

bool Game_Interpreter::CommandChipSetting() {
    interp::InterpMapLink& map = interp::MapLink();
    if (Arg(1) == -1000000) {
        map.SetChipSetting(true, 0, 0);
        return true;
    }
    const int chip = ReadChipNumber(Arg(1));
    map.SetChipSetting(false, chip, Arg(2));
    return true;
}

bool Game_Interpreter::CommandChangeTileset() {
    interp::MapLink().ChangeTileset(ReadNumber(Arg(1)));
    return true;
}

bool Game_Interpreter::CommandSetMapChips() {
    const int layer = ReadNumber(Arg(1));
    const int x = ReadNumber(Arg(2));
    const int y = ReadNumber(Arg(3));
    const int w = ReadNumber(Arg(4));
    const int h = ReadNumber(Arg(5));
    const int chip = ReadChipNumber(Arg(6));
    interp::MapLink().SetMapChips(layer, x, y, w, h, chip);
    return true;
}
