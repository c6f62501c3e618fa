// Picture effects and filters, copies of pictures, the range commands and links.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "base/errors.h"
#include "base/format.h"
#include "data/variables_env.h"
#include "media/masks.h"
#include "data/game_state.h"
#include "media/movie.h"
#include "media/picture.h"
#include "media/picture_host.h"
#include "platform/kit_graph.h"
#include "platform/kit_handles.h"

namespace {
int32_t ColourChannel(int32_t p) { return std::clamp(p / 2, -100, 100) + 100; }
int32_t PackColour(int32_t r, int32_t g, int32_t b) {
    return ColourChannel(r) * 65536 + ColourChannel(g) * 256 + ColourChannel(b);
}
// Current value of an effect pair by the movement rule with its own counters.
int32_t PairNow(int32_t target, int32_t start, int32_t remaining, int32_t total) {
    const int64_t r = std::max(remaining, 0), t = std::max(total, 1);
    return static_cast<int32_t>(target + (static_cast<int64_t>(start) - target) * r / t);
}
void Restart(int32_t& target, int32_t& start, int32_t remaining, int32_t total, int32_t value) {
    start = PairNow(target, start, remaining, total);
    target = value;
}
// The three 0..200 channels of a packed colour, each clamped.
void Unpack(int32_t packed, int32_t out[3]) {
    out[0] = std::clamp((packed >> 16) & 0xFF, 0, 200);
    out[1] = std::clamp((packed >> 8) & 0xFF, 0, 200);
    out[2] = std::clamp(packed & 0xFF, 0, 200);
}
}  // namespace

// The effect command limits every parameter and the frames to the effect
// limit, and each pair's remaining frames count down from its total; the
// colours come from a colour argument's channels. A damaged record may hold
// anything: a counter near the 32-bit limit overflowed in the next frame.
void Game_Picture::KeepLoadedValuesInRange() {
    constexpr int32_t kLimit = kEffectLimit;
    const auto limit = [&](int32_t& v) { v = std::clamp(v, -kLimit, kLimit); };
    // A pair's total, then its remaining frames (at most the total).
    const auto pair = [&](int32_t& total, int32_t& remaining) {
        limit(total);
        remaining = std::clamp(remaining, -kLimit, std::max(total, 0));
    };
    pair(toneTotal, toneRemaining);
    pair(shiftTotal, shiftRemaining);
    pair(focusTotal, focusRemaining);
    pair(pivotTotal, pivotRemaining);
    pair(extraZoomTotal, extraZoomRemaining);
    pair(extraAngleTotal, extraAngleRemaining);
    pair(extraOpacityTotal, extraOpacityRemaining);
    for (int32_t* v : {&shiftXTarget, &shiftXStart, &shiftYTarget, &shiftYStart, &focusXTarget, &focusXStart,
                       &focusYTarget, &focusYStart, &focusZoomTarget, &focusZoomStart, &pivotXTarget, &pivotXStart,
                       &pivotYTarget, &pivotYStart, &extraZoomXTarget, &extraZoomXStart, &extraZoomYTarget,
                       &extraZoomYStart, &extraAngleTarget, &extraAngleStart, &extraOpacityTarget,
                       &extraOpacityStart, &blinkPeriod, &beatZoomX, &beatZoomY, &beatPeriod, &beatPause, &animFirst,
                       &animLast, &animInterval, &animPattern})
        limit(*v);
    // A blink's phase runs below twice its period; a beat counts down from
    // twice its period to minus its pause; a pattern animation from its interval.
    blinkPhase = std::clamp(blinkPhase, 0, 2 * std::max(blinkPeriod, 0));
    beatCountdown = std::clamp(beatCountdown, -2 * kLimit, 2 * kLimit);
    animCountdown = std::clamp(animCountdown, -kLimit, kLimit);
    for (auto* colours : {&colourTarget, &colourStart})
        for (int32_t& v : *colours) v = std::clamp(v, kTintMin, kTintMax);
}

void Game_Picture::ApplyEffect(int32_t type, int32_t p1, int32_t p2, int32_t p3, int32_t frames, int32_t delay) {
    if (delay >= 1) {
        std::vector<SharedText> strs{SharedText()};
        if (varenv::TestPlay()) {
            std::string trace = BuildWatchTrace(1000);
            if (!trace.empty()) strs.push_back(std::move(trace));
        }
        queuedCommands.push_back({delay, 1000 + type, p1, p2, p3, frames});
        queuedStrings.push_back(std::move(strs));
        return;
    }
    // Parameters far beyond any use are limited so that no counter overflows
    // (a layer key is an order, not a counter: it is taken as given).
    const int32_t layerKeyGiven = p1;
    constexpr int32_t kLimit = kEffectLimit;
    p1 = std::clamp(p1, -kLimit, kLimit);
    p2 = std::clamp(p2, -kLimit, kLimit);
    p3 = std::clamp(p3, -kLimit, kLimit);
    frames = std::clamp(frames, -kLimit, kLimit);
    if (frames >= 2) frames /= std::max(varenv::FrameMultiplier(), 1);
    if (varenv::TestPlay()) effectContext = pichost::CurrentLocation();
    switch (type) {
    case 0:
        flashColour = PackColour(p1, p2, p3);
        flashTotal = flashRemaining = frames;
        break;
    case 1: {
        int32_t tg[3], st[3];
        Unpack(toneTarget, tg);
        Unpack(toneStart, st);
        int32_t now[3];
        for (int i = 0; i < 3; ++i) now[i] = std::clamp(PairNow(tg[i], st[i], toneRemaining, toneTotal), 0, 200);
        toneStart = now[0] * 65536 + now[1] * 256 + now[2];
        toneTarget = PackColour(p1, p2, p3);
        toneTotal = toneRemaining = frames;
        break;
    }
    case 2:
        Restart(shiftXTarget, shiftXStart, shiftRemaining, shiftTotal, p1);
        Restart(shiftYTarget, shiftYStart, shiftRemaining, shiftTotal, p2);
        shiftTotal = shiftRemaining = frames;
        break;
    case 3:
        shakeX = p1;
        shakeY = p2;
        shakeCount = p3;
        shakeHalfPeriod = std::max(frames, 1);
        shakeCountdown = 2 * shakeHalfPeriod;
        break;
    case 4: {
        focusZoomStart = PairNow(focusZoomTarget, focusZoomStart, focusRemaining, focusTotal);
        if (focusZoomStart == 100) {
            focusXStart = p1;
            focusYStart = p2;
        } else {
            focusXStart = PairNow(focusXTarget, focusXStart, focusRemaining, focusTotal);
            focusYStart = PairNow(focusYTarget, focusYStart, focusRemaining, focusTotal);
        }
        focusXTarget = p1;
        focusYTarget = p2;
        focusZoomTarget = p3;
        focusTotal = focusRemaining = frames;
        break;
    }
    case 5: case 6:
        blinkColour = PackColour(p1, p2, p3);
        blinkPeriod = frames;
        blinkPhase = 0;
        blinkMode = type - 5;
        break;
    case 7:
        beatZoomX = p1;
        beatZoomY = p2;
        beatPause = p3;
        beatPeriod = frames;
        beatCountdown = 2 * frames;
        break;
    case 8: case 9: case 10:
        animFirst = p1;
        animLast = p2;
        animInterval = animCountdown = frames;
        animPattern = p1;
        animMode = type - 8;
        break;
    case 11:
        Restart(pivotXTarget, pivotXStart, pivotRemaining, pivotTotal, p1);
        Restart(pivotYTarget, pivotYStart, pivotRemaining, pivotTotal, p2);
        pivotTotal = pivotRemaining = frames;
        pivotActive = 1;
        break;
    case 12:
        Restart(extraZoomXTarget, extraZoomXStart, extraZoomRemaining, extraZoomTotal, p1);
        Restart(extraZoomYTarget, extraZoomYStart, extraZoomRemaining, extraZoomTotal, p2);
        extraZoomTotal = extraZoomRemaining = frames;
        extraZoomActive = 1;
        break;
    case 13:
        Restart(extraAngleTarget, extraAngleStart, extraAngleRemaining, extraAngleTotal, p1);
        extraAngleTotal = extraAngleRemaining = frames;
        extraAngleOpacityActive = 1;
        break;
    case 14:
        Restart(extraOpacityTarget, extraOpacityStart, extraOpacityRemaining, extraOpacityTotal, p1);
        extraOpacityTotal = extraOpacityRemaining = frames;
        extraAngleOpacityActive = 1;
        break;
    case 17:
        pulseColour = PackColour(p1, p2, p3);
        pulsePeriod = pulseRemaining = frames;
        break;
    case 18:
        if (p1 > 0) {
            MovieSetSpeed(imageHandle, p1 * 0.01);
            MoviePlay(imageHandle);
            movieSpeed = p1;
            moviePlaying = 1;
        } else {
            MoviePause(imageHandle);
            movieSpeed = 0;
            moviePlaying = 0;
        }
        ShareMovieState();
        break;
    case 19:
        MovieSeek(imageHandle, p1);
        moviePositionMs = p1;
        ShareMovieState();
        break;
    case 20: {
        const int64_t v = 100 - static_cast<int64_t>(p1) * LiveGameState().musicMasterVolume / 100;
        MovieSetVolume(SatInt(10000 - static_cast<double>(v) * v * v / 100), imageHandle);
        movieVolume = p1;
        ShareMovieState();
        break;
    }
    case 21: case 22: case 23: case 24: case 26:
        if (isTextPicture || shapeKind >= 0 || isMovie == 1) break;
        graphFilters.push_back({type - 21, p1, p2, p3, frames});
        ApplyGraphFilter(graphFilters.back());
        break;
    case 25: {
        const Game_Picture d;
        flashColour = d.flashColour; flashTotal = d.flashTotal; flashRemaining = d.flashRemaining;
        pulseColour = d.pulseColour; pulsePeriod = d.pulsePeriod; pulseRemaining = d.pulseRemaining;
        toneTarget = d.toneTarget; toneStart = d.toneStart; toneTotal = d.toneTotal; toneRemaining = d.toneRemaining;
        shiftXTarget = shiftXStart = shiftYTarget = shiftYStart = shiftTotal = shiftRemaining = 0;
        shakeX = shakeY = shakeCount = shakeHalfPeriod = shakeCountdown = 0;
        focusXTarget = focusXStart = focusYTarget = focusYStart = 0;
        focusZoomTarget = focusZoomStart = 100;
        focusTotal = focusRemaining = 0;
        blinkColour = blinkPeriod = blinkPhase = blinkMode = 0;
        beatZoomX = beatZoomY = beatCountdown = beatPeriod = beatPause = 0;
        animFirst = animLast = animCountdown = animInterval = animMode = animPattern = 0;
        pivotXTarget = pivotXStart = pivotYTarget = pivotYStart = pivotTotal = pivotRemaining = 0;
        extraZoomXTarget = extraZoomXStart = extraZoomYTarget = extraZoomYStart = 100;
        extraZoomTotal = extraZoomRemaining = 0;
        extraAngleTarget = extraAngleStart = extraAngleTotal = extraAngleRemaining = 0;
        extraOpacityTarget = extraOpacityStart = extraOpacityTotal = extraOpacityRemaining = 0;
        extraZoomActive = extraAngleOpacityActive = pivotActive = 0;
        break;
    }
    case 27:
        // The unfiltered image comes back with its own cells: a filtered copy
        // never takes the cells of the image under it, so none are cut again.
        DropFilteredImage();
        break;
    case 28:
        layerKey = layerKeyGiven;
        if (layerKeyGiven != 0) LayerKeysInUse = 1;
        PictureOrderDirty = 1;
        break;
    default: break;
    }
}

void Game_Picture::ApplyGraphFilter(const std::vector<int32_t>& f) {
    if (shapeKind >= 0 || isTextPicture) return;
    if (sourceKind == 1 && reloadPending == 1) {
        pendingFilters.push_back(f);
        return;
    }
    if (imageHandle <= 0) return;
    MakeFilteredImage();
    auto at = [&f](size_t i) { return i < f.size() ? f[i] : 0; };
    const int32_t p1 = at(1), p2 = at(2), p3 = at(3), p4 = at(4);
    switch (at(0)) {
    case 0:
        KitApplyGraphFilter(imageHandle, 5, 0, ((p1 % 360) + 180) % 360 - 180, p2, p3);
        break;
    case 1: KitApplyGraphFilter(imageHandle, 5, 1, p1, p2, p3); break;
    case 2: {
        const int kernel = p1 <= 7 ? 8 : p1 <= 11 ? 16 : 32;
        const int64_t strength = static_cast<int64_t>(std::clamp(p1, 0, 16)) * (static_cast<int64_t>(p1) + 1) * 10;
        KitApplyGraphFilter(imageHandle, 1, kernel, static_cast<int>(std::min<int64_t>(strength, INT32_MAX)));
        break;
    }
    case 3: KitApplyGraphFilter(imageHandle, 6); break;
    case 5:
        KitApplyGraphFilter(imageHandle, 7, std::clamp(p1, 0, 255), std::clamp(p2, 0, 255), 100,
                            std::clamp(p3, 0, 255), std::clamp(p4, 0, 255));
        break;
    default: break;
    }
}

int64_t Game_Picture::FilterWork(const std::vector<int32_t>& f, int64_t pixels) {
    // Per pixel, in about a nanosecond of CPU each (measured on the shared
    // machine under load): the filtered copy 1; invert 2, levels 5, a hue
    // filter 48 (floating point per pixel); a blur 11 for each tap of its
    // widest kernel (the kit caps the radius at half the kernel's width; a
    // weak blur takes fewer taps and is charged for all) in each of its two
    // passes' sums, and 8 for its line copies. Each filter also costs
    // kFilterCallWork whatever its size (its list entry, its read, the kit
    // call and the filter's own set-up).
    const int32_t kind = f.empty() ? -1 : f[0];
    const int32_t p1 = f.size() > 1 ? f[1] : 0;
    int64_t perPixel = 1;
    switch (kind) {
    case 0: case 1: perPixel += 48; break;
    case 2: perPixel += 8 + 11 * ((p1 <= 7 ? 8 : p1 <= 11 ? 16 : 32) + 1); break;
    case 3: perPixel += 2; break;
    case 5: perPixel += 5; break;
    default: break;
    }
    return kFilterCallWork + perPixel * std::max<int64_t>(pixels, 0);
}

namespace {

// A new w×h screen graph holding a plain copy of source (-1 when none can be
// made); the draw target, blend mode and brightness are left as they were.
int CopyIntoNewGraph(int source, int w, int h) {
    const int graph = KitMakeScreenGraph(w, h, 1);
    if (graph == -1) return -1;
    const int target = KitGetDrawTarget();
    if (MaskScreenActive) KitUseMaskScreen(0);
    KitSetDrawTarget(graph);
    KitClearDrawScreen();
    int mode = 0, param = 0;
    KitGetDrawBlendMode(&mode, &param);
    KitSetDrawBlendMode(KIT_BLEND_NONE, 255);
    KitSetDrawBrightness(255, 255, 255);
    KitDrawGraph(0, 0, source, 1);
    KitSetDrawBlendMode(mode, param);
    KitSetDrawTarget(target);
    return graph;
}

// The sx×sy cells of a w×h graph, row by row.
std::vector<int> CellsOf(int graph, int w, int h, int sx, int sy) {
    std::vector<int> cells;
    const int cw = w / sx, ch = h / sy;
    for (int r = 0; r < sy; ++r)
        for (int c = 0; c < sx; ++c) cells.push_back(KitDeriveGraph(c * cw, r * ch, cw, ch, graph));
    return cells;
}

}  // namespace

void Game_Picture::MakeFilteredImage() {
    if (filteredHandle != -1) return;
    if (imageHandle <= 0) return;
    const int sx = isShape ? 3 : std::max(splitX, 1);
    const int sy = isShape ? 3 : std::max(splitY, 1);
    int w = imageWidth, h = imageHeight;
    if (w <= 0 || h <= 0) KitGetGraphSize(imageHandle, &w, &h);
    const int copy = CopyIntoNewGraph(imageHandle, w, h);
    if (copy == -1) return;
    filteredHandle = copy;
    unfilteredHandle = imageHandle;
    unfilteredDividedHandles = dividedHandles;
    imageHandle = filteredHandle;
    // The copy gets its own cells; the shared cells of the cache stay untouched.
    dividedHandles = CellsOf(copy, w, h, sx, sy);
}

void Game_Picture::CopyOwnedImage() {
    if (sourceKind != 3 || imageHandle <= 0) return;
    int w = 0, h = 0;
    if (KitGetGraphSize(imageHandle, &w, &h) != 0 || w <= 0 || h <= 0) return;
    const int graph = CopyIntoNewGraph(imageHandle, w, h);
    if (graph == -1) {
        imageHandle = 0;
        dividedHandles.clear();
        return;
    }
    imageHandle = graph;
    dividedHandles = CellsOf(graph, w, h, std::max(splitX, 1), std::max(splitY, 1));
}

// The filters go with the filtered copy, and so do filters that made none: a
// filter waiting for a map screenshot's first draw. Every caller lets go of
// the image the filters were given to (a show, an erase, "remove filters"),
// so a filter kept here would be applied to an image it was never given to
// when that draw or a load came.
void Game_Picture::DropFilteredImage() {
    graphFilters.clear();
    pendingFilters.clear();
    if (filteredHandle == -1) return;
    for (int32_t h : dividedHandles) KitDeleteHandle(h);
    KitDeleteHandle(filteredHandle);
    imageHandle = unfilteredHandle;
    dividedHandles = unfilteredDividedHandles;
    filteredHandle = -1;
    unfilteredHandle = -1;
    unfilteredDividedHandles.clear();
}

// Pictures that show one movie share it: a speed, a pause, a seek or a
// volume given through one of them (or the start of a show) is the movie's,
// and every record says so. Otherwise a save held each picture's own last
// word, and a load, restoring the records in number order, left the movie
// at the stale state of whichever came last.
void Game_Picture::ShareMovieState() {
    if (isMovie != 1 || imageHandle <= 0) return;
    for (Game_Picture& p : Pictures().pictures) {
        if (&p == this || p.isMovie != 1 || p.imageHandle != imageHandle) continue;
        p.moviePositionMs = moviePositionMs;
        p.moviePlaying = moviePlaying;
        p.movieVolume = movieVolume;
        p.movieSpeed = movieSpeed;
    }
}

void Game_Picture::LinkToCharacter(int32_t characterId, int32_t type) {
    if (type >= 0) {
        linkedCharacter = characterId;
        linkType = type;
        if (type == 3) {
            linkListed = 1;
            linkedIds.push_back(characterId);
        }
        linkedCharacters[characterId] = 1;
    } else if (type == -1) {
        linkedCharacter = -1;
        linkType = -1;
        linkListed = 0;
        linkedIds.clear();
        linkedCharacters.erase(characterId);
    }
}

void Game_Picture::UnlinkCharacter(int32_t characterId) {
    linkedIds.erase(std::remove(linkedIds.begin(), linkedIds.end(), characterId), linkedIds.end());
    linkedCharacters.erase(characterId);
}

std::string Game_Picture::BuildWatchTrace(int32_t kind) const {
    if (!pichost::WatchOn(number)) return {};
    std::string label;
    switch (kind) {
    case 0: label = Translate("New"); break;
    case 1: label = Translate("Move"); break;
    case 2: label = Translate("Delete"); break;
    case 1000: label = Translate("Effect"); break;
    default: break;
    }
    label += "/" + Translate("D");
    std::string text = TranslateFormat("# PictureWatch=> %d <%s>", {number, label});
    text += "\r\n     -->[";
    if (ErrorLocationMapEvent != -1) text += FormatText("MapEv%d/", {ErrorLocationMapEvent});
    if (ErrorLocationCommonEvent != -1) text += TranslateFormat("ｺﾓﾝ%d/", {ErrorLocationCommonEvent});
    text += TranslateFormat("%d行]", {ErrorLocationLine});
    return text;
}

// ---- range commands ------------------------------------------------------------------------

void ApplyPictureRangeEffect(int32_t first, int32_t last, int32_t type, int32_t p1, int32_t p2, int32_t p3,
                             int32_t frames, int32_t delay) {
    Game_PictureList& list = Pictures();
    if (type == 15 || type == 16) {
        CopyPictureRange(first, last, p1, type == 16);
        return;
    }
    if (type == 1001 || type == 1002) {
        for (Game_Picture& p : list.pictures)
            if (p.number >= first && p.number <= last) p.maskMode = type == 1001 ? 1 : 0;
        return;
    }
    list.FindIndex(first, list.lastFoundIndex);
    for (size_t i = static_cast<size_t>(list.lastFoundIndex); i < list.pictures.size(); ++i) {
        if (list.pictures[i].number > last) break;
        list.pictures[i].ApplyEffect(type, p1, p2, p3, frames, delay);
    }
}

void CopyPictureRange(int32_t first, int32_t last, int32_t source, bool move) {
    Game_PictureList& list = Pictures();
    if (list.pictures.empty()) return;
    list.FindIndex(source, list.lastFoundIndex);
    int32_t i = std::min<int32_t>(list.lastFoundIndex, static_cast<int32_t>(list.pictures.size()) - 1);
    list.RebuildIndex();
    PictureOrderDirty = 1;
    if (list.pictures[static_cast<size_t>(i)].number != source) return;
    if (first == source && last == source) return;
    const int64_t count = std::llabs(static_cast<int64_t>(last) - first) + 1;
    // New numbers past the cap are refused before anything changes.
    int64_t existing = 0;
    for (const Game_Picture& p : list.pictures)
        if (p.number >= first && p.number <= last) ++existing;
    if (static_cast<int64_t>(list.pictures.size()) - (move ? 1 : 0) + (count - existing) > kMaxPictures) {
        ShowErrorBox(true,
                     Translate("[ピクチャ表示] 10000枚以上のピクチャを同時表示しようとしています！　クラッシュの危険性があります！"),
                     std::to_string(first) + " - " + std::to_string(last), EventLocationText());
        return;
    }
    // The template of the copies draws from the unfiltered image; each placed
    // copy gets its own filtered image, and owned (XY array) images are
    // copied so that no two pictures delete one image.
    Game_Picture copy = list.pictures[static_cast<size_t>(i)];
    const bool filtered = copy.filteredHandle != -1;
    // The source's filters made its filtered image: each copy takes a copy of
    // those pixels instead of applying the whole list again (a list a filter
    // a frame has made long). Taken first, as the source may be replaced or
    // moved away before the copies are placed.
    int filteredPixels = -1;
    int filteredWidth = 0, filteredHeight = 0;
    if (filtered && KitGetGraphSize(copy.filteredHandle, &filteredWidth, &filteredHeight) == 0)
        filteredPixels = CopyIntoNewGraph(copy.filteredHandle, filteredWidth, filteredHeight);
    if (filtered) {
        copy.imageHandle = copy.unfilteredHandle;
        copy.dividedHandles = copy.unfilteredDividedHandles;
        copy.filteredHandle = -1;
        copy.unfilteredHandle = -1;
        copy.unfilteredDividedHandles.clear();
    }
    if (move) {
        // The moved record takes the source's owned image over.
        list.pictures[static_cast<size_t>(i)].DropFilteredImage();
        list.pictures.erase(list.pictures.begin() + i);
    } else {
        copy.CopyOwnedImage();
    }
    bool templateUsed = false;
    int64_t n = count;
    int32_t k = 0;
    list.FindIndex(first, list.lastFoundIndex);
    int32_t j = std::max(list.lastFoundIndex - 1, 0);
    list.RebuildIndex();
    while (n > 0 && j <= static_cast<int32_t>(list.pictures.size())) {
        const int32_t size = static_cast<int32_t>(list.pictures.size());
        bool insert = false;
        if (j < size && list.pictures[static_cast<size_t>(j)].number == first + k) {
            Game_Picture& old = list.pictures[static_cast<size_t>(j)];
            // Its image goes in the next release pass unless a picture (the
            // copy, say) still shows it.
            NotePictureImageUse(old.fileName, 0, old.number);
            old.DropFilteredImage();
            old.DeleteOwnedImages();
            list.pictures.erase(list.pictures.begin() + j);
            insert = true;
        } else if (j == size || list.pictures[static_cast<size_t>(j)].number > last ||
                   list.pictures[static_cast<size_t>(j)].number >= first) {
            insert = true;
        }
        if (insert) {
            Game_Picture& p = *list.pictures.insert(list.pictures.begin() + j, copy);
            p.number = first + k;
            if (templateUsed) p.CopyOwnedImage();
            templateUsed = true;
            if (filtered) {
                const int own = filteredPixels == -1 || p.imageHandle <= 0
                                    ? -1
                                    : CopyIntoNewGraph(filteredPixels, filteredWidth, filteredHeight);
                if (own != -1) {
                    p.filteredHandle = own;
                    p.unfilteredHandle = p.imageHandle;
                    p.unfilteredDividedHandles = p.dividedHandles;
                    p.imageHandle = own;
                    p.dividedHandles = CellsOf(own, filteredWidth, filteredHeight, p.isShape ? 3 : std::max(p.splitX, 1),
                                               p.isShape ? 3 : std::max(p.splitY, 1));
                } else {
                    const auto filters = p.graphFilters;
                    p.graphFilters.clear();
                    for (const auto& f : filters) {
                        p.graphFilters.push_back(f);
                        p.ApplyGraphFilter(f);
                    }
                }
            }
            p.showContext = pichost::CurrentLocation();
            ++k;
            --n;
        }
        ++j;
    }
    if (filteredPixels != -1) KitDeleteHandle(filteredPixels);
    list.RebuildIndex();
    PictureOrderDirty = 1;
}

namespace {
// Shared walk of the three show range commands; false when the range would
// pass the picture cap (nothing is shown then).
template <class F>
void ShowRange(int32_t first, int32_t last, F show) {
    Game_PictureList& list = Pictures();
    if (std::llabs(static_cast<int64_t>(first) - last) >= 10000) {
        ShowErrorBox(true,
                     Translate("[ピクチャ表示] 10000枚以上のピクチャを同時表示しようとしています！　クラッシュの危険性があります！"),
                     std::to_string(first) + " - " + std::to_string(last), EventLocationText());
    }
    if (last >= first) {
        const int64_t count = static_cast<int64_t>(last) - first + 1;
        int64_t missing = count;
        if (count <= kMaxPictures) {
            for (const Game_Picture& p : list.pictures)
                if (p.number >= first && p.number <= last) --missing;
        }
        if (static_cast<int64_t>(list.pictures.size()) + missing > kMaxPictures) {
            if (std::llabs(static_cast<int64_t>(first) - last) < 10000)
                ShowErrorBox(true,
                             Translate("[ピクチャ表示] 10000枚以上のピクチャを同時表示しようとしています！　クラッシュの危険性があります！"),
                             std::to_string(first) + " - " + std::to_string(last), EventLocationText());
            list.RebuildIndex();
            PictureOrderDirty = 1;
            return;
        }
        const int32_t i = list.FindIndex(first);
        for (int64_t k = 0; k <= static_cast<int64_t>(last) - first; ++k) {
            const size_t at = static_cast<size_t>(i + k);
            const int32_t num = static_cast<int32_t>(first + k);
            if (!(at < list.pictures.size() && list.pictures[at].number == num)) {
                Game_Picture fresh;
                fresh.number = num;
                list.pictures.insert(list.pictures.begin() + static_cast<std::ptrdiff_t>(at), std::move(fresh));
            }
            show(list.pictures[at]);
            list.pictures[at].showContext = pichost::CurrentLocation();
        }
    }
    list.RebuildIndex();
    PictureOrderDirty = 1;
}
}  // namespace

void ShowPictureRange(int32_t first, int32_t last, const std::string& name, int32_t splitX, int32_t splitY,
                      int32_t x, int32_t y, int32_t pattern, int32_t opacity, int32_t option, int32_t frames,
                      int32_t zoomX, int32_t zoomY, int32_t angle, int32_t anchor, int32_t colour,
                      int32_t delay, uint8_t relative, uint8_t shape) {
    ShowRange(first, last, [&](Game_Picture& p) {
        p.Show(splitX, splitY, x, y, pattern, opacity, option, frames, zoomX, zoomY, angle, anchor, colour, delay,
               relative, 4 * (shape ? 1 : 0), name);
    });
}

void ShowPictureRangeTransformed(int32_t first, int32_t last, const std::string& name, int32_t splitX,
                                 int32_t splitY, const std::array<int32_t, 8>& c, int32_t pattern,
                                 int32_t opacity, int32_t option, int32_t frames, int32_t zoomX,
                                 int32_t zoomY, int32_t angle, int32_t anchor, int32_t colour, int32_t delay,
                                 uint8_t relative) {
    ShowRange(first, last, [&](Game_Picture& p) {
        p.ShowTransformed(splitX, splitY, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], pattern, opacity, option,
                          frames, zoomX, zoomY, angle, anchor, colour, delay, relative, 5, name);
    });
}

void ShowTextPictureRange(int32_t first, int32_t last, const std::string& text, int32_t x, int32_t y,
                          int32_t pattern, int32_t opacity, int32_t option, int32_t frames, int32_t zoomX,
                          int32_t zoomY, int32_t angle, int32_t anchor, int32_t colour, int32_t delay,
                          uint8_t relative) {
    const SharedText shared(text);  // one buffer for the whole range
    MeasuredText measured;          // and one measure of it
    ShowRange(first, last, [&](Game_Picture& p) {
        p.ShowText(x, y, pattern, opacity, option, frames, zoomX, zoomY, angle, anchor, colour, delay, relative,
                   shared, &measured);
    });
}
