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
    SpriteHost& s = SpriteHooks();
    s.maskScreenActive = [] { return MaskScreenActive == 1; };
    s.drawLinkedPictures = [](const std::map<int32_t, int32_t>& links, int characterId, double x, double y,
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
    // Text pictures through the text renderer: a renderer made for the pass
    // lays the picture's text out and draws it up to the typing progress. The
    // picture keeps the typing stops between passes: a pause code holds the
    // typing for its frames (counted down by the picture's update), a key-wait
    // code holds it until the text is shown anew.
    h.measureText = [](PictureText& t, int* w, int* hgt) {
        Game_TextRenderer r;
        r.SourceText = t.sourceText;
        r.MapEventId = t.location.mapEvent;
        r.CommonEventId = t.location.commonEvent;
        r.LineNumber = t.location.line;
        r.ShowAll = 1;
        r.ResetLayout();
        r.SoundMarks = t.soundMarks;
        r.KeepReportedBoxes(t.reportedBoxes);
        r.MeasureText(*w, *hgt);
        t.soundMarks = r.SoundMarks;
        t.reportedBoxes = r.ReportedBoxes();
    };
    h.drawText = [](PictureText& t, double rateX, double rateY, double angle, int, int) {
        Game_TextRenderer r;
        r.SourceText = t.sourceText;
        r.MapEventId = t.location.mapEvent;
        r.CommonEventId = t.location.commonEvent;
        r.LineNumber = t.location.line;
        r.ShowAll = static_cast<uint8_t>(t.showAll);
        r.Speed = t.speed;
        r.ResetLayout();
        r.SoundMarks = t.soundMarks;
        r.KeepReportedBoxes(t.reportedBoxes);
        if (!t.showAll) {
            r.Progress = t.progress;
            r.PreviousProgress = t.previousProgress;
        }
        r.PauseStopPos = t.pauseStopPos;
        r.PauseFrames = t.pauseFrames;
        r.WaitStopPos = t.waitStopPos;
        r.WaitingForKey = static_cast<uint8_t>(t.waitingForKey != 0);
        r.OriginX = static_cast<float>(t.originX);
        r.OriginY = static_cast<float>(t.originY);
        // A picture drawn without smoothing stays so after its sharp inline images.
        r.SharpFilterAfterImages = t.nearestFilter == 1 ? 1 : 0;
        const int s = varenv::ScreenS();
        r.Draw(rateX / s, rateY / s, true, angle);
        t.pauseStopPos = r.PauseStopPos;
        t.pauseFrames = r.PauseFrames;
        t.waitStopPos = r.WaitStopPos;
        t.waitingForKey = r.WaitingForKey;
        t.uncountedBytes = r.UncountedBytes;
        t.workingSize = static_cast<int64_t>(r.WorkingText.size());
        t.soundMarks = r.SoundMarks;
        t.reportedBoxes = r.ReportedBoxes();
    };
}
