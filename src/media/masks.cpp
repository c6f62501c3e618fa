#include "media/masks.h"

#include "base/errors.h"
#include "base/format.h"
#include "base/paths.h"
#include "base/text.h"
#include "data/file_access.h"
#include "data/save_stream.h"
#include "data/variables_env.h"
#include "platform/kit_graph.h"
#include "platform/kit_handles.h"

int MaskScreenActive = 0;
int MaskRecordingOn = 1;

namespace {
Game_MaskHistory gHistory;
std::unordered_map<std::string, int> gMaskCache;

void CreateIfNeeded() {
    if (MaskScreenActive) return;
    KitCreateMaskScreen();
    MaskScreenActive = 1;
    RecordMaskCommand(-1, 0, 0, 0, "");
}

// The cached mask handle of a name, loading it on first use (-1: failed, reported once).
int MaskHandle(const std::string& name) {
    auto it = gMaskCache.find(name);
    if (it != gMaskCache.end()) return it->second;
    std::string path = (name.size() >= 2 && name.compare(0, 2, "<<") == 0) ? name : "Data/" + name;
    path = GameFolder() + path;
    IsPathTooLong(path);
    const int handle = OpenGameFile(20, path);
    gMaskCache[name] = handle;
    if (handle == -1) {
        ShowErrorBox(true,
                     Translate("■LoadGraphic error:以下のファイルが見つかりません") + "\n" +
                         Translate("　※このままプレイを続行すると強制終了の恐れがあります"),
                     name, EventLocationText());
    }
    return handle;
}
}  // namespace

Game_MaskHistory& MaskHistory() { return gHistory; }

void RecordMaskCommand(int32_t op, int32_t a, int32_t b, int32_t c, const std::string& name) {
    if (MaskRecordingOn <= 0) return;
    if (op == -1) {
        gHistory.entries.clear();
        gHistory.names.clear();
        gHistory.entries.push_back({Game_MaskHistory::kFillMarker, -1, c});
        gHistory.names.emplace_back();
    } else if (op == 1) {
        gHistory.entries.push_back({a, b, c});
        gHistory.names.push_back(name);
    }
}

void FillMaskScreen(int32_t value) {
    CreateIfNeeded();
    KitFillMaskScreen(value);
    RecordMaskCommand(-1, 0, 0, value, "");
}

void ClearMasks() {
    for (auto& [name, handle] : gMaskCache) {
        (void)name;
        if (handle != -1) KitDeleteHandle(handle);
    }
    gMaskCache.clear();
    if (MaskScreenActive == 1) {
        KitFillMaskScreen(0);
        RecordMaskCommand(-1, 0, 0, 0, "");
    }
}

void DrawMaskImage(int32_t x, int32_t y, int32_t mode, int32_t centre, const std::string& name) {
    CreateIfNeeded();
    if (!IsSafeRelativePath(name)) {
        ShowErrorBox(true, Translate("上位フォルダ(../)のファイルにはアクセスできません。"), name, EventLocationText());
        return;
    }
    const int handle = MaskHandle(name);
    const int scale = varenv::ScreenS();
    int64_t sx = static_cast<int64_t>(x) * scale;
    int64_t sy = static_cast<int64_t>(y) * scale;
    if (centre == 1) {
        int w = 0, h = 0;
        if (handle != -1) KitGetMaskSize(handle, &w, &h);
        sx -= w / 2;
        sy -= h / 2;
    }
    if (sx < -9998) sx = -9998;
    sx = std::min<int64_t>(sx, INT32_MAX);
    sy = std::max<int64_t>(std::min<int64_t>(sy, INT32_MAX), INT32_MIN);
    if (mode != 0 && mode != 1) return;
    if (handle != -1) KitDrawMask(static_cast<int>(sx), static_cast<int>(sy), handle, mode);
    RecordMaskCommand(1, static_cast<int32_t>(sx), static_cast<int32_t>(sy), mode, name);
}

bool WriteMaskHistory(SaveStream& s, const Game_MaskHistory& h) {
    s.WriteI32(static_cast<int32_t>(h.entries.size()));
    for (size_t i = 0; i < h.entries.size(); ++i) {
        const std::string& n = i < h.names.size() ? h.names[i] : std::string();
        s.WriteI32(static_cast<int32_t>(n.size() + 1));
        s.Write(n.data(), static_cast<int32_t>(n.size()));
        s.WriteU8(0);
        for (int32_t v : h.entries[i]) s.WriteI32(v);
    }
    return true;
}

bool WriteMaskHistory(SaveStream& s) { return WriteMaskHistory(s, gHistory); }

bool ReadMaskHistoryInto(SaveStream& s, Game_MaskHistory& h) {
    if (s.saveVersion < 147) return true;
    int32_t count = 0;
    if (!s.ReadI32(&count)) return false;
    // An entry: its three values and its name.
    if (!s.Claim(count, 16, static_cast<int64_t>(sizeof(h.entries[0]) + sizeof(std::string)))) return false;
    h.entries.assign(static_cast<size_t>(count), {0, 0, 0});
    h.names.assign(static_cast<size_t>(count), std::string());
    for (int32_t i = 0; i < count; ++i) {
        int32_t len = 0;
        if (!s.ReadI32(&len)) return false;
        if (len < 0 || len > s.Remaining() || len > kSaveMaxTextBytes + 1) {
            s.overrun = 1;
            return false;
        }
        if (len > 15 && !s.Build(len)) return false;
        std::string bytes(static_cast<size_t>(len), '\0');
        if (len > 0 && !s.Read(bytes.data(), len)) return false;
        const size_t zero = bytes.find('\0');
        if (zero != std::string::npos) bytes.resize(zero);
        if (!s.utf8Strings) bytes = CodePageToUtf8KeepMarks(bytes);
        h.names[static_cast<size_t>(i)] = std::move(bytes);
        for (size_t k = 0; k < 3; ++k)
            if (!s.ReadI32(&h.entries[static_cast<size_t>(i)][k])) return false;
    }
    return true;
}

void ApplyMaskHistory(const Game_MaskHistory& h) {
    gHistory = h;
    MaskRecordingOn = 0;
    for (size_t i = 0; i < gHistory.entries.size(); ++i) {
        const auto e = gHistory.entries[i];
        if (e[0] == Game_MaskHistory::kFillMarker) {
            FillMaskScreen(e[2]);
        } else {
            CreateIfNeeded();
            const std::string name = gHistory.names[i];
            if (!IsSafeRelativePath(name)) continue;
            const int handle = MaskHandle(name);
            if ((e[2] == 0 || e[2] == 1) && handle != -1) KitDrawMask(e[0], e[1], handle, e[2]);
        }
    }
    MaskRecordingOn = 1;
}

bool ReadMaskHistory(SaveStream& s, bool apply) {
    if (s.saveVersion < 147) return true;
    Game_MaskHistory h;
    const bool ok = ReadMaskHistoryInto(s, h);
    // The lists are global: a read that is not applied still replaces the history.
    if (apply) ApplyMaskHistory(h);
    else gHistory = h;
    return ok;
}

void ResetMasks() {
    for (auto& [name, handle] : gMaskCache) {
        (void)name;
        if (handle != -1) KitDeleteHandle(handle);
    }
    gMaskCache.clear();
    gHistory = Game_MaskHistory();
    MaskRecordingOn = 1;
    MaskScreenActive = 0;
}
