#include "map/event.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "base/errors.h"
#include "base/intmath.h"
#include "data/game_state.h"
#include "data/gamedat.h"
#include "data/run_state.h"
#include "data/variables.h"
#include "interp/interpreter.h"
#include "map/game_map.h"
#include "map/map_host.h"
#include "map/map_util.h"
#include "map/player.h"

namespace {
int DirDx(int d) { return d % 3 == 0 ? 1 : ((d + 2) % 3 == 0 ? -1 : 0); }
int DirDy(int d) { return (d >= 1 && d <= 3) ? 1 : ((d >= 7 && d <= 9) ? -1 : 0); }

bool Compare(int op, int32_t l, int32_t r, int32_t storedRight) {
    switch (op) {
    case 0: return l > r;
    case 1: return l >= r;
    case 2: return l == r;
    case 3: return l <= r;
    case 4: return l < r;
    case 5: return l != r;
    case 6: return (l & r) == storedRight;
    default: return false;
    }
}
}  // namespace

bool CheckEventPageConditions(const Data_EventPage& page, int eventId) {
    Game_Variables& vars = LiveVariables();
    for (int i = 0; i < 4; ++i) {
        const uint8_t op = page.conditionOps[static_cast<size_t>(i)];
        if (!(op & 1)) break;
        int l = page.conditionVars[static_cast<size_t>(i)];
        if (l >= 1000000 && l <= 1199999) l = varaddr::OwnPlace(varaddr::kMapSelf, eventId, l);
        if (l >= 9190000 && l <= 9199999) l = varaddr::OwnPlace(varaddr::kMapEventInfo, eventId, l);
        const int stored = page.conditionValues[static_cast<size_t>(i)];
        int r = stored;
        if (r >= 1100000 && r <= 1199999) r = varaddr::OwnPlace(varaddr::kMapSelf, eventId, r);
        if (r >= 9190000 && r <= 9199999) r = varaddr::OwnPlace(varaddr::kMapEventInfo, eventId, r);
        const int L = vars.GetNumber(l), R = vars.GetNumber(r);
        if (!Compare(op >> 4, L, R, stored)) return false;
    }
    return true;
}

Game_Event::Game_Event(int mapId, Data_MapEvent record) : MapId(mapId), Data(std::move(record)) {
    Id = Data.id;
    Erased = 0;
    StartRequested = 0;
    PassThrough = 1;
    PageIndex = AppliedPage = -1;
    StartKind = kStartNone;
    EraseFramesLeft = EraseTotalFrames = -1;
    MoveTo(Data.x, Data.y, 0);
    if (!Data.pages.empty()) {
        int chosen = 0;
        for (int i = static_cast<int>(Data.pages.size()) - 1; i >= 0; --i)
            if (CheckEventPageConditions(Data.pages[static_cast<size_t>(i)], Id)) {
                chosen = i;
                break;
            }
        const uint8_t bits = Data.pages[static_cast<size_t>(chosen)].route.options[4];
        const int T = mapu::Tile();
        if (bits & 64) {
            Y = 2 * Data.y - 1;
            DrawnY = Y * T * 2;
        }
        if (bits & 128) {
            X = 2 * Data.x - 1;
            DrawnX = X * T * 2;
        }
    }
    Refresh(0);
}

Game_Event::Game_Event(const Game_Event& other) : Game_Character(other) { *this = other; }

Game_Event& Game_Event::operator=(const Game_Event& other) {
    if (this == &other) return *this;
    Game_Character::operator=(other);
    MapId = other.MapId;
    PageIndex = other.PageIndex;
    AppliedPage = other.AppliedPage;
    Page = other.Page;
    StartKind = other.StartKind;
    StartRequested = other.StartRequested;
    Data = other.Data;
    Commands = other.Commands;
    EraseFramesLeft = other.EraseFramesLeft;
    EraseTotalFrames = other.EraseTotalFrames;
    EraseStartOpacity = other.EraseStartOpacity;
    LoadedPage = other.LoadedPage;
    // The interpreter this event had goes the way every dropped one goes; the
    // copy's runs as itself. Calls the other event's page changes left running
    // stay with it.
    ResetParallel();
    if (other.parallel_) parallel_ = std::make_unique<Game_Interpreter>(*other.parallel_);
    return *this;
}

Game_Event::~Game_Event() = default;

int Game_Event::PageByte(int i) const {
    if (PageIndex < 0) return 0;
    const auto& e = Page.extra;
    if (i == 3) return e.size() >= 4 ? e[3] : 0;
    return e.size() >= 3 ? e[static_cast<size_t>(i)] : 0;
}

void Game_Event::ResetParallel() {
    if (!parallel_) return;
    if (runningParallel_) {
        parallel_->Retire();
        retired_.push_back(std::move(parallel_));
        return;
    }
    parallel_->Reset();
    parallel_.reset();
}

void Game_Event::RenewParallel() {
    ResetParallel();
    if (StartKind != kStartParallel) return;
    parallel_ = std::make_unique<Game_Interpreter>();
    parallel_->Start(false);
    parallel_->isParallel = 1;
}

std::unique_ptr<Game_Interpreter> Game_Event::TakeParallel() {
    if (runningParallel_) return nullptr;
    return std::move(parallel_);
}

void Game_Event::GiveParallel(std::unique_ptr<Game_Interpreter> in) {
    ResetParallel();
    parallel_ = std::move(in);
}

void Game_Event::ClearLooks() {
    TileGraphic = -1;
    AppliedPage = -1;
    SetGraphic("");
    SetLayerGraphic(0, "<CLEAR>");
    PassThrough = 1;
    MoveType = 0;
}

namespace {

// The page's settings that data version 356 moved ahead of the facing (the
// erase counters, which are the event's own, aside).
void ApplyLateSettings(Game_Character& c, const Data_EventPage& p) {
    const uint8_t bits = p.route.options[4];
    c.Tall = (bits & 32) ? 1 : 0;
    c.DirectionFix = (bits & 4) ? 1 : 0;
    c.PassThrough = (bits & 8) ? 1 : 0;
    c.DrawAboveAll = (bits & 16) ? 1 : 0;
    c.ExtraBytes = p.extra.empty() ? std::vector<uint8_t>(1, 0) : p.extra;
    c.StepSize = GameDat().Byte(8) == 1 ? 2 : 1;
}

// What applying page p gives the character part of an event: its looks and
// movement settings (unless the looks are kept, as after a load), its facing
// and its route. `hadPage` tells whether the event had a page before (a page
// that keeps the facing keeps it only then). `resolve` checks the route's
// variable references, with errors reported as this event's.
void ApplyPageToCharacter(Game_Character& c, const Data_EventPage& p, bool hadPage, bool keepLooks, bool resolve) {
    c.TileGraphic = p.graphic;
    const bool newOrder = mapu::Version() >= 356;
    if (!keepLooks) {
        c.SetGraphic(p.graphicName);
        const uint8_t bits = p.route.options[4];
        c.WalkAnimation = (bits & 2) ? 1 : 0;
        c.StepAnimation = (bits & 1) ? 1 : 0;
        c.Opacity = p.display[2];
        c.BlendMode = p.display[3];
        c.MoveType = p.route.options[0];
        c.MoveSpeed = p.route.options[2];
        c.MoveFrequency = p.route.options[3];
        c.AnimationSpeed = p.route.options[1];
        if (newOrder) ApplyLateSettings(c, p);
    }
    // Facing.
    const bool keep = p.extra.size() >= 4 && p.extra[3] != 0 && hadPage;
    const int pd = p.display[0], pp = p.display[1];
    if (mapu::Version() >= 317) {
        if (!keep && c.Direction != pd) {
            c.Direction = static_cast<int16_t>(pd);
            c.DirectionBeforeEvent = 0;
            c.PageDirection = static_cast<int16_t>(pd);
        }
        c.PageDirection = c.Direction;
        if (!keep && c.Pattern != pp) c.Pattern = static_cast<int16_t>(pp);
        c.StopPattern = c.Pattern;
    } else {
        if (!keep && c.PageDirection != pd) {
            c.Direction = c.PageDirection = static_cast<int16_t>(pd);
            c.DirectionBeforeEvent = 0;
        }
        if (c.StopPattern != pp) c.Pattern = c.StopPattern = static_cast<int16_t>(pp);
    }
    // Route.
    if (c.ForcedRouteRunning) {
        c.SavedPageRoute = p.route;
        c.SavedRouteStep = 0;
    } else {
        // The old route's planned path goes with it: the new route starts
        // at its first step (a forced route keeps its own path).
        c.Route = p.route;
        c.RouteStep = 0;
        ++c.RouteReplacements;
        c.ForcedRouteRunning = 0;
        c.ClearPathTarget();
        if (resolve) {
            // Its reports name this event, whatever interpreter ran last (a
            // page is applied outside any run: by a transfer, a load, a
            // refresh of the map).
            const int se = ErrorLocationMapEvent, sc = ErrorLocationCommonEvent, sl = ErrorLocationLine;
            Game_Interpreter* const running = RunState().currentInterpreter;
            ErrorLocationMapEvent = c.Id;
            ErrorLocationCommonEvent = -1;
            ErrorLocationLine = -1;
            RunState().currentInterpreter = nullptr;
            c.ResolveRouteSelfVariables();
            RunState().currentInterpreter = running;
            ErrorLocationMapEvent = se;
            ErrorLocationCommonEvent = sc;
            ErrorLocationLine = sl;
        }
    }
    if (!newOrder) ApplyLateSettings(c, p);
}

}  // namespace

int Game_Event::PendingPage(bool& erased) const {
    erased = SavesAsErased();
    if (!erased) return ChoosePage();
    // Below data version 323 a running erase fade holds no page: a refresh
    // that switches the event to another page, or applies one, ends the fade
    // (applying a page resets its counters there) and the event stays on
    // that page. With no page chosen, or the same page, the fade runs on.
    if (Erased || mapu::Version() >= 323) return -1;
    const int n = ChoosePage();
    if (n == -1 || (n == PageIndex && n == AppliedPage)) return -1;
    erased = false;
    return n;
}

bool Game_Event::AwaitsPageRefresh() const {
    bool erased = false;
    const int n = PendingPage(erased);
    // An event that has had no page since before keeps what a route or a
    // command gave it since.
    if (n == -1) return erased || PageIndex != -1 || AppliedPage != -1;
    return n != PageIndex || n != AppliedPage;
}

bool Game_Event::SettledForSave(Game_Character& c, int32_t& startKind, bool& erased, int32_t& page) const {
    const int n = PendingPage(erased);
    page = n;
    if (n == -1) {
        // As the switch to no page leaves it (see AwaitsPageRefresh).
        if (!erased && PageIndex == -1 && AppliedPage == -1) return false;
        c.TileGraphic = -1;
        c.Graphic.clear();
        c.LayerGraphics.clear();
        c.PassThrough = 1;
        c.MoveType = 0;
        startKind = kStartNone;
        return true;
    }
    if (n == PageIndex && n == AppliedPage) return false;
    const Data_EventPage& p = Data.pages[static_cast<size_t>(n)];
    if (n != PageIndex) startKind = p.conditionHead;
    if (n != AppliedPage) {
        // Applying the page to the copy changes nothing of the running game:
        // the run-wide "graphics changed" mark is put back as it was.
        const int graphicsChanged = CharacterGraphicsChanged;
        ApplyPageToCharacter(c, p, PageIndex != -1, false, false);
        CharacterGraphicsChanged = graphicsChanged;
    }
    return true;
}

int Game_Event::ChoosePage() const {
    if (Erased) return -1;
    for (int i = static_cast<int>(Data.pages.size()) - 1; i >= 0; --i)
        if (CheckEventPageConditions(Data.pages[static_cast<size_t>(i)], Id)) return i;
    return -1;
}

void Game_Event::Refresh(int mode) {
    const int n = ChoosePage();
    // A running erase fade holds the page and the looks it shows until the
    // fade ends: nothing is chosen or applied, also when a refresh of the
    // looks alone (mode 1, a move route or a character-value write) had
    // applied another page before the erase. Once the event is erased the
    // fade holds nothing (its own update erases it and refreshes while the
    // count still reads 0), so the switch to no page happens in that refresh.
    if (mapu::Version() >= 323 && EraseFramesLeft >= 0 && !Erased) return;
    const bool postLoad = GetMapHost().postLoadRefresh && GetMapHost().postLoadRefresh();
    // The first refresh after a load takes an event that has no page under
    // the loaded state to no page as the switch does, also when it was built
    // without one: whatever looks its saved block holds (an erased event, or
    // a save written by an earlier build between the change of what the pages
    // test and the refresh it asked for), a pageless event draws nothing and
    // stops nobody.
    const bool settleNoPage = postLoad && mode == 0 && n == -1;
    // The block a load read holds the looks of the page the event showed at
    // the save. When the loaded state chooses another page (a variable
    // written into the save file afterwards, or an event whose conditions
    // read what the map block comes before), that page's looks, settings,
    // facing and route are applied as a switch to it applies them. When it
    // chooses that very page (an event built on another one because its
    // conditions read what the block comes before), the block already holds
    // it: its facing and its route at their saved step stay too.
    const bool savedPageKnown = postLoad && n >= 0 && LoadedPage != kUnknownPage;
    const bool looksOfOtherPage = savedPageKnown && LoadedPage != n;
    const bool blockHoldsPage = savedPageKnown && LoadedPage == n;
    const bool hadPage = looksOfOtherPage ? LoadedPage != -1 : PageIndex != -1;
    if (postLoad) LoadedPage = kUnknownPage;
    if (n == PageIndex && n == AppliedPage && !settleNoPage && !looksOfOtherPage) return;
    bool changed = false;
    if (mode == 0 && (n != PageIndex || settleNoPage)) {
        if (n >= 0) Page = Data.pages[static_cast<size_t>(n)];
        PageIndex = n;
        StartRequested = 0;
        ReloadAllGraphics();
        if (n == -1) {
            // An erased event's names are emptied here too (a name set on
            // an erased event is otherwise refused).
            const uint8_t erased = Erased;
            Erased = 0;
            ClearLooks();
            Erased = erased;
            StartKind = kStartNone;
            ResetParallel();
            return;
        }
        changed = true;
    }
    if (n != AppliedPage || looksOfOtherPage) {
        AppliedPage = n;
        if (n == -1) {
            ClearLooks();
        } else {
            const Data_EventPage& p = Data.pages[static_cast<size_t>(std::min<int>(n, static_cast<int>(Data.pages.size()) - 1))];
            // The first update after a load keeps the saved looks and settings
            // when they are this page's.
            const bool keepLooks = postLoad && !looksOfOtherPage;
            if (mapu::Version() < 356 || !keepLooks) EraseFramesLeft = EraseTotalFrames = -1;
            if (looksOfOtherPage) ReloadAllGraphics();
            if (!blockHoldsPage) {
                ApplyPageToCharacter(*this, p, hadPage, keepLooks, true);
            } else if (EventExtraSaved != 1) {
                // The height is not in an ordinary event's block: it was the
                // page's the event was built on.
                Tall = (p.route.options[4] & 32) ? 1 : 0;
            }
        }
    }
    if (!changed) return;
    StartKind = Page.conditionHead;
    TakeCommandsOfPage();
    RenewParallel();
    if (mapu::Version() >= 340) CheckTouchStart(X, Y);
    else if (StartKind == kStartTouch) CheckAutoStart();
    if (StartKind == kStartAuto && HasCommands() && EraseTotalFrames == -1) StartRequested = 1;
}

void Game_Event::TakeCommandsOfPage() {
    Data_CommandList cmds = Page.commands;
    Data_EventCommand end;
    end.args = {kEndOfListCode};
    cmds.push_back(end);
    interp::PrepareRunForm(cmds);
    Commands = interp::MakeCommandList(cmds);
}

void Game_Event::TakeLoadedPage(int n, int startKind) {
    if (n < 0 || static_cast<size_t>(n) >= Data.pages.size()) return;
    Page = Data.pages[static_cast<size_t>(n)];
    PageIndex = AppliedPage = n;
    StartKind = startKind >= 0 ? startKind : Page.conditionHead;
    TakeCommandsOfPage();
    RenewParallel();
}

bool Game_Event::IsPassableHere() const {
    if (ShowsSomething() && !PassThrough) return false;
    return GameMap().CanPass(X, Y, 0, GameDat().Byte(8) + 1, false);
}

void Game_Event::CheckTouchStart(int x, int y) {
    if (MainInterpreterBusy()) return;
    Game_Map& map = GameMap();
    const Game_Player& pl = GamePlayer();
    const int P = pl.Tall ? 1 : 0;
    const int rx = PageByte(1), ry = PageByte(2);
    for (int i = 0; i < 4; ++i) {
        if (i == 1 && !map.LoopX) continue;
        if (i == 2 && !map.LoopY) continue;
        if (i == 3 && !(map.LoopX && map.LoopY)) break;
        int px = pl.X, py = pl.Y;
        if (i > 0 && !ShiftPositionForLoop(i, px, py)) continue;
        if (map.FindEventIndex(Id) < 0) return;
        const bool hit = py >= y - ry && py - P <= y + ry;
        if (hit && StartKind == kStartTouch && x - rx - 1 <= px && px <= x + rx + 1 && JumpFramesLeft <= 0 &&
            !IsPassableHere() && HasCommands() && EraseTotalFrames == -1)
            StartRequested = 1;
    }
}

void Game_Event::CheckAutoStart() {
    if (MainInterpreterBusy()) return;
    if (StartKind == kStartTouch && mapu::Version() < 340) {
        Game_Map& map = GameMap();
        const Game_Player& pl = GamePlayer();
        const int P = pl.Tall ? 1 : 0, E = Tall ? 1 : 0;
        const int rx = PageByte(1), ry = PageByte(2);
        for (int i = 0; i < 4; ++i) {
            if (i == 1 && !map.LoopX) continue;
            if (i == 2 && !map.LoopY) continue;
            if (i == 3 && !(map.LoopX && map.LoopY)) break;
            int px = pl.X, py = pl.Y;
            if (i > 0 && !ShiftPositionForLoop(i, px, py)) continue;
            if (py >= Y - ry - P && py - (E ? 0 : P) <= Y + ry && X - rx - 1 <= px && px <= X + rx + 1 &&
                JumpFramesLeft <= 0 && IsPassableHere() && HasCommands() && EraseTotalFrames == -1)
                StartRequested = 1;
        }
    }
    if (StartKind == kStartAuto && HasCommands() && EraseTotalFrames == -1) StartRequested = 1;
}

bool Game_Event::EventStep(int d, bool turnFirst) {
    const int nx = X + DirDx(d) * StepSize, ny = Y + DirDy(d) * StepSize;
    if (!CanMove(X, Y, d) || PageByte(1) != 0 || PageByte(2) != 0) CheckTouchStart(nx, ny);
    return MoveDir(d, turnFirst);
}

void Game_Event::EventRandomStep() {
    static const int k8[8] = {2, 4, 6, 8, 1, 3, 7, 9};
    const int n = mapu::MoveDirections();
    if (n == 8) EventStep(k8[mapu::Random() % 8], false);
    else if (n == 4) EventStep(k8[mapu::Random() % 4], false);
}

void Game_Event::EventTowardPlayerStep() {
    int dx, dy;
    DistanceToPlayer(&dx, &dy);
    if (dx == 0 && dy == 0) return;
    const int n = mapu::MoveDirections();
    if (n == 8) {
        SlideThisMove = 1;
        if (dx == 0) EventStep(dy <= 0 ? 2 : 8, true);
        else if (dy != 0) EventStep(dx <= 0 ? (dy <= 0 ? 3 : 9) : (dy <= 0 ? 1 : 7), true);
        else EventStep(dx > 0 ? 4 : 6, true);
    } else if (n == 4) {
        int a = std::abs(dx), b = std::abs(dy);
        if (a == b) {
            if (mapu::Random() % 2 == 0) ++a;
            else ++b;
        }
        if (a > b) {
            EventStep(dx <= 0 ? 6 : 4, true);
            if (!IsMoving() && dy != 0) EventStep(dy <= 0 ? 2 : 8, true);
        } else {
            EventStep(dy <= 0 ? 2 : 8, true);
            if (!IsMoving() && dx != 0) EventStep(dx <= 0 ? 6 : 4, true);
        }
    }
}

void Game_Event::EventForward() {
    if (Direction >= 1 && Direction <= 9 && Direction != 5) EventStep(Direction, false);
}

void Game_Event::MoveRandom() {
    const int r = mapu::Random() % 6;
    if (r <= 3) EventRandomStep();
    else if (r == 4) EventForward();
    else StopCounter = 0;
}

void Game_Event::MoveTowardPlayer() {
    int dx, dy;
    DistanceToPlayer(&dx, &dy);
    if (std::abs(dx) + std::abs(dy) < 20) {
        const int r = mapu::Random() % 6;
        if (r <= 3) EventTowardPlayerStep();
        else if (r == 4) EventRandomStep();
        else EventForward();
    } else {
        EventRandomStep();
    }
}

bool Game_Event::StepTowardTarget(bool byEvent, int a, int b) {
    if (mapu::Version() < 340) return MoveTowardTarget(byEvent, a, b);
    Game_Map& map = GameMap();
    int tx, ty;
    if (byEvent) {
        if (map.Events.empty()) return false;
        const Game_Event* t = map.FindEvent(a);
        if (!t) return false;
        const int q = mapu::Tile() / 4;
        tx = t->X + (t->PixelX >= q ? 1 : 0);
        ty = t->Y + (t->PixelY >= q ? 1 : 0);
    } else {
        tx = 2 * a;
        ty = 2 * b;
    }
    int dx = X - tx, dy = Y - ty;
    const int W2 = 2 * map.GetWidth(), H2 = 2 * map.GetHeight();
    if (map.LoopX) {
        if (std::abs(X - W2 - tx) < std::abs(dx)) dx = X - W2 - tx;
        if (std::abs(W2 + X - tx) < std::abs(dx)) dx = W2 + X - tx;
    }
    if (map.LoopY) {
        if (std::abs(Y - H2 - ty) < std::abs(dy)) dy = Y - H2 - ty;
        if (std::abs(H2 + Y - ty) < std::abs(dy)) dy = H2 + Y - ty;
    }
    if (dx == 0 && dy == 0) return false;
    if (mapu::Version() >= 358) {
        if (dx != 0) PixelX = 0;
        if (dy != 0) PixelY = 0;
    }
    const int n = mapu::MoveDirections();
    if (n == 8) {
        SlideThisMove = 1;
        if (dx != 0 && dy != 0) EventStep(dx > 0 ? (dy > 0 ? 7 : 1) : (dy > 0 ? 9 : 3), true);
        else if (dx != 0) EventStep(dx > 0 ? 4 : 6, true);
        else EventStep(dy > 0 ? 8 : 2, true);
    } else if (n == 4) {
        int aa = std::abs(dx), bb = std::abs(dy);
        if (aa == bb) {
            if (mapu::Random() % 2 == 0) ++aa;
            else ++bb;
        }
        if (aa > bb) {
            EventStep(dx > 0 ? 4 : 6, true);
            if (!IsMoving() && dy != 0) EventStep(dy > 0 ? 8 : 2, true);
        } else {
            EventStep(dy > 0 ? 8 : 2, true);
            if (!IsMoving() && dx != 0) EventStep(dx > 0 ? 4 : 6, true);
        }
    }
    return true;
}

void Game_Event::Update() {
    const int m = mapu::FM();
    Game_Map& map = GameMap();
    // 1. Erase fade.
    if (EraseTotalFrames != -1 && !Erased) {
        if (EraseFramesLeft <= 0) {
            SetGraphic("");
            SetLayerGraphic(0, "<CLEAR>");
            Erased = 1;
            Refresh(0);
        }
        EraseFramesLeft = zm::ClampToInt(int64_t{EraseFramesLeft} - m);
        // A fade still running never reads as "no fade" (-1), which an odd
        // fade would pass through at a frame multiplier of 2: it ends at 0
        // and the event is erased in the next update.
        if (!Erased && EraseFramesLeft < 0) EraseFramesLeft = 0;
        const int total = EraseTotalFrames == 0 ? 1 : EraseTotalFrames;
        // In 64 bits: a fade of more than 8,421,504 frames from 255 passes
        // the int range.
        Opacity = static_cast<int16_t>(
            std::clamp<int64_t>(int64_t{EraseStartOpacity} * EraseFramesLeft / total, 0, INT16_MAX));
    }
    // 2. The character.
    Game_Character::Update();
    // 3. Page movement.
    const bool canMove = (gGameState && gGameState->moveDuringEvents) || !MainInterpreterBusy();
    if (canMove && MoveType >= 1 && MoveType <= 3) {
        const int64_t f = MoveFrequency;
        if (StopCounter > f * f * 20) {
            if (MoveType == 1) RunPageMoveRoute();
            else if (MoveType == 2) MoveRandom();
            else MoveTowardPlayer();
        }
    }
    // 4. Touch after a diagonal pixel move.
    if (PixelDirX != 0 && PixelDirY != 0) {
        const int tx = PixelDirX > 0 ? X + 1 : X - 1 + (PixelX >= 1 ? 1 : 0);
        const int ty = PixelDirY > 0 ? Y + 1 : Y - 1 + (PixelY >= 1 ? 1 : 0);
        CheckTouchStart(tx, ty);
    }
    // 5. Loop normalisation.
    const int T = mapu::Tile();
    const int w = map.GetWidth(), h = map.GetHeight();
    if (map.LoopX && w > 0) {
        if ((X < 0 && DrawnX >= X * T * 2) || (X >= 2 * w && DrawnX <= X * T * 2)) {
            while (X < 0) { X += 2 * w; DrawnX += 4 * w * T; }
            while (X >= 2 * w) { X -= 2 * w; DrawnX -= 4 * w * T; }
        }
    }
    if (map.LoopY && h > 0) {
        if ((Y < 0 && DrawnY >= Y * T * 2) || (Y >= 2 * h && DrawnY <= Y * T * 2)) {
            while (Y < 0) { Y += 2 * h; DrawnY += 4 * h * T; }
            while (Y >= 2 * h) { Y -= 2 * h; DrawnY -= 4 * h * T; }
        }
    }
    // 6. Touch and auto starts.
    if (mapu::Version() >= 340) CheckTouchStart(X, Y);
    CheckAutoStart();
    // 7. The parallel page.
    if (parallel_ && EraseTotalFrames == -1) {
        Game_Interpreter& in = *parallel_;
        if (!in.commands) in.Setup(Commands, Id, -1, Id, PageIndex);
        runningParallel_ = true;
        in.Update();
        runningParallel_ = false;
    }
    // A run that a page change ended in this update (see ResetParallel) has
    // returned: its call ran the page chosen up to its first wait, and the
    // run goes with the reset that ended it. Nothing updates it again.
    retired_.clear();
}
