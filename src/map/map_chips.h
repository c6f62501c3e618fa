// Changes to the loaded map's chips while it runs: per-chip setting values,
// switching the tile set, and writing one chip over a rectangle of a layer
// with the autotile patterns around it recomputed. Chips are in the program's
// numbering: 0..31 autotile slots, 32 and up plain tiles (value chip - 32).
#pragma once
#include <cstdint>

class Game_Map;

// restoreAll: every setting back to the tile set's values; otherwise the
// setting of one chip becomes `value`. Raises the tile-refresh request.
void SetMapChipSetting(bool restoreAll, int chip, int32_t value);
// Switches the map to tile set `index`; nothing when it does not exist.
void ChangeMapTileset(int index);
// layer is 1-based. Nothing when the layer, chip or corner is outside.
void SetMapChips(int layer, int x, int y, int width, int height, int chip);
// The autotile pattern a cell of `layer` (0-based) would take from its eight
// neighbours; the cell's value unchanged when it is not a drawn autotile.
int32_t AutotilePatternAt(const Game_Map& map, int layer, int x, int y);
