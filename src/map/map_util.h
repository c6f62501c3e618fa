// Small shared readings of the settings the map code uses everywhere.
#pragma once
#include "data/gamedat.h"
#include "data/variables_env.h"

namespace mapu {
inline int Tile() {
    const int t = varenv::TileSize();
    return t > 0 ? t : 32;
}
inline int FM() {
    const int m = varenv::FrameMultiplier();
    return m > 0 ? m : 1;
}
inline int Version() { return GameDataVersion(); }
// The visible game screen in game pixels.
inline int ViewW() {
    const int s = varenv::ScreenS();
    return varenv::ScreenW() / (s > 0 ? s : 1);
}
inline int ViewH() {
    const int s = varenv::ScreenS();
    return varenv::ScreenH() / (s > 0 ? s : 1);
}
// Setting byte 2: directions of random and approach moves (8 or 4).
inline int MoveDirections() { return GameDat().Byte(2); }
int DiagonalPercentX();
int DiagonalPercentY();
// Next value of the game's random generator.
int Random();
}  // namespace mapu
