#include "media/masks.h"

#include <algorithm>
#include <string_view>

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

// The file of a mask name: under "Data/", unless the name is a whole path.
std::string MaskPath(const std::string& name) {
    return GameFolder() + ((name.size() >= 2 && name.compare(0, 2, "<<") == 0) ? name : "Data/" + name);
}

// The cached mask handle of a name, loading it on first use (-1: failed, reported once).
int MaskHandle(const std::string& name) {
    auto it = gMaskCache.find(name);
    if (it != gMaskCache.end()) return it->second;
    const std::string path = MaskPath(name);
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

// ---- the replay of a loaded history -----------------------------------------------------
//
// A history's draws are taken from the last back to its fill. A pixel that a
// later draw set is settled: an earlier draw can no longer change it. So each
// draw only looks at the pixels no later draw set, 64 at a time (one word of
// the rows of bits of pixels still open, against the same word of the mask's
// bits where the draw sets a pixel); the pixels it sets among them are its
// own, and a draw that owns none is not kept. What the pass leaves is the
// mask screen itself (each pixel as its last draw set it, the fill's value
// where none did) and the coverage the running game keeps, so no draw is
// drawn again. The work is counted in such word steps (a few nanoseconds
// each) and in the masks it loads; a bounded replay refuses a history past
// what a history of this player needs.

namespace {

// A bounded replay refuses a history of more draws that reach an open pixel's
// row than the screen has pixels (the running game keeps a draw only while
// it owns a pixel, and each it keeps reaches one; a draw that repeats a
// later one, sets nothing on the screen or reaches only settled rows does
// not count). An entry takes one step, and a draw that reaches open rows
// the words of the rows of the box of the pixels it can set (on the screen)
// that still hold an open pixel, plus two a row:
// so such a history takes at most entries + pixels x rows x (words a row +
// 2) steps, the budget, held to kReplayWorkLeast..kReplayWorkMost (1.77 G at
// 640 x 480; a larger screen is held to the cap).
constexpr int64_t kReplayWorkLeast = int64_t{1} << 24;
constexpr int64_t kReplayWorkMost = int64_t{2} << 30;
// Apart: a mask file looked for (and opened when it is there), each pixel of
// a mask loaded, and each word of a mask's bits, within kReplayMaskWorkMost.
constexpr int64_t kReplayWorkPerMask = 16384;
constexpr int64_t kReplayWorkPerMaskPixel = 4;
constexpr int64_t kReplayMaskWorkMost = int64_t{1} << 30;
// The masks a replay may load beside the ones the running game holds.
constexpr int64_t kReplayMaskBytesMost = int64_t{256} << 20;

// A mask's pixels as bits: one row after another, each a zero word, the
// mask's words (bit j of word k: pixel 64k + j sets under an OR) and a
// zero word.
struct MaskBits {
    int width = 0, height = 0;
    size_t stride = 0;
    std::vector<uint64_t> words;
    bool made = false;
    // The box of the pixels a draw can set, by mode: [0] the mask's 0s (an
    // AND), [1] its 1s (an OR); x1 >= x2 when there are none.
    struct Box {
        int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    } sets[2];
};

void MakeBits(MaskBits& b, const uint8_t* bytes) {
    b.stride = static_cast<size_t>(b.width + 63) / 64 + 2;
    b.words.assign(b.stride * static_cast<size_t>(b.height), 0);
    for (auto& box : b.sets) box = {b.width, b.height, 0, 0};
    for (int y = 0; y < b.height; ++y) {
        const uint8_t* src = bytes + static_cast<size_t>(y) * static_cast<size_t>(b.width);
        uint64_t* row = b.words.data() + static_cast<size_t>(y) * b.stride + 1;
        for (int x = 0; x < b.width; ++x) {
            const int v = src[x] ? 1 : 0;
            if (v) row[x >> 6] |= uint64_t{1} << (x & 63);
            MaskBits::Box& box = b.sets[v];
            box.x1 = std::min(box.x1, x);
            box.x2 = std::max(box.x2, x + 1);
            box.y1 = std::min(box.y1, y);
            box.y2 = y + 1;
        }
    }
    b.made = true;
}

// The 64 bits of a row from pixel c on (c from -64 to the mask's width).
inline uint64_t BitsAt(const uint64_t* row, int64_t c) {
    const int64_t p = c + 64;
    const size_t k = static_cast<size_t>(p >> 6);
    const int shift = static_cast<int>(p & 63);
    if (shift == 0) return row[k];
    return (row[k] >> shift) | (row[k + 1] << (64 - shift));
}

struct DrawKey {
    uint32_t name;
    int32_t x, y, mode;
};
inline size_t HashKey(const DrawKey& k) {
    uint64_t v = (uint64_t{k.name} * 0x9E3779B97F4A7C15ull) ^ (uint64_t(uint32_t(k.x)) << 32 | uint32_t(k.y));
    v ^= uint64_t(uint32_t(k.mode)) * 0xC2B2AE3D27D4EB4Full;
    v ^= v >> 29;
    return static_cast<size_t>(v * 0xBF58476D1CE4E5B9ull);
}

}  // namespace

MaskReplay::~MaskReplay() {
    for (const auto& [name, handle] : loaded) {
        (void)name;
        KitDeleteHandle(handle);
    }
}

bool PrepareMaskReplay(const Game_MaskHistory& h, MaskReplay& out, bool bounded) {
    int W = 0, H = 0;
    if (KitGetBackBufferSize(&W, &H) != 0) W = H = 0;
    const size_t n = std::min(h.entries.size(), h.names.size());
    out.kept = Game_MaskHistory();
    out.screenMade = n > 0;
    out.width = W;
    out.height = H;
    out.names.clear();
    out.pixels.clear();
    // What the last fill leaves is all a replay shows (a history read from a
    // save holds one fill at most, first).
    size_t from = 0;
    for (size_t i = 0; i < n; ++i)
        if (h.entries[i][0] == Game_MaskHistory::kFillMarker) from = i;
    const bool hasFill = n > 0 && h.entries[from][0] == Game_MaskHistory::kFillMarker;
    const uint8_t fill = hasFill && h.entries[from][2] != 0 ? 1 : 0;

    const int64_t area = int64_t{W} * H;
    const size_t rowWords = static_cast<size_t>(W + 63) / 64;
    // The draws that reach a row with an open pixel (each owns a pixel in a
    // history the running game kept): no more than the screen's pixels.
    const int64_t lookedMost = std::max<int64_t>(area, 1);
    int64_t looked = 0;
    const int64_t budget =
        bounded ? std::clamp(area * int64_t{H} * static_cast<int64_t>(rowWords + 2) +
                                 static_cast<int64_t>(n - from),
                             kReplayWorkLeast, kReplayWorkMost)
                : INT64_MAX;
    const int64_t maskBudget = bounded ? kReplayMaskWorkMost : INT64_MAX;
    int64_t work = 0;
    int64_t maskWork = 0;
    int64_t maskBytes = 0;

    // The masks by name, each looked for once: the running game's cached
    // ones, or loaded for the replay.
    struct Mask {
        int handle = -1;
        size_t first = 0;  // the first entry that names it
        MaskBits bits;
    };
    std::vector<Mask> masks;
    std::unordered_map<std::string_view, uint32_t> ids;
    auto maskOf = [&](size_t i) -> int64_t {
        const std::string& name = h.names[i];
        const auto found = ids.find(name);
        if (found != ids.end()) {
            masks[found->second].first = i;
            return found->second;
        }
        const uint32_t id = static_cast<uint32_t>(masks.size());
        ids.emplace(name, id);
        masks.emplace_back();
        masks.back().first = i;
        if (!IsSafeRelativePath(name)) return id;
        const auto cached = gMaskCache.find(name);
        if (cached != gMaskCache.end()) {
            masks.back().handle = cached->second;
        } else {
            // Looked for without a report: the load has not begun yet (the
            // replay's application reports what is missing).
            maskWork += kReplayWorkPerMask;
            if (maskWork > maskBudget) return -1;
            const int handle = OpenGameFile(20, MaskPath(name));
            masks.back().handle = handle;
            if (handle != -1) {
                out.loaded.emplace_back(name, handle);
                int mw = 0, mh = 0;
                KitGetMaskSize(handle, &mw, &mh);
                const int64_t pixels = int64_t{mw} * mh;
                maskWork += pixels * kReplayWorkPerMaskPixel;
                maskBytes += pixels + pixels / 8;
                if (bounded && (maskWork > maskBudget || maskBytes > kReplayMaskBytesMost)) return -1;
            }
        }
        if (masks.back().handle != -1) {
            int mw = 0, mh = 0;
            KitGetMaskSize(masks.back().handle, &mw, &mh);
            masks.back().bits.width = mw;
            masks.back().bits.height = mh;
        }
        return id;
    };

    // The pixels still open, as bits (rows of rowWords words), and how many
    // each row and the screen still have.
    std::vector<uint64_t> open(rowWords * static_cast<size_t>(H), ~uint64_t{0});
    if (W % 64 != 0)
        for (int y = 0; y < H; ++y) open[static_cast<size_t>(y) * rowWords + rowWords - 1] = (uint64_t{1} << (W % 64)) - 1;
    std::vector<int32_t> rowOpen(static_cast<size_t>(H), W);
    int64_t openPixels = area;
    out.screen.assign(static_cast<size_t>(area), fill);
    // During the pass: the number of the owning draw counted from the last.
    out.owner.assign(static_cast<size_t>(area), 0u);
    std::vector<size_t> owners;  // the entry of each owning draw, from the last

    // A draw of the same mask at the same place in the same mode later on
    // set every pixel this one sets: a table of the draws taken, which stops
    // growing at half its size (a draw it misses only costs its steps).
    const size_t drawCount = n - from;
    size_t tableSize = 16;
    while (tableSize < 2 * std::min<size_t>(drawCount, size_t{1} << 21)) tableSize *= 2;
    std::vector<uint32_t> table(tableSize, 0u);
    size_t inTable = 0;

    for (size_t i = n; i-- > from;) {
        if (++work > budget) return false;
        const auto& e = h.entries[i];
        if (e[0] == Game_MaskHistory::kFillMarker) continue;
        const int64_t id = maskOf(i);
        if (id < 0) return false;
        Mask& mask = masks[static_cast<size_t>(id)];
        if ((e[2] != 0 && e[2] != 1) || mask.handle == -1 || openPixels == 0) continue;
        {
            const DrawKey key{static_cast<uint32_t>(id), e[0], e[1], e[2]};
            size_t at = HashKey(key) & (tableSize - 1);
            bool seen = false;
            for (;; at = (at + 1) & (tableSize - 1)) {
                const uint32_t t = table[at];
                if (t == 0) break;
                const auto& o = h.entries[t - 1];
                if (o[0] == e[0] && o[1] == e[1] && o[2] == e[2] && h.names[t - 1] == h.names[i]) {
                    seen = true;
                    break;
                }
            }
            if (seen) continue;
            if (inTable * 2 < tableSize) {
                table[at] = static_cast<uint32_t>(i + 1);
                ++inTable;
            }
        }
        MaskBits& bits = mask.bits;
        const int64_t x = e[0], y = e[1];
        if (std::max<int64_t>(x, 0) >= std::min<int64_t>(x + bits.width, W) ||
            std::max<int64_t>(y, 0) >= std::min<int64_t>(y + bits.height, H))
            continue;
        if (!bits.made) {
            int mw = 0, mh = 0;
            const uint8_t* bytes = KitGetMaskBytes(mask.handle, &mw, &mh);
            if (!bytes || mw != bits.width || mh != bits.height) continue;
            MakeBits(bits, bytes);
            maskWork += static_cast<int64_t>(bits.words.size());
            if (maskWork > maskBudget) return false;
        }
        // Only the box of the pixels this mode sets is looked at.
        const MaskBits::Box& box = bits.sets[e[2]];
        const int64_t x1 = std::max<int64_t>(x + box.x1, 0), y1 = std::max<int64_t>(y + box.y1, 0);
        const int64_t x2 = std::min<int64_t>(x + box.x2, W), y2 = std::min<int64_t>(y + box.y2, H);
        if (x1 >= x2 || y1 >= y2) continue;
        const uint32_t number = static_cast<uint32_t>(owners.size() + 1);
        const uint64_t invert = e[2] == 0 ? ~uint64_t{0} : 0;
        const size_t k1 = static_cast<size_t>(x1 >> 6), k2 = static_cast<size_t>((x2 - 1) >> 6);
        const uint64_t firstMask = ~uint64_t{0} << (x1 & 63);
        const uint64_t lastMask = ((x2 & 63) == 0) ? ~uint64_t{0} : (uint64_t{1} << (x2 & 63)) - 1;
        int64_t taken = 0;
        bool reached = false;
        for (int64_t ty = y1; ty < y2; ++ty) {
            if (rowOpen[static_cast<size_t>(ty)] == 0) continue;
            reached = true;
            work += static_cast<int64_t>(k2 - k1) + 2;
            uint64_t* openRow = open.data() + static_cast<size_t>(ty) * rowWords;
            const uint64_t* maskRow = bits.words.data() + static_cast<size_t>(ty - y) * bits.stride;
            int32_t rowTaken = 0;
            for (size_t k = k1; k <= k2; ++k) {
                uint64_t m = (BitsAt(maskRow, static_cast<int64_t>(k) * 64 - x) ^ invert) & openRow[k];
                if (k == k1) m &= firstMask;
                if (k == k2) m &= lastMask;
                if (m == 0) continue;
                openRow[k] &= ~m;
                rowTaken += __builtin_popcountll(m);
                const size_t base = static_cast<size_t>(ty) * static_cast<size_t>(W) + k * 64;
                for (; m != 0; m &= m - 1) {
                    const size_t p = base + static_cast<size_t>(__builtin_ctzll(m));
                    out.owner[p] = number;
                    out.screen[p] = static_cast<uint8_t>(e[2]);
                }
            }
            rowOpen[static_cast<size_t>(ty)] -= rowTaken;
            taken += rowTaken;
        }
        if (bounded && reached && ++looked > lookedMost) return false;
        if (taken > 0) {
            owners.push_back(i);
            out.pixels.push_back(static_cast<uint32_t>(taken));
            openPixels -= taken;
        }
        if (work > budget) return false;
    }

    // The history kept: the fill, then the owning draws in their order.
    const size_t kept = owners.size();
    if (hasFill) {
        out.kept.entries.push_back(h.entries[from]);
        out.kept.names.emplace_back();
    }
    for (size_t k = kept; k-- > 0;) {
        out.kept.entries.push_back(h.entries[owners[k]]);
        out.kept.names.push_back(h.names[owners[k]]);
    }
    std::reverse(out.pixels.begin(), out.pixels.end());
    for (uint32_t& o : out.owner)
        if (o != 0) o = static_cast<uint32_t>(kept) - o + 1;
    // The masks in the order the history first names them.
    std::vector<const Mask*> named;
    for (const Mask& m : masks) named.push_back(&m);
    std::sort(named.begin(), named.end(), [](const Mask* a, const Mask* b) { return a->first < b->first; });
    for (const Mask* m : named)
        if (IsSafeRelativePath(h.names[m->first])) out.names.push_back(h.names[m->first]);
    return true;
}

void ApplyMaskReplay(MaskReplay& r) {
    // The masks loaded for it join the cache (one the running game holds
    // already stays; the replay's copy goes).
    for (auto& [name, handle] : r.loaded) {
        if (!gMaskCache.emplace(name, handle).second) KitDeleteHandle(handle);
    }
    r.loaded.clear();
    int W = 0, H = 0;
    if (KitGetBackBufferSize(&W, &H) != 0) W = H = 0;
    if (r.screenMade && (W != r.width || H != r.height)) {
        // The screen changed size since it was worked out: again, for this one.
        MaskReplay again;
        PrepareMaskReplay(r.kept, again, false);
        again.names = std::move(r.names);
        ApplyMaskReplay(again);
        return;
    }
    gHistory = std::move(r.kept);
    ResetCoverage(true);
    if (MaskScreenActive) KitDeleteMaskScreen();
    MaskScreenActive = 0;
    if (r.screenMade) {
        KitCreateMaskScreen();
        if (!r.screen.empty()) KitPutMaskScreen(r.screen.data(), W, H);
        MaskScreenActive = 1;
        gCover.width = W;
        gCover.height = H;
        gCover.owner = std::move(r.owner);
        const size_t firstDraw = gHistory.entries.size() - r.pixels.size();
        gCover.slotOfEntry.assign(gHistory.entries.size(), kNoSlot);
        gCover.slots.resize(r.pixels.size());
        for (size_t k = 0; k < r.pixels.size(); ++k) {
            gCover.slots[k] = {static_cast<int64_t>(r.pixels[k]), firstDraw + k};
            gCover.slotOfEntry[firstDraw + k] = static_cast<uint32_t>(k);
        }
    }
    MaskRecordingOn = 1;
    // A mask the history names that is missing is reported as the game's
    // own draw of it would be (once a name).
    for (const std::string& name : r.names) MaskHandle(name);
}

void ApplyMaskHistory(const Game_MaskHistory& h) {
    MaskReplay replay;
    PrepareMaskReplay(h, replay, false);
    ApplyMaskReplay(replay);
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
