#include "core/debug_window.h"

#include <cstdio>
#include <deque>

#include "base/text.h"

namespace debugwin {

namespace {
struct State {
    bool open = false;
    bool logEnabled = false;
    std::u16string pending;
    std::deque<std::u16string> history;
    size_t historyTotal = 0;
    std::u16string shown;
};
State g;

std::u16string Tail(const std::u16string& s, size_t n) {
    return s.size() <= n ? s : s.substr(s.size() - n);
}
}  // namespace

void CreateDebugWindow() {
    g.pending.clear();
    g.history.clear();
    g.historyTotal = 0;
    g.shown.clear();
    g.logEnabled = true;
    g.open = true;
}

void CloseDebugWindow() { g.open = false; }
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
    if (!g.open) return;
    if (g.pending.size() >= kBlockChars) {
        g.historyTotal += g.pending.size();
        g.history.push_back(std::move(g.pending));
        g.pending.clear();
    }
    while (g.historyTotal >= kHistoryChars && !g.history.empty()) {
        g.historyTotal -= g.history.front().size();
        g.history.pop_front();
    }
    if (g.history.empty()) {
        g.shown = Tail(g.pending, kShownChars);
    } else {
        g.shown = Tail(Tail(g.history.back(), kShownChars) + g.pending, kShownChars);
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

bool WriteDebugLogFile(const std::string& path) {
    const std::string text = WholeLog();
    std::string bytes;
    bytes.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') bytes += "\r\n";
        else bytes += c;
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

void Reset() {
    ClearLog();
    g.open = false;
    g.logEnabled = false;
}

}  // namespace debugwin
