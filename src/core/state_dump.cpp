#include "core/state_dump.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "data/database.h"
#include "data/game_state.h"
#include "data/system_vars.h"
#include "data/variables.h"
#include "map/game_map.h"
#include "map/player.h"
#include "data/xy_arrays.h"
#include "platform/kit_file.h"

namespace {
DumpDbCellsFn gDbSource = &ChangedDatabaseCells;

}  // namespace

void SetDumpDatabaseSource(DumpDbCellsFn fn) { gDbSource = fn ? fn : &ChangedDatabaseCells; }

std::string BuildStateDumpJson() {
    using nlohmann::json;
    json root = json::object();
    root["format"] = 1;
    Game_Variables& vars = LiveVariables();

    json normal = json::array();
    if (!vars.variableTables.empty()) normal = vars.variableTables[0];
    root["normalVariables"] = normal;
    json spare = json::array();
    for (size_t t = 1; t < vars.variableTables.size(); ++t) spare.push_back(vars.variableTables[t]);
    root["spareVariables"] = spare;
    root["stringVariables"] = vars.stringVariables;

    json sys = json::array();
    for (int n = 0; n <= 159; ++n) {
        // Values that change on every read (clock, ticks) are dumped as read.
        sys.push_back(vars.GetSystemVariable(n));
    }
    root["systemVariables"] = sys;
    json sysStrings = json::object();
    for (int n = 1; n <= 76; ++n) {
        std::string s = GetSystemString(n);
        if (!s.empty()) sysStrings[std::to_string(n)] = s;
    }
    root["systemStrings"] = sysStrings;

    json dbs = json::object();
    const char* names[3] = {"user", "variable", "system"};
    for (int kind = 0; kind < 3; ++kind) {
        std::vector<DumpDbCell> cells;
        if (gDbSource) gDbSource(kind, &cells);
        json list = json::array();
        for (const DumpDbCell& c : cells) {
            json cell = {{"type", c.type}, {"data", c.data}, {"item", c.item}};
            if (c.isString)
                cell["value"] = c.text;
            else
                cell["value"] = c.number;
            list.push_back(cell);
        }
        dbs[names[kind]] = list;
    }
    root["databases"] = dbs;

    // The data count of every type, so that data added at run time shows even
    // when its cells equal the defaults (-1 for a database not loaded).
    json counts = json::object();
    for (int kind = 0; kind < 3; ++kind) {
        json list = json::array();
        if (const Game_Database* db = DatabaseOfKind(kind))
            for (int t = 0; t < db->TypeCount(); ++t) list.push_back(db->DataCount(t));
        counts[names[kind]] = list;
    }
    root["databaseDataCounts"] = counts;

    // Self variables of the common events, by common-event index.
    json common = json::array();
    for (size_t c = 0; c < vars.commonSelfNumbers.size(); ++c) {
        json entry = json::object();
        entry["numbers"] = vars.commonSelfNumbers[c];
        entry["strings"] = c < vars.commonSelfStrings.size() ? json(vars.commonSelfStrings[c]) : json::array();
        common.push_back(entry);
    }
    root["commonSelfVariables"] = common;

    VarMapLink* link = GetVariableMapLink();
    root["mapId"] = link ? link->CurrentMapId() : GameMap().MapId;
    json player = json::object();
    VarCharacter* pc = link ? link->PartyMember(0) : nullptr;
    if (pc) {
        player["x"] = pc->HalfTileX();
        player["y"] = pc->HalfTileY();
        player["direction"] = pc->Direction();
    } else {
        player["x"] = GamePlayer().X;
        player["y"] = GamePlayer().Y;
        player["direction"] = GamePlayer().Direction;
    }
    root["player"] = player;  // half-tiles
    json followers = json::array();
    for (const Game_Character& f : GamePlayer().Followers)
        followers.push_back({{"x", f.X}, {"y", f.Y}, {"direction", f.Direction}, {"graphic", f.Graphic}});
    root["followers"] = followers;
    // The current map's events in table order, with their first ten self numbers.
    json events = json::array();
    for (const auto& e : GameMap().Events) {
        json self = json::array();
        if (e->Id >= 0 && e->Id < 10000)
            for (int k = 0; k < 10; ++k) self.push_back(vars.GetNumber(1000000 + 10 * e->Id + k));
        events.push_back({{"id", e->Id}, {"x", e->X}, {"y", e->Y}, {"direction", e->Direction},
                          {"page", e->PageIndex}, {"graphic", e->Graphic}, {"self", self}});
    }
    root["events"] = events;

    // XY arrays in key order (the maps' own order carries no meaning).
    json xyNumbered = json::object();
    std::map<int32_t, const XyArray*> numbered;
    for (const auto& [key, a] : LiveXyArrays().numberedArrays) numbered[key] = &a;
    for (const auto& [key, a] : numbered) xyNumbered[std::to_string(key)] = *a;
    json xyNamed = json::object();
    for (const auto& [name, a] : LiveXyArrays().namedArrays) xyNamed[name] = a;
    root["xyArrays"] = {{"numbered", xyNumbered}, {"named", xyNamed}};
    root["errorLog"] = ReportedErrors();
    // Game text may hold invalid UTF-8: such bytes become U+FFFD.
    return root.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

bool WriteStateDump(const std::string& path) {
    if (path.empty()) return false;
    std::string json = BuildStateDumpJson();
    std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(json.data(), static_cast<std::streamsize>(json.size()));
        out.flush();
        if (!out) {
            out.close();
            std::remove(temp.c_str());
            return false;
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}
