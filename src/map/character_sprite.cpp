/*
 * Draws characters, their shadows and their linked pictures, picking the chip cell from the
 * owner's direction, pattern and movement. A sprite keeps a code instead of a pointer: Owner looks
 * the character up anew among the player, the followers or the map's events. Draw and DrawShadow
 * both go through Prepare, which loads graphics, updates the cell and screen place and sets the
 * blend. Draw then culls, works out flash and cycle colours and lets DrawLayers place the layers.
 * Images come from the shared character cache, addressed by set number, where entry 0 is the whole
 * image and cells start at 1.
 */
#include "map/character_sprite.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "base/game_ini.h"
#include "base/intmath.h"
#include "data/file_access.h"
#include "data/game_state.h"
#include "data/gamedat.h"
#include "map/character.h"
#include "map/game_map.h"
#include "map/map_util.h"
#include "map/player.h"
#include "platform/kit_graph.h"
#include "platform/kit_handles.h"

// Added after the zoom by Draw, DrawShadow and DrawLinkedPictures, so the three shift together and
// the zoom does not scale it.
int32_t CharacterOffsetY = 0;

// The cache is picked by the same flag that LoadCharacterImage loads with; the two must agree, or
// a loaded set would not be found.
Game_GraphicCache& CharacterImageCache() { return GraphicCache(SoftModeFlag == 0); }

// One table of callbacks shared by the sprites. Each callback is tested before use, so one that is
// unset is simply skipped.
SpriteHost& SpriteHooks() {
    static SpriteHost host;
    return host;
}

// Follower codes fall by one per follower, just as their ids do. An event id turns into its index
// in the event list, not into the id itself.
int SpriteCodeOfCharacterId(int characterId) {
    if (characterId == kPlayerId) return kPlayerSpriteCode;
    if (characterId <= kFirstFollowerId && characterId > kFirstFollowerId - kFollowerCount)
        return kFirstFollowerSpriteCode - (kFirstFollowerId - characterId);
    if (characterId >= 0) return GameMap().FindEventIndex(characterId);
    return -1;
}

namespace {

int CodeOf(const Game_Character& c) {
    if (c.IsPlayer) return kPlayerSpriteCode;
    if (c.IsFollower) {
        const auto& f = GamePlayer().Followers;
        // Found by address, so the place in the list counts and not the id; the id is the fallback
        // for a follower that is not in the list.
        for (size_t i = 0; i < f.size(); ++i)
            if (&f[i] == &c) return kFirstFollowerSpriteCode - static_cast<int>(i);
        return SpriteCodeOfCharacterId(c.Id);
    }
    return GameMap().FindEventIndex(c.Id);
}

bool SoftMode() { return SoftModeFlag > 0; }

// Kit blend of a character blend mode (0 alpha, 1 add, 2 subtract, 3
// multiply); -1 for other modes, which leave the blend as it is.
int KitBlendOf(int mode) {
    const bool soft = SoftMode();
    switch (mode) {
    case 0: return soft ? KIT_BLEND_ALPHA : KIT_BLEND_PMA_ALPHA;
    case 1: return soft ? KIT_BLEND_ADD : KIT_BLEND_PMA_ADD;
    case 2: return soft ? KIT_BLEND_SUB : KIT_BLEND_PMA_SUB;
    case 3: return KIT_BLEND_MUL;
    default: return -1;
    }
}

void SetBlend(int mode, int param) {
    const int kit = KitBlendOf(mode);
    // An unknown mode leaves whatever blend was set before.
    if (kit < 0) return;
    param = std::clamp(param, 0, 255);
    // In soft mode full strength is passed as 254, except for multiply.
    if (SoftMode() && param > 254 && kit != KIT_BLEND_MUL) param = 254;
    KitSetDrawBlendMode(kit, param);
}

// p + (p - centre) * (zoom - 100) / 100, in integers.
int Zoomed(int p, int centre, int zoom) {
    // A centre and a zoom from a save may be any int: the product needs more than 64 bits.
    const __int128 v = p + static_cast<__int128>(int64_t{p} - centre) * (int64_t{zoom} - 100) / 100;
    // A point at 200 with the centre at 160 and 150 percent zoom moves to 200 + 40 * 50 / 100 =
    // 220. The value is limited to 64 bits before it is narrowed, since a cast of a larger one
    // would lose its high part.
    return zm::ClampToInt(static_cast<int64_t>(std::clamp<__int128>(v, INT64_MIN, INT64_MAX)));
}
// Keeps the fraction for linked pictures: 101 around 100 at 150 percent gives 101.5, where Zoomed
// gives 101.
double ZoomedD(int p, int centre, int zoom) {
    return p + static_cast<double>(int64_t{p} - centre) * (int64_t{zoom} - 100) / 100.0;
}

int Scale(int v, int zoom) { return static_cast<int>(static_cast<int64_t>(v) * zoom / 100); }

// Sets the brightness from the current tone once the effect passes have changed it: a channel at
// -55 gives 200, one above 0 gives 255.
void ToneBrightness() {
    const auto& t = LiveGameState().toneCurrent;
    if (t[0] > 0 && t[1] > 0 && t[2] > 0) return;
    KitSetDrawBrightness(t[0] <= 0 ? 255 + t[0] : 255, t[1] <= 0 ? 255 + t[1] : 255,
                         t[2] <= 0 ? 255 + t[2] : 255);
}

int Channel(int colour, int shift) { return (colour >> shift) & 0xFF; }

template <typename M>
int32_t ValueOr(const M& m, int32_t key, int32_t fallback) {
    // Uses find, so asking for a layer without an entry does not add one.
    auto it = m.find(key);
    return it == m.end() ? fallback : it->second;
}

}  // namespace

// ---------------------------------------------------------------------------
// Binding
// ---------------------------------------------------------------------------

Game_CharacterSprite::Game_CharacterSprite(Game_Character& owner) : Game_CharacterSprite(CodeOf(owner)) {}

// The player's and followers' codes are negative and kept as given; an event index goes through
// Bind, which also notes the event's id.
Game_CharacterSprite::Game_CharacterSprite(int spriteCode) : ownerCode_(spriteCode) {
    Columns = GameDat().Byte(1) == 4 ? 3 : 6;
    if (spriteCode >= 0) Bind(spriteCode);
}

Game_CharacterSprite::~Game_CharacterSprite() {
    // Graphs built from XY arrays belong to the sprite and are freed with it; sets loaded from
    // files stay in the shared cache.
    for (auto& [layer, graph] : LayerXyGraphs)
        if (graph > 0) KitDeleteSharingGraphs(graph);
    LayerXyGraphs.clear();
}

// Null when the follower list is shorter than the code asks for or the event index is past the
// end, so callers have to test it. The pointer is good only until the lists change.
Game_Character* Game_CharacterSprite::Owner() const {
    if (ownerCode_ == kPlayerSpriteCode) return &GamePlayer();
    if (ownerCode_ <= kFirstFollowerSpriteCode && ownerCode_ > kFirstFollowerSpriteCode - kFollowerCount) {
        auto& f = GamePlayer().Followers;
        const size_t k = static_cast<size_t>(kFirstFollowerSpriteCode - ownerCode_);
        return k < f.size() ? &f[k] : nullptr;
    }
    if (ownerCode_ >= 0) {
        auto& ev = GameMap().Events;
        if (static_cast<size_t>(ownerCode_) < ev.size()) return ev[static_cast<size_t>(ownerCode_)].get();
    }
    return nullptr;
}

// An index outside the event list leaves the old code in place, with OwnerId at -1.
void Game_CharacterSprite::Bind(int eventIndex) {
    OwnerId = -1;
    auto& ev = GameMap().Events;
    if (eventIndex >= 0 && static_cast<size_t>(eventIndex) < ev.size()) {
        ownerCode_ = eventIndex;
        OwnerId = ev[static_cast<size_t>(eventIndex)]->Id;
    }
}

// Null for set 0, negative numbers and sets past the end. The pointer leads into the shared cache,
// so it must not be kept across a load that may add a set.
const std::vector<int32_t>* Game_CharacterSprite::SetEntries(int32_t set) const {
    const Game_GraphicCache& cache = CharacterImageCache();
    if (set < 1 || static_cast<size_t>(set) >= cache.entries.size()) return nullptr;
    return &cache.entries[static_cast<size_t>(set)];
}

// ---------------------------------------------------------------------------
// Cells
// ---------------------------------------------------------------------------

int Game_CharacterSprite::UpdateFrame() {
    Game_Character* o = Owner();
    if (!o) return Cell;
    // The two frames after a move still count as moving, so a character walking on does not flash
    // its standing cell between steps.
    const bool animating = o->Moving || o->MovingLastFrame || o->MovingTwoFramesAgo || o->PixelMoveHold > 0 ||
                           o->AnimationMode == 1;
    // A tile keeps the cell LoadGraphics gave it, and a single-image chip shows cell 1. Neither
    // has directions or takes a forced cell.
    if (TileGraphic != -1 || ChipKind < 0) {
        if (ChipKind == -1) Cell = 1;
        return Cell;
    }
    const int d = o->Direction, p = o->Pattern, C = Columns, CS = ShadowColumns;
    const int n = GameDat().Byte(7) == 5 ? 5 : 3;
    const bool even = d == 2 || d == 4 || d == 6 || d == 8;
    const bool diagonal = d == 1 || d == 3 || d == 7 || d == 9;
    if (!o->EightDirectionChips) {
        // A four-row sheet also draws the diagonals, each in the row its
        // direction gives (1 and 3 the downward row, 7 the right, 9 the upward):
        // a character that faces one from its page, a save or the effect
        // command is never left without a cell. Directions 0, 5 and above 9
        // have no row: the cell stays.
        if (even || diagonal) {
            // 2, 4, 6 and 8 give rows 0 to 3. Division cuts toward zero, so 1 gives -1 / 2 = 0 as
            // well. Facing 6 with 3 columns and pattern 1 is cell 2 * 3 + 1 + 1 = 8.
            const int r = (d - 2) / 2;
            ShadowCell = r * CS + p + 1;
            if (ChipKind == 0) Cell = r * C + p + 1;
            else if (ChipKind == 1) Cell = r * C + (animating ? p + 2 : 1);
            else if (ChipKind == 2) Cell = r * C + (animating ? C / 2 : 0) + p + 1;
        }
    } else if (even) {
        // Straight directions use the left half of the sheet. For kind 2 with 12 columns, facing 4
        // while moving at pattern 2 gives 12 + 3 + 2 + 1 = 18.
        const int r = (d - 2) / 2;
        ShadowCell = r * CS + p + 1;
        if (ChipKind == 0) Cell = r * C + p + 1;
        else if (ChipKind == 1) Cell = r * C + (animating ? p + 2 : 1);
        else if (ChipKind == 2) Cell = r * C + (animating ? n : 0) + p + 1;
    } else if (diagonal) {
        // 1, 3, 7 and 9 give rows 0, 1, 2 and 3, in the right half of the sheet; that is why half
        // the columns are added below.
        const int r = (d + (d < 5 ? -1 : -3)) / 2;
        ShadowCell = r * CS + CS / 2 + p + 1;
        if (ChipKind == 0) Cell = r * C + C / 2 + p + 1;
        else if (ChipKind == 1) Cell = r * C + C / 2 + (animating ? p + 2 : 1);
        else if (ChipKind == 2) Cell = r * C + C / 2 + (animating ? C / 4 : 0) + p + 1;
    }
    // Applied last so that it overrides the walking cell. A number beyond the set is ignored, and
    // the shadow keeps the cell it got from the direction.
    if (o->ForcedCell >= 1) {
        const auto* set = SetEntries(ImageSet);
        if (set && static_cast<size_t>(o->ForcedCell) < set->size()) Cell = o->ForcedCell;
    }
    return Cell;
}

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------

void Game_CharacterSprite::UpdateScreenPosition() {
    Game_Character* o = Owner();
    if (!o) return;
    const Game_Map& map = GameMap();
    // A place at an end of the int range stays at that end when the shake moves it.
    ScreenX = zm::ClampToInt(int64_t{o->GetScreenX(true)} + map.ShakeOffsetX);
    ScreenY = zm::ClampToInt(int64_t{o->GetScreenY(true)} + map.ShakeOffsetY);
    // The shadow and pictures linked with kind -1 use this height; the character itself uses
    // ScreenY.
    BaseScreenY = zm::ClampToInt(int64_t{o->GetBaseScreenY()} + map.ShakeOffsetY);
}

// Shared first half of both drawing calls; true means there is something to draw and the blend is
// set. The order is fixed: the cell depends on the loaded sheet, and the final test on both. bush
// is written only once the opacity is known to be above 0, so callers start it at false.
bool Game_CharacterSprite::Prepare(int eventIndex, bool forDraw, bool drawFlag, bool* bush) {
    auto& events = GameMap().Events;
    // An index in the event list binds the sprite to that event; any other leaves the binding, as
    // the player and followers need.
    if (eventIndex >= 0 && static_cast<size_t>(eventIndex) < events.size()) {
        ownerCode_ = eventIndex;
        OwnerId = events[static_cast<size_t>(eventIndex)]->Id;
        if (forDraw) BoundIndex = eventIndex;
    }
    Game_Character* o = Owner();
    if (!o || GameMap().MapId == -1) return false;
    LoadGraphics(false);
    // Fetched again, since the load may show boxes and touch the character tables.
    o = Owner();
    if (!o || LoadFailed) return false;
    // A shadow needs a base image, a layer and a shadow set; otherwise it is left out before the
    // mask or blend is touched.
    if (!forDraw && (ImageSet == -1 || LayerImageSets.empty() || ShadowImageSet == -1)) return false;
    const SpriteHost& host = SpriteHooks();
    // Modes other than 0 and 1 leave the mask as it stands.
    if (host.maskScreenActive && host.maskScreenActive()) {
        if (o->MaskMode == 0) KitUseMaskScreen(0);
        else if (o->MaskMode == 1) KitUseMaskScreen(1);
    }
    UpdateFrame();
    // Comes after UpdateFrame, so a character that is not to be drawn still has its cell brought
    // up to date.
    if (forDraw && !drawFlag) return false;
    UpdateScreenPosition();
    const int soft = SoftMode() ? 1 : 0;
    const int64_t fade = o->FadeTarget - (static_cast<int64_t>(o->FadeTarget) - o->FadeStart) * o->FadeFramesLeft /
                                             std::max(o->FadeFrames, 1);
    // From 0 toward -100 with 10 of 20 frames left the fade is -50, so a full opacity of 255
    // becomes 205. With no frames left the whole target counts.
    Opacity = static_cast<int32_t>(std::clamp<int64_t>(std::min<int>(255 - soft, o->Opacity) + fade, -255, 510));
    BlendMode = o->BlendMode;
    // A fade can push the sum below 0: that, like 0, draws nothing.
    if (Opacity <= 0) return false;
    *bush = GameMap().IsBushAt(o->X, o->Y) && o->JumpFramesLeft == 0 && o->Height < 1;
    // DrawShadow draws with this blend as it is, so a character in a bush also gets a shadow at a
    // third. DrawLayers sets a blend per layer in its first pass.
    SetBlend(BlendMode, *bush ? Opacity / 3 : Opacity);
    const auto* set = SetEntries(ImageSet);
    // A cell below 1 (a direction byte outside the sheet's rows) draws nothing.
    if (!set || Cell < 1 || static_cast<size_t>(Cell) >= set->size()) return false;
    return true;
}

void Game_CharacterSprite::ApplyLayerBlend(int layer, int pass, bool bushPart) {
    // The second pass adds light at full strength; the layer's own mode and opacity play no part
    // in it.
    if (pass == 1) {
        KitSetDrawBlendMode(SoftMode() ? KIT_BLEND_ADD : KIT_BLEND_PMA_ADD, 255);
        return;
    }
    if (pass != 0) return;
    auto it = LayerImages.find(layer);
    const int layerOpacity = it == LayerImages.end() ? 255 : it->second.Opacity;
    // A character at 200 with a layer at 128 gives 200 * 128 / 255 = 100, and 33 for the part in a
    // bush.
    const int param = static_cast<int>(static_cast<int64_t>(Opacity) * layerOpacity / 255 / (bushPart ? 3 : 1));
    int mode = BlendMode;
    // The character's own blend wins. A layer's MODE counts only while the character uses plain
    // alpha, and just the values 1 to 3.
    if (mode == 0) {
        const int m = it == LayerImages.end() ? -1 : it->second.Mode;
        mode = (m == 1 || m == 2 || m == 3) ? m : 0;
    }
    SetBlend(mode, param);
}

void Game_CharacterSprite::Draw(int eventIndex, bool drawFlag) {
    bool bush = false;
    if (!Prepare(eventIndex, true, drawFlag, &bush)) return;
    Game_Character* o = Owner();
    const Game_Map& map = GameMap();
    const int zoom = map.ZoomPercent;
    const int T = mapu::Tile();
    const int S = std::max(1, varenv::ScreenS());
    const int x = Zoomed(ScreenX, map.ZoomX, zoom);
    const int y = Zoomed(ScreenY, map.ZoomY, zoom);
    const int yb = Zoomed(BaseScreenY, map.ZoomY, zoom);
    if (!NeverCull) {
        // In 64 bits: a place at an end of the int range is far off the screen.
        const int64_t w = Scale(CellWidth, zoom), h = Scale(CellHeight, zoom);
        // Uses the full cell width on both sides, although a layer reaches only half of it, and a
        // tile of margin. The upper edge is tested with the ground height and four tiles, so a
        // character lifted above its place is not dropped early.
        const bool visible = x + w >= -T && x - w <= varenv::ScreenW() / S + T && yb >= -4 * T &&
                             y - h <= varenv::ScreenH() / S + T;
        if (!visible) {
            // Linked pictures may still be on the screen when the character is not, so kinds 0 and
            // 1 are passed on before leaving.
            if (o->HasLinkedPictures) {
                DrawLinkedPictures(0, -1, true);
                DrawLinkedPictures(1, -1, true);
            }
            return;
        }
    }
    const int y2 = y + CharacterOffsetY;
    const bool stretched = !(S == 1 && zoom == 100);
    const bool effect = o->FlashFramesLeft > 0 || o->CycleLength > 0;
    int R = 0, G = 0, B = 0;
    if (effect) {
        // Strengths are in thousandths: 5 of 20 flash frames left gives 250.
        const int64_t f1 = static_cast<int64_t>(o->FlashFramesLeft) * 1000 / std::max(o->FlashFrames, 1);
        int64_t f2 = f1;
        const int64_t len = std::max(o->CycleLength, 1);
        // Mode 0 falls to 0 when the counter reaches the length and rises again beyond it; mode 1
        // only falls. With a length of 20 and a counter of 5, both give 750.
        if (o->CycleMode == 0) f2 = static_cast<int64_t>(std::abs(o->CycleCounter - o->CycleLength)) * 1000 / len;
        else if (o->CycleMode == 1) f2 = static_cast<int64_t>(o->CycleLength - o->CycleCounter) * 1000 / len;
        // A channel of 100 changes nothing. A flash channel of 200 at strength 500 gives 100 * 500
        // / 1000 = 50, times 2.55, cut to 127; the cycle's share is added to it.
        auto part = [&](int shift) {
            const double flash = static_cast<double>(static_cast<int64_t>(Channel(o->FlashColour, shift) - 100) * f1 / 1000) * 2.55;
            const int flashPart = static_cast<int>(flash);
            const double cycle = static_cast<double>(static_cast<int64_t>(Channel(o->CycleValue, shift) - 100) * f2 / 1000) * 2.55;
            return static_cast<int>(cycle + flashPart);
        };
        R = part(16);
        G = part(8);
        B = part(0);
    }
    const int passes = effect ? 2 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        if (effect) {
            if (pass == 0) {
                // Brightness cannot exceed 255, so this pass can only darken: -60 draws at 195,
                // while 127 stays at 255. Lightening is left to the second pass, which adds the
                // image once more at brightness 127.
                KitSetDrawBrightness(std::min(255 + R, 255), std::min(255 + G, 255), std::min(255 + B, 255));
            } else {
                KitSetDrawBlendMode(SoftMode() ? KIT_BLEND_ADD : KIT_BLEND_PMA_ADD, 255);
                KitSetDrawBrightness(std::min(R, 255), std::min(G, 255), std::min(B, 255));
            }
        }
        DrawLayers(pass, bush, stretched, x, y2, zoom);
    }
    // The passes above changed the brightness, which would otherwise carry over to whatever is
    // drawn next.
    if (effect) ToneBrightness();
}

// First works out the place of each drawable layer, then draws them in table order. Cell is at
// least 1 here, as Prepare has checked.
void Game_CharacterSprite::DrawLayers(int pass, bool bush, bool stretched, int x, int y, int zoom) {
    const int T = mapu::Tile();
    const int S = std::max(1, varenv::ScreenS());
    const int strip = T / 2;
    // The placements live in a member that keeps its capacity: no allocation per frame.
    std::vector<LayerPlace>& places = places_;
    // Sized for every layer, but skipped layers leave no gap: only the first count places are
    // filled and drawn.
    places.resize(LayerImageSets.size());
    int count = 0;
    for (const auto& [layer, set] : LayerImageSets) {
        if (set == -1) continue;
        const std::vector<int32_t>* cells = nullptr;
        auto li = LayerImages.find(layer);
        // The filtered copy takes the place of the shared set once it has at least one cell.
        if (li != LayerImages.end() && li->second.FilteredGraph != -1 && li->second.Cells.size() > 1) cells = &li->second.Cells;
        else cells = SetEntries(set);
        if (!cells || cells->size() < 2) continue;
        const int ox = li == LayerImages.end() ? 0 : Scale(li->second.OffsetX, zoom);
        const int oy = li == LayerImages.end() ? 0 : Scale(li->second.OffsetY, zoom);
        const int hw = Scale(ValueOr(LayerHalfWidths, layer, 0), zoom);
        const int lh = Scale(ValueOr(LayerHeights, layer, 0), zoom);
        // In 64 bits: a place at an end of the int range (where a long jump's
        // arc lifts a character) lies far off the screen; a layer whose edges
        // do not fit an int once scaled is not drawn.
        const int64_t left = int64_t{x} + ox - hw, top = int64_t{y} + oy - lh;
        const int64_t right = int64_t{x} + ox + hw, bottom = int64_t{y} + oy;
        // Half the int range divided by the screen scale, so multiplying an edge by S below cannot
        // overflow.
        const int64_t far = INT32_MAX / (2 * int64_t{S});
        if (std::min({left, top, right, bottom}) < -far || std::max({left, top, right, bottom}) > far) continue;
        // A layer with fewer cells shows its last one. An overlay cut whole has just cell 1, so it
        // shows that in any direction.
        const size_t idx = static_cast<size_t>(std::min<int64_t>(Cell, static_cast<int64_t>(cells->size()) - 1));
        LayerPlace& pl = places[static_cast<size_t>(count++)];
        pl.layer = layer;
        pl.whole = (*cells)[0];
        pl.cell = (*cells)[idx];
        pl.left = static_cast<int>(left);
        pl.top = static_cast<int>(top);
        pl.right = static_cast<int>(right);
        pl.bottom = static_cast<int>(bottom);
        pl.columns = std::max(1, ValueOr(LayerColumns, layer, 1));
        pl.cellW = ValueOr(LayerCellWidths, layer, 0);
        pl.cellH = ValueOr(LayerCellHeights, layer, 0);
        // Counted from 0, for finding the cell inside the whole image; a layer of one column uses
        // its first cell.
        pl.cellIndex = (pl.columns == 1 ? 1 : Cell) - 1;
    }
    if (!bush) {
        for (int i = 0; i < count; ++i) {
            const LayerPlace& pl = places[static_cast<size_t>(i)];
            ApplyLayerBlend(pl.layer, pass, false);
            if (!stretched) KitDrawGraph(pl.left, pl.top, pl.cell, 1);
            else KitDrawGraphStretched(pl.left * S, pl.top * S, pl.right * S, pl.bottom * S, pl.cell, 1);
        }
        return;
    }
    // In a bush: the lowest half tile at a third of the opacity, then the rest.
    auto part = [&](const LayerPlace& pl, int sy, int h, int dTop, int dBottom) {
        if (h <= 0 || pl.cellW <= 0) return;
        // Index 7 in a sheet of 3 columns lies in column 1, and the callers put it in row 2.
        const int sx = (pl.cellIndex % pl.columns) * pl.cellW;
        if (!stretched) {
            KitDrawGraphPart(pl.left, dTop, sx, sy, pl.cellW, h, pl.whole, 1);
            return;
        }
        // The stretched call takes a graph, not a part of one, so a view of the strip is made for
        // this draw and deleted right after it.
        const int view = KitDeriveGraph(sx, sy, pl.cellW, h, pl.whole);
        if (view == -1) return;
        KitDrawGraphStretched(pl.left * S, dTop * S, pl.right * S, dBottom * S, view, 1);
        KitDeleteHandle(view);
    };
    for (int i = 0; i < count; ++i) {
        const LayerPlace& pl = places[static_cast<size_t>(i)];
        ApplyLayerBlend(pl.layer, pass, true);
        // Not more than the cell is high: with tiles of 32 a cell of 48 is split into 16 below and
        // 32 above, and a cell of 10 has no upper part.
        const int h = std::min(strip, pl.cellH);
        const int rowTop = (pl.cellIndex / pl.columns) * pl.cellH;
        const int dTop = stretched ? pl.bottom - Scale(h, zoom) : pl.bottom - h;
        part(pl, rowTop + pl.cellH - h, h, dTop, pl.bottom);
    }
    for (int i = 0; i < count; ++i) {
        const LayerPlace& pl = places[static_cast<size_t>(i)];
        ApplyLayerBlend(pl.layer, pass, false);
        const int h = std::min(strip, pl.cellH);
        const int upper = pl.cellH - h;
        const int rowTop = (pl.cellIndex / pl.columns) * pl.cellH;
        // When stretched, this is the same sum as the top of the lower strip, so rounding leaves
        // neither a gap nor an overlap between the two.
        const int dBottom = stretched ? pl.bottom - Scale(h, zoom) : pl.top + upper;
        part(pl, rowTop, upper, pl.top, dBottom);
    }
}

void Game_CharacterSprite::DrawShadow(int eventIndex) {
    bool bush = false;
    if (!Prepare(eventIndex, false, true, &bush)) return;
    const auto* set = SetEntries(ShadowImageSet);
    if (!set || set->size() < 2) return;
    // The shadow sheet may have fewer cells than the chip asks for; its nearest cell is used.
    ShadowCell = std::clamp<int32_t>(ShadowCell, 1, static_cast<int32_t>(set->size()) - 1);
    if (GameDat().Byte(5) != 1) return;
    Game_Character* o = Owner();
    const Game_Map& map = GameMap();
    const int zoom = map.ZoomPercent;
    const int H = std::max(o->Height, 0);
    const int sw = Scale(ShadowHalfWidth, zoom), sh = Scale(ShadowHeight, zoom);
    const int x = Zoomed(ScreenX, map.ZoomX, zoom);
    const int yb = Zoomed(BaseScreenY, map.ZoomY, zoom) + CharacterOffsetY;
    // The shadow shrinks as the character rises. With a half width of 16 and a height of 40, k is
    // min(8, 5) = 5 and m is min(12, 10) = 10, so its width goes from 32 to 12. The limits keep
    // some width at any height.
    const int k = std::min(sw / 2, H / 8), m = std::min(4 * sw / 5, H / 4);
    int x1 = x - sw + m, y1 = yb - sh + k, x2 = x + sw - m, y2 = yb - k;
    const int S = varenv::ScreenS();
    if (S >= 2) {
        x1 *= S;
        y1 *= S;
        x2 *= S;
        y2 *= S;
    }
    KitDrawGraphStretched(x1, y1, x2, y2, (*set)[static_cast<size_t>(ShadowCell)], 1);
}

void Game_CharacterSprite::DrawLinkedPictures(int kind, int picture, bool all, bool render) {
    Game_Character* o = Owner();
    if (!o) return;
    // Kinds run from -1 to 2 and are stored at 0 to 3.
    auto slot = [](int k) { return static_cast<size_t>(k + 1); };
    if (all) {
        if (kind < -1 || kind > 2) return;
        if (!o->HasLinkedPictures || o->LinkedPictures[slot(kind)].empty()) return;
    } else {
        int found = -2;
        // For a single picture the kind passed in is ignored: the first kind whose table holds the
        // number takes its place.
        for (int k = -1; k <= 2 && found == -2; ++k)
            if (o->LinkedPictures[slot(k)].count(picture)) found = k;
        if (found == -2) return;
        kind = found;
    }
    const SpriteHost& host = SpriteHooks();
    if (!host.drawLinkedPictures) return;
    // Worked out anew, because Prepare may have returned before doing it for a character that is
    // not drawn.
    UpdateScreenPosition();
    const Game_Map& map = GameMap();
    const int zoom = map.ZoomPercent;
    const double ax = ZoomedD(ScreenX, map.ZoomX, zoom);
    const double ay = (kind == -1 ? ZoomedD(BaseScreenY, map.ZoomY, zoom) : ZoomedD(ScreenY, map.ZoomY, zoom)) +
                      CharacterOffsetY;
    const auto& links = o->LinkedPictures[slot(kind)];
    // Kind 2 hands over the one picture asked for; the other kinds pass their whole table, even
    // for a single number.
    if (kind == 2 && !all) {
        const PictureLinks one{{picture, links.at(picture)}};
        host.drawLinkedPictures(one, o->Id, ax, ay, zoom, kind, render);
    } else {
        host.drawLinkedPictures(links, o->Id, ax, ay, zoom, kind, render);
    }
}
