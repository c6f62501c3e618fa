// Picture movement, the queue of delayed commands, erase and properties.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/errors.h"
#include "base/format.h"
#include "data/gamedat.h"
#include "data/run_state.h"
#include "data/variables_env.h"
#include "media/movie.h"
#include "media/picture.h"
#include "media/picture_host.h"

namespace {
// This setting is compared with 1 in two places: when a freely transformed picture freezes for a
// move, and when an erase has to hold a moving picture still.
int ExtendedMode() { return varenv::ByteSetting(35); }

// The entry's first number is the delay and its second the command kind; the arguments follow from
// index 2, in the order RunQueuedCommands hands them back. The two lists are paired by index, so
// whatever adds to or removes from one must do the same to the other.
void QueueCommand(Game_Picture& p, std::vector<int32_t> ints, int32_t traceKind) {
    std::vector<SharedText> strs{SharedText()};
    if (varenv::TestPlay()) {
        std::string trace = p.BuildWatchTrace(traceKind);
        // The string at index 0 is the command's own text, empty here, so the trace sits at index
        // 1, where RunQueuedCommands looks for it once the command has run.
        if (!trace.empty()) strs.push_back(std::move(trace));
    }
    p.queuedCommands.push_back(std::move(ints));
    p.queuedStrings.push_back(std::move(strs));
}

// Pattern and blend mode change at once, while the other values become targets that the picture
// moves towards. The starts must therefore be frozen before this call.
void ApplyArguments(Game_Picture& p, int32_t pattern, int32_t opacity, int32_t blend, int32_t zoomX, int32_t zoomY,
                    int32_t angle, int32_t colour) {
    if (pattern != Game_Picture::kKeep) p.pattern = pattern;
    if (opacity != Game_Picture::kKeep) p.opacityTarget = opacity;
    if (blend != 15) p.blendMode = blend;
    // The two zooms go together: if either one says keep, both axes stay as they are.
    if (zoomX != Game_Picture::kKeep && zoomY != Game_Picture::kKeep) {
        p.zoomXTarget = zoomX;
        p.zoomYTarget = zoomY;
    }
    if (angle != Game_Picture::kKeep) p.angleTarget = angle;
    // The three channels are packed in one number. For 6566600, the first is 6566600 / 65536 =
    // 100, the second 13000 / 256 = 50 and the third the remainder 200; each then passes through
    // PictureTint. The kKeepColour bit leaves the old target standing.
    if (!(colour & Game_Picture::kKeepColour)) {
        p.colourTarget[0] = PictureTint(colour / 65536);
        p.colourTarget[1] = PictureTint((colour % 65536) / 256);
        p.colourTarget[2] = PictureTint(colour % 256);
    }
}

// Tests the pattern already stored in the picture, so it runs after ApplyArguments. With 8 divided
// images pattern 8 passes and 9 is refused. Text pictures, shapes and undivided images have no
// upper limit here. The callers return on true before they set the new frame counts.
bool PatternTooLarge(const Game_Picture& p) {
    if (p.isTextPicture || p.isShape || p.dividedHandles.empty()) return false;
    if (p.pattern <= static_cast<int32_t>(p.dividedHandles.size())) return false;
    ShowErrorBox(true,
                 TranslateFormat("ｴﾗｰ【ピクチャ】パターン番号が大きすぎます！ >ID%d パターン%d(Max%d)",
                                 {p.number, p.pattern, static_cast<int>(p.dividedHandles.size())}),
                 Translate("※ディレイが設定されていた場合は、↓の位置とは異なります"), EventLocationText());
    return true;
}

// The frames left after this frame's step, in 64 bits: a show or a move may
// give any frames a variable holds, and -2^31 less the step does not fit an
// int (such frames, like any below 1, move at once).
int64_t LeftAfterStep(int32_t remaining, int step) { return int64_t{remaining} - step; }
// -1 is the resting value of the countdown. With a step of 1, 5 becomes 4, 0 becomes -1, and -1
// stays -1 however many frames go by.
int32_t AtLeastMinusOne(int64_t left) { return static_cast<int32_t>(std::clamp<int64_t>(left, -1, INT32_MAX)); }

}  // namespace

// Makes the values now on show the starting point of the next move, so that a move given in the
// middle of another goes on from there without a jump. It reads the old targets and the old total,
// so it has to run before either is overwritten.
void Game_Picture::FreezeForMove(bool freeTransformPairs) {
    // The step is taken off first, so the values frozen are those of the countdown one step
    // further on, and a move on its last step counts as finished.
    const int64_t r = LeftAfterStep(remainingFrames, varenv::FrameMultiplier());
    remainingFrames = AtLeastMinusOne(r);
    if (r > 0) {
        const int32_t saved = remainingFrames;
        remainingFrames = static_cast<int32_t>(r);
        // A freely transformed picture is placed by its corners, so these freeze in place of the x
        // and y position. Its opacity start is left alone unless the extended mode is 1.
        if (freeTransformPairs) {
            for (size_t i = 0; i < 4; ++i) {
                cornerXStart[i] = ShownInt(cornerXTarget[i], cornerXStart[i]);
                cornerYStart[i] = ShownInt(cornerYTarget[i], cornerYStart[i]);
            }
            angleStart = ShownInt(angleTarget, angleStart);
            if (ExtendedMode() == 1) opacityStart = ShownInt(opacityTarget, opacityStart);
        } else {
            xStart = ShownInt(xTarget, xStart);
            yStart = ShownInt(yTarget, yStart);
            angleStart = ShownInt(angleTarget, angleStart);
            opacityStart = ShownInt(opacityTarget, opacityStart);
        }
        zoomXStart = ShownDouble(zoomXTarget, zoomXStart);
        zoomYStart = ShownDouble(zoomYTarget, zoomYStart);
        for (size_t i = 0; i < 3; ++i) colourStart[i] = ShownInt(colourTarget[i], colourStart[i]);
        remainingFrames = saved;
    } else {
        // With no movement left, the targets are what is shown. Both forms of position are copied,
        // and also the pattern and blend mode, which the branch above leaves untouched.
        xStart = xTarget;
        yStart = yTarget;
        cornerXStart = cornerXTarget;
        cornerYStart = cornerYTarget;
        opacityStart = opacityTarget;
        angleStart = angleTarget;
        zoomXStart = zoomXTarget;
        zoomYStart = zoomYTarget;
        colourStart = colourTarget;
        patternStart = pattern;
        blendModeStart = blendMode;
    }
}

// Moves the picture to a new position and look over the given frames. A delayed call changes
// nothing now: it is stored as kind 2 and comes back through RunQueuedCommands with a delay of 0.
void Game_Picture::Move(int32_t x, int32_t y, int32_t pat, int32_t opacity, int32_t blend, int32_t frames,
                        int32_t zoomX, int32_t zoomY, int32_t angle, int32_t colour, int32_t delay,
                        uint8_t relative) {
    if (delay >= 1) {
        QueueCommand(*this,
                     {delay, 2, x, y, pat, opacity, blend, frames, zoomX, zoomY, angle, colour, relative ? 1 : 0}, 1);
        return;
    }
    // Everything below builds on the frozen starts, so this comes before the first target is
    // written.
    FreezeForMove(freeTransform != 0);
    if (!freeTransform) {
        // A relative move counts from the place frozen above and not from the old target: a
        // picture caught at 60 on its way to 100 and moved by 10 heads for 70.
        xTarget = x + (relative ? xStart : 0);
        yTarget = y + (relative ? yStart : 0);
    } else if (relative) {
        for (size_t i = 0; i < 4; ++i) {
            cornerXTarget[i] = x + cornerXStart[i];
            cornerYTarget[i] = y + cornerYStart[i];
        }
    } else {
        // For an absolute move the given point is where the mean of the four corners goes, and the
        // shape is kept. Corners at x 0, 100, 0, 100 have the mean 50; a move to 150 shifts each
        // by 100, to 100, 200, 100, 200. The sums are 64-bit because four large corners need not
        // fit an int.
        int64_t sx = 0, sy = 0;
        for (size_t i = 0; i < 4; ++i) {
            sx += static_cast<int64_t>(cornerXStart[i]);
            sy += static_cast<int64_t>(cornerYStart[i]);
        }
        const double dx = x - static_cast<double>(sx / 4), dy = y - static_cast<double>(sy / 4);
        for (size_t i = 0; i < 4; ++i) {
            cornerXTarget[i] = dx + cornerXStart[i];
            cornerYTarget[i] = dy + cornerYStart[i];
        }
    }
    ApplyArguments(*this, pat, opacity, blend, zoomX, zoomY, angle, colour);
    if (isTextPicture) MeasureText();
    if (PatternTooLarge(*this)) return;
    // Set last, since the freeze above needs the countdown and total of the movement it
    // interrupts.
    remainingFrames = totalFrames = frames;
}

// Moves the four corners separately and turns an ordinary picture into a freely transformed one on
// the way.
void Game_Picture::MoveTransformed(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3,
                                   int32_t x4, int32_t y4, int32_t pat, int32_t opacity, int32_t blend,
                                   int32_t frames, int32_t zoomX, int32_t zoomY, int32_t angle, int32_t colour,
                                   int32_t delay, uint8_t relative) {
    if (isTextPicture || isShape) {
        // Text pictures and shapes take the first corner as their position and ignore the other
        // three. The delay goes along, so a delayed call is stored as kind 2 and not as kind 6.
        Move(x1, y1, pat, opacity, blend, frames, zoomX, zoomY, angle, colour, delay, relative);
        return;
    }
    if (delay >= 1) {
        QueueCommand(*this,
                     {delay, 6, x1, y1, x2, y2, x3, y3, x4, y4, pat, opacity, blend, frames, zoomX, zoomY, angle,
                      colour, relative ? 1 : 0},
                     1);
        return;
    }
    // An ordinary picture has no corners of its own yet. They are built from the rectangle it
    // occupies now, so that the transformation starts from there.
    if (!freeTransform) {
        // Added to the right and bottom edges before the fractions are cut off below. With the
        // left edge at 0, a width of 67 at 50% ends at 33.5; the extra half makes that 34 instead
        // of 33.
        const double h = varenv::ScreenS() == 1 ? 0.5 : 0.0;
        const double W = width, H = height;
        double left, right, top, bottom;
        // At rest the targets alone give the rectangle. With x 100, width 200, zoom 50 and an
        // anchor factor of 0.5, the left edge is 100 - 50 = 50 and the right edge 50 + 100 = 150,
        // before the half is added.
        if (remainingFrames == -1) {
            left = std::trunc(xTarget) - AnchorFx(anchor) * W * zoomXTarget / 100;
            right = left + W * zoomXTarget / 100 + h;
            top = std::trunc(yTarget) - AnchorFy(anchor) * H * zoomYTarget / 100;
            bottom = top + H * zoomYTarget / 100 + h;
        } else {
            // While moving, the left and top edges are worked out for both ends of the movement
            // and then blended by the frames left. An edge going from 0 to 100 with 5 of 10 frames
            // left lies at (0 - 100) * 5 / 10 + 100 = 50. The total is held at 1 or more so that
            // the division is defined.
            const double r = remainingFrames, t = std::max(totalFrames, 1);
            const double ex = std::trunc(xTarget) - AnchorFx(anchor) * W * zoomXTarget / 100;
            // The starting edge uses the starting anchor, size and zoom, which may differ from the
            // present ones.
            const double sx = std::trunc(xStart) - AnchorFx(anchorStart) * widthStart * zoomXStart / 100;
            const double ey = std::trunc(yTarget) - AnchorFy(anchor) * H * zoomYTarget / 100;
            const double sy = std::trunc(yStart) - AnchorFy(anchorStart) * heightStart * zoomYStart / 100;
            left = (sx - ex) * r / t + ex;
            top = (sy - ey) * r / t + ey;
            right = left + W * ShownDouble(zoomXTarget, zoomXStart) / 100 + h;
            bottom = top + H * ShownDouble(zoomYTarget, zoomYStart) / 100 + h;
        }
        left = std::trunc(left);
        right = std::trunc(right);
        top = std::trunc(top);
        bottom = std::trunc(bottom);
        // The corner order is top left, top right, bottom left, bottom right. The arguments x1 to
        // y4 fill the same slots, and GetProperty reads them in this order.
        cornerXTarget = {left, right, left, right};
        cornerYTarget = {top, top, bottom, bottom};
    }
    // Corners, zoom, angle and colours freeze; the opacity start only at rest.
    const int64_t r = LeftAfterStep(remainingFrames, varenv::FrameMultiplier());
    remainingFrames = AtLeastMinusOne(r);
    if (r > 0) {
        const int32_t saved = remainingFrames;
        remainingFrames = static_cast<int32_t>(r);
        for (size_t i = 0; i < 4; ++i) {
            cornerXStart[i] = ShownInt(cornerXTarget[i], cornerXStart[i]);
            cornerYStart[i] = ShownInt(cornerYTarget[i], cornerYStart[i]);
        }
        zoomXStart = ShownDouble(zoomXTarget, zoomXStart);
        zoomYStart = ShownDouble(zoomYTarget, zoomYStart);
        angleStart = ShownInt(angleTarget, angleStart);
        for (size_t i = 0; i < 3; ++i) colourStart[i] = ShownInt(colourTarget[i], colourStart[i]);
        remainingFrames = saved;
    } else {
        // For a picture that was ordinary until now, this is where the corners just built become
        // the starting corners.
        cornerXStart = cornerXTarget;
        cornerYStart = cornerYTarget;
        zoomXStart = zoomXTarget;
        zoomYStart = zoomYTarget;
        angleStart = angleTarget;
        colourStart = colourTarget;
        opacityStart = opacityTarget;
        patternStart = pattern;
        blendModeStart = blendMode;
    }
    // Has to wait until here: the rectangle above still needs the old starting anchor.
    anchorStart = anchor;
    // The values alternate between x and y, so corner i is found at 2 * i and 2 * i + 1. In a
    // relative move each corner is shifted from its own frozen start.
    const std::array<int32_t, 8> c{x1, y1, x2, y2, x3, y3, x4, y4};
    for (size_t i = 0; i < 4; ++i) {
        cornerXTarget[i] = c[2 * i] + (relative ? cornerXStart[i] : 0);
        cornerYTarget[i] = c[2 * i + 1] + (relative ? cornerYStart[i] : 0);
    }
    ApplyArguments(*this, pat, opacity, blend, zoomX, zoomY, angle, colour);
    if (PatternTooLarge(*this)) return;
    remainingFrames = totalFrames = frames;
    // From here on Move and GetProperty work with the corners and no longer with the x and y
    // position.
    freeTransform = 1;
}

// Erases the picture at once when frames is below 1; otherwise it starts a fade that
// RunQueuedCommands ends. A delayed erase is stored as kind 3.
void Game_Picture::Erase(int32_t frames, int32_t delay, int32_t colour) {
    if (delay >= 1) {
        QueueCommand(*this, {delay, 3, frames, colour}, 2);
        return;
    }
    // The first erase stands: a later one neither restarts nor shortens a fade under way.
    if (erasing) return;
    // In this mode the picture stops where it is. A movement under way has its shown values
    // written into the targets, and the starts are then set equal to them, so there is no distance
    // left to travel during the fade. In other modes the starts and targets of position, zoom,
    // angle and opacity stay as they were.
    if (ExtendedMode() == 1) {
        if (remainingFrames > 0) {
            if (freeTransform) {
                for (size_t i = 0; i < 4; ++i) {
                    cornerXTarget[i] = ShownInt(cornerXTarget[i], cornerXStart[i]);
                    cornerYTarget[i] = ShownInt(cornerYTarget[i], cornerYStart[i]);
                }
            } else {
                xTarget = ShownInt(xTarget, xStart);
                yTarget = ShownInt(yTarget, yStart);
            }
            zoomXTarget = ShownDouble(zoomXTarget, zoomXStart);
            zoomYTarget = ShownDouble(zoomYTarget, zoomYStart);
            angleTarget = SatInt(ShownDouble(angleTarget, angleStart));
            opacityTarget = ShownInt(opacityTarget, opacityStart);
        }
        xStart = xTarget;
        yStart = yTarget;
        cornerXStart = cornerXTarget;
        cornerYStart = cornerYTarget;
        angleStart = angleTarget;
        opacityStart = opacityTarget;
        zoomXStart = zoomXTarget;
        zoomYStart = zoomYTarget;
        widthStart = width;
        heightStart = height;
    }
    // The shown values above depend on the old counts, so the fade's own counts are written after
    // them.
    remainingFrames = totalFrames = frames;
    colourStart = colourTarget;
    if (!(colour & kKeepColour)) {
        colourTarget[0] = PictureTint(colour / 65536);
        colourTarget[1] = PictureTint((colour % 65536) / 256);
        colourTarget[2] = PictureTint(colour % 256);
    }
    erasing = 1;
    // With no fade to wait for, the images are released here and the handles set to 0, so that
    // nothing refers to a released image.
    if (frames < 1) {
        DropFilteredImage();
        DeleteOwnedImages();
        erased = 1;
        imageHandle = 0;
        previousImageHandle = 0;
        if (GameDataVersion() >= 330) {
            ApplyEffect(25, 0, 0, 0, 0, 0);
            layerKey = 0;
        }
    }
}

// Advances the picture by one step. Delayed commands run first and the movement countdown last, so
// whatever a command starts is already counted in the same call: a queued move of 10 frames leaves
// here with 9 at a step of 1. The measured text is handed on to a queued text show.
void Game_Picture::RunQueuedCommands(MeasuredText* measured) {
    const int fm = varenv::FrameMultiplier();
    // 1. Delayed commands, in queue order.
    for (size_t i = 0; i < queuedCommands.size();) {
        // An entry runs in the first call that finds its delay below 1. With a step of 1, a delay
        // of 2 goes to 1, then 0, and runs in the third call. An empty entry is passed over and
        // stays in the list.
        if (queuedCommands[i].empty() || queuedCommands[i][0] >= 1) {
            if (!queuedCommands[i].empty()) queuedCommands[i][0] -= fm;
            ++i;
            continue;
        }
        // Taken out first: the command may queue further entries on this picture.
        const std::vector<int32_t> q = std::move(queuedCommands[i]);
        const std::vector<SharedText> s = std::move(queuedStrings[i]);
        // Both lists lose the same index, which keeps each command paired with its strings. The
        // index i is not advanced, as the next entry has moved into this place.
        queuedCommands.erase(queuedCommands.begin() + static_cast<std::ptrdiff_t>(i));
        queuedStrings.erase(queuedStrings.begin() + static_cast<std::ptrdiff_t>(i));
        // Values past the end of an entry read as 0, so a shorter entry can still be run.
        auto a = [&q](size_t k) { return k < q.size() ? q[k] : 0; };
        const SharedText str = s.empty() ? SharedText() : s[0];
        const int32_t kind = a(1);
        // A show runs at the place of the command that queued it (the
        // entry's last three values; entries of older saves have none), so
        // that its reports name that command, not the event that ran last.
        const int mapEvent = ErrorLocationMapEvent, commonEvent = ErrorLocationCommonEvent,
                  line = ErrorLocationLine;
        Game_RunState& rs = RunState();
        Game_Interpreter* const running = rs.currentInterpreter;
        // The place is the index just after the arguments of that kind: a plain show uses values
        // up to 15, so its location starts at 16. An entry without all three values leaves the
        // current location in force.
        auto atQueuingCommand = [&q, &rs](size_t place) {
            if (q.size() < place + 3) return;
            rs.currentInterpreter = nullptr;
            ErrorLocationMapEvent = q[place];
            ErrorLocationCommonEvent = q[place + 1];
            ErrorLocationLine = q[place + 2];
        };
        switch (kind) {
        case 0: case 4:
            atQueuingCommand(16);
            // Kinds 0 and 4 share one layout, and the kind is passed on so that Show can tell them
            // apart. The delay given is 0; with the stored one the command would be queued again
            // instead of run.
            Show(a(2), a(3), a(4), a(5), a(6), a(7), a(8), a(9), a(10), a(11), a(12), a(13), a(14), 0,
                 static_cast<uint8_t>(a(15)), kind, str);
            break;
        case 1:
            // The text is also laid out there.
            atQueuingCommand(14);
            ShowText(a(2), a(3), a(4), a(5), a(6), a(7), a(8), a(9), a(10), a(11), a(12), 0,
                     static_cast<uint8_t>(a(13)), str, measured);
            break;
        case 2:
            Move(a(2), a(3), a(4), a(5), a(6), a(7), a(8), a(9), a(10), a(11), 0, static_cast<uint8_t>(a(12)));
            break;
        case 3: Erase(a(2), 0, a(3)); break;
        case 5:
            atQueuingCommand(22);
            ShowTransformed(a(2), a(3), a(4), a(5), a(6), a(7), a(8), a(9), a(10), a(11), a(12), a(13), a(14), a(15),
                            a(16), a(17), a(18), a(19), a(20), 0, static_cast<uint8_t>(a(21)), 5, str);
            break;
        case 6:
            MoveTransformed(a(2), a(3), a(4), a(5), a(6), a(7), a(8), a(9), a(10), a(11), a(12), a(13), a(14), a(15),
                            a(16), a(17), 0, static_cast<uint8_t>(a(18)));
            break;
        default:
            // Effects are stored with 1000 added to their number, so kind 1020 runs effect 20.
            // Other kinds without a case do nothing, but their entry is gone all the same.
            if (kind >= 1000) ApplyEffect(kind - 1000, a(2), a(3), a(4), a(5), 0);
            break;
        }
        // The location is put back after each command, so that one entry's place does not carry
        // over to the next or to the event that is running.
        ErrorLocationMapEvent = mapEvent;
        ErrorLocationCommonEvent = commonEvent;
        ErrorLocationLine = line;
        // Back to the interpreter that ran last, as the draw puts it back.
        if (running && rs.currentInterpreter == nullptr) rs.currentInterpreter = running;
        if (s.size() > 1 && !s[1].empty()) pichost::DebugLog(s[1]);
        // The walk goes on with the entry that took this one's place.
    }
    // 2. Text typing.
    if (isTextPicture) {
        PictureText& t = textRenderer;
        t.previousProgress = t.progress;
        // Progress grows by step * speed / 30: at a step of 1, speed 30 gives 1 per call and speed
        // 100 about 3.3. A key wait or a pause holds it.
        if (!t.waitingForKey && t.pauseFrames < 1)
            t.progress = std::min(t.progress + fm * t.speed / 30.0, 50000000.0);
        // Counted down after the test above, so a pause of 3 at a step of 1 holds the typing for
        // three calls and the fourth types again.
        if (t.pauseFrames >= 1) t.pauseFrames -= fm;
    }
    // 3. Effect countdowns.
    if (flashRemaining > 0) --flashRemaining;
    // These effect countdowns fall by 1 per call whatever the frame multiplier is, unlike the
    // delays, the typing and the movement.
    if (pulseRemaining > 0) --pulseRemaining;
    if (toneRemaining > 0) --toneRemaining;
    if (shiftRemaining > 0) --shiftRemaining;
    // 4. Shake.
    if (shakeCount > 0) {
        --shakeCountdown;
        if (shakeCountdown < 1) {
            // A count above 99999 shakes without end. An even 100000 gains 2 and loses 1, giving
            // 100001; the odd 100001 just loses 1 and is 100000 again.
            if (shakeCount > 99999 && shakeCount % 2 == 0) shakeCount += 2;
            --shakeCount;
            shakeCountdown = 2 * shakeHalfPeriod;
        }
    }
    // 5. Focus.
    if (focusRemaining > 0) {
        --focusRemaining;
        if (focusRemaining == 0) focusZoomStart = focusZoomTarget;
    }
    // 6. Blink.
    if (blinkPeriod > 0) blinkPhase = (blinkPhase + 1) % (blinkMode == 0 ? 2 * blinkPeriod : blinkPeriod);
    // 7. Beat.
    if (beatPeriod > 0) {
        // The countdown runs from twice the period down to minus the pause. With period 10 and
        // pause 5 it goes from 20 to -5 and starts over, a cycle of 25 calls.
        --beatCountdown;
        if (beatCountdown <= -beatPause) beatCountdown = 2 * beatPeriod;
    }
    // 8. Pattern animation.
    if (animInterval > 0) {
        --animCountdown;
        if (animCountdown <= 0) {
            const int32_t diff = animLast - animFirst;
            // The animation may run downwards too: a last pattern below the first gives a step of
            // -1, and equal ones give 0.
            int32_t step = diff == 0 ? 0 : (diff > 0 ? 1 : -1);
            if (animMode == -2) step = -step;
            animPattern += step;
            animCountdown = animInterval;
            switch (animMode) {
            // Mode 0 plays once. It writes the picture's own pattern, which the other modes leave
            // alone, and stops itself by setting the interval to 0.
            case 0:
                pattern = animPattern;
                if (animPattern == animLast) animInterval = 0;
                break;
            // Mode 1 starts over once it has gone past the last pattern: 1, 2, 3, 1, 2, 3 for
            // first 1 and last 3.
            case 1:
                if ((step > 0 && animPattern > animLast) || (step < 0 && animPattern < animLast) ||
                    (step == 0))
                    animPattern = animFirst;
                break;
            // Modes 2 and -2 are the two directions of a to-and-fro run. The turn is made on
            // reaching an end, so the end pattern is not repeated: 1, 2, 3, 2, 1, 2.
            case 2:
                if (animPattern == animLast) animMode = -2;
                break;
            case -2:
                if (animPattern == animFirst) animMode = 2;
                break;
            default: break;
            }
        }
    }
    // 9. Pivot, extra zoom, extra angle, extra opacity.
    if (pivotRemaining > 0 && --pivotRemaining == 0) {
        // When a change is over its target becomes the start, so the next change sets out from the
        // value reached. The extra zoom, angle and opacity below do the same.
        pivotXStart = pivotXTarget;
        pivotYStart = pivotYTarget;
    }
    if (extraZoomRemaining > 0 && --extraZoomRemaining == 0) {
        extraZoomXStart = extraZoomXTarget;
        extraZoomYStart = extraZoomYTarget;
    }
    if (extraAngleRemaining > 0 && --extraAngleRemaining == 0) extraAngleStart = extraAngleTarget;
    if (extraOpacityRemaining > 0 && --extraOpacityRemaining == 0) extraOpacityStart = extraOpacityTarget;
    // A flag is 0 when its change has ended on the neutral value: 0 for pivot, angle and opacity,
    // 100 for zoom. It stays 1 while a change back to neutral is still running, as the picture
    // still differs from its plain form then.
    pivotActive = (pivotRemaining < 1 && pivotXTarget == 0 && pivotYTarget == 0) ? 0 : 1;
    extraZoomActive = (extraZoomRemaining < 1 && extraZoomXTarget == 100 && extraZoomYTarget == 100) ? 0 : 1;
    extraAngleOpacityActive =
        (extraAngleRemaining == 0 && extraOpacityRemaining == 0 && extraAngleTarget == 0 && extraOpacityTarget == 0)
            ? 0
            : 1;
    // 10. Movie state.
    if (movieRestore == 1) {
        // Puts a movie back to its recorded position, speed, volume and play state, once. This
        // must come before the block below, which overwrites the recorded position and play state
        // with those of the movie itself.
        movieRestore = 0;
        MovieSeek(imageHandle, moviePositionMs);
        // As the speed effect gives it: a paused movie (speed 0) keeps its
        // rate for when it plays again.
        if (movieSpeed > 0) MovieSetSpeed(imageHandle, movieSpeed * 0.01);
        ApplyEffect(20, movieVolume, 0, 0, 0, 0);
        if (moviePlaying == 1) MoviePlay(imageHandle);
        else MoviePause(imageHandle);
    }
    if (isMovie) {
        moviePositionMs = MovieTellMs(imageHandle);
        moviePlaying = MovieIsPlaying(imageHandle);
    }
    // 11. Movement countdown and the end of a fading erase.
    const int64_t r = LeftAfterStep(remainingFrames, fm);
    if (!erasing) {
        remainingFrames = AtLeastMinusOne(r);
    } else {
        // An erased picture's countdown stays put so that it cannot wrap.
        remainingFrames = static_cast<int32_t>(std::clamp<int64_t>(r, -1000000, INT32_MAX));
        // The fade ends in the call that uses up its last frame: one of 10 frames at a step of 1
        // ends in the tenth. The images are released here and not in Erase, as they are still
        // needed during the fade.
        if (r < 1) {
            NotePictureImageUse(fileName, 0, number);
            DropFilteredImage();
            DeleteOwnedImages();
            erased = 1;
            notShown = 1;
            imageHandle = 0;
            previousImageHandle = 0;
        }
    }
}

// Answers one property by its number, with -1 for an unknown number or one that does not apply to
// this picture. Positions, zoom, angle and opacity are those shown at this point of a movement,
// not the targets.
int32_t Game_Picture::GetProperty(int32_t kind) {
    // From data version 340 on, an erased picture answers -1 to everything except property 9,
    // which asks whether it is shown. With older data its remaining values can still be read.
    if (erased && kind != 9 && GameDataVersion() >= 340) return -1;
    // The scroll comes in quarter pixels. A scroll of 130 counts as 32 pixels, so a picture that
    // scrolls with the map and lies at 200 reads 168 when its loop offset is 0.
    const int32_t sx = scrollsWithMap ? pichost::MapScrollX() / 4 : 0;
    const int32_t sy = scrollsWithMap ? pichost::MapScrollY() / 4 : 0;
    // Summed in 64 bits, since four corners near the end of the int range would overflow an int
    // before the division by 4.
    auto cornerMean = [&](const std::array<double, 4>& tg, const std::array<double, 4>& st) {
        int64_t sum = 0;
        for (size_t i = 0; i < 4; ++i) sum += ShownInt(tg[i], st[i]);
        return static_cast<int32_t>(sum / 4);
    };
    // A position at the end of the int range stays there when the loop offset
    // and the scroll are added.
    auto place = [](int32_t shown, int32_t offset, int32_t scroll) {
        return static_cast<int32_t>(
            std::clamp<int64_t>(int64_t{shown} + offset - scroll, INT32_MIN, INT32_MAX));
    };
    switch (kind) {
    case 0:
        return place(freeTransform ? cornerMean(cornerXTarget, cornerXStart) : ShownInt(xTarget, xStart), offsetX, sx);
    case 1:
        return place(freeTransform ? cornerMean(cornerYTarget, cornerYStart) : ShownInt(yTarget, yStart), offsetY, sy);
    // A shape's size is its split value at the target zoom: 40 at 150% reads 60, even while the
    // zoom is still changing. Other pictures give their unzoomed size.
    case 2: return isShape ? SatInt(splitX * zoomXTarget / 100) : width;
    case 3: return isShape ? SatInt(splitY * zoomYTarget / 100) : height;
    case 4: return pattern;
    case 5: return ShownInt(opacityTarget, opacityStart);
    case 6: return ShownInt(angleTarget, angleStart);
    case 7: {
        // One number has to stand for two zooms. The horizontal one is given unless it is exactly
        // 100, and then the vertical: 120 and 50 read 120, while 100 and 50 read 50.
        const double zx = ShownDouble(zoomXTarget, zoomXStart);
        return SatInt(zx == 100.0 ? ShownDouble(zoomYTarget, zoomYStart) : zx);
    }
    case 8: {
        int mx = 0, my = 0;
        if (PictureHooks().mousePosition) PictureHooks().mousePosition(&mx, &my);
        return ContainsPoint(mx, my) ? 1 : 0;
    }
    // A fading picture still counts as shown while it has frames left.
    case 9: return (!erased && (!erasing || remainingFrames > 0)) ? 1 : 0;
    case 10: {
        if (!isTextPicture) return -1;
        // Complete once the typing has passed every byte that takes typing
        // time; the progress of this frame's step does not count yet.
        const PictureText& t = textRenderer;
        // A negative workingSize means there is no such size to go by, so the length of the source
        // text is used and no uncounted bytes are added.
        const double size = t.workingSize >= 0 ? static_cast<double>(t.workingSize)
                                               : static_cast<double>(t.sourceText.size());
        const double uncounted = t.workingSize >= 0 ? t.uncountedBytes : 0;
        // With 12 bytes, speed 30 and a step of 1, a progress of 12 gives 12 - 1 + 1 = 12 and is
        // complete, while 11 gives 11 and is not.
        return static_cast<int>(t.progress) - varenv::FrameMultiplier() * t.speed / 30.0 + 1 + uncounted >= size
                   ? 1
                   : 0;
    }
    case 11: return SatInt(ShownDouble(zoomXTarget, zoomXStart));
    case 12: return SatInt(ShownDouble(zoomYTarget, zoomYStart));
    case 13: case 14: case 15: case 16: case 17: case 18: case 19: case 20: {
        if (!freeTransform) return -1;
        // The numbers alternate between x and y for each corner in turn: 16 is 3 past 13, so it is
        // corner index 1 and, being odd, its y.
        const size_t c = static_cast<size_t>((kind - 13) / 2);
        if ((kind - 13) % 2 == 0) return SatInt(ShownDouble(cornerXTarget[c], cornerXStart[c]) - sx);
        return SatInt(ShownDouble(cornerYTarget[c], cornerYStart[c]) - sy);
    }
    case 21: case 22: {
        const int p = MovieTellMs(imageHandle), length = MovieLengthMs(imageHandle);
        if (kind == 22) return length;
        // A stopped movie less than 25 ms from its end reports the full length, so position and
        // length compare equal: 9980 of 10000 reads 10000.
        if (MovieIsPlaying(imageHandle) != 1 && length > 0 && length - p < 25) return length;
        return p;
    }
    case 23: return layerKey;
    case 24:
        switch (anchor) {
        case 1: return 11;
        case 2: return 2;
        case 3: return 20;
        case 4: return 22;
        case 5: return 10;
        case 6: return 12;
        default: return 0;
        }
    case 25: return splitX;
    case 26: return splitY;
    case 27: case 28: case 29: {
        const size_t ch = static_cast<size_t>(kind - 27);
        // The countdown can be -1 and the total 0, so both are held in range; at rest this gives
        // exactly the target.
        const double r = std::max(remainingFrames, 0), t = std::max(totalFrames, 1);
        const int c = SatInt(colourTarget[ch] + (static_cast<double>(colourStart[ch]) - colourTarget[ch]) * r / t);
        // Turns a channel into a percentage around 100: 0 reads 100, 255 reads 200 and -255 reads
        // 0. Adding 100 before the cut keeps the value positive, so that the 0.5 rounds to the
        // nearest number on both sides.
        return static_cast<int32_t>((static_cast<float>(c) / 2.55f) + 0.5 + 100.0);
    }
    case 30: return blendMode;
    case 31: return scrollsWithMap;
    case 32: return totalFrames;
    case 33: return remainingFrames;
    case 34: case 35: {
        // Property 34 is the shortest delay still waiting and 35 the longest; -1 means that none
        // is. Entries already due, at 0 or below, are left out.
        int32_t best = -1;
        for (const auto& q : queuedCommands) {
            if (q.empty() || q[0] <= 0) continue;
            if (best == -1 || (kind == 34 ? q[0] < best : q[0] > best)) best = q[0];
        }
        return best;
    }
    default: return -1;
    }
}
