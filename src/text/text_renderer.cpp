#include "text/text_renderer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <string_view>
#include <unordered_map>

#include "base/errors.h"
#include "base/format.h"
#include "base/textutil.h"
#include "catalogue/catalogue.h"
#include "base/game_ini.h"
#include "data/run_state.h"
#include "data/database.h"
#include "data/file_access.h"
#include "data/gamedat.h"
#include "data/variables.h"
#include "data/variables_env.h"
#include "platform/kit_font.h"
#include "platform/kit_graph.h"
#include "platform/kit_handles.h"
#include "text/font_cache.h"
#include "text/text_codes.h"
#include "text/text_services.h"

namespace {

int Sys(int n) { return LiveVariables().GetSystemVariable(n); }

uint8_t ByteAt(const std::string& s, int i) {
    return i >= 0 && i < static_cast<int>(s.size()) ? static_cast<uint8_t>(s[static_cast<size_t>(i)]) : 0;
}

int Digits(const std::string& s, int pos, int n) {
    return pos < 0 ? 0 : textcode::DecodeDigits(s, static_cast<size_t>(pos), n);
}

// Draws kept for replay; a pass that draws more (a long rotated text, drawn
// without the clip test) walks its text every time.
constexpr size_t kMaxReplayedDraws = 1 << 16;

template <typename T>
void GrowTo(SharedVector<T>& v, int index) {
    v.GrowTo(index);
}

// The whole-pixel part of a place (truncated, as a cast would), held to the
// int range: a text placed or zoomed past it lies as far off the screen as an
// int can say. NaN gives 0.
int Whole(double v) {
    if (!(v == v)) return 0;
    return static_cast<int>(std::clamp(v, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

// What a cell drawn with no clip test weighs in a draw cost, against one that
// the clip test passes over when it lies off the screen: ruby bases and
// annotations are drawn wherever they lie, an annotation as one string whose
// whole raster is made every frame. Weighed so, the load's text budget pays
// for about 0.2 s of such drawing a frame (bench/text_bench.cpp
// BM_LoadRubyTextPictures: three texts of 8 KB of annotation at 128 load, the
// load and 20 frames take 4 s); weighed as plain cells, three texts of 32 KB
// loaded and the load and 20 frames took 18 s.
constexpr int kUnclippedCellWeight = 4;
// How many times a plain cell of the same area (or a byte walked) a cell of a
// text drawn at a zoom other than 100% weighs. A zoomed glyph goes through
// the kit's scaled drawing: a small one costs some 2.5 times a plain glyph
// (40 texts of 4,600 stacked glyphs, the load and 12 frames: 6.4 s at 101%,
// 2.6 s at 100%), a large one about what a plain glyph as large costs, some
// 1.5 ns a pixel, which is several times the rate the budget is set by
// (bench/text_bench.cpp BM_ZoomedStackedTextFrames). Weighed five times, a
// load's budget of zoomed text draws in some 0.3 s a frame at any zoom.
constexpr int kScaledCellWeight = 5;

// The rate a pass draws glyphs at on top of its own: fonts kept at half size
// (a resolution of 200% or more) are drawn twice as large.
int HalfSizeFontRate(const Game_FontCache& fc) { return fc.ResolutionPercent / 100 >= 2 ? 2 : 1; }

// A stretch ends at this many bytes (or at a control mark).
constexpr int kStretchBytes = 512;

// The decimal number of the digits at pos (at most maxDigits of them; 0 when
// none), saturated at INT_MAX as the expansion's numbers are.
int DecimalAt(const std::string& s, size_t pos, size_t maxDigits = std::string::npos) {
    int64_t v = 0;
    for (size_t i = pos; i < s.size() && i - pos < maxDigits && s[i] >= '0' && s[i] <= '9'; ++i)
        v = std::min<int64_t>(v * 10 + (s[i] - '0'), INT_MAX);
    return static_cast<int>(v);
}

}  // namespace

// A table is listed, by a hash of its text, from when it is made until the
// last renderer holding it lets it go.
struct Game_TextRenderer::StretchTable : std::enable_shared_from_this<StretchTable> {
    size_t hash = 0;
    PassInputs key;  // the layout settings (CurrentInputs without what only places the draws)
    TextBuffer text;
    std::vector<Stretch> stretches;  // by start; they never overlap
    static std::unordered_multimap<size_t, StretchTable*>& All() {
        static std::unordered_multimap<size_t, StretchTable*> tables;
        return tables;
    }
    // The table found last: the renderers of one show find it without reading the text.
    static StretchTable*& Last() {
        static StretchTable* last = nullptr;
        return last;
    }
    ~StretchTable() {
        if (Last() == this) Last() = nullptr;
        auto& all = All();
        for (auto it = all.find(hash); it != all.end() && it->first == hash; ++it)
            if (it->second == this) {
                all.erase(it);
                break;
            }
    }
};

// The stretch a pass is keeping while it walks.
struct Game_TextRenderer::StretchWalk {
    bool active = false;
    bool clean = true;  // false: it met what a pass over it could not repeat
    Stretch s;
    int charStart = 0;  // start of the character being read
    void Note(int y, int x) {
        if (s.yMin > s.yMax) {
            s.yMin = s.yMax = y;
            s.xMin = s.xMax = x;
            return;
        }
        s.yMin = std::min(s.yMin, y);
        s.yMax = std::max(s.yMax, y);
        s.xMin = std::min(s.xMin, x);
        s.xMax = std::max(s.xMax, x);
    }
};


int ClampFontSize(int size) {
    const int scale = std::max(1, varenv::ScreenS());
    const bool old9x = RunState().osPlatformId < 2;
    if (scale >= 2) {
        if (old9x) {
            switch (size) {
                case 4: size = 3; break;
                case 5: size = 6; break;
                case 9: size = 8; break;
                case 11: size = 10; break;
                case 13: size = 12; break;
                default: break;
            }
        }
        return std::min(std::max(size, 2), 128 / scale);
    }
    const int lower = GameDataVersion() < 220 ? 7 : 4;
    if (old9x) {
        switch (size) {
            case 8: size = 7; break;
            case 10: case 11: size = 9; break;
            case 13: size = 12; break;
            case 18: size = 17; break;
            case 22: size = 21; break;
            case 26: size = 25; break;
            default: break;
        }
    }
    return std::min(std::max(size, lower), 128);
}

Game_TextRenderer::Game_TextRenderer() : DefaultAnnotationSize(Sys(23)) {
    KitSetDefaultFontType(34);
    KitSetDefaultFontThickness(5);
}

void Game_TextRenderer::ResetLayout() {
    LaidOutText = SourceText;
    LineWidths.clear();
    LineTops.clear();
    LineHeights.clear();
    MaxLineWidth = MaxLineWidthRaw = 0;
    if (ShowAll == 0) {
        PreviousProgress = 0;
        Progress = 0;
    } else {
        Progress = 1000000;
    }
    WorkingText = SourceText;
    PauseStopPos = PauseFrames = WaitStopPos = UncountedBytes = 0;
    WaitingForKey = AutoClose = 0;
    DrawnToEnd = 0;
    {
        // A stray match (bytes 01 02 0E inside other bytes) only makes the
        // window wait for the drawing to reach the end, which it does anyway.
        const char pause[] = {'\x01', '\x02', static_cast<char>(textcode::kMarkPause)};
        const char wait[] = {'\x01', '\x02', static_cast<char>(textcode::kMarkWaitKey)};
        HasStops = WorkingText.find(std::string_view(pause, 3)) != std::string::npos ||
                   WorkingText.find(std::string_view(wait, 3)) != std::string::npos;
    }
    if (WorkingText.size() >= 3) {
        const size_t p = WorkingText.find(std::string_view("\x01\x06\x0C", 3));
        if (p != std::string::npos) {
            const double cap = (static_cast<double>(p) + 1) * 30 / std::max(1, varenv::FrameMultiplier());
            Speed = std::max(1.0, std::min(Speed, cap));
        }
    }
    DefaultAnnotationSize = Sys(23);
    SpeedMarks.clear();
    SoundMarks.clear();
    reported_.clear();
    drawnValid_ = false;
    drawn_.clear();
    drawnGraphs_.clear();
    walks_.reset();
    walksText_.clear();
}

void Game_TextRenderer::RecordLineMetrics(int lineMaxSize) {
    GrowTo(LineWidths, Line);
    GrowTo(LineTops, Line);
    GrowTo(LineHeights, Line);
    GrowTo(LineWidthsRaw, Line);
    if (Line < 0) return;
    const int ds = std::max(1, DoubleScale);
    const int w = PenX * 2 / ds;
    const size_t line = static_cast<size_t>(Line);
    if (LineWidths[line] < w) {
        LineWidths.Set(line, w);
        LineWidthsRaw.Set(line, PenX);
        MaxLineWidth = std::max(MaxLineWidth, w);
        MaxLineWidthRaw = std::max(MaxLineWidthRaw, PenX);
    }
    LineTops.Set(line, PenY * 2 / ds);
    LineHeights.Set(line, lineMaxSize);
}

void Game_TextRenderer::MeasureText(int& width, int& height) {
    // Metrics that come out as they were stay shared with the renderers that
    // share them (copies of a text picture's renderer).
    SharedVector<int>* const metrics[] = {&LineWidths, &LineTops, &LineHeights, &LineWidthsRaw};
    const SharedVector<int> before[] = {LineWidths, LineTops, LineHeights, LineWidthsRaw};
    if (GameDataVersion() >= 340) LineWidths.clear();
    Draw(1.0, 1.0, false, 0.0);
    for (size_t i = 0; i < std::size(before); ++i)
        if (metrics[i]->buffer() != before[i].buffer() && metrics[i]->vec() == before[i].vec()) *metrics[i] = before[i];
    width = 0;
    height = 0;
    for (int w : LineWidths) width = std::max(width, w);
    for (size_t i = 0; i < LineHeights.size() && i < LineTops.size(); ++i)
        height = std::max(height, LineHeights[i] + LineTops[i]);
}

Game_TextRenderer::DrawCost Game_TextRenderer::MeasureDrawCost(int64_t limit, FontModel* fonts, double scaleX,
                                                                double scaleY, bool turned) {
    CostSum sum;
    FontModel fresh;
    sum.fonts = fonts ? fonts : &fresh;
    sum.limit = std::max<int64_t>(limit, 0);
    // A scale that is not a number weighs as the largest: every cell as wide
    // and high as the screen.
    auto atLeastOne = [](double s) { return std::isnan(s) ? HUGE_VAL : std::max(1.0, std::abs(s)); };
    // The pass draws at the zoom times the font resolution (fonts kept at
    // half size are drawn twice as large, through the scaled drawing), and
    // cells and pixels weigh at that rate.
    const int f = HalfSizeFontRate(FontCache());
    const double rateX = scaleX * f, rateY = scaleY * f;
    sum.scaleX = atLeastOne(rateX);
    sum.scaleY = atLeastOne(rateY);
    sum.weight = rateX == 1.0 && rateY == 1.0 && !turned ? 1.0 : kScaledCellWeight;
    sum.turned = turned;
    sum.pixelWeight = turned ? kTurnedPixelWeight : 1.0;
    // Glyphs drawn at any rate but 1 (a zoom, a half-size font) all go
    // through the scaled drawing, which blends each pixel it draws over at
    // that weight (stacked glyphs at 101% drew some 4 times slower a frame
    // than at 100%, where only their cells weighed more).
    if (rateX != 1.0 || rateY != 1.0) sum.pixelWeight = std::max(sum.pixelWeight, double{kScaledCellWeight});
    sum.screenW = std::max(1, varenv::ScreenW());
    sum.screenH = std::max(1, varenv::ScreenH());
    cost_ = &sum;
    Draw(1.0, 1.0, false, 0.0);
    cost_ = nullptr;
    DrawCost out;
    out.walked = sum.walked;
    out.fontHandles = sum.handles;
    out.complete = !sum.over;
    const double weighs = std::ceil(sum.Weighs());
    out.charge = weighs >= 9.0e18 ? INT64_MAX : static_cast<int64_t>(weighs);
    if (sum.over) out.charge = std::max(out.charge, sum.limit + 1);
    return out;
}

double Game_TextRenderer::CostSum::Weighs() const {
    const double cells = area / std::max(1.0, unit);
    // The bytes walked weigh as zoomed cells too: each glyph of a zoomed
    // text goes through the scaled drawing, however small it is.
    const double bytes = static_cast<double>(walked) * weight;
    // Pixels drawn over others weigh on top of the bytes walked (each glyph
    // costs its walk and its pixels): a text of large glyphs laid over each
    // other pays for every one it draws, while glyphs side by side keep the
    // charge they had by cells or bytes.
    return std::max({cells, bytes, static_cast<double>(walked) + overdrawn * pixelWeight / kPixelsPerCell});
}

void Game_TextRenderer::Charge(double w, double h, int times, int weight) {
    if (!cost_ || !(w > 0) || !(h > 0)) return;
    // A zoomed glyph covers its cell times the zoom, clipped to the screen;
    // a cell is never weighed below its unscaled size.
    w = std::max(w, std::min(w * cost_->scaleX, cost_->screenW));
    h = std::max(h, std::min(h * cost_->scaleY, cost_->screenH));
    if (cost_->turned) {
        // The box a turned cell covers, at its largest (45 degrees).
        const double side = (w + h) / std::sqrt(2.0);
        w = std::max(w, std::min(side, cost_->screenW));
        h = std::max(h, std::min(side, cost_->screenH));
    }
    cost_->area += (w * h * weight * cost_->weight + (cost_->turned ? kTurnedGlyphCells : 0.0) * cost_->unit) * times;
    if (cost_->Weighs() > static_cast<double>(cost_->limit)) cost_->over = true;
    if (!cost_->over) Overdraw(w, h, times);
    if (cost_->Weighs() > static_cast<double>(cost_->limit)) cost_->over = true;
}

void Game_TextRenderer::Overdraw(double w, double h, int times) {
    CostSum& sum = *cost_;
    // The cell's place: the pen at the pass's scale (far places held to a
    // range the tiles can number).
    auto place = [](double pen, double scale) {
        const double v = pen * scale;
        return std::isnan(v) ? 0.0 : std::clamp(v, -1.0e12, 1.0e12);
    };
    const double x0 = place(PenX, sum.scaleX), y0 = place(PenY, sum.scaleY);
    const double side = kTileSide;
    const int64_t tx0 = static_cast<int64_t>(std::floor(x0 / side)), ty0 = static_cast<int64_t>(std::floor(y0 / side));
    const int64_t tx1 = static_cast<int64_t>(std::floor((x0 + w) / side)),
                  ty1 = static_cast<int64_t>(std::floor((y0 + h) / side));
    if (!(w < 1.0e9 && h < 1.0e9) || (tx1 - tx0 + 1) * (ty1 - ty0 + 1) > kMaxCellTiles) {
        sum.overdrawn += w * h * times;
        return;
    }
    for (int64_t ty = ty0; ty <= ty1; ++ty)
        for (int64_t tx = tx0; tx <= tx1; ++tx) {
            const double cw = std::min(x0 + w, (tx + 1) * side) - std::max(x0, tx * side);
            const double ch = std::min(y0 + h, (ty + 1) * side) - std::max(y0, ty * side);
            if (!(cw > 0) || !(ch > 0)) continue;
            const uint64_t key = (static_cast<uint64_t>(tx) << 32) ^ static_cast<uint64_t>(ty & 0xFFFFFFFF);
            // A cell drawn twice (its shadow, a pixel off) fills a tile twice
            // over before it is drawn over.
            const double room = side * side * times;
            // Glyphs side by side mostly fall in the tile the last one did.
            if (key != sum.lastKey || !sum.lastTile) {
                sum.lastTile = &sum.tiles[key];
                sum.lastKey = key;
            }
            double& covered = *sum.lastTile;
            const double before = std::max(covered, room);
            covered += cw * ch * times;
            sum.overdrawn += std::max(covered, room) - before;
        }
}

void Game_TextRenderer::CountFont(int slot, int size, int edge, int smoothing) const {
    if (!cost_) return;
    // The cache's key, as GetFontHandle clamps it.
    const Game_FontCache& fc = FontCache();
    const int index = smoothing == 0 ? 0 : (smoothing == 1 ? 1 : std::clamp(fc.SmoothingDefault, 0, 1));
    const uint64_t key = (static_cast<uint64_t>(std::clamp(slot, 0, 4)) << 40) |
                         (static_cast<uint64_t>(std::clamp(edge, 0, 9)) << 36) |
                         (static_cast<uint64_t>(index) << 32) | static_cast<uint32_t>(std::clamp(size, 1, 4096));
    FontModel& m = *cost_->fonts;
    if (m.keys.count(key)) return;
    if (m.keys.size() > 100) {
        m.keys.clear();
        m.dropped = true;
    }
    m.keys.insert(key);
    if (!m.dropped) return;
    ++cost_->handles;
    cost_->area += kFontHandleCells * cost_->unit;
    if (cost_->Weighs() > static_cast<double>(cost_->limit)) cost_->over = true;
}

void Game_TextRenderer::ChargeString(int width, int font, int times, int weight) {
    if (width <= 0) return;
    // An outline widens the raster by its width on every side, and the
    // draw blends that raster twice: the outline, then the glyph over it.
    const int edge = EdgeWidth != 0 ? std::max(0, KitGetFontEdgeSize(font)) : 0;
    Charge(width + 2.0 * edge, KitGetFontSize(font) + 2.0 * edge, EdgeWidth != 0 ? 2 * times : times, weight);
}

void Game_TextRenderer::RebuildColours() {
    ColoursDirty = 0;
    Game_Database& db = SystemDatabase();
    const int count = std::max(0, db.DataCount(12));
    Colours.assign(static_cast<size_t>(count), 0);
    for (int i = 0; i < count; ++i) {
        int rgb[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            const int32_t* cell = db.NumberCellPointer(12, i, k);
            rgb[k] = cell ? std::max(0, *cell) : 0;
        }
        Colours[static_cast<size_t>(i)] = KitMakeColor(rgb[0], rgb[1], rgb[2]);
    }
}

uint32_t Game_TextRenderer::ColourAt(int index) const {
    if (index < 0 || index >= static_cast<int>(Colours.size())) return KitMakeColor(0, 0, 0);
    return Colours[static_cast<size_t>(index)];
}

int Game_TextRenderer::Font(const Pass& p, int size) const {
    CountFont(FontSlot, size * DoubleScale / 2, EdgeWidth, p.FontSmoothing);
    return FontCache().GetFontHandle(FontSlot, size * DoubleScale / 2, Sys(125), EdgeWidth, p.FontSmoothing);
}

int Game_TextRenderer::AlignOffset(const Pass& p) const {
    const int raw = Line >= 0 && Line < static_cast<int>(LineWidthsRaw.size()) ? LineWidthsRaw[Line] : 0;
    return Whole((MaxLineWidthRaw - raw) * p.Alignment * p.RateX * 0.5);
}

std::string Game_TextRenderer::LocationText() const {
    // The place in the form of every process mark (a map event's names its
    // map); the line is always given.
    std::string s = Translate("処理地点:【");
    if (MapEventId != -1) {
        s += TranslateFormat("マップEv %d ", {MapEventId});
        if (MapId != -1) s += TranslateFormat("マップ %d ", {MapId});
    }
    if (CommonEventId != -1) s += TranslateFormat("コモンEv %d ", {CommonEventId});
    s += TranslateFormat("行 %d 】", {LineNumber});
    return s;
}

// Boxes raised from the per-frame passes are shown once per text and message.
// A pass while a load waits for its rebuild has its reports held until the
// rebuild is done (base/errors.h); a report that is dropped (the game is left
// behind) is not noted, and a later pass makes it.
void Game_TextRenderer::ReportOnce(const std::string& l1, const std::string& l2, const std::string& l3) {
    if (cost_) return;  // a cost is measured quietly
    const std::string key = l1 + '\x1f' + l2;
    if (reported_.find(key) != std::string::npos) return;
    passChanged_ = true;
    if (!ErrorReportTakenNow()) return;
    reported_ += key + '\x1e';
    ShowErrorBox(true, l1, l2, l3);
}

Game_TextRenderer::PassInputs Game_TextRenderer::CurrentInputs(double rateX, double rateY, double angle) const {
    PassInputs in;
    in.rateX = rateX;
    in.rateY = rateY;
    in.angle = angle;
    in.originX = OriginX;
    in.originY = OriginY;
    in.speed = Speed;
    in.pauseStopPos = PauseStopPos;
    in.waitStopPos = WaitStopPos;
    in.paused = PauseFrames > 0;
    in.waiting = WaitingForKey != 0;
    static constexpr int kSys[] = {8, 11, 21, 23, 125, 157, 158, 159};
    for (size_t i = 0; i < std::size(kSys); ++i) in.sys[i] = Sys(kSys[i]);
    in.screenS = varenv::ScreenS();
    in.screenW = varenv::ScreenW();
    in.screenH = varenv::ScreenH();
    in.tile = varenv::TileSize();
    in.version = GameDataVersion();
    const Data_GameDat& gd = GameDat();
    in.spacingMode = gd.Byte(35);
    in.tileSetting = gd.Byte(0);
    const Game_FontCache& fc = FontCache();
    in.resolution = fc.ResolutionPercent;
    in.smoothing = fc.SmoothingDefault;
    in.codePage = fc.CodePage;
    in.fonts = Game_FontCache::Generation();
    in.oldText = RunState().oldTextMode;
    in.platform = RunState().osPlatformId;
    in.softMode = SoftModeFlag;
    in.defaultAnnotation = DefaultAnnotationSize;
    in.choiceMode = ChoiceMode;
    in.colourCount = SystemDatabase().DataCount(12);
    in.sharpAfterImages = SharpFilterAfterImages;
    in.defaultFilter = TextHooks().defaultDrawFilter;
    return in;
}

Game_TextRenderer::StretchTable* Game_TextRenderer::Walks(const PassInputs& inputs) {
    PassInputs key = inputs;
    key.rateX = key.rateY = key.angle = 0;
    key.originX = key.originY = 0;
    key.speed = 0;
    key.pauseStopPos = key.waitStopPos = 0;
    key.paused = key.waiting = false;
    key.screenW = key.screenH = 0;
    key.sharpAfterImages = key.defaultFilter = 0;
    if (walks_ && walks_->key == key && walksText_.buffer() == WorkingText.buffer()) return walks_.get();
    walks_.reset();
    walksText_ = WorkingText;
    const std::string& text = WorkingText.str();
    StretchTable* found = StretchTable::Last();
    if (!found || !(found->key == key) || found->text.buffer() != WorkingText.buffer()) {
        found = nullptr;
        const size_t hash = std::hash<std::string_view>{}(text);
        auto& all = StretchTable::All();
        for (auto it = all.find(hash); it != all.end() && it->first == hash; ++it) {
            StretchTable* t = it->second;
            if (t->key == key && (t->text.buffer() == WorkingText.buffer() || t->text.str() == text)) {
                found = t;
                break;
            }
        }
        if (!found) {
            walks_ = std::make_shared<StretchTable>();
            walks_->hash = hash;
            walks_->key = key;
            walks_->text = WorkingText;
            all.emplace(hash, walks_.get());
            found = walks_.get();
        }
    }
    if (!walks_) walks_ = found->shared_from_this();
    StretchTable::Last() = found;
    return walks_.get();
}

Game_TextRenderer::WalkState Game_TextRenderer::StateOf(const Pass& p) const {
    WalkState w;
    w.cursor = Cursor;
    w.penX = PenX;
    w.penY = PenY;
    w.line = Line;
    w.uncounted = UncountedBytes;
    w.colour = ColourIndex;
    w.fontSlot = FontSlot;
    w.edgeWidth = EdgeWidth;
    w.fontSize = FontSize;
    w.edgeColour = EdgeColour;
    w.shadowColour = ShadowColour;
    w.doubleScale = DoubleScale;
    w.lineMaxSize = p.LineMaxSize;
    w.letterSpacing = p.LetterSpacing;
    w.instant = p.InstantDisplay;
    w.laidOut = p.LaidOutCount;
    w.shadowOffset = p.ShadowOffset;
    w.alignment = p.Alignment;
    w.smoothing = p.FontSmoothing;
    w.lineSpacing = p.LineSpacing;
    w.iconScale = p.IconScale;
    w.vScale = p.VScale;
    w.xBase = p.XBase;
    w.charGap = p.CharGap;
    w.annotationColour = p.AnnotationColour;
    w.annotationSize = p.AnnotationSize;
    return w;
}

// Whether this pass, come to the stretch's start in its entry state, would
// read its characters without stopping, raising the progress or drawing any
// of them: typed, no pause or key wait inside, the line ends inside it add
// their spacing as when it was kept, and every character fails the clip test.
bool Game_TextRenderer::Passable(const Stretch& s, const Pass& p) const {
    if (static_cast<int64_t>(Progress) < static_cast<int64_t>(s.end) - s.uncounted) return false;
    if (PauseFrames > 0 && s.lastStart >= PauseStopPos - 1) return false;
    if (WaitingForKey && WaitStopPos < s.end) return false;
    for (int l = s.entry.line; l < s.line; ++l)
        if (l < 0 || l >= static_cast<int>(LineHeights.size()) || LineHeights[static_cast<size_t>(l)] == 0) return false;
    if (s.yMin > s.yMax) return true;
    const int S = std::max(1, varenv::ScreenS());
    const int W = varenv::ScreenW() / S * S, H = varenv::ScreenH() / S * S;
    const int tile = varenv::TileSize();
    const int fs = s.entry.fontSize;
    // The clip test's terms at both ends; every character's lies between.
    auto range = [](int a, int b, double rate, float origin) {
        const int64_t ta = int64_t{Whole(a * rate)} + Whole(origin);
        const int64_t tb = int64_t{Whole(b * rate)} + Whole(origin);
        return std::pair{std::min(ta, tb), std::max(ta, tb)};
    };
    const auto [top0, top1] = range(s.yMin, s.yMax, p.RateY, OriginY);
    if (top0 >= H || top1 <= -(int64_t{Whole(fs * p.RateY)} + 2 * tile) * S) return true;
    // The alignment offset is 0 only for left-aligned text.
    if (s.entry.alignment != 0) return false;
    const auto [left0, left1] = range(s.xMin, s.xMax, p.RateX, OriginX);
    return left0 >= W || left1 <= -(int64_t{Whole(fs * p.RateX)} + 2 * tile) * S;
}

void Game_TextRenderer::Draw(double rateX, double rateY, bool drawFlag, double angle) {
    if (SourceText.empty()) return;
    if (SourceText != LaidOutText || WorkingText.empty()) ResetLayout();
    if (GameDataVersion() < 230) angle = 0.0;
    Game_FontCache& fc = FontCache();
    const int f = HalfSizeFontRate(fc);
    Pass p;
    p.RateX = rateX * f;
    p.RateY = rateY * f;
    p.DrawFlag = drawFlag;
    p.Angle = angle;
    // A pass that cannot differ from the last drawing pass draws what it drew.
    const bool record = drawFlag && ReplayUnchangedPasses && WrapUnits < 1 && WrapPixels < 1;
    PassInputs inputs;
    if (record) {
        inputs = CurrentInputs(rateX, rateY, angle);
        if (drawnValid_ && !ColoursDirty && inputs == drawnInputs_ &&
            (Progress == drawnProgress_ || (drawnToEnd_ && Progress >= drawnProgress_)) &&
            std::all_of(drawnGraphs_.begin(), drawnGraphs_.end(),
                        [this](const DrawnGraph& g) { return ReplayedGraph(g) > 0; })) {
            size_t next = 0;
            auto graphsBefore = [&](size_t strings) {
                for (; next < drawnGraphs_.size() && drawnGraphs_[next].afterStrings <= strings; ++next) {
                    const DrawnGraph& g = drawnGraphs_[next];
                    int graph = ReplayedGraph(g), view = -1;
                    if (g.part != 0) {
                        int x = g.x, y = g.y;
                        if (g.part == 2) {
                            const int index = (Sys(28) / g.wait) % g.cells;
                            x = (index % g.cols) * g.w;
                            y = (index / g.cols) * g.h;
                        }
                        graph = view = KitDeriveGraph(x, y, g.w, g.h, graph);
                    }
                    DrawGraph(g, graph);
                    if (view > 0) KitDeleteHandle(view);
                }
            };
            for (size_t i = 0; i < drawn_.size(); ++i) {
                graphsBefore(i);
                const DrawnString& d = drawn_[i];
                DrawAt(p, d.x, d.y, d.s, d.colour, d.edge, d.font, d.shift);
            }
            graphsBefore(drawn_.size());
            return;
        }
    }
    drawnValid_ = false;
    ++LayoutPasses;
    recording_ = record;
    passChanged_ = false;
    passStopped_ = false;
    if (record) {
        drawn_.clear();
        drawnGraphs_.clear();
    }
    if (ColoursDirty) RebuildColours();
    Cursor = 0;
    ColourIndex = 0;
    FontSlot = 0;
    EdgeWidth = 0;
    FontSize = ClampFontSize(Sys(8));
    EdgeColour = ShadowColour = -1;
    fc.GetFontHandle(0, FontSize, Sys(125), 0, -1);
    PenX = PenY = Line = UncountedBytes = 0;
    DoubleScale = 2 * std::max(1, varenv::ScreenS());
    p.ShadowOffset = Sys(21);
    p.FontSmoothing = fc.SmoothingDefault;
    p.VScale = RunState().oldTextMode == 1 ? 2 : DoubleScale;
    p.CharGap = Sys(157);
    p.AnnotationSize = DefaultAnnotationSize;
    if (fc.ResolutionPercent == 200) {
        DoubleScale = std::max(1, DoubleScale / 2);
        p.VScale = std::max(1, p.VScale / 2);
    }
    if (cost_) {
        // The unit is the cell at the font size a game starts with (set by
        // its screen, as Game_State::ResetScreenDefaults sets it), not at the
        // size the game has set since: a save carries that size, and a text
        // drawn larger costs what it draws whatever the save says.
        const int screenWidth = varenv::ScreenW() / std::max(1, varenv::ScreenS());
        const int startSize = screenWidth < 640 ? 12 : (screenWidth < 800 ? 22 : 28);
        // At the pass's rate: fonts kept at half size are weighed drawn.
        const double base = static_cast<double>(ClampFontSize(startSize)) * DoubleScale * f / 2;
        cost_->unit = base * base / 2;
        CountFont(0, FontSize, 0, -1);  // the handle asked for above
    }
    const int n = static_cast<int>(WorkingText.size());
    std::string current;
    bool stopped = false;
    // Stretches of plain text: kept by drawing passes of text pictures, passed
    // over where they lie off the screen (and only then: rotated text has no
    // clip test).
    StretchTable* const walks = record && !ChoiceMode && PassOverStretches ? Walks(inputs) : nullptr;
    const bool passOver = walks && p.Angle == 0.0 && std::isfinite(p.RateX) && std::isfinite(p.RateY);
    StretchWalk keeping;
    StretchWalk* const outerStretch = stretch_;
    stretch_ = walks ? &keeping : nullptr;
    size_t next = 0;     // the first stretch at or after the cursor
    int inside = 0;      // the end of a kept stretch this pass reads through
    auto snapshot = [&] {
        Stretch& s = keeping.s;
        s.end = Cursor;
        s.uncounted = UncountedBytes;
        s.penX = PenX;
        s.penY = PenY;
        s.line = Line;
        s.lineMaxSize = p.LineMaxSize;
        s.laidOut = p.LaidOutCount;
    };
    auto keep = [&] {
        keeping.active = false;
        Stretch& s = keeping.s;
        if (!keeping.clean || s.end <= s.entry.cursor) return;
        std::vector<Stretch>& all = walks->stretches;
        auto at = std::lower_bound(all.begin(), all.end(), s.entry.cursor,
                                   [](const Stretch& a, int c) { return a.entry.cursor < c; });
        if (at != all.end() && at->entry.cursor == s.entry.cursor) *at = s;
        else all.insert(at, s);
        next = static_cast<size_t>(std::lower_bound(all.begin(), all.end(), Cursor,
                                                    [](const Stretch& a, int c) { return a.entry.cursor < c; }) -
                                   all.begin());
    };
    while (Cursor < n) {
        if (cost_) {
            cost_->walked = std::max<int64_t>(cost_->walked, Cursor);
            if (cost_->Weighs() > static_cast<double>(cost_->limit)) cost_->over = true;
            if (cost_->over) break;
        }
        if (walks) {
            std::vector<Stretch>& all = walks->stretches;
            const bool mark = WorkingText[static_cast<size_t>(Cursor)] == '\x01';
            while (next < all.size() && all[next].entry.cursor < Cursor) ++next;
            const bool known = next < all.size() && all[next].entry.cursor == Cursor;
            if (keeping.active) {
                // The characters read so far make the stretch.
                snapshot();
                keeping.s.lastStart = keeping.charStart;
                if (mark || known || Cursor - keeping.s.entry.cursor >= kStretchBytes) keep();
            }
            if (!keeping.active && !mark && Cursor >= inside) {
                const WalkState now = StateOf(p);
                if (known && all[next].entry == now) {
                    const Stretch& s = all[next];
                    if (passOver && Passable(s, p)) {
                        Cursor = s.end;
                        UncountedBytes = s.uncounted;
                        PenX = s.penX;
                        PenY = s.penY;
                        Line = s.line;
                        p.LineMaxSize = s.lineMaxSize;
                        p.LaidOutCount = s.laidOut;
                        p.CharLength = s.end - s.lastStart;
                        continue;
                    }
                    inside = s.end;
                } else {
                    keeping = StretchWalk{};
                    keeping.active = true;
                    keeping.s.entry = now;
                }
            }
            if (keeping.active) keeping.charStart = Cursor;
        }
        if (PauseFrames > 0 && Cursor >= PauseStopPos - 1) {
            stopped = true;
            break;
        }
        const int len = std::max(1, KitGetCharBytes(WorkingText, static_cast<size_t>(Cursor)));
        const int start = Cursor;
        p.CharLength = len;
        Cursor += len;
        if (p.DrawFlag) WalkedBytes += static_cast<uint64_t>(len);
        UncountedBytes += std::max(0, len - 2);
        if (p.DrawFlag) {
            if (p.InstantDisplay) {
                const double shown = static_cast<double>(Cursor - UncountedBytes);
                if (shown > Progress) {
                    Progress = shown;
                    passChanged_ = true;
                }
            } else if (static_cast<int64_t>(Progress) + UncountedBytes < Cursor) {
                stopped = true;
                break;
            }
        }
        if (WaitingForKey && WaitStopPos < Cursor) {
            stopped = true;
            break;
        }
        const char first = WorkingText[static_cast<size_t>(start)];
        if (first == '\x01') {
            Cursor = start;
            Layout(p, current);
            if (current != "\\") continue;
            DrawCharacter(p, start, "\\");
            continue;
        }
        if (first == '\n') {
            LineFeed(p);
            continue;
        }
        if (first == '\r') continue;
        DrawCharacter(p, start, std::string_view(WorkingText).substr(static_cast<size_t>(start), static_cast<size_t>(len)));
    }
    if (keeping.active) {
        // A pass that stopped keeps the characters before the one it stopped at.
        if (!stopped) {
            snapshot();
            keeping.s.lastStart = keeping.charStart;
        }
        keep();
    }
    if (cost_ && !cost_->over) {
        cost_->walked = std::max<int64_t>(cost_->walked, Cursor);
        if (cost_->Weighs() > static_cast<double>(cost_->limit)) cost_->over = true;
    }
    stretch_ = outerStretch;
    if (p.DrawFlag) DrawnToEnd = !stopped && !passStopped_;
    if (record) {
        recording_ = false;
        drawnValid_ = !passChanged_ && drawn_.size() + drawnGraphs_.size() <= kMaxReplayedDraws;
        drawnInputs_ = inputs;
        drawnProgress_ = Progress;
        drawnToEnd_ = !stopped && !passStopped_;
        if (!drawnValid_) {
            drawn_.clear();
            drawnGraphs_.clear();
        }
    }
}

void Game_TextRenderer::LineFeed(Pass& p) {
    const int version = GameDataVersion();
    if (WrapUnits >= 1) WrapUnitCount = 0;
    if (ChoiceMode && version >= 340) {
        PenX += std::max(0, p.CharGap) + std::max(0, p.LetterSpacing);
        if (!p.DrawFlag) RecordLineMetrics(p.LineMaxSize);
    }
    PenX = p.XBase;
    if (version > 202 || p.LaidOutCount != 0) {
        if (!ChoiceMode && p.LineMaxSize == 0 && version > 202) p.LineMaxSize = FontSize;
        PenY += DoubleScale * p.LineMaxSize / 2;
    }
    const Data_GameDat& gd = GameDat();
    const int mode = static_cast<int8_t>(gd.Byte(35));
    const int setting = ChoiceMode ? Sys(159) : Sys(158);
    if (ChoiceMode) GrowTo(LineHeights, Line);
    const bool hasHeight = Line >= 0 && Line < static_cast<int>(LineHeights.size()) && LineHeights[Line] != 0;
    // A pass over a stretch checks that its line ends have heights.
    if (!hasHeight && stretch_) stretch_->clean = false;
    if (hasHeight) {
        if (mode >= 1) {
            const int spacing = p.LineSpacing != -1000000 ? p.LineSpacing : setting;
            PenY += DoubleScale * spacing / 2;
        } else if (mode == 0) {
            const int t = std::min(static_cast<int>(gd.Byte(0)), 32);
            if (p.LineSpacing != -1000000) PenY += ((DoubleScale * p.LineSpacing / 2) * t) / 32;
            else PenY += ((setting * t) / 32) * DoubleScale / 2;
        }
    }
    Line += 1;
    p.LineMaxSize = 0;
    if (!ChoiceMode) {
        p.LineMaxSize = FontSize;
        GrowTo(LineHeights, Line);
        if (!p.DrawFlag) LineHeights.Set(static_cast<size_t>(Line), FontSize * DoubleScale / 2);
    }
}

int Game_TextRenderer::DrawAt(const Pass& p, double x, double y, std::string_view s, uint32_t colour, uint32_t edge,
                              int font, int shift) {
    // x, y: pen-relative position before rates (x includes the alignment offset in screen pixels).
    if (recording_) drawn_.push_back({x, y, std::string(s), colour, edge, font, shift});
    if (p.Angle != 0.0 && GameDataVersion() >= 230) {
        const double X = x, Y = y;
        const double c = std::cos(p.Angle), sn = std::sin(p.Angle);
        return KitDrawStringRotatedToHandle(static_cast<float>(std::trunc(OriginX + X * c - Y * sn) + shift),
                                            static_cast<float>(std::trunc(OriginY + X * sn + Y * c) + shift),
                                            p.RateX, p.RateY, 0.0, 0.0, p.Angle, s, colour, font, edge);
    }
    x += shift;
    y += shift;
    if (p.RateX == 1.0 && p.RateY == 1.0)
        return KitDrawStringToHandle(Whole(OriginX + x), Whole(OriginY + y), s, colour, font,
                                     edge);
    return KitDrawStringScaledToHandle(static_cast<float>(OriginX + x), static_cast<float>(OriginY + y), p.RateX,
                                       p.RateY, s, colour, font, edge);
}

void Game_TextRenderer::DrawCharacter(Pass& p, int start, std::string_view ch) {
    p.LineMaxSize = std::max(p.LineMaxSize, FontSize);
    if (stretch_ && stretch_->active) stretch_->Note(PenY - FontSize + p.LineMaxSize, PenX);
    const int font = Font(p, FontSize);
    p.LaidOutCount += 1;
    const int len = static_cast<int>(ch.size());
    if (p.DrawFlag) {
        const int A = AlignOffset(p);
        const int V = ((p.LineMaxSize - FontSize) * p.VScale) / 2;
        bool visible = true;
        if (p.Angle == 0.0) {
            const int S = std::max(1, varenv::ScreenS());
            const int W = varenv::ScreenW() / S * S, H = varenv::ScreenH() / S * S;
            const int tile = varenv::TileSize();
            const int64_t top = int64_t{Whole((PenY - FontSize + p.LineMaxSize) * p.RateY)} + Whole(OriginY);
            const int64_t left = int64_t{A} + Whole(OriginX) + Whole(PenX * p.RateX);
            visible = top < H && top > -(int64_t{Whole(FontSize * p.RateY)} + 2 * tile) * S &&
                      left > -(int64_t{Whole(FontSize * p.RateX)} + 2 * tile) * S && left < W;
        }
        if (visible && SoftModeFlag == 0 && !KitIsFontHandleValid(font)) {
            // Not advanced here, while a pass over it would advance.
            if (stretch_) stretch_->clean = false;
            ReportOnce(TranslateFormat("次の文字がキャッシュできませんでした。サイズを小さくしてください =>　文字「%s」 フォントサイズ %d",
                                       {std::string(ch), FontSize}),
                       "", "");
            return;
        }
        if (visible) {
            const bool plain = p.RateX == 1.0 && p.RateY == 1.0 && p.Angle == 0.0;
            const double x = plain ? A + PenX : A + PenX * p.RateX;
            const double y = plain ? V + PenY : (V + PenY) * p.RateY;
            if (p.ShadowOffset != 0) {
                const uint32_t sc = ColourAt(ShadowColour);
                DrawAt(p, x, y, ch, sc, sc, font, p.ShadowOffset);
            }
            if (DrawAt(p, x, y, ch, ColourAt(ColourIndex), ColourAt(EdgeColour), font) == -1)
                ReportOnce("Can't Draw Message.", SourceText, std::string(ch));
        }
    }
    const int width = KitGetStringWidthToHandle(ch, font);
    if (cost_) ChargeString(width, font, p.ShadowOffset != 0 ? 2 : 1);
    WrapCount(p, start, ch, font);
    const int extra = (EdgeWidth != 0 && ch == " ") ? 2 : 0;
    PenX += width + extra - (DoubleScale * p.LetterSpacing) / 2 - (std::min(len, 2) * DoubleScale * p.CharGap) / 4;
    if (!p.DrawFlag) RecordLineMetrics(p.LineMaxSize);
    if (ChoiceMode) LineHeights.resize(static_cast<size_t>(std::max(0, RunState().choiceCount)), 0);
}

void Game_TextRenderer::WrapCount(Pass& p, int start, std::string_view ch, int font) {
    (void)p;
    if (WrapUnits >= 1) {
        const uint8_t b0 = ch.empty() ? 0 : static_cast<uint8_t>(ch[0]);
        int count = b0 < 0xC0 ? 1 : 2;
        if (ch.size() == 3 && b0 == 0xEF) {
            const uint8_t b1 = static_cast<uint8_t>(ch[1]), b2 = static_cast<uint8_t>(ch[2]);
            if ((b1 == 0xBD && b2 >= 0xA1 && b2 <= 0xBF) || (b1 == 0xBE && b2 >= 0x80 && b2 <= 0x9F)) count = 1;
        }
        if (WrapUnitCount + count > WrapUnits) {
            WrapBreaks.push_back(start);
            WrapUnitCount = 0;
        }
        WrapUnitCount += count;
    }
    if (WrapPixels >= 1) {
        const int w = KitGetStringWidthToHandle(ch, font);
        if (WrapPixelCount + w > WrapPixels) {
            WrapBreaks.push_back(start);
            WrapPixelCount = 0;
        }
        WrapPixelCount += w;
    }
}

void Game_TextRenderer::Layout(Pass& p, std::string& current) {
    using namespace textcode;
    const int start = Cursor;
    const int L = ByteAt(WorkingText, start + 1);
    const int code = ByteAt(WorkingText, start + 2);
    current.assign({static_cast<char>(L), static_cast<char>(code)});
    Cursor = start + 3;
    UncountedBytes += 3;
    const int pay = start + 3;
    auto skip = [&](int k) {
        Cursor += k;
        UncountedBytes += k;
    };
    auto positionTail = [&] {
        if (GameDataVersion() <= 202) p.LaidOutCount += 1;
        if (!p.DrawFlag) RecordLineMetrics(p.LineMaxSize);
    };
    const int res = std::max(100, FontCache().ResolutionPercent);
    switch (code) {
        case kMarkBackslash: current = "\\"; break;
        case kMarkColour: {
            const int count = SystemDatabase().DataCount(12);
            ColourIndex = std::min(Digits(WorkingText, pay, 3), count - 1);
            skip(4);
            break;
        }
        case kMarkFontSize:
            if (L == 5) FontSize = ClampFontSize(Digits(WorkingText, pay, 2));
            else if (L == 4) FontSize = ClampFontSize(Digits(WorkingText, pay, 1));
            p.LineMaxSize = std::max(p.LineMaxSize, FontSize);
            skip(3);
            break;
        case kMarkLineHeight: p.LineMaxSize = Digits(WorkingText, pay, 2); skip(3); break;
        case kMarkEdgeOn: EdgeWidth = 1; break;
        case kMarkEdgeOff: EdgeWidth = 0; break;
        case kMarkLetterSpacing: p.LetterSpacing = ByteAt(WorkingText, pay) - 120; skip(1); break;
        case kMarkRuby: Ruby(p, start); break;
        case kMarkInstantOff: p.InstantDisplay = 0; break;
        case kMarkSpeed: {
            int v = Digits(WorkingText, pay, 3);
            if (v == 65535 || v == 0) v = Sys(11);
            v = std::max(v, 1);
            if (p.DrawFlag) {
                auto it = SpeedMarks.find(Cursor);
                if (it == SpeedMarks.end()) {
                    it = SpeedMarks.emplace(Cursor, Progress).first;
                    passChanged_ = true;
                }
                UncountedBytes = static_cast<int>(Cursor - it->second);
                if (Speed != v) passChanged_ = true;
                Speed = v;
            }
            skip(4);
            p.LaidOutCount += 1;
            break;
        }
        case kMarkPause:
            if (p.DrawFlag && Cursor > PauseStopPos) {
                PauseStopPos = Cursor + 1;
                PauseFrames = 16;
                passChanged_ = true;
            }
            break;
        case kMarkWaitKey:
            if (p.DrawFlag && !ChoiceMode && Cursor > WaitStopPos) {
                WaitStopPos = Cursor;
                WaitingForKey = 1;
                passChanged_ = true;
            }
            break;
        case kMarkAutoClose:
            if (p.DrawFlag && !AutoClose) {
                AutoClose = 1;
                passChanged_ = true;
            }
            break;
        case kMarkFont: FontSlot = std::clamp(Digits(WorkingText, pay, 1), 0, 3); skip(2); break;
        case kMarkLineSpace: p.LineSpacing = Digits(WorkingText, pay, 2) - 1000; skip(2); break;
        case kMarkAlignLeft: p.Alignment = 0; break;
        case kMarkAlignCentre: p.Alignment = 1; break;
        case kMarkAlignRight: p.Alignment = 2; break;
        case kMarkIcon: case kMarkIconSharp: case kMarkImage: case kMarkImageSharp: Inline(p, code); break;
        case kMarkMoveX: PenX += (Digits(WorkingText, pay, 2) - 5000) * 100 / res; skip(3); positionTail(); break;
        case kMarkMoveY: PenY += (Digits(WorkingText, pay, 2) - 5000) * 100 / res; skip(3); positionTail(); break;
        case kMarkSmoothOn: p.FontSmoothing = 1; break;
        case kMarkSmoothOff: p.FontSmoothing = 0; break;
        case kMarkSetX: PenX = (Digits(WorkingText, pay, 2) - 5000) * 100 / res; skip(3); positionTail(); break;
        case kMarkSetY:
            PenY = (Digits(WorkingText, pay, 2) - 5000) * 100 / res;
            if (GameDataVersion() >= 220) p.LineMaxSize = 0;
            skip(3);
            positionTail();
            break;
        case kMarkInstantOn: p.InstantDisplay = 1; break;
        case kMarkEdgeColour: EdgeColour = Digits(WorkingText, pay, 3) - 1; skip(3); break;
        case kMarkEdgeWidth: EdgeWidth = std::min(Digits(WorkingText, pay, 2), 9); skip(3); break;
        case kMarkShadowColour: ShadowColour = Digits(WorkingText, pay, 3) - 1; skip(3); break;
        case kMarkIconSize:
            // The game's own text holds 0-999; a raw mark of a crafted save is
            // held to the sizes a game can ask for, so the graph measures fit.
            p.IconScale = std::clamp(Digits(WorkingText, pay, 3), -999, 999);
            skip(3);
            break;
        case kMarkXBase: p.XBase = (Digits(WorkingText, pay, 2) - 5000) * 100 / res; skip(3); break;
        case kMarkFontStep:
            FontSize = ClampFontSize(FontSize + Digits(WorkingText, pay, 2) - 5000);
            p.LineMaxSize = std::max(p.LineMaxSize, FontSize);
            skip(3);
            break;
        case kMarkShadowOn: p.ShadowOffset = std::max(1, Sys(21)); break;
        case kMarkShadowOff: p.ShadowOffset = 0; break;
        case kMarkSound: Sound(p, start); break;
        case kMarkRubyColour: p.AnnotationColour = Digits(WorkingText, pay, 3); skip(3); break;
        case kMarkRubySize: p.AnnotationSize = Digits(WorkingText, pay, 2); skip(3); break;
        default: break;
    }
}

void Game_TextRenderer::Inline(Pass& p, int code) {
    using namespace textcode;
    const int markStart = Cursor - 3;
    GrowTo(LineWidthsRaw, Line);
    const int version = GameDataVersion();
    Game_FontCache& fc = FontCache();
    if (code == kMarkIcon || code == kMarkIconSharp) {
        const int n = Digits(WorkingText, Cursor, 3);
        Cursor += 3;
        if (version >= 340) UncountedBytes += 2;
        if (n < 0 || n > 9999) return;
        if (n >= static_cast<int>(fc.IconHandles.size()) || fc.IconHandles[static_cast<size_t>(n)] <= 0) {
            // No icon file of that number: reported as an image file that is
            // not there, with the name the icon would have.
            const std::string file = "Data/" + ReplaceAll(IconFolder, "\\", "/") +
                                     (n < 1000 ? FormatText("icon%03d.png", {n}) : FormatText("icon%d.png", {n}));
            ReportOnce(Translate("【エラー】\\i,\\iS,\\img,\\imgSで指定されたファイルが見つかりません！"), file,
                       LocationText());
            return;
        }
        const int w = fc.IconWidths[n] * p.IconScale / 100, h = fc.IconHeights[n] * p.IconScale / 100;
        DrawnGraph g;
        g.icon = n;
        g.handle = fc.IconHandles[n];
        g.sharp = code == kMarkIconSharp;
        PlaceGraph(p, g, fc.IconHandles[n], w, h, markStart);
        return;
    }
    // Image: the name runs to the first "]".
    const int n = static_cast<int>(WorkingText.size());
    std::string name;
    bool closed = false;
    while (Cursor < n) {
        const int len = std::max(1, KitGetCharBytes(WorkingText, static_cast<size_t>(Cursor)));
        const std::string_view ch = std::string_view(WorkingText).substr(static_cast<size_t>(Cursor), static_cast<size_t>(len));
        Cursor += len;
        if (version >= 340) UncountedBytes += len;
        if (ch == "]") {
            closed = true;
            break;
        }
        if (ch[0] == '\0') name += '\\';
        else name += ch;
    }
    if (!closed && !p.DrawFlag)
        ReportOnce(Translate("【エラー】\\i,\\iS,\\img,\\imgS[ の末尾の \"]\" が見つかりませんでした"), name, LocationText());
    if (version >= 340) UncountedBytes -= 1;
    if (name.empty()) return;
    name = ConvertControlCodes(std::move(name));
    if (!p.DrawFlag && !IsSafeRelativePath(name)) {
        ReportOnce(Translate("上位フォルダ(../)のファイルにはアクセスできません。"), name, LocationText());
        return;
    }
    if (p.DrawFlag && !IsSafeRelativePath(name)) return;
    int mode = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0, cols = 1, rows = 1, wait = 1;
    auto numberAt = [&](size_t pos, size_t maxLen) { return DecimalAt(name, pos, maxLen); };
    std::string file = name;
    if (!name.empty() && name[0] == '<') {
        auto after = [&](const char* key, size_t from) {
            const size_t k = name.find(key, from);
            return k == std::string::npos ? std::string::npos : k + std::strlen(key);
        };
        size_t endNumbers = 0;
        if (name.rfind("<CUT/X", 0) == 0 && name.size() >= 14) {
            x1 = numberAt(6, 10);
            size_t k = after("-", 6);
            x2 = k != std::string::npos ? numberAt(k, 10) : 0;
            k = after("/Y", 6);
            y1 = k != std::string::npos ? numberAt(k, 10) : 0;
            k = k != std::string::npos ? after("-", k) : k;
            y2 = k != std::string::npos ? numberAt(k, 10) : 0;
            endNumbers = k != std::string::npos ? k : 6;
            mode = 1;
        } else if ((name.rfind("<ANIME/X", 0) == 0 && name.size() >= 14) ||
                   (name.rfind("<DIV/X", 0) == 0 && name.size() >= 12)) {
            const bool anime = name[1] == 'A';
            const size_t head = anime ? 8 : 6;
            cols = numberAt(head, 4);
            size_t k = after("/Y", head);
            rows = k != std::string::npos ? numberAt(k, 4) : 0;
            k = k != std::string::npos ? after("/", k) : k;
            wait = k != std::string::npos ? numberAt(k, 4) : 0;
            cols = std::max(cols, 1);
            rows = std::max(rows, 1);
            wait = std::max(wait, 1);
            endNumbers = k != std::string::npos ? k : head;
            mode = anime ? 2 : 3;
        }
        if (mode != 0) {
            const size_t gt = name.find('>', endNumbers);
            if (gt != std::string::npos) file = name.substr(gt + 1);
        }
    }
    if (file.empty()) return;
    const std::string failKey = "\x1dimg:" + file;
    if (reported_.find(failKey) != std::string::npos) return;
    bool missing = false;
    if (!LoadGraphicCached(file, 1, 1, 0, SoftModeFlag == 0, &missing)) {
        // A file found nowhere is reported here, with the code's place (the
        // loader reported any other failure); either way once per text, and
        // not loaded again for it.
        passChanged_ = true;
        if (cost_ || !ErrorReportTakenNow()) return;
        reported_ += failKey + '\x1e';
        if (missing)
            ShowErrorBox(true, Translate("【エラー】\\i,\\iS,\\img,\\imgSで指定されたファイルが見つかりません！"),
                         file, LocationText());
        return;
    }
    Game_GraphicCache& cache = GraphicCache(SoftModeFlag == 0);
    const int idx = cache.Find(file);
    if (idx <= 0) return;
    const int handle = idx < static_cast<int>(cache.entries.size()) && !cache.entries[idx].empty()
                           ? cache.entries[idx][0]
                           : -1;
    int W = 0, H = 0;
    KitGetGraphSize(handle, &W, &H);
    int graph = handle, w = 0, h = 0, derived = -1;
    DrawnGraph g;
    g.file = file;
    g.handle = handle;
    g.sharp = code == kMarkImageSharp;
    g.part = mode;
    if (mode == 0) {
        w = W * p.IconScale / 100;
        h = H * p.IconScale / 100;
    } else if (mode == 1) {
        const int cw = std::min(W, x2 - x1), ch = std::min(H, y2 - y1);
        if (cw <= 0 || ch <= 0) return;
        derived = KitDeriveGraph(x1, y1, cw, ch, handle);
        graph = derived;
        w = cw * p.IconScale / 100;
        h = ch * p.IconScale / 100;
        g.x = x1;
        g.y = y1;
        g.w = cw;
        g.h = ch;
    } else {
        const int cellW = std::max(1, W / cols), cellH = std::max(1, H / rows);
        const int gc = std::max(1, W / cellW), gr = std::max(1, H / cellH);
        int index;
        if (mode == 2) index = (Sys(28) / wait) % (gc * gr);
        else index = std::clamp(wait - 1, 0, gc * gr - 1);
        derived = KitDeriveGraph((index % gc) * cellW, (index / gc) * cellH, cellW, cellH, handle);
        graph = derived;
        w = cellW * p.IconScale / 100;
        h = cellH * p.IconScale / 100;
        g.x = (index % gc) * cellW;
        g.y = (index / gc) * cellH;
        g.w = cellW;
        g.h = cellH;
        g.cols = gc;
        g.cells = gc * gr;
        g.wait = wait;
    }
    PlaceGraph(p, std::move(g), graph, w, h, markStart);
    if (derived > 0) KitDeleteHandle(derived);
}

void Game_TextRenderer::PlaceGraph(Pass& p, DrawnGraph g, int graph, int w, int h, int markStart) {
    const Game_FontCache& fc = FontCache();
    const int S = std::max(1, varenv::ScreenS());
    p.LineMaxSize = std::max(p.LineMaxSize, h);
    // A negative icon scale draws the graph mirrored, as large.
    if (cost_) Charge(std::abs(static_cast<double>(DoubleScale) * w / 2), std::abs(static_cast<double>(DoubleScale) * h / 2));
    if (p.DrawFlag) {
        g.visible = true;
        if (p.Angle == 0.0) {
            const int W = varenv::ScreenW() / S * S, H = varenv::ScreenH() / S * S;
            const int tile = varenv::TileSize();
            const int64_t x = int64_t{Whole(PenX * p.RateX)} + Whole(OriginX);
            const int64_t y = int64_t{Whole((PenY - h + p.LineMaxSize) * p.RateY)} + Whole(OriginY);
            g.visible = x > -(int64_t{Whole(w * p.RateX)} + 2 * tile) * S && x < W && y < H &&
                        y > -(int64_t{Whole(h * p.RateY)} + 2 * tile) * S;
        }
        const double A = AlignOffset(p);
        const double a = p.Angle;
        g.rotated = a != 0.0;
        g.angle = a;
        g.sx = S * p.RateX * p.IconScale / 100;
        g.sy = S * p.RateY * p.IconScale / 100;
        if (fc.ResolutionPercent != 200) {
            if (a == 0.0) {
                g.x1 = Whole(A + OriginX + Whole(PenX * p.RateX));
                g.y1 = Whole(Whole((p.LineMaxSize - h + PenY) * p.RateY) + OriginY);
                g.x2 = Whole(A + OriginX + Whole(((DoubleScale * w) / 2 + PenX) * p.RateX));
                g.y2 = Whole((((DoubleScale - 2) * h) / 2 + p.LineMaxSize + PenY) * p.RateY + OriginY);
            } else {
                const double X = A + PenX * p.RateX, Y = (p.LineMaxSize - h + PenY) * p.RateY;
                g.rx = OriginX + X * std::cos(a) - Y * std::sin(a);
                g.ry = OriginY + X * std::sin(a) + Y * std::cos(a);
            }
        } else {
            const int vs = std::max(1, p.VScale);
            const double top = (p.LineMaxSize - 2.0 * h / vs) * vs / 2 + PenY;
            if (a == 0.0) {
                g.x1 = Whole(A + OriginX + Whole(PenX * p.RateX));
                g.y1 = Whole(top * p.RateY + OriginY);
                g.x2 = Whole(A + OriginX + (PenX + vs * w / S) * p.RateX);
                g.y2 = Whole((vs * p.LineMaxSize / 2.0 + PenY) * p.RateY + OriginY);
            } else {
                const double X = A + PenX * p.RateX, Y = top * p.RateY;
                g.rx = OriginX + X * std::cos(a) - Y * std::sin(a);
                g.ry = OriginY + X * std::sin(a) + Y * std::cos(a);
            }
        }
        DrawGraph(g, graph);
        // Kept for the replay with the graph it names (the view of a part is made again).
        if (recording_) {
            g.afterStrings = drawn_.size();
            drawnGraphs_.push_back(std::move(g));
        }
    }
    const int w2 = fc.ResolutionPercent == 200 ? (2 / S) * w : w;
    const int adv = (DoubleScale * w2) / 2 - (DoubleScale * p.LetterSpacing) / 2;
    PenX += adv;
    if (WrapPixels >= 1) {
        if (WrapPixelCount + adv > WrapPixels) {
            WrapBreaks.push_back(markStart);
            WrapPixelCount = 0;
        }
        WrapPixelCount += adv;
    }
    p.LaidOutCount += 1;
    if (!p.DrawFlag) RecordLineMetrics(p.LineMaxSize);
}

// A sharp graph is drawn without smoothing and leaves the filter at the
// picture's setting; the blend mode of the moment is taken over in the form
// for premultiplied graphs.
void Game_TextRenderer::DrawGraph(const DrawnGraph& g, int graph) const {
    if (g.sharp) KitSetDrawFilterMode(0);
    if (g.visible) {
        int savedMode = 0, savedParam = 255;
        KitGetDrawBlendMode(&savedMode, &savedParam);
        const bool soft = SoftModeFlag != 0;
        int mode = savedMode;
        switch (savedMode) {
            case 0: case 1: mode = soft ? 1 : 17; break;
            case 2: mode = soft ? 2 : 18; break;
            case 3: mode = soft ? 3 : 19; break;
            case 4: mode = 11; break;
            default: break;
        }
        KitSetDrawBlendMode(mode, savedMode == 0 ? 255 : savedParam);
        if (!g.rotated) KitDrawGraphStretched(g.x1, g.y1, g.x2, g.y2, graph, 1);
        else KitDrawGraphScaledRotated(g.rx, g.ry, 0, 0, g.sx, g.sy, g.angle, graph, 1);
        KitSetDrawBlendMode(savedMode, savedParam);
    }
    if (g.sharp) KitSetDrawFilterMode(SharpFilterAfterImages == 1 ? 0 : TextHooks().defaultDrawFilter);
}

int Game_TextRenderer::ReplayedGraph(const DrawnGraph& g) const {
    if (g.icon >= 0) {
        const Game_FontCache& fc = FontCache();
        const size_t n = static_cast<size_t>(g.icon);
        return n < fc.IconHandles.size() && fc.IconHandles[n] == g.handle ? g.handle : -1;
    }
    const Game_GraphicCache& cache = GraphicCache(SoftModeFlag == 0);
    const int idx = cache.Find(g.file);
    if (idx <= 0 || idx >= static_cast<int>(cache.entries.size()) || cache.entries[static_cast<size_t>(idx)].empty())
        return -1;
    return cache.entries[static_cast<size_t>(idx)][0] == g.handle ? g.handle : -1;
}

void Game_TextRenderer::Sound(Pass& p, int markStart) {
    (void)markStart;
    GrowTo(LineWidthsRaw, Line);
    const int n = static_cast<int>(WorkingText.size());
    std::string name;
    while (Cursor < n) {
        const int len = std::max(1, KitGetCharBytes(WorkingText, static_cast<size_t>(Cursor)));
        const std::string_view ch = std::string_view(WorkingText).substr(static_cast<size_t>(Cursor), static_cast<size_t>(len));
        Cursor += len;
        if (ch == "]") {
            UncountedBytes += len;
            break;
        }
        // The last character of a text without "]" takes its typing time.
        if (Cursor < n) UncountedBytes += len;
        if (ch[0] == '\0') name += '\\';
        else name += ch;
    }
    if (name.empty() || cost_) return;
    name = ConvertControlCodes(std::move(name));
    int volume = 100, tempo = 100;
    if (name[0] == '<' && (name.find("VOL=") != std::string::npos || name.find("FREQ=") != std::string::npos) &&
        name.size() >= 5 && name.find('>') != std::string::npos) {
        auto numberAfter = [&](const char* key) {
            const size_t k = name.find(key);
            return k == std::string::npos ? -1 : DecimalAt(name, k + std::strlen(key));
        };
        if (name.find("VOL=") != std::string::npos) volume = numberAfter("VOL=");
        if (name.find("FREQ=") != std::string::npos) tempo = numberAfter("FREQ=");
        name = name.substr(name.find('>') + 1);
    }
    if (!IsSafeRelativePath(name)) {
        if (!p.DrawFlag)
            ReportOnce(Translate("上位フォルダ(../)のファイルにはアクセスできません。"), name, LocationText());
        if (SoundMarks[Cursor] != 2) passChanged_ = true;
        SoundMarks[Cursor] = 2;  // refused: never registered nor played
        return;
    }
    const TextServices& hooks = TextHooks();
    const int key = Cursor;
    auto it = SoundMarks.find(key);
    if (it == SoundMarks.end()) {
        passChanged_ = true;
        SoundMarks[key] = 1;
        const int id = hooks.registerSoundFile ? hooks.registerSoundFile(name, volume, tempo) : -2;
        if (id == -1) {
            // Found nowhere: reported once per text, with the code's place; a
            // pass whose report is dropped leaves the code to a later one.
            if (!ErrorReportTakenNow()) {
                SoundMarks.erase(key);
                return;
            }
            SoundMarks[key] = 2;
            ShowErrorBox(true, Translate("【エラー】\\seで指定されたファイルが見つかりません！"), name, LocationText());
        } else if (id < 0) {
            SoundMarks[key] = 2;  // no sound layer, or no row for the file: nothing to play
        }
        return;
    }
    if (p.DrawFlag && UncountedBytes + Progress >= key && it->second <= 1) {
        passChanged_ = true;
        it->second = 2;
        const int id = hooks.registerSoundFile ? hooks.registerSoundFile(name, volume, tempo) : -2;
        if (id >= 0 && hooks.playSoundRow) hooks.playSoundRow(id);
    }
}

void Game_TextRenderer::Ruby(Pass& p, int markStart) {
    const int version = GameDataVersion();
    p.LineMaxSize = std::max(p.LineMaxSize, FontSize);
    if (!p.DrawFlag) RecordLineMetrics(p.LineMaxSize);
    const int savedSize = FontSize, savedColour = ColourIndex;
    if (version >= 230) UncountedBytes += 1;
    const int baseStart = PenX;
    int baseBytes = 0, baseWidth = 0;
    bool abandoned = false, comma = false;
    const int n = static_cast<int>(WorkingText.size());
    std::string current;
    while (Cursor < n && !(cost_ && cost_->over)) {
        const int len = std::max(1, KitGetCharBytes(WorkingText, static_cast<size_t>(Cursor)));
        const int start = Cursor;
        p.CharLength = len;
        Cursor += len;
        baseBytes += len;
        if (p.DrawFlag && !p.InstantDisplay && version >= 230 &&
            Cursor >= static_cast<int64_t>(Progress) + UncountedBytes) {
            abandoned = true;
            passStopped_ = true;
            break;
        }
        const char first = WorkingText[static_cast<size_t>(start)];
        if (first == '\x01') {
            if (ByteAt(WorkingText, start + 1) == 2 && ByteAt(WorkingText, start + 2) == textcode::kMarkRuby) {
                passChanged_ = true;
                WorkingText.Set(static_cast<size_t>(start), '\\');
                WorkingText.Set(static_cast<size_t>(start) + 1, 'r');
                WorkingText.Set(static_cast<size_t>(start) + 2, '[');
                Cursor = start;  // shown as text from here on
                baseBytes -= len;
                continue;
            }
            Cursor = start;
            Layout(p, current);
            continue;
        }
        if (first == ',') {
            comma = true;
            break;
        }
        const std::string_view ch = std::string_view(WorkingText).substr(static_cast<size_t>(start), static_cast<size_t>(len));
        const int font = Font(p, FontSize);
        const int width = KitGetStringWidthToHandle(ch, font);
        if (cost_) ChargeString(width, font, p.ShadowOffset != 0 ? 2 : 1, kUnclippedCellWeight);
        if (p.DrawFlag) {
            const int A = AlignOffset(p);
            const int V = p.LineMaxSize - FontSize;
            const uint32_t colour = ColourAt(ColourIndex);
            if (p.ShadowOffset != 0) {
                const uint32_t sc = ColourAt(ShadowColour);
                DrawAt(p, A + PenX * p.RateX, (V + PenY) * p.RateY, ch, sc, sc, font, p.ShadowOffset);
            }
            DrawAt(p, A + PenX * p.RateX, (V + PenY) * p.RateY, ch, colour, ColourAt(EdgeColour), font);
        }
        const int adv = std::max(0, width - (std::min(len, 2) * DoubleScale * p.CharGap) / 4 -
                                        (p.LetterSpacing * DoubleScale) / 2);
        PenX += adv;
        baseWidth += adv;
    }
    if (WrapPixels >= 1) {
        if (WrapPixelCount + baseWidth > WrapPixels) {
            WrapBreaks.push_back(markStart);
            WrapPixelCount = 0;
        }
        WrapPixelCount += baseWidth;
    }
    if (comma && !abandoned) {
        FontSize = p.AnnotationSize;
        const int font = Font(p, FontSize);
        std::string annotation;
        int annotationBytes = 0, count = 0;
        while (Cursor < n) {
            const int len = std::max(1, KitGetCharBytes(WorkingText, static_cast<size_t>(Cursor)));
            const std::string_view ch = std::string_view(WorkingText).substr(static_cast<size_t>(Cursor), static_cast<size_t>(len));
            Cursor += len;
            if (ch == "]") break;
            annotationBytes += len;
            ++count;
            if (ch[0] == '\0') annotation += '\\';
            else annotation += ch;
        }
        annotation = ConvertControlCodes(std::move(annotation));
        const int annW = KitGetStringWidthToHandle(annotation, font);
        ColourIndex = p.AnnotationColour;
        if (cost_ && !annotation.empty())
            ChargeString(annW, font, p.ShadowOffset != 0 ? 2 : 1, kUnclippedCellWeight);
        if (p.DrawFlag && !annotation.empty()) {
            const int A = AlignOffset(p);
            const double y = (PenY + p.LineMaxSize - savedSize - (p.AnnotationSize * DoubleScale) / 2) * p.RateY;
            const uint32_t colour = ColourAt(ColourIndex);
            const int span = PenX - baseStart;
            auto put = [&](double x, std::string_view s) {
                if (p.ShadowOffset != 0) {
                    const uint32_t sc = ColourAt(ShadowColour);
                    DrawAt(p, A + x * p.RateX, y, s, sc, sc, font, p.ShadowOffset);
                }
                DrawAt(p, A + x * p.RateX, y, s, colour, ColourAt(EdgeColour), font);
            };
            if (annW > span || count == 0) {
                put((baseStart + PenX) / 2 - annW / 2, annotation);
            } else {
                size_t i = 0;
                for (int k = 0; k < count && i < annotation.size(); ++k) {
                    const int len = std::max(1, KitGetCharBytes(annotation, i));
                    const std::string_view ch = std::string_view(annotation).substr(i, static_cast<size_t>(len));
                    const int cw = KitGetStringWidthToHandle(ch, font);
                    put(baseStart + static_cast<int>(static_cast<double>(k) / count * span) + (span / count - cw) / 2, ch);
                    i += static_cast<size_t>(len);
                }
            }
        }
        if (version >= 230) {
            UncountedBytes += annotationBytes + 1;
        } else {
            UncountedBytes -= baseBytes;
            if (p.DrawFlag && Cursor - baseBytes > Progress) {
                Progress = static_cast<double>(Cursor - baseBytes);
                passChanged_ = true;
            }
        }
    }
    ColourIndex = savedColour;
    FontSize = savedSize;
    p.LaidOutCount += 1;
    if (!p.DrawFlag) RecordLineMetrics(p.LineMaxSize);
}
