/*
 * Draws three test-play views over the game's picture: a list of variables, a list of pictures,
 * and a sheet of running events and loaded media. The two lists block their caller: each freezes
 * the screen in a ViewFrame, then alternates between drawing a page and taking wait turns until
 * input turns the page or closes the view, or the application ends. Page arithmetic is kept apart
 * from the drawing, in overlay_detail, and the page positions are file-level values that outlive a
 * closed view. The sheet is drawn once per call with no waiting and no present, so showing it is
 * left to the caller.
 */
#include "core/overlays.h"

#include <algorithm>
#include <map>

#include "base/errors.h"
#include "base/format.h"
#include "base/screen.h"
#include "base/textutil.h"
#include "catalogue/catalogue.h"
#include "core/debug_window.h"
#include "data/database.h"
#include "data/file_access.h"
#include "data/game_state.h"
#include "data/run_state.h"
#include "data/variables.h"
#include "data/variables_env.h"
#include "data/xy_arrays.h"
#include "input/input.h"
#include "interp/common_runner.h"
#include "interp/interpreter.h"
#include "map/game_map.h"
#include "media/picture.h"
#include "media/sound_manager.h"
#include "platform/kit_font.h"
#include "platform/kit_graph.h"
#include "platform/kit_handles.h"
#include "platform/kit_system.h"
#include "text/text_codes.h"

namespace {

// Zero-based. It survives closing the view, so the list reopens where it was left; the list may
// have shrunk by then, which is why the opening clamps it.
int g_pictureListPage = 0;
// The x of the first column shown, in unscaled layout units where a column is 320 wide, not a line
// number.
int g_variableListOffset = 0;

const KitColor kHeading = KitMakeColor(255, 255, 111);
const KitColor kEntry = KitMakeColor(255, 255, 255);

// Scale of the views' text on wide screens: from the window scale, at most
// the screen width over `perWidth` (integer division).
double ViewScale(int perWidth) {
    // A shrunken window gets larger text. With a 1920 wide screen, perWidth 640 and a window scale
    // of 0.5, 1 / 0.5 gives 2, below the cap of 1920 / 640 = 3. A window scale of 1 or more, or
    // one that is not positive, gives 1.
    if (ScreenWidth <= 1280) return 1.0;
    const double rate = KitGetWindowScale();
    double s = rate > 0 ? std::max(1.0, 1.0 / rate) : 1.0;
    return std::min(s, static_cast<double>(std::max(1, ScreenWidth / perWidth)));
}

// Falls back to 16 when there is no default font or its size is not positive, so the result can
// always be handed back to KitSetDefaultFontSize.
int DefaultFontSize() {
    const int h = KitGetDefaultFontHandle();
    const int size = h == -1 ? -1 : KitGetFontSize(h);
    return size > 0 ? size : 16;
}

// The shared frame of both views: a still of the screen taken at the
// opening, darkened, and the error-box font while the view is open. A view
// is the player's: it reads the devices whatever input the game switched off.
class ViewFrame {
public:
    // The still is copied once, before a page is drawn, so that each page can start again from the
    // game's own picture.
    explicit ViewFrame(double scale) {
        SelectDrawScreen();
        still_ = KitMakeScreenGraph(ScreenWidth, ScreenHeight, 0);
        KitCopyScreenToGraph(0, 0, ScreenWidth, ScreenHeight, still_);
        SelectErrorBoxFont(scale);
    }
    // Runs on each way out of a view, also when the application ends in the middle of one, so the
    // early returns in the loops need no cleanup of their own.
    ~ViewFrame() {
        KitDeleteHandle(still_);
        // The game's own default size, not whatever was set before (an error box leaves 11).
        KitSetDefaultFontSize(LiveGameState().baseFontSize);
    }
    // The object owns the graph handle; a copy would delete the same handle a second time.
    ViewFrame(const ViewFrame&) = delete;
    ViewFrame& operator=(const ViewFrame&) = delete;

    // Starts each page from the untouched still, so the darkening does not build up from page to
    // page. Black at 190 of 255 leaves about a quarter of the picture's brightness. Blending is
    // off again on return, as the text that follows expects.
    void DrawBackground() const {
        SelectDrawScreen();
        KitSetDrawBlendMode(KIT_BLEND_NONE, 255);
        KitDrawGraph(0, 0, still_, 0);
        KitSetDrawBlendMode(KIT_BLEND_ALPHA, 190);
        KitDrawBox(0, 0, ScreenWidth, ScreenHeight, KitMakeColor(0, 0, 0), 1);
        KitSetDrawBlendMode(KIT_BLEND_NONE, 255);
    }

private:
    // A member, so that its effect begins before the constructor's body and lasts exactly as long
    // as the view.
    PlayerWaitInput playerInput_;
    int still_ = -1;
};

// One wait turn of a view; true when the application ends (the game then ends too).
bool WaitTurnEnded() {
    debugwin::RefreshDebugLog();
    KitNoteWaitTurn();
    // Limits the waiting loop to about 60 turns per second. The callers read input once after each
    // turn, so their hold limits count these turns.
    KitWaitMs(16);
    if (KitProcessMessages() != 0) {
        // The view swallows the pump's end report here, so the end is passed on through runState,
        // which the frame loop checks and leaves by.
        RunState().runState = RUN_STATE_END;
        return true;
    }
    return false;
}

std::string DataName(int type, int data) {
    return SystemDatabase().DataName(type, data);
}

// The first `n` bytes of a text, cut back to a character boundary.
std::string LeadingBytes(const std::string& text, size_t n) {
    // A text that fits is returned whole, which also keeps the read of text[n] below inside the
    // string.
    if (text.size() <= n) return text;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    // With n = 32 and a text of three-byte characters, bytes 32 and 31 are continuation bytes and
    // byte 30 starts a character, so 30 bytes, ten whole characters, remain.
    return text.substr(0, n);
}

// A negative count becomes 0, so the loops over a type simply run zero times.
int EntryCount(int type) { return std::max(0, SystemDatabase().DataCount(type)); }

// Top left is the name for 0 and also for each value not listed here.
std::string AnchorName(int anchor) {
    switch (anchor) {
    case 1: return Translate("中心");
    case 2: return Translate("左下");
    case 3: return Translate("右上");
    case 4: return Translate("右下");
    case 5: return Translate("中央上");
    case 6: return Translate("中央下");
    default: return Translate("左上");
    }
}

// Values other than 0 to 2 share the last mark.
std::string LinkMark(int linkType) {
    switch (linkType) {
    case 0: return Translate("影");
    case 1: return Translate("裏");
    case 2: return Translate("表");
    default: return Translate("ピ");
    }
}

}  // namespace

namespace overlay_detail {

// Reads the values once and returns finished text. The variable view calls this at its opening
// only, so what it shows is a snapshot that does not change while pages are turned.
std::vector<VarLine> VariableListLines() {
    std::vector<VarLine> lines;
    Game_Variables& vars = LiveVariables();
    lines.push_back({true, Translate("■通常変数-----")});
    // Group t takes its names from database type 14 + t and its values from the number block at
    // 2000000 + t * 100000. For t = 3 and i = 7 that is type 17 and number 2300007, shown as
    // V3-07.
    for (int t = 0; t < 10; ++t) {
        const int n = EntryCount(14 + t);
        for (int i = 0; i < n; ++i) {
            const int value = vars.GetNumber(2000000 + t * 100000 + i);
            lines.push_back({false, TranslateFormat("■V%d-%.2i:%5d(%s)",
                                                    {t, i, value, CutTextToWidth(DataName(14 + t, i), 36, false)})});
        }
    }
    lines.push_back({true, Translate("■文字列変数---")});
    for (int i = 0, n = EntryCount(4); i < n; ++i) {
        // The value is cut to 32 bytes before the name is added, so a long text cannot push the
        // name out entirely by its own length; the width cut then applies to both together.
        const std::string body = LeadingBytes(vars.GetString(3000000 + i), 32) + "(" + DataName(4, i) + ")";
        lines.push_back({false, TranslateFormat("●S%.2i:%s", {i, CutTextToWidth(body, 40, false)})});
    }
    lines.push_back({true, Translate("■ｼｽﾃﾑ変数-----")});
    // These are read through GetSystemVariable by plain index, not through a number block as the
    // groups above.
    for (int i = 0, n = EntryCount(6); i < n; ++i) {
        lines.push_back({false, TranslateFormat("★Sys%.2i:%5d(%s)", {i, vars.GetSystemVariable(i),
                                                                      CutTextToWidth(DataName(6, i), 36, false)})});
    }
    lines.push_back({true, Translate("■ｼｽﾃﾑ文字列(読み取り専用)---")});
    // The strings start at 9900000 and are named by type 5, whereas the ordinary strings above
    // start at 3000000 and use type 4.
    for (int i = 0, n = EntryCount(5); i < n; ++i) {
        const std::string body = LeadingBytes(vars.GetString(9900000 + i), 32) + "(" + DataName(5, i) + ")";
        lines.push_back({false, TranslateFormat("※SysS%.2i:%s", {i, CutTextToWidth(body, 40, false)})});
    }
    lines.push_back({true, Translate("▼作成済みのXY配列(数値呼び出し)---")});
    {
        // Going through a std::map lists the arrays by ascending number whatever order their own
        // container keeps.
        std::map<int32_t, const XyArray*> sorted;
        for (const auto& [k, a] : LiveXyArrays().numberedArrays) sorted[k] = &a;
        for (const auto& [k, a] : sorted)
            lines.push_back({false, TranslateFormat("○XY[%d] = サイズ X:%d Y:%d", {k, XyArrayXSize(k), XyArrayYSize(k)})});
    }
    lines.push_back({true, Translate("▼作成済みのXY配列(名前呼び出し)---")});
    {
        // The same for the named arrays, which come out in the byte order of their names.
        std::map<std::string, const XyArray*> sorted;
        for (const auto& [k, a] : LiveXyArrays().namedArrays) sorted[k] = &a;
        for (const auto& [k, a] : sorted)
            lines.push_back({false, TranslateFormat("○XY[\"%s\"] = サイズ X:%d Y:%d",
                                                    {k, NamedXyArrayXSize(k), NamedXyArrayYSize(k)})});
    }
    return lines;
}

// Places the lines in columns 320 wide with 10 per line, all in unscaled units, then sorts them
// into those before the offset, those drawn and those beyond the right edge. The scales only enter
// the comparisons with the screen size.
VarLayout LayoutVariableList(const std::vector<VarLine>& lines, int offset, double sx, double sy, int screenW,
                             int screenH) {
    VarLayout out;
    out.x.reserve(lines.size());
    out.y.reserve(lines.size());
    int x = 0, y = 0;
    for (const VarLine& l : lines) {
        // A heading may stand lower than an entry. At height 480 and scale 1, entries stop after y
        // = 450 because 460 reaches the limit of 452, while a heading still fits at 460 or 470.
        const int limit = l.heading ? screenH - 8 : screenH - 28;
        // The test for y > 0 leaves at least one line in each column; without it a very low screen
        // would push even the first line out of column 0.
        if (y * sy >= limit && y > 0) {
            x += 320;
            y = 0;
        }
        out.x.push_back(x);
        out.y.push_back(y);
        y += 10;
    }
    // The last column's x is the furthest useful offset. An empty list has no last element to
    // read, hence the 0.
    out.largestOffset = lines.empty() ? 0 : out.x.back();
    for (size_t i = 0; i < lines.size(); ++i) {
        const int cx = out.x[i];
        if (cx < offset) {
            ++out.linesBefore;
        } else if (cx * sx >= offset + screenW) {
            // One line beyond the right edge is enough to show that more pages follow.
            out.lastPage = false;
        } else {
            ++out.linesDrawn;
            out.lastColumnDrawnX = cx;
        }
    }
    return out;
}

// Whole columns only, and at least one: a width of 800 steps by 640, a width of 300 still by 320.
int VariablePageStep(int screenW) { return std::max(320, screenW / 320 * 320); }

PicturePaging PictureListPaging(int listed, int screenH, double sx, int tileSize, int screenScale) {
    PicturePaging p;
    // This height feeds both the page size below and the row positions in DrawPicturePage, so the
    // two must keep using the same value.
    p.lineHeight = (tileSize == 16 && screenScale == 1) ? 9 : 10;
    const double h = p.lineHeight;
    // Two lines are set aside for the heading and the counter, and each picture takes five. Height
    // 480, line height 10 and scale 1 give (480 - 20) / 50, so 9 pictures. The minimum of 1 also
    // keeps the next division valid.
    p.perPage = std::max(1, static_cast<int>((screenH - 2 * h * sx) / (5 * h * sx)));
    // Zero-based: with 9 per page, 9 pictures give page 0 and 10 pictures give page 1.
    p.lastPage = listed > 0 ? (listed - 1) / p.perPage : 0;
    return p;
}

std::string PictureLocationText(const PictureEventContext& c, const char* mapEventWord) {
    std::string s;
    if (c.mapId != -1) s += " Map" + std::to_string(c.mapId);
    if (c.mapEvent != -1) s += mapEventWord + std::to_string(c.mapEvent);
    if (c.commonEvent != -1) s += Translate(" コモン") + std::to_string(c.commonEvent);
    if (c.line != -1) s += " / " + std::to_string(c.line) + Translate("行 ");
    return s;
}

std::string PictureListText(const std::string& text, bool ctrlHeld) {
    // Ctrl chooses between removing the control marks and converting them.
    std::string shown = ctrlHeld ? StripControlMarks(text) : ConvertControlCodes(text);
    // The cut comes before the line breaks are rewritten, so it cannot split a written "\n" in
    // two. Each break then adds one byte beyond the 150.
    shown = LeadingBytes(shown, 150);
    return ReplaceAll(shown, "\n", "\\n");
}

}  // namespace overlay_detail

void ResetOverlays() {
    // Both lists open at their first page again after this.
    g_pictureListPage = 0;
    g_variableListOffset = 0;
}

void DrawOverlayScrollBar(int first, int last, int total) {
    const int W = ScreenWidth, H = ScreenHeight;
    KitDrawBox(5, H - 10, W - 5, H, KitMakeColor(225, 225, 255), 0);
    // With nothing to measure against, only the outline is drawn; the divisions below need a
    // positive total.
    if (total <= 0) return;
    const int64_t span = W - 10;
    KitDrawBox(static_cast<int>(span * first / total + 5), H - 10, static_cast<int>(span * last / total + 5), H,
               KitMakeColor(125, 125, 255), 1);
}

// ---- the variable list ------------------------------------------------------------

namespace {

void DrawVariablePage(const ViewFrame& frame, const std::vector<overlay_detail::VarLine>& lines,
                      const overlay_detail::VarLayout& layout, int offset, double s) {
    frame.DrawBackground();
    for (size_t i = 0; i < lines.size(); ++i) {
        const int x = layout.x[i];
        // The same test as in LayoutVariableList, so the lines drawn are exactly those counted in
        // linesDrawn. Change both together.
        if (x < offset || x * s >= offset + ScreenWidth) continue;
        KitDrawFormatString(static_cast<int>((x - offset) * s), static_cast<int>(layout.y[i] * s),
                            lines[i].heading ? kHeading : kEntry, lines[i].text);
    }
    int entries = 0;
    for (const auto& l : lines) entries += l.heading ? 0 : 1;
    KitSetDrawBlendMode(KIT_BLEND_ALPHA, 190);
    DrawOverlayScrollBar(layout.linesBefore, layout.linesBefore + layout.linesDrawn, entries + 5);
    KitSetDrawBlendMode(KIT_BLEND_NONE, 255);
    // The view loops inside its caller, so the frame loop's own present is not reached while it is
    // open and each page must be shown here.
    PresentScaledScreen();
}

}  // namespace

void DrawVariableListOverlay(bool) {
    if (TestPlayMode == 0) return;
    const double s = ViewScale(640);
    ViewFrame frame(s);
    const std::vector<overlay_detail::VarLine> lines = overlay_detail::VariableListLines();
    const int step = overlay_detail::VariablePageStep(ScreenWidth);
    Game_Input& in = GameInput();
    for (;;) {
        // Worked out again for each page, because the counts, the last-page mark and the last
        // drawn column depend on the offset.
        const overlay_detail::VarLayout layout =
            overlay_detail::LayoutVariableList(lines, g_variableListOffset, s, s, ScreenWidth, ScreenHeight);
        DrawVariablePage(frame, lines, layout, g_variableListOffset, s);
        // Leaving this loop by break redraws with the new offset; continue waits on without a
        // redraw.
        for (;;) {
            if (WaitTurnEnded()) return;
            in.Update();
            // Holding the key or button for more than 30 turns pages on without a new press.
            if (in.decidePressed || in.mouseLeftPressed || in.decideHoldFrames > 30 || in.mouseLeftHoldFrames > 30) {
                // Confirming on the last page closes the view and rewinds it, so the next opening
                // begins at the first column.
                if (layout.lastPage) {
                    g_variableListOffset = 0;
                    return;
                }
                g_variableListOffset += step;
                break;
            }
            if (in.leftPressed || in.wheel > 0) {
                // If the last drawn column is column 0, there is nothing to the left, and the
                // input is ignored without a redraw.
                if (layout.lastColumnDrawnX != 0) {
                    g_variableListOffset = std::max(0, g_variableListOffset - step);
                    break;
                }
                continue;
            }
            if (in.rightPressed || in.wheel < 0) {
                // Stops at the last column and, unlike confirming, never closes the view. With a
                // width of 640 and the last column at 960, the offset goes 0, 640, then 960 and
                // not 1280.
                g_variableListOffset = std::min(g_variableListOffset + step, layout.largestOffset);
                break;
            }
            // The offset is left as it is, so the next opening resumes on this page.
            if (in.cancelPressed || in.mouseRightPressed) return;
        }
    }
}

// ---- the picture list ------------------------------------------------------------------

namespace {

std::string PictureTitle(const Game_Picture& p, bool ctrlHeld) {
    std::string sourceLabel, source;
    // The text test comes first, so a text picture is described by its source text even if it is
    // also marked as tiled.
    if (p.isTextPicture) {
        sourceLabel = Translate("文字列:");
        source = overlay_detail::PictureListText(p.textRenderer.sourceText, ctrlHeld);
    } else if (p.frameTiled) {
        sourceLabel = Translate("ウィンドウ:");
        source = p.fileName;
    } else {
        sourceLabel = Translate("ファイル:");
        source = p.fileName;
    }
    // A freely transformed picture is described by its four corners; anchor, position, layer and
    // size are left out of its title.
    if (p.freeTransform) {
        // k picks the corner in the order of the labels below: 0 top left, 1 top right, 2 bottom
        // left, 3 bottom right. The flag picks y over x.
        auto c = [&p](int k, bool y) {
            return p.ShownInt(y ? p.cornerYTarget[k] : p.cornerXTarget[k], y ? p.cornerYStart[k] : p.cornerXStart[k]);
        };
        return TranslateFormat("■ID: %d / 左上[%d,%d] 右上[%d,%d] 左下[%d,%d] 右下[%d,%d] / %s%s",
                               {p.number, c(0, false), c(0, true), c(1, false), c(1, true), c(2, false), c(2, true),
                                c(3, false), c(3, true), sourceLabel, source});
    }
    // The layer is named only when it is not 0.
    const std::string z = p.layerKey != 0 ? FormatText(" Z:%d ", {p.layerKey}) : std::string();
    return TranslateFormat("■ID: %d %s/ X:%d Y:%d [%s] サイズ=X:%d Y:%d / %s%s",
                           {p.number, AnchorName(p.anchor), p.ShownInt(p.xTarget, p.xStart),
                            p.ShownInt(p.yTarget, p.yStart), z, p.width, p.height, sourceLabel, source});
}

std::string PictureLinkText(const Game_Picture& p) {
    // No linked character gives an empty text, which adds nothing to the end of the effect line.
    if (p.linkedCharacter == -1) return std::string();
    const std::string inner =
        FormatText("%sEv%d(%s) X%d Y%d %d%%",
                   {LinkMark(p.linkType), p.linkedCharacter, std::to_string(p.linkValue),
                    SatInt(p.linkOffsetX), SatInt(p.linkOffsetY), SatInt(p.linkZoom)});
    return TranslateFormat("  ﾘﾝｸEv【%s】", {inner});
}

void DrawMiniature(const Game_Picture& p, int x, int y) {
    const int mh = 30;
    // Keeps the screen's proportions: 640 by 480 gives a frame 40 wide for its 30 of height. The
    // minimums guard against a zero height and a zero width.
    const int mw = std::max(1, mh * ScreenWidth / std::max(1, ScreenHeight));
    KitDrawBox(x, y, x + mw, y + mh, KitMakeColor(155, 155, 155), 0);
    // One factor serves both axes. At height 480 it is 0.0625, so a picture drawn from x = 320 to
    // 640 covers 20 to 40 inside the frame.
    const double f = static_cast<double>(mh) / std::max(1, ScreenHeight);
    const int x1 = x + SatInt(p.drawnX1 * f), x2 = x + SatInt(p.drawnX2 * f);
    const int y1 = y + SatInt(p.drawnY1 * f), y2 = y + SatInt(p.drawnY2 * f);
    KitSetDrawBlendMode(KIT_BLEND_ALPHA, 120);
    // The far edges are kept at least one pixel beyond the near ones, so a tiny picture, or one
    // whose second corner lies before the first, still leaves a mark.
    KitDrawBox(x1, y1, std::max(x1 + 1, x2), std::max(y1 + 1, y2), KitMakeColor(205, 105, 105), 1);
    KitSetDrawBlendMode(KIT_BLEND_NONE, 255);
    KitDrawBox(x1, y1, std::max(x1 + 1, x2), std::max(y1 + 1, y2), KitMakeColor(255, 105, 105), 0);
}

void DrawPicturePage(const ViewFrame& frame, const std::vector<int>& listed, int page,
                     const overlay_detail::PicturePaging& paging, double s, bool ctrlHeld) {
    frame.DrawBackground();
    const int h = paging.lineHeight;
    auto Y = [&](int layoutY) { return static_cast<int>(layoutY * s); };
    KitDrawFormatString(0, 0, kHeading,
                        Translate("■ピクチャ詳細一覧 (上下キー・ホイールでページ切り替え / キャンセルで抜ける / Ctrl:特殊文字消去）"));
    const int first = page * paging.perPage;
    // One past the last picture of the page, cut to the list's length on a page that is not full.
    const int last = std::min(static_cast<int>(listed.size()), first + paging.perPage);
    const KitColor grey = KitMakeColor(220, 220, 220);
    const int miniX = ScreenWidth >= 801 ? 630 : 500;
    const int sepLength = static_cast<int>(std::min(ScreenWidth - 30, 770) * s) * (s > 1 ? 2 : 1);
    for (int k = first; k < last; ++k) {
        // The list holds picture numbers, not pointers. One that is no longer found leaves its
        // place empty and does not shift the others.
        Game_Picture* p = Pictures().Find(listed[static_cast<size_t>(k)]);
        if (!p) continue;
        // Rows 0 and 1 stay free for the heading. With a line height of 10 the first picture
        // starts at 20 and the second at 70, before scaling.
        const int y0 = h * (2 + 5 * (k - first));
        KitDrawFormatString(0, Y(y0), kEntry, PictureTitle(*p, ctrlHeld));
        // The first value of the command at the head of the queue; an empty queue or an empty
        // command shows 0.
        const int delay = p->queuedCommands.empty() || p->queuedCommands.front().empty()
                              ? 0
                              : p->queuedCommands.front()[0];
        KitDrawFormatString(
            0, Y(y0 + h), grey,
            TranslateFormat("　不透明度:%d / 角度:%d / 拡大率 横%d％ 縦%d％ /動作フレーム:残%d(ディレイ:%d)",
                            {p->ShownInt(p->opacityTarget, p->opacityStart), p->ShownInt(p->angleTarget, p->angleStart),
                             SatInt(p->ShownDouble(p->zoomXTarget, p->zoomXStart)),
                             SatInt(p->ShownDouble(p->zoomYTarget, p->zoomYStart)), p->remainingFrames, delay}));
        KitDrawFormatString(0, Y(y0 + 2 * h), grey,
                            TranslateFormat("　最終[表示]Ev 【%s】 / 最終[移動]Ev 【%s】",
                                            {overlay_detail::PictureLocationText(p->showContext, " Ev"),
                                             overlay_detail::PictureLocationText(p->moveContext, " MapEv")}));
        KitDrawFormatString(0, Y(y0 + 3 * h), grey,
                            TranslateFormat("　最終[ｴﾌｪｸﾄ]Ev 【%s】%s",
                                            {overlay_detail::PictureLocationText(p->effectContext, " MapEv"),
                                             PictureLinkText(*p)}));
        DrawMiniature(*p, static_cast<int>(miniX * s), Y(y0 + h));
        // Half a line below the start of the block's fifth row, which puts the rule between this
        // picture's text and the next picture's.
        const int ySep = Y(y0 + 4 * h + h / 2);
        KitDrawLine(0, ySep, sepLength, ySep, KitMakeColor(127, 127, 255));
    }
    const int count = static_cast<int>(listed.size());
    KitDrawFormatString(0, ScreenHeight - Y(h) - 2, kHeading,
                        TranslateFormat("■■■■  %d / %d ■■■■", {std::min(last, count), count}));
    // The bar divides by the count, so an empty list gets none.
    if (count > 0) {
        // Both are indices, not counts. For 20 pictures with 9 per page, page 1 gives 9 and 17,
        // and on the narrow screen's bar 216 to 404.
        const int firstIndex = first, lastIndex = std::max(first, last - 1);
        if (ScreenWidth <= 640) {
            KitDrawBox(620, 5, 636, 475, KitMakeColor(225, 225, 255), 0);
            KitDrawBox(620, firstIndex * 470 / count + 5, 636, lastIndex * 470 / count + 5,
                       KitMakeColor(125, 125, 255), 1);
        } else {
            const int x1 = ScreenWidth - 20, x2 = ScreenWidth - 4, span = ScreenHeight - 10;
            KitDrawBox(x1, 5, x2, ScreenHeight - 5, KitMakeColor(225, 225, 255), 0);
            KitDrawBox(x1, static_cast<int>(int64_t{firstIndex} * span / count + 5), x2,
                       static_cast<int>(int64_t{lastIndex} * span / count + 5), KitMakeColor(125, 125, 255), 1);
        }
    }
    PresentScaledScreen();
}

}  // namespace

void DrawPictureListOverlay() {
    if (TestPlayMode == 0) return;
    Game_Input& in = GameInput();
    // Read once at the opening: with Shift or the middle button down, only pictures whose property
    // 8 reads 1 are listed. Releasing it later does not change the list.
    const bool underMouse = in.shiftHeld || in.mouseMiddle;
    std::vector<int> listed;
    for (Game_Picture& p : Pictures().pictures) {
        if (underMouse && p.GetProperty(8) != 1) continue;
        listed.push_back(p.number);
    }
    const double s = ViewScale(800);
    ViewFrame frame(s);
    const overlay_detail::PicturePaging paging = overlay_detail::PictureListPaging(
        static_cast<int>(listed.size()), ScreenHeight, s, varenv::TileSize(), ScreenScale);
    // The page is remembered from an earlier opening, when there may have been more pictures or no
    // filter.
    g_pictureListPage = std::clamp(g_pictureListPage, 0, paging.lastPage);
    for (;;) {
        // The state this page is drawn with; the wait loop compares against it to notice a change.
        const bool ctrl = in.ctrlHeld;
        DrawPicturePage(frame, listed, g_pictureListPage, paging, s, ctrl);
        for (;;) {
            if (WaitTurnEnded()) return;
            in.Update();
            const bool onLast = g_pictureListPage >= paging.lastPage;
            const bool decideLike = in.decidePressed || in.mouseLeftPressed || in.decideHoldFrames > 12 ||
                                    in.mouseLeftHoldFrames > 12;
            const bool downLike = in.newDirection == 2 || in.wheel < 0 ||
                                  (in.direction4 == 2 && in.direction4HoldFrames > 12);
            if (decideLike || downLike) {
                // Both kinds of input turn the page, but on the last one only confirming closes
                // the view and rewinds it. Moving down there falls through to the checks below.
                if (!onLast) {
                    ++g_pictureListPage;
                    break;
                }
                if (decideLike) {
                    g_pictureListPage = 0;
                    return;
                }
            }
            if (in.newDirection == 8 || in.wheel > 0 || (in.direction4 == 8 && in.direction4HoldFrames > 12)) {
                if (g_pictureListPage > 0) {
                    --g_pictureListPage;
                    break;
                }
            }
            if (in.cancel || in.mouseRight) return;
            // The titles depend on Ctrl, so pressing or releasing it redraws the same page.
            if (in.ctrlPressed || in.ctrlHeld != ctrl) break;
        }
    }
}

// ---- the debug-data overlay (F8 held) ------------------------------------------------

void DrawDebugDataOverlay() {
    if (TestPlayMode == 0) return;
    // Full brightness first, so that a dimmed drawing state does not darken the sheet's text as
    // well.
    KitSetDrawBrightness(255, 255, 255);
    KitSetDrawBlendMode(KIT_BLEND_ALPHA, 180);
    KitDrawBox(0, 0, ScreenWidth, ScreenHeight, KitMakeColor(0, 0, 0), 1);
    KitSetDrawBlendMode(KIT_BLEND_NONE, 255);
    // Unlike the lists, this sheet scales each axis by itself, with the same floor of 1 and the
    // same cap of the width over 640.
    double fx = 1.0, fy = 1.0;
    if (ScreenWidth > 1280) {
        double rx = 1.0, ry = 1.0;
        KitGetWindowScaleXY(&rx, &ry);
        const double limit = std::max(1, ScreenWidth / 640);
        if (rx > 0) fx = std::min(std::max(1.0, 1.0 / rx), limit);
        if (ry > 0) fy = std::min(std::max(1.0, 1.0 / ry), limit);
    }
    // Taken before the error-box font is chosen, because the last line of the function puts this
    // size back.
    const int fontSize = DefaultFontSize();
    SelectErrorBoxFont(fx);
    auto X = [fx](int x) { return static_cast<int>(x * fx); };
    auto Y = [fy](int y) { return static_cast<int>(y * fy); };
    const KitColor white = KitMakeColor(255, 255, 255), red = KitMakeColor(255, 120, 120);
    const Game_SoundManager& sm = SoundManager();
    // Only handles that are not 0 count as loaded sounds.
    int sounds = 0;
    for (const auto& table : sm.handleById)
        for (const auto& [id, handle] : table) sounds += handle != 0 ? 1 : 0;
    auto& pictures = Pictures().pictures;
    KitDrawFormatString(0, 0, white,
                        TranslateFormat("[デバッグデータ]　　[ピクチャ %d(画像数%d)] ｽﾌﾟﾗｲﾄ数 %d / [音声数 %d]/ 現在マップ %d",
                                        {static_cast<int>(pictures.size()), PictureImageCacheSize(),
                                         KitCountGraphHandles(), sounds, GameMap().MapId}));
    // Parallel common events that run.
    int y = 22;
    KitDrawFormatString(0, Y(y), red, Translate("[実行中並列コモン]"));
    int x = UiLanguage == 0 ? 120 : 160;
    for (const Game_CommonEventRunner& r : CommonEventRunners()) {
        if (r.interpreters.empty() || !r.interpreters.front()) continue;
        if (x > ScreenWidth - 50) {
            x = 0;
            y += 12;
        }
        // Shows the common event's index with the current line of its first interpreter in
        // brackets.
        KitDrawFormatString(X(x), Y(y), white, FormatText("%d(%d),", {r.index, r.interpreters.front()->line}));
        x += 60;
    }
    // The main interpreter's call chain.
    y += 15;
    KitDrawFormatString(0, Y(y), red, Translate("[実行中イベント]"));
    {
        std::vector<std::string> entries;
        const Game_State& gs = LiveGameState();
        // Follows the first child at each level, from the main interpreter inwards, and ends at
        // one without commands.
        for (const Game_Interpreter* in = gs.mainInterpreter.get(); in && in->commands;
             in = in->children.empty() ? nullptr : in->children.front().get()) {
            const std::string ev = in->mapEventId != -1 ? "Ev" : "";
            const std::string evId = in->mapEventId != -1 ? std::to_string(in->mapEventId) : "";
            const std::string ce = in->commonEventId != -1 ? Translate(" ｺﾓﾝ") : "";
            const std::string ceId = in->commonEventId != -1 ? std::to_string(in->commonEventId) : "";
            // Only the innermost interpreter shows its line as it is; one that has a child shows
            // the line before.
            const int line = in->children.empty() ? in->line : in->line - 1;
            entries.push_back(TranslateFormat("<%s%s%s%s %d行>", {ev, evId, ce, ceId, line}));
            // A very deep chain is cut at 64 entries, which is 16 rows of four.
            if (entries.size() >= 64) break;
        }
        int ex = 120;
        for (size_t i = 0; i < entries.size(); i += 4) {
            std::string row;
            for (size_t k = i; k < entries.size() && k < i + 4; ++k) {
                // Tests k and not the column, so a continued row begins with the arrow that joins
                // it to the row above.
                if (k > 0) row += " -> ";
                row += entries[k];
            }
            KitDrawFormatString(X(ex), Y(y), white, row);
            // Only the first row leaves room for the heading on its left.
            ex = 10;
            if (i + 4 < entries.size()) y += 12;
        }
    }
    // Loaded picture images.
    y += 22;
    KitDrawFormatString(0, Y(y), red, Translate("[読込ピクチャ]"));
    for (const std::string& name : PictureImageCacheNames()) {
        y += 12;
        KitDrawFormatString(0, Y(y), white, name);
    }
    // Loaded sounds: the rows of the three sound types that hold a sound, then the file-name caches.
    y += 12;
    KitDrawFormatString(0, Y(y), red, Translate("[読込サウンド]"));
    const Game_RunState& rs = RunState();
    for (int kind = 0; kind < 3; ++kind) {
        for (const auto& [id, handle] : sm.handleById[kind]) {
            // A name needs both a reserved row and an existing database row. A handle outside
            // these is counted in the top line but not named here.
            if (handle == 0 || id < 0 || id >= rs.reservedSoundRows[kind] ||
                id >= SystemDatabase().DataCount(kind + 1))
                continue;
            y += 12;
            KitDrawFormatString(0, Y(y), white, SystemDatabase().ReadString(kind + 1, id, 0));
        }
    }
    for (const auto* cache : {&SoundNameCache.music, &SoundNameCache.se}) {
        // Copied and sorted so that the order on screen does not depend on the cache's own order.
        std::vector<std::string> names;
        for (const auto& [name, h] : *cache) names.push_back(name);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            y += 12;
            KitDrawFormatString(0, Y(y), white, name);
        }
    }
    // Loaded character images.
    KitDrawFormatString(X(320), Y(62), red, Translate("[読込スプライト]"));
    {
        // The names of both caches go into one list before sorting, so they appear mixed.
        std::vector<std::string> names;
        for (bool pm : {false, true})
            for (const auto& [name, entry] : GraphicCache(pm).index) names.push_back(name);
        std::sort(names.begin(), names.end());
        // This column has its own y and a fixed start, so the lists on the left do not move it.
        int sy = 76;
        for (const std::string& name : names) {
            KitDrawFormatString(X(320), Y(sy), white, name);
            sy += 12;
        }
    }
    // The numbers of all pictures.
    KitSetDrawBlendMode(KIT_BLEND_ALPHA, 120);
    // Drawn after the lists, so that rows reaching below 300 are dimmed and the picture numbers
    // stay readable over them.
    KitDrawBox(0, Y(300), ScreenWidth, ScreenHeight, KitMakeColor(0, 0, 0), 1);
    KitSetDrawBlendMode(KIT_BLEND_NONE, 255);
    for (size_t i = 0; i < pictures.size(); ++i) {
        // Ten numbers per row: index 23 lands at x = 180 and y = 346 before scaling.
        const int px = static_cast<int>(i % 10) * 60, py = 322 + static_cast<int>(i / 10) * 12;
        // Positions only grow downwards from here, so the first row below the screen ends the
        // loop.
        if (Y(py) >= ScreenHeight) break;
        KitDrawFormatString(X(px), Y(py), white, FormatText("%d,", {pictures[i].number}));
    }
    KitSetDefaultFontSize(fontSize);
}
