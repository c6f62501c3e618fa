// The font files a game brings along (TTF, OTF and TTC in the game folder and
// in its Data folder) are registered for this run at start-up, so that the
// face names of Game.dat and of the font codes find them before any installed
// font. Files larger than kMaxGameFontBytes are skipped.
#pragma once
#include <cstdint>

constexpr int64_t kMaxGameFontBytes = 64ll << 20;

// Registers every game font file; returns the number of files that added at
// least one face.
int RegisterGameFonts();
// Forgets them again (end of the run).
void UnregisterGameFonts();
