// One frame of the running game: the rebuild after a load, the logic of map,
// player, interpreters, windows, pictures and sound in the order the game's
// data version asks for, the per-frame bookkeeping, and, when the loop's draw
// flag is set, the drawing of the frame into the game screen (presented at the
// start of the next loop turn).
#pragma once

// Called once per turn of the frame loop, after input was read.
void UpdateFrame();
// The rebuild after a live load or a test-play reload (runs at the start of the
// next frame when rebuildRequested is set).
void RebuildAfterLoad();
// Draws the frame (the drawing stage of UpdateFrame).
void DrawFrame();

// The kit draw filter used by default (0 nearest, 1 bilinear): the frame draws
// the pictures with it, and draws that change the filter (pictures shown with
// the nearest-neighbour setting, sharp inline images) put it back afterwards.
// Bilinear, so zoomed and turned pictures are smoothed unless a game asks for
// nearest neighbour (system variable 123 before the show).
extern int DefaultDrawFilter;
