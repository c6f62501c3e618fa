// Drawing one picture: its animated values, effects, link and kind turned into
// one or two kit draws with its blend mode, opacity and colour tint.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "data/game_state.h"
#include "data/gamedat.h"
#include "data/variables_env.h"
#include "media/masks.h"
#include "media/picture.h"
#include "media/picture_host.h"
#include "platform/kit_graph.h"
#include "platform/kit_handles.h"

namespace {
constexpr double kPi = 3.1415926535;

// Current value of an effect pair: target - (target - start) x countdown / duration.
double EffectNow(double target, double start, int32_t countdown, int32_t duration) {
    // A countdown below zero counts as zero and a duration below one counts as one, so a finished
    // or unused effect yields its target without dividing by zero. Target 200, start 100 and 3 of
    // 10 frames left gives 200 - 100 * 3 / 10 = 170.
    return target - (target - start) * std::max(countdown, 0) / std::max(duration, 1);
}
// Index 0 reads bits 16 to 23, 1 the middle byte and 2 the lowest, so 0x649632 gives 100, 150 and
// 50.
int Channel(int32_t packed, int i) { return (packed >> (16 - 8 * i)) & 0xFF; }

// Both tables are indexed by blendMode, so their rows must stay in the same order. Draw picks
// between them by whether the source is text or soft mode is on.
const int kPremultipliedBlend[6] = {KIT_BLEND_PMA_ALPHA, KIT_BLEND_PMA_ADD, KIT_BLEND_PMA_SUB,
                                    KIT_BLEND_MUL,       KIT_BLEND_PMA_INVERT, KIT_BLEND_NONE};
const int kPlainBlend[6] = {KIT_BLEND_ALPHA, KIT_BLEND_ADD, KIT_BLEND_SUB, KIT_BLEND_MUL, KIT_BLEND_INVERT,
                            KIT_BLEND_SUB2};

// Interpolated integer edge of the drawn rectangle: both ends shifted by
// 10,000 so that positions above -10,000 truncate toward minus infinity.
int64_t EdgeInt(double start, double target, int64_t r, int64_t t) {
    // Both ends are truncated before interpolating, and the clamp keeps the cast to a 64-bit
    // integer in range. A resting edge at -3.5 becomes 9996 and then -4. Going from 0 to 10 with 1
    // of 4 frames left, -2.5 truncates to -2 and the result is 8. The caller must pass a nonzero
    // t.
    const double s = std::trunc(std::clamp(start + 10000.0, -1e12, 1e12));
    const double e = std::trunc(std::clamp(target + 10000.0, -1e12, 1e12));
    return static_cast<int64_t>(std::trunc((s - e) * static_cast<double>(r) / static_cast<double>(t)) + e) - 10000;
}

// Target pixels of a coordinate, limited far outside any screen.
int Px(double v) { return static_cast<int>(std::clamp(v, -1e8, 1e8)); }

// Holds either a rectangle or four corners, in game pixels until drawOnce multiplies by S. Corners
// run row by row, so the outline is 0, 1, 3, 2. Left may exceed right when a zoom is negative.
struct Geometry {
    double left = 0, right = 0, top = 0, bottom = 0;
    double cx[4] = {}, cy[4] = {};
};
}  // namespace

// Works in two stages: geometry first, stored in the drawn fields, then kit calls if render is
// true. ContainsPoint passes false to refresh only the geometry. Even then the call may perform a
// pending reload, raise totalFrames to 1 and settle an erasing picture's start values.
void Game_Picture::Draw(bool render) {
    if (erased || notShown) return;
    PictureHost& host = PictureHooks();
    // Links.
    if (render && linkType != -1) {
        // A linked picture is not drawn at its own position: outside a linked pass it only asks
        // the host to draw it at each listed id, then returns. The loop walks a copy, so a
        // callback that changes linkedIdsLastFrame cannot invalidate the iteration.
        if (!drawingLinked) {
            if (linkListedLastFrame && host.drawLinkedPictureAt) {
                const std::vector<int32_t> ids = linkedIdsLastFrame;
                for (int32_t id : ids) host.drawLinkedPictureAt(id, number, true);
            }
            return;
        }
        // This link type is drawn once until the flag is cleared elsewhere. The flag is set before
        // the visibility tests, so a pass that ends up drawing nothing still uses up the turn.
        if (linkType == 3) {
            if (linkDrawnThisFrame) return;
            linkDrawnThisFrame = 1;
        }
    }
    // Preparation.
    if (totalFrames < 1) totalFrames = 1;
    // r / t is the share of the start value still left: r equal to t gives the start and r = 0
    // gives the target. t is at least 1 because the line above it raises totalFrames.
    const int64_t r = std::max(remainingFrames, 0);
    const int64_t t = totalFrames;
    // The flag is cleared before loading, so one request loads once. The cut limits width and
    // height only after LoadSource has run, and the queued filters come last so that they act on
    // the newly loaded graph.
    if (sourceKind == 1 && reloadPending == 1 && !isTextPicture && !isShape) {
        reloadPending = 0;
        LoadSource(splitX, splitY, fileName);
        if (cutEnabled) {
            width = std::min(width, cutWidth);
            height = std::min(height, cutHeight);
        }
        // The queue is moved to a local and emptied first, so anything ApplyGraphFilter adds to
        // pendingFilters stays queued and does not disturb this loop.
        const auto pending = std::move(pendingFilters);
        pendingFilters.clear();
        for (const auto& f : pending) ApplyGraphFilter(f);
    }
    // Copying targets over starts makes an erasing picture hold its final place, size and angle
    // while it fades. Opacity is left out because the fade computes its own value from r further
    // down.
    if (erasing && !erased) {
        cornerXStart = cornerXTarget;
        cornerYStart = cornerYTarget;
        xStart = xTarget;
        yStart = yTarget;
        zoomXStart = zoomXTarget;
        zoomYStart = zoomYTarget;
        angleStart = angleTarget;
    }
    const int S = std::max(varenv::ScreenS(), 1);
    const int dataVersion = GameDataVersion();

    // Effect contributions: tint offsets.
    int tintOffset[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        // In the effect colours 100 is neutral, lower values darken and higher ones brighten. A
        // channel of 150 at full strength adds about 255, and the amount shrinks in step with the
        // frames left.
        if (flashRemaining > 0)
            tintOffset[i] += static_cast<int>(2 * (Channel(flashColour, i) - 100) * 2.55 * flashRemaining /
                                              std::max(flashTotal, 1));
        if (pulseRemaining > 0) {
            // The pulse is a triangle wave that peaks halfway. With a period of 20, h is 10: 20
            // frames left gives 0, 15 gives 0.5, 10 gives 1 and 0 gives 0 again. A period of 1
            // makes h zero and is skipped to avoid the division.
            const int h = pulsePeriod / 2;
            if (h > 0) {
                const double f = static_cast<double>(h - std::abs(pulseRemaining - h)) / h;
                tintOffset[i] += static_cast<int>((Channel(pulseColour, i) - 100) * 2.55 * f);
            }
        }
        const double toneNow = EffectNow(Channel(toneTarget, i), Channel(toneStart, i), toneRemaining, toneTotal);
        tintOffset[i] += static_cast<int>(2 * 2.55 * (toneNow - 100));
        if (blinkPeriod > 0) {
            const double p = blinkPeriod;
            // Mode 0 falls from 1 at phase 0 to 0 at phase p and climbs back to 1 at 2p. Other
            // modes fall in a straight line from 1 at phase 0 to 0 at p.
            const double f = blinkMode == 0 ? std::abs(blinkPhase - p) / p : (p - blinkPhase) / p;
            tintOffset[i] += static_cast<int>(2 * (Channel(blinkColour, i) - 100) * 2.55 * f);
        }
    }
    // Position offsets.
    double offX = EffectNow(shiftXTarget, shiftXStart, shiftRemaining, shiftTotal);
    double offY = EffectNow(shiftYTarget, shiftYStart, shiftRemaining, shiftTotal);
    if (shakeCount > 0 && shakeHalfPeriod > 0) {
        // Each swing is a triangle that is zero at countdown 0 and 2h and full at h: with A = 10
        // and h = 4, both n = 2 and n = 6 give 5. Odd counts push one way and even counts the
        // other, so successive swings alternate.
        const int h = shakeHalfPeriod, n = shakeCountdown;
        const double sign = (shakeCount % 2 != 0) ? 1.0 : -1.0;
        auto d = [&](int A) {
            return n < h ? static_cast<double>(A) * n / h : A - static_cast<double>(A) * (n - h) / h;
        };
        offX += d(shakeX) * sign;
        offY += d(shakeY) * sign;
    }
    // Zoom and angle contributions.
    double zxT = zoomXTarget, zxS = zoomXStart, zyT = zoomYTarget, zyS = zoomYStart;
    // The extra zoom multiplies both ends of the main zoom, so it combines with a zoom still in
    // progress. The beat below is added afterwards and is therefore not scaled by it.
    if (extraZoomActive) {
        const double ex = EffectNow(extraZoomXTarget, extraZoomXStart, extraZoomRemaining, extraZoomTotal) / 100.0;
        const double ey = EffectNow(extraZoomYTarget, extraZoomYStart, extraZoomRemaining, extraZoomTotal) / 100.0;
        zxT *= ex;
        zxS *= ex;
        zyT *= ey;
        zyS *= ey;
    }
    if (beatPeriod != 0 && beatCountdown >= 0) {
        const double p = beatPeriod;
        // Rises from 0 to 1 and back as the countdown runs from 2p to 0. With p = 10, a countdown
        // of 15 gives 0.5 and 10 gives 1.
        const double f = (p - std::abs(beatCountdown - p)) / p;
        zxT += f * beatZoomX;
        zxS += f * beatZoomX;
        zyT += f * beatZoomY;
        zyS += f * beatZoomY;
    }
    int64_t angT = angleTarget, angS = angleStart;
    int64_t opT = opacityTarget, opS = opacityStart;
    // The same truncated amount goes onto both ends, so the interpolation later carries it through
    // unchanged whatever r is.
    if (extraAngleOpacityActive) {
        const int64_t ea = static_cast<int64_t>(EffectNow(extraAngleTarget, extraAngleStart, extraAngleRemaining, extraAngleTotal));
        const int64_t eo = static_cast<int64_t>(EffectNow(extraOpacityTarget, extraOpacityStart, extraOpacityRemaining, extraOpacityTotal));
        angT += ea;
        angS += ea;
        opT += eo;
        opS += eo;
    }
    // Link factor and offsets.
    const bool atCharacter = drawingLinked != 0;
    // The link zoom applies only in a linked pass with linkValue 0. Elsewhere k is 1, so the
    // formulas below can multiply by it unconditionally.
    const double k = (atCharacter && linkValue == 0) ? linkZoom / 100.0 : 1.0;
    if (atCharacter && linkValue == 0) {
        zxT *= k;
        zxS *= k;
        zyT *= k;
        zyS *= k;
    }
    const double zoomX = zxT + (zxS - zxT) * static_cast<double>(r) / static_cast<double>(t);
    const double zoomY = zyT + (zyS - zyT) * static_cast<double>(r) / static_cast<double>(t);
    // Angles are integers in tenths of a degree, hence 1800 for pi. Multiplying before dividing
    // keeps precision: from 900 to 0 with 1 of 4 frames left gives 225, or 22.5 degrees.
    const int64_t angleShown = angT + (angS - angT) * r / t;
    const double angle = static_cast<double>(angleShown) * kPi / 1800.0;
    // Pivot offset in the picture's own frame.
    if (pivotActive) {
        const double ox = EffectNow(pivotXTarget, pivotXStart, pivotRemaining, pivotTotal) * zoomX / 100.0;
        const double oy = EffectNow(pivotYTarget, pivotYStart, pivotRemaining, pivotTotal) * zoomY / 100.0;
        offX += ox * std::cos(angle) - oy * std::sin(angle);
        offY += ox * std::sin(angle) + oy * std::cos(angle);
    }
    // With both focus zooms at 100 the effect is off, and P = 100 cancels the focus terms in
    // applyX and applyY.
    const bool focusOn = focusZoomTarget != 100 || focusZoomStart != 100;
    const double P = focusOn ? EffectNow(focusZoomTarget, focusZoomStart, focusRemaining, focusTotal) : 100.0;
    const double fcx = EffectNow(focusXTarget, focusXStart, focusRemaining, focusTotal);
    const double fcy = EffectNow(focusYTarget, focusYStart, focusRemaining, focusTotal);

    const bool isImage = !isTextPicture && !isShape;
    const bool isFrame = isShape && shapeKind == -1;
    Geometry g;
    double textW = 0, textH = 0;
    if (!freeTransform || isTextPicture || isShape) {
        if (isTextPicture) {
            // The box is built from the picture's own zoom fields, which do not contain k, so k is
            // multiplied in here. Start and target each get their own size and anchor shift, so a
            // change of size or anchor glides instead of jumping.
            const double ws = widthStart * zoomXStart / 100.0 * (atCharacter && linkValue == 0 ? k : 1.0);
            const double hs = heightStart * zoomYStart / 100.0 * (atCharacter && linkValue == 0 ? k : 1.0);
            const double wt = width * zoomXTarget / 100.0 * (atCharacter && linkValue == 0 ? k : 1.0);
            const double ht = height * zoomYTarget / 100.0 * (atCharacter && linkValue == 0 ? k : 1.0);
            textW = wt + (ws - wt) * r / t;
            textH = ht + (hs - ht) * r / t;
            const double sxl = xStart - AnchorFx(anchorStart) * ws, txl = xTarget - AnchorFx(anchor) * wt;
            const double syt = yStart - AnchorFy(anchorStart) * hs, tyt = yTarget - AnchorFy(anchor) * ht;
            g.left = static_cast<double>(EdgeInt(sxl, txl, r, t));
            g.top = static_cast<double>(EdgeInt(syt, tyt, r, t));
            g.right = g.left + textW;
            g.bottom = g.top + textH;
        } else if (isShape) {
            const double W = splitX, H = splitY;
            const double w = W * zoomX / 100.0, h = H * zoomY / 100.0;
            // The anchor shift is worked out separately at both ends and then interpolated, so the
            // shape slides smoothly when its anchor or zoom changes.
            const double sl = xStart - AnchorFx(anchorStart) * W * zxS / 100.0;
            const double tl = xTarget - AnchorFx(anchor) * W * zxT / 100.0;
            const double st = yStart - AnchorFy(anchorStart) * H * zyS / 100.0;
            const double tt = yTarget - AnchorFy(anchor) * H * zyT / 100.0;
            const double left = tl + (sl - tl) * r / t;
            const double top = tt + (st - tt) * r / t;
            const double ax = static_cast<double>(EdgeInt(xStart, xTarget, r, t));
            const double ay = static_cast<double>(EdgeInt(yStart, yTarget, r, t));
            double right = left + w, bottom = top + h;
            // Anchors 3 and 4 pin the right edge to the interpolated position, and 2, 4 and 6 pin
            // the bottom, so the anchored edge does not wobble with rounding of the size. The
            // added 0.5 rounds a free edge: left 10 with width 20.5 ends at 31, not 30.
            switch (anchor) {
            case 0: right = left + w + 0.5; bottom = top + h + 0.5; break;
            case 2: right = left + w + 0.5; bottom = ay; break;
            case 3: right = ax; bottom = top + h + 0.5; break;
            case 4: right = ax; bottom = ay; break;
            case 6: bottom = ay; break;
            default: break;
            }
            g.left = std::trunc(left);
            g.right = std::trunc(right);
            g.top = std::trunc(top);
            g.bottom = std::trunc(bottom);
            // A negative zoom reverses the edges. The nine-piece drawing measures inward from each
            // side and needs them in order, so they are swapped here, ahead of the size test.
            if (isFrame) {
                if (g.left > g.right) std::swap(g.left, g.right);
                if (g.top > g.bottom) std::swap(g.top, g.bottom);
            }
        } else {
            const double W = width, H = height;
            // The anchor shift is cut to whole pixels before it is subtracted: width 101 at zoom
            // 100 with an anchor factor of 0.5 shifts by 50. The start end uses widthStart and
            // heightStart, so a picture whose size changed still starts from its old place.
            const double tx = xTarget - std::trunc(AnchorFx(anchor) * W * zxT / 100.0);
            const double sx = xStart - std::trunc(AnchorFx(anchorStart) * widthStart * zxS / 100.0);
            const double ty = yTarget - std::trunc(AnchorFy(anchor) * H * zyT / 100.0);
            const double sy = yStart - std::trunc(AnchorFy(anchorStart) * heightStart * zyS / 100.0);
            g.left = static_cast<double>(EdgeInt(sx, tx, r, t));
            g.top = static_cast<double>(EdgeInt(sy, ty, r, t));
            g.right = g.left + std::trunc(W * zoomX / 100.0);
            g.bottom = g.top + std::trunc(H * zoomY / 100.0);
        }
    } else {
        for (size_t i = 0; i < 4; ++i) {
            g.cx[i] = ShownInt(cornerXTarget[i], cornerXStart[i]);
            g.cy[i] = ShownInt(cornerYTarget[i], cornerYStart[i]);
        }
        // The corners turn about their truncated average and are scaled after the turn, so the
        // zoom works along the screen axes rather than the picture's own. At angle 0 and zoom 200,
        // a corner 10 pixels right of the centre moves to 20.
        const double mx = std::trunc((g.cx[0] + g.cx[1] + g.cx[2] + g.cx[3]) / 4);
        const double my = std::trunc((g.cy[0] + g.cy[1] + g.cy[2] + g.cy[3]) / 4);
        const double ca = std::cos(angle), sa = std::sin(angle);
        for (size_t i = 0; i < 4; ++i) {
            const double dx = g.cx[i] - mx, dy = g.cy[i] - my;
            g.cx[i] = std::trunc(mx + (dx * ca - dy * sa) * zoomX / 100.0);
            g.cy[i] = std::trunc(my + (dx * sa + dy * ca) * zoomY / 100.0);
        }
    }
    // Scrolling with the map.
    if (scrollsWithMap) {
        offsetX = offsetY = 0;
        // Quarter pixels of scroll: whole game pixels, or for a text picture
        // (whose origin is in screen pixels) whole screen pixels.
        const double unit = isTextPicture ? S : 1;
        // With S = 2, a scroll of 7 quarter pixels gives 3 / 2 = 1.5 for a text picture and 1 for
        // other kinds.
        const double sx = std::trunc(pichost::MapScrollX() * unit / 4.0) / unit;
        const double sy = std::trunc(pichost::MapScrollY() * unit / 4.0) / unit;
        g.left -= sx; g.right -= sx; g.top -= sy; g.bottom -= sy;
        for (size_t i = 0; i < 4; ++i) {
            g.cx[i] -= sx;
            g.cy[i] -= sy;
        }
        const int tile = std::max(varenv::TileSize(), 1);
        const int gw = varenv::ScreenW() / S, gh = varenv::ScreenH() / S;
        // Brings the picture back into view on a looping map by moving it whole map lengths,
        // recording the total in offsetX or offsetY. A map without size is skipped, since a shift
        // of zero would never bring it nearer.
        auto loopAxis = [&](bool horizontal) {
            const int tiles = horizontal ? pichost::MapWidthTiles() : pichost::MapHeightTiles();
            const double span = static_cast<double>(tiles) * tile;
            if (span <= 0) return;
            const int screen = horizontal ? gw : gh;
            // The margin is half the space left over when the map is smaller than the screen. Map
            // 320 on screen 400 gives 40, so a coordinate of -50 moves to 270 while -30 stays.
            const double m = std::max(0.0, std::trunc((screen - span) / 2));
            auto coord = [&]() {
                if (freeTransform && !isTextPicture && !isShape)
                    return horizontal ? std::trunc((g.cx[0] + g.cx[1] + g.cx[2] + g.cx[3]) / 4)
                                      : std::trunc((g.cy[0] + g.cy[1] + g.cy[2] + g.cy[3]) / 4);
                return horizontal ? g.left : g.top;
            };
            auto shift = [&](double d) {
                if (horizontal) {
                    g.left += d; g.right += d;
                    for (double& c : g.cx) c += d;
                    offsetX += static_cast<int32_t>(d);
                } else {
                    g.top += d; g.bottom += d;
                    for (double& c : g.cy) c += d;
                    offsetY += static_cast<int32_t>(d);
                }
            };
            // Data below version 340 gets at most two moves in each direction; the larger limit
            // merely bounds the loop for far-off positions.
            const int maxMoves = dataVersion < 340 ? 2 : 1000;
            for (int i = 0; i < maxMoves && coord() < -m; ++i) shift(span);
            for (int i = 0; i < maxMoves && coord() > screen; ++i) shift(-span);
        };
        if (pichost::MapLoopsH()) loopAxis(true);
        if (pichost::MapLoopsV()) loopAxis(false);
    }
    // Focus, link zoom and the position offsets.
    const double lox = (atCharacter && !freeTransform) ? linkOffsetX : 0.0;
    const double loy = (atCharacter && !freeTransform) ? linkOffsetY : 0.0;
    // The focus term pushes an edge away from the focus point: edge 150 with focus 100 and P = 200
    // lands on 200. Effect and link offsets are added last, so neither zoom scales them.
    auto applyX = [&](double e, double kk) { return e * kk + (e - fcx) * (P - 100.0) / 100.0 + offX + lox; };
    auto applyY = [&](double e, double kk) { return e * kk + (e - fcy) * (P - 100.0) / 100.0 + offY + loy; };
    if (!freeTransform || isTextPicture || isShape) {
        g.left = applyX(g.left, k);
        g.right = applyX(g.right, k);
        g.top = applyY(g.top, k);
        g.bottom = applyY(g.bottom, k);
    } else {
        for (size_t i = 0; i < 4; ++i) {
            double x = g.cx[i], y = g.cy[i];
            // Corners take the link zoom and offset only when linkValue is 0. Each scaled term is
            // truncated separately, which keeps the link and focus parts on whole pixels.
            if (atCharacter && linkValue == 0) {
                x = std::trunc(x * k + linkOffsetX);
                y = std::trunc(y * k + linkOffsetY);
            }
            g.cx[i] = x + std::trunc((x - fcx) * (P - 100.0) / 100.0) + offX;
            g.cy[i] = y + std::trunc((y - fcy) * (P - 100.0) / 100.0) + offY;
        }
    }
    // Stored before the render check because ContainsPoint reads these after Draw(false). The
    // rectangle is the one before rotation; ContainsPoint applies the angle itself.
    drawnX1 = g.left;
    drawnX2 = g.right;
    drawnY1 = g.top;
    drawnY2 = g.bottom;
    for (size_t i = 0; i < 4; ++i) {
        drawnCornerX[i] = g.cx[i];
        drawnCornerY[i] = g.cy[i];
    }
    if (!render) return;

    // Cell.
    int32_t cell = -1;
    if (isImage) {
        // Patterns count from 1 and 0 shows nothing. The unsigned cast turns a negative number
        // into a huge one, so it picks the last cell just as a number past the end does: 7 of 4
        // cells gives cell 4.
        int64_t p = (animInterval > 0) ? animPattern : pattern;
        const int64_t count = static_cast<int64_t>(dividedHandles.size());
        if (count == 0 || p == 0) return;
        if (static_cast<uint32_t>(p) > static_cast<uint64_t>(count)) p = count;
        cell = dividedHandles[static_cast<size_t>(p - 1)];
    }
    // Visibility.
    const int64_t opacityShown = opT + (opS - opT) * r / t;
    if (opacityShown < 1) return;
    // An image resting on a whole number of turns counts as unrotated and takes the plain
    // stretched path. One still moving from 0 to 3600 counts as rotated throughout.
    const bool rotated = isImage && !freeTransform && !(angT == angS && angT % 3600 == 0);
    const int gw = varenv::ScreenW() / S, gh = varenv::ScreenH() / S;
    // Only unrotated rectangles are tested against the screen, since a turned picture can reach
    // beyond its stored rectangle. Min and max allow for reversed edges.
    if (isImage && !freeTransform && !rotated) {
        if (std::min(g.left, g.right) > gw || std::min(g.top, g.bottom) > gh || std::max(g.left, g.right) < 0 ||
            std::max(g.top, g.bottom) < -10)
            return;
    }
    // Drops anything narrower or lower than one pixel, including reversed edges. Lines are exempt
    // because a level or upright line has no extent on one axis, and corner images because their
    // left and right are never filled in and stay equal.
    if ((isImage || (isShape && shapeKind != 1)) && !(freeTransform && isImage)) {
        if (std::floor(g.right - g.left) < 1 || std::floor(g.bottom - g.top) < 1) return;
    }
    // Kit state.
    if (MaskScreenActive) {
        if (maskMode == -1 || maskMode == 0) KitUseMaskScreen(0);
        else if (maskMode == 1) KitUseMaskScreen(1);
    }
    // No return from Draw follows this point; the returns below only leave a lambda. The resets at
    // the end are therefore always reached.
    if (nearestFilter == 1) KitSetDrawFilterMode(KIT_FILTER_NEAREST);
    const bool plain = isTextPicture || pichost::SoftMode() != 0;
    const int idx = (blendMode >= 0 && blendMode <= 5) ? blendMode : 0;
    const int kitBlend = plain ? kPlainBlend[idx] : kPremultipliedBlend[idx];
    int param = static_cast<int>(std::clamp<int64_t>(opacityShown, 0, 255));
    // The fade starts from the target opacity and ignores the interpolated one: target 200 with 3
    // of 10 frames left gives 60.
    if (erasing) param = static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(opacityTarget) * r / t, 0, 255));
    lastOpacity = param;
    int tintShown[3];
    bool secondPass = false;
    int bright[3];
    for (int i = 0; i < 3; ++i) {
        tintShown[i] = static_cast<int>(colourTarget[static_cast<size_t>(i)] +
                                        static_cast<double>(colourStart[static_cast<size_t>(i)] - colourTarget[static_cast<size_t>(i)]) * r / t);
        // Brightness can only darken, so this pass stops at 255. A tint of -55 gives 200, while
        // +40 gives 255 here and leaves the 40 for the additive pass.
        const int v = std::min(255, 255 + tintShown[i] + tintOffset[i]);
        int tone = 255;
        // Negative picture numbers also follow the screen tone from data version 306 on, but only
        // where it darkens. A tone of -55 gives 200, and with v = 200 the result is 200 * 200 /
        // 255 = 156.
        if (number < 0 && dataVersion >= 306) {
            const int c = LiveGameState().toneCurrent[static_cast<size_t>(i)];
            if (c <= 0) tone = 255 + c;
        }
        bright[i] = v * tone / 255;
        // Either end being positive is enough, so the second pass stays on for the whole
        // transition even on frames where the current tint adds nothing.
        if (colourTarget[static_cast<size_t>(i)] + tintOffset[i] > 0 || colourStart[static_cast<size_t>(i)] + tintOffset[i] > 0)
            secondPass = true;
    }

    // Both passes run through here with the same geometry, so the additive pass lands exactly on
    // the first. Brightness is set by the caller beforehand.
    auto drawOnce = [&](int blend, int prm) {
        KitSetDrawBlendMode(blend, prm);
        if (isTextPicture) {
            const double rate = 0.01 * P / 100.0;
            const double rx = zoomX * rate, ry = zoomY * rate;
            const double cxs = (g.left + g.right) / 2 * S, cys = (g.top + g.bottom) / 2 * S;
            const double w = (g.right - g.left) * S, h = (g.bottom - g.top) * S;
            // The renderer is given the top-left corner of the turned box, found by rotating
            // (-w/2, -h/2) about the centre. A 100 by 20 box at a quarter turn starts 10 right of
            // and 50 above its centre.
            if (angleShown != 0) {
                textRenderer.originX = cxs - w / 2 * std::cos(angle) + h / 2 * std::sin(angle);
                textRenderer.originY = cys - w / 2 * std::sin(angle) - h / 2 * std::cos(angle);
            } else {
                textRenderer.originX = g.left * S;
                textRenderer.originY = g.top * S;
            }
            pichost::DrawText(textRenderer, rx * S, ry * S, angle, blend, prm);
            return;
        }
        if (isShape && shapeKind >= 0) {
            const KitColor white = KitMakeColor(255, 255, 255);
            const int l = Px(g.left * S), tp = Px(g.top * S);
            const int rt = Px(g.right * S), bt = Px(g.bottom * S);
            const int fill = shapeFilled != 0 ? 1 : 0;
            switch (shapeKind) {
            case 0: KitDrawBox(l, tp, rt, bt, white, fill); break;
            case 1: KitDrawLine(l, tp, rt, bt, white, std::clamp(lineThickness, 1, 10000) * S); break;
            case 2: KitDrawOval((l + rt) / 2, (tp + bt) / 2, std::abs(rt - l) / 2, std::abs(bt - tp) / 2, white, fill); break;
            case 3:
                // The parameter picks the side the tip points to: 1 down, 2 left, 3 right,
                // anything else up.
                switch (shapeParam) {
                case 1: KitDrawTriangle(l, tp, rt, tp, (l + rt) / 2, bt, white, fill); break;
                case 2: KitDrawTriangle(rt, tp, rt, bt, l, (tp + bt) / 2, white, fill); break;
                case 3: KitDrawTriangle(l, tp, l, bt, rt, (tp + bt) / 2, white, fill); break;
                default: KitDrawTriangle(l, bt, rt, bt, (l + rt) / 2, tp, white, fill); break;
                }
                break;
            case 4: case 5: {
                int c1[3], c2[3];
                const int v = std::abs(shapeParam);
                // Six decimal digits hold two colours of three channels, each digit worth 29 and
                // capped at 255. 900009 runs from (255, 0, 0) to (0, 0, 255).
                const int d[6] = {v / 100000 % 10, v / 10000 % 10, v / 1000 % 10, v / 100 % 10, v / 10 % 10, v % 10};
                for (int i = 0; i < 3; ++i) {
                    c1[i] = std::min(255, d[i] * 29);
                    c2[i] = std::min(255, d[i + 3] * 29);
                }
                const bool horizontal = shapeKind == 4;
                const int extent = horizontal ? rt - l : bt - tp;
                // One strip per game pixel, at most 4096. The strips stop just short of the second
                // colour, and the box after the loop paints the rest with it: an extent of 105 at
                // S = 2 makes 52 strips and leaves 1 pixel. With n = 0 the loop is skipped, so
                // nothing divides by zero.
                const int n = std::clamp(extent / S, 0, 4096);
                for (int i = 0; i < n; ++i) {
                    const KitColor c = KitMakeColor(c1[0] + (c2[0] - c1[0]) * i / n, c1[1] + (c2[1] - c1[1]) * i / n,
                                                    c1[2] + (c2[2] - c1[2]) * i / n);
                    if (horizontal) KitDrawBox(l + i * S, tp, l + (i + 1) * S, bt, c, 1);
                    else KitDrawBox(l, tp + i * S, rt, tp + (i + 1) * S, c, 1);
                }
                const KitColor last = KitMakeColor(c2[0], c2[1], c2[2]);
                if (horizontal) KitDrawBox(l + n * S, tp, rt, bt, last, 1);
                else KitDrawBox(l, tp + n * S, rt, bt, last, 1);
                break;
            }
            default: break;
            }
            return;
        }
        if (isFrame) {
            // The nine cells are read row by row: 0, 2, 6 and 8 are corners kept at cell size, 1,
            // 3, 5 and 7 the sides, and 4 the middle.
            if (dividedHandles.size() < 9) return;
            const int cw = width * S, ch = height * S;
            if (cw <= 0 || ch <= 0) return;
            const int x0 = Px(std::trunc(g.left) * S), y0 = Px(std::trunc(g.top) * S);
            const int x3 = Px(std::trunc(g.right) * S), y3 = Px(std::trunc(g.bottom) * S);
            const int x1 = x0 + cw, x2 = x3 - cw, y1 = y0 + ch, y2 = y3 - ch;
            const auto& c = dividedHandles;
            KitDrawGraphStretched(x0, y0, x1, y1, c[0], 1);
            KitDrawGraphStretched(x2, y0, x3, y1, c[2], 1);
            KitDrawGraphStretched(x0, y2, x1, y3, c[6], 1);
            KitDrawGraphStretched(x2, y2, x3, y3, c[8], 1);
            auto piece = [&](int ax, int ay, int bx, int by, int h) {
                // A frame smaller than two cells leaves no room between its corners, so its sides
                // and middle are skipped.
                if (bx <= ax || by <= ay) return;
                if (frameTiled) {
                    const int sx = bx - ax, sy = by - ay;
                    // The offset is half of what remains after removing one cell and then whole
                    // pairs of cells. A piece 100 wide with cells of 32 gives (68 % 64) / 2 = 2.
                    const int ox = ((sx - cw) % (2 * cw)) / 2, oy = ((sy - ch) % (2 * ch)) / 2;
                    KitDrawGraphTiled(ax, ay, bx, by, h, 1, ox, oy, S);
                } else {
                    KitDrawGraphStretched(ax, ay, bx, by, h, 1);
                }
            };
            piece(x1, y0, x2, y1, c[1]);
            piece(x0, y1, x1, y2, c[3]);
            piece(x2, y1, x3, y2, c[5]);
            piece(x1, y2, x2, y3, c[7]);
            piece(x1, y1, x2, y2, c[4]);
            return;
        }
        int32_t h = cell;
        int32_t derived = -1;
        if (cutEnabled) {
            // The cut is a temporary handle owned by this pass. Every branch below must reach the
            // delete at the end of the lambda, so a new early return would have to release it too.
            derived = KitDeriveGraph(cutX, cutY, cutWidth, cutHeight, cell);
            if (derived == -1) return;
            h = derived;
        }
        if (freeTransform) {
            // The kit gets the corners in outline order, so the stored corners 2 and 3 change
            // places.
            KitDrawGraphQuad(g.cx[0] * S, g.cy[0] * S, g.cx[1] * S, g.cy[1] * S, g.cx[3] * S, g.cy[3] * S,
                             g.cx[2] * S, g.cy[2] * S, h, 1);
        } else if (rotated) {
            const double cxs = (g.left + g.right) / 2 * S, cys = (g.top + g.bottom) / 2 * S;
            if (dataVersion < 230) {
                // Data below version 230 turns with a single zoom for both axes: the horizontal
                // one, unless it is exactly 100, when the vertical one is used. Zooms of 100 and
                // 150 give 150.
                const double zT = zxT == 100 ? zyT : zxT, zS = zxS == 100 ? zyS : zxS;
                const double zz = (zT + (zS - zT) * r / t) * 0.01 * S * P / 100.0;
                // These games turn top-centred and bottom-centred pictures
                // about the rectangle's top-right corner.
                const bool corner = anchor == 5 || anchor == 6;
                KitDrawGraphRotated(corner ? g.right * S : cxs, corner ? g.top * S : cys, zz, angle, h, 1);
            } else {
                const double rx = zoomX * 0.01 * S * P / 100.0, ry = zoomY * 0.01 * S * P / 100.0;
                KitDrawGraphScaledRotated(cxs, cys, width / 2.0, height / 2.0, rx, ry, angle, h, 1);
            }
        } else {
            KitDrawGraphStretched(Px(g.left * S), Px(g.top * S), Px(g.right * S), Px(g.bottom * S), h, 1);
        }
        if (derived != -1) KitDeleteHandle(derived);
    };
    KitSetDrawBrightness(bright[0], bright[1], bright[2]);
    drawOnce(kitBlend, param);
    // The part of the tint above zero is drawn again as added light, with negative channels held
    // at 0. It uses the same opacity, so the glow fades together with the picture.
    if (secondPass) {
        KitSetDrawBrightness(std::max(0, tintShown[0] + tintOffset[0]), std::max(0, tintShown[1] + tintOffset[1]),
                             std::max(0, tintShown[2] + tintOffset[2]));
        drawOnce(KIT_BLEND_ADD, param);
    }
    // Blend, brightness and filter belong to the kit, not to the picture, and would carry over
    // into whatever is drawn next.
    KitSetDrawBlendMode(KIT_BLEND_NONE, 255);
    KitSetDrawBrightness(255, 255, 255);
    if (nearestFilter == 1) KitSetDrawFilterMode(pichost::DefaultDrawFilter());
}

// Recomputes the geometry through Draw(false) before testing, so the answer matches the present
// values and not the last rendered frame. A linked picture is hit if any one of its positions is.
bool Game_Picture::ContainsPoint(int32_t x, int32_t y) {
    if (erased || notShown) return false;
    auto test = [&]() {
        const int64_t r = std::max(remainingFrames, 0), t = std::max(totalFrames, 1);
        // Draw does not store its angle, so it is worked out again here from the same fields,
        // including the extra angle.
        const int64_t a = angleTarget + (static_cast<int64_t>(angleStart) - angleTarget) * r / t;
        const int64_t ea = extraAngleTarget + (static_cast<int64_t>(extraAngleStart) - extraAngleTarget) *
                                                  std::max(extraAngleRemaining, 0) / std::max(extraAngleTotal, 1);
        const double theta = static_cast<double>(a + ea) * kPi / 1800.0;
        // Data below version 230, shapes, and unrotated rectangles are tested by upright bounds,
        // edges included. For free corners the bounds enclose all four.
        if (GameDataVersion() < 230 || isShape || (!freeTransform && theta == 0.0)) {
            if (freeTransform) {
                const double x1 = *std::min_element(drawnCornerX.begin(), drawnCornerX.end());
                const double x2 = *std::max_element(drawnCornerX.begin(), drawnCornerX.end());
                const double y1 = *std::min_element(drawnCornerY.begin(), drawnCornerY.end());
                const double y2 = *std::max_element(drawnCornerY.begin(), drawnCornerY.end());
                return x >= x1 && x <= x2 && y >= y1 && y <= y2;
            }
            return x >= std::min(drawnX1, drawnX2) && x <= std::max(drawnX1, drawnX2) &&
                   y >= std::min(drawnY1, drawnY2) && y <= std::max(drawnY1, drawnY2);
        }
        // Gives the angle under which an edge is seen from the point. A point lying on a corner
        // gets pi from both edges that meet there, which reaches the inside limit. The clamp keeps
        // rounding from pushing acos outside its domain.
        auto angleAt = [&](double ax, double ay, double bx, double by) {
            const double ux = ax - x, uy = ay - y, vx = bx - x, vy = by - y;
            const double lu = std::hypot(ux, uy), lv = std::hypot(vx, vy);
            if (lu == 0 || lv == 0) return kPi;
            return std::acos(std::clamp((ux * vx + uy * vy) / (lu * lv), -1.0, 1.0));
        };
        if (freeTransform) {
            const double qx[4] = {drawnCornerX[0], drawnCornerX[1], drawnCornerX[3], drawnCornerX[2]};
            const double qy[4] = {drawnCornerY[0], drawnCornerY[1], drawnCornerY[3], drawnCornerY[2]};
            // Two triangles for each diagonal split of the outline; lying inside any of the four
            // counts as a hit.
            const int tri[4][3] = {{0, 2, 3}, {0, 1, 2}, {1, 2, 3}, {3, 0, 1}};
            for (const auto& tr : tri) {
                double sum = 0;
                for (int e = 0; e < 3; ++e) {
                    const int i = tr[e], j = tr[(e + 1) % 3];
                    sum += angleAt(qx[i], qy[i], qx[j], qy[j]);
                }
                // Seen from inside, the edges add up to a full turn, about 6.2832; from outside
                // they add up to less. The limit is 0.05 lower to allow for rounding.
                if (sum > 6.233185307) return true;
            }
            return false;
        }
        const double cx = std::trunc((drawnX1 + drawnX2) / 2), cy = std::trunc((drawnY1 + drawnY2) / 2);
        const double px[4] = {drawnX1, drawnX2, drawnX2, drawnX1};
        const double py[4] = {drawnY1, drawnY1, drawnY2, drawnY2};
        double rx[4], ry[4];
        // Turns the stored rectangle about its truncated centre. The corners are listed around the
        // outline, so each neighbouring pair is a real edge.
        for (int i = 0; i < 4; ++i) {
            const double dx = px[i] - cx, dy = py[i] - cy;
            rx[i] = cx + dx * std::cos(theta) - dy * std::sin(theta);
            ry[i] = cy + dx * std::sin(theta) + dy * std::cos(theta);
        }
        double sum = 0;
        for (int i = 0; i < 4; ++i) sum += angleAt(rx[i], ry[i], rx[(i + 1) % 4], ry[(i + 1) % 4]);
        return sum > 6.233185307;
    };
    if (linkedCharacters.empty()) {
        Draw(false);
        return test();
    }
    for (const auto& [id, v] : linkedCharacters) {
        (void)v;
        if (PictureHooks().drawLinkedPictureAt) PictureHooks().drawLinkedPictureAt(id, number, false);
        else Draw(false);
        // The test must follow each position at once, because the next one overwrites the drawn
        // fields.
        if (test()) return true;
    }
    return false;
}
