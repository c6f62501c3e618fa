// The numbered pictures: Game_Picture (one picture with its animated values,
// effects, queue of delayed commands and links), Game_PictureList (every
// picture of the game, sorted by number, with its per-frame update and its draw
// bands), the range commands of the event interpreter and the picture layer's
// calls from the frame update.
//
// Records are held by value in the list's vector; every pointer into it (band
// lists, draw list) is rebuilt by the per-frame update after the vector changed
// and used only until the next change. Kit graph handles are numbers: cached
// images belong to the image cache (picture_cache.cpp), XY-array images and
// filtered copies to the picture.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/flat_int_map.h"

class SaveStream;
struct SaveImageUses;

// The share of a picture's width and height left of and above its anchor point
// (anchor 0 top left, 1 centre, 2 bottom left, 3 top right, 4 bottom right,
// 5 top centre, 6 bottom centre).
inline double AnchorFx(int a) {
    switch (a) {
    case 1: case 5: case 6: return 0.5;
    case 3: case 4: return 1.0;
    default: return 0.0;
    }
}
inline double AnchorFy(int a) {
    switch (a) {
    case 1: return 0.5;
    case 2: case 4: case 6: return 1.0;
    default: return 0.0;
    }
}

// Map id, map event, common event and line of the command that touched a picture.
struct PictureEventContext {
    int32_t mapId = -1, mapEvent = -1, commonEvent = -1, line = -1;
};

// An immutable text shared by the records that show it: the copies of a text
// picture and every picture of one ranged show hold one buffer (a game may show
// thousands of pictures of a text of megabytes).
class SharedText {
public:
    SharedText() = default;
    SharedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
    SharedText(const char* text) : SharedText(std::string(text)) {}
    const std::string& str() const { return text_ ? *text_ : Empty(); }
    operator const std::string&() const { return str(); }
    operator std::string_view() const { return str(); }
    size_t size() const { return str().size(); }
    bool empty() const { return str().empty(); }
    // The buffer itself (null for an empty text never set): equal when shared.
    const std::string* buffer() const { return text_.get(); }
    // A share of the buffer, for holders outside the picture layer (the text
    // renderer a text picture keeps).
    const std::shared_ptr<const std::string>& share() const { return text_; }
    friend bool operator==(const SharedText& a, std::string_view b) { return a.str() == b; }

private:
    static const std::string& Empty() {
        static const std::string empty;
        return empty;
    }
    std::shared_ptr<const std::string> text_;
};

// What a text picture's renderer keeps from pass to pass (its layout, line
// metrics, speed marks, sound marks, reported boxes). The text layer's hooks
// make and use it; the picture only holds, copies and drops it.
class PictureTextLayout {
public:
    virtual ~PictureTextLayout() = default;
    virtual std::unique_ptr<PictureTextLayout> Clone() const = 0;
};

// A picture's kept renderer: a copy of the picture gets a copy of it.
class KeptTextLayout {
public:
    KeptTextLayout() = default;
    KeptTextLayout(const KeptTextLayout& o) : p_(o.p_ ? o.p_->Clone() : nullptr) {}
    KeptTextLayout(KeptTextLayout&&) noexcept = default;
    KeptTextLayout& operator=(const KeptTextLayout& o) {
        if (this != &o) p_ = o.p_ ? o.p_->Clone() : nullptr;
        return *this;
    }
    KeptTextLayout& operator=(KeptTextLayout&&) noexcept = default;
    PictureTextLayout* get() const { return p_.get(); }
    void reset(std::unique_ptr<PictureTextLayout> p = nullptr) { p_ = std::move(p); }

private:
    std::unique_ptr<PictureTextLayout> p_;
};

// The text-picture state of a picture: its processed text and the typing state.
struct PictureText {
    SharedText sourceText;      // processed text (control marks included)
    // 1: the kept renderer takes the text afresh at its next pass and lays it
    // out again (a new show, a load).
    uint8_t newText = 1;
    KeptTextLayout renderer;
    double progress = 0, previousProgress = 0, speed = 0;
    int32_t pauseFrames = 0;
    int32_t waitingForKey = 0;
    double originX = 0, originY = 0;
    int32_t nearestFilter = 0;
    // The event command that showed the text: the renderer's errors name it.
    PictureEventContext location;
    // Of the last pass (the measure at the show or load, then each drawing
    // pass): the bytes that took no typing time up to where it stopped, and
    // the laid-out text's length (-1: no pass yet).
    int32_t uncountedBytes = 0;
    int64_t workingSize = -1;
};

// A text's measure, taken over by the further pictures that show the same
// text buffer within one ranged show, one update (delayed shows) or one load:
// the kept renderer with its layout, the size and the typing counts the
// measure found. Nothing a measure reads changes in between.
struct MeasuredText {
    const std::string* text = nullptr;  // the measured buffer
    KeptTextLayout renderer;
    int32_t width = 0, height = 0;
    int32_t uncountedBytes = 0;
    int64_t workingSize = -1;
};

// The tint of a colour channel's percentage: 2.55 x (percent - 100), in
// integers so that 0 and 200 give exactly -255 and 255.
constexpr int32_t PictureTint(int32_t percent) {
    return static_cast<int32_t>((static_cast<int64_t>(percent) - 100) * 255 / 100);
}

class Game_Picture {
public:
    Game_Picture();

    // ---- source and identity ----
    int32_t imageHandle = 0;
    int32_t previousImageHandle = 0;
    PictureText textRenderer;
    std::vector<int32_t> dividedHandles;
    std::vector<int32_t> previousDividedHandles;
    std::string heldImageName;
    std::string fileName;
    // The source as the last show was given it (a cut prefix and variable
    // codes as written). A show with another written source ends a
    // four-corner transform; `fileName` is the image's own name, for the cache.
    std::string writtenName;

    // ---- position, size and display values (target, start) ----
    double xTarget = 0, xStart = 0;
    double yTarget = 0, yStart = 0;
    int32_t pattern = 1, patternStart = 1;
    int32_t opacityTarget = 0, opacityStart = 0;
    int32_t blendMode = 0, blendModeStart = 0;
    int32_t remainingFrames = 0;
    int32_t totalFrames = 0;
    int32_t angleTarget = 0, angleStart = 0;
    int32_t width = 0, widthStart = 0;
    int32_t height = 0, heightStart = 0;
    double zoomXTarget = 100, zoomXStart = 100;
    double zoomYTarget = 100, zoomYStart = 100;
    std::array<int32_t, 3> colourTarget{0, 0, 0};
    std::array<int32_t, 3> colourStart{0, 0, 0};
    int32_t offsetX = 0, offsetY = 0;
    std::array<double, 4> cornerXTarget{}, cornerXStart{}, cornerYTarget{}, cornerYStart{};
    uint8_t freeTransform = 0;

    // ---- queue of delayed commands ----
    // Per entry: the source name or text (the pictures of one delayed ranged
    // show share the text's buffer), then the watch trace line in test play.
    std::vector<std::vector<SharedText>> queuedStrings;
    std::vector<std::vector<int32_t>> queuedCommands;

    // ---- flags, anchor, number ----
    uint8_t isTextPicture = 0;
    uint8_t isShape = 0;
    uint8_t scrollsWithMap = 0;
    uint8_t frameTiled = 0;
    int16_t anchor = 0;
    int16_t anchorStart = 0;
    int32_t number = -1;
    int32_t splitX = 1, splitY = 1;
    uint8_t erasing = 0;
    uint8_t erased = 0;
    uint8_t notShown = 1;
    // Read from a save only: a record the game held before any show of its
    // number ran (made for a delayed show), which the load sets aside as
    // erased until its delayed commands come back (picture_save.cpp).
    uint8_t savedBeforeItsShow = 0;

    // ---- geometry of the last draw ----
    double drawnX1 = -100, drawnX2 = -100, drawnY1 = -100, drawnY2 = -100;
    std::array<double, 4> drawnCornerX{}, drawnCornerY{};

    // ---- effects ----
    int32_t flashColour = 0, flashTotal = 0, flashRemaining = 0;
    int32_t pulseColour = 0, pulsePeriod = 0, pulseRemaining = 0;
    int32_t toneTarget = kNeutralColour, toneStart = kNeutralColour, toneTotal = 0, toneRemaining = 0;
    int32_t shiftXTarget = 0, shiftXStart = 0, shiftYTarget = 0, shiftYStart = 0, shiftTotal = 0,
            shiftRemaining = 0;
    int32_t shakeX = 0, shakeY = 0, shakeCount = 0, shakeHalfPeriod = 0, shakeCountdown = 0;
    int32_t focusXTarget = 0, focusXStart = 0, focusYTarget = 0, focusYStart = 0, focusZoomTarget = 100,
            focusZoomStart = 100, focusTotal = 0, focusRemaining = 0;
    int32_t blinkColour = 0, blinkPeriod = 0, blinkPhase = 0, blinkMode = 0;
    int32_t beatZoomX = 0, beatZoomY = 0, beatCountdown = 0, beatPeriod = 0, beatPause = 0;
    int32_t animFirst = 0, animLast = 0, animCountdown = 0, animInterval = 0, animMode = 0, animPattern = 0;
    int32_t pivotXTarget = 0, pivotXStart = 0, pivotYTarget = 0, pivotYStart = 0, pivotTotal = 0,
            pivotRemaining = 0;
    int32_t extraZoomXTarget = 100, extraZoomXStart = 100, extraZoomYTarget = 100, extraZoomYStart = 100,
            extraZoomTotal = 0, extraZoomRemaining = 0;
    int32_t extraAngleTarget = 0, extraAngleStart = 0, extraAngleTotal = 0, extraAngleRemaining = 0;
    int32_t extraOpacityTarget = 0, extraOpacityStart = 0, extraOpacityTotal = 0, extraOpacityRemaining = 0;

    // ---- event contexts ----
    PictureEventContext showContext, moveContext, effectContext;

    // ---- shapes, movies, filters, sources ----
    int32_t shapeKind = -1;
    int32_t shapeParam = -1;
    int32_t shapeFilled = 1;
    int32_t nearestFilter = 0;
    int32_t moviePositionMs = -1;
    int32_t moviePlaying = -1;
    int32_t movieLoop = 0;
    int32_t movieVolume = 0;
    int32_t movieSpeed = 0;
    int32_t movieRestore = 0;
    uint8_t extraZoomActive = 0;
    uint8_t extraAngleOpacityActive = 0;
    uint8_t pivotActive = 0;
    std::vector<std::vector<int32_t>> graphFilters;
    std::vector<std::vector<int32_t>> pendingFilters;
    int32_t filteredHandle = -1;
    int32_t unfilteredHandle = -1;
    std::vector<int32_t> unfilteredDividedHandles;
    int32_t maskMode = 0;
    int32_t sourceKind = 0;
    int32_t reloadPending = 0;
    int32_t cutEnabled = 0, cutX = 0, cutWidth = 0, cutY = 0, cutHeight = 0;
    int32_t imageWidth = 0, imageHeight = 0;
    int32_t isMovie = 0;
    int32_t lastOpacity = -1;
    int32_t layerKey = 0;
    int32_t lineThickness = 1;

    // ---- links to map characters ----
    int32_t linkedCharacter = -1;
    int32_t linkType = -1;
    int32_t linkValue = -1;
    uint8_t drawingLinked = 0;
    uint8_t linkListed = 0;
    uint8_t linkListedLastFrame = 0;
    uint8_t linkDrawnThisFrame = 0;
    std::vector<int32_t> linkedIds;
    std::vector<int32_t> linkedIdsLastFrame;
    double linkOffsetX = 0, linkOffsetY = 0;
    double linkZoom = 0;
    std::map<int32_t, int32_t> linkedCharacters;
    std::map<int32_t, std::array<int32_t, 5>> linkDrawRecords;

    // ---- XY-array image data ----
    std::vector<std::vector<int32_t>> xyAlpha, xyRed, xyGreen, xyBlue;
    int32_t xyWidth = 0, xyHeight = 0;

    static constexpr int32_t kNeutralColour = 100 * 65536 + 100 * 256 + 100;
    static constexpr int32_t kKeep = -1000000;
    static constexpr int32_t kKeepColour = 16777216;
    // The tints a colour argument can give: its channels are its 16-bit parts at most.
    static constexpr int32_t kTintMin = PictureTint(INT32_MIN / 65536), kTintMax = PictureTint(INT32_MAX / 65536);
    // An effect's parameters beyond any use are limited so that no counter overflows.
    static constexpr int32_t kEffectLimit = 100000000;

    // ---- operations ----
    void DeleteOwnedImages();
    // Replaces a shared owned image (sourceKind 3) with a private copy and its own cells.
    void CopyOwnedImage();
    // The image-mode sources of the show commands. `name` comes back as the
    // name of the image the picture now shows: without a "<CUT/...>" prefix
    // and with variable codes expanded when the file search needed that.
    bool LoadImageModeSource(int32_t sx, int32_t sy, std::string& name);
    // Showing (picture_show.cpp).
    void Show(int32_t splitX, int32_t splitY, int32_t x, int32_t y, int32_t pattern, int32_t opacity,
              int32_t option, int32_t frames, int32_t zoomX, int32_t zoomY, int32_t angle, int32_t anchor,
              int32_t colour, int32_t delay, uint8_t relative, int32_t showMode, std::string name);
    void ShowTransformed(int32_t splitX, int32_t splitY, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                         int32_t x3, int32_t y3, int32_t x4, int32_t y4, int32_t pattern, int32_t opacity,
                         int32_t option, int32_t frames, int32_t zoomX, int32_t zoomY, int32_t angle,
                         int32_t anchor, int32_t colour, int32_t delay, uint8_t relative, int32_t kind,
                         std::string name);
    void ShowText(int32_t x, int32_t y, int32_t pattern, int32_t opacity, int32_t option, int32_t frames,
                  int32_t zoomX, int32_t zoomY, int32_t angle, int32_t anchor, int32_t colour, int32_t delay,
                  uint8_t relative, const SharedText& text, MeasuredText* measured = nullptr);
    // Sources (picture_source.cpp).
    bool CheckSourceFile(std::string& name);
    // On success `usedName` (when given) gets the name the image is cached
    // under: the name itself, or its expansion when only that was found.
    bool LoadSource(int32_t splitX, int32_t splitY, std::string name, std::string* usedName = nullptr);
    void ReadXyImageSpec(const std::string& name, bool named);
    // Movement, queue, erase, properties (picture_move.cpp).
    void Move(int32_t x, int32_t y, int32_t pattern, int32_t opacity, int32_t blend, int32_t frames,
              int32_t zoomX, int32_t zoomY, int32_t angle, int32_t colour, int32_t delay, uint8_t relative);
    void MoveTransformed(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3, int32_t x4,
                         int32_t y4, int32_t pattern, int32_t opacity, int32_t blend, int32_t frames,
                         int32_t zoomX, int32_t zoomY, int32_t angle, int32_t colour, int32_t delay,
                         uint8_t relative);
    void Erase(int32_t frames, int32_t delay, int32_t colour);
    // `measured`: a text measure that the queued text shows of one update share.
    void RunQueuedCommands(MeasuredText* measured = nullptr);
    int32_t GetProperty(int32_t kind);
    // Effects and filters (picture_effects.cpp).
    void ApplyEffect(int32_t type, int32_t p1, int32_t p2, int32_t p3, int32_t frames, int32_t delay);
    void ApplyGraphFilter(const std::vector<int32_t>& filter);
    // The work of applying one filter to an image of `pixels` pixels, in the
    // unit of the load's replay budget (kLoadFilterWork).
    static int64_t FilterWork(const std::vector<int32_t>& filter, int64_t pixels);
    void MakeFilteredImage();
    void DropFilteredImage();
    // Writes this picture's movie state on every other picture that shows the
    // same movie (a copy, another show of the file).
    void ShareMovieState();
    void LinkToCharacter(int32_t characterId, int32_t linkType);
    // Removes one character from the list and set of linked characters; the
    // other characters stay linked.
    void UnlinkCharacter(int32_t characterId);
    std::string BuildWatchTrace(int32_t kind) const;
    // Drawing (picture_draw.cpp); render false only lays the picture out.
    void Draw(bool render);
    bool ContainsPoint(int32_t x, int32_t y);
    // Save block record (picture_save.cpp).
    bool WriteSave(SaveStream& s) const;
    // Reads one record's fields; its image, text layout and filters come back
    // when the load applies it (RestoreAfterLoad).
    bool ReadSave(SaveStream& s);
    // Holds what a loaded record gives its colours and effects in the ranges
    // the commands keep.
    void KeepLoadedValuesInRange();
    // A record read from a save (or copied from one) gets its image or text
    // layout, filters and cut back; handles it carried are dropped, not deleted.
    // `measured`: a text measure that the loaded pictures of one text share.
    void RestoreImage(MeasuredText* measured = nullptr);
    // A put-back record of a picture of a screen capture (`source`) shows its
    // slot's capture again (the slots are handed back before the pictures).
    void RestoreCaptureImage(const std::string& source);
    // The split checks of a show (10,000 cells a picture, the sprite limit),
    // reported when they fail; a loaded picture's split passes them too.
    bool SplitsFit(int32_t splitX, int32_t splitY) const;
    // `workLeft`: what is left of the load's filter budget; a filter that would
    // pass it is not applied, and it and the picture's later filters are dropped.
    void RestoreAfterLoad(MeasuredText* measured = nullptr, int64_t* workLeft = nullptr);

    // Interpolation of one pair with the picture's movement counters.
    int32_t ShownInt(double target, double start) const;
    double ShownDouble(double target, double start) const;

private:
    void FreezeForMove(bool freeTransformPairs);
    void EndFreeTransform();
    void LetGoOfHeldImage();
    void DropShownImage();
    void NoteReplacedSplit(int32_t heldHandle);
    void SettleFourCornerStarts(int32_t r, bool withOpacity);
    bool ParseShapeName(const std::string& name);
    // Measures the text into width and height; with `measured`, takes over its
    // measure when it is one of the same text buffer, or leaves this one there.
    void MeasureText(MeasuredText* measured = nullptr);
};

class Game_PictureList {
public:
    Game_PictureList();

    std::vector<Game_Picture> pictures;
    int32_t indexedCount = 0;
    std::array<int32_t, 31> sampledNumbers{};
    int32_t lastFoundIndex = 0;
    std::array<std::vector<Game_Picture*>, 7> bandLists;

    void FindIndex(int32_t number, int32_t& index) const;
    int32_t FindIndex(int32_t number) const {
        int32_t i = 0;
        FindIndex(number, i);
        return i;
    }
    // The picture with exactly this number, or null (valid until the list changes).
    Game_Picture* Find(int32_t number);
    void RebuildIndex();
    void Clear(bool releaseImages);
    void UpdatePictures();
    void SortForDrawing();
    void DrawPictureBand(int32_t band);
    void DrawCharacterLinkedPictures(const PictureLinks& links, int32_t characterId, double x,
                                     double y, double zoom, int32_t extra, bool draw);
    int32_t GetPictureAtPoint(int32_t x, int32_t y, int32_t mode);
    std::string GetPictureFileName(int32_t number);

    // Save block (picture_save.cpp): the int16 count, then every picture. The
    // records read hold no images; a live load hands them to
    // ApplyLoadedPictures, which gets the images back.
    bool WriteSave(SaveStream& s) const;
    bool ReadSave(SaveStream& s);

private:
    void ReleaseOwnImages(size_t from, size_t to);
};

// Registers the picture and mask-history save blocks (data/save_blocks.h).
void RegisterPictureSaveBlocks();
// The live list takes over the pictures of `from` (read from a save): the old
// pictures and their images are released, the new ones get their images back.
// `queues` (the part read with the save's map block, when any): the delayed
// commands go back to their pictures, as long as the game state loaded is the
// one the part was saved with.
void ApplyLoadedPictures(Game_PictureList& from, const std::vector<int32_t>* queues = nullptr);

// A live load refused in its apply puts the running game back through the
// records, which hold no picture's flash, pulse flash or shake under way, nor
// a text picture's typing (its progress and speed, a pause or key wait, the
// stops and marks it has passed): the apply's start sets them aside
// (picture_putback.cpp), a put-back hands them back to the same pictures, and
// a load that stays drops them (its pictures start as a save gives them).
void SetPictureRunsAside();
void SettlePictureRunsAside(bool putBack);
// The put-back makes a picture of XY arrays again from the arrays its show
// read (set aside with its run), not from the arrays as they stand: false
// when none are kept for `p` (its number and source).
bool TakeShownXyArrays(Game_Picture& p);

// The pictures' delayed commands travel in a save's map block, at the end of
// its list of saved ints (the picture records have no room for them): the
// frame counter of the save, the entries (picture number, the command's ints,
// its texts packed four bytes an int), the part's length and a tag.
// The part for a save of the running game (empty when no command waits).
std::vector<int32_t> PictureQueuesForSave();
// The length of the part at the end of `ints` (0 when it ends with none, or
// with a damaged one); what the part builds is charged to the read's count.
size_t SavedPictureQueuesAtEnd(const std::vector<int32_t>& ints, SaveStream& s);
// Adds to `uses` the image files the delayed image shows of a saved part
// decode when they run, in the first frames after the load.
void QueuedPictureImages(const std::vector<int32_t>& ints, SaveImageUses* uses);
// Where a live load finds the delayed commands its map block (applied before
// the pictures) read: the map code names its own store at start-up. The
// pictures' apply hands them back to their pictures and empties the store.
void SetLoadedPictureQueuesStore(std::vector<int32_t>* (*store)());

// A double as an int32, saturated (NaN gives 0): picture values can be driven
// far out of range by scripts, and no conversion may be undefined.
inline int32_t SatInt(double v) {
    if (!(v == v)) return 0;
    if (v <= -2147483648.0) return INT32_MIN;
    if (v >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(v);
}

bool ComparePictureDrawOrder(const Game_Picture* a, const Game_Picture* b);
int PictureBandOf(int32_t number);

// The live picture list (built on first use) and the draw-order globals.
Game_PictureList& Pictures();
void ResetPictureLayer();  // destroys the list, the image cache and the masks (tests, restarts)
extern std::vector<Game_Picture*> PictureDrawList;
extern uint8_t LayerKeysInUse;
extern uint8_t PictureOrderDirty;
// The most pictures one list holds, so that every save block stays readable.
constexpr int32_t kMaxPictures = 32767;
// What a load may spend applying the loaded pictures' filters again, in
// FilterWork units (about 1 ns each on the loaded shared machine: some 4 s
// of CPU). 285 hue shifts or 4,649 inverts of a 640 x 480 picture fit, or 37
// of the strongest blurs.
constexpr int64_t kLoadFilterWork = int64_t{1} << 32;
// What every filter costs besides its pixels (FilterWork units).
constexpr int64_t kFilterCallWork = 2048;
extern int64_t LoadFilterWorkLimit;  // kLoadFilterWork; tests lower it
// The most filters a load can pay for (at kFilterCallWork each): a record's
// filter entries past it are read and dropped.
inline int64_t LoadFiltersMost() { return std::max<int64_t>(LoadFilterWorkLimit, 0) / kFilterCallWork; }
// What a load may lay out and type of its text pictures' texts, in bytes of
// text at the game's font size: each picture's text is charged in full,
// whether or not a neighbour shows the same text (each picture walks and
// draws its own every frame), at what its layout draws (LoadTextCharge). A
// text picture whose text would pass what is left is loaded without its text.
// 128 texts of the longest a save holds (32,766 bytes) fit when drawn at the
// game's font size without a shadow.
constexpr int64_t kLoadTextBytes = int64_t{4} << 20;
extern int64_t LoadTextBytesLimit;  // kLoadTextBytes; tests lower it
struct TextFontModel;  // text/text_renderer.h
// What a text picture's text (control marks and all) costs the load's text
// budget: the area its layout draws (Game_TextRenderer::MeasureDrawCost), in
// cells of a single-byte character at the font size the game starts with
// (not the size a save set), or its bytes where those are more. The measure
// stops past `limit` (the charge is then above it: the caller refuses such a
// text); `walked` gets the bytes it read, each font handle it made again
// (after the font cache dropped its handles) counted as
// Game_TextRenderer::kFontHandleCells bytes. `fonts` carries the font cache
// model from text to text (a load's texts are drawn in turn, sharing the
// cache: TextFontModel). `scaleX`, `scaleY`: the largest zoom the picture
// draws the text at (1 = 100%): each glyph weighs the area it covers at that
// zoom, each side at most the screen's. `turned`: the picture draws the text
// turned at some frame (the rotated drawing's cost).
int64_t LoadTextCharge(const std::string& text, int64_t limit, int64_t* walked = nullptr,
                       TextFontModel* fonts = nullptr, double scaleX = 1.0, double scaleY = 1.0,
                       bool turned = false);

// ---- range commands (picture_effects.cpp) ----
void ApplyPictureRangeEffect(int32_t first, int32_t last, int32_t type, int32_t p1, int32_t p2, int32_t p3,
                             int32_t frames, int32_t delay);
void CopyPictureRange(int32_t first, int32_t last, int32_t source, bool move);
void ShowPictureRange(int32_t first, int32_t last, const std::string& name, int32_t splitX, int32_t splitY,
                      int32_t x, int32_t y, int32_t pattern, int32_t opacity, int32_t option, int32_t frames,
                      int32_t zoomX, int32_t zoomY, int32_t angle, int32_t anchor, int32_t colour,
                      int32_t delay, uint8_t relative, uint8_t shape);
void ShowPictureRangeTransformed(int32_t first, int32_t last, const std::string& name, int32_t splitX,
                                 int32_t splitY, const std::array<int32_t, 8>& corners, int32_t pattern,
                                 int32_t opacity, int32_t option, int32_t frames, int32_t zoomX,
                                 int32_t zoomY, int32_t angle, int32_t anchor, int32_t colour, int32_t delay,
                                 uint8_t relative);
void ShowTextPictureRange(int32_t first, int32_t last, const std::string& text, int32_t x, int32_t y,
                          int32_t pattern, int32_t opacity, int32_t option, int32_t frames, int32_t zoomX,
                          int32_t zoomY, int32_t angle, int32_t anchor, int32_t colour, int32_t delay,
                          uint8_t relative);

// ---- the frame update's calls ----
void ClearPictureFrameLookups();   // nothing to clear per frame beyond the link bookkeeping
void UpdatePictures();
void FinishPictureFrame();         // end-of-frame link bookkeeping of every picture
void DrawPictureBand(int band);
void DrawPicturesAboveWindows();

// ---- image cache (picture_cache.cpp) ----
void NotePictureImageUse(const std::string& name, int32_t mode, int32_t number);
void ReleaseUnusedPictureImages();
void UnloadPictureImage(const std::string& name);
int PictureImageCacheSize();
// The names of the cached picture images, in cache order (the test-play data overlay).
std::vector<std::string> PictureImageCacheNames();
// The bytes of decoded pixels the cache holds, each pixel store once however
// many entries (splits of one file) share it.
int64_t PictureImageCachePixelBytes();
// The pixel bytes a live load lets go of with the pictures: the cache's and
// the shown pictures' images (filtered copies, XY images), each pixel store
// once; stores already in `seen` are not counted again, and those counted are
// added to it.
int64_t PictureImagesPixelBytes(std::unordered_set<const void*>* seen);
void ClearPictureImageCache();
