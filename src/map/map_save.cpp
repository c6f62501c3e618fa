// The save blocks of the map, of one character and of the player with his
// followers (layouts in docs/formats.md, "Map block" and "Character block").
//
// Readers stop at the first field that does not fit (the stream's overrun flag
// is then set) and leave the fields read so far in place. A reader with apply
// false never touches the running game: it only fills the object it is called
// on. Counts are checked against the bytes left before anything is sized.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <type_traits>
#include <unordered_map>

#include "base/intmath.h"
#include "base/services.h"
#include "base/errors.h"
#include "catalogue/catalogue.h"
#include "data/containers.h"
#include "data/game_state.h"
#include "data/gamedat.h"
#include "data/run_state.h"
#include "data/save_blocks.h"
#include "data/save_cache.h"
#include "data/save_stream.h"
#include "data/tileset.h"
#include "data/variables.h"
#include "map/game_map.h"
#include "map/character_sprite.h"
#include "map/map_util.h"
#include "map/player.h"
#include "map/scene.h"
#include "media/picture.h"

// The most tile cells (all layers) a map save block may size: as many as the
// largest map file the player loads holds (128 MB of 4-byte cells).
constexpr int64_t kMaxSavedMapCells = int64_t{32} << 20;
constexpr int32_t kMaxSavedScroll = 1 << 26;  // quarter pixels
// The most events a map block may hold: a map file holds at most
// kMaxMapEvents; new events made at run time stop at 10,000 in all (those
// remade in place over events of the map file are bounded by the file).
constexpr int32_t kMaxSavedMapEvents = kMaxMapEvents;
// The most follower blocks a player block may hold: every writer writes the
// five the party always has; blocks past the fifth are read and dropped.
constexpr int32_t kMaxSavedFollowers = 64;

namespace {

// The fewest bytes a character block can take (a count check for the event and
// follower tables): the fixed fields of the oldest layout with empty routes.
constexpr int64_t kMinCharacterBlock = 4 * 4 + 1 + 4 + 2 + 4 * 2 + 2 + 2 * 10 + 6 * 2 + 3 + 4;
// What an entry of a character's tables costs once built, for the read's
// build count: a picture link its pair; an overlay layer its pair (a name's
// bytes past the string's own are charged as text) and its reload mark.
constexpr int64_t kLinkEntryBytes = static_cast<int64_t>(sizeof(PictureLinks::value_type));
constexpr int64_t kLayerEntryBytes = static_cast<int64_t>(sizeof(std::pair<int32_t, std::string>) +
                                                          sizeof(std::pair<int32_t, uint8_t>));

// What a character's sprite builds for one overlay layer of a loaded image
// (its file name, image set, options and the six measures kept per layer),
// charged for every layer a live load brings, since the first frame after the
// load builds them all (an overlay layer is drawn only over a graphic of
// layer 0: a character without one builds none).
constexpr int64_t kLayerSpriteBytes = 768;

int64_t SpriteLayerBytes(const Game_Character& c) {
    const auto& layers = c.LayerGraphics;
    if (!layers.count(0)) return 0;
    return static_cast<int64_t>(layers.size() - 1) * kLayerSpriteBytes;
}

// Bounded reads that stop at the first failure.
struct Reader {
    SaveStream& s;
    bool ok = true;
    void U8(uint8_t& v) { ok = ok && s.ReadU8(&v); }
    void I16(int16_t& v) { ok = ok && s.ReadI16(&v); }
    void I32(int32_t& v) { ok = ok && s.ReadI32(&v); }
    // An int16 read into a wider field.
    void I16To(int32_t& v) {
        int16_t t = 0;
        I16(t);
        if (ok) v = t;
    }
    void T16(std::string& v) { ok = ok && s.ReadText16(&v); }
    void T32(std::string& v) { ok = ok && s.ReadText32(&v); }
    bool Count(int32_t& n, int64_t minBytes) {
        I32(n);
        if (ok) ok = s.CheckCount(n, minBytes);
        return ok;
    }
    // Count, then charges n × bytesEach to the read's build count.
    bool Count(int32_t& n, int64_t minBytes, int64_t bytesEach) {
        if (Count(n, minBytes)) ok = s.Build(n * bytesEach);
        return ok;
    }
    void Ints(std::vector<int32_t>& v) {
        int32_t n = 0;
        if (!Count(n, 4, 4)) return;
        std::vector<int32_t> read(static_cast<size_t>(n));
        for (int32_t& x : read) I32(x);
        if (ok) v = std::move(read);
    }
    bool Fail() {
        s.overrun = 1;
        ok = false;
        return false;
    }
};

void WriteInts(SaveStream& s, const std::vector<int32_t>& v) {
    s.WriteI32(static_cast<int32_t>(v.size()));
    for (int32_t x : v) s.WriteI32(x);
}

int32_t ByteOr(const std::vector<uint8_t>& bytes, size_t i, int32_t missing) {
    return i < bytes.size() ? bytes[i] : missing;
}

// What a character does from one frame to the next that no save holds (its
// step or jump under way, its animation, flash and shake, its route wait, its
// pixel moves and the trails its followers walk): written only into the copy
// a live load keeps of the running game, after the block, and read back when
// a refused load puts that copy back, so that every character goes on as it
// was.
template <class Field>
void EachRunningField(Game_Character& c, Field&& field) {
    for (int32_t* v : {&c.DrawnX, &c.DrawnY, &c.StopCounter, &c.JumpFramesLeft, &c.JumpPeak, &c.RouteWait,
                       &c.FlashColour, &c.FlashFrames, &c.FlashFramesLeft, &c.ShakeAmplitudeX, &c.ShakeAmplitudeY,
                       &c.ShakeCount, &c.ShakeHalfPeriod, &c.ShakeCounter, &c.OffsetX, &c.OffsetY, &c.PixelMoveHold,
                       &c.LastMoveDirection, &c.PixelMovePending, &c.PixelCellChanged, &c.PixelDirX, &c.PixelDirY,
                       &c.PixelDeltaX, &c.PixelDeltaY, &c.PixelDeltaXLast, &c.PixelDeltaXBefore, &c.PixelDeltaYLast,
                       &c.PixelDeltaYBefore, &c.FadeStart})
        field(*v);
}

void WriteRunningTail(const Game_Character& c, SaveStream& s) {
    EachRunningField(const_cast<Game_Character&>(c), [&](int32_t& v) { s.WriteI32(v); });
    s.WriteI32(c.AnimationStep);
    uint64_t clock = 0;
    static_assert(sizeof clock == sizeof c.AnimationClock);
    std::memcpy(&clock, &c.AnimationClock, sizeof clock);
    s.WriteI32(static_cast<int32_t>(clock & 0xFFFFFFFFu));
    s.WriteI32(static_cast<int32_t>(clock >> 32));
    for (uint8_t v : {c.SlideThisMove, c.Moving, c.MovingLastFrame, c.MovingTwoFramesAgo, c.PixelMoved, c.Stepped})
        s.WriteU8(v);
    WriteInts(s, c.Trail);
    WriteInts(s, c.PixelTrailX);
    WriteInts(s, c.PixelTrailY);
}

// Byte setting 36 (a signed byte compared as unsigned) limits the tile layers.
void ApplyLayerLimit(Data_Map& data) {
    const int limit = static_cast<int8_t>(GameDat().Byte(36));
    if (static_cast<uint32_t>(limit) < data.layers.size()) {
        data.layers.resize(static_cast<size_t>(limit));
        data.layerCount = limit;
    }
    data.layerCount = std::min<int>(data.layerCount, static_cast<int>(data.layers.size()));
}

// Saved start kind -> trigger of the runtime-event command.
int TriggerOfStartKind(int kind) {
    switch (kind) {
    case 0: return 1;
    case 3: return 2;
    case 4: return 3;
    default: return 0;
    }
}

}  // namespace

// ---- character block --------------------------------------------------------------------

namespace {

// A character's list of saved ints (otherwise only carried through saves)
// ends with the frames left of a route wait under way and this tag when one
// is under way (step 47 of a route): the loaded route waits them out, as the
// game that saved would have. A reader that does not know the tag carries it
// as it carries the rest of the list.
constexpr int32_t kRouteWaitTag = 0x5A4D5257;
// Before the route wait, under this tag: the opacity offset an opacity fade
// under way started from (a fade restarts from the offset it has reached, so
// a fade-in after a fade-out starts from the fade-out's). Written only while
// a fade runs from an offset other than 0; a block without it loads with the
// fade running from 0.
constexpr int32_t kFadeStartTag = 0x5A4D4653;
// Before the fade start, under this tag: a pixel move the character's next
// update has still to finish (a save written in the frame of a pixel-move
// command, before that update): its pending and cell-changed flags, the way
// it was asked to go across and down, and the pixels it went across and down.
// That update hands the step to the followers and turns the player to face
// it (an event tests its diagonal touch); without it the loaded followers
// stayed a step behind for good and the loaded player faced the old way. A
// block without it loads with no pixel move pending.
constexpr int32_t kPixelStepTag = 0x5A4D5058;
constexpr size_t kPixelStepInts = 6;

bool OwesPixelStep(const Game_Character& c) {
    return c.PixelMovePending != 0 || c.PixelCellChanged != 0 || c.PixelDirX != 0 || c.PixelDirY != 0 ||
           c.PixelDeltaX != 0 || c.PixelDeltaY != 0;
}

// One character block of `c`. `erased` is the erased flag the block holds (an
// event whose erase has started is written as its erasure leaves it: erased,
// without graphic names; the fade's counters are not saved; the copy a live
// load keeps passes the fade as it stands and its counters go in the copy's
// tail); `event` is the map
// event the block is of (null for the party), whose start data a made event's
// block carries, with `startKind` as its start kind.
bool WriteCharacterBlock(const Game_Character& c, const std::vector<int32_t>& savedInts, bool erased,
                         const Game_Event* event, int32_t startKind) {
    SaveStream& s = GetSaveStream();
    s.WriteI32(c.Id);
    s.WriteI32(c.X);
    s.WriteI32(c.Y);
    s.WriteI32(c.Height);
    const bool erasing = !c.Erased && erased;
    s.WriteU8(erasing ? uint8_t{1} : c.Erased);
    s.WriteI32(c.TileGraphic);
    s.WriteText16(erasing ? std::string() : c.Graphic);
    for (int16_t v : {c.Opacity, c.BlendMode, c.Direction, c.Pattern}) s.WriteI16(v);
    s.WriteU8(c.ForcedRouteRunning);
    s.WriteU8(c.PassThrough);
    c.Route.WriteSave();
    c.SavedPageRoute.WriteSave();
    for (int16_t v : {c.MoveType, c.MoveSpeed, c.MoveFrequency, c.AnimationSpeed}) s.WriteI16(v);
    s.WriteI16(static_cast<int16_t>(c.RouteStep));
    s.WriteI16(static_cast<int16_t>(c.SavedRouteStep));
    s.WriteU8(c.DirectionFix);
    s.WriteU8(c.DrawAboveAll);
    s.WriteU8(c.DirectionSaved);
    const bool fadeFromOffset = c.FadeFramesLeft != 0 && c.FadeStart != 0;
    const bool pixelStep = OwesPixelStep(c);
    if (c.RouteWait > 0 || fadeFromOffset || pixelStep) {
        std::vector<int32_t> ints = savedInts;
        if (pixelStep) {
            for (int32_t v : {c.PixelMovePending, c.PixelCellChanged, c.PixelDirX, c.PixelDirY, c.PixelDeltaX,
                              c.PixelDeltaY})
                ints.push_back(v);
            ints.push_back(kPixelStepTag);
        }
        if (fadeFromOffset) {
            ints.push_back(c.FadeStart);
            ints.push_back(kFadeStartTag);
        }
        if (c.RouteWait > 0) {
            ints.push_back(c.RouteWait);
            ints.push_back(kRouteWaitTag);
        }
        WriteInts(s, ints);
    } else {
        WriteInts(s, savedInts);
    }
    s.WriteU8(c.WalkAnimation);
    s.WriteU8(c.StepAnimation);
    for (int32_t v : {c.CycleValue, c.CycleLength, c.CycleCounter, c.CycleMode}) s.WriteI32(v);
    s.WriteI32(c.StepSize);
    for (int32_t v : {c.FadeTarget, c.FadeFrames, c.FadeFramesLeft}) s.WriteI32(v);
    static const decltype(c.LayerGraphics) kNoLayers;
    const auto& layers = erasing ? kNoLayers : c.LayerGraphics;
    s.WriteI16(static_cast<int16_t>(std::min<size_t>(layers.size(), INT16_MAX)));
    size_t written = 0;
    for (const auto& [key, name] : layers) {
        if (written++ == INT16_MAX) break;
        s.WriteI32(key);
        s.WriteText16(name);
    }
    s.WriteI32(c.ForcedCell);
    s.WriteU8(c.MaskMode);
    s.WriteI32(c.PixelX);
    s.WriteI32(c.PixelY);
    s.WriteI32(c.AnimationMode);
    s.WriteI32(static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(c.PageDirection)) << 16) |
                                    static_cast<uint16_t>(c.StopPattern)));
    s.WriteI32(4);
    for (const auto& links : c.LinkedPictures) {
        s.WriteI32(static_cast<int32_t>(links.size()));
        for (const auto& [picture, value] : links) {
            s.WriteI32(picture);
            s.WriteI32(value);
        }
    }
    s.WriteI32(c.DirectionBeforeEvent);
    s.WriteI32(c.EventExtraSaved);
    if (c.EventExtraSaved == 1) {
        if (event) {
            const std::vector<uint8_t> empty;
            const std::vector<uint8_t>& first = event->Data.pages.empty() ? empty : event->Data.pages.front().extra;
            s.WriteI32(startKind);
            s.WriteI32(first.size() >= 3 ? first[1] : -1);
            s.WriteI32(first.size() >= 3 ? first[2] : -1);
            s.WriteI32(c.TemplateId);
            s.WriteI32(ByteOr(c.ExtraBytes, 0, -1));
            s.WriteI32(c.Tall ? 1 : 0);
        } else {
            for (int32_t v : {0, -1, -1, -999, -1, 0}) s.WriteI32(v);
        }
    }
    s.WriteI32(ByteOr(c.ExtraBytes, 0, 0));
    if (CapturingRunningGameCopy()) {
        WriteRunningTail(c, s);
        // A map event's erase fade under way (the copy writes such an event
        // as it stands). A block settled to the page its refresh awaits holds
        // no fade: a refresh that changes the page ends one.
        if (event) {
            const bool asItStands = &c == static_cast<const Game_Character*>(event);
            s.WriteI32(asItStands ? event->EraseFramesLeft : -1);
            s.WriteI32(asItStands ? event->EraseTotalFrames : -1);
            s.WriteI32(event->EraseStartOpacity);
        }
    }
    return true;
}

}  // namespace

bool Game_Character::WriteSave() const { return WriteSave(SavedInts); }

namespace {
// The erased flag a block of `c` holds: a save writes an event whose erase
// has started as erased; the copy a live load keeps of the running game
// writes the fade as it stands (its counters follow in the copy's tail), so
// that a put-back leaves it running.
bool WrittenErased(const Game_Character& c) {
    return CapturingRunningGameCopy() ? c.Erased != 0 : c.SavesAsErased();
}

// An event whose erase fade runs on through the page refresh it awaits.
bool EraseFadeRunsOn(const Game_Event& e) {
    bool erased = false;
    return !e.Erased && e.EraseTotalFrames != -1 && e.PendingPage(erased) == -1 && erased;
}
}  // namespace

bool Game_Character::WriteSave(const std::vector<int32_t>& savedInts) const {
    const auto* event = dynamic_cast<const Game_Event*>(this);
    return WriteCharacterBlock(*this, savedInts, WrittenErased(*this), event, event ? event->StartKind : 0);
}

// A save of the running map writes each event as the page refresh it awaits
// would leave it. A script that changes what an event's pages test (or erases
// it) and saves in the same run writes the save before the next map update
// refreshes the pages; the load then chooses the pages by the saved variables
// and keeps the looks, pass-through and movement the block holds, so a door
// whose page had just gone came back drawn and solid, with no page to start.
// The page conditions are read once, before the block is written (its two
// passes write the same, and no box a condition raises comes up while the
// block is being written), and as a refresh of this map reads them: a
// map-event self variable of this map (a one-shot map id set for the running
// command's next access is kept for it). A condition on a random number draws
// nothing from the game's generator: the save leaves the game's draws as they
// were.
std::vector<Game_Map::SettledEvent> Game_Map::SettledEvents() const {
    std::vector<SettledEvent> out;
    Game_Variables& vars = LiveVariables();
    const int oneShot = vars.oneShotMapId;
    const uint32_t seed = GameRandom(1, 0);
    for (size_t i = 0; i < Events.size(); ++i) {
        const Game_Event& e = *Events[i];
        vars.oneShotMapId = -1;
        // The copy a live load keeps writes an erase fade as it stands.
        if (e.AwaitsPageRefresh() && !(CapturingRunningGameCopy() && EraseFadeRunsOn(e))) {
            GameRandom(2, seed);
            vars.oneShotMapId = -1;
            SettledEvent settled{i, e, e.StartKind, e.SavesAsErased()};
            if (e.SettledForSave(settled.character, settled.startKind, settled.erased, settled.page))
                out.push_back(std::move(settled));
        }
        GameRandom(2, seed);
    }
    vars.oneShotMapId = oneShot;
    return out;
}

bool Game_Character::ReadSave(bool apply) {
    SaveStream& s = GetSaveStream();
    const int ver = s.saveVersion;
    const int T = mapu::Tile();
    Reader r{s};
    if (apply) {
        // The step under way and the flash and shake are not part of the
        // block: a loaded character starts standing, unflashed and still, with
        // no jump or planned path left over from the running game (the party
        // outlives a load; map events are built afresh by it). A route wait
        // comes back only from the block's list of saved ints (below); the
        // player's step or jump under way from his.
        StopCounter = 0;
        JumpFramesLeft = JumpPeak = 0;
        RouteWait = 0;
        ClearPathTarget();
        FlashFramesLeft = 0;
        ShakeCount = ShakeCounter = 0;
        OffsetX = OffsetY = 0;
        // Nor the movement carried from one frame to the next: the animation
        // clock, the walk hold after pixel moves, the direction of the last
        // step (which slide a blocked diagonal takes first), the slide of the
        // current move, the moving history and the pixel moves start as in a
        // new game.
        AnimationClock = 0;
        AnimationStep = 0;
        PixelMoveHold = 0;
        LastMoveDirection = 0;
        SlideThisMove = 0;
        Moving = MovingLastFrame = MovingTwoFramesAgo = 0;
        PixelMovePending = PixelCellChanged = 0;
        PixelDirX = PixelDirY = PixelDeltaX = PixelDeltaY = 0;
        PixelDeltaXLast = PixelDeltaXBefore = PixelDeltaYLast = PixelDeltaYBefore = 0;
        PixelMoved = 0;
    }
    r.I32(Id);
    r.I32(X);
    r.I32(Y);
    if (!r.ok) return false;
    // A damaged position is held where its drawn position and the moves made
    // from it stay within 32 bits.
    const int32_t positionLimit = PositionLimit();
    X = std::clamp(X, -positionLimit, positionLimit);
    Y = std::clamp(Y, -positionLimit, positionLimit);
    DrawnX = zm::ClampToInt(int64_t{X} * T * 2);
    DrawnY = zm::ClampToInt(int64_t{Y} * T * 2);
    r.I32(Height);
    uint8_t erased = 0;
    r.U8(erased);
    r.I32(TileGraphic);
    std::string graphic;
    r.T16(graphic);
    if (!r.ok) return false;
    // The saved names are taken as they stand, also for an erased event (whose
    // names were emptied when it was erased): the flag follows the names.
    Erased = 0;
    SetGraphic(graphic);
    // The block holds every overlay layer: layers of the running game (the
    // party outlives a load) must not survive into the loaded one.
    LayerGraphics.EraseIf([](int32_t layer, const std::string&) { return layer != 0; });
    r.I16(Opacity);
    r.I16(BlendMode);
    r.I16(Direction);
    r.I16(Pattern);
    r.U8(ForcedRouteRunning);
    r.U8(PassThrough);
    if (!r.ok) return false;
    if (!Route.Read(true) || !SavedPageRoute.Read(true)) {
        s.overrun = 1;
        return false;
    }
    // The routes' steps (bounded by their bytes: a step takes three at least).
    if (!s.Build(static_cast<int64_t>(Route.PoolBytes() + SavedPageRoute.PoolBytes()))) return false;
    r.I16(MoveType);
    r.I16(MoveSpeed);
    r.I16(MoveFrequency);
    r.I16(AnimationSpeed);
    r.I16To(RouteStep);
    r.I16To(SavedRouteStep);
    r.U8(DirectionFix);
    r.U8(DrawAboveAll);
    r.U8(DirectionSaved);
    r.Ints(SavedInts);
    if (const size_t n = SavedInts.size(); r.ok && n >= 2 && SavedInts[n - 1] == kRouteWaitTag) {
        RouteWait = std::max(SavedInts[n - 2], 0);
        SavedInts.resize(n - 2);
    }
    FadeStart = 0;
    if (const size_t n = SavedInts.size(); r.ok && n >= 2 && SavedInts[n - 1] == kFadeStartTag) {
        FadeStart = SavedInts[n - 2];
        SavedInts.resize(n - 2);
    }
    if (const size_t n = SavedInts.size(); r.ok && n > kPixelStepInts && SavedInts[n - 1] == kPixelStepTag) {
        const int32_t* v = SavedInts.data() + (n - 1 - kPixelStepInts);
        PixelMovePending = v[0] != 0 ? 1 : 0;
        PixelCellChanged = v[1] != 0 ? 1 : 0;
        PixelDirX = v[2];
        PixelDirY = v[3];
        // The pixels a step went: the followers walk them cell by cell. A
        // step longer than the largest map is damage and is cut to it.
        const int32_t reach = Data_Map::kMaxSide * T;
        PixelDeltaX = std::clamp(v[4], -reach, reach);
        PixelDeltaY = std::clamp(v[5], -reach, reach);
        SavedInts.resize(n - 1 - kPixelStepInts);
    }
    if (ver >= 112) {
        r.U8(WalkAnimation);
        r.U8(StepAnimation);
    }
    if (ver >= 115)
        for (int32_t* v : {&CycleValue, &CycleLength, &CycleCounter, &CycleMode}) r.I32(*v);
    if (ver >= 120) r.I32(StepSize);
    if (ver >= 133)
        for (int32_t* v : {&FadeTarget, &FadeFrames, &FadeFramesLeft}) r.I32(*v);
    if (!r.ok) return false;
    // A damaged block may hold what no command could set: the step size and
    // the effects' counters go back into the ranges the commands keep (a
    // counter near the 32-bit limit overflowed in the next frame's update).
    StepSize = std::clamp(StepSize, kMinStepSize, kMaxStepSize);
    CycleLength = std::clamp(CycleLength, -kEffectLimit, kEffectLimit);
    CycleCounter = std::clamp(CycleCounter, 0, 2 * std::max(CycleLength, 0));
    FadeFrames = std::clamp(FadeFrames, -kEffectLimit, kEffectLimit);
    FadeFramesLeft = std::clamp(FadeFramesLeft, -kEffectLimit, std::max(FadeFrames, 0));
    if (ver >= 138) {
        int16_t n = 0;
        r.I16(n);
        if (r.ok && !s.CheckCount(n, ver >= 147 ? 6 : 2)) return r.Fail();
        if (r.ok && !s.Build(n * kLayerEntryBytes)) return false;
        // Read first, then set in layer order (the order the writer lists
        // them in), so that each layer is added at the end of the tables.
        std::vector<std::pair<int32_t, std::string>> read;
        read.reserve(static_cast<size_t>(std::max<int16_t>(n, 0)));
        for (int i = 0; i < n && r.ok; ++i) {
            int32_t key = i + 1;
            if (ver >= 147) r.I32(key);
            std::string name;
            r.T16(name);
            if (!r.ok) break;
            if (ver >= 147 && name.empty()) continue;
            read.emplace_back(key, std::move(name));
        }
        if (!r.ok) return false;
        const auto byLayer = [](const auto& a, const auto& b) { return a.first < b.first; };
        if (!std::is_sorted(read.begin(), read.end(), byLayer)) std::stable_sort(read.begin(), read.end(), byLayer);
        LayerGraphics.reserve(LayerGraphics.size() + read.size());
        LayerReload.reserve(LayerReload.size() + read.size());
        for (auto& [key, name] : read) SetLayerGraphic(key, std::move(name));
        r.I32(ForcedCell);
        r.U8(MaskMode);
        r.I32(PixelX);
        r.I32(PixelY);
        if (!r.ok) return false;
        PixelX = std::clamp(PixelX, -kPixelOffsetLimit, kPixelOffsetLimit);
        PixelY = std::clamp(PixelY, -kPixelOffsetLimit, kPixelOffsetLimit);
        DrawnX = zm::ClampToInt(int64_t{DrawnX} + int64_t{4} * PixelX);
        DrawnY = zm::ClampToInt(int64_t{DrawnY} + int64_t{4} * PixelY);
    }
    Erased = erased;
    if (ver >= 139) r.I32(AnimationMode);
    if (ver >= 140) {
        int32_t packed = 0;
        r.I32(packed);
        if (r.ok) {
            StopPattern = static_cast<int16_t>(packed & 0xFFFF);
            PageDirection = static_cast<int16_t>((static_cast<uint32_t>(packed) >> 16) & 0xFFFF);
        }
    }
    if (ver >= 147) {
        int32_t kinds = 0;
        if (!r.Count(kinds, 4, static_cast<int64_t>(sizeof(PictureLinks)))) return false;
        for (int32_t k = 0; k < kinds && r.ok; ++k) {
            int32_t n = 0;
            if (!r.Count(n, 8, kLinkEntryBytes)) break;
            std::vector<PictureLinks::value_type> links(static_cast<size_t>(n));
            for (auto& [picture, value] : links) {
                r.I32(picture);
                r.I32(value);
            }
            if (r.ok && k < 4) LinkedPictures[static_cast<size_t>(k)].Assign(std::move(links));
        }
        if (!r.ok) return false;
    }
    if (ver >= 148) {
        r.I32(DirectionBeforeEvent);
        if (r.ok && mapu::Version() >= 340 && DirectionSaved && !DirectionFix && DirectionBeforeEvent != 0 &&
            !RestoringRunningGameCopy()) {
            // The event's run was cut off by the save: its facing comes back.
            // (A put-back's run goes on, facing as it was.)
            Direction = static_cast<int16_t>(DirectionBeforeEvent);
            DirectionSaved = 0;
        }
    }
    if (ver >= 150) {
        r.I32(EventExtraSaved);
        if (r.ok && EventExtraSaved == 1) {
            int32_t kind = 0, rangeX = -1, rangeY = -1, templ = -999, shade = -1, tall = 0;
            for (int32_t* v : {&kind, &rangeX, &rangeY, &templ, &shade, &tall}) r.I32(*v);
            if (!r.ok) return false;
            SavedStartData = {templ, kind, rangeX, rangeY, shade, tall};
            if (auto* event = dynamic_cast<Game_Event*>(this)) {
                event->StartKind = kind;
                event->Page.conditionHead = static_cast<uint8_t>(kind);
                std::vector<uint8_t>& first = event->Data.pages.front().extra;
                if (first.size() < 3) first.resize(3, 0);
                // A range stored as -1 came from a page without range bytes:
                // such a page has the range 0.
                first[1] = static_cast<uint8_t>(std::max(rangeX, 0));
                first[2] = static_cast<uint8_t>(std::max(rangeY, 0));
                TemplateId = templ;
                if (ExtraBytes.empty()) ExtraBytes.resize(1, 0);
                if (shade >= 0) ExtraBytes[0] = static_cast<uint8_t>(shade);
                Tall = tall != 0 ? 1 : 0;
            }
        }
    }
    if (ver >= 152) {
        int32_t byte0 = 0;
        r.I32(byte0);
        if (r.ok && mapu::Version() >= 340) {
            if (ExtraBytes.empty()) ExtraBytes.resize(1, 0);
            ExtraBytes[0] = static_cast<uint8_t>(byte0);
        }
    }
    if (RestoringRunningGameCopy() && r.ok) {
        EachRunningField(*this, [&](int32_t& v) { r.I32(v); });
        int32_t step = 0, low = 0, high = 0;
        r.I32(step);
        r.I32(low);
        r.I32(high);
        for (uint8_t* v : {&SlideThisMove, &Moving, &MovingLastFrame, &MovingTwoFramesAgo, &PixelMoved, &Stepped})
            r.U8(*v);
        r.Ints(Trail);
        r.Ints(PixelTrailX);
        r.Ints(PixelTrailY);
        if (auto* event = dynamic_cast<Game_Event*>(this))
            for (int32_t* v : {&event->EraseFramesLeft, &event->EraseTotalFrames, &event->EraseStartOpacity}) r.I32(*v);
        if (r.ok) {
            AnimationStep = static_cast<int16_t>(step);
            const uint64_t clock = static_cast<uint32_t>(low) | static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32;
            std::memcpy(&AnimationClock, &clock, sizeof clock);
        }
    }
    return r.ok;
}

// ---- player block -----------------------------------------------------------------------

namespace {
// The player's list of saved ints carries the camera lock bits and the
// following-on flag behind this tag (the list is otherwise only carried
// through saves, so the block keeps its layout), then the rest of a step
// under way: how far his drawn position still lies from the field he walks
// to, across and down (quarter pixels), and the frames left of a jump under
// way and its peak.
constexpr int32_t kPartySettingsTag = 0x5A4D4331;
// After the party settings, while the followers copy the player's steps and
// a step of his awaits their next update (a save in the frame of a route
// step): the directions they are to copy, oldest first, their count and this
// tag. The block holds how many steps await them but had no place for their
// directions: after the load each follower skipped the step and stayed out
// of line for good.
constexpr int32_t kCopiedStepsTag = 0x5A4D4353;
// The most a saved jump may hold: its frames left and its peak, and how far
// it may still have to go along each axis (half tiles). Every jump a map that
// does not loop allows fits: across the largest such map, corner to corner,
// at the slowest speed a route can set (a jump of n half tiles at speed v
// takes 2 x ((n - v + 15) / 2) frames). A longer one, which only a looping
// map allows, is taken as damage and stands him on his field.
constexpr int32_t kMaxSavedJumpFrames = 1 << 16;
constexpr int64_t kMaxSavedJumpHalfTiles = 2 * int64_t{Data_Map::kMaxSide};
static_assert(kMaxSavedJumpHalfTiles * 1415 / 1000 - INT16_MIN + 15 <= kMaxSavedJumpFrames,
              "the frames of the longest jump on the largest map at the slowest speed");

// The rest of a step along one axis: the drawn position's distance from the
// field (and the pixel offset) it glides to, 0 when it stands there.
int32_t StepLeft(int32_t drawn, int32_t field, int32_t pixel) {
    const int64_t left = int64_t{drawn} - (int64_t{field} * mapu::Tile() * 2 + int64_t{4} * pixel);
    return zm::ClampToInt(left);
}

// Where the copied steps begin in the player's saved ints (their end when
// there are none), as a load reads them.
size_t CopiedStepsStart(const std::vector<int32_t>& ints) {
    const size_t n = ints.size();
    if (n < 2 || ints[n - 1] != kCopiedStepsTag) return n;
    const int32_t count = ints[n - 2];
    if (count < 1 || count > 255 || static_cast<size_t>(count) > n - 2) return n;
    return n - 2 - static_cast<size_t>(count);
}

// Whether the first `ints` of the player's saved ints are the tagged party settings.
bool TaggedPartySettings(const std::vector<int32_t>& v, size_t ints) {
    return (ints == 3 || ints == 5 || ints == 7) && v[0] == kPartySettingsTag;
}
}  // namespace

// A position written into a saved block places the player on his field on
// that axis: the rest of a step the save caught under way on it is dropped,
// as a save taken after the same write in the running game holds none (the
// other axis's rest and a jump's frames stay).
void Game_Player::EndSavedStep(bool alongX) {
    const size_t ints = CopiedStepsStart(SavedInts);
    if (TaggedPartySettings(SavedInts, ints) && ints >= 5) SavedInts[alongX ? 3 : 4] = 0;
}

bool Game_Player::WriteSave() const {
    SaveStream& s = GetSaveStream();
    const MapCameraSettings& cam = MapCamera();
    if (KeepsSavedSettings) {
        Game_Character::WriteSave(SavedInts);
    } else {
        std::vector<int32_t> ints = {kPartySettingsTag, cam.lockBits,      cam.followingOn,
                                     StepLeft(DrawnX, X, PixelX), StepLeft(DrawnY, Y, PixelY), JumpFramesLeft,
                                     JumpPeak};
        if (CopySteps && Stepped > 0) {
            // As the followers' update reads them.
            const size_t n = CopiedSteps.size();
            for (int k = Stepped - 1; k >= 0; --k)
                ints.push_back(n == static_cast<size_t>(Stepped) ? CopiedSteps[n - 1 - static_cast<size_t>(k)] : CopiedStep);
            ints.push_back(Stepped);
            ints.push_back(kCopiedStepsTag);
        }
        Game_Character::WriteSave(ints);
    }
    s.WriteI32(kFollowerCount);
    const Game_Character absent;
    for (int i = 0; i < kFollowerCount; ++i)
        (static_cast<size_t>(i) < Followers.size() ? Followers[static_cast<size_t>(i)] : absent).WriteSave();
    s.WriteU8(CopySteps);
    s.WriteU8(Stepped);
    WriteInts(s, Trail);
    const size_t n = std::min(PixelTrailX.size(), PixelTrailY.size());
    s.WriteI32(static_cast<int32_t>(n));
    for (size_t i = 0; i < n; ++i) {
        s.WriteI32(PixelTrailX[i]);
        s.WriteI32(PixelTrailY[i]);
    }
    return true;
}

bool Game_Player::ReadSave(bool apply) {
    SaveStream& s = GetSaveStream();
    Reader r{s};
    if (!Game_Character::ReadSave(apply)) return false;
    if (apply) {
        // A step made by input in the running game is no arrival in the loaded one.
        MovedByInput = 0;
        CopiedStep = 0;
        CopiedSteps.clear();
        if (const size_t first = CopiedStepsStart(SavedInts); first < SavedInts.size()) {
            CopiedSteps.assign(SavedInts.begin() + static_cast<std::ptrdiff_t>(first), SavedInts.end() - 2);
            CopiedStep = CopiedSteps.back();
            SavedInts.resize(first);
        }
        // Saves without the tagged settings (other writers) start unlocked and following.
        const size_t ints = SavedInts.size();
        const bool tagged = TaggedPartySettings(SavedInts, ints);
        MapCamera().lockBits = tagged ? SavedInts[1] & 3 : 0;
        MapCamera().followingOn = tagged ? (SavedInts[2] != 0 ? 1 : 0) : 1;
        // A step or jump the save caught under way goes on from where it was
        // drawn (a jump with its frames left and its arc), so that it ends,
        // and tests for an arrival page where it ends, as in the game that
        // saved, the camera following it frame by frame. A step's rest is
        // bounded by the longest step (the step size may have changed since
        // it began). Saves before these fields, and a rest past its bound
        // (damage), stand him on his field.
        if (tagged && ints >= 5) {
            const int64_t leftX = SavedInts[3], leftY = SavedInts[4];
            const int32_t jumpLeft = ints == 7 ? SavedInts[5] : 0, jumpPeak = ints == 7 ? SavedInts[6] : 0;
            const bool jumping = jumpLeft > 0 && jumpLeft <= kMaxSavedJumpFrames && jumpPeak >= 0 &&
                                 jumpPeak <= kMaxSavedJumpFrames;
            const int64_t reach = (jumping ? kMaxSavedJumpHalfTiles : int64_t{kMaxStepSize}) * mapu::Tile() * 2;
            if (std::abs(leftX) <= reach && std::abs(leftY) <= reach) {
                DrawnX = zm::ClampToInt(int64_t{DrawnX} + leftX);
                DrawnY = zm::ClampToInt(int64_t{DrawnY} + leftY);
                if (jumping) {
                    JumpFramesLeft = jumpLeft;
                    JumpPeak = jumpPeak;
                }
            }
        }
    } else {
        KeepsSavedSettings = 1;
    }
    int32_t n = 0;
    // Each block read costs a character while it is read (those past the
    // fifth too, which are dropped).
    if (!r.Count(n, kMinCharacterBlock, static_cast<int64_t>(sizeof(Game_Character)))) return false;
    // The party always has five followers: a block with fewer is damaged;
    // blocks past the fifth are read and dropped, up to a limit far above
    // what any writer writes (a block of millions of them is damage, not a
    // few minutes of reading).
    if (n < kFollowerCount || n > kMaxSavedFollowers) {
        s.overrun = 1;
        return false;
    }
    Followers.resize(static_cast<size_t>(kFollowerCount));
    for (int32_t i = 0; i < n; ++i) {
        Game_Character dropped;
        Game_Character& f = i < kFollowerCount ? Followers[static_cast<size_t>(i)] : dropped;
        f.IsFollower = 1;
        if (!f.ReadSave(apply && i < kFollowerCount)) return false;
    }
    r.U8(CopySteps);
    r.U8(Stepped);
    r.Ints(Trail);
    if (r.ok && s.saveVersion >= 138) {
        int32_t m = 0;
        if (!r.Count(m, 8, 8)) return false;
        std::vector<int32_t> xs(static_cast<size_t>(m)), ys(static_cast<size_t>(m));
        for (int32_t i = 0; i < m && r.ok; ++i) {
            r.I32(xs[static_cast<size_t>(i)]);
            r.I32(ys[static_cast<size_t>(i)]);
        }
        if (r.ok) {
            PixelTrailX = std::move(xs);
            PixelTrailY = std::move(ys);
        }
    }
    return r.ok;
}

// ---- map block --------------------------------------------------------------------------

namespace {

bool ShowsImagesOf(const Game_Map& map, const Data_Tileset& set) {
    if (map.BaseTileImage != set.images[0]) return false;
    for (size_t i = 0; i < 31; ++i)
        if (map.AutotileImages[i] != set.images[i + 1]) return false;
    return true;
}

// The map's list of saved ints ends with this tag and the table index of the
// tile set when the tile-set command switched the map's set since its file
// was loaded (the list is otherwise only carried through saves, so the block
// keeps its layout and what another writer stored in it stays in front).
constexpr int32_t kTilesetTag = 0x5A4D5453;
// In front of the tile set's tag: the page each event's block shows (one int
// per event in table order, -1 none), then their count and this tag. A load
// compares them with the pages the loaded variables choose (a variable
// written into the save file can choose another).
constexpr int32_t kEventPagesTag = 0x5A4D5047;
// In front of the pictures' delayed commands: the events whose start was
// asked for and not yet taken by the main interpreter (211 with a map event,
// the decide key, an arrival or a touch that came after the interpreters),
// by their index in table order, then the save's frame counter, their count
// and this tag. A reader that knows only the other tags keeps them among its
// saved ints; the frame counter tells this save's part from one carried
// through a save of another writer.
constexpr int32_t kEventStartsTag = 0x5A4D5352;

// Passage settings equal as a set holds them: entries past the shorter list
// count as 0 (the renderer pads the live list to the tile image).
bool SameFlags(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const int32_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
        if (x != y) return false;
    }
    return true;
}

// The tile set a loaded map shows. A save of this player names it when the
// tile-set command switched it: that set, as long as the table still has it.
// Otherwise the map file's set, unless the saved images are not its images (a
// switch made before saves named the set, or by another writer): then the
// set with these images whose settings are the saved ones, else the first
// with these images. The terrain tags, the settings the chip-setting
// command's undo puts back and the tile attributes are then that set's. No
// set with these images: as loaded.
void TakeTilesetOfSave(Game_Map& map) {
    const auto& records = GlobalTilesetTable().records;
    const Data_Tileset* found = nullptr;
    if (map.SwitchedTileset >= 0) {
        if (static_cast<size_t>(map.SwitchedTileset) < records.size())
            found = &records[static_cast<size_t>(map.SwitchedTileset)];
        else
            map.SwitchedTileset = -1;
    } else if (!ShowsImagesOf(map, map.Tileset)) {
        for (size_t i = 0; i < records.size(); ++i) {
            const Data_Tileset& set = records[i];
            if (!ShowsImagesOf(map, set)) continue;
            const bool same = SameFlags(set.tileFlags, map.PassageFlags);
            if (!found || same) {
                found = &set;
                map.SwitchedTileset = static_cast<int32_t>(i);
            }
            if (same) break;
        }
    }
    if (!found) return;
    map.Tileset = *found;
    map.LoadedPassageFlags = found->tileFlags;
    map.TerrainTags = found->tileTags;
}

}  // namespace

namespace {
// What the map does from frame to frame that no save holds (the copy a live
// load keeps carries it; see the characters' run above).
std::array<int32_t*, 13> RunningMapFields(Game_Map& m) {
    return {&m.AnimationCounter, &m.ShakeOffsetX, &m.ShakeOffsetY, &m.ShakeStrengthX, &m.ShakeSpeedX,
            &m.ShakeStrengthY, &m.ShakeSpeedY, &m.ShakeFramesX, &m.ShakeFramesY, &m.ShakeValueX,
            &m.ShakeValueY, &m.ShakeSignX, &m.ShakeSignY};
}
}  // namespace

bool Game_Map::WriteSave(const std::vector<SettledEvent>* settled, const std::vector<int32_t>* pictureQueues) const {
    SaveStream& s = GetSaveStream();
    s.WriteI32(MapId);
    // A scroll under way is written where it ends: the block holds no run, and
    // the loaded view would stop where the save caught it.
    int32_t scrollX = ScrollX, scrollY = ScrollY;
    SettledScroll(&scrollX, &scrollY);
    s.WriteI32(scrollX);
    s.WriteI32(scrollY);
    const int32_t w = std::max(MapData.header.width, 0), h = std::max(MapData.header.height, 0);
    const int32_t layerCount = std::max(MapData.layerCount, 0);
    s.WriteI32(w);
    s.WriteI32(h);
    s.WriteI32(layerCount);
    // Saves may leave the tiles out (the load reads them from the map file);
    // the copy a live load keeps to put the game back keeps them, with the
    // changes the game made to them.
    const bool leaveOut = SavedTilesLeftOut >= 0 ? SavedTilesLeftOut == 1
                                                 : gGameState && gGameState->value127 == 1 && !CapturingRunningGameCopy();
    if (leaveOut) {
        s.WriteI32(-1);
    } else {
        for (int32_t l = 0; l < layerCount; ++l) {
            const auto* layer = static_cast<size_t>(l) < MapData.layers.size() ? &MapData.layers[static_cast<size_t>(l)]
                                                                               : nullptr;
            for (int32_t x = 0; x < w; ++x) {
                const std::vector<int32_t>* column =
                    layer && static_cast<size_t>(x) < layer->size() ? &(*layer)[static_cast<size_t>(x)] : nullptr;
                const int32_t have = column ? static_cast<int32_t>(std::min<size_t>(column->size(), h)) : 0;
                for (int32_t y = 0; y < have; ++y) s.WriteI32((*column)[static_cast<size_t>(y)]);
                for (int32_t y = have; y < h; ++y) s.WriteI32(Data_Map::kClearedCell);
            }
        }
    }
    s.WriteText32(BaseTileImage);
    for (int i = 0; i < 31; ++i) s.WriteText32(AutotileImages[static_cast<size_t>(i)]);
    WriteInts(s, PassageFlags);
    s.WriteI32(static_cast<int32_t>(Events.size()));
    size_t next = 0;
    std::vector<int32_t> pages, starts;
    if (settled) pages.reserve(Events.size());
    for (size_t i = 0; i < Events.size(); ++i) {
        const Game_Event& e = *Events[i];
        // A start the main interpreter has not taken yet goes with the event
        // unless the refresh it awaits takes it to another page (a page
        // switch drops the request) or it is being erased.
        bool startKept = settled && e.StartRequested && e.HasActivePage() && !e.SavesAsErased();
        if (settled && next < settled->size() && (*settled)[next].index == i) {
            const SettledEvent& block = (*settled)[next++];
            WriteCharacterBlock(block.character, e.SavedInts, block.erased, &e, block.startKind);
            pages.push_back(block.page);
            startKept = startKept && !block.erased && block.page == e.PageIndex;
        } else {
            e.WriteSave();
            if (settled) pages.push_back(WrittenErased(e) ? -1 : e.AppliedPage);
        }
        if (startKept) starts.push_back(static_cast<int32_t>(i));
    }
    if (!starts.empty()) {
        const int32_t count = static_cast<int32_t>(starts.size());
        starts.push_back(gGameState ? gGameState->frameCounter : 0);
        starts.push_back(count);
        starts.push_back(kEventStartsTag);
    } else if (!settled) {
        starts = SavedStartRequests;
    }
    for (int32_t v : {ZoomTargetX, ZoomStartX, ZoomTargetY, ZoomStartY, ZoomTargetPercent, ZoomStartPercent,
                      ZoomTotalFrames, ZoomFramesLeft, ZoomX, ZoomY, ZoomPercent})
        s.WriteI32(v);
    // (A map without events names no pages: its list stays as another writer's.)
    if (!settled && SavedEventPages) pages = *SavedEventPages;
    const bool withPages = settled ? !Events.empty() : SavedEventPages.has_value();
    const std::vector<int32_t>& queues = pictureQueues ? *pictureQueues : SavedPictureQueues;
    if (SwitchedTileset >= 0 || withPages || !queues.empty() || !starts.empty()) {
        std::vector<int32_t> ints = SavedIntList;
        // The start requests, then the pictures' delayed commands come first:
        // a reader that knows the other tags only keeps them in its list of
        // saved ints.
        ints.insert(ints.end(), starts.begin(), starts.end());
        ints.insert(ints.end(), queues.begin(), queues.end());
        if (withPages) {
            ints.insert(ints.end(), pages.begin(), pages.end());
            ints.push_back(static_cast<int32_t>(pages.size()));
            ints.push_back(kEventPagesTag);
        }
        if (SwitchedTileset >= 0) {
            ints.push_back(kTilesetTag);
            ints.push_back(SwitchedTileset);
        }
        WriteInts(s, ints);
    } else {
        WriteInts(s, SavedIntList);
    }
    // The copy a live load keeps of the running game goes on with the map's
    // shake and tile animation where they were (no save holds them).
    if (CapturingRunningGameCopy())
        for (const int32_t* v : RunningMapFields(const_cast<Game_Map&>(*this))) s.WriteI32(*v);
    return true;
}

bool Game_Map::ReadSave(bool apply) {
    SaveStream& s = GetSaveStream();
    const int ver = s.saveVersion;
    Reader r{s};
    int32_t layerCount = 3;
    r.I32(MapId);
    if (!r.ok) return false;
    if (apply) {
        // A load into the running game starts from a reset map: no shake, no
        // animation count, no parallel common events carried over; the load
        // makes the runners again.
        const int32_t id = MapId;
        Reset();
        MapId = id;
        Load(MapId);
    }
    r.I32(ScrollX);
    r.I32(ScrollY);
    if (!r.ok) return false;
    // Far beyond any map, and far enough from the int limits for the sums the scroll goes into.
    ScrollX = std::clamp(ScrollX, -kMaxSavedScroll, kMaxSavedScroll);
    ScrollY = std::clamp(ScrollY, -kMaxSavedScroll, kMaxSavedScroll);
    if (ver >= 105) {
        int32_t w = 0, h = 0;
        r.I32(w);
        r.I32(h);
        if (ver >= 147) r.I32(layerCount);
        if (!r.ok) return false;
        if (w < 0 || h < 0 || layerCount < 0) return r.Fail();
        MapData.header.width = w;
        MapData.header.height = h;
        int32_t marker = 0;
        if (!s.ReadI32(&marker)) return false;
        const bool stored = marker != -1;
        if (stored) s.cursor -= 4;
        // Every stored layer is read, so that the stream stays in step even when
        // the game's layer limit has dropped since the save.
        // Layers are sized (also when the save leaves them out) no larger than
        // a map file the player would load.
        if (w > Data_Map::kMaxSide || h > Data_Map::kMaxSide || layerCount > 255) return r.Fail();
        const int64_t cells = static_cast<int64_t>(layerCount) * w * h;
        if (cells > kMaxSavedMapCells || (stored && cells > s.Remaining() / 4)) return r.Fail();
        // The cells, and a vector for every column of every layer.
        const int64_t columns = static_cast<int64_t>(layerCount) * (w + 1);
        if (!s.Build(4 * cells + columns * static_cast<int64_t>(sizeof(std::vector<int32_t>)))) return false;
        MapData.layers.assign(static_cast<size_t>(layerCount),
                              std::vector<std::vector<int32_t>>(static_cast<size_t>(w),
                                                                std::vector<int32_t>(static_cast<size_t>(h), 0)));
        if (stored) {
            for (auto& layer : MapData.layers)
                for (auto& column : layer)
                    for (int32_t& cell : column) r.I32(cell);
            if (!r.ok) return false;
        }
        MapData.layerCount = layerCount;
        if (apply) RunState().tileLayersReloadRequested = stored ? 0 : 1;
        else SavedTilesLeftOut = stored ? 0 : 1;
        ApplyLayerLimit(MapData);
    } else if (!apply) {
        // A block this old holds no tiles: the load reads them from the map file.
        SavedTilesLeftOut = 1;
    }
    r.T32(BaseTileImage);
    const int autotiles = ver >= 138 ? 31 : (ver >= 115 ? 15 : 7);
    for (int i = 0; i < autotiles && r.ok; ++i) r.T32(AutotileImages[static_cast<size_t>(i)]);
    if (!r.ok) return false;
    {
        int32_t n = 0;
        if (!r.Count(n, ver >= 100 ? 4 : 1, 4)) return false;
        std::vector<int32_t> flags(static_cast<size_t>(n), 0);
        for (int32_t& f : flags) {
            if (ver >= 100) {
                r.I32(f);
            } else {
                uint8_t b = 0;
                r.U8(b);
                f = b;
            }
        }
        if (!r.ok) return false;
        if (n > 16 && ver < 138) flags.insert(flags.begin() + 16, 16, 0);
        PassageFlags = std::move(flags);
    }
    int32_t m = 0;
    if (!r.Count(m, kMinCharacterBlock)) return false;
    if (m > kMaxSavedMapEvents) return r.Fail();
    // A map file with fewer events than the save was announced before the
    // load began (CheckMapOfSave, which leaves out the events made at run
    // time); the apply adds no second warning.
    const int32_t fileEvents = static_cast<int32_t>(Events.size());
    for (int32_t i = 0; i < m; ++i) {
        // An event the map lacks is made only when its record is read: a
        // count never builds events its bytes do not hold.
        if (Events.size() <= static_cast<size_t>(i)) {
            if (!s.Build(static_cast<int64_t>(sizeof(Game_Event)))) return false;
            Events.push_back(std::make_unique<Game_Event>(-1, Data_MapEvent(-1)));
        }
        Game_Event& e = *Events[static_cast<size_t>(i)];
        if (!e.ReadSave(apply)) return false;
        e.MapId = MapId;
        e.Data.id = e.Id;
        // New events are made only while the map holds fewer than
        // kMaxRuntimeMapEvents, and indices only fall as events go: a made
        // event further on is one remade in place over an event of the map
        // file, which bounds them (the check before a live load holds the
        // block to the file: SavedMapMadeReach). The apply, with the file's
        // events read, refuses one past both.
        if (apply && e.EventExtraSaved == 1 && i >= kMaxRuntimeMapEvents && i >= fileEvents) return r.Fail();
        if (!apply) continue;
        // A stop signal does not wait for the rest of a long table.
        StopSaveApplyIfAsked();
        // The index follows the events as they are read (the whole index is
        // rebuilt once after the table): an event read so far is found under
        // its saved id, as a template or as the event a remake rebuilds.
        EventIdByName[e.Data.name] = e.Data.id;
        EventIndexById[e.Data.id] = i;
        if (e.EventExtraSaved != 1) continue;
        // An event made at run time: made again from its saved start data, then
        // its saved looks are put back.
        const auto layers = e.LayerGraphics;
        // Making it again copies its template over it: what the save holds of
        // the event itself (erased or not, position, route, looks) wins over
        // the template's.
        const Game_Character saved = e;
        // (An erase fade under way, which only the copy a put-back reads holds.)
        const std::array<int32_t, 3> erase = {e.EraseFramesLeft, e.EraseTotalFrames, e.EraseStartOpacity};
        RuntimeEventRequest rq;
        rq.mapId = MapId;
        rq.x = e.X;
        rq.y = e.Y;
        rq.halfUnits = true;
        rq.id = e.Id;
        rq.trigger = TriggerOfStartKind(e.SavedStartData[1]);
        rq.extendX = e.SavedStartData[2];
        rq.extendY = e.SavedStartData[3];
        rq.templateId = e.SavedStartData[0];
        rq.shade = e.SavedStartData[4];
        rq.oneByOne = e.SavedStartData[5];
        auto it = layers.find(0);
        rq.graphic = it == layers.end() ? std::string() : it->second;
        CreateRuntimeMapEvent(rq);
        if (Game_Event* made = FindEvent(e.Id)) {
            static_cast<Game_Character&>(*made) = saved;
            made->EraseFramesLeft = erase[0];
            made->EraseTotalFrames = erase[1];
            made->EraseStartOpacity = erase[2];
            made->ReloadAllGraphics();
            made->Graphic.clear();
            made->LayerGraphics.clear();
            for (const auto& [key, name] : layers) {
                made->LayerGraphics[key] = name;
                made->LayerReload[key] = 1;
                if (key == 0) made->Graphic = name;
            }
        }
    }
    if (ver >= 114)
        for (int32_t* v : {&ZoomTargetX, &ZoomStartX, &ZoomTargetY, &ZoomStartY, &ZoomTargetPercent,
                           &ZoomStartPercent, &ZoomTotalFrames, &ZoomFramesLeft, &ZoomX, &ZoomY, &ZoomPercent})
            r.I32(*v);
    r.Ints(SavedIntList);
    if (RestoringRunningGameCopy())
        for (int32_t* v : RunningMapFields(*this)) r.I32(*v);
    if (!r.ok) return false;
    SwitchedTileset = -1;
    if (const size_t n = SavedIntList.size(); n >= 2 && SavedIntList[n - 2] == kTilesetTag) {
        SwitchedTileset = std::max(SavedIntList[n - 1], -1);
        SavedIntList.resize(n - 2);
    }
    SavedEventPages.reset();
    if (const size_t n = SavedIntList.size(); n >= 2 && SavedIntList[n - 1] == kEventPagesTag) {
        const int32_t count = SavedIntList[n - 2];
        if (count >= 0 && static_cast<size_t>(count) <= n - 2) {
            const size_t first = n - 2 - static_cast<size_t>(count);
            SavedEventPages.emplace(SavedIntList.begin() + static_cast<std::ptrdiff_t>(first),
                                    SavedIntList.begin() + static_cast<std::ptrdiff_t>(n - 2));
            for (int32_t& page : *SavedEventPages) page = std::max(page, -1);
            SavedIntList.resize(first);
        }
    }
    SavedPictureQueues.clear();
    if (const size_t tail = SavedPictureQueuesAtEnd(SavedIntList, s); tail > 0) {
        SavedPictureQueues.assign(SavedIntList.end() - static_cast<std::ptrdiff_t>(tail), SavedIntList.end());
        SavedIntList.resize(SavedIntList.size() - tail);
    }
    SavedStartRequests.clear();
    if (const size_t n = SavedIntList.size(); n >= 3 && SavedIntList[n - 1] == kEventStartsTag) {
        const int32_t count = SavedIntList[n - 2];
        if (count >= 0 && static_cast<size_t>(count) <= n - 3) {
            const size_t first = n - 3 - static_cast<size_t>(count);
            SavedStartRequests.assign(SavedIntList.begin() + static_cast<std::ptrdiff_t>(first), SavedIntList.end());
            SavedIntList.resize(first);
        }
    }
    if (!r.ok || s.buildRefused) return false;
    if (ver < 115) {
        const Data_TilesetTable& table = GlobalTilesetTable();
        const int ts = MapData.header.tilesetIndex;
        Tileset = ts >= 0 && static_cast<size_t>(ts) < table.records.size() ? table.records[static_cast<size_t>(ts)]
                                                                                : Data_Tileset();
        PassageFlags = Tileset.tileFlags;
    }
    if (apply) {
        if (ver >= 115) TakeTilesetOfSave(*this);
        // The page each saved block shows, for the first refresh after the
        // load to compare with the page it chooses (a made event's pages are
        // its template's, made again in its place above).
        for (size_t i = 0; i < Events.size(); ++i)
            Events[i]->LoadedPage =
                SavedEventPages && i < SavedEventPages->size() ? (*SavedEventPages)[i] : Game_Event::kUnknownPage;
        // A made event was made again on the page its template shows now,
        // which is another than its own once the template has changed pages
        // since the copy was made. Its first refresh would take that for a
        // switch to its own page: the trigger it was made with (its saved
        // start kind) and a start still waiting (put back with the player's
        // block) would go. It goes back on its saved page, with that trigger.
        // So does one remade on its own page with another start kind than
        // that page's (a copy of a copy took its template's trigger, where
        // its own page, shown again since, had set its own).
        for (const auto& e : Events) {
            if (e->EventExtraSaved != 1 || e->LoadedPage < 0 ||
                static_cast<size_t>(e->LoadedPage) >= e->Data.pages.size())
                continue;
            const int32_t kind = e->SavedStartData[1];
            const int32_t wanted = TriggerOfStartKind(kind) != 0
                                       ? kind
                                       : e->Data.pages[static_cast<size_t>(e->LoadedPage)].conditionHead;
            if (e->LoadedPage == e->PageIndex && e->StartKind == wanted) continue;
            e->TakeLoadedPage(e->LoadedPage, wanted);
        }
        RebuildEventIndex();
        RefreshRequested = 1;
        BuildPassageGrid(false, 0, 0, 100000, 100000);
        MarkOccupancyMapStale();
    }
    return true;
}

// ---- the save-file parts ----------------------------------------------------------------

namespace {

// A map or player block held as its bytes: what a save holds of it and nothing
// of the running objects. `bytes` is the block as captured or as read (in the
// version and text form of its file), so that a live load reads exactly what
// the file holds; `current` is the same block in this program's layout, kept
// only when the file was older, for writing the snapshot back.
class BlockBytesPart : public SavePart {
public:
    std::vector<uint8_t> bytes;
    int16_t version = SaveFormatVersion;
    int32_t utf8 = 1;
    std::vector<uint8_t> current;
    bool converted = false;
    // A map block read from a file: its map id and file events (SavedMapSummary).
    // A captured block notes its map id too once its characters are read.
    bool summarized = false;
    int32_t mapId = -1;
    size_t fileEvents = 0;
    // One past the last event made at run time at an index new events never
    // reach (0: none): the map file must hold that many events.
    size_t madeReach = 0;
    // The events made at run time: their ids and templates (SavedMapMadeTemplates).
    std::vector<std::pair<int32_t, int32_t>> madeTemplates;
    // What the sprites of the block's overlay layers take once built.
    int64_t spriteBytes = 0;

    void WriteSave() const override {
        const std::vector<uint8_t>& b = converted ? current : bytes;
        GetSaveStream().Write(b.data(), static_cast<int32_t>(b.size()));
    }
    bool KeepsBlockBytes() const override { return true; }
    int64_t BuiltAfterApply() const override { return spriteBytes; }
};


// What the part notes of the object its block was read into.
template <class Object>
void Summarize(BlockBytesPart& part, const Object& read) {
    if constexpr (std::is_same_v<Object, Game_Map>) {
        part.summarized = true;
        part.mapId = read.MapId;
        part.fileEvents = 0;
        for (size_t i = 0; i < read.Events.size(); ++i)
            if (read.Events[i]->EventExtraSaved != 1) part.fileEvents = i + 1;
        part.madeReach = 0;
        for (size_t i = kMaxRuntimeMapEvents; i < read.Events.size(); ++i)
            if (read.Events[i]->EventExtraSaved == 1) part.madeReach = i + 1;
        part.madeTemplates.clear();
        for (const auto& e : read.Events)
            if (e->EventExtraSaved == 1) part.madeTemplates.emplace_back(e->Id, e->SavedStartData[0]);
        part.spriteBytes = 0;
        for (const auto& e : read.Events) part.spriteBytes += SpriteLayerBytes(*e);
    }
    if constexpr (std::is_same_v<Object, Game_Player>) {
        part.spriteBytes = SpriteLayerBytes(read);
        for (const Game_Character& f : read.Followers) part.spriteBytes += SpriteLayerBytes(f);
    }
}

// Reads the block at the global stream's cursor into a scratch object (never
// the running game) and keeps its bytes; the scratch object goes to `parsed`.
template <class Object>
bool ReadPart(BlockBytesPart& part, std::unique_ptr<Object>* parsed) {
    SaveStream& s = GetSaveStream();
    const int32_t start = s.cursor;
    auto scratch = std::make_unique<Object>();
    if (!scratch->ReadSave(false)) return false;
    // The block's bytes are kept (twice when it is kept in this program's layout too).
    const bool converted = s.saveVersion != SaveFormatVersion || s.utf8Strings == 0;
    if (!s.Build(static_cast<int64_t>(s.cursor - start) * (converted ? 2 : 1))) return false;
    if (!s.CopyHeld(start, s.cursor, &part.bytes)) {
        s.overrun = 1;
        return false;
    }
    part.version = s.saveVersion;
    part.utf8 = s.utf8Strings;
    Summarize(part, *scratch);
    part.converted = converted;
    // The block in this program's layout: only memory can refuse it (the
    // block itself has been read), and a shortage is not damage.
    if (part.converted && !WriteToBytes([&] { scratch->WriteSave(); }, &part.current)) throw std::bad_alloc();
    *parsed = std::move(scratch);
    return true;
}

// Reads the part's bytes into the running object (the part gives them up:
// it goes with the scratch snapshot after the load).
template <class Object>
void ApplyPart(BlockBytesPart& part, Object& live) {
    SaveStreamStateGuard guard;
    SaveStream& s = GetSaveStream();
    s.AdoptBuffer(std::move(part.bytes), 0);
    s.saveVersion = part.version;
    s.utf8Strings = part.utf8;
    if (!live.ReadSave(true)) MarkSaveApplyFailed();
}

// The image files a character's sprite loads once built: its graphic (a tile
// graphic shows the map's tile set, charged with the map) and, under a set
// layer 0, its overlay layers' graphics, in the character cache; a layer
// whose options ask for a filtered copy decodes the file once more for
// itself. Names built from XY arrays ("<XY_IMAGE/...") are no file.
void CharacterImages(const Game_Character& c, SaveImageUses* uses) {
    Game_LayerImage options;
    std::string path = "Data/";
    auto add = [&](const std::string& name) {
        const std::string bare = ReadGraphicOptions(name, options);
        if (bare.empty() || bare[0] == '<') return;
        path.replace(5, std::string::npos, bare);
        if (options.Filtered()) ++uses->copies[path];
        if (!uses->characters.count(path)) uses->characters.insert(path);
    };
    if (c.TileGraphic < 0) add(c.Graphic);
    if (!c.LayerGraphics.count(0)) return;
    for (const auto& [layer, name] : c.LayerGraphics)
        if (layer != 0) add(name);
}

template <class Object>
class ObjectPart : public BlockBytesPart {
public:
    bool ReadSave() override { return ReadPart<Object>(*this, &parsed_); }
    void DropParsed() override { parsed_.reset(); }
    // The events' graphics and the files of the pictures' delayed shows,
    // or the player's and the followers' graphics.
    void ImagesAfterApply(SaveImageUses* uses) const override {
        if (!parsed_) return;
        if constexpr (std::is_same_v<Object, Game_Map>) {
            for (const auto& e : parsed_->Events) CharacterImages(*e, uses);
            // The pictures' delayed shows travel in the map block.
            QueuedPictureImages(parsed_->SavedPictureQueues, uses);
        } else {
            CharacterImages(*parsed_, uses);
            for (const Game_Character& f : parsed_->Followers) CharacterImages(f, uses);
        }
    }

    int SavedMapId() override {
        if constexpr (std::is_same_v<Object, Game_Map>) {
            // A block read from a file (or changed since) has noted its map;
            // a captured one notes it with its characters.
            if (!summarized && !HeldCharacters()) return -1;
            return mapId;
        } else {
            return -1;
        }
    }
    uint64_t CharacterEdits() const override { return edits_; }
    VarCharacter* SavedCharacter(int who) override {
        if (who < 0 || !HeldCharacters()) return nullptr;
        size_t index;
        if constexpr (std::is_same_v<Object, Game_Map>) {
            auto it = eventIndex_.find(who);
            if (it == eventIndex_.end()) return nullptr;
            index = it->second;
        } else {
            index = static_cast<size_t>(who);
            if (who > kFollowerCount || index >= held_->size()) return nullptr;
        }
        SavedCharacterView& v = views_[nextView_++ % views_.size()];
        v.Bind(this, index);
        return &v;
    }

private:
    // What a save's variables read of one character the block holds (the
    // fields of the map-event and party information), noted once from the
    // block and again after each change the variables write into it.
    struct Fields {
        int32_t x = 0, y = 0, height = 0, direction = 0, pixelX = 0, pixelY = 0;
        bool hasOption = false, eightDirections = false;
        uint8_t option = 0;
        std::string graphic;
        // The overlay layers as a graphic write leaves them: layer 0's name
        // (when it has one) and how many layers there are.
        bool hasLayer0 = false;
        std::string layer0;
        size_t layerCount = 0;
        static Fields Of(const Game_Character& c) {
            Fields f;
            f.x = c.X;
            f.y = c.Y;
            f.height = c.Height;
            f.direction = c.Direction;
            f.pixelX = c.PixelX;
            f.pixelY = c.PixelY;
            f.hasOption = !c.ExtraBytes.empty();
            f.option = f.hasOption ? c.ExtraBytes[0] : 0;
            f.eightDirections = c.EightDirectionChips != 0;
            f.graphic = c.Graphic;
            auto layer = c.LayerGraphics.find(0);
            f.hasLayer0 = layer != c.LayerGraphics.end();
            if (f.hasLayer0) f.layer0 = layer->second;
            f.layerCount = c.LayerGraphics.size();
            return f;
        }
    };

    // The character at `index` of what the part notes: the event of that
    // place in the map's list, the player (0) or follower index - 1.
    static Game_Character* CharacterAt(Object& o, size_t index) {
        if constexpr (std::is_same_v<Object, Game_Map>) {
            return index < o.Events.size() ? o.Events[index].get() : nullptr;
        } else {
            if (index == 0) return &o;
            return index - 1 < o.Followers.size() ? &o.Followers[index - 1] : nullptr;
        }
    }

    // The block read again from its bytes into a scratch object; null when
    // it does not read (never the case for bytes the part was read from or
    // captured into).
    std::unique_ptr<Object> Parse() const {
        SaveStreamStateGuard guard;
        SaveStream& s = GetSaveStream();
        s.AdoptBuffer(bytes, 0);
        s.saveVersion = version;
        s.utf8Strings = utf8;
        auto scratch = std::make_unique<Object>();
        if (!scratch->ReadSave(false) || s.overrun || s.buildRefused) return nullptr;
        return scratch;
    }

    void Note(Object& o) {
        held_.emplace();
        eventIndex_.clear();
        if constexpr (std::is_same_v<Object, Game_Map>) {
            mapId = o.MapId;
            held_->reserve(o.Events.size());
            // As the map's index: the last event of an id is the one found.
            for (size_t i = 0; i < o.Events.size(); ++i) {
                held_->push_back(Fields::Of(*o.Events[i]));
                eventIndex_[o.Events[i]->Id] = i;
            }
        } else {
            held_->push_back(Fields::Of(o));
            for (const Game_Character& f : o.Followers) held_->push_back(Fields::Of(f));
        }
    }

    bool HeldCharacters() {
        if (held_) return true;
        std::unique_ptr<Object> o = Parse();
        if (!o) return false;
        Note(*o);
        return true;
    }

    // Changes the character at `index` in the block: read, changed, written
    // back in this program's layout (the file it goes to is written by the
    // save cache). A block that cannot be read or written again stays.
    template <class Change>
    void Edit(size_t index, Change change) {
        std::unique_ptr<Object> o = Parse();
        Game_Character* c = o ? CharacterAt(*o, index) : nullptr;
        if (!c) return;
        change(*c, *o);
        std::vector<uint8_t> written;
        if (!WriteToBytes([&] { o->WriteSave(); }, &written)) return;
        bytes = std::move(written);
        ++edits_;
        version = SaveFormatVersion;
        utf8 = 1;
        converted = false;
        current = std::vector<uint8_t>();
        Summarize(*this, *o);
        Note(*o);
    }

    // A save's variables' view of one character of the block. Reads answer
    // what the block holds; writes change the block only: a position is
    // placed on its field as written (the save holds no running map to bring
    // it onto: held to the positions any character may take), and the
    // player's party gathers where he stands; the saved camera stays. A move
    // by pixels (fields 7 and 8) tests the map's passages, which only a
    // running map has: a save takes none. Nothing of the event's page is
    // chosen again here (the load's refresh does that).
    class SavedCharacterView final : public VarCharacter {
    public:
        void Bind(ObjectPart* part, size_t index) {
            part_ = part;
            index_ = index;
        }
        int HalfTileX() const override { return F() ? F()->x : 0; }
        int HalfTileY() const override { return F() ? F()->y : 0; }
        void SetHalfTileX(int v) override { Place(true, v); }
        void SetHalfTileY(int v) override { Place(false, v); }
        int Height() const override { return F() ? F()->height : 0; }
        void SetHeight(int v) override {
            if (F() && F()->height != v)
                part_->Edit(index_, [&](Game_Character& c, Object&) { c.Height = v; });
        }
        bool HasOptionByte() const override { return F() && F()->hasOption; }
        int OptionByte() const override { return HasOptionByte() ? F()->option : 0; }
        void SetOptionByte(uint8_t v) override {
            if (F() && !(F()->hasOption && F()->option == v))
                part_->Edit(index_, [&](Game_Character& c, Object&) {
                    if (c.ExtraBytes.empty()) c.ExtraBytes.resize(1);
                    c.ExtraBytes[0] = v;
                });
        }
        int Direction() const override { return F() ? F()->direction : 0; }
        void SetDirection(int d) override {
            if (F() && F()->direction != d)
                part_->Edit(index_, [&](Game_Character& c, Object&) { c.Direction = static_cast<int16_t>(d); });
        }
        bool EightDirections() const override { return F() && F()->eightDirections; }
        int PixelOffsetX() const override { return F() ? F()->pixelX : 0; }
        int PixelOffsetY() const override { return F() ? F()->pixelY : 0; }
        void MoveByPixels(int, int) override {}
        std::string GraphicName() const override { return F() ? F()->graphic : std::string(); }
        void SetGraphic(const std::string& name) override {
            const Fields* f = F();
            if (!f) return;
            // The name it already has changes nothing the block holds: the
            // block is not written again (as for the other fields).
            if (f->graphic == name) {
                const bool layersKept = mapu::Version() >= 340 && name.empty()
                                            ? f->layerCount == 0
                                            : f->hasLayer0 && f->layer0 == name;
                if (layersKept) return;
            }
            part_->Edit(index_, [&](Game_Character& c, Object&) {
                // The change is the save's: the running game's graphics are not asked to reload.
                const int changed = CharacterGraphicsChanged;
                c.SetGraphic(name);
                CharacterGraphicsChanged = changed;
            });
        }
        void Refresh(int) override {}

    private:
        const Fields* F() const {
            return part_ && part_->held_ && index_ < part_->held_->size() ? &(*part_->held_)[index_] : nullptr;
        }
        void Place(bool alongX, int v) {
            const Fields* f = F();
            if (!f) return;
            const int limit = Game_Character::PositionLimit();
            const int value = std::clamp(v, -limit, limit);
            if ((alongX ? f->x : f->y) == value) return;
            part_->Edit(index_, [&](Game_Character& c, Object& o) {
                c.PlaceOnField(alongX, value);
                if constexpr (std::is_same_v<Object, Game_Player>)
                    if (&c == static_cast<Game_Character*>(&o)) {
                        o.EndSavedStep(alongX);
                        o.GatherFollowers();
                    }
            });
        }
        ObjectPart* part_ = nullptr;
        size_t index_ = 0;
    };

    // The object the block was read into, held until the loader lets it go.
    std::unique_ptr<Object> parsed_;
    // The characters' fields, noted at the first read of one (none before).
    std::optional<std::vector<Fields>> held_;
    std::unordered_map<int32_t, size_t> eventIndex_;
    // A small ring: callers use a view at once and hold at most a few.
    std::array<SavedCharacterView, 4> views_;
    size_t nextView_ = 0;
    // The block written again by a character's setter (CharacterEdits).
    uint64_t edits_ = 0;
};

template <class Object>
std::unique_ptr<SavePart> EmptyPart() {
    const Object fresh;
    auto typed = std::make_unique<ObjectPart<Object>>();
    WriteToBytes([&] { fresh.WriteSave(); }, &typed->bytes);
    return typed;
}

template <class Object>
std::unique_ptr<SavePart> CaptureLive(const Object& live) {
    auto typed = std::make_unique<ObjectPart<Object>>();
    if (!WriteToBytes([&] { live.WriteSave(); }, &typed->bytes)) return nullptr;
    return typed;
}

// The running map, each event as its awaited page refresh leaves it.
std::unique_ptr<SavePart> CaptureLiveMap() {
    const Game_Map& map = GameMap();
    const std::vector<Game_Map::SettledEvent> settled = map.SettledEvents();
    const std::vector<int32_t> queues = PictureQueuesForSave();
    auto typed = std::make_unique<ObjectPart<Game_Map>>();
    if (!WriteToBytes([&] { map.WriteSave(&settled, &queues); }, &typed->bytes)) return nullptr;
    return typed;
}

}  // namespace

void Game_Map::TakeSavedStartRequests() {
    std::vector<int32_t> part;
    part.swap(SavedStartRequests);
    const size_t n = part.size();
    if (n < 3 || part[n - 1] != kEventStartsTag) return;
    // A part carried through a save of another writer (kept as saved ints,
    // while the game ran on) is not this save's.
    if (part[n - 3] != LiveGameState().frameCounter) return;
    for (size_t k = 0; k + 3 < n; ++k) {
        const int32_t i = part[k];
        if (i < 0 || static_cast<size_t>(i) >= Events.size()) continue;
        Game_Event& e = *Events[static_cast<size_t>(i)];
        // As 211 asks: an event that has commands to run and is not fading out.
        if (e.HasCommands() && e.HasActivePage() && e.EraseFramesLeft == -1) e.StartRequested = 1;
    }
}

bool SavedMapSummary(const SavePart& part, int32_t* mapId, size_t* fileEvents) {
    const auto* bytes = dynamic_cast<const BlockBytesPart*>(&part);
    if (!bytes || !bytes->summarized) return false;
    *mapId = bytes->mapId;
    *fileEvents = bytes->fileEvents;
    return true;
}

size_t SavedMapMadeReach(const SavePart& part) {
    const auto* bytes = dynamic_cast<const BlockBytesPart*>(&part);
    return bytes && bytes->summarized ? bytes->madeReach : 0;
}

const std::vector<std::pair<int32_t, int32_t>>* SavedMapMadeTemplates(const SavePart& part) {
    const auto* bytes = dynamic_cast<const BlockBytesPart*>(&part);
    return bytes && bytes->summarized ? &bytes->madeTemplates : nullptr;
}

void RegisterMapSaveBlocks() {
    // The delayed picture commands the map block reads go to the pictures' apply.
    SetLoadedPictureQueuesStore([] { return &GameMap().SavedPictureQueues; });
    RegisterSaveBlock(SaveBlockId::Map,
                      {EmptyPart<Game_Map>, CaptureLiveMap,
                       [](SavePart& p) { ApplyPart(static_cast<BlockBytesPart&>(p), GameMap()); }});
    RegisterSaveBlock(SaveBlockId::Player,
                      {EmptyPart<Game_Player>, [] { return CaptureLive(GamePlayer()); },
                       [](SavePart& p) {
                           ApplyPart(static_cast<BlockBytesPart&>(p), GamePlayer());
                           // The game state (its frame counter) is read by now.
                           GameMap().TakeSavedStartRequests();
                       }});
}
