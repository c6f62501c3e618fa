/*
 * Serves the numbered system variables and system strings: a number picks a case, and the case
 * reads or writes a field of the game state, a global of the program, the platform layer or the
 * current map. What belongs to other parts of the player is reached through the hooks in
 * SysVarServices; while a hook is empty, a read gives a fallback and a write that goes only
 * through it does nothing. Two states can be in play, the one State() returns and the global
 * gGameState, and each case decides which of them it touches. Writes usually bring a value into
 * range before storing it, then pass it on to whatever has to show or play it.
 */
#include "data/system_vars.h"

#include <algorithm>
#include <ctime>

#include "base/screen.h"
#include "data/run_state.h"
#include "data/game_state.h"
#include "data/gamedat.h"
#include "data/variables.h"
#include "data/variables_env.h"
#include "platform/kit_system.h"

// Variable 120, held to 0..2 by its write. Like the three below it lives outside Game_State, so
// every Game_Variables object sees the same value whichever state it works on.
int SystemResetKind = 0;
// Variable 148, held to -1..5000 by its write.
int StartupSetting148 = 0;
// Variable 75: 1 makes ClockNow give UTC, any other value local time.
int ClockUtcSwitch = 0;
// Variable 83, in seconds and possibly negative. 3600 puts variables 77 to 82 one hour ahead; the
// daylight-saving flag in 76 does not use it.
int ClockOffsetSeconds = 0;

// The object is built at the first call and shared by all callers. It is returned by reference, so
// a hook assigned through it is in force for later reads and writes.
SystemVarServices& SysVarServices() {
    static SystemVarServices services;
    return services;
}

namespace {

// Calls a hook, or gives the fallback while the hook is empty. The fallback comes before the
// hook's own arguments, so CallOr(sv.bgsTempo, 100, ch) means bgsTempo(ch), or 100 without a hook.
// Its type is the hook's return type, which lets a plain literal convert.
template <typename F, typename... A>
auto CallOr(const F& f, decltype(f(std::declval<A>()...)) fallback, A... args) {
    return f ? f(args...) : fallback;
}

// Looks up with find and not with operator[], so that reading a channel that was never set adds no
// entry to the state's map.
int ReadMapValue(const std::map<int, int>& m, int key, int fallback = 0) {
    auto it = m.find(key);
    return it == m.end() ? fallback : it->second;
}

// Current time plus the clock offset, in UTC or local time: fields 0..5 are
// year, month (1..12), day, hour, minute, second.
std::tm ClockNow() {
    // The broken-down time is turned into a time_t before the offset is added, so that the sum
    // carries through minutes, days, months and years: 23:59:30 plus 60 seconds is 00:00:30 on the
    // next day.
    KitLocalTime lt = KitGetLocalTime();
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0; case 77 in GetSystemVariable adds both
    // back.
    tm.tm_year = lt.year - 1900;
    tm.tm_mon = lt.month - 1;
    tm.tm_mday = lt.day;
    tm.tm_hour = lt.hour;
    tm.tm_min = lt.minute;
    tm.tm_sec = lt.second;
    // A negative value lets mktime find out by itself whether daylight saving applies; 0 would
    // declare standard time and shift summer times by the difference.
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    t += ClockOffsetSeconds;
    std::tm out{};
    if (ClockUtcSwitch == 1)
        gmtime_r(&t, &out);
    else
        localtime_r(&t, &out);
    return out;
}

// Milliseconds since the current play second began, at most 1999: a second that has run for 2500
// ms reads as 1999. From data version 334 on, the time counted in unfocusedTotalMs is taken off
// before the cap.
int PlayTimeMsIntoSecond() {
    Game_RunState& rs = RunState();
    int now = KitGetTickMs();
    int ms = TickDiffMs(now, rs.playSecondStartMs);
    if (varenv::DataVersion() >= 334) ms -= rs.unfocusedTotalMs;
    return std::min(ms, 1999);
}

// Brings a graphic name to single slashes. The bytes "a", 01 02 01, 01 02 01, "b" give "a/b": the
// first mark becomes a slash, the second one too, and that one is dropped because the output
// already ends in a slash. Slashes that were in the text collapse in the same way.
std::string NormaliseGraphicName(const std::string& text) {
    // The escaped-backslash mark (01 02 01) becomes a slash; runs of slashes collapse.
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // The length test comes first, so a mark cut off at the end of the text is copied as it
        // stands and nothing past the end is read.
        if (c == '\x01' && i + 2 < text.size() && text[i + 1] == '\x02' && text[i + 2] == '\x01') {
            c = '/';
            // Skips two of the mark's three bytes; the loop's own step passes the third.
            i += 2;
        }
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out.push_back(c);
    }
    return out;
}

}  // namespace

// Reads system variable n. Without a state the answer is 0; a number outside 0..159, or one
// without a case, gives -1. A caller cannot tell that -1 from a stored -1.
int Game_Variables::GetSystemVariable(int n) {
    Game_State* gs = State();
    if (!gs) return 0;
    if (n < 0 || n > 159) return -1;
    // Some cases read the global state even when this object works on another one, for example the
    // selected channel and the music volume. While no global state exists, gs stands in, so live
    // is not null below.
    Game_State* live = gGameState.get();
    if (!live) live = gs;
    SystemVarServices& sv = SysVarServices();
    const int S = varenv::ScreenS();
    switch (n) {
    case 0: return gs->value0;
    case 1: return gs->messageWindowX;
    case 2: return gs->messageWindowY;
    case 3: return gs->choiceWindowX;
    case 4: return gs->choiceWindowY;
    case 5: return gs->value5;
    case 6: return gs->value6;
    case 7: return gs->value7;
    case 8: return gs->baseFontSize;
    case 9: return gs->value9;
    case 10: return gs->value10;
    case 11: return gs->value11;
    case 12: return CallOr(sv.messageWindowOpen, 0);
    case 13: return gs->MainInterpreterRunning() ? 1 : 0;
    case 14: return gs->value14;
    case 15: return gs->keyRepeatDelay;
    case 16: return gs->keyRepeatInterval;
    case 17: return gs->value17;
    case 18: return gs->value18;
    case 19: return gs->value19;
    case 20: return CallOr(sv.choicePublishedValue, 0);
    case 21: return live->value21;
    case 22: return live->value22;
    case 23: return live->value23;
    case 24: return gs->savedFlag;
    case 25: return gs->lastSaveSlot;
    case 26: return gs->value26;
    case 27: return gs->value27;
    case 28: return gs->frameCounter;
    case 29: return gs->playTimeSeconds;
    case 30: return PlayTimeMsIntoSecond();
    case 31: return gs->framesPerSecond;
    case 32: return gs->value32;
    case 33: return gs->drawRateMode;
    case 35: {
        VarMapLink* map = GetVariableMapLink();
        return map && map->PlayerIsMoving() ? 1 : 0;
    }
    case 36: return gs->playerOption;
    case 37: return gs->value37;
    case 38: return gs->value38;
    case 39: return gs->value39;
    case 40: return gs->value40;
    case 41: return gs->value41;
    case 42: return gs->value42;
    case 43: case 44: case 45: case 46: case 47: case 48: case 51:
        return CallOr(sv.downloadValue, 0, n);
    case 49: return gs->value49;
    case 50: return gs->value50;
    // The first argument is the key index 0..2, the second tells the first group of three from the
    // second: 53 asks for (1, true), 56 for (1, false). SetSystemVariable and GetSystemString
    // split their numbers in the same way, so the three must change together.
    case 52: case 53: case 54: case 55: case 56: case 57:
        return CallOr(sv.getKeyConfig, 0, (n - 52) % 3, n < 55);
    case 59: return gs->value59;
    case 60: return gs->value60;
    case 61: return gs->fogImage;
    case 62: return gs->fogValue62;
    case 63: return gs->fogValue63;
    case 64: return gs->fogValue64;
    case 65: return gs->fogValue65;
    case 66: return gs->panoramaImage;
    case 67: return gs->panoramaValue67;
    case 68: return gs->panoramaValue68;
    case 69: case 70: return CallOr(sv.runtimeValue, 0, n);
    case 115: return GameDat().int16Setting10Default;
    case 71: return CallOr(sv.mouseX, 0);
    case 72: return CallOr(sv.mouseY, 0);
    case 73: return gs->value73;
    case 74: return gs->mouseCursorAlwaysShown;
    case 75: return ClockUtcSwitch;
    case 76: {
        std::time_t t = std::time(nullptr);
        std::tm tm{};
        localtime_r(&t, &tm);
        // tm_isdst is negative when the library does not know, and that counts as no daylight
        // saving.
        return tm.tm_isdst > 0 ? 1 : 0;
    }
    case 77: case 78: case 79: case 80: case 81: case 82: {
        std::tm tm = ClockNow();
        // The order of this list is the order of the variable numbers: 77 is the year, 79 the day,
        // 82 the second.
        int fields[6] = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
        return fields[n - 77];
    }
    case 83: return ClockOffsetSeconds;
    case 84: {
        int w = varenv::ScreenW() / S, h = varenv::ScreenH() / S;
        if (w == 320 && h == 240) return 0;
        if (w == 640 && h == 480) return 1;
        if (w == 800 && h == 600) return 2;
        return -1;
    }
    case 85: return 1;  // the renderer is a software renderer
    case 87: case 88: case 89: case 90: case 91: {
        size_t i = static_cast<size_t>(n - 87);
        // An entry the list does not reach yet reads as -1, the same value the write uses to fill
        // gaps.
        return i < gs->followerOptions.size() ? gs->followerOptions[i] : -1;
    }
    case 93: return live->musicPan;
    case 94: return ReadMapValue(live->bgsPans, live->selectedBgsChannel);
    case 95: return live->musicVolume;
    case 96: return CallOr(sv.bgmTempo, 100);
    case 97: return ReadMapValue(live->bgsVolumes, live->selectedBgsChannel);
    case 98: return CallOr(sv.bgsTempo, 100, live->selectedBgsChannel);
    case 99: return live->selectedBgsChannel;
    case 100: return gs->musicMasterVolume;
    case 101: return gs->bgsMasterVolume;
    case 102: return gs->seMasterVolume;
    case 104: case 105: {
        VarMapLink* map = GetVariableMapLink();
        const int T = varenv::TileSize();
        int size = map ? (n == 104 ? map->MapWidth() : map->MapHeight()) : 0;
        // Leaves before the remainder below, which would divide by zero for a map of size 0.
        if (!map || size <= 0) return 0;  // no map: nothing to scroll
        int span = size * T;
        // The map keeps its scroll in quarter pixels; the variable is in whole pixels, brought
        // within one map length. Positions beyond the last screen are then given as negative ones.
        // With 20 tiles of 16 pixels the span is 320 and the horizontal limit 160: a stored 1000
        // gives 250, which is over the limit and becomes -70.
        int v = (n == 104 ? map->ScrollX() : map->ScrollY()) / 4 % span;
        if (n == 104) {
            while (v > (size - 10) * T) v -= span;
        } else {
            while (v > (size - 7.5) * T) v -= span;
        }
        return v;
    }
    case 108: return RunState().stepsThisFrame;
    case 110: return varenv::Random(1);
    case 111: return KitIsWindowActive() ? 1 : 0;
    case 112: return varenv::TestPlay() ? 1 : 0;
    case 113: return 0;
    case 114: return varenv::DataVersion();
    case 116: return varenv::ScreenW() / S;
    case 117: return varenv::ScreenH() / S;
    case 118: return varenv::ByteSetting(0);
    case 119: return S;
    case 120: return SystemResetKind;
    case 121: return gs->value121;
    case 122: return gs->value122;
    case 123: return gs->value123;
    case 125: return gs->value125;
    case 127: return gs->value127;
    case 129: return gs->value129;
    case 130: return gs->value130;
    case 131: return gs->value131;
    case 132: return gs->value132;
    case 134: return gs->padPovEnabled;
    case 135: return gs->padStickEnabled;
    // The small addition keeps the cast, which cuts off decimals, from losing one when the product
    // lands just below a whole number: a scale of 1.5 reads as 1500 here and as 150 in variable
    // 137.
    case 136: return static_cast<int>((KitGetWindowScale() + 0.0001) * 1000);
    case 137: return static_cast<int>((KitGetWindowScale() + 0.001) * 100);
    case 138: return CallOr(sv.screenMode, 0);
    case 140: return FullScreenScalingMode;
    case 143: return 0;
    case 146: return live->padTriggerMode;
    case 148: return StartupSetting148;
    // Clamped on reading too, so a value outside 0..1 put into the global by other code still
    // reads as 0 or 1.
    case 150: return std::clamp(RawTextMode, 0, 1);
    case 155: return varenv::ByteSetting(2);
    case 156: return varenv::ByteSetting(8);
    case 157: return varenv::ByteSetting(10);
    case 158: return varenv::ByteSetting(11);
    case 159: return varenv::ByteSetting(12);
    default: return -1;
    }
}

// Writes system variable n. Without a state, outside 0..150 or for a number without a case, the
// write is dropped silently, so 155 to 159 can be read but not written.
void Game_Variables::SetSystemVariable(int n, int value) {
    Game_State* gs = State();
    if (!gs || n < 0 || n > 150) return;
    Game_State* live = gGameState.get();
    // True when gs is the global state or no global state exists. Cases that act on the screen,
    // the sound or the map test it, so that writing to another state does not disturb the running
    // game.
    const bool isLive = live == nullptr || gs == live;
    if (!live) live = gs;
    SystemVarServices& sv = SysVarServices();
    const int W = varenv::ScreenW(), H = varenv::ScreenH(), S = varenv::ScreenS(), T = varenv::TileSize();
    const bool byScreen = varenv::ByteSetting(35) == 1;
    // Keeps the low 16 bits and does not clamp: 70000 is stored as 4464 and 40000 as -25536.
    auto i16 = [](int v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); };
    switch (n) {
    case 0: gs->value0 = value; break;
    // For variables 1 to 4, -1 asks for the default position, computed from the screen size when
    // byte setting 35 is 1 and from fixed measures otherwise. With a 640 by 480 screen, S = 2 and
    // T = 16, both ways give 8 for variable 1, 152 for 2 and 160 for 3, but for variable 4 they
    // give 48 and 85.
    case 1: gs->messageWindowX = value != -1 ? value : (byScreen ? ((W / 2) / 20) / S : T / 2); break;
    case 2:
        gs->messageWindowY = value != -1 ? value : (byScreen ? static_cast<int>(H * 9.5 / 15) / S : static_cast<int>(T * 9.5));
        break;
    case 3: gs->choiceWindowX = value != -1 ? value : (byScreen ? (W / 2) / S : T * 10); break;
    case 4: gs->choiceWindowY = value != -1 ? value : (byScreen ? (H / 5) / S : 170 / S); break;
    case 5: gs->value5 = i16(value); break;
    case 6: gs->value6 = i16(value); break;
    case 7: gs->value7 = value; break;
    case 8: gs->baseFontSize = value; break;
    case 9: gs->value9 = value; break;
    case 10: gs->value10 = value; break;
    case 11: gs->value11 = value; break;
    // Keeps the low 8 bits as a signed number: 200 is stored as -56.
    case 14: gs->value14 = static_cast<int8_t>(static_cast<uint8_t>(value)); break;
    case 15: gs->keyRepeatDelay = std::max(1, value); break;
    case 16: gs->keyRepeatInterval = std::max(1, value); break;
    case 17: gs->value17 = value; break;
    case 18: gs->value18 = value; break;
    case 19: gs->value19 = value; break;
    case 21: live->value21 = value; break;
    case 22: live->value22 = std::clamp(value, 0, 3); break;
    case 23: live->value23 = std::max(0, value); break;
    case 25: gs->lastSaveSlot = value; break;
    case 26:
    case 27:
        // Before data version 230 a write to 26 or 27 is ignored, though both can still be read.
        if (varenv::DataVersion() >= 230) (n == 26 ? gs->value26 : gs->value27) = value;
        break;
    case 28: gs->frameCounter = value; break;
    case 29: gs->playTimeSeconds = value; break;
    case 30: gs->playTimeMs = value; break;
    case 33:
        gs->drawRateMode = value;
        SetDrawRateMode(value);
        break;
    case 36: gs->playerOption = i16(value); break;
    case 37: gs->value37 = i16(value); break;
    case 38: gs->value38 = std::clamp(value, 0, 3); break;
    case 40: gs->value40 = i16(value); break;
    case 41: gs->value41 = i16(value); break;
    case 42: gs->value42 = std::clamp(value, 0, 3); break;
    case 48:
        // -1 is the only value that does anything here; others are ignored.
        if (value == -1 && sv.abortDownload) sv.abortDownload();
        break;
    case 52: case 53: case 54: case 55: case 56: case 57:
        if (sv.setKeyConfig) sv.setKeyConfig((n - 52) % 3, n < 55, value);
        break;
    case 59: gs->value59 = value; break;
    case 60: gs->value60 = value; break;
    case 61:
        // The hook takes no argument, so the new image number is stored before it is called.
        // Variable 66 keeps the same order.
        gs->fogImage = value;
        if (sv.fogChangeImage) sv.fogChangeImage();
        break;
    case 62: gs->fogValue62 = value; break;
    case 63: gs->fogValue63 = value; break;
    case 64: gs->fogValue64 = value; break;
    case 65: gs->fogValue65 = value; break;
    case 66:
        gs->panoramaImage = value;
        if (sv.panoramaChangeImage) sv.panoramaChangeImage();
        break;
    case 67: gs->panoramaValue67 = value; break;
    case 68: gs->panoramaValue68 = value; break;
    case 71:
        // The hook moves both axes at once, so the other one is read first and passed back
        // unchanged. Variable 72 mirrors this.
        if (sv.setMouse) sv.setMouse(value, CallOr(sv.mouseY, 0));
        break;
    case 72:
        if (sv.setMouse) sv.setMouse(CallOr(sv.mouseX, 0), value);
        break;
    case 73: gs->value73 = value; break;
    case 74:
        gs->mouseCursorAlwaysShown = value != 0 ? 1 : 0;
        // Passes on the live state's setting and not the one just written: a write to another
        // state leaves the cursor as the running game wants it.
        if (sv.applyMouseCursor) sv.applyMouseCursor(live->mouseCursorAlwaysShown);
        break;
    case 75: ClockUtcSwitch = std::clamp(value, 0, 1); break;
    case 83: ClockOffsetSeconds = value; break;
    case 87: case 88: case 89: case 90: case 91: {
        size_t i = static_cast<size_t>(n - 87);
        // Grows the list just far enough and marks the skipped entries -1: writing 90 to an empty
        // list leaves -1, -1, -1, value.
        if (gs->followerOptions.size() <= i) gs->followerOptions.resize(i + 1, -1);
        gs->followerOptions[i] = value;
        break;
    }
    case 93: {
        int pan = std::clamp(value, -255, 255);
        gs->musicPan = pan;
        if (sv.bgmPan) sv.bgmPan(pan);
        break;
    }
    case 94: {
        int pan = std::clamp(value, -255, 255);
        int ch = live->selectedBgsChannel;
        gs->bgsPans[ch] = pan;
        if (sv.bgsPan) sv.bgsPan(ch, pan);
        break;
    }
    case 95:
        live->musicVolume = value;
        // The run-state copy is the same value: a map start's volume step
        // writes it back into 95.
        RunState().soundValue = value;
        if (sv.bgmVolume) sv.bgmVolume(value, live->musicMasterVolume, false);
        break;
    case 96:
        if (sv.setBgmTempo) sv.setBgmTempo(value);
        break;
    case 97: {
        int ch = live->selectedBgsChannel;
        live->bgsVolumes[ch] = value;
        // The run state's copy for the channel is kept equal to the live state's volume, as for
        // variable 95; both must be written together.
        RunState().bgsChannelValues[ch] = value;
        if (sv.bgsVolume) sv.bgsVolume(ch, value, live->bgsMasterVolume, false);
        break;
    }
    case 98:
        if (sv.setBgsTempo) sv.setBgsTempo(live->selectedBgsChannel, value);
        break;
    case 99: live->selectedBgsChannel = std::max(0, value); break;
    case 100:
        // A master volume written to a state that is not the live one is dropped, not stored.
        // Variable 101 does the same, while 102 is stored in any state.
        if (!isLive) break;
        // The hook's last argument is true when the master volume changes and false when variable
        // 95 sets the volume itself; variables 101 and 97 make the same distinction for the
        // channels.
        if (sv.bgmVolume) sv.bgmVolume(gs->musicVolume, value, true);
        gs->musicMasterVolume = std::max(0, value);
        break;
    case 101:
        if (!isLive) break;
        if (sv.bgsVolume)
            for (const auto& [ch, vol] : gs->bgsVolumes) sv.bgsVolume(ch, vol, value, true);
        gs->bgsMasterVolume = std::max(0, value);
        break;
    case 102: gs->seMasterVolume = std::max(0, value); break;
    case 104:
    case 105: {
        VarMapLink* map = GetVariableMapLink();
        if (!isLive || !map) break;
        // The scroll read back and written (a parallel event keeping it as it
        // is) changes nothing: the quarter pixels the read leaves out stay,
        // and a camera moving less than a pixel a frame goes on moving.
        if (value == GetSystemVariable(n)) break;
        const bool x = n == 104;
        const int size = x ? map->MapWidth() : map->MapHeight();
        const int view = x ? W / S : H / S;
        const int span = size * T;
        int lo, hi;
        // A looping map allows positions before its start. With a view of 320 and a span of 640
        // the horizontal range is -159..480; without looping it is 0..320.
        if (x ? map->LoopsHorizontally() : map->LoopsVertically()) {
            lo = x ? 1 - view / 2 : -1 - view / 2;
            hi = x ? span - view / 2 : span - view / 2 + 1;
        } else {
            lo = 0;
            // A map smaller than the view has no room to scroll: a span of 160 under a view of 320
            // gives 0, not -160.
            hi = std::max(0, x ? span - view : span - view + 1);
        }
        // std::clamp needs a lower bound that is not above the upper one; the inner max guarantees
        // that even for a tiny looping map. The result is whole pixels, so the map receives it
        // times 4.
        int v = std::clamp(value, lo, std::max(lo, hi));
        if (x)
            map->SetScrollX(v * 4);
        else
            map->SetScrollY(v * 4);
        break;
    }
    case 110: varenv::Random(2, value); break;
    case 120: SystemResetKind = std::clamp(value, 0, 2); break;
    case 122: gs->value122 = std::clamp(value, 0, 1); break;
    case 123: gs->value123 = std::clamp(value, 0, 1); break;
    case 125: {
        int v = std::clamp(value, 1, Game_State::kFontThicknessMax);
        bool changed = v != gs->value125;
        gs->value125 = v;
        // The comparison uses the clamped value, so writing 0 while 1 is stored changes nothing
        // and spares the cache reset.
        if (changed && sv.fontCacheReset) sv.fontCacheReset();
        break;
    }
    case 127: gs->value127 = std::clamp(value, 0, 1); break;
    case 129: gs->value129 = std::clamp(value, 0, Game_State::kDiagonalPercentMax); break;
    case 130: gs->value130 = std::clamp(value, 0, Game_State::kDiagonalPercentMax); break;
    case 131: gs->value131 = std::clamp(value, -Game_State::kCameraOffsetLimit, Game_State::kCameraOffsetLimit); break;
    case 132: gs->value132 = std::clamp(value, -Game_State::kCameraOffsetLimit, Game_State::kCameraOffsetLimit); break;
    case 134: gs->padPovEnabled = value > 0 ? 1 : 0; break;
    case 135: gs->padStickEnabled = value > 0 ? 1 : 0; break;
    case 136:
        // Any negative value is passed on as -1; from 0 up the scale is in thousandths and at
        // least 100, so 0 becomes 100.
        if (sv.setWindowScale) sv.setWindowScale(value <= -1 ? -1 : std::clamp(value, 100, 1000000));
        break;
    case 137:
        // Percent, passed on in thousandths.
        if (sv.setWindowScale) sv.setWindowScale(value <= -1 ? -1 : std::clamp(value, 25, 1000000) * 10);
        break;
    case 138:
        // A mode outside 0..2 is ignored, not brought to the nearest valid one.
        if (value >= 0 && value <= 2 && sv.setScreenMode) sv.setScreenMode(value);
        break;
    case 140:
        FullScreenScalingMode = std::clamp(value, 0, 1);
        if (isLive) {
            // The platform call takes the opposite of the mode: mode 1 passes 0 and mode 0 passes
            // 1. The global is set for any state, but only a write to the live one reaches the
            // screen.
            KitSetFullScreenScaling(FullScreenScalingMode == 1 ? 0 : 1);
            // Full screen is our own stretch of the game screen (the window
            // itself is never scaled there): the mode picks its filter.
            Screen().stretchSmoothing = FullScreenScalingMode;
        }
        break;
    case 146: live->padTriggerMode = std::clamp(value, 0, 1); break;
    case 148: StartupSetting148 = std::clamp(value, -1, 5000); break;
    case 150: RawTextMode = std::clamp(value, 0, 1); break;
    default: break;
    }
}

// Reads system string n. Numbers outside 1..76 or without a case give an empty text, and the cases
// that need the live state, a map or a party member do so too when it is absent.
std::string GetSystemString(int n) {
    if (n < 1 || n > 76) return std::string();
    SystemVarServices& sv = SysVarServices();
    Game_State* live = gGameState.get();
    switch (n) {
    case 1: case 2: case 3: case 4: case 5: case 6:
        return sv.keyConfigName ? sv.keyConfigName((n - 1) % 3, n <= 3) : std::string();
    case 10: case 11: case 12: case 13: case 14: case 15: {
        VarMapLink* map = GetVariableMapLink();
        VarCharacter* ch = map ? map->PartyMember(n - 10) : nullptr;
        return ch ? ch->GraphicName() : std::string();
    }
    case 22:
        // Strings 22 and 68 answer with this marker while their hook is empty; the other hook
        // strings answer with an empty text.
        return sv.runtimeString ? sv.runtimeString(n) : std::string("<<NoData>>");
    case 25: return RunState().messageCommandText;
    case 26: return live ? live->messageSideText1 : std::string();
    case 27: return live ? live->messageSideText2 : std::string();
    case 30: return live ? live->panoramaName : std::string();
    case 31: return live ? live->fogName : std::string();
    case 54: return RunState().lastErrorText;
    case 68: return sv.textInput ? sv.textInput() : std::string("<<NoData>>");
    case 70: return KitGetJoypadCount() > 0 ? KitGetJoypadName(0) : std::string();
    case 71: {
        if (KitGetJoypadCount() <= 0) return std::string();
        // Indexed directly by the platform's joypad type, so the order must follow those values.
        // The table has ten entries for types 0 to 9; the bound below has to move with it.
        static const char* const kTypes[] = {"UNKNOWN",          "XBOX_360",         "XBOX_ONE",
                                             "PS_DUAL_SHOCK_3",  "PS_DUAL_SHOCK_4",  "PS_DUAL_SENSE",
                                             "SWITCH_JOY_CON_L", "SWITCH_JOY_CON_R", "SWITCH_PRO_CON",
                                             "SWITCH_HORI_PAD"};
        int type = KitGetJoypadType(0);
        return type >= 0 && type <= 9 ? kTypes[type] : "?????";
    }
    case 20: case 21: return sv.proxyText ? sv.proxyText(n) : std::string();
    case 52: return kSystemDataFolderPath;
    case 55: return sv.callTrace ? sv.callTrace() : std::string();
    case 73: {
        std::string path = kSystemBasicDataFolderPath;
        // Works on a copy and drops the last character. pop_back needs a text that is not empty,
        // so the constant must never be.
        path.pop_back();
        return path;
    }
    case 75: return sv.commandLineText ? sv.commandLineText() : std::string();
    case 33: case 34: case 40: case 41: case 42: case 43: case 44: case 45:
    case 46: case 47: case 48: case 49: case 76:
        return sv.runtimeString ? sv.runtimeString(n) : std::string();
    default: return std::string();
    }
}

// Writes system string n. Numbers outside 10..68 and those without a case, such as 25 or 54, are
// ignored. The text is taken by value, so it can be moved into the state.
void SetSystemString(int n, std::string text) {
    if (n < 10 || n > 68) return;
    SystemVarServices& sv = SysVarServices();
    Game_State* live = gGameState.get();
    switch (n) {
    case 10: case 11: case 12: case 13: case 14: case 15: {
        VarMapLink* map = GetVariableMapLink();
        VarCharacter* ch = map ? map->PartyMember(n - 10) : nullptr;
        if (ch) ch->SetGraphic(NormaliseGraphicName(text));
        break;
    }
    case 20: case 21:
        if (sv.setProxyText) sv.setProxyText(n, text);
        break;
    case 26: if (live) live->messageSideText1 = std::move(text); break;
    case 27: if (live) live->messageSideText2 = std::move(text); break;
    case 30:
        if (live) live->panoramaName = std::move(text);
        // The change flag is raised even when there is no live state or the name is the same as
        // before. String 31 does the same for the fog.
        RunState().panoramaChanged = 1;
        break;
    case 31:
        if (live) live->fogName = std::move(text);
        RunState().fogChanged = 1;
        break;
    case 68:
        if (sv.setTextInput) sv.setTextInput(text);
        break;
    default: break;
    }
}
