// Forced and page move routes.
#include <algorithm>

#include "base/errors.h"
#include "catalogue/catalogue.h"
#include "data/database.h"
#include "data/game_state.h"
#include "data/variables.h"
#include "data/variables_env.h"
#include "interp/variable_math.h"
#include "map/character.h"
#include "map/game_map.h"
#include "map/map_host.h"
#include "map/map_util.h"
#include "map/player.h"

namespace {
bool gFollowerSpeedErrorPending = true;

enum class Kind { M, T, I };

Kind StepKind(int code) {
    if (code <= 7) return Kind::M;
    if (code <= 15) return Kind::T;
    if (code <= 21) return Kind::M;
    if (code <= 27) return Kind::T;
    if (code == 53 || code == 54 || code == 62 || (code >= 59 && code <= 61) || (code >= 159 && code <= 161))
        return Kind::M;
    return Kind::I;
}

bool RunAtOnceFlag();

void RouteError(CatalogueKey key) {
    ShowErrorBox(true, Translate(key), EventLocationText());
}
}  // namespace

namespace {
// The run-routes-at-once flag is the game state's value 50 (system variable
// 50), which the move-route command reads too.
bool RunAtOnceFlag() { return gGameState && gGameState->value50 != 0; }
}  // namespace

void ResetRouteErrorLatch() { gFollowerSpeedErrorPending = true; }

int Game_Character::RewriteRouteArg(int v, bool page) {
    if (v >= 1100000 && v < 1200000) {
        if (page || (!IsPartyMember() && Id >= 0)) return varaddr::OwnPlace(1000000, Id, v);
        return 0;
    }
    if (v >= 9190000 && v < 9200000) v = varaddr::OwnPlace(9100000, Id, v);
    if (v >= 1600000 && v < 1700000) {
        if (page) RouteError("[動作指定]ではコモンセルフ変数を利用できません。");
        return 0;
    }
    return v;
}

void Game_Character::ResolveRouteSelfVariables() {
    for (int k = 0; k < Route.Size(); ++k) {
        const Data_RouteStepHead& h = Route.Head(k);
        for (int j = 0; j < h.argCount; ++j) {
            const int32_t v = Route.ArgOf(h, j);
            if (v >= 1100000 && v < 1200000 && IsPartyMember())
                RouteError("[動作指定]主人公あるいは仲間に対してはセルフ変数を利用できません。");
            if (v >= 1600000 && v < 1700000) RouteError("[動作指定]ではコモンセルフ変数を利用できません。");
        }
        if (IsFollower && h.code == 29 && varenv::TestPlay() && MapCamera().followingOn &&
            gFollowerSpeedErrorPending) {
            RouteError("[動作指定]ﾃｽﾄ専用ｴﾗｰ(初回のみ): 隊列ON時に仲間に対して「移動速度の設定」はできません(主人公の速度が使われます)。");
            gFollowerSpeedErrorPending = false;
        }
    }
}

void Game_Character::SetMoveRoute(Data_MoveRoute route) {
    // A route of no steps that does not repeat, given while no forced route
    // runs, would end at once having done nothing: it changes nothing (a
    // parallel event sending it every frame cut the page route's waits, the
    // turn back after a talk and a path under way).
    if (route.Size() == 0 && (route.options[5] & 1) == 0 && !ForcedRouteRunning) return;
    if (SavedPageRoute.empty()) {
        SavedPageRoute = Route;
        SavedRouteStep = RouteStep;
    }
    // Route indexes are saved as int16: longer routes are cut.
    route.Truncate(32767);
    Route = std::move(route);
    ForcedRouteRunning = 1;
    RouteStep = 0;
    DirectionBeforeEvent = 0;
    RouteWait = 0;
    ClearPathTarget();
    ResolveRouteSelfVariables();
    RunMoveRoute();
}

void Game_Character::RunMoveRoute() {
    if (!RunAtOnceFlag() && (JumpFramesLeft > 0 || IsMoving())) return;
    RunRouteLoop(false);
}

void Game_Event::RunPageMoveRoute() {
    if (JumpFramesLeft >= 1 || IsMoving()) return;
    RunRouteLoop(true);
}

void Game_Character::RunRouteLoop(bool page) {
    const bool playerTouch = !page && IsPlayer && mapu::Version() >= 340;
    const int count = Route.Size();
    if (RouteStep > count || RouteWait >= 1) return;
    const bool skip = (Route.options[5] & 2) != 0;
    Game_Variables& vars = LiveVariables();
    // A forced route runs the character's own steps; only a map event's page
    // route takes the event's variants (which add the event-touch test and
    // aim at event ids only).
    auto dirStep = [&](int d) { return page ? RouteDirStep(d) : MoveDir(d, true); };
    auto towardTarget = [&](bool byCharacter, int a, int b) {
        return page ? RouteTowardTarget(byCharacter, a, b) : MoveTowardTarget(byCharacter, a, b);
    };
    for (int guard = 0; guard < 1000000; ++guard) {
        const int stepCount = Route.Size();
        // a. A path being walked.
        if (HasPathTarget()) {
            int ox = 0, oy = 0;
            const int r = NextPathStep(0, -1, -1, -1, &ox, &oy);
            if (r == 1) {
                const int bx = X, by = Y;
                towardTarget(false, ox, oy);
                StopCounter = 0;
                if (skip && X == bx && Y == by) {
                    ++RouteStep;
                    ClearPathTarget();
                }
                return;
            }
            ++RouteStep;
        }
        // A step index below 0 (a damaged save) starts the route again.
        if (RouteStep < 0) RouteStep = 0;
        // b. The end.
        if (RouteStep >= stepCount) {
            if (Route.options[5] & 1) {
                RouteStep = 0;
            } else {
                if (ForcedRouteRunning) {
                    ForcedRouteRunning = 0;
                    Route = SavedPageRoute;
                    RouteStep = SavedRouteStep;
                    SavedPageRoute.ClearSteps();
                }
                StopCounter = 0;
            }
            return;
        }
        // c. The step, with its arguments rewritten on a copy.
        const Data_RouteStepHead head = Route.Head(RouteStep);
        const int code = head.code;
        const int32_t arg0 = Route.ArgOf(head, 0), arg1 = Route.ArgOf(head, 1);
        std::array<int, 2> raw{0, 0};
        if (head.argCount >= 1) raw[0] = RewriteRouteArg(arg0, page);
        if (head.argCount >= 2) raw[1] = RewriteRouteArg(arg1, page);
        auto val = [&](int i) { return vars.GetNumber(raw[static_cast<size_t>(i)]); };
        const Kind kind = StepKind(code);
        if (kind == Kind::M) {
            if (code <= 7) {
                static const int dirs[8] = {2, 4, 6, 8, 1, 3, 7, 9};
                const int d = dirs[code];
                if (playerTouch && !CanMoveToValidCell(X, Y, d)) {
                    const int dx = d % 3 == 0 ? 1 : ((d + 2) % 3 == 0 ? -1 : 0);
                    const int dy = d <= 3 ? 1 : (d >= 7 ? -1 : 0);
                    static_cast<Game_Player*>(this)->TouchEventsAt(X + dx * StepSize, Y + dy * StepSize, 0);
                }
                dirStep(d);
            } else if (code == 16) {
                if (page) RouteRandomStep();
                else MoveRandomStep();
            } else if (code == 17) {
                if (page) RouteTowardPlayerStep();
                else MoveTowardPlayerStep();
            } else if (code == 18) {
                MoveAwayFromPlayer();
            } else if (code == 19) {
                if (page) RouteForward();
                else MoveForward();
            } else if (code == 20) {
                MoveBackward();
            } else if (code == 21) {
                JumpBySteps(val(0), val(1));
            } else if (code == 53 || code == 54) {
                const bool moved = code == 53 ? towardTarget(true, val(0), 0)
                                              : towardTarget(false, val(0), val(1));
                if (!moved) {
                    ++RouteStep;
                    return;
                }
            } else if (code == 62) {
                if (mapu::Version() >= 358) PixelX = PixelY = 0;
                JumpByHalfTiles(2 * int64_t{val(0)} - X, 2 * int64_t{val(1)} - Y);
            } else {
                // Path codes 59-61 and 159-161.
                const int tx = val(0), ty = val(1);
                const int base = code >= 159 ? code - 159 : code - 59;
                const int options = base == 0 ? 0 : (base == 1 ? 1 : 17);
                int ox = 0, oy = 0;
                const int r = NextPathStep(1, tx, ty, options, &ox, &oy);
                if (r == -1) {
                    if (skip) {
                        ++RouteStep;
                        ClearPathTarget();
                    }
                    return;
                }
                if (r == 0) {
                    if (X == 2 * int64_t{tx} && Y == 2 * int64_t{ty}) {
                        ++RouteStep;
                        return;
                    }
                    towardTarget(false, tx, ty);
                    ++RouteStep;
                    return;
                }
                towardTarget(false, ox, oy);
                // A walk along the path stays on its step whether or not this
                // first move was made: the path branch above walks on (and
                // retries a blocked move) in later frames and moves past the
                // step when the path ends. The index never stands on the step
                // before, which a save would keep and a load would run again.
                if (code <= 61) return;
                ClearPathTarget();
            }
            if (!skip && !IsMoving()) {
                if (JumpFramesLeft > 0) ++RouteStep;
                return;
            }
            ++RouteStep;
            return;
        }
        if (kind == Kind::T) {
            switch (code) {
            case 8: case 9: case 10: case 11:
                if (!DirectionFix) Face(2 + 2 * (code - 8));
                break;
            case 12: case 13: case 14: case 15: {
                static const int diag[4] = {1, 3, 7, 9};
                if (!DirectionFix) Face(DiagonalFacing(diag[code - 12]));
                break;
            }
            case 22: TurnRight(); break;
            case 23: TurnLeft(); break;
            case 24:
                if (mapu::Random() % 2) TurnLeft();
                else TurnRight();
                break;
            case 25: TurnRandom(); break;
            case 26: TurnTowardPlayer(); break;
            case 27: TurnAwayFromPlayer(); break;
            default: break;
            }
            ++RouteStep;
            return;
        }
        // Kind I.
        const uint32_t routes = RouteReplacements;
        switch (code) {
        case 28:
            vars.SetNumber(raw[0], val(1));
            GameMap().RefreshRequested = 1;
            break;
        case 55:
            // The sum is held to the variable operation's bound (an int sum
            // past the range overflowed).
            vars.SetNumber(raw[0], interp::Clamp2e9(int64_t{val(1)} + val(0)));
            GameMap().RefreshRequested = 1;
            break;
        case 29: MoveSpeed = static_cast<int16_t>(arg0); break;
        case 30: MoveFrequency = static_cast<int16_t>(arg0); break;
        case 31: AnimationSpeed = static_cast<int16_t>(arg0); break;
        case 32: StepAnimation = 1; break;
        case 33: StepAnimation = 0; break;
        case 34: WalkAnimation = 1; break;
        case 35: WalkAnimation = 0; break;
        case 36: DirectionFix = 1; break;
        case 37: DirectionFix = 0; break;
        case 38: PassThrough = 1; break;
        case 39: PassThrough = 0; break;
        case 40: DrawAboveAll = 1; break;
        case 41: DrawAboveAll = 0; break;
        case 44: SetGraphic(SystemDatabase().ReadString(8, val(0), 0)); break;
        case 45: Opacity = static_cast<int16_t>(std::clamp(val(0), 0, 255)); break;
        case 46:
            if (GetMapHost().playSoundEffect) GetMapHost().playSoundEffect(val(0));
            break;
        case 47: RouteWait = val(0); break;
        case 48: StepSize = kMinStepSize; break;
        case 49: StepSize = kMaxStepSize; break;
        case 50: case 51: case 52: case 56: case 57: {
            const int p = code <= 52 ? code - 50 : code - 53;
            StopPattern = static_cast<int16_t>(p);
            if (mapu::Version() >= 306) Pattern = static_cast<int16_t>(p);
            break;
        }
        case 58: Height = val(0); break;
        default: break;
        }
        // The write applied another page of this event (its direction or
        // shadow value refreshes it): the new route starts at its first step
        // in the next update, as after any page change.
        if (RouteReplacements != routes) return;
        ++RouteStep;
        if (RouteStep <= Route.Size() && RouteWait <= 0) continue;
        return;
    }
}
