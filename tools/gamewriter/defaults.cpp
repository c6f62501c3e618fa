#include "gamewriter/defaults.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include "data/database.h"

namespace gamewriter {
namespace {

using nlohmann::json;

int IntOr(const json& j, const char* key, int fallback) {
    return j.is_object() && j.contains(key) && j.at(key).is_number_integer() ? j.at(key).get<int>() : fallback;
}

// Chip sheets of four facing rows, four-way movement, and as many drawn map
// layers as the deepest map has (at least the usual three).
void FillBasic(json& d) {
    json& basic = d["basic"];
    if (!basic.is_object()) basic = json::object();
    json& bytes = basic["bytes"];
    if (!bytes.is_object()) bytes = json::object();
    std::set<int> given;
    for (const auto& [key, unused] : bytes.items()) given.insert(std::stoi(key));
    int layers = 3;
    if (d.contains("maps"))
        for (const json& m : d.at("maps")) {
            const int count = m.contains("layers") ? static_cast<int>(m.at("layers").size()) : 0;
            layers = std::max(layers, IntOr(m, "layerCount", count));
        }
    layers = std::min(layers, 16);
    if (!given.count(1)) bytes["1"] = 4;
    if (!given.count(2)) bytes["2"] = 4;
    if (!given.count(36)) bytes["36"] = layers;
    // Character sheets drawn by the writer have as many facing rows as the
    // game reads (byte 1: 8 eight, anything else four) unless they say so.
    int facingRows = 4;
    for (const auto& [key, value] : bytes.items())
        if (std::stoi(key) == 1 && value.is_number_integer() && value.get<int>() == 8) facingRows = 8;
    if (d.contains("images"))
        for (json& im : d["images"])
            if (im.is_object() && im.contains("sheetKind") && !im.contains("directions")) im["directions"] = facingRows;
}

json Item(const char* name, const char* kind, int fallback = 0) {
    json item = {{"name", name}, {"kind", kind}};
    if (fallback != 0) item["default"] = fallback;
    return item;
}

// Type 0: one row per map id, item 0 the map file under Data/; the music and
// background sound the map gives ("music", "backgroundSound"), else none; no
// loop, no panorama.
json MapListType(const json& d) {
    json rows = json::array();
    if (d.contains("maps")) {
        int index = 0;
        for (const json& m : d.at("maps")) {
            const int id = IntOr(m, "id", index++);
            if (id < 0 || id >= kDbMaxDataPerType) continue;
            const std::string file = m.contains("file") ? m.at("file").get<std::string>() : DefaultMapFile(id);
            while (rows.size() <= static_cast<size_t>(id)) rows.push_back({{"name", ""}, {"values", {""}}});
            json values = {file};
            if (m.contains("music") || m.contains("backgroundSound"))
                values.insert(values.end(), {IntOr(m, "music", -1), IntOr(m, "backgroundSound", -1)});
            rows[static_cast<size_t>(id)] = {{"name", m.value("name", std::string())}, {"values", values}};
        }
    }
    return {{"name", "Maps"},
            {"items",
             {Item("File", "string"), Item("BGM", "number", -1), Item("BGS", "number", -1), Item("Loop", "number"),
              Item("Panorama", "number", -1), Item("BGM file", "string"), Item("BGS file", "string"),
              Item("Panorama text", "string")}},
            {"data", rows}};
}

// Types 1-3: file, volume, tempo and loop, no rows (the player adds the ten
// rows it keeps for sounds played by file name).
json SoundType(const char* name) {
    return {{"name", name},
            {"items", {Item("File", "string"), Item("Volume", "number", 100), Item("Tempo", "number", 100),
                       Item("Loop", "number")}}};
}

// Type 10: the waiting cursor (two frames), the choice frame and the choice
// cursor, drawn by the images the writer adds for them.
json WindowImagesType() {
    return {{"name", "Window images"},
            {"items", {Item("File", "string"), Item("Frames", "number", 1)}},
            {"data",
             {{{"name", "Waiting cursor"}, {"values", {"SystemFile/pause.png", 2}}},
              {{"name", "Choice frame"}, {"values", {"SystemFile/frame.png", 1}}},
              {{"name", "Choice cursor"}, {"values", {"SystemFile/choice.png", 1}}}}}};
}

json WindowImages() {
    return json::array(
        {{{"file", "Data/SystemFile/pause.png"}, {"style", "solid"}, {"columns", 1}, {"rows", 2}, {"cellWidth", 16},
          {"cellHeight", 8}, {"colors", {{255, 255, 255}, {180, 180, 180}}}},
         {{"file", "Data/SystemFile/frame.png"}, {"style", "solid"}, {"columns", 3}, {"rows", 3}, {"cellWidth", 16},
          {"cellHeight", 16}, {"colors", {{20, 40, 120, 220}}}},
         // The cursor outlines the choice over a faint interior: a filled pale
         // bar under the text would wash out its colours (red on it is barely
         // readable).
         {{"file", "Data/SystemFile/choice.png"}, {"style", "outline"}, {"columns", 3}, {"rows", 3}, {"cellWidth", 8},
          {"cellHeight", 8}, {"colors", {{200, 200, 255, 255}, {200, 200, 255, 40}}}}});
}

// Type 12: colour numbers 0-13 of \c[n]; 0 is the plain text colour, 10-12
// colour the text-entry box, 13 is the colour annotated text (\r[...]) starts
// with. A text colour past the table takes the last one; an outline, shadow
// or annotation colour past it draws black.
json TextColoursType() {
    struct Colour {
        const char* name;
        int r, g, b;
    };
    static constexpr Colour kColours[] = {
        {"White", 255, 255, 255}, {"Yellow", 255, 220, 40},  {"Red", 255, 80, 80},     {"Green", 90, 220, 90},
        {"Blue", 90, 150, 255},   {"Orange", 255, 150, 40},  {"Purple", 200, 120, 255}, {"Grey", 160, 160, 160},
        {"Black", 0, 0, 0},       {"Sky", 130, 220, 255},    {"Entry text", 255, 255, 255},
        {"Entry mark", 255, 220, 40}, {"Entry cursor", 160, 160, 160}, {"Annotation", 255, 255, 200}};
    json rows = json::array();
    for (const Colour& c : kColours) rows.push_back({{"name", c.name}, {"values", {c.r, c.g, c.b}}});
    return {{"name", "Text colours"},
            {"items", {Item("Red", "number"), Item("Green", "number"), Item("Blue", "number")}},
            {"data", rows}};
}

json NormalVariablesType() {
    json rows = json::array();
    for (int i = 0; i < 100; ++i) rows.push_back(json::object());
    return {{"name", "Normal variables"}, {"data", rows}};
}

bool LeftOut(const json& types, size_t t) { return t >= types.size() || types[t] == json::object(); }

void FillDatabases(json& d) {
    json& databases = d["databases"];
    if (!databases.is_object()) databases = json::object();
    for (const char* key : {"user", "variable"})
        if (!databases.contains(key)) databases[key] = {{"types", json::array()}};
    json& system = databases["system"];
    if (!system.is_object()) system = json::object();
    json& types = system["types"];
    if (!types.is_array()) types = json::array();
    const bool windowsLeftOut = LeftOut(types, 10);
    json filled[16];
    filled[0] = MapListType(d);
    filled[1] = SoundType("BGM");
    filled[2] = SoundType("BGS");
    filled[3] = SoundType("SE");
    filled[10] = WindowImagesType();
    filled[12] = TextColoursType();
    filled[14] = NormalVariablesType();
    // The variable store sizes its tables only from a system database of 16 types or more.
    while (types.size() < 16) types.push_back(json::object());
    for (size_t t = 0; t < 16; ++t)
        if (!filled[t].is_null() && types[t] == json::object()) types[t] = filled[t];
    if (windowsLeftOut) {
        json& images = d["images"];
        if (!images.is_array()) images = json::array();
        std::set<std::string> written;
        for (const json& im : images)
            if (im.contains("file")) written.insert(im.at("file").get<std::string>());
        for (const json& im : WindowImages())
            if (!written.count(im.at("file").get<std::string>())) images.push_back(im);
    }
}

}  // namespace

json WithGameDefaults(const json& description) {
    json d = description.is_object() ? description : json::object();
    FillBasic(d);
    FillDatabases(d);
    return d;
}

std::string DefaultMapFile(int id) {
    char name[64];
    std::snprintf(name, sizeof name, "MapData/Map%03d.mps", id);
    return name;
}

}  // namespace gamewriter
