// Binds the picture layer's hooks (media/picture_host.h) to the runtime: the
// map's scroll and size, the settings, the mouse, the test-play watch and log,
// special-character expansion of picture file names, and the text renderer
// each text picture keeps.
#pragma once
#include <cstdint>

class Game_Picture;

void InstallPictureHooks();

// The passes in which a text picture's renderer walked its text (measuring at
// the show or load, and drawing passes that could not repeat the last one's
// draws); 0 for a picture without a renderer.
uint64_t TextPictureLayoutPasses(const Game_Picture& p);
// The bytes of its text that a text picture's drawing passes read a character
// at a time (not those of the stretches they passed over); 0 without a renderer.
uint64_t TextPictureWalkedBytes(const Game_Picture& p);
// Whether two text pictures' renderers hold one text buffer and one set of
// line metrics (tests).
bool TextPicturesShareLayout(const Game_Picture& a, const Game_Picture& b);

// Marks the colour table of every text picture's renderer for rebuilding from
// the system database at its next pass (the test-play reload of the game data).
void MarkTextPictureColoursDirty();
