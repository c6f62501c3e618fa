#include "gamewriter/gamewriter.h"

#include <algorithm>
#include <cctype>
#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include "base/text.h"
#include "core/loader.h"
#include "data/archive.h"
#include "interp/command_list.h"
#include "platform/kit_file.h"
#include "text/font_cache.h"
#include "text/text_codes.h"

#include "gamewriter/database_writer.h"
#include "gamewriter/defaults.h"
#include "gamewriter/movie_writer.h"
#include "gamewriter/schema.h"
#include "gamewriter/sound_writer.h"

namespace gamewriter {
namespace {

using nlohmann::json;

[[noreturn]] void Invalid(const std::string& what) { throw std::runtime_error(what); }

// "1 text", "2 texts": a count with its noun in agreement.
std::string Counted(size_t n, const std::string& noun) { return std::to_string(n) + " " + noun + (n == 1 ? "" : "s"); }

int32_t Int(const json& j, const char* key, int32_t fallback) {
    if (!j.is_object() || !j.contains(key)) return fallback;
    const json& v = j.at(key);
    if (!v.is_number_integer()) Invalid(std::string("\"") + key + "\" must be an integer");
    return v.get<int32_t>();
}

std::string Text(const json& j, const char* key, const std::string& fallback = {}) {
    if (!j.is_object() || !j.contains(key)) return fallback;
    const json& v = j.at(key);
    if (!v.is_string()) Invalid(std::string("\"") + key + "\" must be a string");
    return v.get<std::string>();
}

std::vector<int32_t> IntList(const json& j, const char* key) {
    std::vector<int32_t> out;
    if (!j.is_object() || !j.contains(key)) return out;
    for (const auto& v : j.at(key)) {
        if (!v.is_number_integer()) Invalid(std::string("\"") + key + "\" must hold integers");
        out.push_back(v.get<int32_t>());
    }
    return out;
}

std::vector<uint8_t> ByteList(const json& j, const char* key) {
    std::vector<uint8_t> out;
    for (int32_t v : IntList(j, key)) {
        if (v < 0 || v > 255) Invalid(std::string("\"") + key + "\" must hold bytes 0..255");
        out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

// A file named by the description stays inside the output folder: relative,
// no ".." step (with "/" or "\\" between steps), no drive, no NUL.
const std::string& OutputName(const std::string& file, const char* what) {
    auto refuse = [&](const char* why) {
        Invalid(std::string(what) + " \"" + file + "\": " + why + "; files are named relative to the output folder");
    };
    if (file.empty()) refuse("empty name");
    if (file.find('\0') != std::string::npos) refuse("a NUL byte in the name");
    if (file[0] == '/' || file[0] == '\\') refuse("an absolute path");
    if (file.size() >= 2 && file[1] == ':') refuse("a drive letter");
    size_t start = 0;
    for (;;) {
        const size_t end = file.find_first_of("/\\", start);
        const std::string part = file.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "..") refuse("a \"..\" step leaves the output folder");
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return file;
}

// The path as a reader finds it: absolute, so that a failure names the output
// folder too.
std::string FullPath(const std::filesystem::path& path) {
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(path, ec);
    return (ec ? path : full.lexically_normal()).string();
}

// Writes bytes to a file, creating its folders. On failure `why` (when given)
// says what could not be done, with the full path and the system's reason.
bool WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes, std::string* why = nullptr) {
    auto fail = [&](const std::string& what, int error) {
        if (why) *why = what + ": " + std::strerror(error != 0 ? error : EIO);
        return false;
    };
    std::error_code ec;
    if (path.has_parent_path() && !std::filesystem::is_directory(path.parent_path(), ec)) {
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) {
            // Name the folder that could not be made: the first one missing
            // on the way, not the deepest one asked for.
            std::filesystem::path failed = path.parent_path();
            std::error_code ignored;
            while (failed.has_parent_path() && failed.parent_path() != failed &&
                   !std::filesystem::exists(failed.parent_path(), ignored))
                failed = failed.parent_path();
            return fail("cannot create the folder " + FullPath(failed), ec.value());
        }
    }
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return fail("cannot write " + FullPath(path), errno);
    errno = 0;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    int error = written ? 0 : errno;
    if (std::fclose(f) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    if (!written || error != 0) return fail("cannot write " + FullPath(path), error);
    return true;
}

// ---- generated images -----------------------------------------------------------

struct Rgba {
    uint8_t r, g, b, a;
};

Rgba PaletteColor(size_t i) {
    static constexpr Rgba kPalette[] = {
        {86, 156, 70, 255},  {140, 110, 70, 255}, {70, 110, 170, 255}, {170, 170, 180, 255},
        {200, 180, 90, 255}, {120, 60, 60, 255},  {60, 130, 130, 255}, {200, 120, 160, 255},
    };
    return kPalette[i % (sizeof(kPalette) / sizeof(kPalette[0]))];
}

std::vector<Rgba> Colors(const json& image) {
    std::vector<Rgba> out;
    if (!image.contains("colors")) return out;
    for (const auto& c : image.at("colors")) {
        if (!c.is_array() || c.size() < 3) Invalid("an image colour is [r, g, b] or [r, g, b, a]");
        out.push_back({static_cast<uint8_t>(c[0].get<int>()), static_cast<uint8_t>(c[1].get<int>()),
                       static_cast<uint8_t>(c[2].get<int>()),
                       static_cast<uint8_t>(c.size() > 3 ? c[3].get<int>() : 255)});
    }
    return out;
}

// Columns of a character chip sheet: kind 0 (plain name) 2n, kind 1 ("T.png")
// 2n + 2, kind 2 ("TX.png") 4n, halved for four-direction sheets; kind -1
// ("$.png") is one cell.
int SheetColumns(int kind, int patterns, int directions) {
    if (kind == -1) return 1;
    int c = kind == 1 ? 2 * patterns + 2 : (kind == 2 ? 4 * patterns : 2 * patterns);
    return directions == 4 ? c / 2 : c;
}

std::vector<uint8_t> RenderImage(const json& image, int* outW, int* outH) {
    const std::string style = Text(image, "style", "tiles");
    int columns = Int(image, "columns", 1);
    int rows = Int(image, "rows", 1);
    if (image.contains("sheetKind")) {
        const int kind = Int(image, "sheetKind", 0);
        if (kind < -1 || kind > 2) Invalid("\"sheetKind\" is -1, 0, 1 or 2");
        columns = SheetColumns(kind, Int(image, "patterns", 3), Int(image, "directions", 8));
        rows = kind == -1 ? 1 : 4;
    }
    const int cw = Int(image, "cellWidth", 32);
    const int ch = Int(image, "cellHeight", 32);
    if (columns < 1 || rows < 1 || cw < 1 || ch < 1 || columns * cw > 8192 || rows * ch > 8192)
        Invalid("image size out of range");
    const int w = columns * cw, h = rows * ch;
    std::vector<Rgba> colors = Colors(image);
    auto color = [&](size_t i) { return colors.empty() ? PaletteColor(i) : colors[i % colors.size()]; };
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4, 0);
    auto put = [&](int x, int y, Rgba c) {
        size_t o = (static_cast<size_t>(y) * w + x) * 4;
        px[o] = c.r;
        px[o + 1] = c.g;
        px[o + 2] = c.b;
        px[o + 3] = c.a;
    };
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const size_t cell = static_cast<size_t>(r) * columns + c;
            for (int y = 0; y < ch; ++y)
                for (int x = 0; x < cw; ++x) {
                    const int gx = c * cw + x, gy = r * ch + y;
                    if (style == "solid") {
                        put(gx, gy, color(0));
                    } else if (style == "outline") {
                        // Nine-piece frames (3 x 3 cells each, stacked for
                        // animation): a line of the first colour along the
                        // frame's outer edge, a quarter of a cell thick, and
                        // the second colour (clear without one) inside.
                        const int b = std::max(1, std::min(cw, ch) / 4);
                        const int fc = c % 3, fr = r % 3;
                        const bool edge = (fc == 0 && x < b) || (fc == 2 && x >= cw - b) || (fr == 0 && y < b) ||
                                          (fr == 2 && y >= ch - b);
                        put(gx, gy, edge ? color(0) : (colors.size() > 1 ? colors[1] : Rgba{0, 0, 0, 0}));
                    } else if (style == "chips") {
                        // Every cell one opaque colour naming it: red 16 + 24 x column,
                        // green 16 + 48 x row, blue from the first colour (128).
                        const Rgba b = colors.empty() ? Rgba{0, 0, 128, 255} : colors[0];
                        put(gx, gy, {static_cast<uint8_t>((16 + 24 * c) & 0xFF), static_cast<uint8_t>((16 + 48 * r) & 0xFF),
                                     b.b, 255});
                    } else if (style == "cells") {
                        // Each cell one solid colour, the colours in cell order.
                        put(gx, gy, color(cell));
                    } else if (style == "autotile") {
                        // Columns are animation frames, rows the five pattern
                        // bands (0 alone, 1 vertical run, 2 horizontal run, 3
                        // inner corners, 4 interior): a fill with a darker
                        // border where the band has no neighbour.
                        Rgba base = color(static_cast<size_t>(c));
                        const int b = std::max(1, cw / 8);
                        const bool left = x < b, right = x >= cw - b, top = y < b, bottom = y >= ch - b;
                        bool edge = false;
                        switch (r % 5) {
                        case 0: edge = left || right || top || bottom; break;
                        case 1: edge = left || right; break;
                        case 2: edge = top || bottom; break;
                        case 3: edge = (left || right) && (top || bottom); break;
                        default: break;
                        }
                        if (edge) base = {static_cast<uint8_t>(base.r / 2), static_cast<uint8_t>(base.g / 2),
                                          static_cast<uint8_t>(base.b / 2), base.a};
                        put(gx, gy, base);
                    } else if (style == "character") {
                        // A figure per cell: its colour by row (direction), a lighter
                        // band that moves with the column (pattern).
                        Rgba base = color(static_cast<size_t>(r));
                        const double dx = (x - cw / 2.0) / (cw * 0.35), dy = (y - ch * 0.55) / (ch * 0.42);
                        const double hx = (x - cw / 2.0) / (cw * 0.22), hy = (y - ch * 0.22) / (ch * 0.18);
                        if (dx * dx + dy * dy <= 1.0 || hx * hx + hy * hy <= 1.0) {
                            if (y == ch / 2 + (c % 3) * 2) base = {255, 255, 255, 255};
                            put(gx, gy, base);
                        }
                    } else {  // tiles
                        Rgba base = color(cell);
                        const bool edge = x == 0 || y == 0 || x == cw - 1 || y == ch - 1;
                        if (edge) base = {static_cast<uint8_t>(base.r * 3 / 4), static_cast<uint8_t>(base.g * 3 / 4),
                                          static_cast<uint8_t>(base.b * 3 / 4), base.a};
                        put(gx, gy, base);
                    }
                }
        }
    *outW = w;
    *outH = h;
    return px;
}

// ---- data files -----------------------------------------------------------------

void SetConditionsFromJson(Data_EventPage& page, const json& conditions) {
    size_t k = 0;
    for (const auto& c : conditions) {
        if (k >= 4) Invalid("a page has at most four conditions");
        const int op = Int(c, "op", 0);
        if (op < 0 || op > 15) Invalid("a condition's \"op\" is 0..15");
        page.conditionOps[k] = static_cast<uint8_t>((op << 4) | (Int(c, "used", 1) ? 1 : 0));
        page.conditionVars[k] = Int(c, "var", 0);
        page.conditionValues[k] = Int(c, "value", 0);
        ++k;
    }
}

// Layers hold no more layers, rows and cells than the map has: what lies
// beyond would be dropped without a word.
void CheckLayerSizes(const json& map, const std::string& where) {
    if (!map.contains("layers")) return;
    const json& layers = map.at("layers");
    const int32_t width = Int(map, "width", 20), height = Int(map, "height", 15);
    if (map.contains("layerCount") && layers.size() > static_cast<size_t>(std::max(0, Int(map, "layerCount", 0))))
        Invalid(where + ".layers: " + Counted(layers.size(), "layer") + ", but \"layerCount\" is " +
                std::to_string(Int(map, "layerCount", 0)));
    for (size_t l = 0; l < layers.size(); ++l) {
        const std::string layer = where + ".layers[" + std::to_string(l) + "]";
        if (layers[l].size() > static_cast<size_t>(std::max(0, height)))
            Invalid(layer + ": " + Counted(layers[l].size(), "row") + ", but the map is " + std::to_string(height) +
                    " high");
        for (size_t y = 0; y < layers[l].size(); ++y)
            if (layers[l][y].size() > static_cast<size_t>(std::max(0, width)))
                Invalid(layer + "[" + std::to_string(y) + "]: " + Counted(layers[l][y].size(), "cell") +
                        ", but the map is " + std::to_string(width) + " wide");
    }
}

// ---- checks of a whole game --------------------------------------------------------
// Mistakes the player would meet only at run time, often without a word: a map
// or event that cannot be placed, a command the player does not know, a
// transfer to a map the game lacks. Refused with their place; what a game may
// mean (a sound row it fills in another way, a tile past a sheet it does not
// draw, a file outside Data/) is a warning.

struct MapFacts {
    int width = 20, height = 15;
    std::string where;
};

std::string SlashName(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

// The files a game folder holds when the game runs, named from the game
// folder ("Data/CharaChip/a.png"): those "images", "sounds" and "movies" write,
// those already in the output folder (copied there by hand; each step of the
// name is matched as the player matches it, exactly first, then
// case-insensitively), and those packed in a `.zelk` archive the player
// mounts (NAME.zelk in the output folder or in its Data/ serves NAME/...).
class GameFiles {
public:
    GameFiles(const json& d, const std::string& outDir) : root_(outDir) {
        for (const char* key : {"images", "sounds", "movies"})
            if (d.contains(key))
                for (const json& f : d.at(key))
                    if (f.contains("file")) written_.insert(KitFoldFileName(SlashName(f.at("file").get<std::string>())));
        for (const char* folder : {"", "Data/"}) {
            std::error_code ec;
            std::filesystem::directory_iterator it(root_ / folder, ec), end;
            for (; !ec && it != end; it.increment(ec)) {
                const std::string name = it->path().filename().string();
                if (name.size() <= 5 || KitFoldFileName(name.substr(name.size() - 5)) != ".zelk") continue;
                Packed p;
                p.file.reset(std::fopen(it->path().c_str(), "rb"));
                const uint64_t size = it->file_size(ec);
                if (!p.file || ec) continue;
                ZelkError error = ZelkError::None;
                p.archive = ZelkArchive::Open(&ReadAt, p.file.get(), size, &error);
                if (!p.archive) continue;
                p.prefix = KitFoldFileName(std::string(folder) + name.substr(0, name.size() - 5)) + "/";
                packed_.push_back(std::move(p));
            }
        }
    }
    bool Has(const std::string& fromGameFolder) const {
        const std::string name = SlashName(fromGameFolder);
        const std::string folded = KitFoldFileName(name);
        if (written_.count(folded) || OnDisk(name)) return true;
        for (const Packed& p : packed_)
            if (folded.rfind(p.prefix, 0) == 0 && p.archive->Find(name.substr(p.prefix.size())) >= 0) return true;
        return false;
    }

private:
    static bool ReadAt(void* context, uint64_t offset, void* buffer, uint64_t size) {
        std::FILE* f = static_cast<std::FILE*>(context);
        return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0 && std::fread(buffer, 1, size, f) == size;
    }
    bool OnDisk(const std::string& name) const {
        std::filesystem::path at = root_;
        std::error_code ec;
        size_t start = 0;
        for (;;) {
            const size_t end = name.find('/', start);
            const std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!part.empty() && part != ".") {
                if (std::filesystem::exists(at / part, ec)) {
                    at /= part;
                } else {
                    const std::string want = KitFoldFileName(part);
                    bool found = false;
                    std::filesystem::directory_iterator it(at, ec), last;
                    for (; !ec && it != last; it.increment(ec))
                        if (KitFoldFileName(it->path().filename().string()) == want) {
                            at = it->path();
                            found = true;
                            break;
                        }
                    if (!found) return false;
                }
            }
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return std::filesystem::is_regular_file(at, ec);
    }
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    struct Packed {
        std::unique_ptr<std::FILE, FileCloser> file;  // outlives the archive that reads it
        std::unique_ptr<ZelkArchive> archive;
        std::string prefix;  // folded, ending in "/"
    };
    std::filesystem::path root_;
    std::set<std::string> written_;  // folded names
    std::vector<Packed> packed_;
};

struct GameFacts {
    std::map<int, MapFacts> maps;
    size_t soundRows[3] = {0, 0, 0};  // data of system types 1, 2 and 3
    size_t commonEvents = 0;           // the table's size before any import
    std::set<std::string> commonEventNames;
    bool importsCommonFiles = false;   // .common files may grow the table while the game runs
    const json* commonEventList = nullptr;  // the description's "commonEvents", when it has them
    std::vector<std::string>* warnings = nullptr;
    const GameFiles* files = nullptr;
};

// An image file a description names (from Data/) that the game will not have:
// the player's report of it names no map or event, so the writer names its
// place. Names the player builds when it runs (codes, "<...>" forms) are left
// alone.
// `path` is named from the game folder; `shown` is the name as the
// description writes it (a file name, or the text code that names the file).
// `fromData` is the name as written where names count from Data/: one that
// starts with "Data/" itself gets the fix (drop the prefix) in its warning.
void CheckGameFile(const GameFacts& facts, const std::string& at, const char* what, const std::string& shown,
                   const std::string& path, const char* when, const std::string& fromData = {}) {
    if (!facts.warnings || !facts.files || facts.files->Has(path)) return;
    std::string warning = at + ": " + what + " \"" + shown + "\" is not in the game: nothing in the description "
                          "writes " + path + " and the output folder does not hold it; the player reports it "
                          "missing when " + when;
    if (fromData.size() > 5 && KitFoldFileName(SlashName(fromData.substr(0, 5))) == KitFoldFileName("Data/"))
        warning += " (names here count from Data/: write \"" + fromData.substr(5) + "\")";
    facts.warnings->push_back(warning);
}

void CheckNamedFile(const GameFacts& facts, const std::string& at, const char* what, const std::string& name,
                    const char* when) {
    if (name.empty() || name.find_first_of("<[") != std::string::npos) return;
    CheckGameFile(facts, at, what, name, std::string(kDataFolder) + name, when, name);
}

std::string Place(const std::string& where, size_t index) { return where + "[" + std::to_string(index) + "]"; }

// What a sound file is, by kind (0 music, 1 background sound, 2 sound effect).
constexpr const char* kSoundFiles[] = {"the music file", "the background sound file", "the sound effect file"};

// The value of item `item` of a database row: the row's own, else the item's
// default; null when neither is given.
json RowValue(const json& type, const json& row, size_t item) {
    if (row.is_object() && row.contains("values") && row.at("values").is_array() && item < row.at("values").size())
        return row.at("values")[item];
    if (type.is_object() && type.contains("items") && type.at("items").is_array() && item < type.at("items").size() &&
        type.at("items")[item].is_object() && type.at("items")[item].contains("default"))
        return type.at("items")[item].at("default");
    return nullptr;
}

// The sound files the system database names: item 0 of every row of types 1,
// 2 and 3 (music, background sound, sound effect), played when a command or
// a map plays the row, and items 5 and 6 of a Maps row (type 0) whose music
// or background sound (items 1 and 2) is -3, played on entering the map.
void CheckSoundRows(const json& system, const GameFacts& facts) {
    for (size_t k = 0; k < 3 && k + 1 < system.size(); ++k) {
        const json& type = system[k + 1];
        if (!type.is_object() || !type.contains("data") || !type.at("data").is_array()) continue;
        const json& rows = type.at("data");
        for (size_t r = 0; r < rows.size(); ++r) {
            const json file = RowValue(type, rows[r], 0);
            if (file.is_string())
                CheckNamedFile(facts, Place(Place("databases.system.types", k + 1) + ".data", r) + ".values[0]",
                               kSoundFiles[k], file.get<std::string>(), "the row plays");
        }
    }
    if (system.empty() || !system[0].is_object() || !system[0].contains("data") || !system[0].at("data").is_array())
        return;
    const json& rows = system[0].at("data");
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t k = 0; k < 2; ++k) {
            const json value = RowValue(system[0], rows[r], 1 + k), file = RowValue(system[0], rows[r], 5 + k);
            if (value.is_number_integer() && value.get<int64_t>() == -3 && file.is_string())
                CheckNamedFile(facts, Place("databases.system.types[0].data", r) + ".values[" + std::to_string(5 + k) + "]",
                               kSoundFiles[k], file.get<std::string>(), "it enters the map");
        }
}

// The rule images of image transitions: item 0 of every row of system type
// 11, named from the game folder, loaded when the transition-set command
// chooses the row.
void CheckRuleImages(const json& system, const GameFacts& facts) {
    if (system.size() <= 11 || !system[11].is_object() || !system[11].contains("data") ||
        !system[11].at("data").is_array())
        return;
    const json& type = system[11];
    const json& rows = type.at("data");
    for (size_t r = 0; r < rows.size(); ++r) {
        const json file = RowValue(type, rows[r], 0);
        if (!file.is_string()) continue;
        const std::string name = file.get<std::string>();
        if (name.empty() || name.find_first_of("<[") != std::string::npos) continue;
        CheckGameFile(facts, Place("databases.system.types[11].data", r) + ".values[0]", "the rule image", name,
                      name, "a transition-set command (160) chooses the row");
    }
}

// The file a map is written to, named from Data/.
std::string MapFile(const json& map, int id) { return Text(map, "file", DefaultMapFile(id)); }

// Entering a map opens the file its row of the Maps type (system type 0,
// item 0) names: every map the description writes has a row naming one of the
// written map files, else the transfer to it ends the game. A map file named
// from the game folder ("Data/...") is written under Data/Data/, which a game
// may mean but hardly ever does.
void CheckMapRows(const json& maps, const json& system, std::vector<std::string>* warnings) {
    std::set<std::string> written;
    for (size_t i = 0; i < maps.size(); ++i)
        written.insert(SlashName(MapFile(maps[i], Int(maps[i], "id", static_cast<int32_t>(i)))));
    const json noRows = json::array();
    const json& rows =
        !system.empty() && system[0].is_object() && system[0].contains("data") ? system[0].at("data") : noRows;
    for (size_t i = 0; i < maps.size(); ++i) {
        const int id = Int(maps[i], "id", static_cast<int32_t>(i));
        const std::string file = MapFile(maps[i], id);
        const std::string at = Place("maps", i);
        if (warnings && (file.rfind("Data/", 0) == 0 || file.rfind("Data\\", 0) == 0))
            warnings->push_back(at + ".file: \"" + file + "\" is written to Data/" + file +
                                " (map files are named from Data/: \"" + file.substr(5) + "\")");
        const std::string row = "databases.system.types[0].data[" + std::to_string(id) + "]";
        std::string named;
        if (id >= 0 && static_cast<size_t>(id) < rows.size() && rows[static_cast<size_t>(id)].is_object() &&
            rows[static_cast<size_t>(id)].contains("values")) {
            const json& values = rows[static_cast<size_t>(id)].at("values");
            if (values.is_array() && !values.empty() && values[0].is_string()) named = values[0].get<std::string>();
        }
        if (named.empty())
            Invalid(row + ": map " + std::to_string(id) + " (" + at + ") has no file in its row of the Maps type "
                    "(system database type 0, item 0); entering the map would fail (its file: \"" + file + "\")");
        if (!written.count(SlashName(named)))
            Invalid(row + ".values[0]: \"" + named + "\" is not among the map files \"maps\" writes (" + at +
                    " writes \"" + file + "\"); entering map " + std::to_string(id) + " would fail");
    }
}

bool KnownCode(int32_t code) {
    // Codes that do nothing on their own but close bodies, hold comments or labels.
    static constexpr int32_t kQuiet[] = {0, 103, 212, 1000, 1001};
    for (int32_t c : kQuiet)
        if (code == c) return true;
    return interp::OpForCode(code) != interp::Op::Nop;
}

int32_t ArgAt(const json& command, size_t i) {
    if (!command.contains("args") || command.at("args").size() <= i) return 0;
    return command.at("args")[i].get<int32_t>();
}

// The code written at `i` of a text: the backslash and the letters of its
// name, with its brackets when "[" follows the name and "]" comes soon after.
std::string WrittenCode(std::string_view text, size_t i) {
    size_t j = i + 1;
    while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '+' || text[j] == '-'))
        ++j;
    if (j == i + 1) j = std::min(text.size(), i + 2);
    if (j < text.size() && text[j] == '[') {
        // Up to the "]" that closes this "[", past the brackets of codes
        // inside it ("\v[\c[2]]" whole).
        int depth = 0;
        for (size_t k = j; k < text.size() && k - i <= 40; ++k) {
            if (text[k] == '[') ++depth;
            else if (text[k] == ']' && --depth == 0) {
                j = k + 1;
                break;
            }
        }
    }
    return std::string(text.substr(i, j - i));
}

// A code written in the JSON with one backslash whose letter JSON takes for
// an escape: "\f[30]" reaches the game as a form feed and "[30]", "\r[..]" as
// a carriage return, "\b" a backspace, "\t" a tab. Each such character that,
// read back as its letter, starts a code the player knows, as a warning's
// text, in the order of the text, each code once.
std::vector<std::string> JsonEscapedCodes(std::string_view text) {
    static constexpr struct {
        char control, letter;
        const char* name;
    } kEscapes[] = {{'\b', 'b', "backspace"}, {'\f', 'f', "form feed"}, {'\r', 'r', "carriage return"},
                    {'\t', 't', "tab"}};
    std::vector<std::string> found;
    for (size_t i = 0; i < text.size(); ++i)
        for (const auto& e : kEscapes) {
            if (text[i] != e.control) continue;
            const std::string code = "\\" + std::string(1, e.letter) + std::string(text.substr(i + 1, 48));
            std::vector<int> tokens, positions;
            ScanTextCodes(code, tokens, positions, false);
            if (tokens.empty() || positions[0] != 0 || tokens[0] == textcode::kUnknownCode ||
                tokens[0] == textcode::kEscapedBackslash)
                continue;
            const std::string meant = WrittenCode(code, 0);
            std::string doubt = std::string("a ") + e.name + " stands where \"" + meant +
                                "\" was meant: JSON reads one backslash before \"" + e.letter +
                                "\" as that character; write the code with two backslashes in JSON (\"\\" + meant +
                                "\")";
            if (std::find(found.begin(), found.end(), doubt) == found.end()) found.push_back(std::move(doubt));
        }
    return found;
}

// Every code of a shown text (message, choice, text picture) that the player
// does not know, or whose number is no number (nor a code that gives one,
// such as "\v[\v[1]]"), each as a warning's text, in the order of the text;
// a code written twice alike is told once. Empty when every code is known.
// Backslashes inside the file name of an image or a sound, and inside
// annotated text, separate folders and are no codes.
std::vector<std::string> DoubtfulCodes(std::string_view text) {
    using namespace textcode;
    std::vector<int> tokens, positions;
    ScanTextCodes(text, tokens, positions, false);
    std::map<size_t, int> tokenAt;
    for (size_t k = 0; k < tokens.size(); ++k) tokenAt[static_cast<size_t>(positions[k])] = tokens[k];
    auto written = [&](size_t i) { return WrittenCode(text, i); };
    auto numbered = [](int t) {
        switch (t) {
        case kString: case kSelf: case kCommonSelf: case kSys: case kSysString: case kUserDb: case kVarDb:
        case kSysDb: case kUserDbAll: case kVarDbAll: case kSysDbAll: case kColour: case kFont: case kFontSize:
        case kLineHeight: case kLetterSpacing: case kSpeed: case kLineSpace: case kIcon: case kMoveX: case kMoveY:
        case kSetX: case kSetY: case kIconSharp: case kEdgeColour: case kEdgeWidth: case kShadowColour:
        case kIconSize: case kXBase: case kFontStep: case kPicture: case kRubyColour: case kRubySize: return true;
        default: return t >= kVar && t <= kVar + 9;
        }
    };
    // Codes replaced by a value (a number, or a text that may hold one)
    // rather than by a display mark, which the outer code would read as 0.
    auto givesValue = [](int t) {
        switch (t) {
        case kString: case kSelf: case kCommonSelf: case kSys: case kSysString: case kUserDb: case kVarDb:
        case kSysDb: case kUserDbAll: case kVarDbAll: case kSysDbAll: case kSelfAll: case kCommonSelfAll:
        case kXy: case kXyNamed: return true;
        default: return t >= kVar && t <= kVar + 9;
        }
    };
    std::vector<std::string> found;
    auto tell = [&](std::string doubt) {
        if (std::find(found.begin(), found.end(), doubt) == found.end()) found.push_back(std::move(doubt));
    };
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') continue;
        const auto it = tokenAt.find(i);
        if (it == tokenAt.end() || it->second == kUnknownCode) {
            if (i + 1 >= text.size()) {
                tell("a backslash ends the text (write \"\\\\\" for a backslash); it is shown as written");
                break;
            }
            tell("\"" + written(i) + "\" is not a message code the player knows; it is shown as written");
            continue;
        }
        const int t = it->second;
        if (t == kEscapedBackslash) {
            ++i;
        } else if (t == kImage || t == kImageSharp || t == kSound || t == kRuby) {
            const size_t close = text.find(']', i);
            if (close == std::string_view::npos) break;
            i = close;
        } else if (numbered(t)) {
            size_t j = text.find('[', i) + 1;
            while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
            if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
            // A code standing where the number belongs is replaced first (the
            // player replaces the codes of a text from the last to the first),
            // so the outer code reads the value the inner one gives.
            if (j < text.size() && text[j] == '\\') {
                const auto inner = tokenAt.find(j);
                if (inner != tokenAt.end() && givesValue(inner->second)) continue;
            }
            if (j >= text.size() || text[j] < '0' || text[j] > '9')
                tell("\"" + written(i) + "\" holds no number where its number belongs; the player reads 0 there");
        }
    }
    return found;
}

// A file a code of a shown text names: the code as written, the file named
// from the game folder, and what the file is.
struct CodeFile {
    std::string code;
    std::string path;
    const char* what;
    const char* when;
    std::string fromData;  // the name inside the code when it counts from Data/
};

// The files the icon, image and sound codes of a shown text name, each once,
// in the order of the text: "\i[7]" the icon Data/SystemFile/Icon/icon007.png,
// "\img[F]" (also with a <CUT/...>, <DIV/...> or <ANIME/...> prefix) the file
// F of the game folder, "\se[F]" (also with a <VOL=.. FREQ=..> prefix) the
// file F under Data/. A name or number that another code gives when the game
// runs ("\img[\s[0]]", "\i[\v[1]]"), another "<...>" form, and a name that
// leaves the game folder (the player refuses it) are not listed.
std::vector<CodeFile> FilesNamedByCodes(std::string_view text) {
    using namespace textcode;
    std::vector<int> tokens, positions;
    ScanTextCodes(text, tokens, positions, false);
    std::vector<CodeFile> found;
    auto add = [&](CodeFile f) {
        for (const CodeFile& g : found)
            if (g.path == f.path) return;
        found.push_back(std::move(f));
    };
    for (size_t k = 0; k < tokens.size(); ++k) {
        const int t = tokens[k];
        if (t != kIcon && t != kIconSharp && t != kImage && t != kImageSharp && t != kSound) continue;
        const size_t at = static_cast<size_t>(positions[k]);
        const size_t open = text.find('[', at);
        const size_t close = open == std::string_view::npos ? open : text.find(']', open);
        if (close == std::string_view::npos) continue;
        bool madeByCode = false;
        for (size_t m = 0; m < tokens.size(); ++m) {
            const size_t p = static_cast<size_t>(positions[m]);
            if (p > open && p < close && tokens[m] != kUnknownCode && tokens[m] != kEscapedBackslash) madeByCode = true;
        }
        if (madeByCode) continue;
        const std::string code(text.substr(at, close + 1 - at));
        std::string inside(text.substr(open + 1, close - open - 1));
        if (t == kIcon || t == kIconSharp) {
            size_t j = inside.find_first_not_of(" \t");
            if (j == std::string::npos) continue;
            const bool minus = inside[j] == '-';
            if (inside[j] == '+' || minus) ++j;
            if (j >= inside.size() || inside[j] < '0' || inside[j] > '9') continue;
            int64_t n = 0;
            for (; j < inside.size() && inside[j] >= '0' && inside[j] <= '9' && n < 100000; ++j) n = n * 10 + (inside[j] - '0');
            // The player takes icon numbers 0..9999, nearer ones for the rest.
            n = std::clamp<int64_t>(minus ? -n : n, 0, 9999);
            char name[32];
            std::snprintf(name, sizeof name, n < 1000 ? "icon%03lld.png" : "icon%lld.png", static_cast<long long>(n));
            add({code, std::string(kDataFolder) + SlashName(IconFolder) + name, "the icon", "it shows the text"});
            continue;
        }
        std::string name = inside;
        if (t == kSound) {
            if (!name.empty() && name[0] == '<' && name.find('>') != std::string::npos &&
                (name.find("VOL=") != std::string::npos || name.find("FREQ=") != std::string::npos))
                name = name.substr(name.find('>') + 1);
        } else if (name.rfind("<CUT/", 0) == 0 || name.rfind("<DIV/", 0) == 0 || name.rfind("<ANIME/", 0) == 0) {
            const size_t gt = name.find('>');
            if (gt == std::string::npos) continue;
            name = name.substr(gt + 1);
        }
        name = SlashName(name);
        if (name.empty() || name.find_first_of("<[") != std::string::npos || name[0] == '/' ||
            name.find(':') != std::string::npos || name.find("../") != std::string::npos || name.rfind("..", 0) == 0)
            continue;
        if (t == kSound) add({code, std::string(kDataFolder) + name, "the sound", "typing reaches it", name});
        else add({code, name, "the image", "it shows the text"});
    }
    return found;
}

// A case (401, 402, 420, 421) or a loop (170, 179) opens a body one indent
// deeper. A body line written at the header's own indent (an "indent" left
// out) is no longer in the body: a case not taken skips only to the next
// line at its own indent, so such a line runs whatever case is taken, and a
// loop end goes back to the last line at its indent, not to the loop's start.
// Only the lines that close or continue the structure (another case, the
// branch or loop end) belong at the header's indent. Told, never changed.
void CheckBodyIndent(const json& commands, size_t i, const std::string& where, const GameFacts& facts) {
    if (!facts.warnings || i + 1 >= commands.size()) return;
    const json& header = commands[i];
    const json& next = commands[i + 1];
    if (!next.is_object() || !next.contains("code") || !next.at("code").is_number_integer()) return;
    const int32_t code = header.at("code").get<int32_t>(), nextCode = next.at("code").get<int32_t>();
    const bool isCase = code == 401 || code == 402 || code == 420 || code == 421;
    if (!isCase && code != 170 && code != 179) return;
    if (nextCode == 401 || nextCode == 402 || nextCode == 420 || nextCode == 421 || nextCode == 498 ||
        nextCode == 499)
        return;
    const int32_t indent = Int(header, "indent", 0);
    if (Int(next, "indent", 0) != indent) return;
    facts.warnings->push_back(Place(where, i + 1) + ": code " + std::to_string(nextCode) + " is at indent " +
                              std::to_string(indent) + ", the indent of the " + (isCase ? "case" : "loop") +
                              " header before it (code " + std::to_string(code) + "), whose body belongs at indent " +
                              std::to_string(indent + 1) + " (\"indent\": " + std::to_string(indent + 1) +
                              "); read at this indent, the line is not in the " +
                              (isCase ? "case's body and runs whichever case is taken (more than one case's "
                                        "lines may run)"
                                      : "loop's body, and the loop end goes back to the last line at the loop's "
                                        "indent instead of the loop's start"));
}

void CheckCommands(const json& commands, const std::string& where, const GameFacts& facts) {
    static const char* const kSoundKinds[] = {"music", "background sound", "sound effect"};
    for (size_t i = 0; i < commands.size(); ++i) {
        const json& c = commands[i];
        const std::string at = Place(where, i);
        if (!c.contains("code")) Invalid(at + ": a command needs \"code\"");
        const int32_t code = c.at("code").get<int32_t>();
        if (!KnownCode(code)) Invalid(at + ": " + std::to_string(code) + " is not a command code the player knows");
        const size_t args = c.contains("args") ? c.at("args").size() : 0;
        const size_t strings = c.contains("strings") ? c.at("strings").size() : 0;
        CheckBodyIndent(commands, i, where, facts);
        // The texts the player shows: a message, the choices, a text picture.
        const size_t shown = code == 101 || (code == 150 && ((ArgAt(c, 0) >> 4) & 0x0F) == 2) ? std::min<size_t>(strings, 1)
                             : code == 102                                                    ? strings
                                                                                              : 0;
        // A code mistyped with one backslash in the JSON, in any text of the
        // command (messages, string operations, names built by codes).
        for (size_t k = 0; k < strings && facts.warnings; ++k)
            if (c.at("strings")[k].is_string())
                for (const std::string& doubt : JsonEscapedCodes(c.at("strings")[k].get<std::string>()))
                    facts.warnings->push_back(at + ".strings[" + std::to_string(k) + "]: " + doubt);
        for (size_t k = 0; k < shown && facts.warnings; ++k) {
            const std::string text = c.at("strings")[k].get<std::string>();
            const std::string place = at + ".strings[" + std::to_string(k) + "]";
            for (const std::string& doubt : DoubtfulCodes(text)) facts.warnings->push_back(place + ": " + doubt);
            for (const CodeFile& f : FilesNamedByCodes(text)) CheckGameFile(facts, place, f.what, f.code, f.path, f.when, f.fromData);
        }
        if (code == 102) {
            const int choices = ArgAt(c, 0) & 0x0F;
            if (static_cast<size_t>(choices) > strings)
                Invalid(at + ": " + Counted(static_cast<size_t>(choices), "choice") + ", but " + Counted(strings, "text") +
                        " in \"strings\"");
            else if (static_cast<size_t>(choices) < strings && facts.warnings)
                facts.warnings->push_back(at + ": " + Counted(static_cast<size_t>(choices), "choice") + " in args[0] (bits 0-3), but " +
                                          Counted(strings, "text") + " in \"strings\"; the player shows " +
                                          (choices == 0 ? std::string("no choice to pick (its cursor is drawn flat)")
                                                        : "only the first " + std::to_string(choices)));
        } else if (code == 150 && strings >= 1 && (ArgAt(c, 0) & 0xFF) == 0) {
            // Shown from a file (operation 0, source 0).
            CheckNamedFile(facts, at + ".strings[0]", "the picture file", c.at("strings")[0].get<std::string>(),
                           "the picture is shown");
        } else if (code == 270 && strings >= 1 && ArgAt(c, 0) == 2) {
            CheckNamedFile(facts, at + ".strings[0]", "the party graphic", c.at("strings")[0].get<std::string>(),
                           "it draws the party member");
        } else if (code == 130 && args >= 4 && ArgAt(c, 0) == -1 && !facts.maps.empty()) {
            // Only a transfer of the player changes maps.
            const int32_t map = ArgAt(c, 3);
            if (map >= 0 && map < 1000000 && !facts.maps.count(map))
                Invalid(at + ": a transfer to map " + std::to_string(map) + ", which is not among \"maps\"");
        } else if (code == 210 && args >= 1 && facts.warnings && !facts.importsCommonFiles) {
            const int32_t callee = ArgAt(c, 0);
            if (callee >= 500000 && callee < 600000 && static_cast<size_t>(callee - 500000) >= facts.commonEvents)
                facts.warnings->push_back(at + ": a call of common event " + std::to_string(callee - 500000) +
                                          ", which the game does not have (\"commonEvents\" holds " +
                                          std::to_string(facts.commonEvents) + "); the call does nothing");
        } else if (code == 300 && strings >= 1 && facts.warnings) {
            const std::string name = c.at("strings")[0].get<std::string>();
            const bool expanded = (ArgAt(c, 1) & 0x100) != 0 && name.find('\\') != std::string::npos;
            if (!expanded && name.find(".common") == std::string::npos && !facts.commonEventNames.count(name))
                facts.warnings->push_back(at + ": a call of the common event named \"" + name +
                                          "\", which no common event of the game is named; the call does nothing");
        } else if (code == 140 && args >= 1) {
            const int32_t flags = ArgAt(c, 0);
            const int operation = flags & 0x0F, kind = (flags >> 4) & 0x0F, source = (flags >> 24) & 0x0F;
            const int row = (flags >> 8) & 0xFFFF;
            if (source == 0 && operation <= 1 && kind <= 2 && row != 0xFFFF &&
                static_cast<size_t>(row) >= facts.soundRows[kind] && facts.warnings)
                facts.warnings->push_back(at + ": " + kSoundKinds[kind] + " row " + std::to_string(row) +
                                          " does not exist (system database type " + std::to_string(kind + 1) +
                                          " has " + Counted(facts.soundRows[kind], "row") + "); it plays nothing");
            // By file name: the first line of strings[0] names the file under
            // Data/ (further lines may give volume, tempo and loop);
            // "INITIALIZE" resets the sounds and names no file.
            if (source == 2 && kind <= 2 && strings >= 1) {
                std::string name = c.at("strings")[0].get<std::string>();
                name = name.substr(0, name.find('\n'));
                name.erase(std::remove(name.begin(), name.end(), '\r'), name.end());
                if (name != "INITIALIZE")
                    CheckNamedFile(facts, at + ".strings[0]", kSoundFiles[kind], name, "the command runs");
            }
        }
    }
}

// A parallel event cannot load: the player refuses the load (220 with
// args[0] 1) and reports it once. A common event the parallel event calls
// runs in the parallel event's run, so its load is refused the same way.
// Told, never changed.
constexpr const char* kLoadElsewhere =
    "load from an event the player starts (a decide-key or touch page) or an auto-run event instead (a common "
    "event that a parallel event calls loads in the parallel event's run, and is refused too)";

bool IsLoad(const json& c) {
    return c.is_object() && c.contains("code") && c.at("code").is_number_integer() &&
           c.at("code").get<int32_t>() == 220 && ArgAt(c, 0) == 1;
}

// The index of the common event that a call command names directly (210 by
// number, 300 by a name that one common event of the description has); -1
// for any other command.
int64_t CalledCommonEvent(const json& c, const GameFacts& facts) {
    if (!facts.commonEventList || !c.is_object() || !c.contains("code") || !c.at("code").is_number_integer())
        return -1;
    const json& list = *facts.commonEventList;
    const int32_t code = c.at("code").get<int32_t>();
    if (code == 210) {
        const int32_t callee = ArgAt(c, 0);
        if (callee >= 500000 && callee < 600000 && static_cast<size_t>(callee - 500000) < list.size())
            return callee - 500000;
    } else if (code == 300 && c.contains("strings") && c.at("strings").is_array() && !c.at("strings").empty() &&
               c.at("strings")[0].is_string()) {
        const std::string name = c.at("strings")[0].get<std::string>();
        for (size_t k = 0; k < list.size(); ++k)
            if (list[k].is_object() && list[k].value("name", std::string()) == name) return static_cast<int64_t>(k);
    }
    return -1;
}

void CheckParallelLoads(const json& commands, const std::string& where, const char* what, const GameFacts& facts) {
    if (!facts.warnings) return;
    for (size_t i = 0; i < commands.size(); ++i) {
        const json& c = commands[i];
        if (IsLoad(c)) {
            facts.warnings->push_back(Place(where, i) + ": a load (220 with args[0] 1) in " + what +
                                      ": a parallel event cannot load, so the player refuses it (and reports it "
                                      "once); " + kLoadElsewhere);
            continue;
        }
        const int64_t callee = CalledCommonEvent(c, facts);
        if (callee < 0) continue;
        const json& called = (*facts.commonEventList)[static_cast<size_t>(callee)];
        if (!called.contains("commands") || !called.at("commands").is_array()) continue;
        const json& calledCommands = called.at("commands");
        for (size_t k = 0; k < calledCommands.size(); ++k) {
            if (!IsLoad(calledCommands[k])) continue;
            facts.warnings->push_back(Place(where, i) + ": a call of common event " + std::to_string(callee) + " in " +
                                      what + ", whose " + Place("commands", k) +
                                      " is a load (220 with args[0] 1): the load runs in the parallel event's run, "
                                      "so the player refuses it (and reports it once); " + kLoadElsewhere);
            break;
        }
    }
}

void CheckCommonEvents(const json& events, const std::string& where, const GameFacts& facts) {
    for (size_t i = 0; i < events.size(); ++i) {
        if (!events[i].contains("commands")) continue;
        const std::string at = Place(where, i) + ".commands";
        CheckCommands(events[i].at("commands"), at, facts);
        const int32_t kind = Int(events[i], "startKind", 0);
        if (kind == 2 || kind == 3) CheckParallelLoads(events[i].at("commands"), at, "a parallel common event", facts);
    }
}

void CheckPosition(const std::string& at, int x, int y, const MapFacts& map) {
    if (x < 0 || y < 0 || x >= map.width || y >= map.height)
        Invalid(at + ": (" + std::to_string(x) + ", " + std::to_string(y) + ") lies outside " + map.where + ", which is " +
                std::to_string(map.width) + " x " + std::to_string(map.height) + " tiles");
}

// The cells of a tile set's base sheet when the description draws it: 32 x 32
// pixel cells, counted row by row. 0 when the sheet is not drawn here.
int64_t SheetCells(const json& d, const json& tilesets, int32_t set) {
    if (!tilesets.is_array() || set < 0 || static_cast<size_t>(set) >= tilesets.size()) return 0;
    const json& t = tilesets[static_cast<size_t>(set)];
    if (!t.contains("images") || t.at("images").empty()) return 0;
    const std::string sheet = std::string(kDataFolder) + t.at("images")[0].get<std::string>();
    if (!d.contains("images")) return 0;
    for (const json& im : d.at("images")) {
        if (!im.contains("file") || im.at("file").get<std::string>() != sheet || im.contains("sheetKind")) continue;
        const int64_t w = int64_t{Int(im, "columns", 1)} * Int(im, "cellWidth", 32);
        const int64_t h = int64_t{Int(im, "rows", 1)} * Int(im, "cellHeight", 32);
        return (w / 32) * (h / 32);
    }
    return 0;
}

// "[layer][y][x]: tile n" of the first base-sheet tile at or past `cells` (the
// empty tile and the autotiles are numbered from 100000 on); empty when none.
std::string FirstTilePastSheet(const json& layers, int64_t cells) {
    for (size_t l = 0; l < layers.size(); ++l)
        for (size_t y = 0; y < layers[l].size(); ++y)
            for (size_t x = 0; x < layers[l][y].size(); ++x) {
                const int32_t tile = layers[l][y][x].get<int32_t>();
                if (tile >= cells && tile < 100000)
                    return "[" + std::to_string(l) + "][" + std::to_string(y) + "][" + std::to_string(x) +
                           "]: tile " + std::to_string(tile);
            }
    return {};
}

// "[layer][y][x]: tile n" of the first negative tile; empty when none.
std::string FirstNegativeTile(const json& layers) {
    for (size_t l = 0; l < layers.size(); ++l)
        for (size_t y = 0; y < layers[l].size(); ++y)
            for (size_t x = 0; x < layers[l][y].size(); ++x)
                if (const int32_t tile = layers[l][y][x].get<int32_t>(); tile < 0)
                    return "[" + std::to_string(l) + "][" + std::to_string(y) + "][" + std::to_string(x) +
                           "]: tile " + std::to_string(tile);
    return {};
}

// "[layer][y][x]: tile n" of the first tile that draws an image (a base-sheet
// cell or an autotile, not the empty tile); empty when none.
std::string FirstDrawnTile(const json& layers) {
    for (size_t l = 0; l < layers.size(); ++l)
        for (size_t y = 0; y < layers[l].size(); ++y)
            for (size_t x = 0; x < layers[l][y].size(); ++x)
                if (const int32_t tile = layers[l][y][x].get<int32_t>(); tile >= 0 && (tile < 100000 || tile >= 200000))
                    return "[" + std::to_string(l) + "][" + std::to_string(y) + "][" + std::to_string(x) +
                           "]: tile " + std::to_string(tile);
    return {};
}

// Whether tile set `set` names an image (the writer's own set, written when
// the description gives none, names none).
bool SetHasImages(const json& sets, int32_t set) {
    if (set < 0 || static_cast<size_t>(set) >= sets.size()) return false;
    const json& t = sets[static_cast<size_t>(set)];
    if (!t.contains("images")) return false;
    for (const json& image : t.at("images"))
        if (!image.get<std::string>().empty()) return true;
    return false;
}

void CheckGame(const json& d, const std::string& outDir, std::vector<std::string>* warnings) {
    GameFacts facts;
    facts.warnings = warnings;
    const GameFiles files(d, outDir);
    facts.files = &files;
    const json& system = d.at("databases").at("system").at("types");
    for (size_t k = 0; k < 3; ++k)
        if (system.size() > k + 1 && system[k + 1].contains("data")) facts.soundRows[k] = system[k + 1].at("data").size();

    if (d.contains("commonEvents")) {
        const json& events = d.at("commonEvents");
        facts.commonEvents = events.size();
        if (events.is_array()) facts.commonEventList = &events;
        for (const json& e : events) facts.commonEventNames.insert(e.value("name", std::string()));
    }
    if (d.contains("commonFiles"))
        for (const json& f : d.at("commonFiles")) {
            facts.importsCommonFiles = true;
            if (f.contains("events"))
                for (const json& e : f.at("events")) facts.commonEventNames.insert(e.value("name", std::string()));
        }

    const json noSets = json::array();
    const json& sets = d.contains("tilesets") && d.at("tilesets").contains("sets") && !d.at("tilesets").at("sets").empty()
                           ? d.at("tilesets").at("sets")
                           : noSets;
    const size_t setCount = sets.empty() ? 1 : sets.size();  // without sets the writer writes one empty set
    const json& maps = d.contains("maps") ? d.at("maps") : noSets;
    for (size_t i = 0; i < maps.size(); ++i) {
        const json& m = maps[i];
        const std::string at = Place("maps", i);
        const int id = Int(m, "id", static_cast<int32_t>(i));
        if (auto it = facts.maps.find(id); it != facts.maps.end())
            Invalid(at + ".id: map " + std::to_string(id) + " is given twice (" + it->second.where + " has it too)");
        facts.maps[id] = {Int(m, "width", 20), Int(m, "height", 15), at};
        const int32_t set = Int(m, "tileset", 0);
        if (set < 0 || static_cast<size_t>(set) >= setCount)
            Invalid(at + ".tileset: there is no tile set " + std::to_string(set) +
                    (sets.empty() ? std::string(" (the description gives no \"tilesets\", so the game has only the "
                                                "writer's own tile set 0, which has no images)")
                                  : " (the description has " + std::to_string(setCount) + ": 0.." +
                                        std::to_string(setCount - 1) + ")"));
    }
    // A description without maps writes the settings alone (a game whose maps
    // come from elsewhere); with maps, the start lies on one of them.
    if (!facts.maps.empty() && d.contains("basic") && d.at("basic").contains("start")) {
        const json& start = d.at("basic").at("start");
        const int map = Int(start, "map", 0);
        auto it = facts.maps.find(map);
        if (it == facts.maps.end()) Invalid("basic.start.map: map " + std::to_string(map) + " is not among \"maps\"");
        CheckPosition("basic.start", Int(start, "x", 0), Int(start, "y", 0), it->second);
    }
    CheckMapRows(maps, system, warnings);
    // Maps may come from elsewhere (rows of the map list naming files the
    // description does not write); with neither there is no map to enter.
    if (warnings && maps.empty()) {
        const bool rows = !system.empty() && system[0].is_object() && system[0].contains("data") &&
                          !system[0].at("data").empty();
        if (!rows)
            warnings->push_back("maps: the description has no maps, and the map list (databases.system.types[0]) "
                                "has no rows: the game has no map to enter and shows a black screen (give "
                                "\"maps\" a map)");
    }
    for (size_t i = 0; i < maps.size(); ++i) {
        const json& m = maps[i];
        const std::string at = Place("maps", i);
        const MapFacts& map = facts.maps[Int(m, "id", static_cast<int32_t>(i))];
        if (m.contains("events")) {
            std::map<int, size_t> ids;
            const json& events = m.at("events");
            for (size_t e = 0; e < events.size(); ++e) {
                const std::string ev = Place(at + ".events", e);
                const int id = Int(events[e], "id", 0);
                if (auto it = ids.find(id); it != ids.end())
                    Invalid(ev + ".id: event " + std::to_string(id) + " is given twice on this map (" +
                            Place(at + ".events", it->second) + " has it too)");
                ids[id] = e;
                CheckPosition(ev, Int(events[e], "x", 0), Int(events[e], "y", 0), map);
                if (!events[e].contains("pages")) continue;
                const json& pages = events[e].at("pages");
                for (size_t p = 0; p < pages.size(); ++p) {
                    const std::string pg = Place(ev + ".pages", p);
                    const int start = Int(pages[p], "start", 0);
                    if (start < 0 || start > 4)
                        Invalid(pg + ".start: " + std::to_string(start) +
                                " is not a start kind (0 decide key, 1 auto-run, 2 parallel, 3 arrival, 4 touch)");
                    CheckNamedFile(facts, pg + ".graphicName", "the character graphic", Text(pages[p], "graphicName"),
                                   "it draws the event");
                    if (pages[p].contains("commands")) {
                        CheckCommands(pages[p].at("commands"), pg + ".commands", facts);
                        if (start == 2) CheckParallelLoads(pages[p].at("commands"), pg + ".commands", "a parallel page", facts);
                    }
                }
            }
        }
        if (m.contains("layers"))
            if (std::string bad = FirstNegativeTile(m.at("layers")); !bad.empty())
                Invalid(at + ".layers" + bad + " is no tile number (0..99999 the cells of the base sheet, 100000 the "
                        "empty tile, 200000 and more autotiles); the player ends the game when it draws it");
        // A map drawn on a tile set without images shows nothing where its
        // tiles lie, and the player has no file to report missing.
        const int32_t set = Int(m, "tileset", 0);
        if (warnings && m.contains("layers") && !SetHasImages(sets, set))
            if (std::string drawn = FirstDrawnTile(m.at("layers")); !drawn.empty())
                warnings->push_back(at + ".layers" + drawn + " is drawn from tile set " + std::to_string(set) +
                                    (sets.empty() ? std::string(", the writer's own (the description gives no "
                                                                "\"tilesets\"), which has no images")
                                                  : ", which names no images (" +
                                                        Place("tilesets.sets", static_cast<size_t>(set)) + ".images)") +
                                    ": the map's tiles are drawn empty");
        const int64_t cells = SheetCells(d, sets, set);
        if (cells > 0 && warnings && m.contains("layers")) {
            if (std::string past = FirstTilePastSheet(m.at("layers"), cells); !past.empty())
                warnings->push_back(at + ".layers" + past + " lies past its sheet, which holds cells 0.." +
                                    std::to_string(cells - 1) + "; it is drawn empty");
        }
    }
    // The base sheet of every tile set a map uses is loaded when the map is
    // drawn (autotile images only when a tile of theirs is).
    std::set<int32_t> usedSets;
    for (const json& m : maps) usedSets.insert(Int(m, "tileset", 0));
    for (int32_t set : usedSets)
        if (set >= 0 && static_cast<size_t>(set) < sets.size() && sets[static_cast<size_t>(set)].contains("images") &&
            !sets[static_cast<size_t>(set)].at("images").empty())
            CheckNamedFile(facts, Place("tilesets.sets", static_cast<size_t>(set)) + ".images[0]", "the base sheet",
                           sets[static_cast<size_t>(set)].at("images")[0].get<std::string>(), "it draws a map of it");
    if (d.contains("commonEvents")) CheckCommonEvents(d.at("commonEvents"), "commonEvents", facts);
    CheckSoundRows(system, facts);
    CheckRuleImages(system, facts);
    if (d.contains("commonFiles"))
        for (size_t f = 0; f < d.at("commonFiles").size(); ++f)
            if (d.at("commonFiles")[f].contains("events"))
                CheckCommonEvents(d.at("commonFiles")[f].at("events"), Place("commonFiles", f) + ".events", facts);
    // Images, sounds and movies are named from the game folder, and the player
    // looks for them under Data/.
    if (warnings)
        for (const char* key : {"images", "sounds", "movies"}) {
            if (!d.contains(key)) continue;
            const json& list = d.at(key);
            for (size_t i = 0; i < list.size(); ++i) {
                const std::string file = list[i].value("file", std::string());
                if (file.empty() || file.rfind("Data/", 0) == 0 || file.rfind("Data\\", 0) == 0) continue;
                warnings->push_back(Place(key, i) + ".file: \"" + file +
                                    "\" is written outside Data/, where the player does not look for it (names here "
                                    "start from the game folder: \"Data/" + file + "\")");
            }
        }
}

// Whether some command of the description changes a party member's graphic:
// 270 with operation 2, or a string operation (122) on a party member's
// graphic name (9180000 + member x 10 + 9). The member may be computed, so
// any such command counts.
bool GivesAPartyGraphic(const json& node) {
    if (node.is_object()) {
        const bool hasArgs = node.contains("code") && node.at("code").is_number_integer() && node.contains("args") &&
                             node.at("args").is_array() && !node.at("args").empty() &&
                             node.at("args")[0].is_number_integer();
        const int64_t code = hasArgs ? node.at("code").get<int64_t>() : 0;
        const int64_t first = hasArgs ? node.at("args")[0].get<int64_t>() : 0;
        if (code == 270 && first == 2) return true;
        if (code == 122 && first >= 9180000 && first < 9190000 && first % 10 == 9) return true;
        for (const auto& item : node.items())
            if (GivesAPartyGraphic(item.value())) return true;
    } else if (node.is_array()) {
        for (const json& item : node)
            if (GivesAPartyGraphic(item)) return true;
    }
    return false;
}

// A game whose player is never given a graphic shows no player: the player
// starts without one. Games that import common-event files may give it there.
void CheckPlayerGraphic(const json& d, std::vector<std::string>* warnings) {
    if (!warnings || !d.contains("maps") || d.at("maps").empty() || d.contains("commonFiles")) return;
    if (GivesAPartyGraphic(d)) return;
    warnings->push_back("maps: nothing gives the player a graphic (the party graphic command, "
                        "{\"code\": 270, \"args\": [2, 1], \"strings\": [\"CharaChip/hero.png\"]}); "
                        "the player is not drawn");
}

// A map's "music" and "backgroundSound" fill its row of the Maps type the
// writer makes; beside a Maps type of the description's own they would be lost.
void CheckMapSoundKeys(const json& description) {
    if (!description.contains("maps") || !description.contains("databases")) return;
    const json& databases = description.at("databases");
    if (!databases.contains("system") || !databases.at("system").contains("types")) return;
    const json& types = databases.at("system").at("types");
    if (types.empty() || types[0] == json::object()) return;
    const json& maps = description.at("maps");
    for (size_t i = 0; i < maps.size(); ++i)
        for (const char* key : {"music", "backgroundSound"})
            if (maps[i].contains(key))
                Invalid(Place("maps", i) + "." + key + ": the description gives its own Maps type (system database "
                        "type 0); set the value there (items 1 and 2 of the map's row) or leave the type out");
}

}  // namespace

// ---------------------------------------------------------------------------------

Data_GameDat BasicSettingsFromJson(const json& basic) {
    Data_GameDat g;
    g.SetInt16(15, static_cast<int16_t>(kNewestGatedDataVersion));
    g.optionFlag = 1;
    if (!basic.is_object()) return g;
    if (basic.contains("bytes"))
        for (const auto& [key, v] : basic.at("bytes").items()) g.SetByte(std::stoi(key), v.get<uint8_t>());
    if (basic.contains("int16"))
        for (const auto& [key, v] : basic.at("int16").items()) g.SetInt16(std::stoi(key), v.get<int16_t>());
    if (basic.contains("strings"))
        for (const auto& [key, v] : basic.at("strings").items()) g.SetString(std::stoi(key), v.get<std::string>());
    if (basic.contains("title")) g.SetString(0, Text(basic, "title"));
    if (basic.contains("dataVersion")) g.SetInt16(15, static_cast<int16_t>(Int(basic, "dataVersion", 0)));
    if (basic.contains("screenWidth")) g.SetInt16(16, static_cast<int16_t>(Int(basic, "screenWidth", 640)));
    if (basic.contains("screenHeight")) g.SetInt16(17, static_cast<int16_t>(Int(basic, "screenHeight", 480)));
    g.optionFlag = Int(basic, "utf8GameData", g.optionFlag);
    g.optionValue = Int(basic, "optionValue", g.optionValue);
    g.uiLanguage = Int(basic, "uiLanguage", g.uiLanguage);
    if (basic.contains("furtherStrings")) {
        size_t i = 0;
        for (const auto& v : basic.at("furtherStrings"))
            if (i < g.furtherStrings.size()) g.furtherStrings[i++] = v.get<std::string>();
    }
    if (basic.contains("start")) {
        const json& s = basic.at("start");
        g.startMapId = Int(s, "map", 0);
        g.startX = Int(s, "x", 0);
        g.startY = Int(s, "y", 0);
        g.startDirection = Int(s, "direction", 2);
    }
    g.BindSettings();
    for (size_t i = 0; i < g.settingStrings.size(); ++i) g.SetWideString(static_cast<int>(i), Utf8ToWide(g.settingStrings[i]));
    return g;
}

Data_MoveRoute RouteFromJson(const json& route) {
    Data_MoveRoute r;
    if (route.contains("options")) {
        std::vector<uint8_t> o = ByteList(route, "options");
        if (o.size() != 6) Invalid("a route has six \"options\"");
        std::copy(o.begin(), o.end(), r.options.begin());
    }
    if (route.contains("steps"))
        for (const auto& s : route.at("steps")) {
            Data_MoveStep step;
            const int code = Int(s, "code", 0);
            if (code < 0 || code > 255) Invalid("a step \"code\" is 0..255");
            step.code = static_cast<uint8_t>(code);
            step.args = IntList(s, "args");
            step.text = Text(s, "text");
            if (step.args.size() > 255 || step.text.size() > 254) Invalid("a step holds at most 255 arguments and 254 text bytes");
            r.push_back(step);
        }
    return r;
}

Data_EventCommand CommandFromJson(const json& command) {
    if (!command.is_object()) Invalid("a command is an object");
    Data_EventCommand c;
    c.args.assign(1, Int(command, "code", 0));
    for (int32_t v : IntList(command, "args")) c.args.push_back(v);
    if (c.args.size() > Data_EventCommand::kMaxArgs) Invalid("a command holds at most 126 integer arguments");
    const int indent = Int(command, "indent", 0);
    if (indent < 0 || indent > 255) Invalid("\"indent\" is 0..255");
    c.indent = static_cast<uint8_t>(indent);
    if (command.contains("strings"))
        for (const auto& s : command.at("strings")) c.strings.push_back(s.get<std::string>());
    if (c.strings.size() > Data_EventCommand::kMaxStrings) Invalid("a command holds at most 127 strings");
    if (command.contains("route")) c.routes.push_back(RouteFromJson(command.at("route")));
    c.extraBytes = ByteList(command, "extra");
    return c;
}

std::vector<Data_EventCommand> CommandListFromJson(const json& commands) {
    std::vector<Data_EventCommand> list;
    for (const auto& c : commands) list.push_back(CommandFromJson(c));
    // Every list ends with the end-of-list command.
    Data_EventCommand end;
    end.args[0] = kEndOfListCode;
    if (list.empty() || list.back().Code() != kEndOfListCode) list.push_back(end);
    return list;
}

Data_EventPage PageFromJson(const json& page) {
    Data_EventPage p;
    p.graphic = Int(page, "graphic", -1);
    p.graphicName = Text(page, "graphicName");
    if (page.contains("display")) {
        std::vector<uint8_t> d = ByteList(page, "display");
        if (d.size() != 4) Invalid("\"display\" holds four bytes");
        std::copy(d.begin(), d.end(), p.display.begin());
    }
    const int start = Int(page, "start", 0);
    if (start < 0 || start > 255) Invalid("\"start\" is 0..255");
    p.conditionHead = static_cast<uint8_t>(start);
    if (page.contains("conditions")) SetConditionsFromJson(p, page.at("conditions"));
    if (page.contains("route")) p.route = RouteFromJson(page.at("route"));
    p.commands = CommandListFromJson(page.contains("commands") ? page.at("commands") : json::array());
    p.commandCount = static_cast<int32_t>(p.commands.size());
    if (page.contains("extra")) p.extra = ByteList(page, "extra");
    return p;
}

Data_MapEvent MapEventFromJson(const json& event) {
    Data_MapEvent e(Int(event, "id", 0));
    e.name = Text(event, "name");
    e.x = Int(event, "x", 0);
    e.y = Int(event, "y", 0);
    e.extra = ByteList(event, "extra");
    if (event.contains("pages") && !event.at("pages").empty()) {
        e.pages.clear();
        for (const auto& p : event.at("pages")) e.pages.push_back(PageFromJson(p));
    }
    e.pageCount = static_cast<int32_t>(e.pages.size());
    return e;
}

Data_Map MapFromJson(const json& map) {
    Data_Map m;
    m.header.name = Text(map, "name", m.header.name);
    m.header.tilesetIndex = Int(map, "tileset", 0);
    m.header.width = Int(map, "width", 20);
    m.header.height = Int(map, "height", 15);
    m.header.fourth = Int(map, "fourth", 0);
    if (m.header.width < 0 || m.header.height < 0 || m.header.width > Data_Map::kMaxSide ||
        m.header.height > Data_Map::kMaxSide)
        Invalid("map width and height are 0..10000");
    const json layers = map.contains("layers") ? map.at("layers") : json::array();
    m.layerCount = Int(map, "layerCount", std::max<int32_t>(3, static_cast<int32_t>(layers.size())));
    if (m.layerCount < 0 || m.layerCount > Data_Map::kMaxLayers) Invalid("\"layerCount\" is 0..16");
    m.layers.clear();
    m.ResizeLayers();
    // Layers are given as rows (y) of tile numbers (x).
    for (size_t l = 0; l < layers.size() && l < static_cast<size_t>(m.layerCount); ++l) {
        const json& rows = layers[l];
        for (size_t y = 0; y < rows.size() && y < static_cast<size_t>(m.header.height); ++y)
            for (size_t x = 0; x < rows[y].size() && x < static_cast<size_t>(m.header.width); ++x)
                m.layers[l][x][y] = rows[y][x].get<int32_t>();
    }
    if (map.contains("events"))
        for (const auto& e : map.at("events")) m.events.push_back(MapEventFromJson(e));
    return m;
}

Data_CommonEvent CommonEventFromJson(const json& event) {
    Data_CommonEvent e;
    e.commands.clear();
    e.name = Text(event, "name");
    const int kind = Int(event, "startKind", 0);
    const int comparison = Int(event, "comparison", 2);
    if (kind < 0 || kind > 15 || comparison < 0 || comparison > 15) Invalid("\"startKind\" and \"comparison\" are 0..15");
    e.startCondition = static_cast<uint8_t>((comparison << 4) | kind);
    e.conditionVar = Int(event, "conditionVar", 2000000);
    e.conditionValue = Int(event, "conditionValue", 0);
    e.returnSlot = Int(event, "returnSlot", -1);
    if (e.returnSlot < -1 || e.returnSlot > 99) Invalid("\"returnSlot\" is -1..99");
    e.memo = Text(event, "memo");
    e.commands = CommandListFromJson(event.contains("commands") ? event.at("commands") : json::array());
    return e;
}

Data_Tileset TilesetFromJson(const json& tileset) {
    Data_Tileset t;
    t.name = Text(tileset, "name");
    if (tileset.contains("images")) {
        size_t i = 0;
        for (const auto& v : tileset.at("images")) {
            if (i >= t.images.size()) Invalid("a tile set has at most 32 images");
            t.images[i++] = v.get<std::string>();
        }
    }
    if (tileset.contains("tags")) t.tileTags = ByteList(tileset, "tags");
    if (tileset.contains("flags")) t.tileFlags = IntList(tileset, "flags");
    return t;
}

std::vector<uint8_t> EncodePng(int width, int height, const std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> out;
    if (width < 1 || height < 1 || rgba.size() != static_cast<size_t>(width) * height * 4) return out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return out;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            v->insert(v->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(rgba.data() + static_cast<size_t>(y) * width * 4));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string* why) {
    return WriteFile(path, bytes, why);
}

bool WriteGameFolder(const json& description, const std::string& outDir, std::string* error,
                     std::vector<std::string>* warnings) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (std::string why = CheckDescription(description); !why.empty()) return fail(why);
    namespace fs = std::filesystem;
    // Every file is built in memory first: a description refused half way
    // leaves nothing behind.
    std::vector<std::pair<fs::path, std::vector<uint8_t>>> files;
    try {
        CheckMapSoundKeys(description);
        const json d = WithGameDefaults(description);
        // Values checked before anything is written: map layers and database cells.
        if (d.contains("maps"))
            for (size_t i = 0; i < d.at("maps").size(); ++i)
                CheckLayerSizes(d.at("maps")[i], "maps[" + std::to_string(i) + "]");
        std::vector<std::string> found;
        CheckGame(d, outDir, &found);
        CheckPlayerGraphic(description, &found);
        json databases = d.at("databases");
        if (d.contains("variables") && !AddVariableCounts(d.at("variables"), &databases, error)) return false;
        const fs::path root(outDir);
        const fs::path data = root / kDataFolder;
        const fs::path basic = data / kBasicDataFolder;
        const bool utf8 = Text(d, "encoding", "utf8") != "codepage";
        const bool extra = !d.contains("extraCommandBytes") || d.at("extraCommandBytes").get<bool>();

        Data_GameDat g = BasicSettingsFromJson(d.contains("basic") ? d.at("basic") : json::object());
        // Texts in the code page are written in the code page byte 17 names.
        const int keptCodePage = CodePageIndex;
        int cp = static_cast<int8_t>(g.Byte(17)) % 100;
        CodePageIndex = cp < 0 || cp > 9 ? 1 : cp;
        struct Restore {
            int v;
            ~Restore() { CodePageIndex = v; }
        } restore{keptCodePage};

        files.emplace_back(basic / kGameDatName, SerializeGameDat(g, utf8));

        Data_CommonEventTable table;
        table.records.clear();
        if (d.contains("commonEvents"))
            for (const auto& e : d.at("commonEvents")) table.records.push_back(CommonEventFromJson(e));
        if (table.records.empty()) table.records.emplace_back();
        table.Resize(table.Size());
        files.emplace_back(basic / kCommonEventName, SerializeCommonEvents(table, utf8, extra));

        Data_TilesetTable tilesets;
        int format = 4;
        if (d.contains("tilesets")) {
            const json& ts = d.at("tilesets");
            format = Int(ts, "format", 4);
            if (format < 1 || format > 4) return fail("tile-set \"format\" is 1..4");
            if (ts.contains("sets") && !ts.at("sets").empty()) {
                tilesets.records.clear();
                for (const auto& t : ts.at("sets")) tilesets.records.push_back(TilesetFromJson(t));
            }
        }
        files.emplace_back(basic / kTilesetName, SerializeTilesets(tilesets, format, utf8));

        Data_MapTree tree;
        if (d.contains("maps")) {
            int index = 0;
            for (const auto& mj : d.at("maps")) {
                const int id = Int(mj, "id", index);
                const std::string file = OutputName(MapFile(mj, id), "map file");
                Data_Map m = MapFromJson(mj);
                files.emplace_back(data / file, SerializeMap(m, utf8, extra));
                tree.entries.push_back({id, Int(mj, "parent", -1), m.header.name});
                ++index;
            }
        }
        if (d.contains("mapTree")) {
            tree.entries.clear();
            for (const auto& e : d.at("mapTree"))
                tree.entries.push_back({Int(e, "map", 0), Int(e, "parent", -1), Text(e, "name")});
        }
        files.emplace_back(basic / kMapTreeName, SerializeMapTree(tree, utf8));

        if (d.contains("commonFiles"))
            for (const auto& cf : d.at("commonFiles")) {
                std::vector<Data_CommonEvent> events;
                if (cf.contains("events"))
                    for (const auto& e : cf.at("events")) events.push_back(CommonEventFromJson(e));
                const bool cfUtf8 = !cf.contains("utf8") || cf.at("utf8").get<bool>();
                const std::string file = Text(cf, "file");
                if (file.empty()) return fail("a common file needs \"file\"");
                OutputName(file, "common file");
                files.emplace_back(root / file, SerializeCommonFile(events, cfUtf8));
            }

        if (d.contains("images"))
            for (const auto& im : d.at("images")) {
                const std::string file = Text(im, "file");
                if (file.empty()) return fail("an image needs \"file\"");
                OutputName(file, "image");
                int w = 0, h = 0;
                std::vector<uint8_t> px = RenderImage(im, &w, &h);
                std::vector<uint8_t> png = EncodePng(w, h, px);
                if (png.empty()) return fail("cannot encode " + file);
                files.emplace_back(root / file, std::move(png));
            }

        if (d.contains("sounds"))
            for (const auto& so : d.at("sounds")) {
                const std::string file = Text(so, "file");
                if (file.empty()) return fail("a sound needs \"file\"");
                OutputName(file, "sound");
                files.emplace_back(root / file, SoundFromJson(so));
            }

        if (d.contains("movies"))
            for (const auto& mo : d.at("movies")) {
                const std::string file = Text(mo, "file");
                if (file.empty()) return fail("a movie needs \"file\"");
                OutputName(file, "movie");
                files.emplace_back(root / file, MovieFromJson(mo));
            }

        for (auto& [name, bytes] : DatabaseFiles(databases)) files.emplace_back(basic / name, std::move(bytes));
        if (warnings) warnings->insert(warnings->end(), found.begin(), found.end());
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    std::error_code ec;
    if (fs::exists(outDir, ec) && !fs::is_directory(outDir, ec))
        return fail(outDir + ": not a folder (the output folder is a file)");
    for (const auto& [path, bytes] : files) {
        std::string why;
        if (!WriteFile(path, bytes, &why)) return fail(why);
    }
    return true;
}

bool WriteGameFolderFromFile(const std::string& jsonPath, const std::string& outDir, std::string* error,
                             std::vector<std::string>* warnings) {
    std::string text;
    {
        errno = 0;
        std::FILE* in = std::fopen(jsonPath.c_str(), "rb");
        int why = in ? 0 : errno;
        if (in) {
            char buf[65536];
            size_t n = 0;
            while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) text.append(buf, n);
            if (std::ferror(in)) why = errno != 0 ? errno : EIO;
            std::fclose(in);
        }
        if (why != 0) {
            if (error) *error = "cannot read " + FullPath(jsonPath) + ": " + std::strerror(why);
            return false;
        }
    }
    // Nesting is bounded before the parser sees the text: a description nested
    // far deeper than any game needs would exhaust the stack.
    {
        constexpr int kMaxDepth = 64;
        int depth = 0, line = 1;
        bool inString = false, escaped = false;
        for (char c : text) {
            if (c == '\n') ++line;
            if (inString) {
                if (escaped) escaped = false;
                else if (c == '\\') escaped = true;
                else if (c == '"') inString = false;
                continue;
            }
            if (c == '"') inString = true;
            else if (c == '[' || c == '{') {
                if (++depth > kMaxDepth) {
                    if (error)
                        *error = jsonPath + ":" + std::to_string(line) + ": nested more than " +
                                 std::to_string(kMaxDepth) + " arrays and objects deep";
                    return false;
                }
            } else if (c == ']' || c == '}') {
                --depth;
            }
        }
    }
    json d;
    try {
        d = json::parse(text, nullptr, true, /*ignore_comments=*/true);
    } catch (const json::parse_error& e) {
        // "FILE:LINE:COLUMN: invalid JSON: what went wrong", the place counted
        // from the byte the parser stopped at.
        size_t line = 1, column = 0;
        const size_t stop = std::min<size_t>(e.byte, text.size());
        for (size_t i = 0; i < stop; ++i) {
            if (text[i] == '\n') {
                ++line;
                column = 0;
            } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
                ++column;
            }
        }
        std::string why = e.what();
        if (const size_t at = why.find("parse error"); at != std::string::npos) {
            // Drop the library's own prefix and place; keep its reason.
            const size_t colon = why.find(": ", at);
            why = colon == std::string::npos ? why.substr(at) : why.substr(colon + 2);
        }
        // A message code written with one backslash ("\sp[2]") is an escape
        // JSON does not know: the author meant the code.
        const size_t slash = stop >= 2 ? text.rfind('\\', stop - 1) : std::string::npos;
        if ((why.find("after backslash") != std::string::npos || why.find("must be followed by 4 hex") != std::string::npos) &&
            slash != std::string::npos && stop - slash <= 6) {
            size_t end = slash + 1;
            while (end < text.size() && end < slash + 16 && std::isalpha(static_cast<unsigned char>(text[end]))) ++end;
            if (end < text.size() && text[end] == '[') {
                const size_t close = text.find_first_of("]\"\n", end);
                if (close != std::string::npos && text[close] == ']' && close < end + 40) end = close + 1;
            }
            const std::string code = text.substr(slash + 1, end - (slash + 1));
            why += " (a message code takes two backslashes in JSON: write \"\\\\" + code + "\" for \\" + code + ")";
        }
        if (error)
            *error = jsonPath + ":" + std::to_string(line) + ":" + std::to_string(std::max<size_t>(column, 1)) +
                     ": invalid JSON: " + why;
        return false;
    } catch (const std::exception& e) {
        if (error) *error = jsonPath + ": invalid JSON: " + e.what();
        return false;
    }
    return WriteGameFolder(d, outDir, error, warnings);
}

}  // namespace gamewriter
