#include "core/picture_link.h"

#include "core/frame_update.h"
#include "base/game_ini.h"
#include "input/input.h"
#include "interp/interp_internal.h"
#include "interp/interpreter.h"
#include "map/character_sprite.h"
#include "map/game_map.h"
#include "map/player.h"
#include "map/scene.h"
#include "media/masks.h"
#include "media/picture_host.h"
#include "text/text_renderer.h"
#include "data/game_state.h"
#include "data/variables.h"
#include "data/variables_env.h"

namespace {

struct KeptTextRenderer final : PictureTextLayout {
    Game_TextRenderer r;
    std::unique_ptr<PictureTextLayout> Clone() const override { return std::make_unique<KeptTextRenderer>(*this); }
};

// The picture's renderer, made at its first use; a new text is laid out afresh
// (with the colour table of the moment) at the next pass.
Game_TextRenderer& KeptRenderer(PictureText& t) {
    auto* kept = static_cast<KeptTextRenderer*>(t.renderer.get());
    if (!kept) {
        auto made = std::make_unique<KeptTextRenderer>();
        kept = made.get();
        kept->r.ReplayUnchangedPasses = 1;
        t.renderer.reset(std::move(made));
        t.newText = 1;
    }
    Game_TextRenderer& r = kept->r;
    if (t.newText) {
        t.newText = 0;
        r.SourceText = TextBuffer(t.sourceText.share());  // shared, not copied
        r.LaidOutText.clear();
        r.ColoursDirty = 1;
    }
    r.MapEventId = t.location.mapEvent;
    r.MapId = t.location.mapId;
    r.CommonEventId = t.location.commonEvent;
    r.LineNumber = t.location.line;
    // The picture counts the pause down every frame, drawn or not: a measure
    // (a move of a picture not drawn meanwhile) stops at a pause only while it
    // still runs, as a drawing pass does.
    r.PauseFrames = t.pauseFrames;
    r.WaitingForKey = static_cast<uint8_t>(t.waitingForKey != 0);
    // A picture drawn without smoothing stays so after its sharp inline images.
    r.SharpFilterAfterImages = t.nearestFilter == 1 ? 1 : 0;
    return r;
}

}  // namespace

uint64_t TextPictureLayoutPasses(const Game_Picture& p) {
    const auto* kept = static_cast<const KeptTextRenderer*>(p.textRenderer.renderer.get());
    return kept ? kept->r.LayoutPasses : 0;
}

uint64_t TextPictureWalkedBytes(const Game_Picture& p) {
    const auto* kept = static_cast<const KeptTextRenderer*>(p.textRenderer.renderer.get());
    return kept ? kept->r.WalkedBytes : 0;
}

bool TextPicturesShareLayout(const Game_Picture& a, const Game_Picture& b) {
    const auto* ka = static_cast<const KeptTextRenderer*>(a.textRenderer.renderer.get());
    const auto* kb = static_cast<const KeptTextRenderer*>(b.textRenderer.renderer.get());
    if (!ka || !kb || !ka->r.SourceText.buffer()) return false;
    const Game_TextRenderer &x = ka->r, &y = kb->r;
    return x.SourceText.buffer() == y.SourceText.buffer() && x.WorkingText.buffer() == y.WorkingText.buffer() &&
           x.LineWidths.buffer() == y.LineWidths.buffer() && x.LineTops.buffer() == y.LineTops.buffer() &&
           x.LineHeights.buffer() == y.LineHeights.buffer() && x.LineWidthsRaw.buffer() == y.LineWidthsRaw.buffer();
}

void MarkTextPictureColoursDirty() {
    for (Game_Picture& p : Pictures().pictures)
        if (auto* kept = static_cast<KeptTextRenderer*>(p.textRenderer.renderer.get())) kept->r.ColoursDirty = 1;
}

void InstallPictureHooks() {
    PictureHost& h = PictureHooks();
    h.mapScrollX = [] { return GameMap().ScrollX; };
    h.mapScrollY = [] { return GameMap().ScrollY; };
    h.mapWidthTiles = [] { return GameMap().GetWidth(); };
    h.mapHeightTiles = [] { return GameMap().GetHeight(); };
    h.mapId = [] { return GameMap().MapId; };
    h.mapLoopsHorizontally = [] { return GameMap().LoopX ? 1 : 0; };
    h.mapLoopsVertically = [] { return GameMap().LoopY ? 1 : 0; };
    // The game state's setting for pictures shown from now on (system value
    // 123: 1 draws them without smoothing), and the filter put back after them.
    h.drawFilterSetting = [] { return gGameState ? gGameState->value123 : 0; };
    h.defaultDrawFilter = [] { return DefaultDrawFilter; };
    h.softMode = [] { return SoftModeFlag > 0 ? 1 : 0; };
    // Text pictures type at the game's default typing speed (system value 11).
    h.defaultTextSpeed = [] { return LiveVariables().GetSystemVariable(11); };
    h.mousePosition = [](int* x, int* y) {
        *x = GameInput().mouseX;
        *y = GameInput().mouseY;
    };
    // The debug window's log is the test-play log of the interpreter.
    h.debugWindowOn = [] { return varenv::TestPlay(); };
    h.pictureWatched = [](int number) { return interp::WatchedPictures().count(number) != 0; };
    h.debugLog = [](const std::string& line) { interp::DebugLog(line); };
    // Pictures linked to characters: the scene's sprites give the anchors.
    h.drawLinkedPictureAt = [](int characterId, int number, bool draw) {
        MapScene().UpdateLinkedPicture(characterId, number, draw);
    };
    h.characterLinksPicture = [](int characterId, int number, int linkType) {
        if (linkType < 0 || linkType > 3) return false;
        const Game_Character* c = nullptr;
        if (characterId == kPlayerId) c = &GamePlayer();
        else if (characterId <= kFirstFollowerId && characterId > kFirstFollowerId - kFollowerCount) {
            const size_t k = static_cast<size_t>(kFirstFollowerId - characterId);
            if (k < GamePlayer().Followers.size()) c = &GamePlayer().Followers[k];
        } else if (characterId >= 0) {
            c = GameMap().FindEvent(characterId);
        }
        return c && c->LinkedPictures[static_cast<size_t>(linkType)].count(number) != 0;
    };
    h.loadedLinkZoom = [](std::unordered_set<int32_t>* zoomed, std::array<int32_t, 3>* mapZooms,
                          std::unordered_map<int32_t, int64_t>* draws) {
        // A picture linked with the value 0 draws at the map's zoom (the
        // other values keep its own size). The characters' link flags are
        // set again later: every table is walked. Each table that holds a
        // picture draws it once a frame, whatever its value.
        auto take = [zoomed, draws](const Game_Character& c) {
            for (const PictureLinks& links : c.LinkedPictures)
                for (const auto& [number, value] : links) {
                    if (value == 0) zoomed->insert(number);
                    ++(*draws)[number];
                }
        };
        take(GamePlayer());
        for (const Game_Character& f : GamePlayer().Followers) take(f);
        for (const auto& e : GameMap().Events)
            if (e) take(*e);
        const Game_Map& map = GameMap();
        *mapZooms = {map.ZoomPercent, map.ZoomTargetPercent, map.ZoomStartPercent};
    };
    SpriteHost& s = SpriteHooks();
    s.maskScreenActive = [] { return MaskScreenActive == 1; };
    s.drawLinkedPictures = [](const PictureLinks& links, int characterId, double x, double y,
                              double zoom, int kind, bool render) {
        Pictures().DrawCharacterLinkedPictures(links, characterId, x, y, zoom, kind, render);
    };
    s.linkPictureToCharacter = [](int picture, int characterId, int linkType) {
        if (Game_Picture* p = Pictures().Find(picture)) p->LinkToCharacter(characterId, linkType);
    };
    s.unlinkCharacterFromPictures = [](int picture, bool every, int characterId) {
        if (!every) {
            if (Game_Picture* p = Pictures().Find(picture)) p->UnlinkCharacter(characterId);
            return;
        }
        for (Game_Picture& p : Pictures().pictures) p.UnlinkCharacter(characterId);
    };
    // The file search's second try: the name expanded, then a path again (the
    // store's backslash marks back into backslashes).
    h.expandName = [](const std::string& name) {
        Game_Interpreter* in = CurrentInterpreter();
        return in ? ExpandEventPath(name, in->mapEventId, in->commonEventId, in->mapId)
                  : ExpandEventPath(name, -1, -1, GameMap().MapId);
    };
    // Text pictures through the text renderer: each text picture keeps one
    // renderer (made at its first measure, dropped when it shows an image),
    // which lays a new text out at the show or after a load and keeps its
    // layout, line metrics, speed, sound and speed marks and reported boxes
    // from frame to frame. The picture owns the typing: it advances the
    // progress and counts the pause down every frame; each pass (measure or
    // draw) takes the pause and key wait in, and each drawing pass the
    // progress, handing back the stops taken and the speed the text's codes set.
    h.measureText = [](PictureText& t, int* w, int* hgt) {
        Game_TextRenderer& r = KeptRenderer(t);
        r.MeasureText(*w, *hgt);
        // Until a drawing pass says where the typing stands, "typing finished"
        // counts what the measure found: every mark and the third byte of
        // each three-byte character take no typing time.
        if (t.workingSize < 0) {
            t.uncountedBytes = r.UncountedBytes;
            t.workingSize = static_cast<int64_t>(r.WorkingText.size());
        }
    };
    h.drawText = [](PictureText& t, double rateX, double rateY, double angle, int, int) {
        Game_TextRenderer& r = KeptRenderer(t);
        r.Speed = t.speed;
        r.Progress = t.progress;
        r.PreviousProgress = t.previousProgress;
        r.OriginX = static_cast<float>(t.originX);
        r.OriginY = static_cast<float>(t.originY);
        const int s = varenv::ScreenS();
        r.Draw(rateX / s, rateY / s, true, angle);
        t.speed = r.Speed;
        t.progress = r.Progress;
        t.pauseFrames = r.PauseFrames;
        t.waitingForKey = r.WaitingForKey;
        t.uncountedBytes = r.UncountedBytes;
        t.workingSize = static_cast<int64_t>(r.WorkingText.size());
    };
}
