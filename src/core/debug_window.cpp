#include "core/debug_window.h"

#include <algorithm>
#include <cstdio>
#include <deque>

#include "base/errors.h"
#include "base/format.h"
#include "base/game_ini.h"
#include "base/text.h"
#include "catalogue/catalogue.h"
#include "platform/kit_file.h"
#include "platform/kit_font.h"
#include "platform/kit_graph.h"
#include "platform/kit_handles.h"
#include "platform/kit_system.h"

namespace debugwin {

namespace {
struct State {
    bool open = false;
    // Counts the windows opened: events taken for one window are that window's.
    unsigned opened = 0;
    bool logEnabled = false;
    std::u16string pending;
    std::deque<std::u16string> history;
    size_t historyTotal = 0;
    std::u16string shown;
    // The on-screen window: its image, font and what it shows.
    int graph = -1, graphW = 0, graphH = 0;
    int font = -1;
    bool dirty = true;
    // The log's view: lines scrolled up from the end (0 follows the newest
    // line), and the wrapped line count and lines that fit at the last drawing.
    int scroll = 0;
    int lineCount = 0, visibleLines = 1;
};
State g;

// The window's own texts (a dialog of the player, not game text).
const char* CaptionText() { return UiLanguage == 0 ? "デバッグウィンドウ" : "Debug Window"; }
const char* SaveButtonText() { return UiLanguage == 0 ? "ログ保存" : "Save log"; }

void ReleaseWindowImage() {
    KitDeleteHandle(g.graph);
    KitDeleteFontToHandle(g.font);
    g.graph = g.font = -1;
    g.graphW = g.graphH = 0;
}

constexpr int kLineHeight = 14;
constexpr int kBarWidth = 16;   // the log's scroll bar, at its right edge
constexpr int kTextLeft = 3;

// The font of the window's texts. A font reset of the game (a reload, F12, a
// loaded save, the font system variable) deletes every kit font, this one
// too, so it is made again whenever its handle has gone.
int WindowFont() {
    if (g.font == -1 || !KitIsFontHandleValid(g.font))
        g.font = KitCreateFontToHandle("", 12, -1, KIT_FONTTYPE_ANTIALIASING);
    return g.font;
}

// The first code points of text that fit in width pixels (at least one code
// point, so that every piece of a line moves on).
size_t FittingBytes(std::string_view text, int width, int font) {
    size_t at = 0;
    int used = 0;
    while (at < text.size()) {
        size_t next = at + 1;
        while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
        const int cw = KitGetStringWidthToHandle(text.substr(at, next - at), font);
        if (at > 0 && used + cw > width) break;
        used += cw;
        at = next;
    }
    return at;
}

// The shown text as drawn lines: the log's lines, each wrapped at the width.
std::vector<std::string> WrappedLines(const std::string& text, int width, int font) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        do {
            const size_t n = FittingBytes(line, width, font);
            lines.emplace_back(line.substr(0, n));
            line.remove_prefix(n);
        } while (!line.empty());
        start = end + 1;
    }
    return lines;
}

// Where the scroll bar's thumb lies (client y) for the current lines.
void ThumbSpan(const Layout& l, int* top, int* bottom) {
    const int track = std::max(1, l.logHeight - 2 * kBarWidth);
    const int total = std::max(g.lineCount, 1);
    const int visible = std::min(g.visibleLines, total);
    const int first = std::max(0, total - visible - g.scroll);
    *top = kBarWidth + track * first / total;
    *bottom = kBarWidth + track * (first + visible) / total;
    if (*bottom - *top < 6) *bottom = std::min(*top + 6, kBarWidth + track);
}

// The log, its scroll bar, the key hint and the button drawn into the window's image.
void DrawWindow() {
    int w = 0, h = 0;
    KitGetSubWindowSize(&w, &h);
    if (w < 1 || h < 1) return;
    if (g.graph == -1 || g.graphW != w || g.graphH != h || KitGetGraphSize(g.graph, nullptr, nullptr) != 0) {
        KitDeleteHandle(g.graph);
        g.graph = KitMakeScreenGraph(w, h, 0);
        g.graphW = w;
        g.graphH = h;
        if (g.graph == -1) return;
    }
    const int font = WindowFont();
    const int oldTarget = KitGetDrawTarget();
    int blend = 0, param = 0, br = 255, bg = 255, bb = 255;
    KitGetDrawBlendMode(&blend, &param);
    KitGetDrawBrightness(&br, &bg, &bb);
    KitSetDrawTarget(g.graph);
    KitSetDrawBlendMode(KIT_BLEND_NONE, 255);
    KitSetDrawBrightness(255, 255, 255);
    const Layout l = LayoutFor(w, h);
    const KitColor black = KitMakeColor(0, 0, 0);
    KitDrawBox(0, 0, w, h, KitMakeColor(240, 240, 240), 1);
    KitDrawBox(0, 0, w, l.logHeight, KitMakeColor(255, 255, 255), 1);
    // The log's lines wrapped at the width, the view g.scroll lines above the end.
    const int textW = std::max(1, w - kBarWidth - 2 * kTextLeft);
    const std::vector<std::string> lines = WrappedLines(WideToUtf8(g.shown), textW, font);
    g.lineCount = static_cast<int>(lines.size());
    g.visibleLines = std::max(1, (l.logHeight - 4) / kLineHeight);
    g.scroll = std::clamp(g.scroll, 0, std::max(0, g.lineCount - g.visibleLines));
    KitSetDrawArea(0, 0, w - kBarWidth, l.logHeight);
    int y = l.logHeight - 2 - kLineHeight;
    for (int i = g.lineCount - 1 - g.scroll; i >= 0 && y > -kLineHeight; --i, y -= kLineHeight)
        KitDrawStringToHandle(kTextLeft, y, lines[static_cast<size_t>(i)], black, font);
    KitSetDrawArea(0, 0, w, h);
    // The scroll bar: arrows at both ends, the thumb over the track.
    const int bx = w - kBarWidth;
    KitDrawBox(bx, 0, w, l.logHeight, KitMakeColor(230, 230, 230), 1);
    KitDrawBox(bx, 0, w, kBarWidth, KitMakeColor(205, 205, 205), 1);
    KitDrawBox(bx, l.logHeight - kBarWidth, w, l.logHeight, KitMakeColor(205, 205, 205), 1);
    for (int k = 0; k < 4; ++k) {
        KitDrawLine(bx + 4 + k, 10 - k, bx + kBarWidth - 4 - k, 10 - k, KitMakeColor(90, 90, 90));
        KitDrawLine(bx + 4 + k, l.logHeight - 11 + k, bx + kBarWidth - 4 - k, l.logHeight - 11 + k,
                    KitMakeColor(90, 90, 90));
    }
    int thumbTop = 0, thumbBottom = 0;
    ThumbSpan(l, &thumbTop, &thumbBottom);
    KitDrawBox(bx + 3, thumbTop, w - 3, thumbBottom, KitMakeColor(160, 160, 160), 1);
    KitDrawBox(0, 0, w, l.logHeight, KitMakeColor(160, 160, 160), 0);
    // The key hint in its own width, so that the button never covers it.
    const std::string hint = KeyHintText();
    const std::string shownHint = hint.substr(0, FittingBytes(hint, std::max(l.labelW, 1), font));
    KitDrawStringToHandle(l.labelX, l.labelY + 10, shownHint, black, font);
    KitDrawBox(l.buttonX, l.buttonY, l.buttonX + l.buttonW, l.buttonY + l.buttonH, KitMakeColor(225, 225, 225), 1);
    KitDrawBox(l.buttonX, l.buttonY, l.buttonX + l.buttonW, l.buttonY + l.buttonH, KitMakeColor(110, 110, 110), 0);
    const std::string label = SaveButtonText();
    const int tw = KitGetStringWidthToHandle(label, font);
    KitDrawStringToHandle(l.buttonX + (l.buttonW - tw) / 2, l.buttonY + (l.buttonH - 12) / 2, label, black, font);
    KitSetDrawTarget(oldTarget);
    KitSetDrawBlendMode(blend, param);
    KitSetDrawBrightness(br, bg, bb);
    KitPresentSubWindow(g.graph);
}

// A click on the log's scroll bar: the arrows move three lines, the track
// above or below the thumb a page.
void ScrollBarClick(const Layout& l, int y) {
    int thumbTop = 0, thumbBottom = 0;
    ThumbSpan(l, &thumbTop, &thumbBottom);
    const int page = std::max(1, g.visibleLines - 1);
    if (y < kBarWidth) g.scroll += 3;
    else if (y >= l.logHeight - kBarWidth) g.scroll -= 3;
    else if (y < thumbTop) g.scroll += page;
    else if (y >= thumbBottom) g.scroll -= page;
    g.scroll = std::clamp(g.scroll, 0, std::max(0, g.lineCount - g.visibleLines));
    g.dirty = true;
}

// Set while one of the window's events is carried out. The log-save button
// reports in the error box, whose wait serves this window again: meanwhile its
// events stay queued, so that a second click (a double click) saves after the
// first report was answered instead of inside its box.
bool g_handlingEvents = false;

// The close button, a new size, clicks on the save button and the scroll bar.
void HandleWindowEvents() {
    if (g_handlingEvents) return;
    g_handlingEvents = true;
    struct Done {
        ~Done() { g_handlingEvents = false; }
    } done;
    const unsigned window = g.opened;
    for (const KitSubWindowEvent& e : KitTakeSubWindowEvents()) {
        // Closed meanwhile (F3 while a report box waited), and maybe opened
        // again: the rest was meant for the closed window.
        if (!g.open || !KitIsSubWindowOpen() || g.opened != window) return;
        switch (e.kind) {
        case KitSubWindowEventKind::Close: CloseDebugWindow(); return;
        case KitSubWindowEventKind::Resize:
            // Remembered for Game.ini.
            DebugWindow_Width = e.x;
            DebugWindow_Height = e.y;
            g.dirty = true;
            break;
        case KitSubWindowEventKind::Click: {
            int w = 0, h = 0;
            KitGetSubWindowSize(&w, &h);
            const Layout l = LayoutFor(w, h);
            if (e.x >= l.buttonX && e.x < l.buttonX + l.buttonW && e.y >= l.buttonY && e.y < l.buttonY + l.buttonH)
                SaveDebugLog();
            else if (e.x >= w - kBarWidth && e.x < w && e.y >= 0 && e.y < l.logHeight)
                ScrollBarClick(l, e.y);
            break;
        }
        }
    }
}

// The last n code units, less a leading low surrogate whose pair was cut off.
std::u16string Tail(const std::u16string& s, size_t n) {
    if (s.size() <= n) return s;
    size_t from = s.size() - n;
    if (s[from] >= 0xDC00 && s[from] <= 0xDFFF) ++from;
    return s.substr(from);
}
}  // namespace

// The key hint under the log. Ours in English, short enough for the label beside the button at
// the window's default width (a longer one was cut to "F3: debug window on/").
const char* KeyHintText() { return UiLanguage == 0 ? " F3:デバッグウィンドウ切換" : " F3: on/off"; }

Layout LayoutFor(int w, int h) {
    Layout l;
    l.logHeight = std::max(0, h - 45);
    l.labelX = 0;
    l.labelY = h - 40;
    l.labelW = std::max(0, w - 70);
    l.labelH = 36;
    l.buttonX = w - 65;
    l.buttonY = h - 40;
    l.buttonW = 55;
    l.buttonH = 32;
    return l;
}

void CreateDebugWindow() {
    // Opening the window afresh (F3) starts an empty log: what was collected
    // while it was closed is dropped, and the author sees only what follows.
    g.pending.clear();
    g.history.clear();
    g.historyTotal = 0;
    g.shown.clear();
    g.scroll = 0;
    OpenDebugWindowAtStartUp();
}

int WindowImage() { return g.graph; }

void OpenDebugWindowAtStartUp() {
    g.logEnabled = true;
    g.open = true;
    ++g.opened;
    g.dirty = true;
    // Beside the game's window, its top at the game window's top.
    int mx = 0, my = 0, mw = 0, mh = 0, dw = 0, dh = 0, rate = 0;
    KitGetWindowPosition(&mx, &my);
    KitGetWindowClientSize(&mw, &mh);
    KitGetDesktopState(&dw, &dh, &rate);
    int left = 0, top = 0, right = 0, bottom = 0;
    KitGetWindowFrameEdges(&left, &top, &right, &bottom);
    const int x = std::min(mx + left + mw + right + 2, dw - 200);
    const int w = DebugWindow_Width > 0 ? DebugWindow_Width : kDefaultWidth;
    const int h = DebugWindow_Height > 0 ? DebugWindow_Height : kDefaultHeight;
    KitOpenSubWindow(CaptionText(), x, my, w, h, kMinWidth, kMinHeight);
}

void CloseDebugWindow() {
    g.open = false;
    KitCloseSubWindow();
    ReleaseWindowImage();
}
bool IsOpen() { return g.open; }
bool LogEnabled() { return g.logEnabled; }
void EnableLog() { g.logEnabled = true; }

void Append(std::string_view utf8) {
    if (g.logEnabled) AppendAlways(utf8);
}
void AppendAlways(std::string_view utf8) { g.pending += Utf8ToWide(utf8); }

void ClearLog() {
    g.pending.clear();
    g.history.clear();
    g.historyTotal = 0;
    g.shown.clear();
    g.scroll = 0;
    g.dirty = true;  // the window shows the empty log at its next drawing
}

void RefreshDebugLog() {
    if (g.pending.size() >= kBlockChars) {
        g.historyTotal += g.pending.size();
        g.history.push_back(std::move(g.pending));
        g.pending.clear();
    }
    while (g.historyTotal >= kHistoryChars && !g.history.empty()) {
        g.historyTotal -= g.history.front().size();
        g.history.pop_front();
    }
    if (!g.open) return;
    std::u16string shown = g.history.empty() ? Tail(g.pending, kShownChars)
                                             : Tail(Tail(g.history.back(), kShownChars) + g.pending, kShownChars);
    if (shown != g.shown) {
        // New text shows its end, as an edit control given new text and scrolled to its last line.
        g.shown = std::move(shown);
        g.scroll = 0;
        g.dirty = true;
    }
    if (!KitIsSubWindowOpen()) return;
    HandleWindowEvents();
    if (g.open && g.dirty) {
        DrawWindow();
        g.dirty = false;
    }
}

std::string ShownText() { return WideToUtf8(g.shown); }
size_t HistoryBlocks() { return g.history.size(); }
size_t PendingChars() { return g.pending.size(); }

std::string WholeLog() {
    std::u16string all;
    for (const auto& b : g.history) all += b;
    all += g.pending;
    std::u16string out;
    out.reserve(all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i] == u'\r' && i + 1 < all.size() && all[i + 1] == u'\n') continue;
        out += all[i];
    }
    return WideToUtf8(out);
}

std::string DebugLogFileBytes() {
    const std::string text = WholeLog();
    std::string bytes;
    bytes.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') bytes += "\r\n";
        else bytes += c;
    }
    return bytes;
}

bool SaveDebugLog() {
    static constexpr const char* kName = "DebugLog.txt";
    if (!KitWriteFileAtomic(kName, DebugLogFileBytes())) {
        KitShowMessageBox(Translate("書き込みエラー"),
                          TranslateFormat("%sに書き込めませんでした。\r\nアクセス権限などをご確認下さい。", {kName}));
        return false;
    }
    KitOpenWithDesktop(kName);
    ShowNoticeBox(true, Translate("デバッグウィンドウの内容をDebugLog.txtにセーブしました"), "", "");
    return true;
}

bool WriteDebugLogFile(const std::string& path) {
    const std::string bytes = DebugLogFileBytes();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

void Reset() {
    ClearLog();
    if (g.open) KitCloseSubWindow();
    ReleaseWindowImage();
    g.open = false;
    g.logEnabled = false;
}

}  // namespace debugwin
