// Showing pictures: images, keyword sources, shapes, frame images, pictures
// through four corners and text pictures.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/errors.h"
#include "base/format.h"
#include "data/game_state.h"
#include "data/gamedat.h"
#include "data/variables_env.h"
#include "media/movie.h"
#include "media/picture.h"
#include "media/picture_host.h"
#include "platform/kit_handles.h"

namespace {
bool StartsWith(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }
int ExtendedMode() { return varenv::ByteSetting(35); }

void SetColourTargets(Game_Picture& p, int32_t colour) {
    if (colour & 0x1000000) return;
    p.colourTarget[0] = PictureTint(colour / 65536);
    p.colourTarget[1] = PictureTint((colour % 65536) / 256);
    p.colourTarget[2] = PictureTint(colour % 256);
}

// Position with the map-scroll rule of the show commands.
void ScrollPosition(Game_Picture& p, int32_t option, uint8_t relative, int32_t x, int32_t y, int32_t* px,
                    int32_t* py) {
    const int32_t sx = pichost::MapScrollX() / 4, sy = pichost::MapScrollY() / 4;
    if (option & 256) {
        if (relative && p.scrollsWithMap) {
            *px = x;
            *py = y;
        } else {
            *px = x + sx;
            *py = y + sy;
        }
        p.scrollsWithMap = 1;
    } else {
        *px = x;
        *py = y;
        if (p.scrollsWithMap) {
            p.scrollsWithMap = 0;
            if (relative) {
                *px -= sx;
                *py -= sy;
            }
        }
    }
}

void AnchorOffset(int anchor, int w, int h, double* ox, double* oy) {
    switch (anchor) {
    case 1: *ox = w / 2; *oy = h / 2; break;
    case 2: *ox = 0; *oy = h; break;
    case 3: *ox = w; *oy = 0; break;
    case 4: *ox = w; *oy = h; break;
    case 5: *ox = w / 2; *oy = 0; break;
    case 6: *ox = w / 2; *oy = h; break;
    default: *ox = 0; *oy = 0; break;
    }
}

void AnchorRebase(Game_Picture& p, int newAnchor) {
    double ax, ay, bx, by;
    AnchorOffset(p.anchorStart, p.width, p.height, &ax, &ay);
    AnchorOffset(newAnchor, p.width, p.height, &bx, &by);
    const double dx = (ax - bx) * p.zoomXStart / 100.0;
    const double dy = (ay - by) * p.zoomYStart / 100.0;
    p.xStart -= std::trunc(dx);
    p.yStart -= std::trunc(dy);
}

// Split checks of image shows: false when the picture must not appear.
bool CheckSplits(Game_Picture& p, int32_t& sx, int32_t& sy) {
    if (sx < 1 || sy < 1) {
        if (varenv::TestPlay())
            ShowErrorBox(true,
                         TranslateFormat("[ﾃｽﾄ時専用ｴﾗｰ] ﾋﾟｸﾁｬ %d が分割数(ｻｲｽﾞ)0以下です！ > 横%d 縦%d",
                                         {p.number, sx, sy}),
                         Translate("ディレイを使用していた場合は↓と位置が変わることがあります"), EventLocationText());
        sx = std::max(sx, 1);
        sy = std::max(sy, 1);
    }
    if (!p.SplitsFit(sx, sy)) {
        p.erased = 1;
        return false;
    }
    return true;
}

void ReportPattern(const Game_Picture& p) {
    ShowErrorBox(true,
                 TranslateFormat("ｴﾗｰ【ピクチャ】パターン番号が大きすぎます！ >ID%d パターン%d(Max%d)",
                                 {p.number, p.pattern, static_cast<int>(p.dividedHandles.size())}),
                 Translate("※ディレイが設定されていた場合は、↓の位置とは異なります"), EventLocationText());
}

void QueueWithTrace(Game_Picture& p, std::vector<int32_t> ints, SharedText str) {
    std::vector<SharedText> strs{std::move(str)};
    if (varenv::TestPlay()) {
        std::string trace = p.BuildWatchTrace(0);
        if (!trace.empty()) strs.push_back(std::move(trace));
    }
    p.queuedCommands.push_back(std::move(ints));
    p.queuedStrings.push_back(std::move(strs));
}

// The frames left of a glide under way after this frame's step, at -1 or
// more: a show may meet one of any frames a variable holds, and -2^31 less
// the step does not fit an int (such frames, like any below 1, end at once).
int32_t LeftOfGlide(int32_t remaining) {
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{remaining} - varenv::FrameMultiplier(), -1, INT32_MAX));
}
}  // namespace

// The cells a split makes: fewer than 10,000 for one picture, and fewer than
// the sprite limit with every graph in use. Reported when they are not.
bool Game_Picture::SplitsFit(int32_t sx, int32_t sy) const {
    if (static_cast<int64_t>(sx) * sy >= 10000) {
        ShowErrorBox(true,
                     TranslateFormat("【エラー】ﾋﾟｸﾁｬ %d の分割数が10000個以上です！ > 横%d 縦%d", {number, sx, sy}),
                     Translate("このピクチャは表示されません。分割数は1万個以内にしてください！"), EventLocationText());
        return false;
    }
    if (KitCountGraphHandles() + static_cast<int64_t>(sx) * sy >= 32000) {
        ShowErrorBox(true,
                     Translate("総スプライト数が32000を超えました！　これ以上は正常に表示されません。表示中のピクチャや、ピクチャの分割数を減らしてください"),
                     EventLocationText(), "");
        return false;
    }
    return true;
}

// A show that failed leaves the picture erased and without an image: the
// image it showed goes in the next release pass unless another picture shows
// it, and the handles go as in a show that takes no image, so that an effect
// given to the erased record before the update removes it (a pause, a seek)
// does not reach a movie another picture still shows.
void Game_Picture::LetGoOfHeldImage() {
    NotePictureImageUse(heldImageName, 0, number);
    DropShownImage();
}

// A show whose source gives the picture no image now (a generated shape, a
// map screenshot taken at the next draw, a screenshot that could not be
// taken, a text) lets go of the image it had: the old image's name is noted
// by the show, and the handles go, so that a movie another picture still
// shows is not this picture's to start again, pause, seek or report.
void Game_Picture::DropShownImage() {
    imageHandle = 0;
    dividedHandles.clear();
    isMovie = 0;
}

// A show that gave the picture another image of the same name (another
// split of the file) notes the name, so that the release pass drops the
// split the picture let go of when no other picture shows it.
void Game_Picture::NoteReplacedSplit(int32_t heldHandle) {
    if (heldHandle != 0 && heldHandle != imageHandle && sourceKind != 3) NotePictureImageUse(fileName, 1, -1);
}

void Game_Picture::EndFreeTransform() {
    freeTransform = 0;
    for (int i = 0; i < 4; ++i) {
        if (remainingFrames < 1) {
            cornerXStart[static_cast<size_t>(i)] = cornerXTarget[static_cast<size_t>(i)];
            cornerYStart[static_cast<size_t>(i)] = cornerYTarget[static_cast<size_t>(i)];
        } else {
            cornerXStart[static_cast<size_t>(i)] = ShownInt(cornerXTarget[static_cast<size_t>(i)], cornerXStart[static_cast<size_t>(i)]);
            cornerYStart[static_cast<size_t>(i)] = ShownInt(cornerYTarget[static_cast<size_t>(i)], cornerYStart[static_cast<size_t>(i)]);
        }
    }
    xTarget = xStart = (cornerXStart[0] + cornerXStart[1] + cornerXStart[2] + cornerXStart[3]) / 4.0;
    yTarget = yStart = (cornerYStart[0] + cornerYStart[1] + cornerYStart[2] + cornerYStart[3]) / 4.0;
}

bool Game_Picture::ParseShapeName(const std::string& name) {
    const bool frame = name.find("FRAME") != std::string::npos;
    if (StartsWith(name, "<SQUARE>")) {
        shapeKind = 0;
        if (frame) shapeFilled = 0;
    } else if (StartsWith(name, "<LINE>")) {
        shapeKind = 1;
        lineThickness = 1;
    } else if (StartsWith(name, "<LINE-")) {
        shapeKind = 1;
        const long t = std::strtol(name.c_str() + 6, nullptr, 10);
        lineThickness = t >= 1 ? static_cast<int32_t>(std::min<long>(t, 10000)) : 1;
    } else if (StartsWith(name, "<CIRCLE>")) {
        shapeKind = 2;
        if (frame) shapeFilled = 0;
    } else if (StartsWith(name, "<TRI-")) {
        shapeKind = 3;
        const std::string rest = name.substr(5);
        if (StartsWith(rest, "DOWN>")) shapeParam = 1;
        else if (StartsWith(rest, "LEFT>")) shapeParam = 2;
        else if (StartsWith(rest, "RIGHT>")) shapeParam = 3;
        else if (StartsWith(rest, "UP>")) shapeParam = 4;
        else
            ShowErrorBox(true, Translate("[ピクチャ表示] <TRI-???>で入力可能な???は DOWN,LEFT,RIGHT,UP のみです"), name,
                         EventLocationText());
        if (frame) shapeFilled = 0;
    } else if ((StartsWith(name, "<GRADX-") || StartsWith(name, "<GRADY-")) && name.size() == 15) {
        shapeKind = name[5] == 'X' ? 4 : 5;
        int32_t v = 0;
        for (int at : {7, 8, 9, 11, 12, 13}) {
            const char c = name[static_cast<size_t>(at)];
            v = v * 10 + (c >= '0' && c <= '9' ? c - '0' : 0);
        }
        shapeParam = v;
    } else {
        ShowErrorBox(true, Translate("[ピクチャ表示]対応する図形モードがありません　＞　") + "FileName",
                     "選択例一覧=>[<SQUARE><LINE><TRI-??>(??=UP/DOWN/LEFT/RIGHT) <CIRCLE><GRADX-999-000><GRADY-911-119>]",
                     EventLocationText());
        erased = 1;
        return false;
    }
    return true;
}

// The image-mode sources of Show and ShowTransformed: a cut "<CUT/...>"
// prefix, the two screenshots, XY images and files. False when nothing could
// be loaded (the picture is erased then). On success `name` is the source the
// picture keeps as its file name: the cut rectangle has fields of its own, and
// the image cache, its release pass and the reload of a new screenshot all
// know the picture by the name of the image it draws.
bool Game_Picture::LoadImageModeSource(int32_t sx, int32_t sy, std::string& name) {
    if (name.empty() || name[0] != '<') {
        if (!LoadSource(sx, sy, name, &name)) {
            erased = 1;
            return false;
        }
        return true;
    }
    std::string src = name;
    if (StartsWith(src, "<CUT/X") && src.size() >= 14) {
        // Each number is read where the one before it ends, so that a
        // negative start's own sign is not taken for the dash after it.
        // (strtol saturates: a difference of two is formed in 128 bits.)
        size_t at = 6;
        auto number = [&](size_t from) {
            char* end = nullptr;
            const long v = std::strtol(src.c_str() + from, &end, 10);
            at = static_cast<size_t>(end - src.c_str());
            return static_cast<__int128>(v);
        };
        const __int128 x1 = number(6);
        const size_t dash1 = src.find('-', at);
        const __int128 x2 = dash1 != std::string::npos ? number(dash1 + 1) : 0;
        const size_t ypos = src.find("/Y", dash1 == std::string::npos ? 6 : at);
        const __int128 y1 = ypos != std::string::npos ? number(ypos + 2) : 0;
        const size_t dash2 = ypos != std::string::npos ? src.find('-', at) : std::string::npos;
        const __int128 y2 = dash2 != std::string::npos ? number(dash2 + 1) : 0;
        const size_t gt = src.find('>');
        auto clampInt = [](__int128 v) {
            return static_cast<int32_t>(std::clamp<__int128>(v, -1000000000, 1000000000));
        };
        cutX = clampInt(x1);
        cutWidth = clampInt(x2 - x1);
        cutY = clampInt(y1);
        cutHeight = clampInt(y2 - y1);
        cutEnabled = 1;
        if (gt != std::string::npos) src = src.substr(gt + 1);
        // The clamp below measures the rectangle against the whole image, so
        // the size is cut down only there.
        if (src.empty() || src[0] != '<') {
            if (!LoadSource(sx, sy, src, &src)) {
                erased = 1;
                return false;
            }
        }
    }
    if (StartsWith(src, "<MAP_SCREENSHOT>")) {
        sourceKind = 1;
        LiveGameState().captures[0].requested = 1;
        reloadPending = 1;
        DropShownImage();
        splitX = sx;
        splitY = sy;
        width = varenv::ScreenW() / std::max(varenv::ScreenS(), 1) / sx;
        height = varenv::ScreenH() / std::max(varenv::ScreenS(), 1) / sy;
    } else if (StartsWith(src, "<SCREENSHOT>")) {
        sourceKind = 2;
        Game_State& gs = LiveGameState();
        gs.captures[1].requested = 1;
        if (gs.CaptureScreen(2) == 1) UnloadPictureImage("<SCREENSHOT>");
        if (!LoadSource(sx, sy, src)) DropShownImage();
    } else if (!src.empty() && src[0] == '<') {
        if (StartsWith(src, "<XY_IMAGE/A=")) ReadXyImageSpec(src, false);
        else if (StartsWith(src, "<XYN_IMAGE/A=")) ReadXyImageSpec(src, true);
        if (!LoadSource(sx, sy, src)) {
            // No XY image was made: the picture owns nothing, and the
            // handles it still holds (a cached file image) are not its own.
            if (sourceKind == 3) sourceKind = -1;
            erased = 1;
            return false;
        }
    }
    if (cutEnabled) {
        cutX = std::min(cutX, width - 1);
        cutY = std::min(cutY, height - 1);
        if (cutWidth > std::max(width - cutX, 1)) cutWidth = std::max(width - cutX, 1);
        if (cutHeight > std::max(height - cutY, 1)) cutHeight = std::max(height - cutY, 1);
        width = std::min(width, cutWidth);
        height = std::min(height, cutHeight);
    }
    name = src;
    return true;
}

void Game_Picture::Show(int32_t sx, int32_t sy, int32_t x, int32_t y, int32_t pat, int32_t opacity,
                        int32_t option, int32_t frames, int32_t zoomX, int32_t zoomY, int32_t angle,
                        int32_t anc, int32_t colour, int32_t delay, uint8_t relative, int32_t showMode,
                        std::string name) {
    if (delay >= 1) {
        if (!CheckSourceFile(name)) {
            // A record that never showed anything goes with the next update.
            if (notShown && queuedCommands.empty()) erased = 1;
            return;
        }
        // The entry keeps the place of the command (its last three values):
        // a show that fails when the entry runs reports there.
        const PictureEventContext at = pichost::CurrentLocation();
        QueueWithTrace(*this,
                       {delay, showMode, sx, sy, x, y, pat, opacity, option, frames, zoomX, zoomY, angle, anc, colour,
                        relative != 0 ? 1 : 0, at.mapEvent, at.commonEvent, at.line},
                       name);
        return;
    }
    const std::string written = name;
    const bool wasNotShown = notShown != 0;
    if (erased && GameDataVersion() >= 356) freeTransform = 0;
    erased = 0;
    notShown = 0;
    erasing = 0;
    isTextPicture = 0;
    textRenderer.renderer.reset();
    isShape = showMode == 4 ? 1 : 0;
    shapeFilled = 1;
    // The filtered copy goes first: it gives the picture its own image back,
    // which an XY picture then deletes (the other way round the copy was
    // deleted as the picture's image and the XY image was never freed).
    DropFilteredImage();
    const int32_t heldHandle = imageHandle;
    DeleteOwnedImages();
    sourceKind = -1;
    cutEnabled = 0;
    reloadPending = 0;
    nearestFilter = pichost::DrawFilterSetting();
    if (!isShape && !CheckSplits(*this, sx, sy)) return LetGoOfHeldImage();
    int32_t px = 0, py = 0;
    ScrollPosition(*this, option, relative, x, y, &px, &py);
    const int32_t blend = option & 15;
    frameTiled = (option & 512) ? 1 : 0;
    // The image the picture had, even an XY image deleted above: a picture
    // that had one is not a fresh picture.
    previousImageHandle = heldHandle;

    // Source. `name` becomes the name of the image the picture now shows.
    if (isShape) {
        freeTransform = 0;
        if (!name.empty() && name[0] == '<') {
            if (!ParseShapeName(name)) return LetGoOfHeldImage();
            DropShownImage();
        } else {
            if (!LoadSource(3, 3, name, &name)) {
                erased = 1;
                return LetGoOfHeldImage();
            }
        }
        splitX = sx;
        splitY = sy;
    } else if (!LoadImageModeSource(sx, sy, name)) {
        return LetGoOfHeldImage();
    }

    // Every show of a movie starts it again from the beginning.
    if (MoviePlay(imageHandle) != -1) {
        MovieSeek(imageHandle, 0);
        MoviePlay(imageHandle);
    }
    ShareMovieState();
    // The image the picture let go of is known by its own name; a
    // four-corner transform ends when the source is written otherwise (a
    // cut rectangle of its own, say), but not when the same written name
    // leads to another file through a changed variable.
    if (name != fileName) NotePictureImageUse(heldImageName, 0, number);
    if (written != writtenName && freeTransform) EndFreeTransform();
    fileName = name;
    writtenName = written;
    heldImageName = fileName;
    NoteReplacedSplit(heldHandle);

    const int32_t r = LeftOfGlide(remainingFrames);
    remainingFrames = r;
    if (freeTransform) {
        SettleFourCornerStarts(r, ExtendedMode() == 1);
        const int32_t meanX = SatInt((cornerXStart[0] + cornerXStart[1] + cornerXStart[2] + cornerXStart[3]) / 4);
        const int32_t meanY = SatInt((cornerYStart[0] + cornerYStart[1] + cornerYStart[2] + cornerYStart[3]) / 4);
        for (size_t i = 0; i < 4; ++i) {
            // A corner far off the screen may lie 32 bits away from the new place.
            cornerXTarget[i] = cornerXStart[i] + (relative ? px : static_cast<double>(px) - meanX);
            cornerYTarget[i] = cornerYStart[i] + (relative ? py : static_cast<double>(py) - meanY);
        }
    } else {
        if (r < 1) {
            xStart = xTarget;
            yStart = yTarget;
            patternStart = pattern;
            opacityStart = opacityTarget;
            zoomXStart = zoomXTarget;
            zoomYStart = zoomYTarget;
            blendModeStart = blendMode;
            angleStart = angleTarget;
            colourStart = colourTarget;
        } else {
            const int32_t saved = remainingFrames;
            remainingFrames = r;
            xStart = ShownInt(xTarget, xStart);
            yStart = ShownInt(yTarget, yStart);
            for (size_t i = 0; i < 3; ++i) colourStart[i] = ShownInt(colourTarget[i], colourStart[i]);
            zoomXStart = ShownDouble(zoomXTarget, zoomXStart);
            zoomYStart = ShownDouble(zoomYTarget, zoomYStart);
            angleStart = ShownInt(angleTarget, angleStart);
            if (ExtendedMode() > 0) opacityStart = ShownInt(opacityTarget, opacityStart);
            remainingFrames = saved;
        }
        anchorStart = anchor;
        xTarget = px + (relative ? xStart : 0);
        yTarget = py + (relative ? yStart : 0);
    }
    // Anchor rebase: the picture does not jump when its anchor changes.
    if ((ExtendedMode() >= 1 && !wasNotShown) || (ExtendedMode() == 0 && previousImageHandle != 0))
        AnchorRebase(*this, anc);
    if (pat != kKeep) pattern = pat;
    if (opacity != kKeep) opacityTarget = opacity;
    if (blend != 15) blendMode = blend;
    if (zoomX != kKeep) zoomXTarget = zoomX;
    if (zoomY != kKeep) zoomYTarget = zoomY;
    if (angle != kKeep) angleTarget = angle;
    anchor = anchorStart = static_cast<int16_t>(anc);
    SetColourTargets(*this, colour);
    const bool fresh = (ExtendedMode() >= 1 && wasNotShown) || (ExtendedMode() == 0 && previousImageHandle == 0);
    if (fresh) {
        blendModeStart = blend;
        angleStart = angleTarget;
        widthStart = width;
        heightStart = height;
        patternStart = pat;
        opacityStart = 0;
        xStart = px;
        yStart = py;
        zoomXStart = zoomXTarget;
        zoomYStart = zoomYTarget;
        if (!(colour & 0x1000000)) colourStart = colourTarget;
    } else {
        widthStart = width;
        heightStart = height;
    }
    if (!isShape && !dividedHandles.empty() && pattern > static_cast<int32_t>(dividedHandles.size()))
        ReportPattern(*this);
    offsetX = offsetY = 0;
    remainingFrames = totalFrames = frames;
}

void Game_Picture::ShowTransformed(int32_t sx, int32_t sy, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                                   int32_t x3, int32_t y3, int32_t x4, int32_t y4, int32_t pat, int32_t opacity,
                                   int32_t option, int32_t frames, int32_t zoomX, int32_t zoomY, int32_t angle,
                                   int32_t anc, int32_t colour, int32_t delay, uint8_t relative, int32_t kind,
                                   std::string name) {
    if (delay >= 1) {
        if (!CheckSourceFile(name)) {
            // A record that never showed anything goes with the next update.
            if (notShown && queuedCommands.empty()) erased = 1;
            return;
        }
        const PictureEventContext at = pichost::CurrentLocation();
        QueueWithTrace(*this,
                       {delay, kind, sx, sy, x1, y1, x2, y2, x3, y3, x4, y4, pat, opacity, option, frames, zoomX,
                        zoomY, angle, anc, colour, relative != 0 ? 1 : 0, at.mapEvent, at.commonEvent, at.line},
                       name);
        return;
    }
    const std::string written = name;
    const bool wasNotShown = notShown != 0;
    erased = notShown = erasing = isTextPicture = isShape = 0;
    textRenderer.renderer.reset();
    DropFilteredImage();  // first: see Show
    const int32_t heldHandle = imageHandle;
    DeleteOwnedImages();
    shapeKind = -1;
    sourceKind = -1;
    cutEnabled = 0;
    reloadPending = 0;
    nearestFilter = pichost::DrawFilterSetting();
    if (!freeTransform) {
        cornerXTarget = {drawnX1, drawnX2, drawnX1, drawnX2};
        cornerYTarget = {drawnY1, drawnY1, drawnY2, drawnY2};
    }
    if (!CheckSplits(*this, sx, sy)) return LetGoOfHeldImage();
    std::array<int32_t, 8> c{x1, y1, x2, y2, x3, y3, x4, y4};
    int32_t dummyX = 0, dummyY = 0;
    const uint8_t wasScrolling = scrollsWithMap;
    for (int i = 0; i < 4; ++i) {
        scrollsWithMap = wasScrolling;
        ScrollPosition(*this, option, relative, c[static_cast<size_t>(2 * i)], c[static_cast<size_t>(2 * i + 1)],
                       &dummyX, &dummyY);
        c[static_cast<size_t>(2 * i)] = dummyX;
        c[static_cast<size_t>(2 * i + 1)] = dummyY;
    }
    const int32_t blend = option & 15;
    frameTiled = (option & 512) ? 1 : 0;
    previousImageHandle = heldHandle;
    if (!LoadImageModeSource(sx, sy, name)) return LetGoOfHeldImage();  // `name` is now the image's own name
    ShareMovieState();  // the load started the movie again (see Show)
    if (name != fileName) NotePictureImageUse(heldImageName, 0, number);
    fileName = name;
    writtenName = written;
    heldImageName = fileName;
    NoteReplacedSplit(heldHandle);
    const int32_t r = LeftOfGlide(remainingFrames);
    remainingFrames = r;
    SettleFourCornerStarts(r, ExtendedMode() > 0);
    for (size_t i = 0; i < 4; ++i) {
        cornerXTarget[i] = c[2 * i] + (relative ? cornerXStart[i] : 0);
        cornerYTarget[i] = c[2 * i + 1] + (relative ? cornerYStart[i] : 0);
    }
    anchorStart = anchor;
    if ((ExtendedMode() >= 1 && !wasNotShown) || (ExtendedMode() == 0 && previousImageHandle != 0))
        AnchorRebase(*this, anc);
    if (pat != kKeep) pattern = pat;
    if (opacity != kKeep) opacityTarget = opacity;
    if (blend != 15) blendMode = blend;
    if (GameDataVersion() < 312) {
        if (zoomX != kKeep) zoomXTarget = zoomX;
        if (zoomY != kKeep) zoomYTarget = zoomY;
        if (angle != kKeep) angleTarget = angle;
    } else {
        angleTarget = 0;
        zoomXTarget = zoomYTarget = 100;
    }
    anchor = anchorStart = static_cast<int16_t>(anc);
    SetColourTargets(*this, colour);
    if ((ExtendedMode() >= 1 && wasNotShown) || (ExtendedMode() == 0 && previousImageHandle == 0)) {
        for (size_t i = 0; i < 4; ++i) {
            cornerXTarget[i] = cornerXStart[i] = c[2 * i];
            cornerYTarget[i] = cornerYStart[i] = c[2 * i + 1];
        }
        patternStart = pat;
        blendModeStart = blend;
        zoomXStart = zoomXTarget;
        zoomYStart = zoomYTarget;
        angleStart = angle == kKeep ? 0 : angle;
        opacityStart = 0;
        widthStart = width;
        heightStart = height;
        if (!(colour & 0x1000000)) colourStart = colourTarget;
    } else {
        widthStart = width;
        heightStart = height;
    }
    if (!dividedHandles.empty() && pattern > static_cast<int32_t>(dividedHandles.size())) {
        ReportPattern(*this);
        return;
    }
    freeTransform = 1;
    offsetX = offsetY = 0;
    remainingFrames = totalFrames = frames;
}

void Game_Picture::MeasureText(MeasuredText* measured) {
    PictureText& t = textRenderer;
    const std::string* text = t.sourceText.buffer();
    if (measured && measured->renderer.get() && text && measured->text == text) {
        // Another picture measured this text in this command: its layout is this one's.
        t.renderer = measured->renderer;
        t.newText = 0;
        t.uncountedBytes = measured->uncountedBytes;
        t.workingSize = measured->workingSize;
        width = measured->width;
        height = measured->height;
        return;
    }
    int w = 0, h = 0;
    pichost::MeasureText(t, &w, &h);
    width = w;
    height = h;
    // Only a kept renderer that has taken the text can stand for the others.
    if (measured && t.renderer.get() && !t.newText)
        *measured = {text, t.renderer, width, height, t.uncountedBytes, t.workingSize};
}

void Game_Picture::ShowText(int32_t x, int32_t y, int32_t pat, int32_t opacity, int32_t option, int32_t frames,
                            int32_t zoomX, int32_t zoomY, int32_t angle, int32_t anc, int32_t colour,
                            int32_t delay, uint8_t relative, const SharedText& text, MeasuredText* measured) {
    if (delay >= 1) {
        // The entry keeps the place of the command (its last three values):
        // the text's reports name it when the entry runs.
        const PictureEventContext at = pichost::CurrentLocation();
        QueueWithTrace(*this,
                       {delay, 1, x, y, pat, opacity, option, frames, zoomX, zoomY, angle, anc, colour,
                        relative != 0 ? 1 : 0, at.mapEvent, at.commonEvent, at.line},
                       text);
        return;
    }
    const bool wasNotShown = notShown != 0;
    erased = notShown = erasing = 0;
    isTextPicture = 1;
    isShape = 0;
    shapeKind = -1;
    shapeFilled = 1;
    DropFilteredImage();
    if (sourceKind == 3) DeleteOwnedImages();
    sourceKind = -1;
    cutEnabled = 0;
    reloadPending = 0;
    nearestFilter = pichost::DrawFilterSetting();
    int32_t px = 0, py = 0;
    ScrollPosition(*this, option, relative, x, y, &px, &py);
    const int32_t blend = option & 15;
    textRenderer.sourceText = text;
    textRenderer.newText = 1;
    textRenderer.nearestFilter = nearestFilter;
    textRenderer.location = pichost::CurrentLocation();
    textRenderer.progress = textRenderer.previousProgress = 0;
    textRenderer.uncountedBytes = 0;
    textRenderer.workingSize = -1;
    textRenderer.pauseFrames = 0;
    textRenderer.waitingForKey = 0;
    if (!heldImageName.empty()) {
        NotePictureImageUse(heldImageName, 1, -1);
        if (ExtendedMode() > 0 && freeTransform) EndFreeTransform();
    }
    heldImageName.clear();
    fileName.clear();
    writtenName.clear();
    previousImageHandle = 0;
    DropShownImage();
    const int32_t r = LeftOfGlide(remainingFrames);
    remainingFrames = r;
    if (r > 0) {
        xStart = ShownInt(xTarget, xStart);
        yStart = ShownInt(yTarget, yStart);
        angleStart = ShownInt(angleTarget, angleStart);
        zoomXStart = ShownDouble(zoomXTarget, zoomXStart);
        zoomYStart = ShownDouble(zoomYTarget, zoomYStart);
        for (size_t i = 0; i < 3; ++i) colourStart[i] = ShownInt(colourTarget[i], colourStart[i]);
        if (ExtendedMode() == 1) opacityStart = ShownInt(opacityTarget, opacityStart);
    } else {
        xStart = xTarget;
        yStart = yTarget;
        patternStart = pattern;
        blendModeStart = blendMode;
        zoomXStart = zoomXTarget;
        zoomYStart = zoomYTarget;
        angleStart = angleTarget;
        colourStart = colourTarget;
        opacityStart = ExtendedMode() >= 1 ? opacityTarget : 0;
    }
    anchorStart = anchor;
    xTarget = px + (relative ? xStart : 0);
    yTarget = py + (relative ? yStart : 0);
    if (ExtendedMode() >= 1 && !wasNotShown) AnchorRebase(*this, anc);
    if (pat != kKeep) pattern = pat;
    if (opacity != kKeep) opacityTarget = opacity;
    if (blend != 15) blendMode = blend;
    if (zoomX != kKeep) zoomXTarget = zoomX;
    if (zoomY != kKeep) zoomYTarget = zoomY;
    if (angle != kKeep) angleTarget = angle;
    anchor = anchorStart = static_cast<int16_t>(anc);
    SetColourTargets(*this, colour);
    MeasureText(measured);
    if ((ExtendedMode() >= 1 && wasNotShown) || ExtendedMode() == 0) {
        patternStart = pat;
        blendModeStart = blend;
        angleStart = angleTarget;
        opacityStart = 0;
        xStart = px;
        yStart = py;
        zoomXStart = zoomXTarget;
        zoomYStart = zoomYTarget;
        anchorStart = anchor;
        if (!(colour & 0x1000000)) colourStart = colourTarget;
    }
    remainingFrames = totalFrames = frames;
    textRenderer.originX = xStart;
    textRenderer.originY = yStart;
    widthStart = width;
    heightStart = height;
    offsetX = offsetY = 0;
    textRenderer.speed = pichost::DefaultTextSpeed();
}

// A show over a running four-corner movement: the corners, zooms, angle, colour
// (and, when asked, opacity) start from where the movement shows them now, or
// from their targets once it has ended (r below 1).
void Game_Picture::SettleFourCornerStarts(int32_t r, bool withOpacity) {
    if (r < 1) {
        cornerXStart = cornerXTarget;
        cornerYStart = cornerYTarget;
        patternStart = pattern;
        opacityStart = opacityTarget;
        zoomXStart = zoomXTarget;
        zoomYStart = zoomYTarget;
        blendModeStart = blendMode;
        angleStart = angleTarget;
        colourStart = colourTarget;
        return;
    }
    const int32_t saved = remainingFrames;
    remainingFrames = r;
    for (size_t i = 0; i < 4; ++i) {
        cornerXStart[i] = ShownInt(cornerXTarget[i], cornerXStart[i]);
        cornerYStart[i] = ShownInt(cornerYTarget[i], cornerYStart[i]);
    }
    for (size_t i = 0; i < 3; ++i) colourStart[i] = ShownInt(colourTarget[i], colourStart[i]);
    zoomXStart = ShownDouble(zoomXTarget, zoomXStart);
    zoomYStart = ShownDouble(zoomYTarget, zoomYStart);
    angleStart = ShownInt(angleTarget, angleStart);
    if (withOpacity) opacityStart = ShownInt(opacityTarget, opacityStart);
    remainingFrames = saved;
}
