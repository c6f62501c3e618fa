// Transfer (130) and party (270) commands.
#include <cstdint>

#include "base/errors.h"
#include "base/intmath.h"
#include "catalogue/catalogue.h"
#include "data/run_state.h"
#include "data/database.h"
#include "interp/interp_internal.h"
#include "interp/interpreter.h"
#include "interp/map_link.h"

namespace {
bool ValidDirection(int d) { return d >= 1 && d <= 9 && d != 5; }

// The screen transition of a transfer (bits 4-7 of the options): 1 runs the
// prepared transition from the present screen to the scene after the
// transfer, 2 runs it through a blank screen (two phases, events waiting).
// Nothing starts while a window is open or a transition runs; the two-phase
// mark is only set together with a transition it belongs to, since a mark
// left without one would keep the scene from being drawn.
void StartTransferTransition(int options) {
    const int mode = (options >> 4) & 15;
    if (mode != 1 && mode != 2) return;
    if (!Game_Interpreter::CaptureTransitionScreen()) return;
    if (mode == 2) RunState().transitionOnly = 1;
    Game_Interpreter::StartTransition();
}
}  // namespace

bool Game_Interpreter::CommandTransfer() {
    interp::InterpMapLink& map = interp::MapLink();
    Game_RunState& rs = RunState();
    const int raw = Arg(1);
    enum { Character, Player, PlayerFromDb } kind;
    int target = raw;
    bool fromRead = false;
    if (raw == -1) {
        kind = Player;
    } else if (raw == -2) {
        kind = Character;
        target = -1;
    } else if (raw == -10001) {
        kind = PlayerFromDb;
    } else {
        target = ReadNumber(raw);
        fromRead = true;
        if (target <= -1000) return true;
        kind = target == -2 ? Player : Character;
    }
    const bool hasArg5 = ArgCount() > 5;
    const int opts = hasArg5 ? Arg(5) : 0;
    const bool half = (opts & 1) != 0;
    const bool hasDir = ArgCount() > 6;
    map.NoteRequester();
    if (kind == Character) {
        const int id = target == -1 ? mapEventId : target;
        if (id < 0 && id != -1 && (id > -3 || id < -7)) return true;
        const int x = ReadNumber(Arg(2)), y = ReadNumber(Arg(3));
        const int d = hasDir ? ReadNumber(Arg(6)) : 0;
        if (!map.PlaceCharacter(id, x, y, half, ValidDirection(d) ? d : 0)) return true;
        if (hasArg5) StartTransferTransition(opts);
        return true;
    }
    if (rs.transferPending || rs.transitionRunning) return false;
    rs.transferPending = 1;
    if (kind == Player) {
        const int x = ReadNumber(Arg(2)), y = ReadNumber(Arg(3));
        const int m = ReadNumber(Arg(4));
        rs.transferMapId = (Arg(4) == -1 || fromRead || m == -1) ? map.CurrentMapId() : m;
        // Tiles past the int range in half tiles go to the furthest half tile
        // there is: a place past the map's edge, which the transfer clamps.
        rs.transferX = half ? x : zm::ClampToInt(int64_t{x} * 2);
        rs.transferY = half ? y : zm::ClampToInt(int64_t{y} * 2);
    } else {
        Game_Database& sys = SystemDatabase();
        const int g = ReadNumber(Arg(2));
        rs.transferMapId = ReadNumber(sys.ReadNumber(7, g, 0));
        rs.transferX = zm::ClampToInt(int64_t{2} * ReadNumber(sys.ReadNumber(7, g, 1)));
        rs.transferY = zm::ClampToInt(int64_t{2} * ReadNumber(sys.ReadNumber(7, g, 2)));
    }
    const int d = hasDir ? ReadNumber(Arg(6)) : 0;
    if (ValidDirection(d)) {
        map.SetPlayerDirection(d);
        rs.transferDirection = d;
    } else {
        rs.transferDirection = map.PlayerDirection();
    }
    waitFrames = 1;
    if (hasArg5) StartTransferTransition(opts);
    return true;
}

bool Game_Interpreter::CommandParty() {
    interp::InterpMapLink& map = interp::MapLink();
    // Whatever follows (a refused member number, an operation that does
    // nothing), the followers first take the player's shadow.
    map.RefreshFollowerShadows();
    const int a1 = Arg(1);
    // The graphic name of operations 1-3: str 0, or (bit 8) the string
    // variable at arg 3, and when that reads "<<ERROR>>" the string variable
    // at the address arg 3 holds.
    auto PartyGraphicName = [this](int bits) {
        if (!(bits & 0x100)) return Str(0);
        std::string name = ReadString(Arg(3));
        if (name == "<<ERROR>>") name = ReadString(ReadNumber(Arg(3)));
        return name;
    };
    const int op = a1 & 0x0F;
    if (op <= 2) {
        const int n = ReadNumber(Arg(2));
        if (n < 1) {
            ShowErrorBox(true, Translate("キャラ操作エラー：「0」人目以下の値が指定されました"),
                         Translate("この指定は「1」人目以上でなければなりません"), EventLocationText());
            return true;
        }
        if (n > 6) {
            ShowErrorBox(true, Translate("キャラ操作エラー：「7」人目以上の値が指定されました"),
                         Translate("この指定は「6」人目以下でなければなりません"), EventLocationText());
            return true;
        }
        map.PartyCommand(op, n, op >= 1 ? PartyGraphicName(a1) : std::string());
        return true;
    }
    if (op == 3) {
        map.PartyCommand(op, 0, PartyGraphicName(a1));
        return true;
    }
    if (op == 4) map.PartyCommand(4 | (a1 & 0xF0), 0, std::string());
    return true;
}
