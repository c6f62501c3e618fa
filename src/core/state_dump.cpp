#include "core/state_dump.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <functional>
#include <utility>
#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "data/database.h"
#include "data/game_state.h"
#include "data/system_vars.h"
#include "data/variables.h"
#include "map/game_map.h"
#include "map/player.h"
#include "media/picture.h"
#include "data/xy_arrays.h"
#include "platform/kit_file.h"
#include "platform/kit_handles.h"
#include "platform/kit_host.h"
#include "platform/kit_keyinput.h"

namespace {
DumpDbCellsFn gDbSource = &ChangedDatabaseCells;

}  // namespace

void SetDumpDatabaseSource(DumpDbCellsFn fn) { gDbSource = fn ? fn : &ChangedDatabaseCells; }

namespace {

// The parts of the dump of bounded size, as one JSON object; the variable
// tables, the string variables, the common events' self variables and the XY
// arrays are streamed apart.
nlohmann::json SmallDumpParts() {
    using nlohmann::json;
    json root = json::object();
    root["format"] = 1;
    Game_Variables& vars = LiveVariables();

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

    VarMapLink* link = GetVariableMapLink();
    // A game without a map table runs on a map id of its own with no map
    // data (no width): no map is loaded, and the dump says so with -1.
    if (link)
        root["mapId"] = link->MapWidth() > 0 ? link->CurrentMapId() : -1;
    else
        root["mapId"] = GameMap().HasMap() ? GameMap().MapId : -1;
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

    // The picture image cache, one name per entry in cache order: a picture
    // image that is shown but never shared or released shows up here.
    root["pictureImageCache"] = PictureImageCacheNames();
    root["pictureImagePixelBytes"] = PictureImageCachePixelBytes();

    // The kit's text entries still open, and whether one takes typed text (the
    // input method is on): an entry no event waits on any more shows here.
    root["textEntries"] = {{"open", KitCountHandles(KitHandleKind::KeyInput)},
                           {"active", KitGetActiveKeyInput() != 0}};

    root["errorLog"] = ReportedErrors();
    if (ReportedErrorLinesDropped() > 0)
        root["errorLog"].push_back("(" + std::to_string(ReportedErrorLinesDropped()) + " more lines not kept)");
    return root;
}


// Writes JSON in the layout of nlohmann's dump with an indent of 2, piece by
// piece: the sink gets pieces of at most about kPiece bytes, so a dump of
// large tables never stands whole in memory.
class DumpStream {
public:
    explicit DumpStream(const DumpSink& sink) : sink_(sink) {}
    void Put(std::string_view text) {
        buffer_ += text;
        if (buffer_.size() >= kPiece) Flush();
    }
    bool Finish() {
        Flush();
        return ok_;
    }
    void Indent(int depth) { buffer_.append(static_cast<size_t>(depth) * 2, ' '); }
    void Number(int64_t v) {
        char text[24];
        const auto end = std::to_chars(text, text + sizeof text, v).ptr;
        Put(std::string_view(text, static_cast<size_t>(end - text)));
    }
    // Game text may hold invalid UTF-8: such bytes become U+FFFD.
    void String(const std::string& s) {
        if (s.empty()) return Put("\"\"");
        Put(nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    // A small value, laid out at this depth.
    void Value(const nlohmann::json& v, int depth) {
        const std::string text = v.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
        std::string shifted;
        shifted.reserve(text.size());
        for (char c : text) {
            shifted += c;
            if (c == '\n') shifted.append(static_cast<size_t>(depth) * 2, ' ');
        }
        Put(shifted);
    }
    template <class List, class Each>
    void Array(const List& list, int depth, Each each) {
        if (list.empty()) return Put("[]");
        Put("[\n");
        size_t n = 0;
        for (const auto& item : list) {
            Indent(depth + 1);
            each(item, depth + 1);
            Put(++n < list.size() ? ",\n" : "\n");
        }
        Indent(depth);
        Put("]");
    }
    void Numbers(const std::vector<int32_t>& list, int depth) {
        Array(list, depth, [this](int32_t v, int) { Number(v); });
    }
    // An object of XY arrays, its keys in JSON text order.
    void XyObject(const std::vector<std::pair<std::string, const XyArray*>>& entries, int depth) {
        if (entries.empty()) return Put("{}");
        Put("{\n");
        for (size_t i = 0; i < entries.size(); ++i) {
            Indent(depth + 1);
            String(entries[i].first);
            Put(": ");
            Array(*entries[i].second, depth + 1, [this](const std::vector<int32_t>& row, int d) { Numbers(row, d); });
            Put(i + 1 < entries.size() ? ",\n" : "\n");
        }
        Indent(depth);
        Put("}");
    }

private:
    static constexpr size_t kPiece = 1 << 20;
    void Flush() {
        if (buffer_.empty()) return;
        if (ok_) ok_ = sink_(buffer_);
        buffer_.clear();
    }
    const DumpSink& sink_;
    std::string buffer_;
    bool ok_ = true;
};

std::vector<std::pair<std::string, const XyArray*>> SortedByKeyText(
    std::vector<std::pair<std::string, const XyArray*>> entries) {
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return entries;
}

}  // namespace

bool StreamStateDump(const DumpSink& sink) {
    const nlohmann::json small = SmallDumpParts();
    Game_Variables& vars = LiveVariables();
    const std::vector<int32_t> none;
    DumpStream out(sink);
    // The members in JSON object order (by name), as the layout of a whole dump.
    std::vector<std::pair<std::string, std::function<void()>>> members;
    for (const auto& [key, value] : small.items()) {
        const nlohmann::json* v = &value;
        members.emplace_back(key, [&out, v] { out.Value(*v, 1); });
    }
    members.emplace_back("normalVariables", [&] {
        out.Numbers(vars.variableTables.empty() ? none : vars.variableTables[0], 1);
    });
    members.emplace_back("spareVariables", [&] {
        std::vector<const std::vector<int32_t>*> spare;
        for (size_t t = 1; t < vars.variableTables.size(); ++t) spare.push_back(&vars.variableTables[t]);
        out.Array(spare, 1, [&](const std::vector<int32_t>* table, int d) { out.Numbers(*table, d); });
    });
    // Every common event's self variables (100,000 common events make ten
    // million numbers: written as they are read, never built as JSON values).
    members.emplace_back("commonSelfVariables", [&] {
        const size_t count = vars.commonSelfNumbers.size();
        if (count == 0) return out.Put("[]");
        out.Put("[\n");
        for (size_t c = 0; c < count; ++c) {
            out.Indent(2);
            out.Put("{\n");
            out.Indent(3);
            out.Put("\"numbers\": ");
            out.Numbers(vars.commonSelfNumbers[c], 3);
            out.Put(",\n");
            out.Indent(3);
            out.Put("\"strings\": ");
            if (c < vars.commonSelfStrings.size())
                out.Array(vars.commonSelfStrings[c], 3, [&](const std::string& text, int) { out.String(text); });
            else
                out.Put("[]");
            out.Put("\n");
            out.Indent(2);
            out.Put(c + 1 < count ? "},\n" : "}\n");
        }
        out.Indent(1);
        out.Put("]");
    });
    members.emplace_back("stringVariables", [&] {
        out.Array(vars.stringVariables, 1, [&](const std::string& text, int) { out.String(text); });
    });
    members.emplace_back("xyArrays", [&] {
        std::vector<std::pair<std::string, const XyArray*>> numbered, named;
        for (const auto& [key, a] : LiveXyArrays().numberedArrays) numbered.emplace_back(std::to_string(key), &a);
        for (const auto& [name, a] : LiveXyArrays().namedArrays) named.emplace_back(name, &a);
        out.Put("{\n");
        out.Indent(2);
        out.Put("\"named\": ");
        out.XyObject(SortedByKeyText(std::move(named)), 2);
        out.Put(",\n");
        out.Indent(2);
        out.Put("\"numbered\": ");
        out.XyObject(SortedByKeyText(std::move(numbered)), 2);
        out.Put("\n");
        out.Indent(1);
        out.Put("}");
    });
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    out.Put("{\n");
    for (size_t i = 0; i < members.size(); ++i) {
        out.Indent(1);
        out.String(members[i].first);
        out.Put(": ");
        members[i].second();
        out.Put(i + 1 < members.size() ? ",\n" : "\n");
    }
    out.Put("}\n");
    return out.Finish();
}

std::string BuildStateDumpJson() {
    std::string text;
    StreamStateDump([&text](std::string_view piece) {
        text += piece;
        return true;
    });
    return text;
}

bool WriteStateDump(const std::string& path) {
    bool ok = false;
    int error = 0;
    {
        KitHostOutput out(path);
        ok = StreamStateDump([&out](std::string_view piece) { return out.Write(piece.data(), piece.size()); });
        ok = out.Finish() && ok;
        error = out.Error();
    }
    if (!ok) errno = error;
    return ok;
}
