// Game_MapScene::Draw: one frame of the map in its layer order.
#include "map/scene_draw.h"

#include <algorithm>

#include "base/call_trace.h"
#include "base/game_ini.h"
#include "data/file_access.h"
#include "data/game_state.h"
#include "data/gamedat.h"
#include "map/game_map.h"
#include "map/map_host.h"
#include "map/map_util.h"
#include "map/player.h"
#include "map/scene.h"
#include "map/scene_settings.h"
#include "map/tile_renderer.h"
#include "media/picture.h"
#include "platform/kit_graph.h"

namespace {
SceneStepObserver gObserver = nullptr;
SceneDrawState gDrawState;

// Reports a step before it is carried out at most call sites, and does nothing while no observer
// is set.
void Note(SceneStep step, int a = 0, int b = 0) {
    if (gObserver) gObserver(step, a, b);
}

// ---- the character sprites -------------------------------------------------------
bool SpriteHasSprite(int code) { return MapScene().SpriteForCode(code) != nullptr; }
// The sprite is looked up by code at each call, so nothing here holds a pointer that Rebuild or
// RemoveEventSprite could leave dangling. A code without a sprite draws nothing.
void SpriteDraw(int code, int eventIndex) {
    if (Game_CharacterSprite* s = MapScene().SpriteForCode(code)) s->Draw(eventIndex, true);
}
void SpriteDrawShadow(int code, int eventIndex) {
    if (Game_CharacterSprite* s = MapScene().SpriteForCode(code)) s->DrawShadow(eventIndex);
}
void SpriteDrawLinked(int code, int kind) {
    if (Game_CharacterSprite* s = MapScene().SpriteForCode(code)) s->DrawLinkedPictures(kind, -1, true);
}
bool SpriteNeverCull(int code) {
    const Game_CharacterSprite* s = MapScene().SpriteForCode(code);
    return s && s->NeverCull;
}

SceneCharacterOps DefaultOps() {
    SceneCharacterOps ops;
    ops.hasSprite = SpriteHasSprite;
    ops.draw = SpriteDraw;
    ops.drawShadow = SpriteDrawShadow;
    ops.drawLinkedPictures = SpriteDrawLinked;
    ops.neverCull = SpriteNeverCull;
    return ops;
}
// A replaceable table: callers may swap single functions through GetSceneCharacterOps, and the
// drawing helpers below test each pointer before they call it.
SceneCharacterOps gOps = DefaultOps();

// Created on first use and then kept at one address. Rebuild hands RunState pointers to the
// panorama and fog inside it, and ResetMapScene assigns new contents instead of a new object, so
// those pointers stay valid.
std::unique_ptr<MapSceneLayers> gLayers;

// Both host hooks are optional; with neither set, drawing goes on.
bool StopDrawing() {
    const MapHost& host = GetMapHost();
    if (host.stopLogic && host.stopLogic()) return true;
    if (host.gameState && host.gameState() == -1) return true;
    return false;
}
}  // namespace

SceneCharacterOps& GetSceneCharacterOps() { return gOps; }
void ResetSceneCharacterOps() { gOps = DefaultOps(); }
void SetSceneStepObserver(SceneStepObserver observer) { gObserver = observer; }

MapSceneLayers& SceneLayers() {
    if (!gLayers) gLayers = std::make_unique<MapSceneLayers>();
    return *gLayers;
}

SceneDrawState& SceneDrawSettings() { return gDrawState; }
int SceneDrawState::SmoothTileMode() const { return gGameState ? gGameState->value122 : 0; }
int SceneDrawState::TileImageMode() const { return gGameState ? gGameState->tileDrawingSwitch : 0; }
int SceneDrawState::TileMaskMode() const { return gGameState ? gGameState->tileMaskMode : -1; }

namespace {
// Draw brightness from the screen tone: 255 + t for each channel at or below
// 0, 255 for the others; nothing when every channel brightens.
void ToneBrightness() {
    if (!gGameState) return;
    const auto& t = gGameState->toneCurrent;
    // Returning here leaves the brightness set before in force, which Draw relies on for its
    // characters. Otherwise a tone of -55, 20, 0 gives 200, 255, 255.
    if (t[0] > 0 && t[1] > 0 && t[2] > 0) return;
    const int r = t[0] <= 0 ? 255 + t[0] : 255, g = t[1] <= 0 ? 255 + t[1] : 255, b = t[2] <= 0 ? 255 + t[2] : 255;
    KitSetDrawBrightness(r, g, b);
    Note(SceneStep::ToneBrightness, r, g);
}

bool Layered() { return GameDat().Byte(35) == 1; }

// Map layer list k (1..5), or the band of layer keys the unlayered mode
// draws at that place (lists 2 and 3 only).
void PictureList(int k) {
    // Indexed by k, with entry 0 as filler. Band -2 changes its place with the mode: layered it is
    // list 4, drawn after the characters, and unlayered it is list 2, drawn before the lower
    // tiles.
    static constexpr int kLayeredBand[6] = {0, -3, -4, -1, -2, -5};
    if (Layered()) {
        Note(SceneStep::PictureList, k);
        DrawPictureBand(kLayeredBand[k]);
    } else if (k == 2 || k == 3) {
        Note(SceneStep::PictureList, k);
        DrawPictureBand(k == 2 ? -2 : -1);
    }
}

int EventIndexOf(int code) {
    if (code < 0) return -1;
    const Game_Map& map = GameMap();
    if (static_cast<size_t>(code) >= map.Events.size()) return -1;
    // Goes from the table index through the event's id back to an index, so the result is the one
    // the map has registered for that id, or -1 when it has none.
    const auto it = map.EventIndexById.find(map.Events[static_cast<size_t>(code)]->Id);
    return it == map.EventIndexById.end() ? -1 : it->second;
}

bool HasSprite(int code) {
    // Keeps the row codes (-19 and below) and the unused range -9 to -1 away from the hook; event
    // indexes and the party codes from -10 down pass.
    if (code <= -19 || (code >= -9 && code <= -1)) return false;
    return gOps.hasSprite && gOps.hasSprite(code);
}
void DrawCharacter(int code) {
    const int e = EventIndexOf(code);
    Note(SceneStep::Character, code, e);
    if (gOps.draw) gOps.draw(code, e);
}
void DrawShadow(int code) {
    Note(SceneStep::Shadow, code);
    if (gOps.drawShadow) gOps.drawShadow(code, EventIndexOf(code));
}
void DrawLinked(int code, int kind) {
    Note(SceneStep::LinkedPictures, code, kind);
    if (gOps.drawLinkedPictures) gOps.drawLinkedPictures(code, kind);
}

// Characters outside the sorted rows get no shadow, and their sprite is drawn only when it is
// marked as never culled. Their linked pictures of kinds 0 and 1 are drawn either way. With
// toneFirst the tone is set just before the sprite, otherwise after the pictures, where it applies
// to what is drawn next.
void DrawOutsideList(const Game_RowSorter::Rows& rows, bool toneFirst) {
    for (const auto& [row, codes] : rows)
        for (int code : codes) {
            if (!HasSprite(code)) continue;
            DrawLinked(code, 0);
            if (gOps.neverCull && gOps.neverCull(code)) {
                if (toneFirst) ToneBrightness();
                DrawCharacter(code);
            }
            DrawLinked(code, 1);
            if (!toneFirst) ToneBrightness();
        }
}
}  // namespace

void Game_MapScene::Draw() {
    TraceCall("Game_MapScene::Draw");
    Game_Map& map = GameMap();
    if (!map.HasMap()) return;
    MapSceneLayers& L = SceneLayers();
    Game_TileRenderer& tiles = TileRenderer();
    const bool smooth = gDrawState.SmoothTileMode() == 1;
    // 1-4. Tone, picture list 1, the panorama, pictures below the tiles.
    ToneBrightness();
    PictureList(1);
    Note(SceneStep::Panorama);
    L.panorama.Draw();
    PictureList(2);
    // 5. The lower tiles.
    ToneBrightness();
    KitSetDrawFilterMode(smooth ? KIT_FILTER_ANISOTROPIC : KIT_FILTER_NEAREST);
    tiles.MarkWindowStale();
    // The map's scroll counts in quarters of the renderer's unit; the sorter's scroll below is
    // divided the same way so that rows and tiles agree.
    tiles.scrollX = map.ScrollX / 4;
    tiles.scrollY = map.ScrollY / 4;
    Note(SceneStep::Tiles, 0, -1);
    tiles.DrawLayers(0, -1);
    // Smoothing ends with the tiles, so the pictures that follow are drawn with the nearest
    // filter.
    KitSetDrawFilterMode(KIT_FILTER_NEAREST);
    // 6-7. Pictures above the lower tiles, pictures linked to characters.
    PictureList(3);
    {
        if (HasSprite(-10)) DrawLinked(-10, -1);
        for (int k = 0; k < 5; ++k)
            if (HasSprite(-11 - k)) DrawLinked(-11 - k, -1);
        for (size_t i = 0; i < EventSprites.size(); ++i) DrawLinked(static_cast<int>(i), -1);
    }
    // 8. The sorter and the characters' brightness.
    KitSetDrawFilterMode(smooth ? KIT_FILTER_BILINEAR : KIT_FILTER_NEAREST);
    ToneBrightness();
    Note(SceneStep::SorterBuild);
    // Build reads the tile renderer's firstRow in two of its modes, so it comes after the renderer
    // has received this frame's scroll.
    L.sorter.Build();
    int charRgb[3] = {255, 255, 255};
    if (gGameState) gGameState->DrawScreenTone(false, false, charRgb);
    // 9. The sorter's scroll.
    const int hT = map.GetHeight() * mapu::Tile();
    int y = map.ScrollY / 4;
    // Needs a map height above 0, since the height is the divisor here.
    y %= hT;
    if (gDrawState.TileImageMode() == 0) {
        while (y < 0) y += hT;
    } else {
        // The limit is the map height less the screen height: 20 tiles of 32 and a screen of 240
        // give 400, so a scroll of 500 becomes -140. Next accepts a negative scroll; in mode 0 the
        // value is wrapped to 0 or more instead.
        const double limit = (map.GetHeight() - static_cast<double>(varenv::ScreenH()) / mapu::Tile()) * mapu::Tile();
        while (y > limit) y -= hT;
    }
    // 10. Characters behind the top of the screen.
    DrawOutsideList(L.sorter.behind, false);
    // 11. The rows.
    std::vector<int>& codes = L.codes;
    codes.clear();
    // All codes are collected first because the loop below looks both back and ahead from each row
    // code. The closing -1 is not stored.
    for (int c = L.sorter.Next(y); c != -1; c = L.sorter.Next(y)) codes.push_back(c);
    const size_t n = codes.size();
    for (size_t i = 0; i < n; ++i) {
        // A stop leaves the frame unfinished: the remaining rows, the far characters, the last
        // picture lists, the topmost tiles and the fog are all skipped.
        if (StopDrawing()) return;
        const int c = codes[i];
        // Holds for a character only when ToneBrightness then sets nothing, as when all three tone
        // channels are above 0.
        KitSetDrawBrightness(charRgb[0], charRgb[1], charRgb[2]);
        if (c >= -18) {
            if (!HasSprite(c)) continue;
            ToneBrightness();
            DrawCharacter(c);
            continue;
        }
        // Next returns a row code after each row it leaves, so the run found here is one row of
        // one list. For the codes -19, 3, -10, -1005 the first entry draws the shadows and then
        // the kind 0 pictures of 3 and -10, the next two draw the sprites, and -1005 draws their
        // kind 1 pictures before tile row 5.
        size_t first = i;
        while (first > 0 && codes[first - 1] > -19) --first;
        for (size_t j = first; j < i; ++j)
            if (HasSprite(codes[j])) DrawLinked(codes[j], 1);
        // -19 stands for no tiles, yet the steps around it still run, so characters between such
        // codes keep their shadows and pictures.
        if (c != -19) {
            ToneBrightness();
            Note(SceneStep::Tiles, 1, -1000 - c);
            tiles.DrawLayers(1, -1000 - c);
        }
        size_t end = i + 1;
        while (end < n && codes[end] > -19) ++end;
        // A separate loop from the pictures below, so that no shadow in the row falls on a
        // neighbour's kind 0 picture.
        for (size_t j = i + 1; j < end; ++j)
            if (HasSprite(codes[j])) DrawShadow(codes[j]);
        for (size_t j = i + 1; j < end; ++j)
            if (HasSprite(codes[j])) DrawLinked(codes[j], 0);
    }
    // 12. Characters far below the screen.
    DrawOutsideList(L.sorter.far, true);
    // 13-16. List 4, the topmost tiles, list 5, the fog.
    PictureList(4);
    ToneBrightness();
    Note(SceneStep::Tiles, 2, -1);
    // Pass 2 comes after the rows, so its tiles also cover the characters of the list drawn above
    // all.
    tiles.DrawLayers(2, -1);
    PictureList(5);
    Note(SceneStep::Fog);
    L.fog.Draw();
}
