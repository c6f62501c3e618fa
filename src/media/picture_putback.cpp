// What a running picture does from frame to frame that its save record does
// not hold, kept for a live load refused in its apply (see picture.h).
#include <optional>
#include <string>
#include <vector>

#include "media/picture.h"

namespace {

// One shown picture's run, as it stood when the apply began.
struct PictureRunAside {
    int32_t number = -1;
    // A text picture's typing (the progress, the speed its text's codes set,
    // the pause and key wait under way, and the kept renderer with the stops,
    // speed and sound marks it has passed).
    bool typing = false;
    PictureText text;
    std::vector<int32_t> ints;
    std::vector<double> drawn;
    PictureEventContext effectContext;
    int32_t showMapId = -1, moveMapId = -1;
    // A picture made from XY arrays: the arrays as its show read them (the
    // game may have changed or emptied the live ones since).
    std::string xySource;
    PictureXyArray xyAlpha, xyRed, xyGreen, xyBlue;
    int32_t xyWidth = 0, xyHeight = 0;
};

// The picture's flash, pulse flash and shake under way, the shake's offset
// and the starts of its last change that the record has no field for.
template <class Field>
void EachRunInt(Game_Picture& p, Field&& field) {
    for (int32_t* v : {&p.flashColour, &p.flashTotal, &p.flashRemaining, &p.pulseColour, &p.pulsePeriod,
                       &p.pulseRemaining, &p.shakeX, &p.shakeY, &p.shakeCount, &p.shakeHalfPeriod,
                       &p.shakeCountdown, &p.offsetX, &p.offsetY, &p.patternStart, &p.blendModeStart})
        field(*v);
}

// Where the last draw put the picture (what the mouse tests and the values
// read before the next draw see).
template <class Field>
void EachDrawnPlace(Game_Picture& p, Field&& field) {
    for (double* v : {&p.drawnX1, &p.drawnX2, &p.drawnY1, &p.drawnY2}) field(*v);
    for (double& v : p.drawnCornerX) field(v);
    for (double& v : p.drawnCornerY) field(v);
}

// Held from the apply's start until it settles.
std::optional<std::vector<PictureRunAside>> gRunsAside;

}  // namespace

// The arrays an XY picture's show read, moved between a picture and what is
// set aside of it.
template <class From, class To>
void MoveXyImage(From& from, To& to) {
    to.xyAlpha = std::move(from.xyAlpha);
    to.xyRed = std::move(from.xyRed);
    to.xyGreen = std::move(from.xyGreen);
    to.xyBlue = std::move(from.xyBlue);
    to.xyWidth = from.xyWidth;
    to.xyHeight = from.xyHeight;
}

void SetPictureRunsAside() {
    // Held already: the apply this put-back undoes took them, and what the
    // pictures hold now is that apply's.
    if (gRunsAside) return;
    // Everything is made before anything is taken from a picture: a refusal
    // on the way leaves the pictures whole (a put-back takes them then).
    Game_PictureList& list = Pictures();
    size_t shown = 0;
    for (const Game_Picture& p : list.pictures) shown += p.erased ? 0 : 1;
    std::vector<PictureRunAside> aside;
    aside.reserve(shown);
    for (Game_Picture& p : list.pictures) {
        if (p.erased) continue;
        PictureRunAside& a = aside.emplace_back();
        a.number = p.number;
        a.typing = p.isTextPicture;
        EachRunInt(p, [&](int32_t& v) { a.ints.push_back(v); });
        EachDrawnPlace(p, [&](double& v) { a.drawn.push_back(v); });
        a.effectContext = p.effectContext;
        a.showMapId = p.showContext.mapId;
        a.moveMapId = p.moveContext.mapId;
        if (p.sourceKind == 3) a.xySource = p.fileName;
    }
    // The apply replaces every picture: the text renderer and the arrays an
    // XY picture's show read are taken, not copied (moves, which allocate
    // nothing).
    size_t i = 0;
    for (Game_Picture& p : list.pictures) {
        if (p.erased) continue;
        PictureRunAside& a = aside[i++];
        if (a.typing) a.text = std::move(p.textRenderer);
        if (p.sourceKind == 3) MoveXyImage(p, a);
    }
    gRunsAside = std::move(aside);
}

bool TakeShownXyArrays(Game_Picture& p) {
    if (!gRunsAside) return false;
    for (PictureRunAside& a : *gRunsAside) {
        if (a.number != p.number) continue;
        if (a.xySource.empty() || a.xySource != p.fileName) return false;
        p.sourceKind = 3;
        MoveXyImage(a, p);
        a.xySource.clear();
        return true;
    }
    return false;
}

void SettlePictureRunsAside(bool putBack) {
    if (!gRunsAside) return;
    std::vector<PictureRunAside> aside = std::move(*gRunsAside);
    gRunsAside.reset();
    // A load that stays starts its pictures as their records give them.
    if (!putBack) return;
    Game_PictureList& list = Pictures();
    for (PictureRunAside& a : aside) {
        Game_Picture* p = list.Find(a.number);
        if (!p || p->erased) continue;
        size_t i = 0;
        EachRunInt(*p, [&](int32_t& v) { v = a.ints[i++]; });
        i = 0;
        EachDrawnPlace(*p, [&](double& v) { v = a.drawn[i++]; });
        p->effectContext = a.effectContext;
        p->showContext.mapId = a.showMapId;
        p->moveContext.mapId = a.moveMapId;
        // The text the put-back laid out is the same text (a text past what
        // the record or the load's text budget holds came back otherwise, and
        // types afresh).
        if (a.typing && p->isTextPicture && p->textRenderer.sourceText.str() == a.text.sourceText.str())
            p->textRenderer = std::move(a.text);
    }
}
