// Game_TextRenderer: lays out, types and draws one processed text (control
// marks in place of display codes, text/text_codes.h).
//
// Every frame its owner runs one pass over the whole text (Draw): a measuring
// pass records each line's width, top and height; a drawing pass draws up to
// the typing progress and stops at pauses and key waits. Typing progress and
// speed are counted in width units: 1 per single-byte character, 2 per other
// character, nothing for control marks (UncountedBytes holds the bytes that
// take no typing time). Lengths are pen units (screen pixels at font
// resolution 100, two screen pixels at 200) unless said; line metrics are game
// pixels.
//
// Owners: the message window, the choice window, text pictures, and the
// interpreter's automatic line-break codes (temporary renderers with WrapUnits
// or WrapPixels set, one measuring pass, then WrapBreaks).
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/shared_buffers.h"

// The font size clamp of the screen scale and data version.
int ClampFontSize(int size);

// The keys of the handles the font cache would hold, as it holds them: all
// dropped before the 102nd is made. Texts drawn in turn share the cache: a
// load measures its texts with one model, so texts that ask for more handles
// together than it holds pay for them too.
struct TextFontModel {
    std::unordered_set<uint64_t> keys;
    bool dropped = false;
};

class Game_TextRenderer {
public:
    Game_TextRenderer();

    // One pass: rates scale the text, angle rotates it (radians) about the origin.
    void Draw(double rateX, double rateY, bool drawFlag, double angle);
    // A measuring pass; the widest line and the lowest line bottom (game pixels).
    void MeasureText(int& width, int& height);
    // What drawing the whole text costs, found by a measuring pass that draws,
    // reports and plays nothing (it walks the text as every pass does): each
    // character, ruby base and annotation string and inline graph the layout
    // places costs its cell's area (advance by the font's pixel size, widened
    // by an outline on every side, or the graph's drawn width by height),
    // twice where a shadow is drawn under it,
    // four times where no clip test can pass over it (ruby bases and
    // annotations).
    // `charge` is that area in cells of a single-byte character at the game's
    // font size (half the size wide, the size high), rounded up, or the bytes
    // walked where those are more, or the bytes walked and the pixels of
    // cells laid over other cells (kPixelsPerCell) where those are more.
    // The pass stops once the charge passes
    // `limit` (then `charge` > `limit` and `complete` is false); `walked` is
    // how far it read.
    // A text that asks for more font handles (sizes, outlines, slots) than
    // the font cache holds makes them again at each change, in every pass:
    // each handle the pass would make once the cache has dropped its handles
    // costs kFontHandleCells more (`fontHandles` counts them).
    struct DrawCost {
        int64_t charge = 0;
        int64_t walked = 0;
        int64_t fontHandles = 0;
        bool complete = true;
    };
    // A handle made again in each frame costs some 0.25 ms, as 5,000 cells
    // drawn at the rate the load's budget is set by (bench/text_bench.cpp
    // `BM_FontSizeCycleFrames`).
    static constexpr double kFontHandleCells = 5000;
    // A glyph's raster is made and blended pixel by pixel: some 1.3 ns a
    // pixel at any size (bench/text_bench.cpp `BM_ZoomedStackedTextFrames`
    // at 100%, stacked glyphs of 12 to 128 pixels), against the 40-50 ns a
    // cell the budget is set by. Text laid over itself (each glyph placed
    // where the last was) passes the clip test as often as it is stacked,
    // and every pixel drawn over another weighs 1/kPixelsPerCell cell on top
    // of the bytes walked; text that lies side by side is charged as before.
    static constexpr double kPixelsPerCell = 32;
    // The tiles the pixels drawn over are summed by. A single cell over more
    // than kMaxCellTiles of them (a raster of some 270 M pixels, a third of
    // a second each time it is made) counts all its pixels as drawn over.
    static constexpr int kTileSide = 64;
    static constexpr int64_t kMaxCellTiles = int64_t{1} << 16;
    using FontModel = TextFontModel;
    // `fonts` carries the cache model from text to text (null: a fresh one).
    // `scaleX`, `scaleY`: the largest scale the text is drawn at (a text
    // picture's zoom): each cell weighs its area at that scale, a side no
    // longer than the screen's (the draw clips each glyph to it); a scale
    // below 1 weighs as 1 (the glyph is still made at its font size). Cells
    // drawn at any scale but 1 weigh kScaledCellWeight times as much (the
    // kit's scaled drawing), and so do the bytes walked where they weigh more.
    // `turned`: the text is drawn turned at some frame (any angle but 0): each
    // glyph then goes through the kit's rotated drawing, which makes the
    // glyph's raster into a graph and draws it by the affine path over the
    // box the turned cell covers. Its cells weigh kScaledCellWeight times the
    // area of that box at the worst angle (a cell of w by h pixels turned by
    // 45 degrees: (w + h)^2 / 2), each side at most the screen's, and
    // kTurnedGlyphCells more each; its pixels drawn over weigh
    // kTurnedPixelWeight times a plain pixel.
    DrawCost MeasureDrawCost(int64_t limit, FontModel* fonts = nullptr, double scaleX = 1.0, double scaleY = 1.0,
                             bool turned = false);
    // A pixel the rotated drawing lays over another costs some
    // kTurnedPixelWeight times one the plain drawing does (the graph made
    // and the affine blend; bench/text_bench.cpp `BM_TurnedStackedTextFrames`).
    static constexpr double kTurnedPixelWeight = 2;
    // And each glyph it draws turned costs some 0.6 us whatever its size (its
    // graph made and let go, the affine set-up; no clip test passes over a
    // turned glyph off the screen): kTurnedGlyphCells cells on top of its
    // area (bench/text_bench.cpp `BM_TurnedStackedTextFrames`, 12 pixels).
    static constexpr double kTurnedGlyphCells = 16;
    // Restarts the layout of SourceText (Draw calls it when the text changed).
    void ResetLayout();
    void RecordLineMetrics(int lineMaxSize);
    // True when the typing has reached the end of the text.
    bool IsComplete() const {
        return static_cast<int64_t>(Progress) + UncountedBytes >= static_cast<int64_t>(WorkingText.size());
    }
    // True when the typing has reached the end and the reader has seen the
    // whole text: a text with pauses or key waits must also have been drawn to
    // its end, since a fast typing speed runs the progress past a pause that
    // the drawing still holds (and past text it has not drawn yet).
    bool IsCompleteOnScreen() const { return IsComplete() && (!HasStops || DrawnToEnd); }

    // The texts and line metrics are shared with copies of the renderer (and
    // SourceText with its owner when it hands in a shared buffer) until one of
    // them changes: many text pictures of one text hold it once.
    TextBuffer WorkingText, SourceText, LaidOutText;
    float OriginX = 0, OriginY = 0;
    int PenX = 0, PenY = 0;
    int Line = 0;
    int Cursor = 0;
    int ColourIndex = 0;
    int FontSize = 24;
    int EdgeWidth = 0;
    double Speed = 240.0;
    double Progress = 0.0;
    double PreviousProgress = 0.0;
    uint8_t ShowAll = 0;
    SharedVector<int> LineWidths, LineTops, LineHeights, LineWidthsRaw;
    int FontSlot = 0;
    uint8_t ChoiceMode = 0;
    uint8_t WaitingForKey = 0;
    uint8_t AutoClose = 0;
    // The text holds a pause or key-wait mark (found when its layout restarts).
    uint8_t HasStops = 0;
    // The last drawing pass walked the whole text: no typing point, pause or
    // key wait stopped it.
    uint8_t DrawnToEnd = 0;
    int PauseStopPos = 0;
    int PauseFrames = 0;
    int WaitStopPos = 0;
    int MaxLineWidth = 0;
    int MaxLineWidthRaw = 0;
    int UncountedBytes = 0;
    int DoubleScale = 1;
    uint8_t ColoursDirty = 1;
    int EdgeColour = -1;
    int ShadowColour = -1;
    std::vector<uint32_t> Colours;
    int SharpFilterAfterImages = 0;
    int DefaultAnnotationSize = 0;
    int MapEventId = -1, CommonEventId = -1, LineNumber = -1;
    // The map of the map event, for the process mark (-1: none named).
    int MapId = -1;
    double BaseSpeed = 240.0;
    std::map<int, double> SpeedMarks;
    std::map<int, int> SoundMarks;
    int WrapUnits = 0, WrapPixels = 0;
    int WrapUnitCount = 0, WrapPixelCount = 0;
    std::vector<int> WrapBreaks;

    // The boxes this text has shown (each is shown once per text). Owners that
    // make a renderer for every pass carry them from pass to pass.
    const std::string& ReportedBoxes() const { return reported_; }
    void KeepReportedBoxes(std::string boxes) { reported_ = std::move(boxes); }

    // 1: a drawing pass whose inputs match the last drawing pass's (same text,
    // rates, angle, origin, typing stops, settings and fonts, and a typing
    // progress that cannot reveal more) replays that pass's draws instead of
    // walking the text again. For owners that draw one text every frame.
    uint8_t ReplayUnchangedPasses = 0;
    // Passes that walked the text (measuring and drawing); replayed passes do
    // not count.
    uint64_t LayoutPasses = 0;
    // Bytes that drawing passes read a character at a time. The stretches of
    // typed plain text that a pass passes over because they lie off the
    // screen (kept from earlier passes, and shared by the renderers of one
    // text, see Walks) do not count.
    uint64_t WalkedBytes = 0;
    // false: drawing passes keep and pass over no stretches (tests compare).
    static inline bool PassOverStretches = true;

private:
    // What a drawing pass depends on besides the text and the typing state.
    struct PassInputs {
        double rateX = 0, rateY = 0, angle = 0;
        float originX = 0, originY = 0;
        double speed = 0;
        int pauseStopPos = 0, waitStopPos = 0;
        bool paused = false, waiting = false;
        int sys[8] = {};
        int screenS = 0, screenW = 0, screenH = 0, tile = 0, version = 0, spacingMode = 0, tileSetting = 0;
        int resolution = 0, smoothing = 0, oldText = 0, platform = 0, softMode = 0, codePage = 0;
        unsigned fonts = 0;
        int defaultAnnotation = 0;
        uint8_t choiceMode = 0;
        // The data count of the colour type (the \c[ clamp); the filters that
        // inline icons and images leave behind them (the blend mode is read
        // again at each draw, replayed or not).
        int colourCount = 0, sharpAfterImages = 0, defaultFilter = 0;
        bool operator==(const PassInputs&) const = default;
    };
    PassInputs CurrentInputs(double rateX, double rateY, double angle) const;

    // Stretches: a drawing pass of a text picture keeps, for each stretch of
    // plain text it walked (characters, line feeds and carriage returns up to
    // a control mark or 512 bytes), the pass state it came in with, the state
    // it left with, how far the typing must be to show it all and where its
    // characters stood. A later pass that comes to the stretch's start in the
    // same state takes the state it left with and goes on, without reading
    // its characters, when the stretch is typed and lies off the screen; its
    // draws would have been none. The stretches depend only on the text and
    // the layout settings, so the renderers of one text share them (one
    // table per text and settings, found by the text's contents).
    struct WalkState {
        int cursor = 0, penX = 0, penY = 0, line = 0, uncounted = 0;
        int colour = 0, fontSlot = 0, edgeWidth = 0, fontSize = 0, edgeColour = 0, shadowColour = 0, doubleScale = 0;
        int lineMaxSize = 0, letterSpacing = 0, instant = 0, laidOut = 0, shadowOffset = 0, alignment = 0;
        int smoothing = 0, lineSpacing = 0, iconScale = 0, vScale = 0, xBase = 0, charGap = 0;
        int annotationColour = 0, annotationSize = 0;
        bool operator==(const WalkState&) const = default;
    };
    struct Stretch {
        WalkState entry;
        // The state it left: cursor, uncounted bytes, pen, line, the line's
        // largest size and the laid-out count (nothing else changes in it).
        int end = 0, uncounted = 0, penX = 0, penY = 0, line = 0, lineMaxSize = 0, laidOut = 0;
        int lastStart = 0;  // start of its last character
        // PenY - FontSize + LineMaxSize and PenX at its characters (the clip
        // test's terms); empty when it drew no character.
        int yMin = 0, yMax = -1, xMin = 0, xMax = -1;
    };
    struct StretchTable;
    struct StretchWalk;
    // The table of this text and these settings (made or found).
    StretchTable* Walks(const PassInputs& inputs);
    std::shared_ptr<StretchTable> walks_;
    TextBuffer walksText_;  // the text walks_ was found for (held, so a rewrite of it gives a new buffer)
    StretchWalk* stretch_ = nullptr;  // the stretch this pass is keeping
    struct Pass;
    WalkState StateOf(const Pass& p) const;
    bool Passable(const Stretch& s, const Pass& p) const;
    // One character string drawn by the last drawing pass, in DrawAt's terms.
    struct DrawnString {
        double x, y;
        std::string s;
        uint32_t colour, edge;
        int font, shift;
    };
    std::vector<DrawnString> drawn_;
    // One inline icon or image drawn by the last drawing pass: its place among
    // the strings, how to find its graph again, and where it went.
    struct DrawnGraph {
        size_t afterStrings = 0;  // strings drawn before it
        int icon = -1;            // the icon's number; -1: an image of the graph cache
        std::string file;         // the image's cache name
        int handle = 0;           // the icon's or cached image's graph the pass drew from
        // 0 the whole graph; 1 and 3 the rectangle (x, y, w, h); 2 the animation
        // cell of the drawn-frame counter: cells w x h, `cols` columns, `cells`
        // in all, `wait` frames each.
        int part = 0, x = 0, y = 0, w = 0, h = 0, cols = 1, cells = 1, wait = 1;
        bool sharp = false, visible = false, rotated = false;
        int x1 = 0, y1 = 0, x2 = 0, y2 = 0;                  // stretched
        double rx = 0, ry = 0, sx = 1, sy = 1, angle = 0;    // rotated
    };
    std::vector<DrawnGraph> drawnGraphs_;
    // Draws `graph` as g says, with the blend and filter rules of inline graphs.
    void DrawGraph(const DrawnGraph& g, int graph) const;
    // The graph g drew from, if it is still the one its icon number or image
    // name gives (-1 otherwise).
    int ReplayedGraph(const DrawnGraph& g) const;
    PassInputs drawnInputs_;
    double drawnProgress_ = 0;
    bool drawnToEnd_ = false;
    bool drawnValid_ = false;
    bool recording_ = false;
    // Set by a pass that changed what the next pass does (a speed mark, stop,
    // sound, report or progress raised) or drew what cannot be replayed.
    bool passChanged_ = false;
    // Set by a pass that an annotated text's typing cut short.
    bool passStopped_ = false;

    // The sums of a MeasureDrawCost pass (null in every other pass).
    struct CostSum {
        double area = 0;  // pixels^2 of the cells placed
        double unit = 1;  // pixels^2 of a single-byte character's cell at the game's font size
        // The scale the cells are drawn at (at least 1) and the screen's
        // sides, which a drawn cell's sides pass only as far as they were
        // already that long unscaled.
        double scaleX = 1, scaleY = 1;
        double weight = 1;  // kScaledCellWeight when the text is drawn zoomed or turned
        bool turned = false;  // each cell weighs kTurnedGlyphCells more
        // A pixel drawn over another: kTurnedPixelWeight when turned, at least
        // kScaledCellWeight when drawn at a scale but 1.
        double pixelWeight = 1;
        double screenW = 0, screenH = 0;
        // The pixels of cells laid over other cells (kPixelsPerCell): each
        // tile of kTileSide pixels square sums the pixels of the cells over
        // it, and what passes its own area is drawn over.
        std::unordered_map<uint64_t, double> tiles;
        double overdrawn = 0;
        uint64_t lastKey = 0;
        double* lastTile = nullptr;  // tiles[lastKey] (a map's elements stay put)
        // The charge so far, in cells: the cells, the bytes walked, or the
        // bytes and the pixels drawn over, whichever weighs most.
        double Weighs() const;
        int64_t limit = 0;
        int64_t walked = 0;
        bool over = false;
        // The font handles the cache would hold; once it has dropped them,
        // each handle made again is charged (kFontHandleCells).
        FontModel* fonts = nullptr;
        int64_t handles = 0;
    };
    CostSum* cost_ = nullptr;
    // Notes a font handle the pass asks the cache for (GetFontHandle's
    // arguments) in the measuring pass's copy of the cache.
    void CountFont(int slot, int size, int edge, int smoothing) const;
    // Adds `times` cells of w x h pixels (before the pass's scale) to the sum,
    // each cell weighing `weight` cells (its pixels are drawn `times` times).
    void Charge(double w, double h, int times = 1, int weight = 1);
    // Adds a drawn cell of w x h pixels (at the pass's scale) at the pen to
    // the tiles, and the pixels it lays over others to `overdrawn`.
    void Overdraw(double w, double h, int times);
    // Adds `times` cells of a string `width` wide drawn with `font` (its
    // outline, if any, around it).
    void ChargeString(int width, int font, int times, int weight = 1);

    // Values of one pass.
    struct Pass {
        int LineMaxSize = 0;
        int LetterSpacing = 0;
        uint8_t InstantDisplay = 0;
        bool DrawFlag = false;
        int LaidOutCount = 0;
        int CharLength = 0;
        double Angle = 0.0;
        int ShadowOffset = 0;
        int Alignment = 0;
        double RateX = 1.0, RateY = 1.0;
        int FontSmoothing = 1;
        int LineSpacing = -1000000;
        int IconScale = 100;
        int VScale = 2;
        int XBase = 0;
        int CharGap = 0;
        int AnnotationColour = 13;
        int AnnotationSize = 0;
    };
    // Applies the mark at Cursor; `current` becomes "\" for a backslash mark.
    void Layout(Pass& p, std::string& current);
    void LineFeed(Pass& p);
    // Draws and advances one character (the bytes of `ch`) at the pen.
    void DrawCharacter(Pass& p, int start, std::string_view ch);
    // Draws the string at pen-relative (x, y) in the pass's form, moved by
    // (shift, shift) screen pixels after any rotation (shadows).
    int DrawAt(const Pass& p, double x, double y, std::string_view s, uint32_t colour, uint32_t edge, int font,
               int shift = 0);
    void Inline(Pass& p, int code);   // icons and images
    void Sound(Pass& p, int markStart);
    void Ruby(Pass& p, int markStart);
    // `g` names the graph (icon or image and part) for a replay; PlaceGraph fills in the rest.
    void PlaceGraph(Pass& p, DrawnGraph g, int graph, int w, int h, int markStart);
    void WrapCount(Pass& p, int start, std::string_view ch, int font);
    void RebuildColours();
    uint32_t ColourAt(int index) const;
    int Font(const Pass& p, int size) const;
    int AlignOffset(const Pass& p) const;
    std::string LocationText() const;
    void ReportOnce(const std::string& l1, const std::string& l2, const std::string& l3);
    std::string reported_;  // the reports made for this text
};
