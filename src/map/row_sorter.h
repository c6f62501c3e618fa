// Game_RowSorter: the order in which the map scene draws its characters and
// the tile rows between them. Once per drawn frame Build buckets every map
// event, follower and the player by the screen row of its feet into three
// lists (pass-through characters, the others, characters drawn above all);
// Next then hands out draw codes one by one: a character code (event index,
// -10 player, -11..-15 followers 0..4), -1000 - u (draw map row u's tiles
// now), -19 (nothing this time) or -1 (done). The lists hold codes only.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <vector>

class Game_RowSorter {
public:
    using Rows = std::map<int, std::vector<int>>;

    void Build();
    int Next(int scrollY);

    std::array<Rows, 3> lists;
    int cursorRow = 0;
    int cursorPosition = 0;
    int rowLimit = 0;
    int listIndex = 0;
    int rowUnit = 4;
    int rowOffset = 0;
    Rows behind;
    Rows far;

private:
    int screenRows = 0;
};

// The sorter's row unit for a tile-size setting byte: byte / 8 for 16, 32 and
// 40, 4 for 48; 0 for any other byte (the caller keeps its unit).
int RowUnitForTileByte(int tileByte);
