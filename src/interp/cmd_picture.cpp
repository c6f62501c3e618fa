// The picture command (show, move, erase, clear queue over picture numbers)
// and the effect command (picture effects, character effects, the map zoom and
// the mask screen; characters and the map are reached through the map link).
#include <algorithm>
#include <array>

#include "base/format.h"
#include "data/game_state.h"
#include "data/variables_env.h"
#include "interp/interp_internal.h"
#include "interp/interpreter.h"
#include "interp/map_link.h"
#include "media/masks.h"
#include "media/picture.h"
#include "media/picture_host.h"
#include "text/text_codes.h"

namespace {
// The trace line of a watched picture number.
void WatchTrace(int first, int last, const std::string& label, int mapEventId, int commonEventId, int line) {
    // Outside test play nothing is written. Otherwise a command over a range gives one log line
    // for each watched number inside it.
    if (!varenv::TestPlay()) return;
    const auto& watched = interp::WatchedPictures();
    if (watched.empty()) return;
    for (int w : watched) {
        if (w < first || w > last) continue;
        std::string text = TranslateFormat("# PictureWatch=> %d <%s>", {w, label});
        text += "\r\n     -->[";
        if (mapEventId != -1) text += FormatText("MapEv%d/", {mapEventId});
        if (commonEventId != -1) text += TranslateFormat("ｺﾓﾝ%d/", {commonEventId});
        text += TranslateFormat("%d行]", {line});
        interp::DebugLog(text);
    }
}

}  // namespace

// Splits the option bits, reads the values that several operations share, puts the picture range
// in order, and then runs the one operation. Argument places depend on the operation, and optional
// ones are read only if the command is long enough.
bool Game_Interpreter::CommandPicture() {
    const int32_t opts = Arg(1);
    const int op = opts & 15;
    const int source = (opts >> 4) & 15;
    const int blendBits = (opts >> 8) & 15;
    const int anchor = (opts >> 12) & 15;
    const bool relative = ((opts >> 16) & 15) == 1;
    const int zoomMode = (opts >> 20) & 15;
    const bool range = (opts >> 24) & 1;
    const bool corners = (opts >> 26) & 1;
    const int argc = ArgCount();

    // Red, green and blue are packed as r * 65536 + g * 256 + b. This default has 100 in each and
    // stays when the command has no colour argument.
    int32_t colour = 100 * 65536 + 100 * 256 + 100;
    int32_t zoomX = 100, zoomY = 100, delay = 0;
    if (op == 0 || op == 1) {
        if (argc > 13) {
            colour = Arg(13);
            // With bit 25 set, arg 13 is only a marker and the channels come from args 16 to 18.
            // The limit of 200 keeps each within its own byte, so none spills into its neighbour.
            if (colour & (1 << 25)) {
                const int r = std::clamp(ReadNumber(Arg(16)), 0, 200);
                const int g = std::clamp(ReadNumber(Arg(17)), 0, 200);
                const int b = std::clamp(ReadNumber(Arg(18)), 0, 200);
                colour = r * 65536 + g * 256 + b;
            }
        }
        if (argc > 14) delay = ReadNumber(Arg(14));
        const int z = ReadNumber(Arg(10));
        // Arg 10 is the zoom of both axes in mode 0, of the height in mode 1 and of the width in
        // mode 2; the other axis stays at 100. Mode 3 takes the height from arg 19, and mode 4
        // passes kKeep.
        switch (zoomMode) {
        case 0: zoomX = zoomY = z; break;
        case 1: zoomY = z; zoomX = 100; break;
        case 2: zoomX = z; zoomY = 100; break;
        case 3: zoomX = z; zoomY = ReadNumber(Arg(19)); break;
        case 4: zoomX = zoomY = Game_Picture::kKeep; break;
        default: zoomX = zoomY = 100; break;
        }
    } else if (op == 2) {
        if (argc > 4) delay = ReadNumber(Arg(4));
        colour = Game_Picture::kKeepColour;
    }
    const int32_t a = ReadNumber(Arg(2));
    int32_t first = a, last = a;
    // The end of the range sits behind each operation's own arguments: place 6 for erase, 3 for
    // clearing the queue, 15 for show and move.
    const int endArg = op == 2 ? 6 : op == 3 ? 3 : 15;
    if (range && argc > endArg) {
        const int32_t b = ReadNumber(Arg(endArg));
        // The range may be given backwards: 20 and 11 become 11 to 20. The loops below need first
        // to be the smaller.
        first = std::min(a, b);
        last = std::max(a, b);
    }
    // Tested here as well as in WatchTrace, so the label is not built when nobody watches.
    if (varenv::TestPlay() && !interp::WatchedPictures().empty()) {
        std::string label;
        if (op == 0) label = Translate("New");
        else if (op == 1) label = Translate("Move");
        else if (op == 2) label = Translate("Delete");
        else if (op == 3) label = Translate("Delay Reset");
        if (op <= 2 && delay >= 1) label += "(" + Translate("D") + std::to_string(delay) + ")";
        WatchTrace(first, last, label, mapEventId, commonEventId, line);
    }
    // Bit 27 adds 512 and wins over bit 25, which adds 256: blend 2 with both bits gives 514. Only
    // showing uses this sum; a move passes the blend bits alone.
    const int32_t option = blendBits + (((opts >> 27) & 1) ? 512 : ((opts >> 25) & 1) ? 256 : 0);
    Game_PictureList& list = Pictures();
    if (op == 0) {
        const int32_t frames = ReadNumber(Arg(3));
        const int32_t sx = ReadNumber(Arg(4)), sy = ReadNumber(Arg(5));
        const int32_t pattern = ReadNumber(Arg(6)), opacity = ReadNumber(Arg(7));
        const int32_t x = ReadNumber(Arg(8)), y = ReadNumber(Arg(9));
        const int32_t angle = ReadNumber(Arg(11));
        if (source == 0 || source == 1 || source == 3 || source == 4) {
            // Names come back from the store's text form (backslash marks and
            // codes) as written paths; a line feed is kept as "\n".
            std::string name;
            // Sources 0 and 3 carry the name in the command, 1 and 4 take it from the string
            // variable at arg 12. Sources 3 and 4 also set `shape`.
            if (source == 0 || source == 3) {
                name = Str(0);
                // A name without a backslash has nothing to expand and is used as it stands.
                if (varenv::ByteSetting(35) >= 1 && name.find('\\') != std::string::npos)
                    name = EscapeNewlines(ExpandEventPath(name, mapEventId, commonEventId, mapId));
            } else {
                name = EscapeNewlines(ReadString(Arg(12)));
            }
            const uint8_t shape = (source == 3 || source == 4) ? 1 : 0;
            if (!corners) {
                ShowPictureRange(first, last, name, sx, sy, x, y, pattern, opacity, option, frames, zoomX, zoomY,
                                 angle, anchor, colour, delay, relative ? 1 : 0, shape);
            } else {
                // Four corner points as x, y pairs: the first is the normal position, the other
                // three come from args 20 to 25. Zoom and angle are passed as kKeep in this form.
                const std::array<int32_t, 8> c{x, y, ReadNumber(Arg(20)), ReadNumber(Arg(21)), ReadNumber(Arg(22)),
                                               ReadNumber(Arg(23)), ReadNumber(Arg(24)), ReadNumber(Arg(25))};
                ShowPictureRangeTransformed(first, last, name, sx, sy, c, pattern, opacity, option, frames,
                                            Game_Picture::kKeep, Game_Picture::kKeep, Game_Picture::kKeep, anchor,
                                            colour, delay, relative ? 1 : 0);
            }
        } else if (source == 2) {
            // For source 2 the string is the text to draw, so it is expanded as event text and not
            // as a path.
            const std::string text = ExpandEventText(Str(0), mapEventId, commonEventId, mapId);
            ShowTextPictureRange(first, last, text, x, y, pattern, opacity, option, frames, zoomX, zoomY, angle,
                                 anchor, colour, delay, relative ? 1 : 0);
        }
    } else if (op == 1) {
        const int32_t frames = ReadNumber(Arg(3));
        const int32_t pattern = ReadNumber(Arg(6)), opacity = ReadNumber(Arg(7));
        const int32_t x = ReadNumber(Arg(8)), y = ReadNumber(Arg(9));
        const int32_t angle = ReadNumber(Arg(11));
        // The last three corners; the first is x and y. They stay 0 and unused in a move without
        // corners.
        std::array<int32_t, 6> more{};
        if (corners)
            more = {ReadNumber(Arg(20)), ReadNumber(Arg(21)), ReadNumber(Arg(22)), ReadNumber(Arg(23)),
                    ReadNumber(Arg(24)), ReadNumber(Arg(25))};
        const PictureEventContext where = pichost::CurrentLocation();
        // The walk relies on the list being sorted by number: it starts at the first picture of
        // the range and stops at the first number beyond it. Numbers without a picture are passed
        // over.
        int32_t i = list.FindIndex(first);
        // Indices stay valid: a move inserts or removes no picture.
        for (; i < static_cast<int32_t>(list.pictures.size()); ++i) {
            Game_Picture& p = list.pictures[static_cast<size_t>(i)];
            if (p.number > last) break;
            if (!corners) {
                p.Move(x, y, pattern, opacity, blendBits, frames, zoomX, zoomY, angle, colour, delay, relative);
            } else {
                p.MoveTransformed(x, y, more[0], more[1], more[2], more[3], more[4], more[5], pattern, opacity,
                                  blendBits, frames, Game_Picture::kKeep, Game_Picture::kKeep, Game_Picture::kKeep,
                                  colour, delay, relative);
            }
            p.moveContext = where;
            // The location is taken once for the whole range; event, common event and line are
            // then set to those of this command.
            p.moveContext.mapEvent = mapEventId;
            p.moveContext.commonEvent = commonEventId;
            p.moveContext.line = line;
        }
    } else if (op == 2) {
        const int32_t frames = ReadNumber(Arg(3));
        for (int32_t i = list.FindIndex(first); i < static_cast<int32_t>(list.pictures.size()); ++i) {
            Game_Picture& p = list.pictures[static_cast<size_t>(i)];
            if (p.number > last) break;
            // The walk by index counts on Erase leaving the entry in the list; if it removed one,
            // the next picture would be skipped.
            p.Erase(frames, delay, Game_Picture::kKeepColour);
        }
    } else if (op == 3) {
        for (int32_t i = list.FindIndex(first); i < static_cast<int32_t>(list.pictures.size()); ++i) {
            Game_Picture& p = list.pictures[static_cast<size_t>(i)];
            if (p.number > last) break;
            // Both queues go together, so no string remains without the commands it was queued
            // with.
            p.queuedCommands.clear();
            p.queuedStrings.clear();
        }
    }
    return true;
}

namespace {
// Colour of the character flash and colour cycles: each channel -100..100
// around 100 ("unchanged").
int32_t PackCharacterColour(int32_t r, int32_t g, int32_t b) {
    // Each channel becomes 0 to 200 and so fits its byte. (0, -100, 50) gives 100, 0 and 150,
    // packed as 6553750.
    return (std::clamp(r, -100, 100) + 100) * 65536 + (std::clamp(g, -100, 100) + 100) * 256 +
           (std::clamp(b, -100, 100) + 100);
}
}  // namespace

// Fills one effect record from the arguments its type uses and hands it to the map link. Values a
// type does not read keep the record's defaults.
void Game_Interpreter::EffectOnCharacter(int type) {
    const int id = FindCharacter(Arg(3));
    // Without such a character the command does nothing, and its other arguments are not read.
    if (id == kNoCharacter) return;
    interp::InterpMapLink& link = interp::MapLink();
    interp::InterpMapLink::CharacterEffect e;
    e.type = type;
    switch (type) {
    // These types pack three channels into v5, while type 1 below keeps its three numbers apart.
    case 0: case 2: case 3:
        e.v5 = PackCharacterColour(ReadNumber(Arg(5)), ReadNumber(Arg(6)), ReadNumber(Arg(7)));
        e.frames = ReadNumber(Arg(2));
        break;
    case 1:
        e.v5 = ReadNumber(Arg(5));
        e.v6 = ReadNumber(Arg(6));
        e.v7 = ReadNumber(Arg(7));
        e.frames = ReadNumber(Arg(2));
        break;
    case 4:
        e.v5 = ReadNumber(Arg(5));
        e.frames = ReadNumber(Arg(2));
        break;
    case 5: case 6: case 9: case 15: case 16: case 17:
        e.v5 = ReadNumber(Arg(5));
        break;
    case 7:
        e.v5 = ReadNumber(Arg(5));
        e.v6 = ReadNumber(Arg(6));
        break;
    case 8: case 10: case 11: case 12: case 13: case 14: case 18:
        e.v5 = Arg(5);  // taken as written: these rows never read a variable
        break;
    case 50: case 51:
        // Negative ids are not events with a number of their own, so only ids from 0 up are
        // refreshed, and before the effect is applied.
        if (id >= 0) link.RefreshEvent(id);
        if (type == 51) e.v5 = ReadNumber(Arg(5));
        // A file name again: the store's backslash marks back into backslashes.
        e.name = ExpandEventPath(Str(0), mapEventId, commonEventId, mapId);
        break;
    case 52:
        e.v5 = ReadNumber(Arg(5));
        // Only v5 can come from a variable in this type; v6 and v7 are taken as written.
        e.v6 = Arg(6);
        e.v7 = Arg(7);
        break;
    // Returning here skips the call below, so an unknown type never reaches the map link.
    default: return;  // rows without an operation
    }
    link.ApplyCharacterEffect(id, e);
}

bool Game_Interpreter::CommandEffect() {
    const int32_t opts = Arg(1);
    const int kind = opts & 15;
    // The type has eight bits above the four of the kind: 0x123 is kind 3, type 0x12 (18).
    const int type = (opts >> 4) & 0xFF;
    if (kind == 0) {
        const int32_t a = ReadNumber(Arg(3)), b = ReadNumber(Arg(4));
        // Either end of the range may come first in the command.
        const int32_t first = std::min(a, b), last = std::max(a, b);
        const int32_t delay = ArgCount() > 8 ? ReadNumber(Arg(8)) : 0;
        ApplyPictureRangeEffect(first, last, type, ReadNumber(Arg(5)), ReadNumber(Arg(6)), ReadNumber(Arg(7)),
                                ReadNumber(Arg(2)), delay);
        // Traced only when the effect starts now; a delayed one leaves no line here.
        if (delay <= 0) WatchTrace(first, last, Translate("Effect"), mapEventId, commonEventId, line);
    } else if (kind == 1) {
        EffectOnCharacter(type);
    } else if (kind == 2) {
        if (type == 0) {
            const int32_t cx = ReadNumber(Arg(5)), cy = ReadNumber(Arg(6));
            // At least 1 percent, so a zero or negative variable cannot ask for a zoom without
            // size.
            const int32_t percent = std::max(ReadNumber(Arg(7)), 1);
            interp::MapLink().StartMapZoom(cx, cy, percent, ReadNumber(Arg(2)));
        }
    } else if (kind == 3) {
        switch (type) {
        case 0:
            // The same effect number as type 2 below, over nearly every int as picture number, so
            // no range has to be given. The mask screen is cleared afterwards.
            ApplyPictureRangeEffect(-2147483647, 2147483646, 1002, 0, 0, 0, 0, 0);
            ClearMasks();
            break;
        case 1: case 2: {
            const int32_t a = ReadNumber(Arg(3)), b = ReadNumber(Arg(4));
            // Type 1 applies 1001 and type 2 applies 1002 to the given range.
            ApplyPictureRangeEffect(std::min(a, b), std::max(a, b), type == 1 ? 1001 : 1002, 0, 0, 0, 0, 0);
            break;
        }
        case 3: FillMaskScreen(0); break;
        case 4: FillMaskScreen(1); break;
        case 5: case 6:
            // Types 5 and 6 differ only in the 0 or 1 passed on, as types 3 and 4 do for the whole
            // screen. Arg 7 is taken as written.
            DrawMaskImage(ReadNumber(Arg(5)), ReadNumber(Arg(6)), type == 5 ? 0 : 1, Arg(7),
                          ExpandEventPath(Str(0), mapEventId, commonEventId, mapId));
            break;
        case 7: case 8: {
            const int32_t a = ReadNumber(Arg(3)), b = ReadNumber(Arg(4));
            // The command's own map event goes along with the ordered range; type 7 sets the mode
            // to 1 and type 8 to 0.
            interp::MapLink().SetCharacterMaskModes(std::min(a, b), std::max(a, b), mapEventId, type == 7 ? 1 : 0);
            break;
        }
        case 9: case 10:
            // Without a game state there is nowhere to keep the mode, and the command passes
            // without effect.
            if (gGameState) gGameState->tileMaskMode = type == 9 ? 1 : 0;
            break;
        default: break;
        }
    }
    return true;
}
