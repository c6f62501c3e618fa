// Variable operation plus (code 124): one value read from the running game (a
// character's property, a map position or screen point, a picture's property
// or a system value) combined with a number variable by an assignment operator.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <unistd.h>

#include "base/errors.h"
#include "base/format.h"
#include "base/screen.h"
#include "base/services.h"
#include "catalogue/catalogue.h"
#include "data/game_state.h"
#include "data/gamedat.h"
#include "data/run_state.h"
#include "input/input.h"
#include "interp/interp_internal.h"
#include "interp/interpreter.h"
#include "interp/map_link.h"
#include "interp/variable_plus.h"
#include "media/midi_player.h"
#include "media/picture.h"
#include "media/sound_manager.h"
#include "platform/kit_graph.h"
#include "platform/kit_sound.h"
#include "platform/kit_system.h"

namespace {

// Limit of the add, subtract and multiply operators. It lies inside the int32 range, so the
// narrowing in Clamp2e9 loses nothing.
constexpr int64_t kBound = 2000000000;

// Takes 64 bits so that the caller widens before it calculates: 2000000000 + 2000000000 is formed
// exactly as 4000000000 and only then cut to 2000000000.
int32_t Clamp2e9(int64_t v) { return static_cast<int32_t>(std::clamp(v, -kBound, kBound)); }

// The assignment operator `op` of the current value c and the value read v;
// false for the operators that store nothing.
bool Assign(int op, int32_t c, int32_t v, int32_t* out) {
    switch (op) {
    case 0: *out = v; return true;
    case 1: *out = Clamp2e9(int64_t{c} + v); return true;
    case 2: *out = Clamp2e9(int64_t{c} - v); return true;
    case 3: *out = Clamp2e9(int64_t{c} * v); return true;
    // A zero divisor is replaced by 1 here and in the modulo below, so a read value of 0 does not
    // stop the command.
    case 4: *out = zm::SafeDiv(c, v == 0 ? 1 : v); return true;
    case 5: *out = zm::SafeMod(c, v == 0 ? 1 : v); return true;
    case 6: *out = std::max(c, v); return true;
    case 7: *out = std::min(c, v); return true;
    // The current value plays no part here. INT32_MIN has no positive counterpart and negating it
    // would overflow, so it becomes INT32_MAX.
    case 8: *out = v == INT32_MIN ? INT32_MAX : (v < 0 ? -v : v); return true;
    // Operators 9 to 15 end here with *out untouched, so the caller must test the result before it
    // stores.
    default: return false;
    }
}

// Resident memory of this process in bytes (0 when it cannot be read).
uint64_t WorkingSetBytes() {
    // The first two numbers of this file are page counts. The second is multiplied by the page
    // size: 25600 pages of 4096 bytes are 104857600 bytes, which SystemValue shows as 100.
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long long size = 0, resident = 0;
    const int n = std::fscanf(f, "%llu %llu", &size, &resident);
    std::fclose(f);
    const long page = sysconf(_SC_PAGESIZE);
    return n == 2 && page > 0 ? resident * static_cast<uint64_t>(page) : 0;
}

// Serves the system values 3 to 6. The flag bgm picks the music or the selected BGS channel, and
// length picks the total length or the current position. When nothing is assigned or no handle is
// found, the answer is 0.
int SoundPositionOrLength(bool bgm, bool length) {
    Game_SoundManager& sm = SoundManager();
    if (bgm) {
        if (CurrentBgmId < 0) return 0;
        // MIDI music is asked from the MIDI player, not through a sound handle. The player fills a
        // record, from which entry 1 is the length and entry 2 the position.
        if (sm.bgmIsMidi) {
            int32_t record[9] = {};
            if (length) {
                GetMidiPlayer().GetSmfInformation(record, sm.midiSong);
                return record[1];
            }
            GetMidiPlayer().GetPlayerStatus(record);
            return record[2];
        }
        const int h = sm.HandleOf(SOUND_BGM, CurrentBgmId);
        if (h == 0) return 0;
        return length ? KitGetSoundLengthMs(h) : KitGetSoundPositionMs(h);
    }
    // Looked up with find, so that asking for a channel without an entry does not create one.
    const auto it = BgsChannelIds.find(LiveGameState().selectedBgsChannel);
    if (it == BgsChannelIds.end() || it->second < 0) return 0;
    // The channel's own voice: a row played on two channels has one for each.
    int h = sm.BgsChannelHandle(it->first);
    // Without a voice of its own, the channel falls back to the handle of its sound row.
    if (h == 0) h = sm.HandleOf(SOUND_BGS, it->second);
    if (h == 0) return 0;
    return length ? KitGetSoundLengthMs(h) : KitGetSoundPositionMs(h);
}

// Pressed wins over held: both together give 2, held alone gives 1, neither gives 0.
int MouseButtonValue(bool pressed, bool held) { return pressed ? 2 : held ? 1 : 0; }

// The deepest context of the main interpreter's call chain, or null when the
// main interpreter runs nothing.
const Game_Interpreter* DeepestMainContext() {
    const Game_Interpreter* m = interp::MainInterpreterOrNull();
    if (!m || !m->IsRunning()) return nullptr;
    while (!m->children.empty() && m->children.front()) m = m->children.front().get();
    // The context is held by its parent's child list, so the callers read from the pointer at once
    // and do not keep it.
    return m;
}

int Language() {
    // The last two decimal digits of the byte choose the slot: a byte of 103 gives slot 3 and so
    // the value 5. Slots from 10 up have no entry and give 0.
    static constexpr int kBySlot[10] = {1, 1, 6, 5, 4, 2, 3, 0, 0, 0};
    const int slot = GameDat().Byte(17) % 100;
    return slot < 10 ? kBySlot[slot] : 0;
}

// The time is cut to its low 32 bits before the division. The result therefore lies between 0 and
// 42949672, fits an int, and starts again from 0 about every 71.6 minutes.
int LowHundredMicros(int64_t us) { return static_cast<int>(static_cast<uint32_t>(us) / 100u); }

// The kind comes straight from the command's argument, without ReadNumber, and a kind outside 0 to
// 35 gives 0.
int SystemValue(const Game_Interpreter& in, int kind) {
    interp::InterpMapLink& map = interp::MapLink();
    const Game_Input& input = GameInput();
    const Game_RunState& rs = RunState();
    switch (kind) {
    // While a transfer is pending, its destination is already reported in place of the current
    // map.
    case 0: return rs.transferPending ? rs.transferMapId : map.CurrentMapId();
    case 1: return CurrentBgmId >= 0 && CurrentBgmId < rs.reservedSoundRows[SOUND_BGM] ? CurrentBgmId : -1;
    case 2: {
        const auto it = BgsChannelIds.find(LiveGameState().selectedBgsChannel);
        // A channel without an entry gives 0, while an entry that is negative or past the reserved
        // rows gives -1.
        if (it == BgsChannelIds.end()) return 0;
        return it->second >= 0 && it->second < rs.reservedSoundRows[SOUND_BGS] ? it->second : -1;
    }
    case 3: return SoundPositionOrLength(true, false);
    case 4: return SoundPositionOrLength(false, false);
    case 5: return SoundPositionOrLength(true, true);
    case 6: return SoundPositionOrLength(false, true);
    case 7: return MouseButtonValue(input.mouseLeftPressed, input.mouseLeft);
    case 8: return MouseButtonValue(input.mouseRightPressed, input.mouseRight);
    case 9: return MouseButtonValue(input.mouseMiddlePressed, input.mouseMiddle);
    case 10: return input.wheel;
    case 11: return input.mouseMoveX;
    case 12: return input.mouseMoveY;
    case 13: return map.EventUnderMouse(input.mouseX, input.mouseY, false);
    // Kinds 14 and 17 describe the interpreter running this command. Kinds 18 and 19 describe the
    // main interpreter's deepest context, which can be a different one.
    case 14: return in.mapEventId;
    case 15: return map.Facts().width;
    case 16: return map.Facts().height;
    case 17: return in.commonEventId;
    case 18: {
        const Game_Interpreter* d = DeepestMainContext();
        if (!d) return -1;
        // Common events are moved up by 500000 to keep them apart from map events: common event 7
        // reads as 500007.
        return d->commonEventId == -1 ? d->mapEventId : 500000 + d->commonEventId;
    }
    case 19: {
        const Game_Interpreter* d = DeepestMainContext();
        if (!d || (d->mapEventId == -1 && d->commonEventId == -1)) return -1;
        return d->line;
    }
    case 20: return input.mouseX;
    case 21: return input.mouseY;
    case 22: return static_cast<int>(WorkingSetBytes() >> 20);
    case 23: return static_cast<int>(UsableMemoryBytes() >> 20);
    case 24: return Language();
    case 25: return map.Facts().tileset;
    case 26: return map.Facts().events;
    case 27:
        if (KitGetJoypadType(kInputPad) < 0) return -1;
        return KitIsJoypadXInput(kInputPad) == 1 ? 1 : 0;
    case 28: return rs.startedMapEventId;
    case 29: {
        int x = 0, y = 0;
        GetGameMousePoint(&x, &y);
        // The scale is a divisor below, so it is raised to at least 1. Dividing and multiplying
        // again rounds the size down to a multiple of the scale: a width of 1281 at scale 2 gives
        // the limit 1280.
        const int s = std::max(1, ScreenScale);
        return x >= 0 && x <= ScreenWidth / s * s && y >= 0 && y <= ScreenHeight / s * s ? 1 : 0;
    }
    case 30: return map.EventUnderMouse(input.mouseX, input.mouseY, true);
    case 31: return map.Facts().zoomPercent;
    case 32: return map.Facts().zoomX;
    case 33: return map.Facts().zoomY;
    case 34: return LowHundredMicros(rs.frameStampsUs[0]);
    case 35: return LowHundredMicros(rs.drawTimeUs);
    default: return 0;
    }
}

// Properties 36 and 37 ask for the number of the neighbouring list entry before or after p; other
// properties are read from the picture itself.
int PictureValue(int p, int property) {
    Game_PictureList& list = Pictures();
    int32_t i = 0;
    list.FindIndex(p, i);
    list.lastFoundIndex = i;
    const int32_t n = static_cast<int32_t>(list.pictures.size());
    auto numberAt = [&](int32_t k) { return list.pictures[static_cast<size_t>(k)].number; };
    // With no entry before it, p is its own answer. The min keeps an index past the end on the
    // last entry.
    if (property == 36) return i <= 0 ? p : numberAt(std::min(i, n) - 1);
    if (property == 37) {
        if (i >= n) return p;
        // When the entry at i is not p, the index steps back so that i + 1 below names that entry.
        // In a list 10, 20, 30, asking for 15 with i = 1 gives 20. Asking for 30 with i = 2 gives
        // 30 again, since the last entry has no successor.
        if (numberAt(i) != p) {
            --i;
            list.lastFoundIndex = i;
        }
        return numberAt(std::max(0, std::min(i + 1, n - 1)));
    }
    if (n > 0) {
        Game_Picture& pic = list.pictures[static_cast<size_t>(std::min(i, n - 1))];
        // The found index can belong to another picture, so the number is compared before the
        // property is read.
        if (pic.number == p) return pic.GetProperty(property);
    }
    return property == 9 ? 0 : -1;
}

// Once per run: the test-play report of a map position outside the map.
bool gRangeReportPending = true;

void ReportPositionOutsideMap(int x, int y, bool half) {
    if (!TestPlayMode || !gRangeReportPending) return;
    const interp::InterpMapLink::MapFacts f = interp::MapLink().Facts();
    // With half set, the position counts in half steps and the limits double: a map 20 wide allows
    // x from 0 to 39 instead of 0 to 19.
    const int m = half ? 2 : 1;
    const int64_t maxX = int64_t{f.width} * m - 1, maxY = int64_t{f.height} * m - 1;
    if (x >= 0 && x <= maxX && y >= 0 && y <= maxY) return;
    // Dropped before the version test, so data below version 230 uses up the report without
    // showing a box.
    gRangeReportPending = false;
    if (GameDataVersion() < 230) return;
    ShowErrorBox(true,
                 Translate("【変数操作+】ﾃｽﾄﾌﾟﾚｲ専用ｴﾗｰ：指定した「位置」は画面外です (動作は可、このｴﾗｰは1度だけ表示されます)"),
                 TranslateFormat("指定した位置 X %d Y %d  （マップ限界 X %d  Y %d）",
                                 {x, y, static_cast<int64_t>(maxX), static_cast<int64_t>(maxY)}),
                 EventLocationText());
}

// The point is multiplied by the screen scale: at scale 2, point (100, 50) reads pixel (200, 100).
// Channels 0, 1 and 2 are red, green and blue.
int ScreenPixelChannel(int x, int y, int channel) {
    const int s = std::max(1, ScreenScale);
    int r = 0, g = 0, b = 0;
    KitSplitColor(KitGetScreenPixel(zm::WrapMul(x, s), zm::WrapMul(y, s)), &r, &g, &b);
    return channel == 0 ? r : channel == 1 ? g : b;
}

int PositionValue(int x, int y, bool half, int code) {
    // Only codes below 150 are checked against the map limits. The codes 156 to 160 handled below
    // take a screen point, which need not fit them.
    if (code < 150) ReportPositionOutsideMap(x, y, half);
    switch (code) {
    case 156: return Pictures().GetPictureAtPoint(x, y, 1);
    case 157: return Pictures().GetPictureAtPoint(x, y, 0);
    case 158: case 159: case 160: return ScreenPixelChannel(x, y, code - 158);
    default: return interp::MapLink().PositionValue(x, y, half, code);
    }
}

}  // namespace

namespace interp {
void ResetPositionRangeReport() { gRangeReportPending = true; }
}  // namespace interp

bool Game_Interpreter::CommandVariablePlus() {
    // Bit 0 limits the result, bit 4 makes the target indirect and bit 5 selects half positions.
    // Bits 8 to 11 hold the operator, bits 12 to 15 the source of the value and bits 16 to 23 the
    // position code.
    const int32_t flags = Arg(2);
    int32_t address = Arg(1);
    int32_t current = ReadNumber(address);
    if (flags & 0x10) {
        address = ReadNumber(Arg(1));
        // A small number found in the variable counts from 2000000: 15 becomes the address
        // 2000015.
        if (address < 1000000) address = zm::WrapAdd(address, 2000000);
        // Read again, because the operator must combine with the final target and not with the
        // variable that held its address.
        current = ReadNumber(address);
    }
    int32_t v = 0;
    switch ((flags >> 12) & 0x0F) {
    case 1: {
        const int id = FindCharacter(Arg(3));
        // A character that is not found yields -1, which goes through the operator like any other
        // value.
        v = id == kNoCharacter ? -1 : interp::MapLink().CharacterValue(id, Arg(4));
        break;
    }
    case 2: {
        const int x = ReadNumber(Arg(3)), y = ReadNumber(Arg(4));
        v = PositionValue(x, y, (flags & 0x20) != 0, (flags >> 16) & 0xFF);
        break;
    }
    case 3: v = SystemValue(*this, Arg(3)); break;
    case 4: v = PictureValue(ReadNumber(Arg(3)), Arg(4)); break;
    // An unknown source leaves before the refresh request and stores nothing.
    default: return true;
    }
    interp::MapLink().RequestRefresh();
    int32_t result = 0;
    if (!Assign((flags >> 8) & 0x0F, current, v, &result)) return true;
    // Applied after the operator's own limit: 100000 times 50000 is first cut to 2000000000 and
    // then to 999999.
    if (flags & 0x01) result = std::clamp(result, -999999, 999999);
    StoreNumber(address, result);
    return true;
}
