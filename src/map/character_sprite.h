// Game_CharacterSprite: the display object of one character (the player, a
// follower or a map event). Each frame it reloads what changed in the
// character's graphics, picks the chip cell for the direction and walking
// pattern and draws the graphic layers at the character's screen position with
// opacity, blend mode, bush depth, colour flash, map zoom and screen scale; it
// also draws the shadow and gives the pictures linked to the character their
// anchor point.
//
// The sprite never holds a pointer to its character: characters live in
// storage that moves (the follower list, the event table), so the owner is a
// sprite code (-10 the player, -11..-15 followers 0..4, 0 and up an event index)
// that is resolved on every use. The scene owns the sprites; the character's
// way back to its sprite is Game_MapScene::SpriteOf.
//
// character_sprite.cpp: binding, cells, drawing, shadow, linked pictures.
// character_graphics.cpp: graphic loading, name options, layer filters and
// images built from XY arrays.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/flat_int_map.h"

class Game_Character;

// What the sprites need of the layers beside the map (pictures, masks),
// installed by the runtime. Null hooks: no mask screen, no pictures.
struct SpriteHost {
    // The mask screen exists (masking by the characters' mask modes applies).
    bool (*maskScreenActive)() = nullptr;
    // Draws (or, with render false, only lays out) the pictures of `links`
    // linked to a character at the anchor (game pixels) with the map zoom.
    void (*drawLinkedPictures)(const PictureLinks& links, int characterId, double x, double y,
                               double zoom, int kind, bool render) = nullptr;
    // Links an existing picture to a character with a link type 0..3; nothing
    // when no picture has that number.
    void (*linkPictureToCharacter)(int picture, int characterId, int linkType) = nullptr;
    // Removes a character from the linked characters of picture `picture`
    // (of every picture when `every` is set); nothing when it does not exist.
    void (*unlinkCharacterFromPictures)(int picture, bool every, int characterId) = nullptr;
};
SpriteHost& SpriteHooks();

// Vertical offset added to every character's drawn position (game pixels).
extern int32_t CharacterOffsetY;

// The graphic cache that character images share with the tile renderer
// (images with premultiplied alpha unless the game draws in soft mode).
struct Game_GraphicCache;
Game_GraphicCache& CharacterImageCache();

inline constexpr int kPlayerSpriteCode = -10;
inline constexpr int kFirstFollowerSpriteCode = -11;  // followers 0..4: -11..-15

// The sprite code of a character id (-2 the player, -3..-7 followers, an event
// id): -10, -11..-15, or the event's index in the map's table (-1 when absent).
int SpriteCodeOfCharacterId(int characterId);

// One graphic layer's display options, and its own filtered image when a filter
// or a shrink is asked for.
struct Game_LayerImage {
    int32_t OffsetX = 0;
    int32_t OffsetY = 0;
    int32_t Hue = 0;
    int32_t Saturation = 0;
    int32_t Brightness = 0;
    int32_t ScalePercent = 100;
    int32_t Mode = -1;
    int32_t Opacity = 255;
    int32_t Blur = 0;
    int32_t Low = 0;
    int32_t High = 0;
    int32_t FilteredGraph = -1;
    std::vector<int32_t> Cells;  // FilteredGraph, then its cells row by row
    std::string FileName;

    Game_LayerImage() = default;
    Game_LayerImage(const Game_LayerImage&) = delete;
    Game_LayerImage& operator=(const Game_LayerImage&) = delete;
    Game_LayerImage(Game_LayerImage&& o) noexcept;
    Game_LayerImage& operator=(Game_LayerImage&& o) noexcept;
    ~Game_LayerImage();

    // Options back to their defaults (the filtered image stays).
    void ResetOptions();
    // Builds the filtered copy of Data/<name> cut into columns x rows cells, or
    // drops it when no filter or shrink is set.
    void Load(const std::string& name, int columns, int rows);
    void Release();
    // True when the options ask Load for a filtered copy of the file.
    bool Filtered() const {
        return Hue != 0 || Saturation != 0 || Brightness != 0 || Blur != 0 || Low != 0 || High != 0 ||
               ScalePercent != 100;
    }
};

// Reads the options in front of a layer's graphic name ("<<HUE=30/HALF>>name")
// into `options` (reset first) and returns the bare file name; *optioned
// (when given) says whether the name had options.
std::string ReadGraphicOptions(const std::string& name, Game_LayerImage& options, bool* optioned = nullptr);

// The arrays a layer's image of XY arrays was made of (alpha, red, green,
// blue; one not named or not found is empty), under the graphic's name.
struct XyImageSource {
    std::string name;
    std::array<std::vector<std::vector<int32_t>>, 4> channels;
    int32_t width = 0, height = 0;
};

// A live load refused in its apply puts the running game back, and the
// rebuild after it makes each character's image of XY arrays again from the
// arrays that image was made of, not from the arrays as the game has changed
// them since. They are set aside when a load's apply begins, all or none
// (the put-back's own apply takes them only when a refusal came first),
// held for the put-back's rebuild, and dropped by a load that stays and once
// that rebuild is done.
void SetCharacterXyImagesAside();
void SettleCharacterXyImagesAside(bool putBack);
void DropCharacterXyImagesAside();

class Game_CharacterSprite {
public:
    // Binds to the character given (the player, a follower or a map event).
    explicit Game_CharacterSprite(Game_Character& owner);
    // Binds to a sprite code (-10, -11..-15, or an event index).
    explicit Game_CharacterSprite(int spriteCode);
    ~Game_CharacterSprite();
    Game_CharacterSprite(const Game_CharacterSprite&) = delete;
    Game_CharacterSprite& operator=(const Game_CharacterSprite&) = delete;

    // Binds an event sprite to the event at this table index.
    void Bind(int eventIndex);
    // The per-frame entry: rebinding (index >= 0), graphic reload, cell
    // update and, with drawFlag, the drawing of every layer.
    void Draw(int eventIndex, bool drawFlag);
    void DrawShadow(int eventIndex);
    // Pictures linked to the owner: kind -1, 0, 1 or 2; picture -1 with all.
    // With render false the pictures are only laid out (hit tests).
    void DrawLinkedPictures(int kind, int picture, bool all, bool render = true);
    int UpdateFrame();
    void ApplyLayerBlend(int layer, int pass, bool bushPart);
    void LoadGraphics(bool force);
    // Reads the options in front of a layer's name into LayerImages[layer] and
    // returns the bare file name.
    std::string ParseGraphicOptions(const std::string& name, int layer);
    // Builds a layer's image from XY arrays; the graph, 0 on failure.
    int32_t BuildXyImage(const std::string& name, int columns, int rows, int layer);

    // The character shown, resolved now; null when it no longer exists.
    Game_Character* Owner() const;
    int OwnerCode() const { return ownerCode_; }

    int32_t ImageSet = -1;
    int32_t Cell = 0;
    int32_t ShadowCell = 0;
    int32_t ShadowImageSet = -1;
    int32_t ScreenX = 0, ScreenY = 0;
    int32_t BaseScreenY = 0;
    int32_t Opacity = 0;
    int32_t BlendMode = 0;
    int32_t TileGraphic = -1;
    int32_t HalfWidth = 0, Height = 0;
    int32_t ShadowHalfWidth = 0, ShadowHeight = 0;
    std::string FileName;
    bool LoadFailed = false;
    int32_t CellWidth = 0, CellHeight = 0;
    int32_t ChipKind = 0;
    int32_t Columns = 6;
    int32_t ShadowColumns = 0;
    std::map<int32_t, int32_t> LayerImageSets;
    std::map<int32_t, std::string> LayerFiles;
    std::map<int32_t, int32_t> LayerHalfWidths, LayerHeights;
    std::map<int32_t, int32_t> LayerCellWidths, LayerCellHeights;
    std::map<int32_t, int32_t> LayerColumns, LayerRows;
    std::map<int32_t, Game_LayerImage> LayerImages;
    int32_t BoundIndex = -1;
    int32_t OwnerId = -1;
    int32_t XyWidth = 0, XyHeight = 0;
    // What each layer's image of XY arrays was made of.
    std::map<int32_t, XyImageSource> LayerXySources;
    std::unordered_map<int32_t, int32_t> LayerXyGraphs;
    bool NeverCull = false;

private:
    // Shared steps of Draw and DrawShadow; false when nothing is to be drawn.
    bool Prepare(int eventIndex, bool forDraw, bool drawFlag, bool* bush);
    void UpdateScreenPosition();
    void DeleteXyGraph(int layer);
    void DrawLayers(int pass, bool bush, bool stretched, int x, int y, int zoom);
    // The image set of the character cache, or null.
    const std::vector<int32_t>* SetEntries(int32_t set) const;
    bool LoadChipImage(const std::string& bare, const std::string& fullName, int columns, int rows, int layer,
                       int32_t* setOut);

    int ownerCode_ = -1;
    struct LayerPlace {
        int layer = 0;
        int32_t whole = -1;  // the layer's whole image
        int32_t cell = -1;   // the cell graph
        int left = 0, top = 0, right = 0, bottom = 0;
        int columns = 1, cellW = 0, cellH = 0, cellIndex = 0;
    };
    std::vector<LayerPlace> places_;  // reused by every draw
};
