// Tile indexes as event commands exchange them with the game. Games whose data
// is in the old format number a tile set's tiles with 16 autotile slots; the
// player numbers them with 32 (0..31 autotile slots, 32 and up plain tiles).
#pragma once
#include <cstdint>

namespace interp {

// Translates one tile index between the two numberings. direction 1: the old
// numbering to the player's (16 and up gain 16); -1: the player's to the old
// one (16..31 have no old index and give -1, 32 and up lose 16); any other
// direction, or a game whose data is new (data version 230 or more with UTF-8
// data), leaves the index unchanged.
int32_t ConvertTileIndex(int32_t index, int32_t direction);

}  // namespace interp
