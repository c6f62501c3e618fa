// The font cache: kit font handles by font slot (0-3, and 4 for the text-input
// box), outline width (0-9), smoothing index (0-1) and pixel size, made on
// first use and dropped together; the slot faces with the fallback face of the
// game's language; the font resolution (100 or 200 percent); the icon table of
// the icon codes.
#pragma once
#include <string>
#include <vector>

class Game_FontCache {
public:
    Game_FontCache();
    // The handle for the request, made when missing. smoothing 0: kit types
    // 0/1, 1: types 34/35, other values: NormalType/EdgeType with index
    // SmoothingDefault. Above 100 fonts made, everything is dropped first.
    int GetFontHandle(int slot, int size, int thickness, int edge, int smoothing);
    // Deletes every font and empties the tables.
    void Reset();
    // Counts the times the handles were all dropped (and the cache object
    // rebuilt): a handle kept from an older generation may name another font.
    static unsigned Generation();

    std::vector<int> FontHandles[100];  // [slot][edge][index] -> by size; 0 = not made
    int NormalType = 34, EdgeType = 35;
    int FontsMade = 0;
    int SlotCharSets[4] = {7, 7, 7, 7};
    int SmoothingDefault = 1;
    std::string FallbackFace;
    std::vector<std::string> SlotFaces = std::vector<std::string>(4);
    std::vector<int> IconHandles;
    std::vector<int> IconWidths, IconHeights;
    int ResolutionPercent = 100;
    int CodePage = 65001;

private:
    int Make(int slot, int size, int thickness, int edge, int smoothingIndex, int normalType, int edgeType);
};

Game_FontCache& FontCache();
// Rebuilds the cache object (tests, InitGlobals). Does not touch kit fonts.
void ResetFontCacheObject();

// Start-up and reload: slot faces from the basic settings, the fallback face
// of the game's language, the font style and resolution.
void ChooseFontFace();
// A face stored in the saved game state for slot 0-4; always true.
bool SetFontSlotFace(int slot, const std::string& face);
// Drops the fonts and reloads the icon images ("icon%03d.png" and four-digit
// numbers from 1000 in the icon folder, or the folder's icon list).
void LoadFontsAndIcons();

// The icon folder under "Data/" (set at start-up; "/" or "\" separated).
extern std::string IconFolder;
