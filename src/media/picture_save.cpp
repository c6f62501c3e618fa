// The picture save block: the count, every picture record, the mask history.
#include <algorithm>
#include <cmath>
#include <memory>
#include <array>
#include <unordered_map>
#include <unordered_set>

#include "base/text.h"
#include "data/game_state.h"
#include "data/save_blocks.h"
#include "data/save_cache.h"
#include "data/save_stream.h"
#include "data/variables.h"
#include "data/variables_env.h"
#include "media/masks.h"
#include "media/picture.h"
#include "media/picture_host.h"
#include "platform/kit_graph.h"
#include "text/text_codes.h"
#include "text/text_renderer.h"

namespace {
int32_t Trunc(double v) {
    if (!(v > -2147483648.0)) return INT32_MIN;
    if (!(v < 2147483647.0)) return INT32_MAX;
    return static_cast<int32_t>(v);
}
bool StartsWith(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }
// The source of a cut picture's name: the part after "<CUT/...>" (the cut
// rectangle itself is stored in its own fields). Saves of earlier builds kept
// the prefix in the file name.
std::string WithoutCut(const std::string& name) {
    if (!StartsWith(name, "<CUT/")) return name;
    const size_t gt = name.find('>');
    return gt == std::string::npos ? std::string() : name.substr(gt + 1);
}
}  // namespace

void Game_Picture::RestoreImage(MeasuredText* measured) {
    // Handles of a record taken from elsewhere are never this record's own.
    imageHandle = 0;
    previousImageHandle = 0;
    dividedHandles.clear();
    previousDividedHandles.clear();
    filteredHandle = -1;
    unfilteredHandle = -1;
    unfilteredDividedHandles.clear();
    heldImageName.clear();
    if (isTextPicture) {
        notShown = 0;
        textRenderer.uncountedBytes = 0;
        textRenderer.workingSize = -1;
        textRenderer.speed = pichost::DefaultTextSpeed();
        // The renderer's errors name the command that showed the picture.
        textRenderer.location = showContext;
        textRenderer.nearestFilter = nearestFilter;
        MeasureText(measured);
        widthStart = width;
        heightStart = height;
    } else if (!fileName.empty()) {
        // The load of the image starts a movie afresh; a save's movie state
        // (read before the image is loaded again) is put back on the record,
        // and the next update takes the movie there.
        const int32_t savedMovie[5] = {moviePositionMs, moviePlaying, movieLoop, movieVolume, movieSpeed};
        const bool keepMovie = movieRestore == 1;
        const std::string source = fileName;
        const bool capture = StartsWith(source, "<SCREENSHOT>") || StartsWith(source, "<MAP_SCREENSHOT>");
        // A loaded picture of XY arrays is made from the loaded arrays; the
        // put-back of a refused live load makes it from the arrays its show
        // read (the game may have changed them since).
        const bool xy = StartsWith(source, "<XY_IMAGE/A=") || StartsWith(source, "<XYN_IMAGE/A=");
        if (xy && !(RestoringRunningGameCopy() && TakeShownXyArrays(*this)))
            ReadXyImageSpec(source, StartsWith(source, "<XYN_IMAGE/A="));
        if (isShape) {
            const int32_t sx = splitX, sy = splitY;
            if (fileName[0] != '<') {
                if (LoadSource(3, 3, fileName, &fileName)) notShown = 0;
            } else {
                notShown = 0;
            }
            splitX = sx;
            splitY = sy;
        } else if (capture) {
            // Only the put-back of a refused live load gets here (a load
            // erases a picture of a capture: see ReadSave), with the captures
            // back in their slots: the picture shows its slot's capture again.
            RestoreCaptureImage(source);
        } else if (!source.empty()) {
            // The saved split passes the checks of a show before it cuts any
            // cell: no show makes 10,000 cells, and a save saying so is not
            // to make millions of them.
            if (SplitsFit(std::max(splitX, 1), std::max(splitY, 1)) && LoadSource(splitX, splitY, source, &fileName)) {
                notShown = 0;
                int w = 0, h = 0;
                KitGetGraphSize(imageHandle, &w, &h);
                widthStart = w / std::max(splitX, 1);
                heightStart = h / std::max(splitY, 1);
            }
        }
        if (keepMovie) {
            moviePositionMs = savedMovie[0];
            moviePlaying = savedMovie[1];
            movieLoop = savedMovie[2];
            movieVolume = savedMovie[3];
            movieSpeed = savedMovie[4];
        }
    }
    heldImageName = fileName;
}

void Game_Picture::RestoreCaptureImage(const std::string& source) {
    notShown = 0;
    const bool ofTheMap = StartsWith(source, "<MAP_SCREENSHOT>");
    const CaptureSlot& slot = LiveGameState().captures[ofTheMap ? 0 : 1];
    if (slot.graph != -1) {
        // A view of the slot's graph, as the show made: the same pixels.
        if (LoadSource(splitX, splitY, source, &fileName)) {
            widthStart = width;
            heightStart = height;
        }
    } else if (ofTheMap) {
        // Shown before its capture was taken: the frame's capture loads it,
        // as after the show.
        reloadPending = 1;
        width = varenv::ScreenW() / std::max(varenv::ScreenS(), 1) / std::max(splitX, 1);
        height = varenv::ScreenH() / std::max(varenv::ScreenS(), 1) / std::max(splitY, 1);
        widthStart = width;
        heightStart = height;
    }
}

void Game_Picture::RestoreAfterLoad(MeasuredText* measured, int64_t* workLeft) {
    if (erased) return;
    RestoreImage(measured);
    const auto filters = std::move(graphFilters);
    graphFilters.clear();
    int w = 0, h = 0;
    if (imageHandle != 0 && imageHandle != -1) KitGetGraphSize(imageHandle, &w, &h);
    for (const auto& f : filters) {
        if (imageHandle != 0 && imageHandle != -1) {
            // Past the load's budget the picture keeps the filters applied so
            // far, and its list says so (a later save or copy shows the same).
            const int64_t work = FilterWork(f, static_cast<int64_t>(w) * h);
            if (workLeft && work > *workLeft) break;
            if (workLeft) *workLeft -= work;
        }
        graphFilters.push_back(f);
        // (A map capture not taken yet keeps its filters for the first draw.)
        if ((imageHandle != 0 && imageHandle != -1) || (sourceKind == 1 && reloadPending == 1))
            ApplyGraphFilter(graphFilters.back());
    }
    if (cutEnabled) {
        width = widthStart = std::min(cutWidth, width);
        height = heightStart = std::min(cutHeight, height);
    }
    if (layerKey != 0) {
        LayerKeysInUse = 1;
        PictureOrderDirty = 1;
    }
    if (!isTextPicture && fileName.empty()) {
        erased = 1;
        notShown = 1;
        imageHandle = 0;
    }
}

bool Game_Picture::WriteSave(SaveStream& s) const {
    s.WriteI32(number);
    s.WriteU8(erasing);
    // (A record set aside by a load until its first show is written as it was read.)
    s.WriteU8(savedBeforeItsShow ? 0 : erased);
    s.WriteI16(anchor);
    s.WriteU8(isTextPicture);
    s.WriteU8(isShape);
    const std::string& text = isTextPicture ? textRenderer.sourceText.str() : fileName;
    // The length field is 16 bits: a longer text is cut at a character boundary.
    size_t len = std::min<size_t>(text.size(), 32766);
    while (len > 0 && len < text.size() && (static_cast<unsigned char>(text[len]) & 0xC0) == 0x80) --len;
    // A source written otherwise than the image's name (a cut prefix, codes
    // left for the loader to expand) follows the name's zero byte inside the
    // same length: a reader takes the name up to its zero, and this one the
    // written source after it, which the next show compares with.
    const bool withWritten = !isTextPicture && len == text.size() && !writtenName.empty() &&
                             writtenName != fileName && writtenName.find('\0') == std::string::npos &&
                             len + 1 + writtenName.size() + 1 <= 32767;
    const size_t total = len + 1 + (withWritten ? writtenName.size() + 1 : 0);
    s.WriteI16(static_cast<int16_t>(total));
    s.Write(text.data(), static_cast<int32_t>(len));
    s.WriteU8(0);
    if (withWritten) {
        s.Write(writtenName.data(), static_cast<int32_t>(writtenName.size()));
        s.WriteU8(0);
    }
    s.WriteI32(Trunc(xTarget));
    s.WriteI32(Trunc(yTarget));
    s.WriteI32(Trunc(xStart));
    s.WriteI32(Trunc(yStart));
    s.WriteI32(splitX);
    s.WriteI32(splitY);
    s.WriteI32(pattern);
    s.WriteI32(opacityTarget);
    s.WriteI32(opacityStart);
    s.WriteI32(blendMode);
    s.WriteI32(remainingFrames);
    s.WriteI32(totalFrames);
    s.WriteI32(Trunc(zoomXTarget));
    s.WriteI32(Trunc(zoomYTarget));
    s.WriteI32(Trunc(zoomXStart));
    s.WriteI32(Trunc(zoomYStart));
    s.WriteI32(angleTarget);
    s.WriteI32(angleStart);
    for (int32_t v : colourTarget) s.WriteI32(v);
    for (int32_t v : colourStart) s.WriteI32(v);
    for (int32_t v : {toneTarget, toneStart, toneRemaining, toneTotal, shiftXTarget, shiftYTarget, shiftXStart,
                      shiftYStart, shiftRemaining, shiftTotal, focusXTarget, focusXStart, focusYTarget, focusYStart,
                      focusRemaining, focusTotal, focusZoomTarget, focusZoomStart})
        s.WriteI32(v);
    s.WriteU8(scrollsWithMap);
    s.WriteU8(frameTiled);
    s.WriteU8(freeTransform);
    for (double v : cornerXTarget) s.WriteI32(Trunc(v));
    for (double v : cornerYTarget) s.WriteI32(Trunc(v));
    for (double v : cornerXStart) s.WriteI32(Trunc(v));
    for (double v : cornerYStart) s.WriteI32(Trunc(v));
    for (int32_t v : {blinkColour, blinkPeriod, blinkPhase, blinkMode, beatZoomX, beatZoomY, beatCountdown, beatPeriod,
                      beatPause, animFirst, animLast, animCountdown, animInterval, animMode, animPattern,
                      showContext.mapEvent, showContext.commonEvent, showContext.line, moveContext.mapEvent,
                      moveContext.commonEvent, moveContext.line, shapeKind, shapeParam, shapeFilled, pivotXTarget,
                      pivotXStart, pivotYTarget, pivotYStart, pivotTotal, pivotRemaining, extraZoomXTarget,
                      extraZoomXStart, extraZoomYTarget, extraZoomYStart, extraZoomTotal, extraZoomRemaining,
                      extraAngleTarget, extraAngleStart, extraAngleTotal, extraAngleRemaining, nearestFilter,
                      extraOpacityTarget, extraOpacityStart, extraOpacityTotal, extraOpacityRemaining,
                      moviePositionMs, moviePlaying, movieLoop, movieVolume, movieSpeed})
        s.WriteI32(v);
    s.WriteI32(static_cast<int32_t>(graphFilters.size()));
    for (const auto& f : graphFilters) {
        s.WriteI32(static_cast<int32_t>(f.size()));
        for (int32_t v : f) s.WriteI32(v);
    }
    for (int32_t v : {maskMode, sourceKind, cutEnabled, cutX, cutWidth, cutY, cutHeight, layerKey, lineThickness})
        s.WriteI32(v);
    return true;
}

bool Game_Picture::ReadSave(SaveStream& s) {
    const int ver = s.saveVersion;
    auto i32 = [&s](int32_t& v) { return s.ReadI32(&v); };
    auto d32 = [&s](double& v) {
        int32_t t = 0;
        if (!s.ReadI32(&t)) return false;
        v = t;
        return true;
    };
    if (!i32(number) || !s.ReadU8(&erasing) || !s.ReadU8(&erased) || !s.ReadI16(&anchor) ||
        !s.ReadU8(&isTextPicture) || !s.ReadU8(&isShape))
        return false;
    int16_t len = 0;
    if (!s.ReadI16(&len)) return false;
    if (len < 0 || len > s.Remaining()) {
        s.overrun = 1;
        return false;
    }
    if (!s.Build(len)) return false;
    std::string text(static_cast<size_t>(len), '\0');
    if (len > 0 && !s.Read(text.data(), len)) return false;
    const size_t zero = text.find('\0');
    // The written source a show was given, when the save holds it after the name.
    std::string written;
    if (zero != std::string::npos) {
        written = text.substr(zero + 1);
        written.resize(std::min(written.size(), written.find('\0')));
        text.resize(zero);
    }
    if (!s.utf8Strings) {
        text = CodePageToUtf8KeepMarks(text);
        written = CodePageToUtf8KeepMarks(written);
    }
    if (isTextPicture) {
        textRenderer.sourceText = ver < 125 ? varenv::DecodeInternalCodes(text) : text;
        textRenderer.newText = 1;
        fileName.clear();
        writtenName.clear();
    } else {
        // A picture keeps the name of the image it draws (see Show), and the
        // source as written when the save holds it; else the name stands for
        // that as well.
        fileName = isShape ? text : WithoutCut(text);
        writtenName = written.empty() ? text : written;
    }
    if (!d32(xTarget) || !d32(yTarget)) return false;
    if (ver >= 154 && (!d32(xStart) || !d32(yStart))) return false;
    if (!i32(splitX) || !i32(splitY)) return false;
    if (!i32(pattern) || !i32(opacityTarget)) return false;
    if (ver >= 155 && !i32(opacityStart)) return false;
    if (!i32(blendMode) || !i32(remainingFrames) || !i32(totalFrames)) return false;
    if (!d32(zoomXTarget) || !d32(zoomYTarget)) return false;
    if (ver >= 155 && (!d32(zoomXStart) || !d32(zoomYStart))) return false;
    if (!i32(angleTarget)) return false;
    if (ver >= 155 && !i32(angleStart)) return false;
    for (auto& v : colourTarget)
        if (!i32(v)) return false;
    for (auto& v : colourStart)
        if (!i32(v)) return false;
    if (ver >= 105) {
        for (int32_t* v : {&toneTarget, &toneStart, &toneRemaining, &toneTotal, &shiftXTarget, &shiftYTarget,
                           &shiftXStart, &shiftYStart, &shiftRemaining, &shiftTotal, &focusXTarget, &focusXStart,
                           &focusYTarget, &focusYStart, &focusRemaining, &focusTotal, &focusZoomTarget,
                           &focusZoomStart})
            if (!i32(*v)) return false;
    }
    if (ver >= 107 && !s.ReadU8(&scrollsWithMap)) return false;
    if (ver >= 114) {
        if (!s.ReadU8(&frameTiled) || !s.ReadU8(&freeTransform)) return false;
        for (auto& v : cornerXTarget)
            if (!d32(v)) return false;
        for (auto& v : cornerYTarget)
            if (!d32(v)) return false;
    }
    if (ver >= 154) {
        for (auto& v : cornerXStart)
            if (!d32(v)) return false;
        for (auto& v : cornerYStart)
            if (!d32(v)) return false;
    }
    auto many = [&](std::initializer_list<int32_t*> list) {
        for (int32_t* v : list)
            if (!i32(*v)) return false;
        return true;
    };
    if (ver >= 115 && !many({&blinkColour, &blinkPeriod, &blinkPhase, &blinkMode})) return false;
    if (ver >= 116 && !many({&beatZoomX, &beatZoomY, &beatCountdown, &beatPeriod, &beatPause})) return false;
    if (ver >= 117 && !many({&animFirst, &animLast, &animCountdown, &animInterval, &animMode, &animPattern}))
        return false;
    if (ver >= 115 && !many({&showContext.mapEvent, &showContext.commonEvent, &showContext.line,
                             &moveContext.mapEvent, &moveContext.commonEvent, &moveContext.line}))
        return false;
    if (ver >= 118 && !many({&shapeKind, &shapeParam, &shapeFilled})) return false;
    if (ver >= 129 &&
        !many({&pivotXTarget, &pivotXStart, &pivotYTarget, &pivotYStart, &pivotTotal, &pivotRemaining,
               &extraZoomXTarget, &extraZoomXStart, &extraZoomYTarget, &extraZoomYStart, &extraZoomTotal,
               &extraZoomRemaining, &extraAngleTarget, &extraAngleStart, &extraAngleTotal, &extraAngleRemaining,
               &nearestFilter, &extraOpacityTarget, &extraOpacityStart, &extraOpacityTotal,
               &extraOpacityRemaining}))
        return false;
    if (ver >= 135) {
        if (!many({&moviePositionMs, &moviePlaying, &movieLoop, &movieVolume, &movieSpeed})) return false;
        movieRestore = 1;
    }
    if (ver >= 137) {
        int32_t count = 0;
        if (!i32(count)) return false;
        // Entries past what a load's filter budget can ever pay for are read
        // and dropped (the load would not apply them).
        const int64_t keep = std::min<int64_t>(std::max(count, 0), LoadFiltersMost());
        if (!s.CheckCount(count, 4)) return false;
        if (!s.Build(keep * static_cast<int64_t>(sizeof(std::vector<int32_t>)))) return false;
        graphFilters.clear();
        for (int32_t f = 0; f < count; ++f) {
            int32_t n = 0;
            if (!i32(n)) return false;
            if (f >= keep) {
                if (!s.CheckCount(n, 4)) return false;
                for (int32_t k = 0, v = 0; k < n; ++k)
                    if (!i32(v)) return false;
                continue;
            }
            if (!s.Claim(n, 4, 4)) return false;
            std::vector<int32_t> entry(static_cast<size_t>(n));
            for (auto& v : entry)
                if (!i32(v)) return false;
            graphFilters.push_back(std::move(entry));
        }
        if (!many({&maskMode, &sourceKind, &cutEnabled, &cutX, &cutWidth, &cutY, &cutHeight})) return false;
        anchorStart = anchor;
    }
    if (ver >= 143) {
        if (!i32(layerKey)) return false;
    }
    if (ver >= 145 && !i32(lineThickness)) return false;
    KeepLoadedValuesInRange();
    // Pictures that cannot be restored. The record holds no image yet: the
    // load gets the images of the others back when it applies the records
    // (ApplyLoadedPictures), and reads nothing into the live list itself.
    // A screen capture is no file and no save holds one; only the copy of the
    // running game a live load keeps for its put-back keeps a picture of a
    // capture (the put-back hands the captures back before its pictures).
    const bool copyOfTheRunningGame = CapturingRunningGameCopy() || RestoringRunningGameCopy();
    const bool screenshot = (sourceKind == 1 || sourceKind == 2) && !copyOfTheRunningGame;
    if ((!isTextPicture && fileName.empty()) || screenshot) {
        // A record saved as existing with no source is one whose first show
        // still waits in its queue: the queue's restore makes it again as
        // the game held it (RestoreQueues).
        savedBeforeItsShow = !screenshot && erased == 0 ? 1 : 0;
        erased = 1;
        notShown = 1;
        imageHandle = 0;
        previousImageHandle = 0;
    }
    return true;
}

bool Game_PictureList::WriteSave(SaveStream& s) const {
    const size_t count = std::min<size_t>(pictures.size(), static_cast<size_t>(kMaxPictures));
    s.WriteI16(static_cast<int16_t>(count));
    for (size_t i = 0; i < count; ++i) pictures[i].WriteSave(s);
    return true;
}

namespace {
bool ReadPictureRecords(Game_PictureList& list, SaveStream& s, std::vector<Game_Picture>* erased);
}  // namespace

bool Game_PictureList::ReadSave(SaveStream& s) { return ReadPictureRecords(*this, s, nullptr); }

namespace {
// The list's records as saved. The erased ones leave the list; `erased`, when
// given, keeps them (the values a picture made again for its delayed commands
// holds).
bool ReadPictureRecords(Game_PictureList& list, SaveStream& s, std::vector<Game_Picture>* erased) {
    std::vector<Game_Picture>& pictures = list.pictures;
    // The fewest bytes a picture record takes: the fields of the oldest layout
    // with an empty text (number, four flag bytes and the anchor, the text
    // length, targets, split, pattern, opacity, blend, frames, zoom, angle and
    // the two colours).
    constexpr int64_t kMinPictureRecordBytes = 4 + 1 + 1 + 2 + 1 + 1 + 2 + 8 + 8 + 8 + 12 + 8 + 4 + 12 + 12;
    int16_t count = 0;
    if (!s.ReadI16(&count)) return false;
    // A damaged count never makes more records than the stream could hold.
    if (!s.CheckCount(count, kMinPictureRecordBytes)) return false;
    for (auto& band : list.bandLists) band.clear();
    if (&list == &Pictures()) PictureDrawList.clear();
    // A record is made when it is read, not for the count ahead of its bytes.
    if (pictures.size() > static_cast<size_t>(count)) pictures.resize(static_cast<size_t>(count));
    for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
        if (i == pictures.size()) {
            // (Refused for memory: the list read so far is dropped with the read.)
            if (!s.Build(static_cast<int64_t>(sizeof(Game_Picture)))) return false;
            pictures.emplace_back();
        }
        Game_Picture& p = pictures[i];
        if (p.number != -1) p = Game_Picture();
        if (!p.ReadSave(s)) {
            pictures.resize(i + 1);
            break;
        }
    }
    // Erased records go (a record read holds no image yet: see ApplyLoadedPictures).
    const auto firstErased =
        std::stable_partition(pictures.begin(), pictures.end(), [](const Game_Picture& p) { return p.erased == 0; });
    if (erased) erased->assign(std::make_move_iterator(firstErased), std::make_move_iterator(pictures.end()));
    pictures.erase(firstErased, pictures.end());
    // Records read in any order are kept sorted by number (a damaged block cannot break the lookups).
    std::stable_sort(pictures.begin(), pictures.end(),
                     [](const Game_Picture& a, const Game_Picture& b) { return a.number < b.number; });
    pictures.erase(std::unique(pictures.begin(), pictures.end(),
                               [](const Game_Picture& a, const Game_Picture& b) { return a.number == b.number; }),
                   pictures.end());
    list.RebuildIndex();
    return true;
}
}  // namespace

// ---- the pictures' delayed commands in a save -------------------------------------------------

namespace {

constexpr int32_t kPictureQueuesTag = 0x5A4D5051;

struct LoadedQueueEntry {
    int32_t picture = -1;
    std::vector<int32_t> ints;
    std::vector<SharedText> strings;
};

void PackText(const std::string& text, std::vector<int32_t>& out) {
    out.push_back(static_cast<int32_t>(text.size()));
    for (size_t i = 0; i < text.size(); i += 4) {
        uint32_t v = 0;
        for (size_t k = 0; k < 4 && i + k < text.size(); ++k)
            v |= static_cast<uint32_t>(static_cast<unsigned char>(text[i + k])) << (8 * k);
        out.push_back(static_cast<int32_t>(v));
    }
}

// Takes the part's body [at, end) apart. Every count is checked against the
// ints left; with `charge`, what the entries make (at the load) is charged to
// its count (false when refused). `out` may be null (a check only).
bool DecodeQueues(const std::vector<int32_t>& ints, size_t at, size_t end, SaveStream* charge, int32_t* frame,
                  std::vector<LoadedQueueEntry>* out) {
    auto left = [&] { return end - at; };
    auto next = [&](int32_t& v) {
        if (at >= end) return false;
        v = ints[at++];
        return true;
    };
    auto count = [&](int32_t& n, size_t intsEach) {
        return next(n) && n >= 0 && static_cast<size_t>(n) <= left() / intsEach;
    };
    int32_t entries = 0;
    int64_t total = 0;
    // An entry takes three ints at least: its picture and two counts.
    if (!next(*frame) || !count(entries, 3)) return false;
    for (int32_t e = 0; e < entries; ++e) {
        LoadedQueueEntry entry;
        int32_t n = 0, texts = 0;
        if (!next(entry.picture) || !count(n, 1)) return false;
        const size_t first = at;
        at += static_cast<size_t>(n);
        if (!count(texts, 1)) return false;
        // The entry, its texts' buffers and shares, and the record of its
        // picture when the save holds none.
        total += static_cast<int64_t>(sizeof(LoadedQueueEntry) + sizeof(Game_Picture)) + 4LL * n +
                 (static_cast<int64_t>(sizeof(SharedText)) + 64) * texts;
        const size_t textsFrom = at;
        for (int32_t t = 0; t < texts; ++t) {
            int32_t len = 0;
            if (!next(len) || len < 0 || static_cast<size_t>(len) > 4 * left()) return false;
            at += (static_cast<size_t>(len) + 3) / 4;
            total += len;
        }
        if (!out) continue;
        entry.ints.assign(ints.begin() + static_cast<std::ptrdiff_t>(first),
                          ints.begin() + static_cast<std::ptrdiff_t>(first + static_cast<size_t>(n)));
        entry.strings.reserve(static_cast<size_t>(texts));
        for (size_t walk = textsFrom; entry.strings.size() < static_cast<size_t>(texts);) {
            const size_t len = static_cast<size_t>(ints[walk++]);
            if (len == 0) {
                entry.strings.emplace_back();
                continue;
            }
            std::string text(len, '\0');
            for (size_t k = 0; k < len; ++k)
                text[k] = static_cast<char>((static_cast<uint32_t>(ints[walk + k / 4]) >> (8 * (k % 4))) & 0xFF);
            walk += (len + 3) / 4;
            entry.strings.emplace_back(std::move(text));
        }
        out->push_back(std::move(entry));
    }
    // A check makes nothing: what the entries would make is charged at once.
    return at == end && (!charge || charge->Build(total));
}

// The part's body at the end of `ints`: [at, end) with the length and tag
// after it; false when the list ends with no part of that shape.
bool FindQueuesPart(const std::vector<int32_t>& ints, size_t* at, size_t* end) {
    const size_t n = ints.size();
    if (n < 2 || ints[n - 1] != kPictureQueuesTag) return false;
    const int32_t length = ints[n - 2];
    if (length < 0 || static_cast<size_t>(length) > n - 2) return false;
    *end = n - 2;
    *at = *end - static_cast<size_t>(length);
    return true;
}

}  // namespace

std::vector<int32_t> PictureQueuesForSave() {
    std::vector<int32_t> part;
    int32_t entries = 0;
    for (const Game_Picture& p : Pictures().pictures) {
        for (size_t i = 0; i < p.queuedCommands.size(); ++i) {
            if (part.empty()) part = {LiveGameState().frameCounter, 0};
            ++entries;
            part.push_back(p.number);
            part.push_back(static_cast<int32_t>(p.queuedCommands[i].size()));
            part.insert(part.end(), p.queuedCommands[i].begin(), p.queuedCommands[i].end());
            const std::vector<SharedText> none;
            const std::vector<SharedText>& texts = i < p.queuedStrings.size() ? p.queuedStrings[i] : none;
            part.push_back(static_cast<int32_t>(texts.size()));
            for (const SharedText& t : texts) PackText(t.str(), part);
        }
    }
    if (part.empty()) return part;
    part[1] = entries;
    part.push_back(static_cast<int32_t>(part.size()));
    part.push_back(kPictureQueuesTag);
    return part;
}

void QueuedPictureImages(const std::vector<int32_t>& ints, SaveImageUses* uses) {
    size_t at = 0, end = 0;
    int32_t frame = 0;
    std::vector<LoadedQueueEntry> entries;
    if (!FindQueuesPart(ints, &at, &end) || !DecodeQueues(ints, at, end, nullptr, &frame, &entries)) return;
    // The image shows (plain, shape, transformed) name their file first;
    // a name in angle brackets is built, not read.
    for (const LoadedQueueEntry& e : entries) {
        if (e.ints.size() < 2 || e.strings.empty()) continue;
        const int32_t kind = e.ints[1];
        if (kind != 0 && kind != 4 && kind != 5) continue;
        const std::string& name = e.strings[0].str();
        if (name.empty() || name[0] == '<') continue;
        uses->pictures.insert("Data/" + name);
    }
}

size_t SavedPictureQueuesAtEnd(const std::vector<int32_t>& ints, SaveStream& s) {
    size_t at = 0, end = 0;
    int32_t frame = 0;
    if (!FindQueuesPart(ints, &at, &end) || !DecodeQueues(ints, at, end, &s, &frame, nullptr)) return 0;
    return end + 2 - at;
}

namespace {
// What is left of a load's text budget (LoadTextBytesLimit) and of the text
// its measures may read (four budgets, a font handle a measure makes again
// counted as the bytes it weighs): the text pictures' texts are charged
// first, then the texts of the delayed text shows.
struct LoadTextBudget {
    int64_t bytesLeft = LoadTextBytesLimit;
    int64_t walkLeft = 4 * std::max<int64_t>(LoadTextBytesLimit, 0);
    // The text kept last, the zoom it was weighed at and its charge: a
    // neighbour that holds the same text shares its buffer, and at the same
    // zoom pays the same charge unmeasured.
    const SharedText* previous = nullptr;
    int64_t previousCharge = 0;
    double previousScaleX = 1, previousScaleY = 1;
    bool previousTurned = false;
    // The font handles the texts kept so far leave in the font cache.
    TextFontModel fonts;

    // Charges `text` in full, `draws` times (a picture drawn once a frame for
    // each character table that links it), or empties it (false) when its
    // charge would pass what is left. A measure stops past the smaller of
    // what is left for one drawing and what the measures may still read, so
    // a text it could not weigh to its end (the reading done, or past what
    // is left) is refused with the rest.
    bool Keep(SharedText& text, double scaleX, double scaleY, bool turned, int64_t draws = 1) {
        if (previous && previous->buffer() != text.buffer() && *previous == text.str()) text = *previous;
        draws = std::max<int64_t>(draws, 1);
        const int64_t eachLeft = std::max<int64_t>(bytesLeft, 0) / draws;
        int64_t charge = 0;
        bool fits = false;
        if (previous && previous->buffer() == text.buffer() && scaleX == previousScaleX && scaleY == previousScaleY &&
            turned == previousTurned) {
            charge = previousCharge;
            fits = charge <= eachLeft;
        } else {
            const int64_t limit = std::max<int64_t>(0, std::min(eachLeft, walkLeft));
            const TextFontModel before = fonts;  // a refused text makes no handles
            int64_t walked = 0;
            charge = LoadTextCharge(text.str(), limit, &walked, &fonts, scaleX, scaleY, turned);
            walkLeft -= walked;
            fits = charge <= limit;
            if (!fits) fonts = before;
        }
        if (!fits) {
            text = SharedText();
            previous = nullptr;
            return false;
        }
        bytesLeft -= charge * draws;
        previous = &text;
        previousCharge = charge;
        previousScaleX = scaleX;
        previousScaleY = scaleY;
        previousTurned = turned;
        return true;
    }
};

// The delayed commands of a loaded part, decoded (false: none go back).
bool DecodeSavedQueues(const std::vector<int32_t>& part, std::vector<LoadedQueueEntry>* entries) {
    size_t at = 0, end = 0;
    int32_t frame = 0;
    if (!FindQueuesPart(part, &at, &end) || !DecodeQueues(part, at, end, nullptr, &frame, entries)) return false;
    // A part carried through a save of another writer (kept as saved ints,
    // while its commands had long run) is not this save's.
    return frame == LiveGameState().frameCounter;
}

// The largest zoom (1 = 100%) a loaded picture can draw its text at, on each
// axis, from what the save holds: its zoom now and the one its move ends at,
// the extra zoom, beat and focus effects it runs, and the delayed moves,
// text shows and effects that wait on it. Each factor is bounded on its own
// (the draw multiplies them), so the bound holds at every frame of every
// move. A zoom the game's own commands set after the load is not weighed, as
// a text the game shows itself is not.
struct TextZoomBound {
    double zoomX = 0, zoomY = 0;                // the picture's zoom, %
    double extraX = 100, extraY = 100;          // extra zoom effect, %
    double beatX = 0, beatY = 0;                // beat effect, % added
    double focus = 100;                         // focus effect, %
    double link = 100;                          // map zoom of a linked picture, %
    // Set once an angle but 0 is seen (the picture's, its extra angle effect,
    // a delayed move's): the text is then drawn turned at some frame.
    bool turned = false;
    // Set once any of them is seen at another value than 100% (a beat: any
    // but 0): the text is then drawn zoomed at some frame, also when it is
    // never drawn larger.
    bool zoomed = false;

    void Big(double& most, double v, double plain = 100) {
        if (v != plain) zoomed = true;
        v = std::abs(v);
        if (!(v <= most)) most = v;  // a value that is not a number stays so
    }
    void Take(const Game_Picture& p) {
        Big(zoomX, p.zoomXTarget);
        Big(zoomX, p.zoomXStart);
        Big(zoomY, p.zoomYTarget);
        Big(zoomY, p.zoomYStart);
        Big(extraX, p.extraZoomXTarget);
        Big(extraX, p.extraZoomXStart);
        Big(extraY, p.extraZoomYTarget);
        Big(extraY, p.extraZoomYStart);
        if (p.beatPeriod != 0) {
            Big(beatX, p.beatZoomX, 0);
            Big(beatY, p.beatZoomY, 0);
        }
        Big(focus, p.focusZoomTarget);
        Big(focus, p.focusZoomStart);
        Turn(p.angleTarget);
        Turn(p.angleStart);
        if (p.extraAngleOpacityActive) {
            Turn(p.extraAngleTarget);
            Turn(p.extraAngleStart);
        }
    }
    void Turn(int32_t angle) {
        if (angle != 0 && angle != Game_Picture::kKeep) turned = true;
    }
    void Take(const LoadedQueueEntry& e) {
        auto a = [&e](size_t k) { return k < e.ints.size() ? e.ints[k] : 0; };
        auto zoom = [this](int32_t x, int32_t y) {
            if (x == Game_Picture::kKeep || y == Game_Picture::kKeep) return;
            Big(zoomX, x);
            Big(zoomY, y);
        };
        switch (a(1)) {
        case 1: case 2:
            zoom(a(8), a(9));
            Turn(a(10));
            break;
        case 6:
            zoom(a(14), a(15));
            Turn(a(16));
            break;
        case 1004: Big(focus, a(4)); break;
        case 1013: Turn(a(2)); break;
        case 1007:
            Big(beatX, a(2), 0);
            Big(beatY, a(3), 0);
            break;
        case 1012:
            Big(extraX, a(2));
            Big(extraY, a(3));
            break;
        default: break;
        }
    }
    // The scales LoadTextCharge weighs at: a text drawn zoomed at some frame
    // but never larger is given as drawn smaller (0), which weighs its cells
    // at their own size through the scaled drawing.
    double ScaleX() const { return Scale(zoomX, extraX, beatX); }
    double ScaleY() const { return Scale(zoomY, extraY, beatY); }
    double Scale(double zoom, double extra, double beat) const {
        const double s = (zoom * extra / 100.0 + beat) * focus / 100.0 * link / 100.0 / 100.0;
        return zoomed && s == 1.0 ? 0.0 : s;
    }
};

// The zoom bounds of the pictures the delayed commands wait on, by number.
std::unordered_map<int32_t, TextZoomBound> QueuedZoomBounds(const std::vector<LoadedQueueEntry>& entries) {
    std::unordered_map<int32_t, TextZoomBound> bounds;
    for (const LoadedQueueEntry& e : entries) bounds[e.picture].Take(e);
    return bounds;
}

// The pictures a loaded character draws at the map's zoom, the map's zooms
// (now, and both ends of a zoom under way) and how many character tables
// link each picture, as the host gives them.
struct LinkZooms {
    std::unordered_set<int32_t> zoomed;
    std::array<int32_t, 3> mapZooms{100, 100, 100};
    std::unordered_map<int32_t, int64_t> draws;
    LinkZooms() {
        if (PictureHooks().loadedLinkZoom) PictureHooks().loadedLinkZoom(&zoomed, &mapZooms, &draws);
    }
    // How often a frame draws picture `number`: once for each table that
    // links it, once when none does.
    int64_t Draws(int32_t number) const {
        auto at = draws.find(number);
        return at != draws.end() ? std::max<int64_t>(at->second, 1) : 1;
    }
};

// `p`'s bound (null: a picture a delayed show makes, at 100%), with the
// delayed commands that wait on `number`; a picture a character draws at the
// map's zoom is weighed at the largest the loaded map reaches.
TextZoomBound PictureZoomBound(const Game_Picture* p, int32_t number,
                               const std::unordered_map<int32_t, TextZoomBound>& queued, const LinkZooms& links) {
    auto at = queued.find(number);
    TextZoomBound b = at != queued.end() ? at->second : TextZoomBound();
    if (links.zoomed.count(number))
        for (int32_t z : links.mapZooms) b.Big(b.link, z);
    if (p) {
        b.Take(*p);
    } else {
        b.Big(b.zoomX, 100);
        b.Big(b.zoomY, 100);
    }
    return b;
}

// The delayed commands of a loaded part go back to their pictures. A picture
// the save holds no live record of (a picture erased while its commands
// wait, a screen capture the load drops) is made again erased, as the game
// held it: a queued show brings it back, and once its last command has run
// without one the update removes it. One the save holds an erased record of
// keeps that record's values (the game reads an erased picture's place and
// look at older data versions). A number whose first show waits in the queue
// comes back as the game held it: existing, not shown yet, with its saved
// values (every property reads as without the load).
void RestoreQueues(Game_PictureList& list, std::vector<LoadedQueueEntry>& entries, LoadTextBudget& texts,
                   const std::unordered_map<int32_t, TextZoomBound>& queuedZooms, const LinkZooms& links,
                   std::vector<Game_Picture>* savedErased) {
    // A delayed text show lays its text out when it runs, in the first
    // frames: it is charged as a text picture's text is, at the largest zoom
    // its picture can reach, and one past what is left shows its picture
    // empty, as a text picture the load refused.
    texts.previous = nullptr;
    for (LoadedQueueEntry& e : entries)
        if (e.ints.size() > 1 && e.ints[1] == 1 && !e.strings.empty()) {
            const TextZoomBound b = PictureZoomBound(list.Find(e.picture), e.picture, queuedZooms, links);
            texts.Keep(e.strings[0], b.ScaleX(), b.ScaleY(), b.turned, links.Draws(e.picture));
        }
    std::vector<int32_t> missing;
    for (const LoadedQueueEntry& e : entries)
        if (!list.Find(e.picture)) missing.push_back(e.picture);
    std::sort(missing.begin(), missing.end());
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
    if (!missing.empty()) {
        const size_t room = static_cast<size_t>(kMaxPictures) - std::min(list.pictures.size(), static_cast<size_t>(kMaxPictures));
        if (missing.size() > room) missing.resize(room);
        list.pictures.reserve(list.pictures.size() + missing.size());
        for (int32_t number : missing) {
            auto saved = savedErased ? std::find_if(savedErased->rbegin(), savedErased->rend(),
                                                    [number](const Game_Picture& p) { return p.number == number; })
                                     : std::vector<Game_Picture>::reverse_iterator();
            if (savedErased && saved != savedErased->rend()) list.pictures.push_back(std::move(*saved));
            else list.pictures.emplace_back();
            Game_Picture& back = list.pictures.back();
            back.number = number;
            back.erased = back.savedBeforeItsShow ? 0 : 1;
            back.notShown = 1;
            back.savedBeforeItsShow = 0;
        }
        std::stable_sort(list.pictures.begin(), list.pictures.end(),
                         [](const Game_Picture& a, const Game_Picture& b) { return a.number < b.number; });
        list.RebuildIndex();
    }
    for (LoadedQueueEntry& e : entries) {
        Game_Picture* p = list.Find(e.picture);
        if (!p) continue;
        p->queuedCommands.push_back(std::move(e.ints));
        p->queuedStrings.push_back(std::move(e.strings));
    }
}
}  // namespace

int64_t LoadFilterWorkLimit = kLoadFilterWork;
int64_t LoadTextBytesLimit = kLoadTextBytes;

int64_t LoadTextCharge(const std::string& text, int64_t limit, int64_t* walked,
                       TextFontModel* fonts, double scaleX, double scaleY, bool turned) {
    // The layout's own walk sums what its passes draw: whatever code sets a
    // size (font, step, annotation, icon scale) or places a graph is weighed
    // as drawn.
    Game_TextRenderer measure;
    measure.SourceText = text;
    const Game_TextRenderer::DrawCost cost = measure.MeasureDrawCost(limit, fonts, scaleX, scaleY, turned);
    // The measure makes the font handles it counts, as the drawing would:
    // each is as much work as kFontHandleCells bytes read.
    if (walked)
        *walked = cost.walked +
                  static_cast<int64_t>(static_cast<double>(cost.fontHandles) * Game_TextRenderer::kFontHandleCells);
    return cost.charge;
}

namespace {
void ApplyPictureRecords(Game_PictureList& from, const std::vector<int32_t>* queues,
                         std::vector<Game_Picture>* savedErased);
}  // namespace

void ApplyLoadedPictures(Game_PictureList& from, const std::vector<int32_t>* queues) {
    ApplyPictureRecords(from, queues, nullptr);
}

namespace {
void ApplyPictureRecords(Game_PictureList& from, const std::vector<int32_t>* queues,
                         std::vector<Game_Picture>* savedErased) {
    Game_PictureList& live = Pictures();
    live.Clear(true);
    live.pictures = std::move(from.pictures);
    from.pictures.clear();
    // Each text is saved once per picture: text pictures next to each other
    // that show the same text (the pictures of a ranged show, copies) hold it
    // and its measure once again.
    MeasuredText measured;
    int64_t filterWorkLeft = LoadFilterWorkLimit;
    // Every text picture measures, lays out, types and draws its text by a
    // walk of its own in each frame, even when a neighbour shows the same
    // text: a load lays out no more text than its budget pays for, each
    // picture's text charged in full (LoadTextCharge: glyphs drawn larger
    // than the game's font cost their area). A text past it is dropped (the
    // picture stays, empty), so a later save holds what the loaded game
    // shows; later texts that fit still come back. The charges' own walks
    // read at most four budgets of text: past that, the texts left are not
    // weighed and come back empty. A text is weighed at the largest zoom its
    // picture reaches (TextZoomBound): a zoomed glyph draws its cell times
    // the zoom. A picture linked to characters is drawn once for each table
    // that links it, every frame: its text is charged as many times.
    std::vector<LoadedQueueEntry> entries;
    const bool queued = queues && !queues->empty() && DecodeSavedQueues(*queues, &entries);
    if (!queued) entries.clear();
    const std::unordered_map<int32_t, TextZoomBound> queuedZooms = QueuedZoomBounds(entries);
    const LinkZooms links;
    LoadTextBudget texts;
    for (Game_Picture& p : live.pictures) {
        if (p.isTextPicture && !p.erased) {
            const TextZoomBound b = PictureZoomBound(&p, p.number, queuedZooms, links);
            texts.Keep(p.textRenderer.sourceText, b.ScaleX(), b.ScaleY(), b.turned, links.Draws(p.number));
        }
        p.RestoreAfterLoad(&measured, &filterWorkLeft);
    }
    live.pictures.erase(std::remove_if(live.pictures.begin(), live.pictures.end(),
                                       [](const Game_Picture& p) { return p.erased != 0; }),
                        live.pictures.end());
    live.RebuildIndex();
    if (queued) RestoreQueues(live, entries, texts, queuedZooms, links, savedErased);
    PictureOrderDirty = 1;
    live.SortForDrawing();
    // Band lists are refilled by the next update; nothing draws before it.
    for (auto& band : live.bandLists) band.clear();
}

class PicturesSavePart : public SavePart {
public:
    Game_PictureList list;
    std::vector<Game_Picture> erased;  // the list's erased records, as saved
    // The erased records go back with the others, in the order of numbers the
    // live list writes them in.
    void WriteSave() const override {
        SaveStream& s = GetSaveStream();
        const size_t count = std::min(list.pictures.size() + erased.size(), static_cast<size_t>(kMaxPictures));
        s.WriteI16(static_cast<int16_t>(count));
        size_t a = 0, b = 0;
        for (size_t i = 0; i < count; ++i) {
            const bool fromList =
                b == erased.size() || (a < list.pictures.size() && list.pictures[a].number <= erased[b].number);
            (fromList ? list.pictures[a++] : erased[b++]).WriteSave(s);
        }
    }
    bool ReadSave() override { return ReadPictureRecords(list, GetSaveStream(), &erased); }
    // The image files the shown pictures load again (their divisions share
    // one image); text pictures, screen captures and images built from XY
    // arrays are no file.
    void ImagesAfterApply(SaveImageUses* uses) const override {
        for (const Game_Picture& p : list.pictures) {
            if (p.erased || p.isTextPicture || p.fileName.empty() || p.fileName[0] == '<') continue;
            uses->pictures.insert("Data/" + p.fileName);
        }
    }
};

class MaskHistorySavePart : public SavePart {
public:
    Game_MaskHistory history;
    // False for a save older than the block: a load keeps the running
    // history and mask screen.
    bool present = true;
    // Worked out before the load applies anything.
    std::unique_ptr<MaskReplay> replay;
    void WriteSave() const override { WriteMaskHistory(GetSaveStream(), history); }
    bool ReadSave() override {
        present = GetSaveStream().saveVersion >= 147;
        return ReadMaskHistoryInto(GetSaveStream(), history);
    }
};

// The store of the delayed commands a live load's map block read
// (SetLoadedPictureQueuesStore).
std::vector<int32_t>* (*g_loadedQueuesStore)() = nullptr;

// A copy of the live pictures holding exactly what a save holds: written and
// read back through a stream of its own.
std::unique_ptr<SavePart> CapturePictures() {
    auto part = std::make_unique<PicturesSavePart>();
    SaveStream s;
    s.measureOnly = 1;
    Pictures().WriteSave(s);
    const int32_t size = s.cursor;
    s.measureOnly = 0;
    if (!s.Open(size)) return part;
    Pictures().WriteSave(s);
    std::vector<uint8_t> bytes = s.Buffer();
    SaveStream r;
    r.AdoptBuffer(std::move(bytes), 0);
    ReadPictureRecords(part->list, r, &part->erased);
    return part;
}
}  // namespace

void SetLoadedPictureQueuesStore(std::vector<int32_t>* (*store)()) { g_loadedQueuesStore = store; }

void RegisterPictureSaveBlocks() {
    RegisterSaveBlock(SaveBlockId::Pictures,
                      {[] { return std::make_unique<PicturesSavePart>(); }, CapturePictures,
                       [](SavePart& p) {
                           // The map block, applied first, holds the delayed commands.
                           std::vector<int32_t>* queues = g_loadedQueuesStore ? g_loadedQueuesStore() : nullptr;
                           auto& part = static_cast<PicturesSavePart&>(p);
                           ApplyPictureRecords(part.list, queues, &part.erased);
                           if (queues) queues->clear();
                       }});
    RegisterSaveBlock(SaveBlockId::MaskHistory,
                      {[] { return std::make_unique<MaskHistorySavePart>(); },
                       [] {
                           auto part = std::make_unique<MaskHistorySavePart>();
                           part->history = MaskHistory();
                           return std::unique_ptr<SavePart>(std::move(part));
                       },
                       [](SavePart& p) {
                           auto& part = static_cast<MaskHistorySavePart&>(p);
                           if (!part.present) return;
                           // A save's history, even an empty one, is the whole mask screen.
                           if (!part.replay) {
                               part.replay = std::make_unique<MaskReplay>();
                               PrepareMaskReplay(part.history, *part.replay, false);
                           }
                           ApplyMaskReplay(*part.replay);
                           part.replay.reset();
                       },
                       [](SavePart& p) {
                           auto& part = static_cast<MaskHistorySavePart&>(p);
                           if (!part.present) return true;
                           part.replay = std::make_unique<MaskReplay>();
                           return PrepareMaskReplay(part.history, *part.replay, true);
                       }});
}
