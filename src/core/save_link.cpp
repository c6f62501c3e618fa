#include "core/save_link.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "input/input.h"
#include "core/errors.h"
#include "core/loader.h"
#include "core/main_loop.h"
#include "input/replay.h"
#include "data/run_state.h"
#include "data/file_access.h"
#include "data/game_state.h"
#include "data/save_blocks.h"
#include "data/save_cache.h"
#include "data/save_stream.h"
#include "data/variables_env.h"
#include "interp/common_runner.h"
#include "interp/downloader.h"
#include "interp/interpreter.h"
#include "base/counted_memory.h"
#include "base/errors.h"
#include "base/format.h"
#include "catalogue/catalogue.h"
#include "data/database.h"
#include "data/records.h"
#include "map/event.h"
#include "map/game_map.h"
#include "map/panorama.h"
#include "map/player.h"
#include "map/scene.h"
#include "media/picture.h"
#include "media/sound_manager.h"
#include "platform/kit_file.h"
#include "text/font_cache.h"

namespace {

// The replay of a save (never copied from the running game: a save carries the
// flag 0; a replay file made elsewhere may carry one).
class ReplaySavePart : public SavePart {
public:
    ReplaySavePart() {
        replay.ReleaseReplayBuffers();
    }
    void WriteSave() const override { Game_Replay::WriteReplayBlock(); }
    bool ReadSave() override {
        const int32_t before = GetSaveStream().cursor;
        if (!replay.ReadReplayBlock()) return false;
        present = GetSaveStream().cursor - before > 1;
        return true;
    }
    Game_Replay replay;
    bool present = false;
};

// The pans of the running game state (system variables 93 and 94) while a
// save writes the pans of the sounds in their place.
struct GamePans {
    int32_t music = 0;
    std::map<int32_t, int32_t> channels;
};
GamePans g_pansDuringSave;

// The sound now playing goes into the game state a save holds: the music id
// and what each background-sound channel plays, with the name, tempo, loop item
// and pan they were started with. The volumes are the game state's own values
// (system variables 95 and 97). The pans the game reads (93, 94) come back
// once the save is written (RestoreGamePans): a save does not change them.
void CaptureSoundState() {
    Game_State& gs = LiveGameState();
    g_pansDuringSave = GamePans{gs.musicPan, gs.bgsPans};
    gs.musicId = CurrentBgmId;
    gs.musicName = CurrentBgmInfo.name;
    gs.musicValue1 = CurrentBgmInfo.tempo;
    gs.musicValue2 = CurrentBgmInfo.loopItem;
    gs.musicPan = CurrentBgmInfo.pan;
    gs.bgsIds.clear();
    gs.bgsNames.clear();
    gs.bgsValues1.clear();
    gs.bgsValues2.clear();
    for (const auto& [channel, id] : BgsChannelIds) {
        gs.bgsIds[channel] = id;
        auto info = BgsChannelInfo.find(channel);
        if (info == BgsChannelInfo.end()) continue;
        gs.bgsNames[channel] = info->second.name;
        gs.bgsValues1[channel] = info->second.tempo;
        gs.bgsValues2[channel] = info->second.loopItem;
        gs.bgsPans[channel] = info->second.pan;
    }
}

// The panorama's and the fog's settings as the running game holds them while
// a save writes them settled (SettleScrollLayers).
struct LayerSettings {
    int32_t number = -1, speedX = 0, speedY = 0, parallax = 0;
    std::string text;
};
struct HeldLayers {
    std::optional<LayerSettings> panorama, fog;
};
HeldLayers g_layersDuringSave;

// A panorama or fog named by file and not drawn since waits for the next
// draw to take its file text apart and switch its number. A save made in
// between holds the settings that draw leaves (the running game keeps its own
// until then: RestoreScrollLayers), so that the loaded game shows the image
// named, whether the save was made in the same command list, by another event
// in the same frame or before any map was drawn.
void SettleScrollLayers() {
    Game_State& gs = LiveGameState();
    g_layersDuringSave = HeldLayers{};
    g_layersDuringSave.panorama =
        LayerSettings{gs.panoramaImage, gs.panoramaValue67, gs.panoramaValue68, gs.panoramaValue, gs.panoramaName};
    g_layersDuringSave.fog = LayerSettings{gs.fogImage, gs.fogValue62, gs.fogValue63, gs.fogValue, gs.fogName};
    if (!Game_ScrollLayer::SettleRequestForSave(gs, false)) g_layersDuringSave.panorama.reset();
    if (!Game_ScrollLayer::SettleRequestForSave(gs, true)) g_layersDuringSave.fog.reset();
}

void RestoreScrollLayers() {
    Game_State& gs = LiveGameState();
    if (const auto& p = g_layersDuringSave.panorama) {
        gs.panoramaImage = p->number;
        gs.panoramaValue67 = p->speedX;
        gs.panoramaValue68 = p->speedY;
        gs.panoramaValue = p->parallax;
        gs.panoramaName = p->text;
    }
    if (const auto& f = g_layersDuringSave.fog) {
        gs.fogImage = f->number;
        gs.fogValue62 = f->speedX;
        gs.fogValue63 = f->speedY;
        gs.fogValue = f->parallax;
        gs.fogName = f->text;
    }
    g_layersDuringSave = HeldLayers{};
}

void RestoreGamePans() {
    Game_State& gs = LiveGameState();
    gs.musicPan = g_pansDuringSave.music;
    gs.bgsPans = std::move(g_pansDuringSave.channels);
    g_pansDuringSave = GamePans{};
}

// Before a live load: the music and every background sound stop at once,
// those fading out after a stop too (a background-sound channel stopped with
// a fade has left the listed channels, and its sound went on fading over the
// loaded game while the music's was cut).
void StopSoundsForLoad() {
    Game_SoundManager& sm = SoundManager();
    SoundPlayRequest stop;
    stop.kind = SOUND_BGM;
    stop.id = -1;
    sm.Play(stop);
    stop.kind = SOUND_BGS;
    stop.channel = -1;
    sm.Play(stop);
    // A stop leaves a fade-out under way alone: those go here.
    sm.CutBgsFadeOuts();
}


// After a live load: the loaded sounds' data is released and the sound effects
// stop; the sound manager takes the loaded music and channels as its current
// ones, which the next frame's rebuild starts again.
void RestoreSoundState(const Game_State& gs) {
    Game_SoundManager& sm = SoundManager();
    sm.ReleaseSound(SOUND_BGM, gs.musicId);
    for (const auto& [channel, id] : gs.bgsIds) sm.ReleaseSound(SOUND_BGS, id);
    sm.StopSe(-1);
    auto value = [](const std::map<int, int>& m, int key) {
        auto it = m.find(key);
        return it == m.end() ? 0 : it->second;
    };
    // The loaded music glides to its saved pan from the centre, as in a game
    // that loads at its start, not from the pan of the music just stopped.
    sm.ForgetMusicPan();
    // The volumes are the saved values 95 and 97 (before the master volume).
    CurrentBgmId = gs.musicId;
    CurrentBgmInfo = SoundInfo{gs.musicName, gs.musicVolume, gs.musicValue1, gs.musicValue2, gs.musicPan};
    BgsChannelIds.clear();
    BgsChannelInfo.clear();
    for (const auto& [channel, id] : gs.bgsIds) {
        BgsChannelIds[channel] = id;
        auto name = gs.bgsNames.find(channel);
        BgsChannelInfo[channel] = SoundInfo{name == gs.bgsNames.end() ? std::string() : name->second,
                                            value(gs.bgsVolumes, channel),
                                            value(gs.bgsValues1, channel), value(gs.bgsValues2, channel),
                                            value(gs.bgsPans, channel)};
    }
    if (BgsChannelIds.find(0) == BgsChannelIds.end()) BgsChannelIds[0] = -1;
}

// A live load, before the pictures: fonts and icons are made again and the
// saved faces of the font slots applied, so that the loaded text pictures are
// measured with the fonts they are drawn with.
void RestoreFonts() {
    const std::vector<std::string> faces = LiveGameState().fontSlotFaces;
    ChooseFontFace();
    FontCache().Reset();
    LoadFontsAndIcons();
    for (size_t slot = 0; slot < faces.size() && slot < 5; ++slot)
        if (!faces[slot].empty()) SetFontSlotFace(static_cast<int>(slot), faces[slot]);
}

// The map block of a save as the running map would take it: its map id and
// how many events it holds. False when the part cannot be read back.
bool ReadSavedMap(const SavePart& part, int32_t* mapId, size_t* events) {
    // A part read from a file knows both already.
    if (SavedMapSummary(part, mapId, events)) return true;
    SaveStreamStateGuard guard;
    SaveStream& s = GetSaveStream();
    // The part writes its block in this program's layout whatever file it came from.
    s.measureOnly = 1;
    s.Open(0);
    part.WriteSave();
    const int32_t size = s.cursor;
    s.measureOnly = 0;
    if (size <= 0 || !s.Open(size)) return false;
    part.WriteSave();
    s.AdoptBuffer(s.TakeBuffer(), 0);
    s.saveVersion = SaveFormatVersion;
    s.utf8Strings = 1;
    auto scratch = std::make_unique<Game_Map>();
    if (!scratch->ReadSave(false)) return false;
    *mapId = scratch->MapId;
    // Events made at run time are saved behind the map's own and are made
    // again by the load: the map file must hold every other saved event.
    *events = 0;
    for (size_t i = 0; i < scratch->Events.size(); ++i)
        if (scratch->Events[i]->EventExtraSaved != 1) *events = i + 1;
    return true;
}

// What the apply builds making the save's events made at run time again over
// the map file `data`: each takes a copy of its template's record (its pages:
// 400 pages are some 115 KB), one more copy standing while it is made. A
// template made at run time itself is followed to the file's event it was
// made from; a template found nowhere copies nothing.
int64_t MadeEventCopies(const SavePart& part, const Data_Map& data) {
    const std::vector<std::pair<int32_t, int32_t>>* made = SavedMapMadeTemplates(part);
    if (!made || made->empty()) return 0;
    std::unordered_map<int32_t, int32_t> templateOf;
    for (const auto& [id, from] : *made) templateOf[id] = from;
    std::unordered_map<int32_t, size_t> fileEvent;
    for (size_t i = 0; i < data.events.size(); ++i) fileEvent.try_emplace(data.events[i].id, i);
    // One record's copy, measured once per file event.
    std::unordered_map<size_t, int64_t> copyBytes;
    const auto bytesOf = [&](size_t index) {
        auto [at, fresh] = copyBytes.try_emplace(index, 0);
        if (fresh) {
            zm::CountedMemory probe;
            {
                const Data_MapEvent copy = data.events[index];
            }
            at->second = probe.Peak();
        }
        return at->second;
    };
    // What a made event's copy takes, by its id: its template followed to
    // the file's event (each chain walked once; a loop of templates made at
    // run time copies nothing of the file).
    std::unordered_map<int32_t, int64_t> copyOf;
    std::vector<int32_t> chain;
    std::unordered_set<int32_t> onChain;
    const auto resolve = [&](int32_t id) {
        chain.clear();
        onChain.clear();
        int64_t bytes = 0;
        for (int32_t at = id;;) {
            if (auto known = copyOf.find(at); known != copyOf.end()) {
                bytes = known->second;
                break;
            }
            if (!onChain.insert(at).second) break;
            chain.push_back(at);
            const int32_t t = templateOf[at];
            if (t >= 0 && t != at && templateOf.count(t)) {
                at = t;
                continue;
            }
            if (auto f = fileEvent.find(t); t >= 0 && f != fileEvent.end()) bytes = bytesOf(f->second);
            break;
        }
        for (int32_t on : chain) copyOf[on] = bytes;
        return bytes;
    };
    int64_t total = 0, largest = 0;
    for (const auto& made1 : *made) {
        const int64_t bytes = resolve(made1.first);
        largest = std::max(largest, bytes);
        total += bytes;
    }
    return total + largest;
}

// Set by the check before a live load when the map file the save stands on
// has fewer events than the save: the warning is shown once the apply has
// read every block (afterApply), so a load refused after the check (its made
// events' copies past the memory ceiling, or a block that fails inside the
// apply and is put back) tells the player of nothing it did not do; the note
// a refused load leaves is cleared by the next load's check.
bool gFewerMapEventsWarning = false;

void ShowFewerMapEventsWarning() {
    if (!gFewerMapEventsWarning) return;
    gFewerMapEventsWarning = false;
    ShowErrorBox(true,
                 Translate("【警告】エディットにより、これから表示しようとしているマップのイベント数が、セーブ時より少なくなっています！"),
                 Translate("安全のため、この後、マップを再移動するなどして、マップの再読み込みを行ってください。"),
                 Translate("このままイベントを起動させると、IDズレや強制終了エラーが発生する可能性があります"));
}

// Before a live load changes anything: the map file the save stands on must
// load (its loader reports why not), and a map file with fewer events than
// the save is noted for the warning the apply's start shows while boxes still
// show. 1: the load goes on; 0: it is refused (the loader reported why); -1:
// the save is damaged. *builds: what the apply will build from the map file
// (MadeEventCopies).
int CheckMapOfSave(const Game_Snapshot& snap, int64_t* builds) {
    *builds = 0;
    gFewerMapEventsWarning = false;
    const SavePart* part = snap.parts[static_cast<size_t>(SaveBlockId::Map)].get();
    int32_t mapId = 0;
    size_t events = 0;
    // A save made before any map was entered stands on none.
    if (!part || !ReadSavedMap(*part, &mapId, &events) || mapId < 0) return 1;
    // The load reads the map from the map table of the system database as its
    // files hold it (a change the running game made to its table goes with
    // it): the map is looked up there. Files that cannot be read leave the
    // running table to look in; the load reports them.
    Game_Database files;
    files.kind = kDbKindSystem;
    const Game_Database::LoadResult read = files.LoadFiles("BasicData/SysDataBase", kDataFolder, false);
    // Without a map table in the files (no file, or one without maps) the
    // loaded game runs without a map: none of the save's events stands on an
    // event of a map file, and one remade in place past where new events
    // reach would stand on nothing (the apply would stop inside the map
    // block, the running game partly replaced): refused as damaged, as when
    // the map file lost those events.
    const auto noMap = [&] { return SavedMapMadeReach(*part) > static_cast<size_t>(kMaxRuntimeMapEvents) ? -1 : 1; };
    if (read == Game_Database::LoadResult::Missing) return noMap();
    Game_Database& sys = read == Game_Database::LoadResult::Ok ? files : SystemDatabase();
    // A game without a map table runs without a map.
    if (sys.TypeCount() < 1 || sys.DataCount(0) < 1) return noMap();
    const std::string file = MapFileOrReport(mapId, sys);
    if (file.empty()) return 0;
    auto damaged = [](const std::string& name) {
        ShowErrorBox(true, TranslateFormat(
                               "エラー：マップデータ %s が読み込めませんでした。以下の可能性が考えられます。\r\n- ファイルが破損している。\r\n- マップファイル形式ではない。\r\n- このEditor.exeが古くて読み込めない(最新のEditor.exeで読み込んでみてください)",
                               {name}));
    };
    Data_Map data;
    if (!data.LoadFile(file, 1)) return 0;
    if (data.header.width < 1 || data.header.height < 1) {
        damaged(file);
        return 0;
    }
    // Events made at run time where new ones never reach were remade in
    // place over events of this file: a file with fewer events never held them.
    if (data.events.size() < SavedMapMadeReach(*part)) return -1;
    gFewerMapEventsWarning = data.events.size() < events;
    *builds = MadeEventCopies(*part, data);
    return 1;
}

// A save whose map block holds no map, in a game that has maps: nothing of it
// was ever played.
bool StandsOnNoMap(const Game_Snapshot& snap) {
    const SavePart* part = snap.parts[static_cast<size_t>(SaveBlockId::Map)].get();
    int32_t mapId = 0;
    size_t events = 0;
    if (!part || !ReadSavedMap(*part, &mapId, &events) || mapId >= 0) return false;
    Game_Database& sys = SystemDatabase();
    return sys.TypeCount() >= 1 && sys.DataCount(0) >= 1;
}

// Memory the save layer may still take: what the system has available, and
// no more than the process's address-space limit leaves. Under that limit the
// blocks the allocator holds free count too: they lie inside the address space
// already measured as used, and a new allocation takes them first.
uint64_t UsableMemory() {
    uint64_t usable = KitGetAvailableMemory();
    struct rlimit limit {};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        unsigned long long pages = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%llu", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        const uint64_t used = static_cast<uint64_t>(pages) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
        const uint64_t left = (limit.rlim_cur > used ? limit.rlim_cur - used : 1) + KitAllocatorFreeBytes();
        usable = usable == 0 ? left : std::min(usable, left);
    }
    return usable;
}

}  // namespace

// What the running game asked for and has not had carried out yet goes with it
// at a live load: the loaded game starts without any of it. A map event's
// parallel page runs before the main interpreter, so in the frame of a load it
// may have asked for a transfer (carried out only after the interpreters) or
// for keys in the next frame (auto-input); a download started earlier would
// fill its variable in the loaded game; a panorama or fog named by file and
// not drawn yet would take the loaded game's file text apart. The reserved common event goes with
// the screens (ResetScreens), the pending message and choice texts with the
// windows the load closes, the map events' start requests and the
// interpreters' waits with the events and runs the load replaces. (A transfer
// through a blank screen holds every interpreter, the loading one too, until
// its transition has run.)
void DropPendingRequests() {
    RunState().transferPending = 0;
    RunState().panoramaChanged = 0;
    RunState().fogChanged = 0;
    GameInput().ClearOverrides();
    interp::Downloader().Abort();
}

namespace {
// The interpreters of the running game, set aside when a live load's apply
// begins: each map event's parallel interpreter (by event id) and the runners
// of the parallel common events. A save holds none of them, so a load refused
// in its apply puts the game back without them; they go back at the rebuild
// that follows, and every interpreter goes on where it was (the main
// interpreter is never replaced by an apply: the rebuild only leaves it
// running). Kept until the apply is over: dropped when the loaded game stays.
// The requests the runs made that no save holds, dropped by every apply: a
// put-back hands them back (the download the apply stopped stays stopped).
struct KeptRequests {
    uint8_t transferPending = 0;
    int transferMapId = 0, transferX = 0, transferY = 0, transferDirection = 0;
    uint8_t panoramaChanged = 0, fogChanged = 0;
    int reservedCommonEvent = -1;
    // The simulated inputs of 125 (they act in the next input update).
    bool forceDecide = false, forceCancel = false, forceSub = false;
    bool forceUp = false, forceDown = false, forceLeft = false, forceRight = false;
    uint8_t forceKey[256] = {};
    bool forceMouseLeft = false, forceMouseMiddle = false, forceMouseRight = false, forceWheel = false;
    bool anyForced = false;
    int32_t forcedMouseX = 0, forcedMouseY = 0, forcedWheelValue = 0;
};

// Copies the simulated inputs from one holder to the other (the input or the
// kept requests: the same members).
template <class To, class From>
void CopyOverrides(To& to, const From& from) {
    to.forceDecide = from.forceDecide;
    to.forceCancel = from.forceCancel;
    to.forceSub = from.forceSub;
    to.forceUp = from.forceUp;
    to.forceDown = from.forceDown;
    to.forceLeft = from.forceLeft;
    to.forceRight = from.forceRight;
    std::memcpy(to.forceKey, from.forceKey, sizeof to.forceKey);
    static_assert(sizeof to.forceKey == sizeof from.forceKey);
    to.forceMouseLeft = from.forceMouseLeft;
    to.forceMouseMiddle = from.forceMouseMiddle;
    to.forceMouseRight = from.forceMouseRight;
    to.forceWheel = from.forceWheel;
    to.anyForced = from.anyForced;
    to.forcedMouseX = from.forcedMouseX;
    to.forcedMouseY = from.forcedMouseY;
    to.forcedWheelValue = from.forcedWheelValue;
}
// A load's game stays: the rebuild that follows finishes the frame it was
// saved in (TakeLoadedGameToRebuild).
bool g_loadedGameToRebuild = false;

struct KeptInterpreters {
    bool held = false;       // taken at the apply's start (the put-back's own apply takes nothing)
    bool waiting = false;    // the apply was refused: the rebuild hands them back
    std::vector<std::pair<int32_t, std::unique_ptr<Game_Interpreter>>> events;
    std::vector<Game_CommonEventRunner> runners;
    bool requestsKept = false;
    KeptRequests requests;
};
KeptInterpreters& Kept() {
    static KeptInterpreters kept;
    return kept;
}

// Before the apply drops them. Allocates nothing. Kept already by the apply a
// put-back undoes: what stands now is what that apply dropped, and the kept
// ones are what the put-back hands back.
void KeepPendingRequests() {
    KeptInterpreters& kept = Kept();
    if (kept.requestsKept) return;
    // Interpreters held for a rebuild that has not run yet stay held.
    if (!kept.held) kept = KeptInterpreters();
    const Game_RunState& rs = RunState();
    KeptRequests& r = kept.requests;
    r.transferPending = rs.transferPending;
    r.transferMapId = rs.transferMapId;
    r.transferX = rs.transferX;
    r.transferY = rs.transferY;
    r.transferDirection = rs.transferDirection;
    r.panoramaChanged = rs.panoramaChanged;
    r.fogChanged = rs.fogChanged;
    r.reservedCommonEvent = rs.reservedCommonEvent;
    CopyOverrides(r, GameInput());
    kept.requestsKept = true;
}

void HandBackPendingRequests(const KeptRequests& r) {
    Game_RunState& rs = RunState();
    rs.transferPending = r.transferPending;
    rs.transferMapId = r.transferMapId;
    rs.transferX = r.transferX;
    rs.transferY = r.transferY;
    rs.transferDirection = r.transferDirection;
    rs.panoramaChanged = r.panoramaChanged;
    rs.fogChanged = r.fogChanged;
    rs.reservedCommonEvent = r.reservedCommonEvent;
    CopyOverrides(GameInput(), r);
}

// All or nothing: the room is made before an interpreter is taken. Held
// already by the apply a put-back undoes: nothing more is taken.
void KeepRunningInterpreters() {
    KeptInterpreters& kept = Kept();
    if (kept.held) return;
    kept.events.reserve(GameMap().Events.size());
    for (auto& e : GameMap().Events)
        if (std::unique_ptr<Game_Interpreter> in = e->TakeParallel()) kept.events.emplace_back(e->Id, std::move(in));
    kept.runners = std::move(CommonEventRunners());
    CommonEventRunners().clear();
    kept.held = true;
}

// The work screens (the frozen map view's still), the prepared rule and
// transition images and the images loaded for pixel reads, set aside when a
// live load's apply begins (the apply starts from fresh ones): a put-back
// takes them back, so a frozen view still shows its still; a load that stays
// lets them go.
std::optional<Game_RunState::Screens> gScreensAside;

void SetScreensAside() {
    Game_RunState& rs = RunState();
    Game_RunState::Screens held = rs.TakeScreens();
    // A second apply before the first settled: the first's fresh screens go.
    if (gScreensAside) Game_RunState::ReleaseScreens(held);
    else gScreensAside = std::move(held);
    rs.ResetScreens();
}

void SettleScreensAside(bool putBack) {
    if (!gScreensAside) return;
    if (putBack) RunState().PutScreens(std::move(*gScreensAside));
    else Game_RunState::ReleaseScreens(*gScreensAside);
    gScreensAside.reset();
}

void SettleKeptInterpreters(bool putBack) {
    KeptInterpreters& kept = Kept();
    if (!putBack) return DropKeptInterpreters();
    if (kept.requestsKept) HandBackPendingRequests(kept.requests);
    kept.requestsKept = false;
    if (kept.held) kept.waiting = true;
}

// What the running game holds that the apply replaces and no save holds, set
// aside before anything of the apply that may be refused (the work screens,
// the databases, the blocks). Each step takes all it takes or nothing (it
// makes its room first) and takes nothing a second time; so whatever point of
// the apply a refusal lands on, what no step holds is still the running
// game's own, untouched, and the put-back's own apply runs the same steps to
// take it: what the first apply holds stays as it took it.
void SetRunningGameAside() {
    const bool putBack = RestoringRunningGameCopy();
    // First, and allocating nothing: the put-back's own apply finds them kept.
    KeepPendingRequests();
    KeepRunningInterpreters();
    // The screen captures of the game left behind go with it, as at a new
    // game (a loaded picture of a capture takes a new one at its show). The
    // put-back's own apply hands them back first (what the refused apply made
    // goes), so that the pictures it reads show them again.
    if (putBack) LiveGameState().SettleCapturesAside(true);
    else LiveGameState().SetCapturesAside();
    // What the picture records do not hold of the running pictures.
    SetPictureRunsAside();
    // What the characters' images of XY arrays were made of.
    SetCharacterXyImagesAside();
}
}  // namespace

bool InterpretersKeptForRebuild() { return Kept().waiting; }

bool TakeLoadedGameToRebuild() { return std::exchange(g_loadedGameToRebuild, false); }

void DropKeptInterpreters() {
    Kept() = KeptInterpreters();
    g_loadedGameToRebuild = false;
}

void HandBackKeptRunners() {
    KeptInterpreters& kept = Kept();
    if (!kept.waiting) return;
    // Each runner the put-back made takes the interpreter of the kept runner
    // of the same common event (the table is the one those ran in).
    std::unordered_map<int, size_t> keptAt;
    for (size_t i = 0; i < kept.runners.size(); ++i) keptAt.emplace(kept.runners[i].index, i);
    for (Game_CommonEventRunner& r : CommonEventRunners()) {
        auto at = keptAt.find(r.index);
        if (at != keptAt.end()) r.interpreters = std::move(kept.runners[at->second].interpreters);
    }
    kept.runners.clear();
}

void HandBackKeptEventInterpreters() {
    KeptInterpreters& kept = Kept();
    if (!kept.waiting) return;
    // The put-back events are the ones these ran in, on the pages they had:
    // an event no longer on a parallel page (or on another page than the one
    // its interpreter ran) keeps what its refresh gave it.
    for (auto& [id, in] : kept.events) {
        Game_Event* e = GameMap().FindEvent(id);
        if (!e || e->StartKind != kStartParallel || (in->commands && in->page != e->PageIndex)) continue;
        e->GiveParallel(std::move(in));
    }
    DropKeptInterpreters();
}

void FlushSavesAtRunEnd() {
    SaveRuntimeHooks& hooks = SaveHooks();
    if (ErrorBoxShowsNow() || hooks.box) {
        FlushPendingSaves();
        return;
    }
    hooks.box = [](bool, const std::string& l1, const std::string& l2, const std::string& l3) {
        auto inGame = [](std::string line) {
            const std::string& folder = GameFolder();
            for (size_t at = folder.empty() ? std::string::npos : line.find(folder); at != std::string::npos;
                 at = line.find(folder, at))
                line.erase(at, folder.size());
            return line;
        };
        const std::string a = inGame(l1), b = inGame(l2), c = inGame(l3);
        AppendErrorLog(a);
        AppendErrorLog(b);
        AppendErrorLog(c);
        AppendErrorLog("--------------------");
        std::fprintf(stderr, "zelkplayer: error: %s\n", BoxOnOneLine(a, b, c).c_str());
    };
    FlushPendingSaves();
    hooks.box = nullptr;
}

void InstallSaveRuntime() {
    // A game made anew keeps nothing of the one before.
    DropKeptInterpreters();
    RegisterSaveBlock(SaveBlockId::Replay,
                      {[] { return std::make_unique<ReplaySavePart>(); },
                       [] { return std::make_unique<ReplaySavePart>(); },
                       [](SavePart& p) {
                           auto& part = static_cast<ReplaySavePart&>(p);
                           if (part.present) GameReplay() = std::move(part.replay);
                       }});

    SaveRuntimeHooks h;
    h.replayPlaying = [] { return ReplayPlaying; };
    h.playSecond = [] { return RunState().playSecondStartMs; };
    h.swapRebuildRequested = [](uint8_t v) {
        uint8_t old = RunState().rebuildRequested;
        RunState().rebuildRequested = v;
        return old;
    };
    h.endGame = [] { RunState().runState = RUN_STATE_END; };
    h.exitGame = [] { RunState().runState = RUN_STATE_END; };
    h.beforeSave = [] { GameInput().CopyEnablesTo(LiveGameState()); };
    h.beforeCapture = [] {
        CaptureSoundState();
        SettleScrollLayers();
        // The player's first option byte travels in the game state too.
        const Game_Player& player = GamePlayer();
        LiveGameState().playerByteCopy = player.ExtraBytes.empty() ? 0 : player.ExtraBytes[0];
    };
    h.afterCapture = [] {
        RestoreGamePans();
        RestoreScrollLayers();
    };
    h.checkApply = [](const Game_Snapshot& snap, int16_t, bool, int64_t* builds) {
        return CheckMapOfSave(snap, builds);
    };
    h.standsOnNoMap = StandsOnNoMap;
    h.beforeApply = [] {
        SetRunningGameAside();
        DropPendingRequests();
        // Every interpreter stops at once; the next frame rebuilds the game.
        RunState().rebuildRequested = 1;
        // The sounds play on through the apply (applySettled stops them once
        // the loaded game stays).
        ReleaseCachedGraphics();
        SetScreensAside();
    };
    h.applySettled = [](bool putBack) {
        // A load refused in its apply and put back leaves the sounds as they
        // play (the rebuild does not start them again either); a load that
        // stays stops them and takes the loaded game's.
        if (!putBack) {
            StopSoundsForLoad();
            RestoreSoundState(LiveGameState());
        }
        SettleScreensAside(putBack);
        LiveGameState().SettleCapturesAside(putBack);
        SettlePictureRunsAside(putBack);
        SettleCharacterXyImagesAside(putBack);
        SettleKeptInterpreters(putBack);
        if (!putBack) g_loadedGameToRebuild = true;
    };
    h.beforePictures = RestoreFonts;
    h.afterApply = [](int16_t version) {
        // The put-back of a refused load runs as an apply of its own: what
        // only a load that stays does is left out of it.
        const bool putBack = RestoringRunningGameCopy();
        // The load stays: the warning its check noted, before the loaded map
        // is shown.
        if (!putBack) ShowFewerMapEventsWarning();
        Game_State& gs = LiveGameState();
        SetDrawRateMode(gs.drawRateMode);
        GameInput().CopyEnablesFrom(gs);
        // The player's first option byte: from the game state's copy unless
        // the player's own block carried it (saves from version 152 on, read
        // so from game data 340 on). Saves written before the copy was kept
        // hold a stale copy there, and the block's byte is the one to keep.
        if (version < 152 || varenv::DataVersion() < 340) {
            Game_Player& player = GamePlayer();
            if (player.ExtraBytes.empty()) player.ExtraBytes.resize(1, 0);
            player.ExtraBytes[0] = gs.playerByteCopy;
        }
        // The transition the game had set (rule image, duration, events wait).
        RunState().SetTransitionImage(gs.transitionIndex, gs.transitionDuration, gs.transitionFlag != 0);
        // The information title (F8) starts off in the loaded game; a game
        // put back keeps the player's choice.
        if (!varenv::TestPlay() && !putBack) RunState().infoDisplayMode = -10;
    };
    h.startReplay = [](SavePart* p) {
        auto* part = static_cast<ReplaySavePart*>(p);
        StartReplayPlayback(part && part->present ? part->replay : Game_Replay());
        RunState().runState = RUN_STATE_START;
    };
    h.usableMemory = UsableMemory;
    // What beforeApply (ReleaseCachedGraphics) and the pictures' apply let go of.
    h.imagesFreedByLoad = [] {
        std::unordered_set<const void*> seen;
        const int64_t cached = CachedGraphicPixelBytes(&seen);
        return cached + PictureImagesPixelBytes(&seen);
    };
    SetSaveRuntimeHooks(std::move(h));
}
