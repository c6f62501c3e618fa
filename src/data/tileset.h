// Tile sets: the images a map's tiles are drawn from, and one byte value and one
// flag word per tile. TileSetData.dat holds all of them; a map names its tile set
// by index.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "data/datafile_stream.h"

struct Data_Tileset {
    static constexpr int kImageCount = 32;
    // Per-tile entries a file may hold (flags are int32, so this bounds memory).
    static constexpr int32_t kMaxTiles = 1 << 20;

    std::string name;
    std::array<std::string, kImageCount> images;        // image file names (slot 0 base tiles, 1..31 autotiles)
    std::u16string nameWide;                            // not filled by the reader
    std::array<std::u16string, kImageCount> imagesWide; // not filled by the reader
    std::vector<uint8_t> tileTags;                      // one byte per tile; default entry i = i
    std::vector<int32_t> tileFlags;                     // one flag word per tile
    // tileTags and tileFlags are read from separate counts and may differ in length.

    Data_Tileset();
    // Reads one tile set in the stream's tilesetFormat (below 3: 8 image names and
    // 8-entry upgrade; 3: 16 names; 4 and later: 32 names; 1: one byte per flag).
    // A separator byte other than 255 shows the damaged-file message box and reading
    // goes on. Short data, over-long names and old-format tables too small for the
    // upgrade's insert positions fail.
    bool Read(DataFileStream& s);
    bool Read();
    // Writes the record in the given format: the images that format stores, then
    // tileTags and tileFlags exactly as held (the "file" entries).
    void Write(DataFileWriter& w, int format) const;
};

struct Data_TilesetTable {
    std::vector<Data_Tileset> records = std::vector<Data_Tileset>(1);

    // Loads TileSetData.dat from a path inside the game folder ("Data/BasicData/TileSetData.dat").
    // A missing or damaged file shows its message and returns false; the table
    // is then left as it was. dataFolder is kept for the callers' signature.
    bool LoadFile(const std::string& path, const std::string& dataFolder = {});
};

// The game's global tile-set table (the map object keeps its own copy).
Data_TilesetTable& GlobalTilesetTable();
void ResetGlobalTilesetTable();
