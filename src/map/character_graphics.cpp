// Character graphic loading: the display options written in front of a
// graphic name, chip images through the shared character cache, filtered
// layer copies, images built from XY arrays and the shadow.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/errors.h"
#include "base/format.h"
#include "base/game_ini.h"
#include "base/intmath.h"
#include "base/paths.h"
#include "catalogue/catalogue.h"
#include "data/database.h"
#include "data/file_access.h"
#include "data/gamedat.h"
#include "data/run_state.h"
#include "data/xy_arrays.h"
#include "map/character.h"
#include "map/character_sprite.h"
#include "map/game_map.h"
#include "map/map_util.h"
#include "map/scene.h"
#include "platform/kit_file.h"
#include "platform/kit_graph.h"

namespace {

// The largest image built from XY arrays: the largest graph side, and an area
// whose four working channels stay within 256 MiB.

// The character cache's key of an image built from XY arrays: its name and
// its owner's id, and for an overlay its layer too, so that a base layer
// (cut in chip cells) and an overlay (cut whole) of one character naming the
// same image keep a cut each.
std::string XyImageKey(const std::string& name, int ownerId, int layer) {
    // Owner 12 gives "...ID12" for the base layer and "...ID12L2" for overlay 2. BuildXyImage
    // stores under this key and LoadChipImage looks it up again, so both have to form it here.
    std::string key = name + "ID" + std::to_string(ownerId);
    if (layer != 0) key += "L" + std::to_string(layer);
    return key;
}

// Either flag makes LoadGraphics go past its "nothing changed" test and visit the overlays;
// whether a layer is then loaded still depends on EditedDataReload or its mark.
bool ReloadRequested() { return CharacterGraphicsChanged != 0 || RunState().eventGraphicsReloadRequested != 0; }
bool EditedDataReload() { return RunState().editedDataReloaded != 0; }

// A layer without an entry counts as unmarked. The marks are cleared at the end of LoadGraphics,
// so one mark serves one completed load.
bool Marked(const Game_Character& o, int layer) {
    auto it = o.LayerReload.find(layer);
    return it != o.LayerReload.end() && it->second != 0;
}

// Walking patterns per direction. The column counts of chips and shadows are multiples of it, and
// UpdateFrame reads the same byte to find its cells.
int PatternCount() { return GameDat().Byte(7) == 5 ? 5 : 3; }

// Matches anywhere in the name, and just these two spellings: "$.Png" is treated as an ordinary
// sheet.
bool IsSingleImageName(const std::string& name) {
    return name.find("$.png") != std::string::npos || name.find("$.PNG") != std::string::npos;
}

// Text up to `limit` bytes, not cutting a UTF-8 sequence.
std::string CutUtf8(const std::string& s, size_t limit) {
    if (s.size() <= limit) return s;
    // Steps back while the byte at the cut is a continuation byte. With a limit of 4, "abc"
    // followed by a three-byte character is cut to "abc", since byte 4 lies inside that character.
    size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

// Loads Data/<name> into the character cache split into columns x rows; the
// set, or -1. Tile-set names are relative to Data/ too, so a character showing
// a tile shares the tile renderer's entry. Names that leave the game folder are
// refused.
int32_t LoadCharacterImage(const std::string& name, int columns, int rows, int mode) {
    if (name.empty()) return -1;
    const std::string key = "Data/" + name;
    Game_GraphicCache& cache = CharacterImageCache();
    // A hit is returned with the split it was first loaded with; columns and rows asked for now
    // are not compared. Set 0 is not a usable set, hence the test for above 0.
    if (const int32_t hit = cache.Find(key); hit > 0) return hit;
    // A name that failed is remembered, so a character drawn frame after frame does not reopen the
    // file or show the box again.
    if (cache.failed.count(key)) return -1;
    if (!IsSafeRelativePath(name)) {
        cache.failed.insert(key);
        ShowErrorBox(true, Translate("上位フォルダ(../)のファイルにはアクセスできません。"), name, EventLocationText());
        return -1;
    }
    if (!LoadGraphicCached(key, columns, rows, mode, SoftModeFlag == 0)) {
        cache.failed.insert(key);
        return -1;
    }
    const int32_t set = cache.Find(key);
    return set > 0 ? set : -1;
}

// Entry 0 of a set is the whole image, the cells follow it. An unknown or empty set leaves both
// sizes 0.
void GraphSize(int32_t set, int* w, int* h) {
    *w = *h = 0;
    const Game_GraphicCache& cache = CharacterImageCache();
    if (set < 1 || static_cast<size_t>(set) >= cache.entries.size() || cache.entries[static_cast<size_t>(set)].empty())
        return;
    KitGetGraphSize(cache.entries[static_cast<size_t>(set)][0], w, h);
}

// The product is taken in 64 bits and the result cut toward zero: 33 at 50 percent is 16.
int Scaled(int v, int percent) { return static_cast<int>(static_cast<int64_t>(v) * percent / 100); }

}  // namespace

// ---------------------------------------------------------------------------
// Layer options and filtered copies
// ---------------------------------------------------------------------------

Game_LayerImage::Game_LayerImage(Game_LayerImage&& o) noexcept { *this = std::move(o); }

// Ownership of the filtered graph passes over: this object frees its own first, and the source is
// left at -1 so that its destructor does not delete the graph a second time. Assigning to itself
// must return early, or Release would delete the graph to be kept.
Game_LayerImage& Game_LayerImage::operator=(Game_LayerImage&& o) noexcept {
    if (this == &o) return *this;
    Release();
    OffsetX = o.OffsetX;
    OffsetY = o.OffsetY;
    Hue = o.Hue;
    Saturation = o.Saturation;
    Brightness = o.Brightness;
    ScalePercent = o.ScalePercent;
    Mode = o.Mode;
    Opacity = o.Opacity;
    Blur = o.Blur;
    Low = o.Low;
    High = o.High;
    FilteredGraph = o.FilteredGraph;
    Cells = std::move(o.Cells);
    FileName = std::move(o.FileName);
    o.FilteredGraph = -1;
    o.Cells.clear();
    return *this;
}

Game_LayerImage::~Game_LayerImage() { Release(); }

// These are the neutral values: Load makes no copy for them, and a mode of -1 makes
// ApplyLayerBlend use plain alpha.
void Game_LayerImage::ResetOptions() {
    OffsetX = OffsetY = Hue = Saturation = Brightness = 0;
    ScalePercent = 100;
    Mode = -1;
    Opacity = 255;
    Blur = Low = High = 0;
}

void Game_LayerImage::Release() {
    // Cells holds the graph itself and the cells derived from it, so the list has to go together
    // with the handle.
    if (FilteredGraph != -1) KitDeleteSharingGraphs(FilteredGraph);
    FilteredGraph = -1;
    Cells.clear();
}

// Makes a private copy of the image with the layer's filters applied, cut like the shared set, so
// that a cell number means the same in both. While FilteredGraph is -1, DrawLayers takes the
// shared cells instead. The options must have been read into this object beforehand.
void Game_LayerImage::Load(const std::string& name, int columns, int rows) {
    Release();
    // Offsets, mode and opacity are missing from this test because they are applied while drawing
    // and need no changed pixels.
    if (Hue == 0 && Saturation == 0 && Brightness == 0 && Blur == 0 && Low == 0 && High == 0 && ScalePercent == 100)
        return;
    FileName = name;
    if (!IsSafeRelativePath(name)) return;
    const std::string path = GameFolder() + "Data/" + name;
    IsPathTooLong(path);
    const int32_t graph = OpenGameFile(10, path);
    if (graph <= 0) return;
    FilteredGraph = graph;
    const bool pma = SoftModeFlag <= 0;
    // Each step of LOW lowers the upper level by 25: 4 gives 155, and from 10 on it stays at 5.
    // HIGH raises the lower level the same way, 4 giving 100, with 250 as the limit.
    if (Low != 0) KitApplyGraphFilter(graph, pma ? 25 : 7, 0, 255 - std::min(25 * static_cast<int64_t>(Low), int64_t{250}) , 50, 0, 255);
    if (High != 0) KitApplyGraphFilter(graph, pma ? 25 : 7, static_cast<int>(std::min(25 * static_cast<int64_t>(High), int64_t{250})), 255, 150, 0, 255);
    if (Hue != 0 || Saturation != 0 || Brightness != 0) {
        // Folds the angle into -180 to 179. 360180 is 1000 turns plus a half, which keeps the
        // dividend positive for ordinary negative angles: 200 becomes 20 - 180 = -160, and -90
        // stays -90.
        const int hue = static_cast<int>((static_cast<int64_t>(Hue) + 360180) % 360) - 180;
        KitApplyGraphFilter(graph, pma ? 23 : 5, 0, hue, Saturation, Brightness);
    }
    if (ScalePercent == 50) KitApplyGraphFilter(graph, 2, 2);
    else if (ScalePercent == 25) KitApplyGraphFilter(graph, 2, 4);
    // Multiplied in 64 bits and limited, so a huge BLR value cannot overflow the argument.
    if (Blur > 0) KitApplyGraphFilter(graph, 1, 8, static_cast<int>(std::min<int64_t>(int64_t{Blur} * 100, 1000000)));
    int W = 0, H = 0;
    KitGetGraphSize(graph, &W, &H);
    columns = std::max(columns, 1);
    rows = std::max(rows, 1);
    // The cells are cut from the scaled part at the top left: an image 256 wide at 50 percent in 4
    // columns gives cells 32 wide.
    const int cw = Scaled(W, ScalePercent) / columns, ch = Scaled(H, ScalePercent) / rows;
    // The whole image takes place 0, so cells count from 1, row by row, as in the shared cache.
    Cells.push_back(graph);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) Cells.push_back(KitDeriveGraph(c * cw, r * ch, cw, ch, graph));
}

// Stores the options in the layer's LayerImages entry, making one if needed, and returns the bare
// file name. Once a layer has had options, NeverCull stays set here even if a plain name follows,
// and Draw skips its visibility test.
std::string Game_CharacterSprite::ParseGraphicOptions(const std::string& name, int layer) {
    bool optioned = false;
    std::string bare = ReadGraphicOptions(name, LayerImages[layer], &optioned);
    if (optioned) NeverCull = true;
    return bare;
}

// Splits "<<HUE=30>>a.png" into a hue of 30 and the name "a.png". The options are reset first, so
// a plain name also clears what an earlier one had set.
std::string ReadGraphicOptions(const std::string& name, Game_LayerImage& li, bool* optioned) {
    li.ResetOptions();
    if (optioned) *optioned = false;
    if (name.size() < 2 || name[0] != '<' || name[1] != '<') return name;
    if (optioned) *optioned = true;
    // The key is sought in the whole name, not just between the brackets; a key that is absent
    // leaves the reset value.
    auto value = [&](std::string_view key, int32_t* out) {
        const size_t at = name.find(key);
        if (at != std::string::npos) *out = zm::ParseIntSaturating(std::string_view(name).substr(at + key.size()));
    };
    value("X+=", &li.OffsetX);
    value("Y+=", &li.OffsetY);
    value("HUE=", &li.Hue);
    value("SAT=", &li.Saturation);
    value("BLI=", &li.Brightness);
    value("MODE=", &li.Mode);
    value("OPA=", &li.Opacity);
    value("BLR=", &li.Blur);
    value("LOW=", &li.Low);
    value("HIGH=", &li.High);
    if (name.find("HALF") != std::string::npos) li.ScalePercent = 50;
    // Tested after HALF, so QUAT wins when a name holds both.
    if (name.find("QUAT") != std::string::npos) li.ScalePercent = 25;
    // The first '>' closes the options and the character after it is dropped too. Without one the
    // name comes back whole, with the options found in it still set.
    const size_t gt = name.find('>');
    if (gt == std::string::npos) return name;
    // A name that ends at its single '>' would start past its end; it gives an empty name instead.
    return gt + 2 <= name.size() ? name.substr(gt + 2) : std::string();
}

// ---------------------------------------------------------------------------
// Images built from XY arrays
// ---------------------------------------------------------------------------

namespace {

// What the characters' images of XY arrays were made of, by character id and
// layer, from the apply's start; `forRebuild` once the game was put back.
struct XyImagesAside {
    // Keyed by character id first, then layer; base layers use layer 0.
    std::map<std::pair<int32_t, int32_t>, XyImageSource> sources;
    bool forRebuild = false;
};
// Empty while nothing is set aside. Filled with forRebuild false, it is only held; with forRebuild
// true, TakeXyImageAside may hand its entries out.
std::optional<XyImagesAside> gXyImagesAside;

// The put-back's rebuild takes what `owner`'s layer was made of when it asks
// for the same graphic again.
bool TakeXyImageAside(int32_t owner, int32_t layer, const std::string& name, XyImageSource& to) {
    if (!gXyImagesAside || !gXyImagesAside->forRebuild) return false;
    auto it = gXyImagesAside->sources.find({owner, layer});
    // The name must match exactly. A layer that now asks for another graphic is read from the live
    // arrays instead.
    if (it == gXyImagesAside->sources.end() || it->second.name != name) return false;
    to = std::move(it->second);
    // Its arrays have been moved out, so the entry must go: a second request would otherwise get
    // an empty source.
    gXyImagesAside->sources.erase(it);
    return true;
}

// The box of an image of XY arrays that could not be made; 0.
int32_t XyImageFailure(const std::string& name) {
    ShowErrorBox(true, TranslateFormat("%s を読み込みましたが画像データにできませんでした", {CutUtf8(name, 250)}),
                 std::string(), EventLocationText());
    return 0;
}

// Reads the arrays a graphic of XY arrays names into `to`, with the image's
// size; false (after its box) when no image can be made of them.
bool ReadXyImageSource(const std::string& name, XyImageSource& to) {
    // This form names its arrays by text, the other by number; the rest of the syntax is shared.
    const bool named = name.rfind("<XYN_IMAGE/A=", 0) == 0;
    // The colour parts in their fixed order, each sought after the previous one.
    static constexpr std::string_view kKeys[4] = {"/A=", "/R=", "/G=", "/B="};
    std::string parts[4];
    bool given[4] = {};
    size_t from = 0;
    for (int c = 0; c < 4; ++c) {
        const size_t at = name.find(kKeys[c], from);
        // A colour that is not given leaves the search position alone, so the later ones are still
        // found.
        if (at == std::string::npos) continue;
        const size_t start = at + kKeys[c].size();
        size_t end = name.size();
        if (c < 3) {
            const size_t next = name.find(kKeys[c + 1], start);
            // A, R and G run up to the next key: in "/A=1/R=2/G=3/B=4/XSIZE=32", A is "1". B has
            // no key after it and ends at the next '/' or '>'.
            if (next != std::string::npos) end = next;
        } else {
            const size_t slash = name.find('/', start), gt = name.find('>', start);
            // A search without a result gives the largest size_t, so it drops out of the minimum.
            end = std::min({end, slash, gt});
        }
        parts[c] = name.substr(start, end - start);
        // When no later key follows, the part runs to the end of the name and takes the closing
        // '>' with it.
        if (!parts[c].empty() && parts[c].back() == '>') parts[c].pop_back();
        given[c] = true;
        from = start;
    }
    // Sizes are sought after the start of the last colour found. An absent one gives 0, which
    // means that the size is taken from the arrays.
    auto sizeValue = [&](std::string_view key) -> int64_t {
        const size_t at = name.find(key, from);
        return at == std::string::npos ? 0 : zm::ParseIntSaturating(std::string_view(name).substr(at + key.size()));
    };
    const int64_t xsize = sizeValue("/XSIZE="), ysize = sizeValue("/YSIZE=");
    static constexpr const char* kLabels[4] = {"A = XY[", "R = XY[", "G = XY[", "B = XY["};
    const XyArray* arrays[4] = {};
    std::string missing;
    for (int c = 0; c < 4; ++c) {
        if (!given[c]) continue;
        arrays[c] = named ? FindNamedXyArray(parts[c]) : FindXyArray(zm::ParseIntSaturating(parts[c]));
        if (!arrays[c]) {
            missing += kLabels[c];
            missing += named ? "\"" + parts[c] + "\"" : std::to_string(zm::ParseIntSaturating(parts[c]));
            missing += "]   ";
        }
    }
    // A missing array does not end the read by itself: its channel is left empty, and the image is
    // still tried if the sizes hold.
    if (!missing.empty())
        ShowErrorBox(true,
                     Translate("[キャラチップ] <XY_IMAGE/..> または <XYN_IMAGE/..> で指定された次のXY配列が見つかりませんでした。"),
                     missing, EventLocationText());
    // Without a given size the widest array and the longest column decide: arrays of 16 and 20
    // columns make an image 20 wide.
    int64_t w = xsize, h = ysize;
    if (w < 1) {
        w = 0;
        for (const XyArray* a : arrays)
            if (a) w = std::max<int64_t>(w, static_cast<int64_t>(a->size()));
    }
    if (h < 1) {
        h = 0;
        for (const XyArray* a : arrays)
            if (a)
                for (const auto& col : *a) h = std::max<int64_t>(h, static_cast<int64_t>(col.size()));
    }
    // Sizes are checked before anything is allocated for them.
    if (w < 1 || h < 1 || w > kMaxXyImageSide || h > kMaxXyImageSide || w * h > kMaxXyImagePixels) {
        XyImageFailure(name);
        return false;
    }
    // Filled in only after the checks, so a failed read leaves the target as it was.
    to.name = name;
    to.width = static_cast<int32_t>(w);
    to.height = static_cast<int32_t>(h);
    for (int c = 0; c < 4; ++c) {
        auto& ch = to.channels[static_cast<size_t>(c)];
        // Copied, because the source has to keep what the image was made of while the live arrays
        // go on changing.
        if (arrays[c]) ch = *arrays[c];
        else ch.clear();
    }
    return true;
}

}  // namespace

// Gathers the sources of the player's, the followers' and the events' sprites under owner id and
// layer. It works in two passes, first making the empty entries, then moving the arrays into them.
void SetCharacterXyImagesAside() {
    // Held already by the apply this put-back undoes: what the sprites hold
    // now is that apply's. (Held for a rebuild that has not run: a new apply
    // sets aside afresh.)
    if (gXyImagesAside && !gXyImagesAside->forRebuild) return;
    XyImagesAside aside;
    Game_MapScene& scene = MapScene();
    auto each = [&](auto&& f) {
        auto one = [&](Game_CharacterSprite* sprite) {
            // A sprite without an owner has no id to file its arrays under and is passed over.
            if (const Game_Character* o = sprite ? sprite->Owner() : nullptr) f(*sprite, o->Id);
        };
        one(scene.PlayerSprite.get());
        for (auto& s : scene.FollowerSprites) one(s.get());
        for (auto& s : scene.EventSprites) one(s.get());
    };
    // Every entry is made before anything is taken from a sprite: a refusal
    // on the way leaves the sprites whole (a put-back takes them then).
    each([&](Game_CharacterSprite& sprite, int32_t id) {
        for (auto& entry : sprite.LayerXySources) aside.sources[{id, entry.first}];
    });
    // The apply replaces every character and the rebuild every sprite: the
    // arrays are taken, not copied (moves, which allocate nothing).
    each([&](Game_CharacterSprite& sprite, int32_t id) {
        // The find cannot fail: the first pass made an entry for this id and layer.
        for (auto& [layer, source] : sprite.LayerXySources) aside.sources.find({id, layer})->second = std::move(source);
        sprite.LayerXySources.clear();
    });
    gXyImagesAside = std::move(aside);
}

// Ends the holding begun by SetCharacterXyImagesAside. After a put-back the entries are opened to
// the rebuild; otherwise the new state stands and they are dropped.
void SettleCharacterXyImagesAside(bool putBack) {
    if (!gXyImagesAside) return;
    if (putBack) gXyImagesAside->forRebuild = true;
    else gXyImagesAside.reset();
}

void DropCharacterXyImagesAside() { gXyImagesAside.reset(); }

// Frees the layer's image and forgets its arrays. The table entry stays with 0, which BuildXyImage
// returns for an unmarked layer to mean that it has no image.
void Game_CharacterSprite::DeleteXyGraph(int layer) {
    LayerXySources.erase(layer);
    auto it = LayerXyGraphs.find(layer);
    if (it == LayerXyGraphs.end()) return;
    if (it->second > 0) KitDeleteSharingGraphs(it->second);
    it->second = 0;
}

// Makes the layer's image from arrays, registers it in the character cache and returns its graph,
// or 0 on failure. An unmarked layer returns what it already has without reading the arrays, so a
// change to them shows only after the layer is marked.
int32_t Game_CharacterSprite::BuildXyImage(const std::string& name, int columns, int rows, int layer) {
    Game_Character* o = Owner();
    if (!o) return 0;
    if (!Marked(*o, layer)) {
        auto it = LayerXyGraphs.find(layer);
        return it == LayerXyGraphs.end() ? 0 : it->second;
    }
    const bool numbered = name.rfind("<XY_IMAGE/A=", 0) == 0;
    const bool named = name.rfind("<XYN_IMAGE/A=", 0) == 0;
    if (!numbered && !named) {
        ShowErrorBox(true, Translate("[キャラチップ] エラー：以下のファイル名指定はできません！"), name, EventLocationText());
        return 0;
    }
    DeleteXyGraph(layer);
    // Written before the attempt, so every failure below leaves the layer at 0.
    LayerXyGraphs[layer] = 0;
    XyImageSource& source = LayerXySources[layer];
    // What was set aside comes first: after a put-back the image is remade from the arrays it had,
    // and the live ones are read only when nothing matches.
    if (!TakeXyImageAside(o->Id, layer, name, source) && !ReadXyImageSource(name, source)) {
        LayerXySources.erase(layer);
        return 0;
    }
    XyWidth = source.width;
    XyHeight = source.height;
    auto& ch = source.channels;
    const int graph = MakeSoftImageFromXyArrays(source.width, source.height, ch[0], ch[1], ch[2], ch[3]);
    if (graph == -1) {
        // No image, so its arrays are not kept either: a source stays in the table only beside an
        // image made from it.
        LayerXySources.erase(layer);
        return XyImageFailure(name);
    }
    const int64_t w = source.width, h = source.height;
    LayerXyGraphs[layer] = graph;
    // Registered in the character cache under the name and the owner's id;
    // a rebuild replaces the set of the same key.
    columns = std::max(columns, 1);
    rows = std::max(rows, 1);
    // Same layout as a set loaded from a file: the whole image first, then the cells row by row.
    std::vector<int32_t> entry{graph};
    const int cw = static_cast<int>(w) / columns, chh = static_cast<int>(h) / rows;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) entry.push_back(KitDeriveGraph(c * cw, r * chh, cw, chh, graph));
    Game_GraphicCache& cache = CharacterImageCache();
    // Place 0 is filled with a dummy, since set numbers below 1 mean "none" everywhere the cache
    // is read.
    if (cache.entries.empty()) {
        cache.entries.push_back({0});
        cache.columns.push_back(1);
        cache.rows.push_back(1);
    }
    const std::string key = XyImageKey(name, o->Id, layer);
    const int32_t existing = cache.Find(key);
    if (existing > 0) {
        // Replaced in place, so a set number that a sprite already holds leads to the new image.
        cache.entries[static_cast<size_t>(existing)] = std::move(entry);
        cache.columns[static_cast<size_t>(existing)] = columns;
        cache.rows[static_cast<size_t>(existing)] = rows;
    } else {
        // The index is taken before the push, and the three tables grow together, because one set
        // number is used for all of them.
        cache.index[key] = static_cast<int32_t>(cache.entries.size());
        cache.entries.push_back(std::move(entry));
        cache.columns.push_back(columns);
        cache.rows.push_back(rows);
    }
    return graph;
}

// ---------------------------------------------------------------------------
// LoadGraphics
// ---------------------------------------------------------------------------

bool Game_CharacterSprite::LoadChipImage(const std::string& bare, const std::string&, int columns, int rows,
                                         int layer, int32_t* setOut) {
    *setOut = -1;
    // The "<<" options have been stripped by now, so a '<' in front means an image built from
    // arrays.
    if (!bare.empty() && bare[0] == '<') {
        if (BuildXyImage(bare, columns, rows, layer) == 0) return false;
        Game_Character* o = Owner();
        // BuildXyImage returns a graph, while the callers need the set number; it is found through
        // the key.
        const int32_t set = CharacterImageCache().Find(XyImageKey(bare, o ? o->Id : 0, layer));
        if (set < 1) return false;
        *setOut = set;
        return true;
    }
    // The layer now shows a file, so an array image it may have had is freed first.
    DeleteXyGraph(layer);
    const int32_t set = LoadCharacterImage(bare, columns, rows, 0);
    if (set < 1) return false;
    *setOut = set;
    return true;
}

// What a report made while `c`'s graphics load names as its place.
static CharacterPlace LoadingCharacterPlace(const Game_Character& c) {
    CharacterPlace p;
    p.mapId = GameMap().MapId;
    if (c.IsPlayer) {
        p.kind = CharacterPlace::Player;
    } else if (c.IsFollower) {
        p.kind = CharacterPlace::Follower;
        // Followers are numbered from 1 here: the first id gives 1, the next lower id gives 2.
        p.id = kFirstFollowerId - c.Id + 1;
    } else {
        p.kind = CharacterPlace::MapEvent;
        p.id = c.Id;
    }
    return p;
}

// Brings the sprite in line with its owner in three stages: the base chip or tile, the shadow,
// then the overlays. The order matters, because overlays are cut in the base's column count and
// the shadow is reloaded when a chip was. Prepare calls it before each draw, so the stages pass
// quickly over what has not changed.
void Game_CharacterSprite::LoadGraphics(bool force) {
    Game_Character* o = Owner();
    if (!o) return;
    const CharacterPlaceHere place(LoadingCharacterPlace(*o));
    const bool request = ReloadRequested();
    const int n = PatternCount();
    bool chipLoaded = false;
    // FileName holds the bare name. A graphic written with options therefore normally differs from
    // it and goes on to the mark test below.
    bool skipBase = !force && !request && o->TileGraphic == TileGraphic && o->Graphic == FileName &&
                    o->ChipKind == ChipKind;
    if (!skipBase) {
        LoadFailed = false;
        // A difference alone, or force, does not load the base: layer 0 must be marked or edited
        // data reloaded. Code that changes a character's graphic has to set that mark as well.
        if (!EditedDataReload() && !Marked(*o, 0)) skipBase = true;
    }
    if (!skipBase) {
        TileGraphic = o->TileGraphic;
        const std::string bare = ParseGraphicOptions(o->Graphic, 0);
        FileName = bare;
        bool done = false;
        if (TileGraphic < 0) {
            if (bare.empty()) {
                ChipKind = 0;
                ImageSet = ShadowImageSet = -1;
                Columns = GameDat().Byte(1) == 4 ? 3 : 6;
                DeleteXyGraph(0);
                // Below 340 just the base layer is emptied and overlays remain; from 340 on an
                // empty base graphic takes the overlays' images with it.
                if (mapu::Version() < 340) {
                    LayerImageSets.erase(0);
                    LayerImages.erase(0);
                } else {
                    LayerImageSets.clear();
                    LayerImages.clear();
                }
                LayerHalfWidths[0] = LayerHeights[0] = LayerCellWidths[0] = LayerCellHeights[0] = 0;
                done = true;
            } else {
                ChipKind = o->ChipKind;
                // With 3 patterns an eight-direction sheet has 6 columns for kind 0, 8 for kind 1
                // and 12 for kind 2. Four-direction sheets have half of that: 3, 4 and 6.
                int columns = ChipKind == 1 ? 2 * n + 2 : (ChipKind == 2 ? 4 * n : 2 * n);
                if (!o->EightDirectionChips) columns /= 2;
                int rows = 4;
                // The whole image is a single cell, the one UpdateFrame picks for this kind.
                if (ChipKind == -1) columns = rows = 1;
                int32_t set = -1;
                if (!LoadChipImage(bare, o->Graphic, columns, rows, 0, &set)) {
                    // Leaves before the shadow, the overlays and the clearing of the marks.
                    // Prepare sees LoadFailed and draws nothing.
                    ImageSet = -1;
                    LoadFailed = true;
                    return;
                }
                ImageSet = set;
                int W = 0, H = 0;
                GraphSize(set, &W, &H);
                CellWidth = W / columns;
                CellHeight = H / rows;
                HalfWidth = CellWidth / 2;
                Height = H / rows;
                // Cut with the same columns and rows as the shared set, so Cell fits either.
                LayerImages[0].Load(bare, columns, rows);
                Columns = columns;
                LayerColumns[0] = columns;
                LayerRows[0] = rows;
                chipLoaded = true;
            }
        } else {
            DeleteXyGraph(0);
            const int T = mapu::Tile();
            const int32_t set = LoadCharacterImage(GameMap().BaseTileImage, T, T, 1);
            if (set < 1) {
                ImageSet = -1;
                LoadFailed = true;
                return;
            }
            ImageSet = set;
            // Tile 0 is cell 1, since entry 0 is the whole image. UpdateFrame leaves this cell
            // alone while a tile is shown.
            Cell = TileGraphic + 1;
            CellWidth = CellHeight = Height = T;
            HalfWidth = T / 2;
            Columns = 8;
            int W = 0, H = 0;
            GraphSize(set, &W, &H);
            LayerColumns[0] = 8;
            LayerRows[0] = std::max(1, H / T);
        }
        if (!done) {
            // The layer tables hold the sizes after HALF or QUAT, for drawing; CellWidth and
            // CellHeight keep the full size, which is what the owner is given.
            const int scale = LayerImages[0].ScalePercent;
            LayerHalfWidths[0] = Scaled(HalfWidth, scale);
            LayerHeights[0] = Scaled(Height, scale);
            LayerCellWidths[0] = Scaled(CellWidth, scale);
            LayerCellHeights[0] = Scaled(CellHeight, scale);
            LayerImageSets[0] = ImageSet;
        }
    }
    // Done even when the base was kept, so an owner object that was replaced gets its sizes again.
    o->CellWidth = CellWidth;
    o->CellHeight = CellHeight;
    // Shadow.
    const int shadowNumber = o->ExtraBytes.empty() ? 0 : o->ExtraBytes[0];
    // A tile has no shadow. The -1 differs from any shadow number, so the shadow is loaded anew
    // when the character turns back into a chip.
    if (o->TileGraphic >= 0) {
        ShadowImageSet = -1;
        o->ShadowShown = -1;
    } else if (chipLoaded || (shadowNumber != o->ShadowShown && !o->Graphic.empty())) {
        // Noted before the load is tried, so a shadow that cannot be had is not sought again on
        // the next call.
        o->ShadowShown = static_cast<int16_t>(shadowNumber);
        ShadowColumns = o->EightDirectionChips ? 2 * n : n;
        ShadowImageSet = -1;
        // 255 stands for no shadow, and the game setting must be 1 for shadows to exist at all.
        if (shadowNumber != 255 && GameDat().Byte(5) == 1) {
            Game_Database& db = SystemDatabase();
            std::string file;
            // A game without shadow data simply has no shadows.
            if (db.TypeCount() > 9 && shadowNumber < db.DataCount(9) && db.ItemCount(9) > 0) {
                file = db.ReadString(9, shadowNumber, 0);
                if (file == "<<ERROR>>") file.clear();
            }
            if (!file.empty()) {
                const int32_t set = LoadCharacterImage(file, ShadowColumns, 4, 0);
                if (set > 0) {
                    int W = 0, H = 0;
                    GraphSize(set, &W, &H);
                    ShadowImageSet = set;
                    // Half of one cell: an image 96 wide in 3 columns gives 32, then 16.
                    ShadowHalfWidth = W / ShadowColumns / 2;
                    ShadowHeight = H / 4;
                }
            }
        }
    }
    // Overlay layers.
    if (o->GraphicsChanged || request || force) {
        // Reloads a marked overlay even if its name is the same. Without it, an unchanged name is
        // kept as loaded.
        const bool reloadAll = o->ChipKind != ChipKind || request ||
                               o->LayerGraphics.size() != LayerFiles.size() || force;
        o->GraphicsChanged = 0;
        for (const auto& [layer, file] : LayerFiles) {
            // What remains are layers the owner no longer has; their sizes, images and array
            // graphs are dropped so that DrawLayers does not find them.
            if (o->LayerGraphics.count(layer)) continue;
            LayerImageSets.erase(layer);
            LayerHalfWidths.erase(layer);
            LayerHeights.erase(layer);
            LayerCellWidths.erase(layer);
            LayerCellHeights.erase(layer);
            LayerImages.erase(layer);
            DeleteXyGraph(layer);
        }
        // Overlays are loaded only while the owner's table also has an entry for layer 0.
        if (o->LayerGraphics.count(0)) {
            // The numbers are gathered first because the loop below may erase entries from the
            // table it would otherwise be walking.
            std::vector<int32_t> layers;
            for (const auto& [layer, name] : o->LayerGraphics)
                if (layer != 0) layers.push_back(layer);
            for (int32_t layer : layers) {
                auto it = o->LayerGraphics.find(layer);
                if (it == o->LayerGraphics.end()) continue;
                if (!EditedDataReload() && !Marked(*o, layer)) continue;
                // A copy: the layer table may change under the loading below.
                const std::string name = it->second;
                const std::string bare = ParseGraphicOptions(name, layer);
                auto lf = LayerFiles.find(layer);
                if (!reloadAll && lf != LayerFiles.end() && lf->second == bare) continue;
                if (o->TileGraphic >= 0) {
                    ShowErrorBox(true, Translate("タイル画像には重ねキャラチップは使えません！"), std::string(),
                                 EventLocationText());
                    // Taken from the owner as well, so the message is not repeated on the next
                    // load.
                    o->LayerGraphics.erase(layer);
                    LayerFiles.erase(layer);
                    LayerImageSets.erase(layer);
                    continue;
                }
                LayerFiles[layer] = bare;
                if (bare.empty()) {
                    LayerImageSets.erase(layer);
                    continue;
                }
                // Single images and array images are cut whole. Other overlays use the base's
                // columns and 4 rows, so the cell chosen for the base picks the matching overlay
                // cell.
                const bool single = IsSingleImageName(bare) || bare[0] == '<';
                const int c = single ? 1 : std::max(1, static_cast<int>(Columns));
                const int r = single ? 1 : 4;
                int32_t set = -1;
                if (!LoadChipImage(bare, name, c, r, layer, &set)) {
                    // The owner's name is emptied too: a failed overlay is then an empty layer and
                    // is not asked for again.
                    o->LayerGraphics[layer].clear();
                    LayerFiles[layer].clear();
                    LayerImageSets.erase(layer);
                    continue;
                }
                LayerImageSets[layer] = set;
                Game_LayerImage& li = LayerImages[layer];
                li.Load(bare, c, r);
                int W = 0, H = 0;
                GraphSize(set, &W, &H);
                const int scale = li.ScalePercent;
                // Halved before scaling: an image 96 wide in 3 columns at 50 percent gives 32, 16,
                // then 8.
                LayerHalfWidths[layer] = Scaled((W / c) / 2, scale);
                LayerHeights[layer] = Scaled(H / r, scale);
                LayerCellWidths[layer] = Scaled(W / c, scale);
                LayerCellHeights[layer] = Scaled(H / r, scale);
                LayerColumns[layer] = c;
                LayerRows[layer] = r;
            }
        }
    }
    // The marks are used up. Until new ones are set, later calls keep the images they have.
    o->LayerReload.clear();
}
