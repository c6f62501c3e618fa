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
    bool logEnabled = false;
    std::u16string pending;
    std::deque<std::u16string> history;
    size_t historyTotal = 0;
    std::u16string shown;
    // The on-screen window: its image, font and what it shows.
    int graph = -1, graphW = 0, graphH = 0;
    int font = -1;
    bool dirty = true;
};
State g;

// The window's own texts (a dialog of the player, not game text).
const char* CaptionText() { return UiLanguage == 0 ? "デバッグウィンドウ" : "Debug Window"; }
const char* KeyHintText() { return UiLanguage == 0 ? " F3:デバッグウィンドウ切換" : " F3: debug window on/off"; }
const char* SaveButtonText() { return UiLanguage == 0 ? "ログ保存" : "Save log"; }

void ReleaseWindowImage() {
    KitDeleteHandle(g.graph);
    KitDeleteFontToHandle(g.font);
    g.graph = g.font = -1;
    g.graphW = g.graphH = 0;
}

// The log, the key hint and the button drawn into the window's image.
void DrawWindow() {
    int w = 0, h = 0;
    KitGetSubWindowSize(&w, &h);
    if (w < 1 || h < 1) return;
    if (g.graph == -1 || g.graphW != w || g.graphH != h) {
        KitDeleteHandle(g.graph);
        g.graph = KitMakeScreenGraph(w, h, 0);
        g.graphW = w;
        g.graphH = h;
        if (g.graph == -1) return;
    }
    if (g.font == -1) g.font = KitCreateFontToHandle("", 12, -1, KIT_FONTTYPE_ANTIALIASING);
    const int oldTarget = KitGetDrawTarget();
    int blend = 0, param = 0, br = 255, bg = 255, bb = 255;
    KitGetDrawBlendMode(&blend, &param);
    KitGetDrawBrightness(&br, &bg, &bb);
    KitSetDrawTarget(g.graph);
    KitSetDrawBlendMode(KIT_BLEND_NONE, 255);
    KitSetDrawBrightness(255, 255, 255);
    const Layout l = LayoutFor(w, h);
    KitDrawBox(0, 0, w, h, KitMakeColor(240, 240, 240), 1);
    KitDrawBox(0, 0, w, l.logHeight, KitMakeColor(255, 255, 255), 1);
    KitDrawBox(0, 0, w, l.logHeight, KitMakeColor(160, 160, 160), 0);
    // The newest lines that fit, the last one at the bottom (the edit control scrolled to its end).
    const std::string text = WideToUtf8(g.shown);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    const int lineH = 14;
    int y = l.logHeight - 2 - lineH;
    for (size_t i = lines.size(); i-- > 0 && y > -lineH; y -= lineH)
        KitDrawStringToHandle(3, y, lines[i], KitMakeColor(0, 0, 0), g.font);
    KitDrawStringToHandle(l.labelX, l.labelY + 10, KeyHintText(), KitMakeColor(0, 0, 0), g.font);
    KitDrawBox(l.buttonX, l.buttonY, l.buttonX + l.buttonW, l.buttonY + l.buttonH, KitMakeColor(225, 225, 225), 1);
    KitDrawBox(l.buttonX, l.buttonY, l.buttonX + l.buttonW, l.buttonY + l.buttonH, KitMakeColor(110, 110, 110), 0);
    const std::string label = SaveButtonText();
    const int tw = KitGetStringWidthToHandle(label, g.font);
    KitDrawStringToHandle(l.buttonX + (l.buttonW - tw) / 2, l.buttonY + (l.buttonH - 12) / 2, label,
                          KitMakeColor(0, 0, 0), g.font);
    KitSetDrawTarget(oldTarget);
    KitSetDrawBlendMode(blend, param);
    KitSetDrawBrightness(br, bg, bb);
    KitPresentSubWindow(g.graph);
}

// The close button, a new size and clicks on the save button.
void HandleWindowEvents() {
    for (const KitSubWindowEvent& e : KitTakeSubWindowEvents()) {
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
            break;
        }
        }
    }
}

std::u16string Tail(const std::u16string& s, size_t n) {
    return s.size() <= n ? s : s.substr(s.size() - n);
}
}  // namespace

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
    g.pending.clear();
    g.history.clear();
    g.historyTotal = 0;
    g.shown.clear();
    OpenDebugWindowAtStartUp();
}

void OpenDebugWindowAtStartUp() {
    g.logEnabled = true;
    g.open = true;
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
        g.shown = std::move(shown);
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
    ShowErrorBox(true, Translate("デバッグウィンドウの内容をDebugLog.txtにセーブしました"), "", "");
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
