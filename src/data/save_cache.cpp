#include "data/save_cache.h"

#include <array>
#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/counted_memory.h"
#include "base/errors.h"
#include "base/format.h"
#include "base/paths.h"
#include "catalogue/catalogue.h"
#include "data/file_access.h"
#include "data/gamedat.h"
#include "data/limits.h"
#include "data/save_compress.h"
#include "data/save_decode.h"
#include "data/save_file.h"
#include "data/save_stream.h"
#include "data/variables.h"
#include "data/variables_env.h"
#include "platform/kit_file.h"
#include "platform/kit_memory.h"
#include "platform/kit_system.h"

namespace {
constexpr uint8_t kBodyMarker = 25;
constexpr int kRenameTries = 32;
// Free space a save needs beyond its own size (the old file stays until the rename).
constexpr int64_t kFreeSpaceMargin = 64 * 1024;

std::unique_ptr<Game_SaveCache> g_cache;
SaveRuntimeHooks g_hooks;
bool g_flushing = false;
// Set while a save-file variable read asks for its file.
bool g_variableRead = false;
// The largest body a save may hold (lowered by tests).
int64_t g_bodyLimit = kSaveMaxLoadBodyBytes;
// The most a load may hold (lowered by tests).
int64_t g_loadCeiling = kSaveMaxLoadBytes;
int64_t g_applyLimit = -1;
// The next live load's apply fails as an allocation would, once its map is in (tests).
bool g_applyFails = false;
// A block of the apply in progress stopped partway (MarkSaveApplyFailed).
bool g_applyBlockFailed = false;
uint32_t g_seedForTests = 0;
// The memory of the last save read (its file bytes and the window its body
// was decoded through), kept for the next read: fresh pages cost tens of
// microseconds each to touch. Dropped when memory runs short.
std::vector<uint8_t> g_readFile, g_readWindow;

size_t Slot(SaveBlockId id) { return static_cast<size_t>(id); }

int32_t CurrentSecond() { return g_hooks.playSecond ? g_hooks.playSecond() : 0; }

// Memory the program may still use (0: unknown).
uint64_t UsableMemoryNow() { return g_hooks.usableMemory ? g_hooks.usableMemory() : KitGetAvailableMemory(); }

// The memory left, at least `need` bytes when the allocator can give back
// enough: memory the game freed (a deleted XY array) stays with the allocator
// until it is returned, and is measured only then.
uint64_t UsableMemoryFor(uint64_t need) {
    const uint64_t have = UsableMemoryNow();
    if (have == 0 || have >= need) return have;
    KitReturnFreeMemory();
    return UsableMemoryNow();
}

// What a load may hold out of `usable` bytes (0: unknown): the ceiling, and
// no more than the memory left less an eighth kept for what the process
// allocates besides (the allocator's own overhead, other threads).
int64_t LoadBudget(uint64_t usable) {
    if (usable == 0) return g_loadCeiling;
    const uint64_t budget = usable - usable / 8;
    return budget > static_cast<uint64_t>(g_loadCeiling) ? g_loadCeiling : static_cast<int64_t>(budget);
}

// Shows a box of the save layer with the rebuild request cleared meanwhile.
void SaveBox(bool flush, std::string_view l1, std::string_view l2, std::string_view l3) {
    if (g_hooks.box) {
        g_hooks.box(flush, std::string(l1), std::string(l2), std::string(l3));
        return;
    }
    uint8_t old = g_hooks.swapRebuildRequested ? g_hooks.swapRebuildRequested(0) : 0;
    ShowErrorBox(flush, l1, l2, l3);
    if (!g_hooks.swapRebuildRequested) return;
    // A rebuild asked for while the box waited (the test-play reload, F12)
    // stays asked for: it stops the frame at once.
    const uint8_t asked = g_hooks.swapRebuildRequested(old);
    if (asked != 0) g_hooks.swapRebuildRequested(asked);
}

// The save's name holds something that is not a plain file (a folder, a
// pipe, a device): it exists, but no save can be read from it.
bool NotAPlainFile(const std::string& path) { return KitGetFileSizeByPath(path) < 0 && KitFileExists(path); }
// Says so, for a read and a write alike (a write would replace it).
void ReportNotAPlainFile(const std::string& path) {
    SaveBox(true, TranslateFormat("%s を読み込めませんでした。", {path}),
            Translate("ファイルはありますが、通常のファイルではありません（フォルダ、パイプまたはデバイス）。"),
            EventLocationText());
}

// Tests: the errno every read of a save file's bytes fails with (0: none).
int g_readFailureForTests = 0;

// A save file's bytes; *error: the system's reason when the file could not
// be opened or read (0 when it is unknown, or the failure was memory).
KitReadResult ReadSaveBytes(const std::string& path, std::vector<uint8_t>* file, int* error) {
    if (g_readFailureForTests != 0) {
        *error = g_readFailureForTests;
        return KitReadResult::Unreadable;
    }
    errno = 0;
    const KitReadResult read = KitReadWholeFileStatus(path, file, kSaveMaxFileBytes);
    *error = read == KitReadResult::Ok || read == KitReadResult::NoMemory ? 0 : errno;
    return read;
}

// A save that is there but whose bytes could not be read (a file of another
// user, a failing disk): no shortage of memory, and said as what it is.
void ReportUnreadable(const std::string& path, int error) {
    SaveBox(true, TranslateFormat("%s を読み込めませんでした。", {path}),
            error != 0 ? std::string(std::strerror(error)) : std::string("the file could not be opened or read"),
            EventLocationText());
}

// ---- a missing save's folder ----------------------------------------------------

// A folder changed less than this before it was looked at may change again
// within the same tick of its time stamp (a file system that keeps whole or
// even two seconds, a kernel clock that ticks in milliseconds): its stamp is
// not trusted to tell later changes.
constexpr int64_t kSettledFolderNs = int64_t{3} * 1000 * 1000 * 1000;

bool StampOf(const std::string& folder, int64_t* mtimeNs, uint64_t* inode) {
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    *mtimeNs = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    *inode = static_cast<uint64_t>(st.st_ino);
    return true;
}

// The look that finds `path` missing, when one stat can tell the same later:
// the nearest existing folder on the path, settled. False: look in full.
bool MissingLookOf(const std::string& path, Game_SaveCache::MissingLook* look) {
    KitResolvedPath r;
    if (KitResolveGamePath(path, &r) != KitPathError::None || r.exists) return false;
    std::string folder = r.host;
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    for (int depth = 0; depth < 64; ++depth) {
        const size_t slash = folder.rfind('/');
        if (slash == std::string::npos || slash == 0) return false;
        folder.resize(slash);
        if (StampOf(folder, &look->mtimeNs, &look->inode)) {
            if (now - look->mtimeNs < kSettledFolderNs) return false;
            look->folder = folder;
            return true;
        }
    }
    return false;
}

std::string ParentFolder(const std::string& path) {
    size_t p = path.find_last_of("/\\");
    return p == std::string::npos ? std::string() : path.substr(0, p);
}

void WriteBlockOf(const SavePart* part, SaveBlockId id) {
    if (part) {
        part->WriteSave();
        return;
    }
    SaveStream& s = GetSaveStream();
    if (id == SaveBlockId::Pictures) s.WriteI16(0);
    if (id == SaveBlockId::Replay) s.WriteU8(0);
}

void WriteBlock(const Game_Snapshot& snap, SaveBlockId id) { WriteBlockOf(snap.parts[Slot(id)].get(), id); }

// `remade`: a live load, which makes the map and player again from their bytes.
bool ReadBlock(Game_Snapshot& snap, SaveBlockId id, bool remade = false) {
    SaveStream& s = GetSaveStream();
    if (SavePart* part = snap.parts[Slot(id)].get()) {
        // A part may keep its block's bytes as read: they stay in the stream
        // until the block is read.
        const int32_t held = s.holdFrom;
        if (!part->KeepsBlockBytes()) return part->ReadSave();
        if (held < 0) s.holdFrom = s.cursor;
        // Such a part is read into objects of its own, which a live load
        // makes again from the bytes: what the read holds beyond the bytes
        // is what the apply will take again, so a live load's read of it
        // may take half of what the load has left.
        const int32_t start = s.cursor;
        const zm::CountedMemory* load = zm::OpenCount();
        const bool halve = remade && load && load->Limit() >= 0;
        zm::CountedMemory reading(halve ? std::max<int64_t>(load->Limit() - load->Held(), 0) / 2 : -1);
        bool ok = false;
        try {
            ok = part->ReadSave();
        } catch (const zm::AllocationRefused&) {
            // What the load needs: what it held, and this part twice.
            if (halve) s.built = std::max(s.built, load->Held() + 2 * reading.Needed());
            throw;
        }
        snap.remadeByApply += std::max<int64_t>(reading.Held() - 2 * (static_cast<int64_t>(s.cursor) - start), 0);
        if (remade) snap.remadeByApply += part->BuiltAfterApply();
        s.holdFrom = held;
        return ok;
    }
    if (id == SaveBlockId::Pictures) {
        int16_t n = 0;
        if (!s.ReadI16(&n)) return false;
        if (n != 0) s.overrun = 1;
        return n == 0;
    }
    if (id == SaveBlockId::Replay) {
        uint8_t flag = 0;
        if (!s.ReadU8(&flag)) return false;
        if (flag == 1) s.overrun = 1;
        return flag != 1;
    }
    return true;
}

// What decoding the image files the loaded game's parts name takes: each
// name once per cache it is decoded into and once per filtered copy, by its
// header, one header read per name (a name found nowhere costs nothing).
int64_t FirstFrameImageBytes(const Game_Snapshot& snap) {
    SaveImageUses uses;
    for (const auto& part : snap.parts)
        if (part) part->ImagesAfterApply(&uses);
    std::unordered_map<std::string, int64_t> sizes;
    int64_t total = 0;
    auto add = [&](const std::string& name, int64_t times) {
        auto [at, fresh] = sizes.try_emplace(name, 0);
        if (fresh) at->second = GameImageDecodedBytes(GameFolder() + name);
        const int64_t bytes = at->second;
        const int64_t charge = bytes != 0 && times > INT64_MAX / bytes ? INT64_MAX : bytes * times;
        total = total > INT64_MAX - charge ? INT64_MAX : total + charge;
    };
    for (const std::string& name : uses.pictures) add(name, 1);
    for (const std::string& name : uses.characters) add(name, 1);
    for (const auto& [name, times] : uses.copies) add(name, times);
    return total;
}

// What the first frame's images may take out of `usable` bytes: the memory
// left less the eighth a load keeps for the rest of the process. No fixed
// ceiling: the images are the game's own files, at most as many as the game
// itself shows at once, and a game showing more than the load's ceiling of
// them must still load its own saves.
int64_t ImageBudget(uint64_t usable) {
    const uint64_t budget = usable - usable / 8;
    return budget > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(budget);
}

// What the first frame after a live load needs for `images` bytes of decoded
// images beyond what the memory left holds: the running game's images, which
// the load lets go of first, are taken off; 0 when they fit, and when the
// memory left is unknown. *left: the memory left asked.
int64_t ImagesShortBy(int64_t images, uint64_t* left) {
    *left = 0;
    if (images <= 0) return 0;
    // The memory left first: what the load frees is summed (a walk over
    // every graph the running game's pictures hold) only when it matters.
    const uint64_t all = static_cast<uint64_t>(images);
    *left = UsableMemoryFor(all + all / 7 + 1);
    if (*left == 0 || ImageBudget(*left) >= images) return 0;
    const int64_t freed = g_hooks.imagesFreedByLoad ? g_hooks.imagesFreedByLoad() : 0;
    const int64_t needed = images > freed ? images - freed : 0;
    if (needed == 0 || ImageBudget(*left) >= needed) return 0;
    return needed;
}

void ApplyBlock(Game_Snapshot& snap, SaveBlockId id) {
    const SaveBlockHandlers* h = FindSaveBlock(id);
    if (h && snap.parts[Slot(id)]) h->apply(*snap.parts[Slot(id)]);
}


// The capture hooks around a capture of the running game (settling what the
// next draw would settle, and putting the running values back after).
struct CaptureScope {
    CaptureScope() {
        if (g_hooks.beforeCapture) g_hooks.beforeCapture();
    }
    ~CaptureScope() {
        if (g_hooks.afterCapture) g_hooks.afterCapture();
    }
    CaptureScope(const CaptureScope&) = delete;
    CaptureScope& operator=(const CaptureScope&) = delete;
};

using RunningGameParts = std::array<std::unique_ptr<SavePart>, static_cast<size_t>(SaveBlockId::Count)>;

// The registered blocks copy what they hold (small next to the stores the
// body writes where they live: the XY arrays, game state, variables and
// variable database). The running replay is no part of a save (an empty one
// stands in), and no apply replaces it before its own block, the last. False
// when a block could not be captured.
bool CaptureRunningGame(RunningGameParts* parts) {
    for (size_t i = 0; i < parts->size(); ++i) {
        const SaveBlockHandlers* h = FindSaveBlock(static_cast<SaveBlockId>(i));
        if (!h) continue;
        (*parts)[i] = static_cast<SaveBlockId>(i) == SaveBlockId::Replay ? h->makeEmpty() : h->capture();
        if (!(*parts)[i]) return false;
    }
    return true;
}

// A body's blocks, in their order, from the captured parts and the stores.
void WriteRunningGameParts(const RunningGameParts& parts) {
    auto block = [&](SaveBlockId id) { WriteBlockOf(parts[Slot(id)].get(), id); };
    LiveXyArrays().WriteSave();
    block(SaveBlockId::Map);
    LiveGameState().WriteSave();
    LiveVariables().WriteSave();
    block(SaveBlockId::Player);
    block(SaveBlockId::Pictures);
    block(SaveBlockId::MaskHistory);
    WriteVariableDbSaveBlock(VariableDatabase());
    block(SaveBlockId::Replay);
}

}  // namespace

void StopSaveApplyIfAsked() {
    if (KitStopSignalPending()) throw SaveApplyStopped{};
}

void SetSaveRuntimeHooks(SaveRuntimeHooks hooks) { g_hooks = std::move(hooks); }
void SetSaveSeedForTests(uint32_t seed) { g_seedForTests = seed; }
void SetSaveReadFailureForTests(int error) { g_readFailureForTests = error; }
void SetSaveBodyLimitForTests(int64_t bytes) {
    g_bodyLimit = bytes > 0 && bytes < kSaveMaxLoadBodyBytes ? bytes : kSaveMaxLoadBodyBytes;
}
void SetSaveApplyLimitForTests(int64_t bytes) { g_applyLimit = bytes; }
void SetSaveApplyFailureForTests(bool fail) { g_applyFails = fail; }
void MarkSaveApplyFailed() { g_applyBlockFailed = true; }
void SetSaveLoadCeilingForTests(int64_t bytes) {
    g_loadCeiling = bytes > 0 && bytes < kSaveMaxLoadBytes ? bytes : kSaveMaxLoadBytes;
}
SaveRuntimeHooks& SaveHooks() { return g_hooks; }
namespace {
bool g_capturingCopy = false;
bool g_restoringCopy = false;
// The running game state's values as the copy for a put-back found them. No
// block holds some of them (the last save slot, the tile images and the tile
// mask mode, the frozen view), and the block's copy of the input enables is
// the running enables only in the copy: the put-back ends with all of them
// as they stood. Dropped with the cache (every end of a live load).
std::unique_ptr<Game_StateValues> g_keptValues;
}  // namespace
bool CapturingRunningGameCopy() { return g_capturingCopy; }
bool RestoringRunningGameCopy() { return g_restoringCopy; }

// ---- Game_Snapshot ----------------------------------------------------------------------

Game_Snapshot::Game_Snapshot() {
    gameState = std::make_unique<Game_State>();
    gameState->savedFlag = 0;
    variables = std::make_unique<Game_Variables>(gameState.get());
    variables->savedMapLink = &characters_;
    for (size_t i = 0; i < parts.size(); ++i)
        if (const SaveBlockHandlers* h = FindSaveBlock(static_cast<SaveBlockId>(i))) parts[i] = h->makeEmpty();
}

int Game_Snapshot::Characters::CurrentMapId() {
    SavePart* map = snap_.parts[Slot(SaveBlockId::Map)].get();
    return map ? map->SavedMapId() : -1;
}

VarCharacter* Game_Snapshot::Characters::MapEvent(int eventId) {
    SavePart* map = snap_.parts[Slot(SaveBlockId::Map)].get();
    return map ? map->SavedCharacter(eventId) : nullptr;
}

VarCharacter* Game_Snapshot::Characters::PartyMember(int member) {
    SavePart* player = snap_.parts[Slot(SaveBlockId::Player)].get();
    return player ? player->SavedCharacter(member) : nullptr;
}

void Game_Snapshot::WriteSave() const {
    xyArrays.WriteSave();
    WriteBlock(*this, SaveBlockId::Map);
    gameState->WriteSave();
    variables->WriteSave();
    WriteBlock(*this, SaveBlockId::Player);
    WriteBlock(*this, SaveBlockId::Pictures);
    WriteBlock(*this, SaveBlockId::MaskHistory);
    WriteVariableDbSaveBlock(variableDb);
    WriteBlock(*this, SaveBlockId::Replay);
}

bool Game_Snapshot::ReadSave(std::vector<int32_t>* ends, std::vector<uint8_t>* liveBytes) {
    SaveStream& s = GetSaveStream();
    auto done = [&](bool ok) {
        // A block that stopped for memory may have returned true.
        ok = ok && !s.buildRefused;
        if (ok && ends) ends->push_back(s.cursor);
        return ok;
    };
    if (!done(xyArrays.ReadSave())) return false;
    if (!done(ReadBlock(*this, SaveBlockId::Map, liveBytes != nullptr))) return false;
    gameStateOffset = s.cursor;
    const int32_t held = s.holdFrom;
    if (liveBytes) s.holdFrom = s.cursor;
    // A live load's copy leaves the running game's system values to the live
    // read that follows once the load goes ahead (a refused load changes none).
    bool stateRead = done(gameState->ReadSave(false, liveBytes == nullptr));
    variablesOffset = s.cursor;
    // Its bytes are kept for the running game state's read (charged as kept).
    if (stateRead && liveBytes) {
        stateRead = s.Build(static_cast<int64_t>(s.cursor) - gameStateOffset);
        if (stateRead && !s.CopyHeld(gameStateOffset, s.cursor, liveBytes)) {
            s.overrun = 1;
            stateRead = false;
        }
    }
    s.holdFrom = held;
    if (!stateRead) return false;
    if (!done(variables->ReadSave(false))) return false;
    if (!done(ReadBlock(*this, SaveBlockId::Player, liveBytes != nullptr))) return false;
    if (!done(ReadBlock(*this, SaveBlockId::Pictures))) return false;
    if (!done(ReadBlock(*this, SaveBlockId::MaskHistory))) return false;
    // The variable database's cells are the other large part of a body: the
    // heap is readied for them too (the XY rows may have used what was readied
    // before).
    if (s.Reading()) KitPrepareBulkAllocations(static_cast<size_t>(s.Remaining()));
    if (!done(variableDb.ReadVariableDbFromSave(false))) return false;
    return done(ReadBlock(*this, SaveBlockId::Replay));
}

// ---- the cache --------------------------------------------------------------------------

Game_SaveCache& SaveCache() {
    if (!g_cache) g_cache = std::make_unique<Game_SaveCache>();
    return *g_cache;
}
void ResetSaveCache() { g_cache = std::make_unique<Game_SaveCache>(); }

Game_Snapshot& Game_SaveCache::SnapshotFor(const std::string& key) {
    auto& p = byPath[key];
    if (!p) p = std::make_unique<Game_Snapshot>();
    return *p;
}

void Game_SaveCache::Clear() {
    byPath.clear();
    writtenFlags.clear();
    g_keptValues.reset();
    missingLooks.clear();
}

void Game_SaveCache::ClearPending(const std::string& key) { pendingWrites.erase(key); }

int32_t Game_SaveCache::EvictSnapshots() {
    g_readFile = std::vector<uint8_t>();
    g_readWindow = std::vector<uint8_t>();
    // A write that an end of a frame has passed by (it waits for its second)
    // is made now: written at the end of its frame, its snapshot would have
    // no write pending and go (a save written into every frame stayed,
    // uncounted, through every eviction).
    if (!g_flushing) {
        g_flushing = true;
        std::vector<std::string> waiting;
        for (const auto& [key, entry] : pendingWrites)
            if (entry.second == kWriteWaitsForItsSecond) waiting.push_back(entry.first);
        for (const std::string& path : waiting) WriteSaveFile(2, path);
        g_flushing = false;
    }
    int32_t dropped = 0;
    for (auto it = byPath.begin(); it != byPath.end();) {
        auto p = pendingWrites.find(it->first);
        if (p != pendingWrites.end() && p->second.second == kWriteOfThisFrame) {
            ++it;
            continue;
        }
        writtenFlags.erase(it->first);
        lastFrameWriteMs.erase(it->first);
        if (p != pendingWrites.end()) pendingWrites.erase(p);
        it = byPath.erase(it);
        ++dropped;
    }
    return dropped;
}

void Game_SaveCache::DropSnapshot(const std::string& path) {
    const std::string key = SaveCacheKey(path);
    missingLooks.erase(key);
    byPath.erase(key);
    writtenFlags.erase(key);
    pendingWrites.erase(key);
    lastFrameWriteMs.erase(key);
}

bool Game_SaveCache::EnsureMemory(uint64_t bytes, int kind, const std::string& key, const std::string& path) {
    // A load asks by the rule its parse keeps (the part of the memory left a
    // load may use), and is refused in the same words.
    auto fits = [&](uint64_t have) {
        if (kind == 1) return bytes <= static_cast<uint64_t>(LoadBudget(have));
        return have == 0 || have >= bytes;
    };
    uint64_t have = UsableMemoryFor(kind == 1 ? bytes + bytes / 7 + 1 : bytes);
    if (fits(have)) return true;
    // Protect the path's own snapshot while the others go.
    auto saved = pendingWrites.find(key) != pendingWrites.end() ? std::optional(pendingWrites[key]) : std::nullopt;
    pendingWrites[key] = {path, kWriteOfThisFrame};
    EvictSnapshots();
    if (saved) pendingWrites[key] = *saved;
    else pendingWrites.erase(key);
    KitReturnFreeMemory();
    have = UsableMemoryNow();
    if (fits(have)) return true;
    if (kind == 1)
        ReportParseShortage(static_cast<int64_t>(bytes), LoadBudget(have), static_cast<int64_t>(have), path);
    else
        ReportMemoryShortage(kind, static_cast<int64_t>(have), static_cast<int64_t>(bytes), path, std::string());
    return false;
}

void Game_SaveCache::ReportMemoryShortage(int kind, int64_t available, int64_t needed, const std::string& path,
                                          const std::string& extra) {
    DropSnapshot(path);
    std::string l1;
    if (kind == 0 && varenv::TestPlay())
        l1 = Translate("[ﾃｽﾄ時ｴﾗｰ] セーブデータの一時キャッシュがメモリ限界に達し、セーブに失敗しました。以下の対応を行うと改善する可能性があります。\n・セーブする際は「1ファイルごとに1フレームのウェイト」を入れて行ってみてください。\n・セーブ前に大容量のXY配列を「配列を削除」してみてください。");
    else if (kind == 0)
        l1 = Translate("【エラー】セーブに必要なメモリが不足しています！　セーブデータの保存に失敗しました。");
    else
        l1 = Translate("【エラー】セーブデータの読み込みに必要なメモリが不足しています！　セーブデータの読み込みに失敗しました。");
    const int mb = 1048576;
    std::string l2;
    if (needed == -1) l2.clear();
    else if (available == -1)
        l2 = TranslateFormat("%d MBのメモリ確保に失敗しました(十分なメモリ量があっても、連続したメモリが確保できなかった可能性があります）",
                             {static_cast<long long>(needed / mb)});
    else
        l2 = TranslateFormat("    残り %d MB  <  必要分 %d MB",
                             {static_cast<long long>(available / mb), static_cast<long long>(needed / mb)});
    SaveBox(true, l1, l2, path + extra);
}

void Game_SaveCache::ReportTooLargeToLoad(int64_t bodyBytes, const std::string& path) {
    DropSnapshot(path);
    const int64_t mb = 1048576;
    SaveBox(true,
            TranslateFormat("【エラー】セーブデータが大きすぎます（%d MB、上限 %d MB）。セーブデータの読み込みに失敗しました。",
                            {static_cast<long long>(bodyBytes / mb), static_cast<long long>(kSaveMaxLoadBodyBytes / mb)}),
            path, std::string());
}

void Game_SaveCache::ReportParseShortage(int64_t needed, int64_t budget, int64_t left, const std::string& path) {
    DropSnapshot(path);
    const int64_t mb = 1048576;
    SaveBox(true,
            Translate("【エラー】セーブデータの読み込みに必要なメモリが不足しています！　セーブデータの読み込みに失敗しました。"),
            TranslateFormat("    読み込みに %d MB 以上が必要で、使える %d MB を超えました（残りのメモリ %d MB）",
                            {static_cast<long long>(needed / mb), static_cast<long long>(budget / mb),
                             static_cast<long long>(left / mb)}),
            path);
}

std::string RenameAsideNoReplace(const std::string& path, const std::string& suffix, std::string* whyNot) {
    std::string target = path + suffix;
    for (int i = 0; i < kRenameTries; ++i, target += "x") {
        if (KitFileExists(target)) continue;
        errno = 0;
        if (KitRenameNoReplace(path, target)) return target;
        const int error = errno;
        // Not an existing target: a locked file, a folder that cannot be
        // written, a refused name; stop.
        if (!KitFileExists(target)) {
            if (whyNot) *whyNot = error != 0 ? std::strerror(error) : "the rename was refused";
            return std::string();
        }
    }
    // (The loop's last step added one "x" past the last name tried.)
    const std::string last = target.substr(0, target.size() - 1);
    if (whyNot) *whyNot = "every name up to " + last.substr(last.find_last_of("/\\") + 1) + " is taken";
    return std::string();
}

namespace {
// The third line of a refusal whose file could not be moved aside: it stays
// under its name, and why.
std::string StaysLine(const std::string& path, const std::string& whyNot) {
    return TranslateFormat("ファイル「%s」の名前を変更できなかったため、そのまま残っています（%s）。", {path, whyNot});
}
}  // namespace

void Game_SaveCache::MarkSaveFileBroken(const std::string& path) {
    std::string whyNot;
    std::string renamed = RenameAsideNoReplace(path, ".broken", &whyNot);
    if (renamed.empty()) {
        SaveBox(true, Translate("セーブデータが破損しています。"), StaysLine(path, whyNot), std::string());
        return;
    }
    SaveBox(true, Translate("セーブデータが破損しています、.brokenファイルに置き換えました"), renamed, std::string());
}

int Game_SaveCache::ReadSaveTitle(const std::string& path, const std::function<bool()>& bodySound) {
    SaveStream& s = GetSaveStream();
    std::string title;
    int16_t version = 0;
    if (!s.ReadText16(&title) || !s.ReadI16(&version)) return 0;
    s.saveVersion = version;
    const bool foreign = title != GameDat().String(0) || version > SaveFormatVersion;
    // A damaged file is never taken for another game's.
    if (foreign && !bodySound()) return -1;
    if (title != GameDat().String(0)) {
        std::string whyNot;
        std::string renamed = RenameAsideNoReplace(path, ".anotherGame", &whyNot);
        if (renamed.empty())
            SaveBox(true, Translate("【セーブエラー】"),
                    TranslateFormat("異なるゲーム「%s」のセーブデータは読み込めません。", {title}), StaysLine(path, whyNot));
        else
            SaveBox(true, Translate("【セーブエラー】"),
                    TranslateFormat("異なるゲーム「%s」のセーブデータをロードしようとしました。セーブファイル名を変更します", {title}),
                    TranslateFormat("ファイル 「%s」 を削除して下さい", {renamed}));
        return 0;
    }
    if (version > SaveFormatVersion) {
        std::string whyNot;
        std::string renamed = RenameAsideNoReplace(path, ".anotherGame", &whyNot);
        if (renamed.empty())
            SaveBox(true, Translate("【セーブエラー】"), Translate("新しい実行ファイルで生成されたセーブデータは読み込めません。"),
                    StaysLine(path, whyNot));
        else
            SaveBox(true, Translate("【セーブエラー】"),
                    Translate("新しい実行ファイルで生成されたセーブデータをロードしようとしました。\n読み込めないためセーブファイル名を変更します。"),
                    TranslateFormat("ファイル 「%s」 を削除して下さい", {renamed}));
        return 0;
    }
    return 1;
}

bool Game_SaveCache::WriteSaveFile(int mode, const std::string& path) {
    const std::string key = SaveCacheKey(path);
    auto it = byPath.find(key);
    if (it == byPath.end()) return false;
    // Held for the write: a failed write drops it from the cache.
    const std::shared_ptr<Game_Snapshot> held = it->second;
    Game_Snapshot& snap = *held;
    // A waiting write into a file that changed since the snapshot mirrored it
    // (a file copied onto the save, another program) would put the older
    // contents back over what the file holds now: the file is the newer word.
    // The write is dropped with the snapshot, and the next read takes the file.
    // A file that is gone is written again as before (or its failure shown).
    const int64_t nowTime = mode == 2 ? KitGetFileWriteTime(path) : 0;
    if (mode == 2 && nowTime != 0 && nowTime != snap.fileTime) {
        DropSnapshot(path);
        return false;
    }
    if (!WriteBody(mode, path, [&] { snap.WriteSave(); })) return false;
    writtenFlags[key] = 1;
    missingLooks.erase(key);
    snap.gameState->savedFlag = 1;
    snap.fileTime = KitGetFileWriteTime(path);
    ClearPending(key);
    return true;
}

bool Game_SaveCache::WriteRunningGame(const std::string& path) {
    const std::string key = SaveCacheKey(path);
    // The file is about to hold the running game: a cached snapshot of it (and
    // a variable write pending into that snapshot) is out of date whatever
    // happens, and the next read takes the file.
    DropSnapshot(path);
    // A folder, pipe or device under the save's name is not replaced by the
    // save: the write says it could not be read, as a load of it would.
    if (NotAPlainFile(path)) {
        ReportNotAPlainFile(path);
        return false;
    }
    const CaptureScope capture;
    RunningGameParts parts;
    if (!CaptureRunningGame(&parts)) {
        // A save missing a block would not load again: nothing is written.
        ReportMemoryShortage(0, -1, -1, path, std::string());
        return false;
    }
    return WriteBody(1, path, [&] { WriteRunningGameParts(parts); });
}

bool Game_SaveCache::WriteRunningGameBlocks(std::vector<uint8_t>* blocks) {
    g_keptValues.reset();
    Game_State& live = LiveGameState();
    std::unique_ptr<Game_StateValues> kept;
    try {
        kept = std::make_unique<Game_StateValues>(static_cast<const Game_StateValues&>(live));
    } catch (const std::bad_alloc&) {
        return false;  // nothing of the running game has changed
    }
    // The copy holds the input enables as they stand (as a save does: the save
    // command copies them in first), so that the put-back's apply hands them
    // to the input; the running game state's own copy is left as it was.
    struct EnablesScope {
        Game_State& live;
        const Game_StateValues& kept;
        ~EnablesScope() {
            live.inputEnableButtons = kept.inputEnableButtons;
            live.inputEnableKeys = kept.inputEnableKeys;
            live.inputEnableDevices = kept.inputEnableDevices;
        }
    } enables{live, *kept};
    if (g_hooks.beforeSave) g_hooks.beforeSave();
    const CaptureScope capture;
    RunningGameParts parts;
    struct CopyScope {
        CopyScope() { g_capturingCopy = true; }
        ~CopyScope() { g_capturingCopy = false; }
    };
    // The copy's bytes are written within the scope too: what only a save
    // file must bound (strings past a save's length) stays whole in it.
    {
        const CopyScope copy;
        if (!CaptureRunningGame(&parts)) return false;
        if (!WriteToBytes([&] { WriteRunningGameParts(parts); }, blocks)) return false;
    }
    g_keptValues = std::move(kept);
    return true;
}

bool Game_SaveCache::RestoreRunningGame(std::vector<uint8_t> blocks) {
    struct RestoreScope {
        RestoreScope() { g_restoringCopy = true; }
        ~RestoreScope() { g_restoringCopy = false; }
    } restoring;
    Game_Snapshot snap;
    std::vector<uint8_t> liveBytes;
    {
        SaveStreamStateGuard guard;
        SaveStream& s = GetSaveStream();
        s.AdoptBuffer(std::move(blocks), 0);
        s.utf8Strings = 1;
        s.saveVersion = SaveFormatVersion;
        const bool read = snap.ReadSave(nullptr, &liveBytes) && !s.overrun && s.Remaining() == 0;
        for (auto& part : snap.parts)
            if (part) part->DropParsed();
        s.Release();
        if (!read) return false;
    }
    snap.variables->gameState = snap.gameState.get();
    SaveStream& s = GetSaveStream();
    s.saveVersion = SaveFormatVersion;
    const std::unique_ptr<Game_StateValues> kept = std::move(g_keptValues);
    if (!ApplyToRunningGame(snap, std::move(liveBytes), true)) return false;
    // The values the apply set anew (a fresh state's, where no block holds
    // them) and the game state's copy of the input enables, as they stood.
    if (kept) static_cast<Game_StateValues&>(LiveGameState()) = *kept;
    return true;
}

bool Game_SaveCache::WriteBody(int mode, const std::string& path, const std::function<void()>& writeBlocks) {
    SaveStreamStateGuard guard;  // a read in progress (an error box flushing) stays as it was

    auto where = [&] {
        return mode == 2 ? Translate("セーブデータへの変数の書き込み(フレーム終了時処理)") : EventLocationText();
    };
    auto diskFull = [&] {
        if (mode != 0)
            SaveBox(false, Translate("セーブ処理エラー：ハードディスク容量が足りませんでした"),
                    Translate("不要なデータを削除して、ファイル容量を増やしてください"), where());
    };
    // On any failure the snapshot is dropped: it no longer mirrors its file,
    // and the next read takes the file again. The temporary file goes with
    // `file`; the old save stays as it was.
    KitAtomicFile file;
    // The reason the save's folder could not be made (0: made, or there already).
    int folderError = 0;
    std::string folder;
    auto writeFailed = [&] {
        DropSnapshot(path);
        // A file that could not be opened for want of its folder: the folder's
        // own failure (a read-only game folder) is the reason to tell.
        const bool noFolder = folderError != 0 && file.Error() == ENOENT;
        const int error = noFolder ? folderError : file.Error();
        const std::string name = noFolder ? folder : path;
        if (error == ENOSPC || error == EDQUOT) diskFull();
        else if (mode != 0) {
            // The file and the system's reason, or why the path guard refused it.
            const std::string reason = error != 0 ? std::string(std::strerror(error)) : PathRefusalReason(name);
            SaveBox(false, Translate("エラー：セーブデータが保存できませんでした、ファイルのアクセス権限を確認してください"),
                    reason.empty() ? name : name + ": " + reason, where());
        }
        return false;
    };
    auto memoryShort = [&](int64_t needed) {
        file.Abort();
        DropSnapshot(path);
        ReportMemoryShortage(0, -1, needed, path, std::string());
        return false;
    };
    // A body larger than a save can hold is no shortage of memory: it says so.
    auto tooLargeToSave = [&](int64_t bodyBytes) {
        file.Abort();
        DropSnapshot(path);
        const int64_t mb = 1048576;
        SaveBox(false,
                TranslateFormat("【エラー】セーブデータが大きすぎます（%d MB、上限 %d MB）。セーブデータの保存に失敗しました。",
                                {static_cast<long long>(bodyBytes / mb), static_cast<long long>(g_bodyLimit / mb)}),
                path, where());
        return false;
    };

    const int format =
        (SaveVariantValue >= kSaveVariantFirst && SaveVariantValue < kSaveVariantFirst + 200) ? 255 : 3;
    const uint32_t seed = g_seedForTests != 0
                              ? g_seedForTests
                              : static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const std::string parent = ParentFolder(path);
    if (!parent.empty() && parent + "/" != GameFolder()) {
        errno = 0;
        if (!KitCreateFolders(parent)) {
            folderError = errno;
            folder = parent;
        }
    }

    // The file is written while the body is built: each stretch of the body is
    // compressed, scrambled and appended as soon as it is complete, and the
    // header (sizes, check value) is filled in at the end.
    TakeSavedTextCuts();  // counted for this file only
    static const uint8_t kHeaderPlace[kSaveBodyStart] = {};
    if (!file.Begin(path) || !file.Append(kHeaderPlace, kSaveBodyStart)) return writeFailed();
    SaveFileSealer sealer(format, seed);
    SaveStream& s = GetSaveStream();
    int64_t bodyEnd = 0;
    uint64_t compressed = 0;
    uint8_t bodyXor = 0;
    bool packed = false, shortOfMemory = false, tooLarge = false;
    try {
        SaveBodyStreamer streamer(&sealer, [&](const uint8_t* bytes, size_t n) { return file.Append(bytes, n); });
        if (streamer.Start(s, kSaveBodyStart)) {
            // The stream's position is a 32-bit number: a body that would pass
            // the largest a save can hold stops growing and is refused below.
            s.writeLimit = kSaveBodyStart + g_bodyLimit;
            s.WriteU8(kBodyMarker);
            s.WriteText16(GameDat().String(0));
            s.WriteI16(SaveFormatVersion);
            s.saveVersion = SaveFormatVersion;
            writeBlocks();
            s.WriteU8(kBodyMarker);
            bodyEnd = static_cast<int64_t>(s.cursor) + s.refusedBytes;
            tooLarge = s.tooLong != 0;
            if (!tooLarge) packed = streamer.Finish(&compressed, &bodyXor);
        }
        shortOfMemory = !packed && streamer.MemoryShort();
    } catch (const std::bad_alloc&) {
        return memoryShort(-1);
    }
    if (tooLarge) return tooLargeToSave(bodyEnd - kSaveBodyStart);
    if (!packed) return shortOfMemory ? memoryShort(bodyEnd) : writeFailed();
    // A body beyond what the size fields and the reader allow is never written.
    if (bodyEnd < kSaveBodyStart || bodyEnd - kSaveBodyStart > g_bodyLimit || compressed > INT32_MAX)
        return tooLargeToSave(bodyEnd - kSaveBodyStart);
    uint8_t header[kSaveBodyStart];
    sealer.Header(static_cast<int32_t>(bodyEnd - kSaveBodyStart), static_cast<int32_t>(compressed), bodyXor, header);
    if (!file.WriteAt(0, header, sizeof header)) return writeFailed();
    // The file's blocks are taken from the free space already: what is left
    // must still cover the margin.
    const int64_t free = KitGetFreeDiskSpace();
    if (free > 0 && free < kFreeSpaceMargin) {
        file.Abort();
        DropSnapshot(path);
        diskFull();
        return false;
    }
    if (!file.Commit()) return writeFailed();
    ++filesWritten;
    // Strings past what a save holds were cut: said once for the file while
    // the save cuts the same (a game that saves every frame sees one box).
    const std::string key = SaveCacheKey(path);
    if (const SavedTextCuts cuts = TakeSavedTextCuts(); cuts.count == 0) {
        textCutsReported.erase(key);
    } else if (auto [at, fresh] = textCutsReported.try_emplace(key, cuts); fresh || !(at->second == cuts)) {
        at->second = cuts;
        if (mode != 0)
            SaveBox(false,
                    TranslateFormat("セーブデータに保存できる文字列は%dバイトまでです。%d個の文字列を切り詰めました（最長%dバイト）。",
                                    {static_cast<long long>(kMaxSavedTextBytes), static_cast<long long>(cuts.count),
                                     static_cast<long long>(cuts.longest)}),
                    path, where());
    }
    return true;
}

int32_t Game_SaveCache::LoadSaveFile(int32_t slot, bool apply, bool replay, const std::string& baseName) {
    const std::string path = BuildSavePath(slot, baseName);
    const std::string key = SaveCacheKey(path);

    if (!apply && !replay) {
        const int32_t now = CurrentSecond();
        auto w = writtenFlags.find(key);
        if (w == writtenFlags.end() || w->second == 0) {
            // A file that is not there costs a look at the file system and
            // leaves nothing behind (no snapshot, no flag) but the look: while
            // the folder it looked at stays the same, the next read costs one
            // stat.
            auto snap = byPath.find(key);
            if (snap == byPath.end() || snap->second->checkStamp != now) {
                bool missing = false;
                if (auto m = missingLooks.find(key); m != missingLooks.end()) {
                    ++folderLooks;
                    int64_t mtimeNs = 0;
                    uint64_t inode = 0;
                    missing = StampOf(m->second.folder, &mtimeNs, &inode) && mtimeNs == m->second.mtimeNs &&
                              inode == m->second.inode;
                    if (!missing) missingLooks.erase(m);
                }
                // (A name that holds something other than a file is read
                // below, which reports it; an empty file reads as missing.)
                if (!missing) {
                    ++pathLookups;
                    const int64_t size = KitGetFileSizeByPath(path);
                    missing = size == 0 || (size < 0 && !KitFileExists(path));
                    if (Game_SaveCache::MissingLook look; size < 0 && missing && MissingLookOf(path, &look)) {
                        // Bounded: a game reading very many slots just looks some up again.
                        if (missingLooks.size() >= 4096) missingLooks.clear();
                        missingLooks[key] = std::move(look);
                    }
                }
                if (missing) {
                    if (snap != byPath.end()) snap->second->gameState->savedFlag = 0;
                    return 2;
                }
            }
        } else {
            Game_Snapshot& snap = SnapshotFor(key);
            if (snap.checkStamp == now) return 1;
            if (KitGetFileWriteTime(path) == snap.fileTime && snap.fileTime != 0) {
                snap.checkStamp = now;
                return 1;
            }
        }
    }

    int progress = 0;
    try {
        return ReadSaveFile(slot, apply, replay, path, &progress);
    } catch (const std::bad_alloc&) {
        // The memory kept for the next read goes first, so that the box can show.
        g_readFile = std::vector<uint8_t>();
        g_readWindow = std::vector<uint8_t>();
        GetSaveStream().Release();
        ReportMemoryShortage(1, -1, -1, path, "  Error " + std::to_string(progress));
        return 0;
    }
}

// One load of a save file (ReadSaveFile), as its stages. Each stage does its
// one job and either lets the load go on (nullopt) or ends it with its
// answer (1: loaded, 2: no file, 0: failed, reported where it failed). What
// the stages share lives here; its members are destroyed in reverse order,
// so the load's count outlives the scratch game and the live bytes, and the
// file's memory passes to the next read last.
struct Game_SaveCache::LoadRun {
    using Outcome = std::optional<int32_t>;

    Game_SaveCache& cache;
    const int32_t slot;
    const bool apply, replay;
    const std::string& path;
    int* const progress;
    const std::string key;
    const int64_t size;
    // A read of a save-file variable (221, system variable 24) that applies nothing.
    const bool variableRead;
    // The path's refusal for memory was reported to an earlier variable read.
    bool memoryReported = false;

    std::vector<uint8_t> file;
    // Whatever happens, the file's memory serves the next read (after the
    // body reader over it has gone).
    struct KeepFileMemory {
        std::vector<uint8_t>& file;
        ~KeepFileMemory() {
            if (file.capacity() > g_readFile.capacity()) g_readFile = std::move(file);
        }
    } keepFileMemory{file};
    int64_t fileTime = 0;
    DecodedSave decoded;
    std::optional<SaveBodyReader> reader;
    // What the load may hold from the parse on, against the memory left then.
    uint64_t usableAtParse = 0;
    int64_t budget = 0;
    std::optional<zm::CountedMemory> count;
    int16_t version = 0;
    std::unique_ptr<Game_Snapshot> scratch;
    // A live load reads the game-state and variables blocks again into the
    // running objects: their bytes are kept.
    std::vector<uint8_t> liveBytes;
    bool parsed = false;
    int64_t firstFrameImages = 0;
    // What the parse charged the load with: what it held with what a live
    // apply makes again of its blocks (ParseBlocks).
    int64_t chargedByParse = 0;
    // The running game's generation of variables before a live apply.
    uint32_t generationBefore = 0;
    // A stop signal ended the put-back: the game ends without the memory box.
    bool stopped = false;

    LoadRun(Game_SaveCache& cache, int32_t slot, bool apply, bool replay, const std::string& path, int* progress)
        : cache(cache),
          slot(slot),
          apply(apply),
          replay(replay),
          path(path),
          progress(progress),
          key(SaveCacheKey(path)),
          size((IsPathTooLong(path), KitGetFileSizeByPath(path))),
          variableRead(g_variableRead && !apply && !replay) {}
    ~LoadRun() {
        if (count) cache.lastReadPeak = count->Peak();
    }
    LoadRun(const LoadRun&) = delete;
    LoadRun& operator=(const LoadRun&) = delete;

    // A file a variable read has reported as unreadable answers the reads
    // after it quietly while it stays the same file (a menu reading a slot
    // every frame showed a box every frame); any other outcome forgets it.
    void Reported(bool forMemory) {
        if (variableRead) cache.reportedToReads[key] = {size, KitGetFileWriteTime(path), forMemory ? 1u : 0u};
    }
    // The file is damaged: renamed aside and reported, its snapshot a new game.
    int32_t Damaged() {
        cache.byPath[key] = std::make_unique<Game_Snapshot>();
        cache.writtenFlags.erase(key);
        SaveStream& s = GetSaveStream();
        if (s.Reading())
            g_readWindow = s.TakeBuffer();
        else
            s.Release();
        cache.MarkSaveFileBroken(path);
        // A file that could not be renamed aside stays: said once to reads.
        Reported(false);
        return 0;
    }
    // Ends the read without taking the file: damaged when the body is.
    int32_t Settle(int32_t result) {
        if (!reader->Sound()) return Damaged();
        g_readWindow = GetSaveStream().TakeBuffer();
        return result;
    }
    // A refused allocation ends the parse; what it left goes with the
    // scratch snapshot. The count goes on without a limit for the rest (the
    // boxes, the live apply).
    void RefusedParse() {
        SaveStream& s = GetSaveStream();
        count->Lift();
        s.buildRefused = 1;
        s.built = std::max(s.built, count->Needed());
    }
    // Refused for memory before anything of the running game changed (the
    // scratch and the live bytes already let go of): memory is short, so the
    // window and the file's memory are not kept for the next read. The file
    // stays; while it and the memory stay as they are, a later read is
    // refused at once.
    int32_t RefuseForMemory(const RefusedRead& record, int64_t needed, int64_t shownBudget, int64_t left) {
        GetSaveStream().Release();
        g_readWindow = std::vector<uint8_t>();
        file = std::vector<uint8_t>();
        cache.refusedReads[key] = record;
        cache.ReportParseShortage(needed, shownBudget, left, path);
        Reported(true);
        return 0;
    }

    // Answers a read whose outcome is known without reading the file: a file
    // reported unreadable to the reads before, a missing file or one that is
    // no plain file, a file still refused for memory.
    Outcome Remembered();
    // The whole file in memory (its snapshot a new game until the read
    // succeeds), or the load refused: too large, damaged, or memory short.
    Outcome ReadFileBytes();
    // The file's header and check settled and its body's memory asked for;
    // refused for a newer program, damage or memory.
    Outcome Decode();
    // The body open through its window under the load's count, its marker and
    // title read: this game's save, or refused (another game's, damaged).
    Outcome OpenBody();
    // Every block parsed into the scratch game, with what a live load builds
    // again (its map and player) and what its first frame's images decode
    // weighed; the running game untouched.
    void ParseBlocks();
    // The parse whole and sound, its blocks within what this player needs,
    // and its memory (the blocks and the first frame's images) within the
    // memory left; else refused with the running game untouched.
    Outcome SettleParse();
    // Whatever else a live load needs from the game's own data and files
    // (the variable database's types, the map the save stands on), and what
    // the apply builds from those files (the made events' copies of their
    // templates) charged with the parse: past the budget, refused for memory
    // with the running game untouched.
    Outcome CheckApply();
    // The running game replaced by the scratch one under the apply's count;
    // a refusal puts the running game back (or, where that fails, ends it).
    int32_t ApplyLive();
    // Puts the game before the load back from its copy `before`, the scratch
    // and the stream dropped first (the put-back may need their memory), and
    // the databases set aside with it. False when it could not: the game is
    // partly replaced.
    bool PutBack(std::vector<uint8_t> before, DatabasesAside& aside);
    // The running game is partly replaced and cannot be put back: the memory
    // box, then the game ends.
    int32_t EndTheGame();
    // A stop signal came during the apply: the run ends, so the partly
    // replaced game is not put back (which would take as long as the apply
    // again); the game ends without a box.
    int32_t EndForTheStopSignal();
};

Game_SaveCache::LoadRun::Outcome Game_SaveCache::LoadRun::Remembered() {
    // A refusal for memory is looked at again below (memory may have been
    // freed since); only its box is not shown again.
    if (auto was = cache.reportedToReads.find(key); was != cache.reportedToReads.end()) {
        const bool same = variableRead && was->second.size == size && was->second.fileTime == KitGetFileWriteTime(path);
        if (same && was->second.needed == 0) {
            cache.byPath.erase(key);
            cache.writtenFlags.erase(key);
            return 0;
        }
        memoryReported = same;
        cache.reportedToReads.erase(was);
    }
    if (size < 0) {
        // Nothing is kept for a missing file: a later read looks again.
        cache.byPath.erase(key);
        cache.writtenFlags.erase(key);
        if (!NotAPlainFile(path)) return 2;
        // A folder, pipe or device under the save's name: it is there, so it
        // is not taken for a missing save (which a write would then replace),
        // and the read says why nothing was loaded.
        ReportNotAPlainFile(path);
        Reported(false);
        return 0;
    }
    *progress = 10;
    // A file whose parse was refused for memory is not parsed again while it
    // is the same file and the memory left is still below what it needed:
    // the refusal is reported again at once.
    if (auto refused = cache.refusedReads.find(key); refused != cache.refusedReads.end()) {
        const RefusedRead was = refused->second;
        cache.refusedReads.erase(refused);
        if ((was.images || was.liveOnly) && !apply) {
            // Refused for the images a live load's first frame decodes, or for
            // the copies its apply builds: a read that applies nothing needs
            // none of them.
            cache.refusedReads[key] = was;
        } else if (was.size == size && was.fileTime == KitGetFileWriteTime(path) && was.images) {
            // Refused for its first frame's images: while they still do not fit.
            uint64_t have = 0;
            if (const int64_t short_ = ImagesShortBy(static_cast<int64_t>(was.needed), &have); short_ > 0) {
                cache.refusedReads[key] = was;
                if (memoryReported) cache.DropSnapshot(path);
                else cache.ReportParseShortage(short_, ImageBudget(have), static_cast<int64_t>(have), path);
                Reported(true);
                return 0;
            }
        } else if (was.size == size && was.fileTime == KitGetFileWriteTime(path)) {
            const uint64_t have = UsableMemoryFor(was.needed + was.needed / 7 + 1);
            if (LoadBudget(have) < static_cast<int64_t>(was.needed)) {
                // Kept for the next read; the report drops the path's snapshot.
                cache.refusedReads[key] = was;
                if (memoryReported) {
                    cache.DropSnapshot(path);
                } else {
                    cache.ReportParseShortage(static_cast<int64_t>(was.needed), LoadBudget(have),
                                              static_cast<int64_t>(have), path);
                }
                Reported(true);
                return 0;
            }
        }
    }
    return std::nullopt;
}

Game_SaveCache::LoadRun::Outcome Game_SaveCache::LoadRun::ReadFileBytes() {
    // The path's snapshot starts over as a new game; a sound file replaces it
    // below. A write pending into the old snapshot goes with it: the file
    // changed since (else the cache would have answered), and when the read
    // fails the flush must not write a new game over the file or in the place
    // of a file renamed aside.
    cache.byPath[key] = std::make_unique<Game_Snapshot>();
    cache.ClearPending(key);
    // No save is this large: the file is not read at all.
    if (size > kSaveMaxFileBytes) return Damaged();
    // A save larger than this player loads (an earlier build wrote bodies up
    // to the format's limit): refused unread, the file kept.
    if (size > kSaveMaxLoadFileBytes) {
        cache.ReportTooLargeToLoad(size - kSaveBodyStart, path);
        Reported(false);
        return 0;
    }
    // The file is held while its body is parsed.
    if (!cache.EnsureMemory(static_cast<uint64_t>(size), 1, key, path)) return 0;
    *progress = 20;
    // A large file is read into memory in 2 MiB pages (see below).
    if (g_readFile.capacity() < static_cast<size_t>(size)) KitPrepareBulkAllocations(static_cast<size_t>(size));
    file = std::move(g_readFile);
    // The limit holds for the read itself: a file that grew since its size was
    // asked is not read past it.
    int readError = 0;
    KitReadResult read = ReadSaveBytes(path, &file, &readError);
    if (read == KitReadResult::TooLarge) return Damaged();
    if (read != KitReadResult::Ok) {
        cache.EvictSnapshots();
        read = ReadSaveBytes(path, &file, &readError);
        if (read == KitReadResult::TooLarge) return Damaged();
        if (read != KitReadResult::Ok) {
            if (read == KitReadResult::NoMemory) cache.ReportMemoryShortage(1, -1, -1, path, std::string());
            else ReportUnreadable(path, readError);
            Reported(read == KitReadResult::NoMemory);
            return 0;
        }
    }
    fileTime = KitGetFileWriteTime(path);
    *progress = 30;
    return std::nullopt;
}

Game_SaveCache::LoadRun::Outcome Game_SaveCache::LoadRun::Decode() {
    // The decoded body's memory is asked for before the body is read: what
    // the blocks build from it is about as large.
    bool refused = false;
    decoded.canAllocate = [&](int64_t bytes) {
        if (bytes - kSaveBodyStart > kSaveMaxLoadBodyBytes) {
            cache.ReportTooLargeToLoad(bytes - kSaveBodyStart, path);
            refused = true;
            return false;
        }
        refused = !cache.EnsureMemory(static_cast<uint64_t>(bytes), 1, key, path);
        // Remembered like a parse refused for memory (below).
        if (refused) {
            cache.refusedReads[key] = {size, fileTime, static_cast<uint64_t>(bytes)};
            Reported(true);
        }
        return !refused;
    };
    const SaveDecodeStatus status = PrepareSaveFile(file, &decoded);
    decoded.canAllocate = nullptr;
    switch (status) {
    case SaveDecodeStatus::TooShort: return 0;
    case SaveDecodeStatus::NewerProgram:
        SaveBox(true, Translate("エラー:Game.exeが古いためこのセーブデータは読み込めませんでした。新しいGame.exeにしてみてください。"),
                EventLocationText(), std::string());
        if (g_hooks.endGame) g_hooks.endGame();
        return 0;
    case SaveDecodeStatus::Damaged: return Damaged();
    case SaveDecodeStatus::MemoryShort:
        // EnsureMemory has reported a refusal; a failed allocation is reported here.
        if (!refused) cache.ReportMemoryShortage(1, -1, -1, path, "  Error " + std::to_string(*progress));
        return 0;
    case SaveDecodeStatus::Ok: break;
    }
    *progress = 40;
    return std::nullopt;
}

Game_SaveCache::LoadRun::Outcome Game_SaveCache::LoadRun::OpenBody() {
    // The body is decoded while it is parsed, through a small window: the
    // decoded body (about twelve times the file) is never held whole. Damage
    // is still settled before anything is judged or kept: a file without the
    // file check has its body decoded and its check value proven first (a
    // pass that keeps nothing); with the file check, which covers every
    // stored byte, the body's completeness and check value are proven at the
    // end of the parse and before every other refusal, so that a damaged file
    // is refused as damaged and never taken for another game's.
    if (!decoded.fileChecked && !SaveBodyReader(file, decoded).Sound()) return Damaged();
    reader.emplace(file, decoded);
    SaveStream& s = GetSaveStream();
    // What the load may hold from here on, against the memory left now (the
    // memory question above was asked with the body's size, and a body may
    // build more than its bytes): everything the parse and the live apply
    // allocate is counted as it is allocated, and the parse is refused at
    // the first allocation past the budget.
    const uint64_t bodySize = static_cast<uint64_t>(decoded.bodyBytes);
    usableAtParse = UsableMemoryFor(bodySize + bodySize / 7 + 1);
    budget = LoadBudget(usableAtParse);
    count.emplace(budget);
    cache.lastApplyPeak = 0;
    if (!s.OpenReader(std::move(g_readWindow), decoded.bodyStart,
                      static_cast<int32_t>(decoded.bodyStart + decoded.bodyBytes), &SaveBodyReader::Fill, &*reader))
        throw std::bad_alloc();
    s.utf8Strings = decoded.utf8 ? 1 : 0;
    s.buildBudget = budget;
    uint8_t marker = 0;
    int title = 0;
    try {
        if (!s.ReadU8(&marker)) return Settle(0);
        if (marker != kBodyMarker) {
            count->Lift();
            return Damaged();
        }
        title = cache.ReadSaveTitle(path, [&] { return reader->Sound(); });
    } catch (const zm::AllocationRefused&) {
        RefusedParse();
    }
    if (!s.buildRefused) {
        if (title < 0) return Damaged();
        if (title == 0) {
            Reported(false);  // a refused title whose file stayed is said once to reads
            return Settle(0);
        }
    }
    version = s.saveVersion;
    *progress = 50;
    return std::nullopt;
}

void Game_SaveCache::LoadRun::ParseBlocks() {
    SaveStream& s = GetSaveStream();
    // Parse everything into a scratch snapshot; the running game is untouched so far.
    // What the blocks build (XY rows, database cells, texts) is about as large
    // as the body: its memory is readied in 2 MiB pages first (a fresh 4 KiB
    // page costs tens of microseconds to touch on a busy machine).
    KitPrepareBulkAllocations(static_cast<size_t>(decoded.bodyStart + decoded.bodyBytes));
    if (!s.buildRefused) {
        try {
            scratch = std::make_unique<Game_Snapshot>();
            parsed = scratch->ReadSave(nullptr, apply ? &liveBytes : nullptr);
            // The first frame after a live load decodes every image file the loaded
            // game names: weighed below, by the files' headers, against the
            // memory left (not against the load's budget: see ImagesShortBy);
            // when the memory left is unknown nothing is weighed, and no
            // header is read.
            if (parsed && apply && UsableMemoryNow() != 0) firstFrameImages = FirstFrameImageBytes(*scratch);
            // A live load reads the map and player blocks again into the
            // running map and player: that memory is taken once more, where
            // the parse's is given back. Counted so, a load does the work of
            // its ceiling at most.
            if (parsed && apply) {
                const zm::CountedMemory* open = zm::OpenCount();
                const int64_t held = open ? std::max<int64_t>(open->TotalHeld(), 0) : 0;
                chargedByParse = held > INT64_MAX - scratch->remadeByApply ? INT64_MAX : held + scratch->remadeByApply;
                if (!s.Build(scratch->remadeByApply)) parsed = false;
            }
            // The scratch map and player were held to the end, so that the
            // count held the whole loaded game at once.
            for (auto& part : scratch->parts)
                if (part) part->DropParsed();
        } catch (const zm::AllocationRefused&) {
            RefusedParse();
        }
    }
    count->Lift();
}

Game_SaveCache::LoadRun::Outcome Game_SaveCache::LoadRun::SettleParse() {
    SaveStream& s = GetSaveStream();
    if (s.buildRefused) {
        // More than the memory left, once the body proved sound (damage is
        // reported as such).
        const int64_t needed = s.built;
        scratch.reset();
        liveBytes = std::vector<uint8_t>();
        if (!reader->Sound()) return Damaged();
        return RefuseForMemory({size, fileTime, static_cast<uint64_t>(needed)}, needed, budget,
                               static_cast<int64_t>(usableAtParse));
    }
    if (!parsed && !s.overrun) {
        // The blocks held together but the game's own files could not complete
        // them (the variable database's project file); reported by the reader.
        return Settle(0);
    }
    uint8_t end = 0;
    if (!parsed || s.overrun || !s.ReadU8(&end) || end != kBodyMarker || s.Remaining() != 0) return Damaged();
    // The check value covers the whole body (a body never has bytes after its
    // end marker).
    if (!reader->Sound()) return Damaged();
    g_readWindow = s.TakeBuffer();
    // A block may hold more than a save of this player can need only where
    // the load would apply it.
    if (apply)
        for (int i = 0; i < static_cast<int>(SaveBlockId::Count); ++i) {
            const SaveBlockId id = static_cast<SaveBlockId>(i);
            const SaveBlockHandlers* h = FindSaveBlock(id);
            SavePart* part = scratch->parts[Slot(id)].get();
            if (h && h->prepare && part && !h->prepare(*part)) return Damaged();
        }
    // The images the first frame decodes, beyond those of the running game
    // the load lets go of, must fit in the memory left: refused as a parse
    // past its budget is, before anything of the running game changes.
    if (apply) {
        uint64_t left = 0;
        if (const int64_t short_ = ImagesShortBy(firstFrameImages, &left); short_ > 0) {
            scratch.reset();
            liveBytes = std::vector<uint8_t>();
            return RefuseForMemory({size, fileTime, static_cast<uint64_t>(firstFrameImages), true}, short_,
                                   ImageBudget(left), static_cast<int64_t>(left));
        }
    }
    *progress = 60;
    return std::nullopt;
}

Game_SaveCache::LoadRun::Outcome Game_SaveCache::LoadRun::CheckApply() {
    if (!apply) return std::nullopt;
    // A save without variable-database types, in a game whose variable
    // database has some, was made without that data: the game cannot go on
    // from it. A game with no types of its own saves none, and loads, unless
    // the save stands on no map either: then it is a new, empty game that
    // only save-file variable writes made, and nothing could ever run in it.
    const bool lacksData =
        scratch->variableDb.TypeCount() == 0 &&
        (VariableDatabase().TypeCount() > 0 || (g_hooks.standsOnNoMap && g_hooks.standsOnNoMap(*scratch)));
    if (lacksData) {
        SaveBox(true, Translate("マップならびに可変DB情報が保存されていないセーブデータをロードしました、ゲームを終了します"),
                     EventLocationText(), std::string());
        if (g_hooks.endGame) g_hooks.endGame();
        if (g_hooks.exitGame) g_hooks.exitGame();
        return 0;
    }
    // Whatever else a live load needs (the map file the save stands on) is
    // checked while the running game is still untouched; the hook reports a
    // refusal itself.
    int64_t builds = 0;
    if (g_hooks.checkApply) {
        const int check = g_hooks.checkApply(*scratch, version, decoded.utf8, &builds);
        if (check < 0) return Damaged();
        if (check == 0) return 0;
    }
    // Known before the apply: refused here, where the running game is whole,
    // and not after the apply has built it all.
    if (builds > 0) {
        const int64_t needed = chargedByParse > INT64_MAX - builds ? INT64_MAX : chargedByParse + builds;
        if (needed > budget) {
            scratch.reset();
            liveBytes = std::vector<uint8_t>();
            return RefuseForMemory({size, fileTime, static_cast<uint64_t>(needed), false, true}, needed, budget,
                                   static_cast<int64_t>(usableAtParse));
        }
    }
    return std::nullopt;
}

int32_t Game_SaveCache::LoadRun::EndTheGame() {
    scratch.reset();
    g_readFile = std::vector<uint8_t>();
    g_readWindow = std::vector<uint8_t>();
    GetSaveStream().Release();
    cache.Clear();
    if (!stopped) cache.ReportMemoryShortage(1, -1, -1, path, "  Error " + std::to_string(*progress));
    if (g_hooks.endGame) g_hooks.endGame();
    return 0;
}

int32_t Game_SaveCache::LoadRun::EndForTheStopSignal() {
    count->Lift();
    scratch.reset();
    GetSaveStream().Release();
    if (g_hooks.applySettled) g_hooks.applySettled(false);
    cache.Clear();
    if (g_hooks.endGame) g_hooks.endGame();
    return 0;
}

bool Game_SaveCache::LoadRun::PutBack(std::vector<uint8_t> before, DatabasesAside& aside) {
    count->Lift();
    scratch.reset();
    GetSaveStream().Release();
    bool restored = false;
    try {
        restored = cache.RestoreRunningGame(std::move(before));
    } catch (const std::bad_alloc&) {
        restored = false;
    } catch (const SaveApplyStopped&) {
        // The run ends: the rest of the put-back is not waited for.
        stopped = true;
        restored = false;
    }
    if (restored && aside.taken) {
        SystemDatabase() = std::move(aside.system);
        UserDatabase() = std::move(aside.user);
        IndexDatabases();
    }
    // The game put back is the game that ran: what its runs keep for it (a
    // text entry's target) stays its own.
    if (restored) LiveVariables().gameGeneration = generationBefore;
    if (g_hooks.applySettled) g_hooks.applySettled(restored);
    return restored;
}

int32_t Game_SaveCache::LoadRun::ApplyLive() {
    *progress = 80;
    // The running game as a save holds it, and the system and user
    // databases a save does not hold (the apply reads them again from
    // their files): what a refused apply puts back.
    const int64_t heldByParse = count->Held();
    generationBefore = LiveVariables().gameGeneration;
    std::vector<uint8_t> before;
    if (!cache.WriteRunningGameBlocks(&before)) {
        // Nothing of the running game has changed.
        scratch.reset();
        cache.Clear();
        cache.ReportMemoryShortage(1, -1, -1, path, "  Error " + std::to_string(*progress));
        return 0;
    }
    DatabasesAside aside;
    GetSaveStream().saveVersion = version;
    bool applied = false;
    int64_t applyNeeded = -1;
    try {
        // The apply's own count (its blocks pass to the load's at the
        // end), against what the ceiling leaves beside what the parse holds.
        const int64_t applyLimit = std::max<int64_t>(budget - heldByParse, 0);
        zm::CountedMemory applying(g_applyLimit >= 0 ? std::min(applyLimit, g_applyLimit) : applyLimit);
        struct KeepApplyPeak {
            Game_SaveCache& cache;
            zm::CountedMemory& count;
            int64_t& needed;
            ~KeepApplyPeak() {
                cache.lastApplyPeak = count.Peak();
                if (count.Refused()) needed = count.Needed();
            }
        } keepApplyPeak{cache, applying, applyNeeded};
        applied = cache.ApplyToRunningGame(*scratch, std::move(liveBytes), decoded.utf8, &aside);
    } catch (const SaveApplyStopped&) {
        return EndForTheStopSignal();
    } catch (const zm::AllocationRefused&) {
        // Past the ceiling with the running game partly replaced: the
        // game before the load is put back, and the load is refused for
        // memory as one refused in its parse (the file stays, and is not
        // read again while the memory left stays as it is).
        const int64_t needed = heldByParse + std::max<int64_t>(applyNeeded, 0);
        if (!PutBack(std::move(before), aside)) return EndTheGame();
        cache.refusedReads[key] = {size, fileTime, static_cast<uint64_t>(needed)};
        cache.ReportParseShortage(needed, budget, static_cast<int64_t>(usableAtParse), path);
        cache.Clear();
        return 0;
    } catch (const std::bad_alloc&) {
        // The system itself had no more memory to give (no ceiling was
        // passed): the game before the load is put back all the same, and
        // the load fails with the memory box. The file may load once
        // memory is freed, so it is not marked as refused. Only a put-back
        // that fails too ends the game.
        if (!PutBack(std::move(before), aside)) return EndTheGame();
        cache.ReportMemoryShortage(1, -1, -1, path, "  Error " + std::to_string(*progress));
        cache.Clear();
        return 0;
    }
    if (!applied && g_applyBlockFailed) {
        // A block stopped partway where the check before the load found
        // nothing wrong: the game before the load is put back, and the
        // save is refused as damaged.
        g_applyBlockFailed = false;
        if (!PutBack(std::move(before), aside)) return EndTheGame();
        cache.Clear();
        return Damaged();
    }
    // The loaded game stays (or the apply ended the game): what was kept
    // for a put-back goes.
    if (g_hooks.applySettled) g_hooks.applySettled(false);
    if (!applied) {
        scratch.reset();
        GetSaveStream().Release();
        cache.Clear();
        return 0;
    }
    *progress = 90;
    LiveGameState().lastSaveSlot = slot;
    cache.Clear();
    return 1;
}

int32_t Game_SaveCache::ReadSaveFile(int32_t slot, bool apply, bool replay, const std::string& path, int* progress) {
    LoadRun run(*this, slot, apply, replay, path, progress);
    if (auto answer = run.Remembered()) return *answer;
    if (auto answer = run.ReadFileBytes()) return *answer;
    if (auto answer = run.Decode()) return *answer;
    if (auto answer = run.OpenBody()) return *answer;
    run.ParseBlocks();
    if (auto answer = run.SettleParse()) return *answer;
    if (auto answer = run.CheckApply()) return *answer;
    *progress = 70;

    Game_Snapshot& scratch = *run.scratch;
    scratch.variables->gameState = scratch.gameState.get();
    scratch.gameState->savedFlag = 1;
    scratch.fileTime = run.fileTime;
    scratch.checkStamp = CurrentSecond();
    writtenFlags[run.key] = 1;

    if (replay) {
        if (g_hooks.startReplay) g_hooks.startReplay(scratch.parts[Slot(SaveBlockId::Replay)].get());
        byPath[run.key] = std::move(run.scratch);
        return 1;
    }
    if (apply) return run.ApplyLive();
    byPath[run.key] = std::move(run.scratch);
    return 1;
}

bool Game_SaveCache::ApplyToRunningGame(Game_Snapshot& snap, std::vector<uint8_t> liveBytes, bool utf8,
                                        DatabasesAside* aside) {
    // The game state is read again from its bytes below: the scratch copy goes first.
    snap.variables->gameState = nullptr;
    snap.gameState.reset();
    // The system and user databases as the game changed them at run time (no
    // save holds them), set aside before anything of the apply that may be
    // refused: a put-back hands them back wherever the apply stopped (its own
    // apply reads them from their files).
    if (aside) {
        aside->system = std::move(SystemDatabase());
        aside->user = std::move(UserDatabase());
        aside->taken = true;
    }
    if (g_hooks.beforeApply) g_hooks.beforeApply();
    g_applyBlockFailed = false;
    SaveStream& s = GetSaveStream();
    const int16_t version = s.saveVersion;
    // The databases first, as their files hold them (what the game changed at
    // run time goes with the game it changed), with the save's variable
    // database: the blocks are read into the loaded game's data, so the map
    // the save stands on is looked up in the map table of the files (as the
    // check before the load did) and the text pictures are laid out in the
    // text colours of the files.
    if (ReloadDatabases(false) == Game_Database::LoadResult::Damaged) {
        // As at start-up: the loader has said which file is damaged, and the
        // game does not go on with the part of its data that was read.
        if (g_hooks.endGame) g_hooks.endGame();
        return false;
    }
    StopSaveApplyIfAsked();
    VariableDatabase() = std::move(snap.variableDb);
    IndexDatabases();
    LiveXyArrays() = std::move(snap.xyArrays);
    // The variables come before the map, whose events are built from the
    // map file: each is built on the page the loaded variables choose and
    // takes its saved block over it, and the refresh after the load finds it
    // on that page (its saved looks, route and facing kept), whatever the
    // game before the load held. The one live effect of their block follows:
    // the random generator takes the saved seed.
    {
        Game_Variables& vars = LiveVariables();
        const int32_t seed = snap.variables->savedSeed;
        vars.TakeLoaded(std::move(*snap.variables));
        snap.variables.reset();
        varenv::Random(2, seed);
    }
    ApplyBlock(snap, SaveBlockId::Map);
    StopSaveApplyIfAsked();
    if (g_applyFails) {
        g_applyFails = false;
        throw std::bad_alloc();
    }

    // The game state is read again from the same checked bytes into the
    // running object, so that its live effects run. (The variables read into
    // the snapshot were taken over as they are above: a store read from a
    // save is the same read into the running store or a fresh one.)
    s.AdoptBuffer(std::move(liveBytes), 0);
    s.utf8Strings = utf8 ? 1 : 0;
    s.saveVersion = version;
    {
        Game_State fresh;
        fresh.ResetScreenDefaults();
        Game_State& live = LiveGameState();
        static_cast<Game_StateValues&>(live) = static_cast<const Game_StateValues&>(fresh);
        live.ReadSave(true);
    }
    s.Release();
    ApplyBlock(snap, SaveBlockId::Player);
    StopSaveApplyIfAsked();
    // Text pictures are measured as they are read: with the loaded game's
    // fonts (its faces and its text thickness).
    if (g_hooks.beforePictures) g_hooks.beforePictures();
    ApplyBlock(snap, SaveBlockId::Pictures);
    StopSaveApplyIfAsked();
    ApplyBlock(snap, SaveBlockId::MaskHistory);
    ApplyBlock(snap, SaveBlockId::Replay);
    // A block that stopped partway left the game half replaced: the caller
    // puts it back.
    if (g_applyBlockFailed) return false;
    if (g_hooks.afterApply) g_hooks.afterApply(version);
    return true;
}

// ---- entries of the event commands ---------------------------------------------------------

bool SaveGame(int32_t slot, const std::string& baseName) {
    if (g_hooks.replayPlaying && g_hooks.replayPlaying()) return true;
    if (slot == 0 && (!IsSafeRelativePath(baseName) || IsRootedPath(baseName))) {
        if (varenv::TestPlay())
            SaveBox(true, Translate("[セーブ処理] ﾃｽﾄ専用ｴﾗｰ:絶対ｱﾄﾞﾚｽ指定か上位ﾌｫﾙﾀﾞ指定(..)が行われています。"),
                         Translate("ゲームフォルダ外部にはファイル出力できません。"), EventLocationText());
        return false;
    }
    const std::string path = BuildSavePath(slot, baseName);
    LiveGameState().lastSaveSlot = slot;
    return SaveCache().WriteRunningGame(path);
}

namespace {
std::shared_ptr<Game_Snapshot> HeldSnapshot(Game_SaveCache& cache, int32_t slot, const std::string& baseName) {
    const std::string key = SaveCacheKey(BuildSavePath(slot, baseName));
    cache.SnapshotFor(key);
    return cache.byPath[key];
}

// The cache's answer to a save-file variable read.
int32_t VariableRead(Game_SaveCache& cache, int32_t slot, const std::string& baseName) {
    struct Reading {
        Reading() { g_variableRead = true; }
        ~Reading() { g_variableRead = false; }
    } reading;
    return cache.LoadSaveFile(slot, false, false, baseName);
}

bool IsCallerSelf(int32_t id) {
    return (id >= 1100000 && id <= 1199999) || (id >= 1600000 && id <= 1699999);
}
}  // namespace

int32_t ReadSaveFileNumber(int32_t slot, int32_t variableId, const std::string& baseName) {
    if (slot < 0 || IsCallerSelf(variableId)) return 0;
    Game_SaveCache& cache = SaveCache();
    if (VariableRead(cache, slot, baseName) != 1) {
        // System variable 24 of a missing save answers 0 through the empty snapshot.
        return 0;
    }
    // Held for the read: a box the read raises may flush, and a failed flush
    // drops the snapshot from the cache.
    const std::shared_ptr<Game_Snapshot> snap = HeldSnapshot(cache, slot, baseName);
    return snap->variables->GetNumber(variableId, 1, &snap->variableDb);
}

std::string ReadSaveFileString(int32_t slot, int32_t variableId, const std::string& baseName) {
    if (slot < 0) return Translate("ERROR -1番目以下のデータを読みに行っています");
    if (variableId >= 1600000 && variableId <= 1699999) return std::string();
    Game_SaveCache& cache = SaveCache();
    if (VariableRead(cache, slot, baseName) != 1) return std::string();
    const std::shared_ptr<Game_Snapshot> snap = HeldSnapshot(cache, slot, baseName);
    return snap->variables->GetString(variableId, 1, &snap->variableDb);
}

namespace {
// Whether a write of `variableId` changes nothing but, at most, the save's
// characters (the map-event and party information but a party member's
// option byte, which the game state keeps too; a graphic): a setter given
// the value a character holds leaves its part alone (CharacterEdits).
bool ReachesOnlyCharacters(int32_t variableId, bool text) {
    if (variableId < varaddr::kMapEventInfo || variableId >= varaddr::kCallerInfo) return false;
    const int field = variableId % 10;
    if (text) return field == 9;
    return field != 5 || variableId < varaddr::kPartyInfo;
}

uint64_t CharacterEdits(const Game_Snapshot& snap) {
    uint64_t n = 0;
    for (const auto& part : snap.parts)
        if (part) n += part->CharacterEdits();
    return n;
}

// True when `variableId` is a plain variable of the save (a number of the
// variable tables, a string variable) that already holds what a write would
// store, or a character's field (then the write changed nothing when no part
// was edited). Other fields (system values, self variables, the database)
// are taken as changed.
bool HoldsNumber(Game_Snapshot& snap, int32_t variableId, int32_t value) {
    if (ReachesOnlyCharacters(variableId, false)) return true;
    if (variableId < varaddr::kTables || variableId >= varaddr::kStrings) return false;
    const int* cell = snap.variables->NumberPointer(variableId, -1);
    return cell && *cell == value;
}

bool HoldsString(Game_Snapshot& snap, int32_t variableId, const std::string& value) {
    if (ReachesOnlyCharacters(variableId, true)) return value.size() <= limits::kMaxStringBytes;
    if (variableId < varaddr::kStrings || variableId >= 4000000) return false;
    const auto& strings = snap.variables->stringVariables;
    const size_t i = static_cast<size_t>(variableId % 1000000);
    // A text over the limit is stored cut, and reported each time.
    return value.size() <= limits::kMaxStringBytes && i < strings.size() && strings[i] == value;
}

template <class Holds, class Store>
void WriteIntoSave(int32_t slot, const std::string& baseName, Holds holds, Store store) {
    Game_SaveCache& cache = SaveCache();
    const std::string path = BuildSavePath(slot, baseName);
    const std::string key = SaveCacheKey(path);
    const bool wasWritten = cache.writtenFlags.count(key) && cache.writtenFlags[key] == 1;
    // Read as a variable read is: a slot that cannot be read is reported at
    // the first read or write and answers the ones after it quietly while it
    // stays the same (a counter kept in a save every frame showed a box every
    // frame); nothing is written into it.
    const int32_t found = VariableRead(cache, slot, baseName);
    if (found == 0) return;
    // No file: the save starts as a new, empty game.
    if (found == 2) cache.byPath[key] = std::make_unique<Game_Snapshot>();
    const bool nowWritten = cache.writtenFlags.count(key) && cache.writtenFlags[key] == 1;
    if (!wasWritten || !nowWritten) {
        // A new file (or one read just now) is written at once from its snapshot.
        // When that fails nothing more happens: a later flush must never write a
        // new game's snapshot over the file.
        if (!cache.WriteSaveFile(1, path)) return;
    }
    const std::shared_ptr<Game_Snapshot> snap = HeldSnapshot(cache, slot, baseName);
    // A save the file already holds as it is, written the value it has,
    // needs no file write (a parallel event writing the same value every
    // frame wrote the file once a second). A write still waiting stays.
    const bool unchanged = wasWritten && nowWritten && snap->gameState->savedFlag == 1 && holds(*snap);
    const uint64_t edits = CharacterEdits(*snap);
    store(*snap);
    // A store that raises a box flushes the pending saves first; when that
    // flush could not write this save, its snapshot left the cache (it no
    // longer mirrors the file) and the box said so: nothing is kept.
    auto now = cache.byPath.find(key);
    if (now == cache.byPath.end() || now->second != snap) return;
    if (unchanged && CharacterEdits(*snap) == edits) return;
    snap->gameState->savedFlag = 1;
    cache.pendingWrites[key] = {path, kWriteOfThisFrame};
    cache.writtenFlags[key] = 1;
}
}  // namespace

void WriteSaveFileNumber(int32_t slot, int32_t variableId, int32_t value, const std::string& baseName) {
    if (IsCallerSelf(variableId)) return;
    WriteIntoSave(
        slot, baseName, [&](Game_Snapshot& snap) { return HoldsNumber(snap, variableId, value); },
        [&](Game_Snapshot& snap) {
        snap.variables->SetNumber(variableId, value, &snap.variableDb);
    });
}

void WriteSaveFileString(int32_t slot, int32_t variableId, const std::string& value, const std::string& baseName) {
    if (variableId >= 1600000 && variableId <= 1699999) return;
    WriteIntoSave(
        slot, baseName, [&](Game_Snapshot& snap) { return HoldsString(snap, variableId, value); },
        [&](Game_Snapshot& snap) {
        snap.variables->SetString(variableId, value, &snap.variableDb);
    });
}

namespace {
// The cache's key of a file the game named (relative to the current folder
// or from the game folder); empty when the name leads nowhere in the folder.
std::string KeyOfGameFile(std::string_view path) {
    KitResolvedPath target;
    if (KitResolveGamePath(path, &target) != KitPathError::None || target.relative.empty()) return {};
    return SaveCacheKey(GameFolder() + target.relative);
}
}  // namespace

void SaveFileAboutToBeRead(std::string_view path) {
    if (!g_cache || g_flushing || g_cache->pendingWrites.empty()) return;
    const std::string key = KeyOfGameFile(path);
    if (key.empty()) return;
    Game_SaveCache& cache = *g_cache;
    auto pending = cache.pendingWrites.find(key);
    if (pending == cache.pendingWrites.end() || pending->second.second == 0) return;
    const std::string built = pending->second.first;
    g_flushing = true;
    // A write clears the path's pending entry (a failed one drops its snapshot).
    cache.WriteSaveFile(2, built);
    cache.pendingWrites.erase(key);
    g_flushing = false;
}

void SaveFileReplaced(std::string_view path) {
    if (!g_cache) return;
    const std::string key = KeyOfGameFile(path);
    if (key.empty()) return;
    Game_SaveCache& cache = *g_cache;
    cache.DropSnapshot(key);
    cache.reportedToReads.erase(key);
    cache.refusedReads.erase(key);
}

bool FlushPendingSaves() {
    if (g_flushing || !g_cache) return true;
    g_flushing = true;
    Game_SaveCache& cache = SaveCache();
    // The writes change the list: work from a copy.
    std::vector<std::string> paths;
    for (const auto& [key, entry] : cache.pendingWrites)
        if (entry.second != 0) paths.push_back(entry.first);
    for (const std::string& path : paths) cache.WriteSaveFile(2, path);
    cache.pendingWrites.clear();
    g_flushing = false;
    return true;
}

void FlushDueSaves() {
    if (g_flushing || !g_cache) return;
    g_flushing = true;
    Game_SaveCache& cache = SaveCache();
    const int32_t now = g_hooks.clockMs ? g_hooks.clockMs() : KitGetTickMs();
    std::vector<std::pair<std::string, std::string>> due;
    for (auto& [key, entry] : cache.pendingWrites) {
        if (entry.second == 0) continue;
        auto last = cache.lastFrameWriteMs.find(key);
        // The clock wraps: the difference is what counts.
        if (last != cache.lastFrameWriteMs.end() &&
            static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(last->second)) <
                kFrameWriteSpacingMs &&
            static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(last->second)) >= 0) {
            entry.second = kWriteWaitsForItsSecond;
            continue;
        }
        due.emplace_back(key, entry.first);
    }
    for (const auto& [key, path] : due) {
        // A write clears the path's pending entry (a failed one drops its snapshot).
        cache.WriteSaveFile(2, path);
        cache.pendingWrites.erase(key);
        cache.lastFrameWriteMs[key] = now;
    }
    g_flushing = false;
}
