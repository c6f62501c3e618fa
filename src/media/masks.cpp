#include "media/masks.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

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

// Which draw of the history set each pixel of the mask screen last. A draw
// ANDs or ORs a mask of 0s and 1s into its rectangle, so a pixel ends as the
// last draw that set it left it (an AND with 0 sets 0, an OR with 1 sets 1;
// the other bytes leave the pixel as it was), or as the fill (or the screen
// before the history) left it. A draw that set no pixel, or whose every
// pixel later draws set again, changes nothing a replay of the history shows:
// it leaves the history. So the history holds at most one draw for each
// pixel of the screen, however long a game draws without a fill.
struct Coverage {
    int width = 0, height = 0;
    std::vector<uint32_t> owner;  // slot + 1 of the draw that set the pixel last; 0: none
    struct Slot {
        int64_t pixels = 0;
        size_t entry = 0;
    };
    std::vector<Slot> slots;
    std::vector<uint32_t> freeSlots;
    // Parallel to the history: the slot of each draw, kNoSlot for the fill (and
    // for a draw recorded without a mask screen), kDead for a dropped draw
    // still in the vectors.
    std::vector<uint32_t> slotOfEntry;
    size_t dead = 0;
};
constexpr uint32_t kNoSlot = 0xFFFFFFFFu;
constexpr uint32_t kDead = 0xFFFFFFFEu;
Coverage gCover;

void ResetCoverage(bool freeMemory) {
    if (freeMemory) {
        gCover = Coverage();
        return;
    }
    std::fill(gCover.owner.begin(), gCover.owner.end(), 0u);
    gCover.slots.clear();
    gCover.freeSlots.clear();
    gCover.slotOfEntry.clear();
    gCover.dead = 0;
}

// Drops the draws that no longer count from the history's vectors.
void Compact() {
    if (gCover.dead == 0) return;
    size_t to = 0;
    for (size_t i = 0; i < gHistory.entries.size(); ++i) {
        const uint32_t slot = gCover.slotOfEntry[i];
        if (slot == kDead) continue;
        if (to != i) {
            gHistory.entries[to] = gHistory.entries[i];
            gHistory.names[to] = std::move(gHistory.names[i]);
            gCover.slotOfEntry[to] = slot;
        }
        if (slot != kNoSlot) gCover.slots[slot].entry = to;
        ++to;
    }
    gHistory.entries.resize(to);
    gHistory.names.resize(to);
    gCover.slotOfEntry.resize(to);
    gCover.dead = 0;
}

void ReleasePixels(uint32_t slot, int64_t count) {
    Coverage::Slot& s = gCover.slots[slot];
    s.pixels -= count;
    if (s.pixels > 0) return;
    gCover.slotOfEntry[s.entry] = kDead;
    ++gCover.dead;
    gCover.freeSlots.push_back(slot);
}

// The pixels of the mask screen that a draw of the mask at (x, y) sets
// become the slot's; the number it took.
int64_t Cover(uint32_t slot, int32_t x, int32_t y, int32_t mode, int handle) {
    if (mode != 0 && mode != 1) return 0;
    int mw = 0, mh = 0;
    const uint8_t* bytes = handle != -1 ? KitGetMaskBytes(handle, &mw, &mh) : nullptr;
    if (!bytes) return 0;
    const int64_t x1 = std::max<int64_t>(x, 0), y1 = std::max<int64_t>(y, 0);
    const int64_t x2 = std::min<int64_t>(int64_t{x} + mw, gCover.width);
    const int64_t y2 = std::min<int64_t>(int64_t{y} + mh, gCover.height);
    const uint8_t sets = mode == 1 ? 1 : 0;
    const uint32_t mark = slot + 1;
    int64_t taken = 0;
    // The pixels taken from one draw come in runs: released a run at a time.
    uint32_t run = 0;
    int64_t runPixels = 0;
    for (int64_t ty = y1; ty < y2; ++ty) {
        uint32_t* own = gCover.owner.data() + static_cast<size_t>(ty) * static_cast<size_t>(gCover.width);
        const uint8_t* src = bytes + static_cast<size_t>(ty - y) * static_cast<size_t>(mw) - x;
        for (int64_t tx = x1; tx < x2; ++tx) {
            if (src[tx] != sets) continue;
            const uint32_t before = own[tx];
            if (before != run) {
                if (run != 0) ReleasePixels(run - 1, runPixels);
                run = before;
                runPixels = 0;
            }
            ++runPixels;
            own[tx] = mark;
            ++taken;
        }
    }
    if (run != 0) ReleasePixels(run - 1, runPixels);
    gCover.slots[slot].pixels = taken;
    return taken;
}

uint32_t NewSlot(size_t entry) {
    uint32_t slot = 0;
    if (!gCover.freeSlots.empty()) {
        slot = gCover.freeSlots.back();
        gCover.freeSlots.pop_back();
    } else {
        slot = static_cast<uint32_t>(gCover.slots.size());
        gCover.slots.emplace_back();
    }
    gCover.slots[slot] = {0, entry};
    return slot;
}

int CachedMask(const std::string& name) {
    const auto it = gMaskCache.find(name);
    return it == gMaskCache.end() ? -1 : it->second;
}

// Sets a draw's pixels; a draw that sets none is dead at once.
void CoverEntry(size_t i) {
    const uint32_t slot = gCover.slotOfEntry[i];
    const auto& e = gHistory.entries[i];
    if (Cover(slot, e[0], e[1], e[2], CachedMask(gHistory.names[i])) > 0) return;
    gCover.slotOfEntry[i] = kDead;
    ++gCover.dead;
    gCover.freeSlots.push_back(slot);
}

// The coverage follows the mask screen's size (a change of the screen mode
// changes it): the draws are counted again over the screen as it is now.
// False without a mask screen.
bool MatchScreen() {
    int w = 0, h = 0;
    if (KitGetMaskScreenSize(&w, &h) != 0) return false;
    if (w == gCover.width && h == gCover.height) return true;
    gCover.width = w;
    gCover.height = h;
    gCover.owner.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0u);
    for (size_t i = 0; i < gHistory.entries.size(); ++i) {
        const uint32_t slot = gCover.slotOfEntry[i];
        if (slot != kNoSlot && slot != kDead) gCover.slots[slot].pixels = 0;
    }
    for (size_t i = 0; i < gHistory.entries.size(); ++i) {
        const uint32_t slot = gCover.slotOfEntry[i];
        if (slot != kNoSlot && slot != kDead) CoverEntry(i);
    }
    return true;
}

void RecordFill(int32_t value) {
    gHistory.entries.clear();
    gHistory.names.clear();
    ResetCoverage(false);
    gHistory.entries.push_back({Game_MaskHistory::kFillMarker, -1, value});
    gHistory.names.emplace_back();
    gCover.slotOfEntry.push_back(kNoSlot);
}

void RecordDraw(int32_t x, int32_t y, int32_t mode, const std::string& name) {
    const bool screen = MatchScreen();
    const size_t at = gHistory.entries.size();
    gHistory.entries.push_back({x, y, mode});
    gHistory.names.push_back(name);
    if (!screen) {
        gCover.slotOfEntry.push_back(kNoSlot);
        return;
    }
    gCover.slotOfEntry.push_back(NewSlot(at));
    CoverEntry(at);
    // The dropped draws leave the vectors once they are as many as the rest.
    if (gCover.dead > 64 && gCover.dead * 2 > gHistory.entries.size()) Compact();
}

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

const Game_MaskHistory& MaskHistory() {
    Compact();
    return gHistory;
}

void RecordMaskCommand(int32_t op, int32_t a, int32_t b, int32_t c, const std::string& name) {
    if (MaskRecordingOn <= 0) return;
    if (op == -1) RecordFill(c);
    else if (op == 1) RecordDraw(a, b, c, name);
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

bool WriteMaskHistory(SaveStream& s) { return WriteMaskHistory(s, MaskHistory()); }

bool ReadMaskHistoryInto(SaveStream& s, Game_MaskHistory& h) {
    if (s.saveVersion < 147) return true;
    int32_t count = 0;
    if (!s.ReadI32(&count)) return false;
    // An entry: its three values and its name.
    if (!s.Claim(count, 16, static_cast<int64_t>(sizeof(h.entries[0]) + sizeof(std::string)))) return false;
    // Made as they are read: a block refused at its second entry touches no
    // memory for the rest.
    h.entries.clear();
    h.names.clear();
    h.entries.reserve(static_cast<size_t>(count));
    h.names.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        h.entries.push_back({0, 0, 0});
        h.names.emplace_back();
        int32_t len = 0;
        if (!s.ReadI32(&len)) return false;
        if (len < 0 || len > s.Remaining() || len > kSaveMaxTextBytes + 1) {
            s.overrun = 1;
            return false;
        }
        if (len > 15 && !s.Build(len)) return false;
        std::string& name = h.names[static_cast<size_t>(i)];
        name.resize(static_cast<size_t>(len));
        if (len > 0 && !s.Read(name.data(), len)) return false;
        const size_t zero = name.find('\0');
        if (zero != std::string::npos) name.resize(zero);
        if (!s.utf8Strings) name = CodePageToUtf8KeepMarks(name);
        for (size_t k = 0; k < 3; ++k)
            if (!s.ReadI32(&h.entries[static_cast<size_t>(i)][k])) return false;
        // A fill empties the history before it is recorded: a history holds
        // one fill at most, and only as its first entry. Any other is damage.
        if (i > 0 && h.entries[static_cast<size_t>(i)][0] == Game_MaskHistory::kFillMarker) {
            s.overrun = 1;
            return false;
        }
    }
    return true;
}

void ApplyMaskHistory(const Game_MaskHistory& h) {
    gHistory = Game_MaskHistory();
    ResetCoverage(false);
    const size_t n = std::min(h.entries.size(), h.names.size());
    // What the last fill leaves is all a replay shows (a history read from a
    // save holds one fill at most, first).
    size_t from = 0;
    for (size_t i = 0; i < n; ++i)
        if (h.entries[i][0] == Game_MaskHistory::kFillMarker) from = i;
    // A draw of the same mask at the same place in the same mode later on sets
    // every pixel this one sets: only the last of each is drawn.
    std::vector<uint8_t> drawn(n, 0);
    {
        struct Key {
            uint32_t name;
            int32_t x, y, mode;
            bool operator==(const Key& o) const { return name == o.name && x == o.x && y == o.y && mode == o.mode; }
        };
        struct KeyHash {
            size_t operator()(const Key& k) const {
                uint64_t v = (uint64_t{k.name} * 0x9E3779B97F4A7C15ull) ^ (uint64_t(uint32_t(k.x)) << 32 | uint32_t(k.y));
                v ^= uint64_t(uint32_t(k.mode)) * 0xC2B2AE3D27D4EB4Full;
                v ^= v >> 29;
                return static_cast<size_t>(v * 0xBF58476D1CE4E5B9ull);
            }
        };
        std::unordered_map<std::string_view, uint32_t> ids;
        std::unordered_set<Key, KeyHash> later;
        uint32_t id = 0;
        const std::string* previous = nullptr;
        for (size_t i = n; i-- > from;) {
            const auto& e = h.entries[i];
            if (e[0] == Game_MaskHistory::kFillMarker) continue;
            // Long histories mostly repeat one name: looked up only when it changes.
            if (!previous || *previous != h.names[i])
                id = ids.emplace(h.names[i], static_cast<uint32_t>(ids.size())).first->second;
            previous = &h.names[i];
            if (later.insert({id, e[0], e[1], e[2]}).second) drawn[i] = 1;
        }
    }
    // Nothing is recorded by the operations the replay uses: the history is
    // made again here, of the draws that still show.
    MaskRecordingOn = 0;
    for (size_t i = from; i < n; ++i) {
        const auto& e = h.entries[i];
        if (e[0] == Game_MaskHistory::kFillMarker) {
            FillMaskScreen(e[2]);
            RecordFill(e[2]);
            continue;
        }
        if (!drawn[i]) continue;
        CreateIfNeeded();
        const std::string& name = h.names[i];
        if (!IsSafeRelativePath(name)) continue;
        const int handle = MaskHandle(name);
        if ((e[2] == 0 || e[2] == 1) && handle != -1) {
            KitDrawMask(e[0], e[1], handle, e[2]);
            RecordDraw(e[0], e[1], e[2], name);
        }
    }
    MaskRecordingOn = 1;
}

bool ReadMaskHistory(SaveStream& s, bool apply) {
    if (s.saveVersion < 147) return true;
    Game_MaskHistory h;
    const bool ok = ReadMaskHistoryInto(s, h);
    // The lists are global: a read that is not applied still replaces the history.
    if (apply) {
        ApplyMaskHistory(h);
    } else {
        gHistory = h;
        ResetCoverage(false);
        gCover.slotOfEntry.assign(gHistory.entries.size(), kNoSlot);
    }
    return ok;
}

void ResetMasks() {
    for (auto& [name, handle] : gMaskCache) {
        (void)name;
        if (handle != -1) KitDeleteHandle(handle);
    }
    gMaskCache.clear();
    gHistory = Game_MaskHistory();
    ResetCoverage(true);
    MaskRecordingOn = 1;
    // The kit keeps an existing mask screen's bytes when it is made again,
    // and the next mask operation takes the screen for a new one: it goes.
    if (MaskScreenActive) KitDeleteMaskScreen();
    MaskScreenActive = 0;
}
