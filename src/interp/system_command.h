// The system command's seams: the restart, which belongs to the runtime (it
// ends the kit and starts this program again), and the field split of a tile
// image entry.
#pragma once
#include <string>
#include <string_view>

struct SystemCommandHost {
    // Writes Game.ini, ends the kit and starts this program again with its own
    // arguments. Does not return when the new start succeeded.
    void (*restart)() = nullptr;
};
// Installed by the runtime; null hooks make the restart do nothing.
SystemCommandHost& SystemCommandHooks();

// The fields of a tile image entry's text after "=>": "A,B,C/D,E". A missing
// "," after A or B hands the whole remainder to the next field; a missing "/"
// or a missing "," after D leaves the fields after it empty.
struct TileImageFields {
    std::string a, b, c, d, e;
};
TileImageFields SplitTileImageFields(std::string_view rest);

// The largest tile index a tile image entry can name: base tile 99,999 (tile
// index 100,031). Larger indices could never be drawn and are refused.
constexpr int kLargestTileImageIndex = 100031;
