// The effect command's rows for characters and the map view, carried out on
// the live map: character flashes, shakes, colour cycles, fades and settings,
// graphics and picture links; the mask mode of a range of characters.
#pragma once
#include "interp/map_link.h"

class Game_Character;

void ApplyCharacterEffect(Game_Character& c, const interp::InterpMapLink::CharacterEffect& e);
// Characters by id range (see InterpMapLink::SetCharacterMaskModes).
void SetCharacterMaskModes(int lo, int hi, int callerEventId, int value);
