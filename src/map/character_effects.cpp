/*
 * Carries out one numbered effect on a live character and sets the mask mode over a range of
 * character ids. ApplyCharacterEffect limits the counters on a copy of the request, then writes
 * the character's own fields; the flash, cycle and fade values written here are what the sprite
 * reads when it draws. A graphic change goes on at once to the character's sprite, and a picture
 * link to the linked pictures.
 */
#include "map/character_effects.h"

#include <algorithm>
#include <cstdint>

#include "data/gamedat.h"
#include "map/character.h"
#include "map/game_map.h"
#include "map/player.h"
#include "map/scene.h"

namespace {
// Anything above 0 is stored as 1 and the rest as 0: 7 gives 1, -3 gives 0.
uint8_t Flag(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 1)); }
int16_t Speed(int v) { return static_cast<int16_t>(std::clamp(v, 0, 6)); }
}  // namespace

void ApplyCharacterEffect(Game_Character& c, const interp::InterpMapLink::CharacterEffect& in) {
    interp::InterpMapLink::CharacterEffect e = in;
    if (e.type >= 0 && e.type <= 4) {
        // The frames and the shake's sizes are counters: limited so that none
        // overflows (a colour is packed, a fade's target an offset).
        constexpr int32_t kLimit = Game_Character::kEffectLimit;
        e.frames = std::clamp(e.frames, -kLimit, kLimit);
        if (e.type == 1) {
            e.v5 = std::clamp(e.v5, -kLimit, kLimit);
            e.v6 = std::clamp(e.v6, -kLimit, kLimit);
        }
    }
    switch (e.type) {
    case 0:
        c.FlashColour = e.v5;
        c.FlashFrames = c.FlashFramesLeft = e.frames;
        break;
    case 1:
        c.ShakeAmplitudeX = e.v5;
        c.ShakeAmplitudeY = e.v6;
        c.ShakeCount = e.v7;
        // At least 1, so the counter set from it below is at least 2 even for a request of 0
        // frames.
        c.ShakeHalfPeriod = std::max(e.frames, 1);
        c.ShakeCounter = 2 * c.ShakeHalfPeriod;
        break;
    case 2: case 3:
        c.CycleValue = e.v5;
        c.CycleLength = e.frames;
        c.CycleCounter = 0;
        c.CycleMode = e.type == 2 ? 0 : 1;
        break;
    case 4: {
        // The fade restarts from the opacity offset it has reached.
        const int64_t reached = static_cast<int64_t>(c.FadeTarget) -
                                static_cast<int64_t>(c.FadeTarget - static_cast<int64_t>(c.FadeStart)) *
                                    c.FadeFramesLeft / std::max(c.FadeFrames, 1);
        // With a start of 0, a target of -100 and 5 of 20 frames left, the offset reached is -100
        // + 25 = -75. It must be stored before the target and the counters it is reckoned from are
        // overwritten.
        c.FadeStart = static_cast<int32_t>(std::clamp<int64_t>(reached, INT32_MIN, INT32_MAX));
        c.FadeTarget = e.v5;
        c.FadeFramesLeft = c.FadeFrames = e.frames;
        break;
    }
    case 5: c.ForcedCell = e.v5; break;
    case 6: c.Height = e.v5; break;
    case 7: c.MoveByPixels(e.v5, e.v6); break;
    case 8: c.AnimationMode = std::clamp(e.v5, 0, 1); break;
    case 9:
        // 5 and values outside 1 to 9 are no facing: the direction stays.
        if (e.v5 >= 1 && e.v5 <= 9 && e.v5 != 5) c.Direction = static_cast<int16_t>(e.v5);
        break;
    case 10: c.StepAnimation = Flag(e.v5); break;
    case 11: c.WalkAnimation = Flag(e.v5); break;
    case 12: c.DirectionFix = Flag(e.v5); break;
    case 13: c.PassThrough = Flag(e.v5); break;
    case 14: c.DrawAboveAll = Flag(e.v5); break;
    case 15: c.MoveSpeed = Speed(e.v5); break;
    case 16: c.MoveFrequency = Speed(e.v5); break;
    case 17: c.AnimationSpeed = Speed(e.v5); break;
    case 18: c.StepSize = e.v5 >= 1 ? Game_Character::kMaxStepSize : Game_Character::kMinStepSize; break;
    case 50: case 51:
        // The interpreter has already re-chosen a map event's page.
        if (GameDataVersion() >= 340) c.TileGraphic = -1;
        if (e.type == 50) c.SetGraphic(e.name);
        else c.SetLayerGraphic(e.v5, e.name);
        // LoadGraphics reads the name from the character, so the name is set first.
        if (Game_CharacterSprite* s = MapScene().SpriteOf(c)) s->LoadGraphics(false);
        break;
    case 52:
        c.LinkPicture(e.v5, e.v6, e.v7);
        UpdateAllLinkedPictures();
        break;
    default: break;
    }
}

void SetCharacterMaskModes(int lo, int hi, int callerEventId, int value) {
    const uint8_t v = static_cast<uint8_t>(value);
    Game_Player& player = GamePlayer();
    // Id -3 is follower 0 and -7 is follower 4; a range reaching further is cut to these.
    for (int i = std::max(lo, -7); i <= std::min(hi, -3); ++i)
        if (Game_Character* f = GameFollower(-i - 3)) f->MaskMode = v;
    if (lo <= -2 && -2 <= hi) player.MaskMode = v;
    Game_Map& map = GameMap();
    // Id -1 stands for the calling event; a caller of -1 means there is none.
    if (lo <= -1 && -1 <= hi && callerEventId != -1)
        if (Game_Event* e = map.FindEvent(callerEventId)) e->MaskMode = v;
    for (auto& e : map.Events)
        if (e->Id >= lo && e->Id <= hi) e->MaskMode = v;
}
