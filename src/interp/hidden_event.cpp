// Hidden codes that look up map events, common events, pictures and tile
// images, report characters' graphic files, ask whether a database item is
// numeric, and make, delete or rename map events while the map runs.
#include <climits>
#include <cstdint>
#include <string>

#include "base/textutil.h"
#include "data/common_events.h"
#include "data/database.h"
#include "data/variables.h"
#include "interp/hidden_internal.h"
#include "interp/interp_internal.h"
#include "interp/interpreter.h"
#include "map/game_map.h"
#include "map/player.h"
#include "map/scene.h"
#include "media/picture.h"
#include "text/text_codes.h"

namespace hidden {
namespace {

// The character's layer graphics in ascending layer order, one a line; with
// layers, each line is "layer:file".
std::string LayerFiles(const Game_Character& c, bool withLayers) {
    std::string out;
    // A flag, not a test for an empty result: a first layer with an empty name and no prefix adds
    // nothing to the text, yet the next layer must still start on a new line.
    bool first = true;
    for (const auto& [layer, name] : c.LayerGraphics) {
        if (!first) out += '\n';
        first = false;
        if (withLayers) {
            out += IntToText(layer);
            out += ':';
        }
        out += name;
    }
    return out;
}

}  // namespace

// Everything after the keyword is the key, blanks included, so the name has to match exactly. An
// unknown name answers "-1", not "<<NotFound>>".
std::string MapEventIdFromName(Game_Interpreter&, const std::string& t, size_t end) {
    const auto& index = GameMap().EventIdByName;
    const auto it = index.find(Rest(t, end));
    return it == index.end() ? "-1" : IntToText(it->second);
}

// Only the leading number of the subject counts: "12abc" looks up event 12, and a subject without
// digits looks up event 0.
std::string MapEventNameFromId(Game_Interpreter&, const std::string& t, size_t end) {
    Game_Event* e = GameMap().FindEvent(NumberAt(t, end));
    return e ? e->Data.name : "<<NotFound>>";
}

std::string CommonEventIdFromName(Game_Interpreter&, const std::string& t, size_t end) {
    const auto& index = CommonEventIdByName();
    const auto it = index.find(Rest(t, end));
    return it == index.end() ? "-1" : IntToText(it->second);
}

// The range is checked before the record is fetched. An id inside the range can still have no
// record, which gives the same "<<NotFound>>".
std::string CommonEventNameFromId(Game_Interpreter&, const std::string& t, size_t end) {
    const int32_t id = NumberAt(t, end);
    if (id < 0 || id >= interp::CommonEventCount()) return "<<NotFound>>";
    const Data_CommonEvent* ce = interp::CommonEventRecord(id);
    return ce ? interp::CommonEventName(*ce) : "<<NotFound>>";
}

std::string FileNameFromPicture(Game_Interpreter&, const std::string& t, size_t end) {
    return Pictures().GetPictureFileName(NumberAt(t, end));
}

// Number 0 is the base tile image. Numbers 1 to 31 are the autotiles, stored from index 0, so 31
// reads entry 30; the range check keeps that index valid.
std::string TileFileName(Game_Interpreter&, const std::string& t, size_t end) {
    const int32_t n = NumberAt(t, end);
    const Game_Map& map = GameMap();
    if (n < 0 || n > 31) return "<<NotFound>>";
    return n == 0 ? map.BaseTileImage : map.AutotileImages[static_cast<size_t>(n - 1)];
}

// Ids of -2 and below are resolved by the interpreter, ids from 0 up directly on the map. -1 fits
// neither range and answers "<<NotFound>>". A missing character in the negative range answers an
// empty text instead.
std::string MapEventFileName(Game_Interpreter& in, const std::string& t, size_t end) {
    const int32_t id = NumberAt(t, end);
    if (id <= -2) {
        const int c = in.FindCharacter(id);
        const Game_Character* ch = c == Game_Interpreter::kNoCharacter ? nullptr : FindMapCharacter(c);
        return ch ? LayerFiles(*ch, false) : std::string();
    }
    const Game_Event* e = id >= 0 ? GameMap().FindEvent(id) : nullptr;
    if (!e) return "<<NotFound>>";
    // An event drawn from a tile answers its tile number plus 32 and no file: a TileGraphic of 5
    // gives "<TILE>37".
    if (e->TileGraphic >= 0) return "<TILE>" + IntToText(zm::WrapAdd(e->TileGraphic, 32));
    return LayerFiles(*e, false);
}

// Unlike MapEventFileName, this hands every id, -1 and map events included, to FindCharacter, has
// no tile answer, and reports a missing character as "<<NotFound>>".
std::string MapEventFileNameWithLayer(Game_Interpreter& in, const std::string& t, size_t end) {
    const int c = in.FindCharacter(NumberAt(t, end));
    const Game_Character* ch = c == Game_Interpreter::kNoCharacter ? nullptr : FindMapCharacter(c);
    return ch ? LayerFiles(*ch, true) : "<<NotFound>>";
}

// The letter right after the keyword picks the database and its base address. Type and item are
// then checked in that order, because the item count can only be asked of a valid type.
std::string IsNumber(Game_Interpreter&, const std::string& t, size_t end) {
    Game_Database* db = nullptr;
    int32_t base = 0;
    switch (end < t.size() ? t[end] : '\0') {
    case 'C': db = &VariableDatabase(); base = 1100000000; break;
    case 'S': db = &SystemDatabase(); base = 1300000000; break;
    case 'U': db = &UserDatabase(); base = 1000000000; break;
    default: return "-1 <<Error>> Not DB type (CDB / SDB / UDB)";
    }
    const size_t typeAt = Find(t, "/TYPE=");
    if (typeAt == npos) return "-1 <<Error>> Not found \"/TYPE=\"";
    const int32_t type = NumberAt(t, typeAt + 6);
    // A negative type would name an address of another range.
    if (type < 0 || type >= db->TypeCount())
        return "-1 <<Error>> Type Overflow: max=" + IntToText(db->TypeCount() - 1);
    const size_t itemAt = Find(t, "/ITEM=", typeAt + 1);
    if (itemAt == npos) return "<<Error>> Not found \"/ITEM=\"";
    const int32_t item = NumberAt(t, itemAt + 6);
    if (item < 0 || item >= db->ItemCount(type))
        return "-1 <<Error>> Item Overflow: max=" + IntToText(db->ItemCount(type) - 1);
    // Types past the address range of the database's variables have no address.
    const int64_t address = int64_t{base} + int64_t{type} * 1000000 + item;
    // The sum is built in 64 bits so that it can be compared before narrowing. With 'C', type 2
    // and item 5 give 1102000005, while type 1048 gives at least 2148000000, past the int32 limit,
    // and answers "0".
    if (address > INT32_MAX) return "0";
    return IsNumberVariable(static_cast<int32_t>(address)) ? "1" : "0";
}

// Fills one request from the text and creates the event in the last step, so every error answer
// before that leaves the map unchanged. X follows the keyword directly and "/Y=" is required.
std::string MakeEvent(Game_Interpreter& in, const std::string& t, size_t end) {
    RuntimeEventRequest rq;
    rq.mapId = in.mapId;
    rq.halfUnits = HasOption(t, "/HALF");
    rq.x = NumberAt(t, end);
    const size_t yAt = Find(t, "/Y=", end + 1);
    if (yAt == npos) return "<<Error>> Missing \"/Y=\"";
    rq.y = NumberAt(t, yAt + 3);
    // The options below are searched from the Y value on, so one written before "/Y=" is not seen;
    // "/HALF" alone is searched in the whole text.
    const size_t from = yAt + 3;
    const size_t idAt = Find(t, "/ID=", from);
    if (idAt != npos) {
        rq.id = NumberAt(t, idAt + 4);
        // An explicit id must be zero or more and not yet used by an event on the map.
        if (rq.id < 0 || GameMap().FindEventIndex(rq.id) >= 0) return "<<Error>> Invalid ID";
    }
    rq.trigger = OptionNumber(t, "/TR=", 0, from);
    const size_t extendAt = Find(t, "/EXTEND=", from);
    if (extendAt != npos) {
        rq.extendX = NumberAt(t, extendAt + 8);
        const size_t comma = Find(t, ",", extendAt + 8);
        // "/EXTEND=2,3" gives 2 and 3; with no comma after it the second value is 0.
        rq.extendY = comma == npos ? 0 : NumberAt(t, comma + 1);
    }
    rq.templateId = OptionNumber(t, "/COPY=", -999, from);
    // "/COPY=-1" means the interpreter's own map event. Without the option -999 stays in the
    // request, which keeps "not given" distinct from -1.
    if (rq.templateId == -1) rq.templateId = in.mapEventId;
    const size_t shadeAt = Find(t, "/SHADE=", from);
    if (shadeAt != npos) {
        rq.shade = NumberAt(t, shadeAt + 7);
        if (rq.shade < 0 || rq.shade > 255) return "<<Error>> SHADE Limit 0-255";
    }
    rq.oneByOne = Find(t, "/1X1SIZE", from) != npos ? 1 : 0;
    const size_t close = Find(t, ">>");
    if (close == npos) return "<<Error>> Missing \">>\"";
    // The operand was expanded by the string operation: a file name's
    // backslash marks go back to backslashes.
    rq.graphic = ConvertControlCodes(Rest(t, close + 2));
    return CreateRuntimeMapEvent(rq);
}

// Removes an event only if it passes every test below: marked with EventExtraSaved 1, at most one
// page, and on that page at most one command and a conditionHead of 0, 3 or 4. The first failed
// test decides the answer.
std::string DeleteEvent(Game_Interpreter&, const std::string& t, size_t end) {
    Game_Map& map = GameMap();
    const int index = map.FindEventIndex(NumberAt(t, end));
    if (index < 0) return "<<NotFound>>";
    const Game_Event& e = *map.Events[static_cast<size_t>(index)];
    if (e.EventExtraSaved != 1) return "<<CanNotDelete>> Not <<MAKE_EVENT..>> Event";
    if (e.Data.pages.size() > 1) return "<<CanNotDelete>> Multiple pages exist";
    if (!e.Data.pages.empty()) {
        const Data_EventPage& page = e.Data.pages.front();
        if (page.commands.size() > 1) return "<<CanNotDelete>> Event contains commands";
        const int kind = page.conditionHead;
        if (kind != 0 && kind != 3 && kind != 4) return "<<CanNotDelete>> Invalid trigger";
    }
    // The references to the event and its page must not be used after this call.
    RemoveRuntimeMapEvent(index);
    return "1 <<OK>>";
}

// The id follows the keyword and the new name is everything after the first ">>"; an empty rest
// sets an empty name.
std::string SetEventName(Game_Interpreter&, const std::string& t, size_t end) {
    const int32_t id = NumberAt(t, end);
    const size_t close = Find(t, ">>");
    if (close == npos) return "<<Error>> Missing \">>\"";
    Game_Map& map = GameMap();
    for (auto& e : map.Events) {
        if (e->Data.id != id) continue;
        e->Data.name = Rest(t, close + 2);
        // Name lookups such as MapEventIdFromName read an index, not the events themselves, so it
        // has to be rebuilt after the name has changed.
        map.RebuildEventIndex();
        return "1 <<OK>>";
    }
    return "<<NotFound>>";
}

}  // namespace hidden
