// What the picture layer needs from the subsystems above it (the map, the
// characters, the text renderer, the runtime's settings and the test-play
// tools). The runtime installs these hooks at start-up; every hook left null
// has the neutral answer written beside it, so the layer also runs alone (tests).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "media/picture.h"

struct PictureHost {
    // Map scroll in quarter pixels (0), map size in tiles (20 x 15), loops (0).
    int (*mapScrollX)() = nullptr;
    int (*mapScrollY)() = nullptr;
    int (*mapWidthTiles)() = nullptr;
    int (*mapHeightTiles)() = nullptr;
    int (*mapLoopsHorizontally)() = nullptr;
    int (*mapLoopsVertically)() = nullptr;
    int (*mapId)() = nullptr;  // -1
    // The game state's draw-filter setting for pictures shown from now on
    // (1 = no smoothing; 0), the kit draw filter restored after a picture drawn
    // without smoothing (KIT_FILTER_BILINEAR), the default text speed (100) and
    // the soft-mode flag of Game.ini (0).
    int (*drawFilterSetting)() = nullptr;
    int (*defaultDrawFilter)() = nullptr;
    int (*defaultTextSpeed)() = nullptr;
    int (*softMode)() = nullptr;
    // The mouse position in game pixels (0, 0).
    void (*mousePosition)(int* x, int* y) = nullptr;
    // Test play: the debug window is open (false), a number is watched (false),
    // a line for the debug log (dropped).
    bool (*debugWindowOn)() = nullptr;
    bool (*pictureWatched)(int number) = nullptr;
    void (*debugLog)(const std::string& line) = nullptr;
    // Characters: lays a linked picture out at a character (draws nothing);
    // whether a character still lists the picture in its link table of that type (false).
    void (*drawLinkedPictureAt)(int characterId, int number, bool draw) = nullptr;
    bool (*characterLinksPicture)(int characterId, int number, int linkType) = nullptr;
    // A load (after the map and the characters are back): fills `zoomed` with
    // the pictures a character draws at the map's zoom and gives the largest
    // the map's zooms (%) the loaded map draws at: now and at both ends of
    // its zoom under way (none: no picture is drawn at the map's zoom), and
    // fills `draws` with how many link tables hold each linked picture (a
    // picture is drawn once for each, every frame; none: no picture linked).
    void (*loadedLinkZoom)(std::unordered_set<int32_t>* zoomed, std::array<int32_t, 3>* mapZooms,
                           std::unordered_map<int32_t, int64_t>* draws) = nullptr;
    // Text pictures: measure the laid-out text, draw it at the renderer's origin.
    // Null: plain text through the platform's default font.
    void (*measureText)(PictureText& text, int* width, int* height) = nullptr;
    void (*drawText)(PictureText& text, double rateX, double rateY, double angle, int blendMode,
                     int opacity) = nullptr;
    // Special-character expansion of a file name with the calling event's ids
    // (the name unchanged).
    std::string (*expandName)(const std::string& name) = nullptr;
};

PictureHost& PictureHooks();

// Convenience readers with the neutral answers.
namespace pichost {
int MapScrollX();
int MapScrollY();
int MapWidthTiles();
int MapHeightTiles();
int MapLoopsH();
int MapLoopsV();
int DrawFilterSetting();
int DefaultDrawFilter();
int DefaultTextSpeed();
int SoftMode();
bool WatchOn(int number);
void DebugLog(const std::string& line);
PictureEventContext CurrentLocation();
std::string ExpandName(const std::string& name);
void MeasureText(PictureText& text, int* width, int* height);
void DrawText(PictureText& text, double rateX, double rateY, double angle, int blendMode, int opacity);
}  // namespace pichost

// The channels of an XY-array image (the XY arrays' own type).
using PictureXyArray = std::vector<std::vector<int32_t>>;
