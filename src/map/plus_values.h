// Values the variable operation plus reads of the map and its characters:
// character properties, map-position and screen-point values, and the map
// event under a screen point. Nothing here changes the map (a map event's
// page may be re-chosen, as the page property asks).
#pragma once

namespace mapvalues {

// Property 0..30 of the character with id `id` (-2 the player, -3..-7 the
// followers, 0 and up map events); -1 when there is no such character.
int CharacterValue(int id, int property);

// Map-position value `code` (0..149, 161, 162 and the point codes 150..155)
// at (x, y): half-tiles when `half`, else tiles; for 150 and up (x, y) is a
// screen point in game pixels. Codes the map does not answer give 0.
int PositionValue(int x, int y, bool half, int code);

// The map event under a screen point given as a map pixel (mx, my):
// touchForm widens each event's box by its page's touch range; copies is a
// mask of the looped copies tested (bit 0 as is, bit 1 one map width to the
// right, bit 2 one height down, bit 3 both); skipErased passes over erased
// events. The smallest id among the hits, -1 when none.
int EventAtMapPixel(int mx, int my, bool touchForm, int copies, bool skipErased);

// The map event under the mouse (x, y in game pixels): system kinds 13
// (basic box) and 30 (with the touch range).
int EventUnderMouse(int mouseX, int mouseY, bool touchForm);

}  // namespace mapvalues
