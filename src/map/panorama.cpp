/*
 * Loads, scrolls and draws an image layer that wraps round at its edges; one class serves both the
 * panorama and the fog, with isFog choosing the settings. Those settings are reached through
 * pointers into the game state, so loading an image can also rewrite its name, speeds and parallax
 * there. Draw is where changes are noticed: a number differing from shownNumber leads to
 * ChangeImage, a raised flag in the run state to ChangeImageByName. UpdateScroll advances the
 * offsets that Draw uses. KeepScrollForReload takes effect at the next ChangeImage, so it must be
 * called before it.
 */
#include "map/panorama.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/call_trace.h"
#include "base/errors.h"
#include "base/game_ini.h"
#include "base/format.h"
#include "base/intmath.h"
#include "catalogue/catalogue.h"
#include "data/database.h"
#include "data/file_access.h"
#include "data/game_state.h"
#include "data/run_state.h"
#include "map/game_map.h"
#include "map/map_util.h"
#include "map/tile_renderer.h"
#include "platform/kit_graph.h"
#include "platform/kit_handles.h"
#include "text/text_codes.h"

namespace {
// Reads a signed decimal from the start of a line (stops at anything else).
int ParseLeadingInt(const std::string& s) {
    size_t p = 0;
    bool neg = false;
    if (p < s.size() && (s[p] == '-' || s[p] == '+')) neg = s[p++] == '-';
    int64_t v = 0;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
        v = v * 10 + (s[p++] - '0');
        // Capping after each digit keeps the product within 64 bits however long the number is.
        // Text without digits gives 0.
        if (v > 2147483647LL) v = 2147483647LL;
    }
    return static_cast<int>(neg ? -v : v);
}
}  // namespace

Game_ScrollLayer::Settings Game_ScrollLayer::SettingsOf(Game_State& gs, bool fog) {
    if (fog) return {&gs.fogImage, &gs.fogName, &gs.fogValue62, &gs.fogValue63, &gs.fogValue};
    return {&gs.panoramaImage, &gs.panoramaName, &gs.panoramaValue67, &gs.panoramaValue68, &gs.panoramaValue};
}

bool Game_ScrollLayer::GetSettings(Settings& s) const {
    Game_State* gs = gGameState.get();
    if (!gs) return false;
    s = SettingsOf(*gs, isFog);
    return true;
}

void Game_ScrollLayer::Clear() {
    keepScroll = false;
    // -1 matches the setting for no image, so any other number makes the next Draw load it.
    shownNumber = -1;
    imageSet = -1;
    width = height = 0;
    offsetX = offsetY = accumX = accumY = 0;
}

void Game_ScrollLayer::ChangeImage() {
    TraceCall(isFog ? "Game_Fog::ChangeImage" : "Game_Panorama::ChangeImage");
    Settings s{};
    if (!GetSettings(s)) return;
    // The kept scroll is good for one load and is used up even if that load fails.
    const bool keep = std::exchange(keepScroll, false);
    offsetX = offsetY = accumX = accumY = 0;
    imageSet = -1;
    width = height = 2;
    const int n = *s.number;
    std::string name;
    // -1 means no image, -2 an image given by file name, and 0 or more an entry of type 13 in the
    // system database.
    if (n == -1) {
        s.text->clear();
    } else if (n == -2) {
        name = ConvertControlCodes(*s.text);
    } else {
        Game_Database& sys = SystemDatabase();
        if (sys.TypeCount() > 13 && n >= 0 && n < sys.DataCount(13)) {
            name = sys.ReadString(13, n, 0);
            // Entries with fewer items leave the matching setting as it was.
            if (sys.ItemCount(13) >= 2) *s.speedX = sys.ReadNumber(13, n, 1);
            if (sys.ItemCount(13) >= 3) *s.speedY = sys.ReadNumber(13, n, 2);
            if (sys.TypeCount() > 13 && sys.ItemCount(13) >= 4) *s.parallax = sys.ReadNumber(13, n, 3);
        } else if (n >= 0) {
            // A number past the system database's images: the image is missing.
            ShowErrorBox(true,
                         isFog ? TranslateFormat("フォグ画像%d番に変更されましたが、画像がありません！", {n})
                               : TranslateFormat("遠景画像%d番に変更されましたが、画像がありません！", {n}),
                         "<<ERROR>>", "");
        }
    }
    if (!name.empty()) {
        const int32_t set = LoadMapImage(name, 1, 1, 0, false);
        if (set < 1) {
            ShowErrorBox(true,
                         isFog ? TranslateFormat("フォグ画像%d番に変更されましたが、画像がありません！", {n})
                               : TranslateFormat("遠景画像%d番に変更されましたが、画像がありません！", {n}),
                         name, "");
            s.text->clear();
            // Recorded despite the failure, so that Draw does not try again and show the error on
            // each frame.
            shownNumber = n;
            return;
        }
        imageSet = set;
        KitGetGraphSize((*MapImageSet(set))[0], &width, &height);
        *s.text = name;
    }
    shownNumber = n;
    // Returns before UpdateScroll, which would move the restored scroll on by one step.
    if (keep) {
        // The scroll the layer had before the refused load, as it stood.
        offsetX = keptOffsetX;
        offsetY = keptOffsetY;
        accumX = keptAccumX;
        accumY = keptAccumY;
        return;
    }
    UpdateScroll();
}

void Game_ScrollLayer::KeepScrollForReload(const Game_ScrollLayer& running) {
    // A layer that showed nothing has no scroll to keep: the next image set
    // starts as any does.
    keepScroll = running.shownNumber != -1 && running.imageSet != -1;
    keptOffsetX = running.offsetX;
    keptOffsetY = running.offsetY;
    keptAccumX = running.accumX;
    keptAccumY = running.accumY;
}

// The file text of a by-name request taken apart: a multi-line text leaves
// its first line as the file text and gives the speeds and the parallax; the
// name to load is returned.
std::string Game_ScrollLayer::TakeFileText(const Settings& s, bool fog) {
    // A single line stays in the settings with its control codes; only the returned name has them
    // converted.
    if (s.text->find('\n') == std::string::npos) return ConvertControlCodes(*s.text);
    std::string text = *s.text;
    // The panorama drops every carriage return; the fog keeps them.
    if (!fog) text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    std::vector<std::string> lines;
    size_t pos = 0;
    while (true) {
        const size_t nl = text.find('\n', pos);
        lines.push_back(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    std::string name = ConvertControlCodes(lines[0]);
    *s.text = name;
    // Lines that are absent leave their settings alone. For example the lines sky.png, 8, 0 and 50
    // give speeds 8 and 0 and parallax 50.
    if (lines.size() > 1) *s.speedX = ParseLeadingInt(lines[1]);
    if (lines.size() > 2) *s.speedY = ParseLeadingInt(lines[2]);
    if (lines.size() > 3) *s.parallax = std::clamp(ParseLeadingInt(lines[3]), -999, 999);
    return name;
}

void Game_ScrollLayer::ChangeImageByName() {
    TraceCall(isFog ? "Game_Fog::ChangeImageByName" : "Game_Panorama::ChangeImageByName");
    Settings s{};
    if (!GetSettings(s)) return;
    (isFog ? RunState().fogChanged : RunState().panoramaChanged) = 0;
    // The request flag is already down, so a missing image is reported once per request.
    const std::string name = TakeFileText(s, isFog);
    // shownNumber keeps its old value, so the next Draw sees the difference and ChangeImage clears
    // the layer.
    if (name.empty()) {
        *s.number = -1;
        return;
    }
    if (const int32_t set = LoadMapImage(name, 1, 1, 0, false); set > 0) {
        imageSet = set;
        KitGetGraphSize((*MapImageSet(set))[0], &width, &height);
        offsetX = offsetY = accumX = accumY = 0;
        *s.number = -2;
        // Matches the number just set, so the next Draw does not load the image again.
        shownNumber = -2;
    } else {
        ShowErrorBox(true,
                     isFog ? Translate("フォグ画像が変更されましたが、以下の画像はありません！")
                           : Translate("遠景画像が変更されましたが、以下の画像はありません！"),
                     name, "");
        imageSet = -1;
    }
}

// Applies a waiting by-name request to gs and returns whether there was one. The request flag
// stays up, so the running layer still handles it at its next draw.
bool Game_ScrollLayer::SettleRequestForSave(Game_State& gs, bool fog) {
    if (!(fog ? RunState().fogChanged : RunState().panoramaChanged)) return false;
    const Settings s = SettingsOf(gs, fog);
    // The image itself is not looked for here: a missing one reports itself
    // when the loaded game draws the layer, as the running game reports it at
    // its next draw, and neither shows an image.
    *s.number = TakeFileText(s, fog).empty() ? -1 : -2;
    return true;
}

void Game_ScrollLayer::UpdateScroll() {
    Settings s{};
    if (!GetSettings(s)) return;
    if (*s.number == -1 || imageSet == -1 || width <= 0 || height <= 0) return;
    const Game_Map& map = GameMap();
    // Offsets are in eighths of a pixel, so W and H are one full image.
    const int64_t W = 8LL * width, H = 8LL * height;
    const int fm = mapu::FM();
    int64_t ax = accumX, ay = accumY;
    if (isFog) {
        // The fog's speed is divided by the frame multiplier, the panorama's is multiplied by it.
        // The added image size does not show, since offsets are taken modulo W and H.
        ax += *s.speedX / fm + W;
        ay += *s.speedY / fm + H;
    } else {
        ax += static_cast<int64_t>(*s.speedX) * fm + W;
        ay += static_cast<int64_t>(*s.speedY) * fm + H;
    }
    const int par = *s.parallax;
    // The map scroll is in quarter pixels, so doubling it gives eighths. A parallax of 1 follows
    // the map fully, 2 at half speed, and 0 ignores it.
    int64_t sx = ax + (par != 0 ? (-2LL * map.ScrollX) / par : 0) + map.ShakeOffsetX;
    int64_t sy = ay + (par != 0 ? (-2LL * map.ScrollY) / par : 0) + map.ShakeOffsetY;
    // Lifts a negative sum by whole images, because % would keep the sign: with W at 80, -5
    // becomes 75.
    if (sx < 0) sx += ((-sx) / W + 1) * W;
    if (sy < 0) sy += ((-sy) / H + 1) * H;
    // Takes whole images off the accumulator, which keeps it small without a visible jump.
    if (sx > W) ax += (sx % W) - sx;
    if (sy > H) ay += (sy % H) - sy;
    accumX = static_cast<int32_t>(std::clamp<int64_t>(ax, INT32_MIN, INT32_MAX));
    accumY = static_cast<int32_t>(std::clamp<int64_t>(ay, INT32_MIN, INT32_MAX));
    offsetX = static_cast<int32_t>(sx % W);
    offsetY = static_cast<int32_t>(sy % H);
}

void Game_ScrollLayer::Draw() {
    TraceCall(isFog ? "Game_Fog::Draw" : "Game_Panorama::Draw");
    Settings s{};
    if (!GetSettings(s)) return;
    // The number is handled before the name, so when both changed, the named image is the one left
    // in place.
    if (shownNumber != *s.number) ChangeImage();
    if (isFog ? RunState().fogChanged : RunState().panoramaChanged) ChangeImageByName();
    if (*s.number == -1 || imageSet == -1) return;
    const std::vector<int32_t>* set = MapImageSet(imageSet);
    if (!set) return;
    const int graph = (*set)[0];
    Game_State& gs = *gGameState;
    const int soft = SoftModeFlag != 0 ? 1 : 0;
    if (isFog) {
        const int mode = gs.fogValue64;
        int blend = KIT_BLEND_MUL;
        // Modes below 1 blend normally, 1 adds, 2 subtracts, and any other value multiplies.
        if (mode < 1) blend = soft ? KIT_BLEND_ALPHA : KIT_BLEND_PMA_ALPHA;
        else if (mode == 1) blend = soft ? KIT_BLEND_ADD : KIT_BLEND_PMA_ADD;
        else if (mode == 2) blend = soft ? KIT_BLEND_SUB : KIT_BLEND_PMA_SUB;
        // The strength is held to 0 to 255, or 254 in soft mode.
        KitSetDrawBlendMode(blend, std::max(std::min(255 - soft, gs.fogValue65), 0));
    } else {
        KitSetDrawBlendMode(soft ? KIT_BLEND_ALPHA : KIT_BLEND_PMA_ALPHA, soft ? 254 : 255);
    }
    const int trans = isFog ? 1 : 0;
    const Game_Map& map = GameMap();
    const int scale = std::max(1, varenv::ScreenS());
    const int zoom = map.ZoomPercent;
    const int w = width, h = height;
    // At a combined factor of one the image is copied unscaled, in up to four parts that wrap
    // round the offset. With a width of 320 and ox at 100, 220 columns go to x 100 and the last
    // 100 to x 0.
    if (static_cast<int64_t>(zoom) * scale == 100) {
        const int ox = offsetX / 8, oy = offsetY / 8;
        KitDrawGraphPart(ox, oy, 0, 0, w - ox, h - oy, graph, trans);
        if (ox > 0 && oy > 0) KitDrawGraphPart(0, 0, w - ox, h - oy, ox, oy, graph, trans);
        if (ox > 0) KitDrawGraphPart(0, oy, w - ox, 0, ox, h - oy, graph, trans);
        if (oy > 0) KitDrawGraphPart(ox, 0, 0, h - oy, w - ox, oy, graph, trans);
        return;
    }
    // Rounds to the nearest whole pixel: 12 becomes 16, or 2 pixels, while 11 still gives 1.
    // Rounding up can reach the full width or height, which the checks below turn back to 0.
    if (offsetX % 8 >= 4) offsetX += 8 - offsetX % 8;
    if (offsetY % 8 >= 4) offsetY += 8 - offsetY % 8;
    if (offsetX >= 8 * w) offsetX -= 8 * w;
    if (offsetY >= 8 * h) offsetY -= 8 * h;
    const int ox = offsetX / 8, oy = offsetY / 8;
    // k is the enlargement beyond the screen scale, applied around the zoom centre. With zoom 200,
    // scale 1 and a centre of 160, 160 stays put and 200 moves to 240.
    const double zx = map.ZoomX, zy = map.ZoomY, k = (static_cast<double>(zoom) - 100) * scale / 100.0;
    auto X = [&](double p) { return zm::ClampToInt(std::trunc(p * scale + (p - zx) * k)); };
    auto Y = [&](double p) { return zm::ClampToInt(std::trunc(p * scale + (p - zy) * k)); };
    struct Part {
        int sx, sy, pw, ph, dx, dy;
    };
    const Part parts[4] = {{0, 0, w - ox, h - oy, ox, oy},
                           {w - ox, h - oy, ox, oy, 0, 0},
                           {w - ox, 0, ox, h - oy, 0, oy},
                           {0, h - oy, w - ox, oy, ox, 0}};
    for (const Part& p : parts) {
        // An offset of 0 leaves some parts empty.
        if (p.pw <= 0 || p.ph <= 0) continue;
        const int d = KitDeriveGraph(p.sx, p.sy, p.pw, p.ph, graph);
        if (d == -1) continue;
        // Both edges go through the same rounding, so neighbouring parts meet without a gap or
        // overlap.
        KitDrawGraphStretched(X(p.dx), Y(p.dy), X(p.dx + p.pw), Y(p.dy + p.ph), d, trans);
        // The derived image serves this one draw; kept, such handles would pile up frame by frame.
        KitDeleteHandle(d);
    }
}
