// Game_TileRenderer: draws the tile layers of the current map in three passes
// (below the characters, one map row at a time between them, above them),
// with animated autotiles, per-tile priorities, map loops, shake, zoom and the
// screen scale. Images come from the premultiplied graphic cache (the
// character image cache); a renderer keeps image-set numbers, never handles
// it does not own.
//
// Tile values: below 100,000 a base-image cell (tile index value + 32);
// 100,000 and above an autotile e = value / 100,000 with four pattern digits
// (quarters top-left, top-right, bottom-left, bottom-right); tile index e - 1.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

class Game_TileRenderer {
public:
    static constexpr int kAutotiles = 31;
    static constexpr int kGrid = 200;

    Game_TileRenderer();
    // Speeds back to 20, images reloaded, priorities rebuilt from the map's
    // live passage flags.
    void Reset();
    void LoadTilesetImages();
    // pass 0 (row -1): everything up to the first deferred tile of each cell;
    // pass 1 (map row): that row's cells on to their next deferral;
    // pass 2 (row -1): everything left.
    void DrawLayers(int pass, int row);
    // Autotile questions (kind 0..5) about the cell at half-tile (x, y); -1
    // for a position with no cell of the layer (outside the map).
    int GetTileInfo(int kind, int tileIndex, int x, int y, int layer, bool quarter) const;
    // The scene marks the window for recomputation before pass 0.
    void MarkWindowStale() {
        windowStale = true;
        imageWindowStale = true;
    }
    // 0 below the characters, 1 with its row, 2 above everything.
    int Priority(int tileIndex) const;

    std::string baseImageName;
    std::array<std::string, kAutotiles> autotileNames;
    int32_t baseImageSet = -1;
    std::array<int32_t, kAutotiles> autotileSets{};
    std::array<int32_t, kAutotiles> autotileFrames{};
    std::vector<uint8_t> priorities;
    std::array<bool, kAutotiles> autotileLoaded{};
    std::array<int32_t, kAutotiles> autotileSpeeds{};
    // Per window cell, the last layer drawn this frame (-1 none).
    std::vector<int32_t> drawnLayer;
    // The map scroll in pixels for this frame (the scene sets them).
    int32_t scrollX = 0, scrollY = 0;

    // The window (shared by the passes of one frame).
    int firstColumn = -1, endColumn = 0, firstRow = -1, endRow = 0;
    int gridColumnOffset = 1, gridRowOffset = 2;

    // Tile image mode: per entry of the game state's TileImageList (entry =
    // tile index + 1), the image set (-1 none), the frame size as width x
    // 10000 + height, and the frames the image holds.
    std::vector<int32_t> imageSets;
    std::vector<int32_t> imageSizes;
    std::vector<int32_t> imageFrames;
    // Per window cell, the last layer drawn this frame (-1 none).
    std::vector<int32_t> imageMarks;
    // Per window cell, the grid column of the next cell that holds anything
    // (the run table that lets a row jump over empty columns).
    std::vector<int32_t> imageSkips;

private:
    // Whether the cell graphs of one image set are fully opaque, remembered
    // per cell with the graph it was worked out for (a reloaded image gets
    // new graphs, so a stale entry is never taken).
    struct OpacityCache {
        std::vector<int32_t> graphs;
        std::vector<uint8_t> opaque;
        bool Covers(size_t cell, int32_t graph, int size);
    };
    // The cells of autotile value V (slot k) for this frame's animation
    // step: the set and its four quarter cells, or null.
    const std::vector<int32_t>* AutotileQuarters(int32_t V, size_t k, int cells[4]) const;
    // The first layer from `from` on of a cell that this call must draw
    // (values: the cell's value in each layer from `from` on): the topmost
    // layer it draws whose tile covers the cell with opaque pixels hides
    // every layer under it.
    int FirstVisibleLayer(int pass, int from, int layerCount, const int32_t* values);
    OpacityCache baseOpacity;
    std::array<OpacityCache, kAutotiles> autotileOpacity;

    void ComputeWindow();
    void ComputeImageWindow();
    void LoadTileImages();
    void BuildImageRuns();
    void DrawImageTiles(int pass, int row);
    void DrawImageRow(int pass, int v);
    void DrawImageFrame(int graph, int x, int y, int w, int h) const;
    bool ReportNegative(int32_t value, int layer, int x, int y);
    void DrawCell(int graph, int x, int y, int size) const;
    double ScreenCoordinate(double c, double centre) const;
    void DrawRow(int pass, int v, int layerCount);
    bool windowStale = true;
    bool imageWindowStale = true;
    bool negativeReported = false;
    // The tile position of the scroll the run table was built for.
    int runColumn = 0, runRow = 0;
    bool runsBuilt = false;
    // Per-frame drawing values, set at the start of each pass.
    int drawScale = 1;
    int drawZoom = 100;
    int zoomCentreX = 0, zoomCentreY = 0;
    bool smooth = false;
};

// The renderer the scene draws with (for the variable commands' questions).
Game_TileRenderer* CurrentTileRenderer();

// Loads a map image (tile set, panorama, fog) named relative to "Data/" into
// the character image cache, split as LoadGraphicCached splits: the image
// set, or -1. A name that leaves the game folder, a missing or a damaged file
// is reported; with `remember`, it is then refused quietly until the caches
// are released (the tile sets, reloaded at every chip-setting change). The
// panorama and the fog load only when the game names an image, so they try
// the file again each time (it may have been written since).
int32_t LoadMapImage(const std::string& name, int columns, int rows, int mode, bool remember = true);
// Lets the next load of a map image try the file again although it failed
// before (the tile-set command names its images anew).
void ForgetFailedMapImage(const std::string& name);
// The graphs of an image set (whole image first, then its cells), or null.
const std::vector<int32_t>* MapImageSet(int32_t set);
