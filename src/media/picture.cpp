/*
 * Keeps the picture records in ascending number order, updates them once per frame and draws them
 * in bands of number ranges. An update advances the movies, runs each record's queued commands,
 * removes erased records, then rebuilds the search index, the draw order and the band lists.
 * PictureDrawList and the band lists hold plain pointers into the record vector, so they hold good
 * only until records are added or removed. Drawing relies on the lists left by the last update,
 * and FinishPictureFrame rolls the per-frame link state over.
 */
#include "media/picture.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "base/call_trace.h"
#include "data/gamedat.h"
#include "data/variables_env.h"
#include "media/masks.h"
#include "media/movie.h"
#include "media/picture_host.h"
#include "platform/kit_graph.h"
#include "platform/kit_handles.h"

std::vector<Game_Picture*> PictureDrawList;
// Nonzero makes drawing follow PictureDrawList; SortForDrawing sets it back to 0 once no record
// has a layer key.
uint8_t LayerKeysInUse = 0;
uint8_t PictureOrderDirty = 0;

namespace {
std::unique_ptr<Game_PictureList> gPictures;
}

Game_PictureList& Pictures() {
    if (!gPictures) gPictures = std::make_unique<Game_PictureList>();
    return *gPictures;
}

// The records release their images before the list itself goes. The next call of Pictures makes an
// empty list.
void ResetPictureLayer() {
    if (gPictures) gPictures->Clear(true);
    gPictures.reset();
    ClearPictureImageCache();
    PictureDrawList.clear();
    LayerKeysInUse = 0;
    PictureOrderDirty = 0;
    ResetMasks();
}

// ---- record --------------------------------------------------------------------------

Game_Picture::Game_Picture() { number = -1; }

// Only source kind 3 owns its handles; for other kinds nothing is deleted. Handles are forgotten
// after deletion, so a second call finds nothing to free.
void Game_Picture::DeleteOwnedImages() {
    if (sourceKind != 3) return;
    if (imageHandle != 0 && imageHandle != -1) KitDeleteHandle(imageHandle);
    for (int32_t h : dividedHandles) KitDeleteHandle(h);
    imageHandle = 0;
    dividedHandles.clear();
}

// Moves in a straight line from start to target as the frames run out. From 100 to 200 with 3 of
// 10 frames left: 200 + (100 - 200) x 3 / 10 = 170. With no frames left the result is the target,
// and a total of 0 counts as 1 to keep the division valid.
int32_t Game_Picture::ShownInt(double target, double start) const {
    const int64_t r = std::max(remainingFrames, 0);
    const int64_t t = std::max(totalFrames, 1);
    // Bounded before the cast, since converting a double beyond the 64-bit range is undefined.
    const int64_t tg = static_cast<int64_t>(std::clamp(target, -1e15, 1e15));
    const int64_t st = static_cast<int64_t>(std::clamp(start, -1e15, 1e15));
    // The difference (up to 2e15) times the frames left (up to 2^31) does not
    // fit 64 bits; the step itself is never larger than the difference. A
    // value past the int range stands at its end.
    const __int128 step = static_cast<__int128>(st - tg) * r / t;
    return static_cast<int32_t>(std::clamp<int64_t>(tg + static_cast<int64_t>(step), INT32_MIN, INT32_MAX));
}

double Game_Picture::ShownDouble(double target, double start) const {
    const double r = std::max(remainingFrames, 0);
    const double t = std::max(totalFrames, 1);
    return target + (start - target) * r / t;
}

// ---- list ----------------------------------------------------------------------------

Game_PictureList::Game_PictureList() { Clear(false); }

// Gives the index into bandLists, not a drawing position. Each test relies on the ones before it:
// -150000 fails the first three and lands in 3.
int PictureBandOf(int32_t number) {
    if (number >= 100000) return 1;
    if (number >= 0) return 0;
    if (number >= -99999) return 2;
    if (number >= -199999) return 3;
    if (number >= -299999) return 4;
    if (number >= -399999) return 5;
    return 6;
}

// Lower keys come first and are drawn underneath; equal keys fall back to number order.
bool ComparePictureDrawOrder(const Game_Picture* a, const Game_Picture* b) {
    if (a->layerKey != b->layerKey) return a->layerKey < b->layerKey;
    return a->number < b->number;
}

// Finds the first record whose number is not below the wanted one, which is also the place to
// insert it; past the last record this is the list size. The records must be in ascending order.
// With 320 pictures the samples stand 10 records apart, so the final walk covers only a few.
void Game_PictureList::FindIndex(int32_t number, int32_t& index) const {
    int32_t i = 0;
    int k = 0;
    while (k <= 30 && sampledNumbers[static_cast<size_t>(k)] < number && indexedCount > 0) {
        ++k;
        i = static_cast<int32_t>(static_cast<int64_t>(indexedCount) * k / 32);
    }
    const int32_t size = static_cast<int32_t>(pictures.size());
    // The list may have shrunk since the samples were taken.
    if (i > size) i = size;
    // The samples only start the scan late; a stale index is corrected by the walk back.
    while (i > 0 && pictures[static_cast<size_t>(i - 1)].number >= number) --i;
    while (i < size && pictures[static_cast<size_t>(i)].number < number) ++i;
    index = i;
}

// The pointer leads into the vector and must not be kept across insertions or removals.
Game_Picture* Game_PictureList::Find(int32_t number) {
    const int32_t i = FindIndex(number);
    if (i < static_cast<int32_t>(pictures.size()) && pictures[static_cast<size_t>(i)].number == number)
        return &pictures[static_cast<size_t>(i)];
    return nullptr;
}

void Game_PictureList::RebuildIndex() {
    indexedCount = static_cast<int32_t>(pictures.size());
    if (pictures.empty()) {
        sampledNumbers.fill(0);
        return;
    }
    for (int k = 0; k <= 30; ++k) {
        // Sample k is the number found (k + 1)/32 of the way through, matching the start FindIndex
        // derives after passing it. Short lists simply repeat numbers. The 64-bit product cannot
        // overflow.
        const size_t at = static_cast<size_t>(static_cast<int64_t>(k + 1) * indexedCount / 32);
        sampledNumbers[static_cast<size_t>(k)] = pictures[std::min(at, pictures.size() - 1)].number;
    }
}

void Game_PictureList::Clear(bool releaseImages) {
    indexedCount = 0;
    sampledNumbers.fill(0);
    if (releaseImages) {
        for (Game_Picture& p : pictures) {
            NotePictureImageUse(p.fileName, 0, p.number);
            p.DropFilteredImage();
            p.DeleteOwnedImages();
            p.erased = 1;
            p.notShown = 1;
            p.imageHandle = 0;
            p.previousImageHandle = 0;
        }
        ClearPictureImageCache();
    }
    // Nothing may draw from pointers into the records destroyed below.
    for (auto& band : bandLists) band.clear();
    // PictureDrawList is shared, so only the global list may empty it. While that list is being
    // constructed gPictures is still null, and the test fails.
    if (this == gPictures.get()) PictureDrawList.clear();
    pictures.clear();
}

// Records about to leave the list take their own images with them: a
// filtered copy (a filter given to a picture whose show failed makes one) and
// an XY image. Cached images go through the release pass.
void Game_PictureList::ReleaseOwnImages(size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
        pictures[i].DropFilteredImage();
        pictures[i].DeleteOwnedImages();
    }
}

void Game_PictureList::UpdatePictures() {
    size_t runStart = 0;
    bool runOpen = false;
    size_t i = 0;
    // The pictures of one delayed ranged show, run in this update, measure their text once.
    MeasuredText measured;
    while (i < pictures.size()) {
        pictures[i].RunQueuedCommands(&measured);
        // An erased record with commands still waiting stays, since a queued command may yet need
        // it.
        if (pictures[i].erased && pictures[i].queuedCommands.empty()) {
            if (!runOpen) {
                runOpen = true;
                runStart = i;
            }
            ++i;
            continue;
        }
        if (runOpen) {
            // Neighbouring removals are gathered and cut out in one go, so the vector shifts once
            // per run. The images go first, while the records still exist.
            ReleaseOwnImages(runStart, i);
            pictures.erase(pictures.begin() + static_cast<std::ptrdiff_t>(runStart),
                           pictures.begin() + static_cast<std::ptrdiff_t>(i));
            PictureOrderDirty = 1;
            runOpen = false;
            // The record that ended the run has moved to runStart and has already run its
            // commands, so the walk goes on after it. If B and C leave A B C D E, D lands at index
            // 1 and the next index is 2, E.
            i = runStart + 1;
            continue;
        }
        ++i;
    }
    // A run that reaches the end of the list has no following record to close it.
    if (runOpen) {
        ReleaseOwnImages(runStart, pictures.size());
        pictures.erase(pictures.begin() + static_cast<std::ptrdiff_t>(runStart), pictures.end());
        PictureOrderDirty = 1;
    }
    RebuildIndex();
    ReleaseUnusedPictureImages();
    // Pointers into the vector are rebuilt every frame after the removals.
    PictureOrderDirty = 1;
    SortForDrawing();
    for (auto& band : bandLists) band.clear();
    // Tested only after sorting, which may have just cleared the flag. Either way each band list
    // receives its pictures in drawing order.
    if (LayerKeysInUse) {
        for (Game_Picture* p : PictureDrawList) bandLists[static_cast<size_t>(PictureBandOf(p->number))].push_back(p);
    } else {
        for (Game_Picture& p : pictures) bandLists[static_cast<size_t>(PictureBandOf(p.number))].push_back(&p);
    }
}

void Game_PictureList::SortForDrawing() {
    // Without layer keys the vector's own number order is the draw order, so there is nothing to
    // build.
    if (!(LayerKeysInUse && PictureOrderDirty)) return;
    PictureDrawList.clear();
    bool anyKey = false;
    for (Game_Picture& p : pictures) {
        PictureDrawList.push_back(&p);
        anyKey = anyKey || p.layerKey != 0;
    }
    if (anyKey) std::stable_sort(PictureDrawList.begin(), PictureDrawList.end(), ComparePictureDrawOrder);
    LayerKeysInUse = anyKey ? 1 : 0;
    PictureOrderDirty = 0;
}

void Game_PictureList::DrawPictureBand(int32_t band) {
    // The same band value covers different numbers in the two modes. With the setting at 1, band
    // -1 draws list 4, numbers -299999 to -200000; otherwise it draws -99999 to -1. An unknown
    // band draws list 0 here and nothing in the other mode.
    if (varenv::ByteSetting(35) == 1) {
        int b = 0;
        switch (band) {
        case 0: b = 0; break;
        case 1: b = 1; break;
        case -3: b = 2; break;
        case -4: b = 3; break;
        case -1: b = 4; break;
        case -2: b = 5; break;
        case -5: b = 6; break;
        default: b = 0; break;
        }
        for (Game_Picture* p : bandLists[static_cast<size_t>(b)]) p->Draw(true);
    } else {
        auto inBand = [band](int32_t n) {
            switch (band) {
            case 0: return n >= 0 && n <= 99999;
            case 1: return n >= 100000;
            case -1: return n >= -99999 && n <= -1;
            case -2: return n <= -100000;
            default: return false;
            }
        };
        // Band -2 spans four band lists, and layer keys must order pictures across all of them, so
        // the whole draw list is filtered instead of going list by list.
        if (LayerKeysInUse) {
            for (Game_Picture* p : PictureDrawList)
                if (inBand(p->number)) p->Draw(true);
        } else {
            // Each band list holds its pictures in number order; the lists
            // are walked from the lowest numbers up.
            for (int b : {6, 5, 4, 3, 2, 0, 1})
                for (Game_Picture* p : bandLists[static_cast<size_t>(b)])
                    if (inBand(p->number)) p->Draw(true);
        }
    }
    // Switched off after the band, so that the mask does not carry over to what is drawn next.
    if (MaskScreenActive) KitUseMaskScreen(0);
}

void Game_PictureList::DrawCharacterLinkedPictures(const PictureLinks& links, int32_t characterId,
                                                   double x, double y, double zoom, int32_t extra, bool draw) {
    std::vector<Game_Picture*> found;
    for (const auto& [num, value] : links) {
        (void)value;
        // Links to pictures that are not in the list are skipped.
        if (Game_Picture* p = Find(num)) found.push_back(p);
    }
    std::stable_sort(found.begin(), found.end(), ComparePictureDrawOrder);
    for (Game_Picture* p : found) {
        p->linkOffsetX = x;
        p->linkOffsetY = y;
        p->linkZoom = zoom;
        p->linkValue = links.at(p->number);
        // Raised only around this one Draw, which finds the character's offset, zoom and link
        // value in the fields set just before.
        p->drawingLinked = 1;
        p->Draw(draw);
        p->drawingLinked = 0;
        if (draw) {
            p->linkDrawRecords[characterId] = {characterId, SatInt(x), SatInt(y), extra, SatInt(zoom)};
        }
    }
}

// Mode 0 gives the highest number under the point, as later records overwrite earlier ones. Mode 1
// gives the highest layer key, with ties going to the higher number. If picture 5 has key 2 and
// picture 9 key 0, mode 0 returns 9 and mode 1 returns 5. Other modes, like a miss, return
// -2000000000.
int32_t Game_PictureList::GetPictureAtPoint(int32_t x, int32_t y, int32_t mode) {
    constexpr int32_t kNone = -2000000000;
    if (pictures.empty()) return kNone;
    int32_t best = kNone;
    int32_t bestKey = -2147483647;
    for (size_t i = 0; i < pictures.size(); ++i) {
        Game_Picture& p = pictures[i];
        if (!p.ContainsPoint(x, y)) continue;
        if (mode == 0) {
            best = p.number;
        } else if (mode == 1 && p.layerKey >= bestKey) {
            best = p.number;
            bestKey = p.layerKey;
        }
    }
    return best;
}

std::string Game_PictureList::GetPictureFileName(int32_t number) {
    // A text picture answers with its source text, as it is drawn from that and not from a file.
    if (Game_Picture* p = Find(number)) return p->isTextPicture ? p->textRenderer.sourceText.str() : p->fileName;
    return "<<NotFound>>";
}

// ---- the frame update's calls ------------------------------------------------------------

void ClearPictureFrameLookups() { TraceCall("ClearPictureFrameLookups"); }

void UpdatePictures() {
    TraceCall("UpdatePictures");
    // Movies move first, so their graphs already hold this frame's image when the pictures update.
    AdvanceMovies(varenv::FrameMultiplier());
    Pictures().UpdatePictures();
}

void FinishPictureFrame() {
    TraceCall("FinishPictureFrame");
    PictureHost& host = PictureHooks();
    for (Game_Picture& p : Pictures().pictures) {
        // Drops a link the character no longer confirms. Without the hook nothing can be checked,
        // and links stay.
        if (p.linkedCharacter != -1 && host.characterLinksPicture &&
            !host.characterLinksPicture(p.linkedCharacter, p.number, p.linkType)) {
            p.linkedCharacter = -1;
            p.linkType = -1;
        }
        // This frame's state becomes last frame's before it is reset; in the other order the
        // listing would be lost.
        p.linkListedLastFrame = p.linkListed;
        p.linkListed = 0;
        p.linkDrawnThisFrame = 0;
        p.linkedIdsLastFrame.swap(p.linkedIds);
        p.linkedIds.clear();
    }
}

void DrawPictureBand(int band) {
    TraceCall("DrawPictureBand");
    Pictures().DrawPictureBand(band);
}
void DrawPicturesAboveWindows() {
    TraceCall("DrawPicturesAboveWindows");
    Pictures().DrawPictureBand(1);
}
