#include "core/loader.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "catalogue/catalogue.h"
#include "base/errors.h"
#include "base/format.h"
#include "base/paths.h"
#include "data/file_access.h"

#include "data/database.h"
#include "data/variables.h"
#include "interp/prescan.h"

namespace {

enum class LoadResult { Ok, Missing, Damaged, TooLarge, Unreadable };

// The largest CommonEvent.dat or map file read: far beyond a real game's, and
// small enough that even a file of nothing but the smallest commands (about
// four times its size once packed and pre-scanned, more for move routes of
// empty steps) fits in memory. A larger file is refused as too large.
constexpr size_t kMaxScriptFileBytes = size_t{128} << 20;

// The most common events the table holds, imports included.
constexpr int kMaxCommonEventRecords = 100000;

// The largest Game.dat, TileSetData.dat or MapTree.dat read: far beyond a real
// game's. A larger file is refused as too large before it is read.
constexpr size_t kMaxBasicFileBytes = size_t{64} << 20;

// What a load found, with the line that says why it failed (empty on success
// and for a missing file).
struct Loaded {
    LoadResult result = LoadResult::Ok;
    std::string detail;
    bool operator==(LoadResult r) const { return result == r; }
    bool operator!=(LoadResult r) const { return result != r; }
};

// Reads a whole data file into DataStream() and runs the parser on it. The
// parser sees a stream whose overrun flag tells damage apart. describe gives the
// detail line of a damaged file from its bytes.
template <class Parse, class Describe>
Loaded LoadInto(const std::string& fullPath, Parse parse, size_t maxBytes, Describe describe) {
    std::vector<uint8_t> bytes;
    int64_t size = -1;
    switch (ReadGameFileStatus(fullPath, bytes, maxBytes, &size)) {
        case GameFileRead::Ok: break;
        case GameFileRead::Missing: return {LoadResult::Missing, {}};
        case GameFileRead::TooLarge:
            return {LoadResult::TooLarge, "The file holds " + std::to_string(size) + " bytes; at most " +
                                              std::to_string(maxBytes) + " bytes are read."};
        case GameFileRead::NoMemory:
            return {LoadResult::Unreadable,
                    "There is not enough memory for its " + std::to_string(size) + " bytes."};
        case GameFileRead::Unreadable:
            return {LoadResult::Unreadable, "The file exists but could not be read."};
    }
    DataFileStream& s = DataStream();
    s.Assign(std::move(bytes));
    bool ok = parse(s);
    Loaded out{ok ? LoadResult::Ok : LoadResult::Damaged, {}};
    if (!ok) {
        out.detail = describe(s.buffer);
    }
    s.Release();
    return out;
}
template <class Parse>
Loaded LoadInto(const std::string& fullPath, Parse parse, size_t maxBytes, DataFileKind kind) {
    return LoadInto(fullPath, parse, maxBytes,
                    [kind](const std::vector<uint8_t>& b) { return DescribeDataFileHeader(b, kind); });
}

// The message text with the detail as its second line.
std::string WithDetail(std::string text, const std::string& detail) {
    if (detail.empty()) return text;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text + "\n" + detail;
}

// The message of a file refused as too large or unreadable: it exists, so the
// missing-file text would mislead.
std::string NotReadText(const std::string& name, const Loaded& r) {
    return (r == LoadResult::TooLarge ? name + " is too large to load." : name + " could not be read.") + "\n" +
           r.detail;
}

std::string BasicDataName(const char* name) { return std::string(kBasicDataFolder) + name; }

std::unique_ptr<Data_MapTree>& MapTreeInstance() {
    static std::unique_ptr<Data_MapTree> tree;
    return tree;
}

}  // namespace

std::string DataFilePath(const std::string& nameInDataFolder) {
    const std::string& folder = GameFolder();
    if (!folder.empty() && nameInDataFolder.compare(0, folder.size(), folder) == 0) return nameInDataFolder;
    return folder + kDataFolder + nameInDataFolder;
}

// ---------------------------------------------------------------------------

bool LoadGameDatFile() {
    const std::string name = std::string(kDataFolder) + BasicDataName(kGameDatName);
    Loaded r = LoadInto(DataFilePath(BasicDataName(kGameDatName)),
                        [](DataFileStream& s) { return ParseGameDat(s, GameDat()); }, kMaxBasicFileBytes,
                        DataFileKind::GameDat);
    if (r == LoadResult::TooLarge || r == LoadResult::Unreadable) {
        DataMessageBox("", NotReadText(name, r));
        return false;
    }
    if (r == LoadResult::Missing) {
        DataMessageBox("", TranslateFormat("基本情報データ %s の読み込みに失敗しました。\r\n\r\n以下のどちらかの理由が考えられます。\r\n\r\n・ファイルが存在しない。\r\n・実行ファイルのバージョンが古い。",
                                           {name}));
        return false;
    }
    if (r == LoadResult::Damaged) {
        DataMessageBox("", WithDetail(TranslateFormat("基本情報データ %s が破損しているか、この実行ファイルが古くて読み込めませんでした。", {name}),
                                      r.detail));
        return false;
    }
    const int language = GameDat().uiLanguage;
    if (language == 0 || language == 1) UiLanguage = language;
    return true;
}

bool Data_CommonEventTable::LoadFile(const std::string& path, const std::string& /*dataFolder*/, int /*unused*/) {
    Loaded r = LoadInto(DataFilePath(path), [this](DataFileStream& s) { return ParseCommonEvents(s, *this); },
                        kMaxScriptFileBytes, DataFileKind::CommonEvents);
    if (r == LoadResult::TooLarge || r == LoadResult::Unreadable) {
        DataMessageBox("", NotReadText(path, r));
        return false;
    }
    if (r == LoadResult::Missing) {
        DataMessageBox("", TranslateFormat("コモンイベントファイル\n%sが\nありませんでした", {path}));
        return false;
    }
    if (r == LoadResult::Damaged) {
        DataMessageBox(Translate("読み込み失敗"),
                       WithDetail(Translate("コモンイベントファイルの読み込みに失敗しました。\r\nデータのバージョンが違う可能性があります、最新ツールでロードしてください。"),
                                  r.detail));
        return false;
    }
    if (this == &CommonEventTable()) RebuildCommonEventNameIndex();
    return true;
}

bool Data_TilesetTable::LoadFile(const std::string& path, const std::string& /*dataFolder*/) {
    Loaded r = LoadInto(DataFilePath(path), [this](DataFileStream& s) { return ParseTilesets(s, *this); },
                        kMaxBasicFileBytes, DataFileKind::Tilesets);
    if (r != LoadResult::Ok) {
        DataMessageBox("", r == LoadResult::Damaged
                               ? WithDetail(Translate("タイルセットデータの読み込みに失敗しました"), r.detail)
                               : WithDetail(Translate("タイルセットデータの読み込みに失敗しました"),
                                            r == LoadResult::Missing ? std::string() : NotReadText(path, r)));
        return false;
    }
    return true;
}

bool Data_Map::LoadFile(const std::string& fileName, int /*mode*/) {
    Loaded r = LoadInto(DataFilePath(fileName), [this](DataFileStream& s) { return ParseMap(s, *this); },
                        kMaxScriptFileBytes, DataFileKind::Map);
    if (r == LoadResult::TooLarge || r == LoadResult::Unreadable) {
        ShowErrorBox(true, NotReadText(fileName, r));
        return false;
    }
    if (r == LoadResult::Missing) {
        ShowErrorBox(true, TranslateFormat("マップファイル %s がありません", {fileName}));
        return false;
    }
    if (r == LoadResult::Damaged) {
        ShowErrorBox(true, TranslateFormat("エラー：マップデータ %s が読み込めませんでした。以下の可能性が考えられます。\r\n- ファイルが破損している。\r\n- マップファイル形式ではない。\r\n- このEditor.exeが古くて読み込めない(最新のEditor.exeで読み込んでみてください)",
                                           {fileName}),
                     r.detail);
        return false;
    }
    return true;
}

Data_MapTree& MapTree() {
    auto& p = MapTreeInstance();
    if (!p) p = std::make_unique<Data_MapTree>();
    return *p;
}

bool LoadMapTreeFile() {
    const std::string full = DataFilePath(BasicDataName(kMapTreeName));
    if (!KitFileExists(full)) return true;
    bool startBad = false;
    Loaded r = LoadInto(full, [&startBad](DataFileStream& s) { return ParseMapTree(s, MapTree(), &startBad); },
                        kMaxBasicFileBytes, DataFileKind::MapTree);
    if (r == LoadResult::Ok) return true;
    DataMessageBox("", WithDetail(startBad ? Translate("BasicData\\MapTree.datのファイルが破損しています/Start")
                                           : Translate("BasicData\\MapTree.datのファイルが破損しています/End"),
                                  r == LoadResult::Damaged ? r.detail : NotReadText(kMapTreeName, r)));
    return false;
}

int ImportCommonEventFile(const std::string& path, int start) {
    if (path.empty() || !IsPlainRelativePath(path) || IsRootedPath(path)) {
        ShowErrorBox(true, Translate("上位フォルダ(../)のファイルにはアクセスできません。"), path,
                     EventLocationText(false));
        return -1;
    }
    Data_CommonEventTable& table = CommonEventTable();
    if (start < 0) start = 0;
    if (start > kMaxCommonEventRecords) start = kMaxCommonEventRecords;
    std::vector<Data_CommonEvent> read;
    // The table never exceeds 100,000 records. A file that does not fit is
    // not imported at all: the calls between its events stay whole, and a
    // later import of it may still find room.
    int32_t tooMany = 0;
    Loaded r = LoadInto(
        GameFolder() + path,
        [&](DataFileStream& s) { return ParseCommonFile(s, read, kMaxCommonEventRecords - start, &tooMany); },
        kMaxScriptFileBytes, [](const std::vector<uint8_t>& b) { return DescribeCommonFileHeader(b); });
    if (r == LoadResult::Damaged && tooMany > 0) {
        ShowErrorBox(true,
                     TranslateFormat("コモンイベントファイル \"%s\"を読み込めませんでした。コモンイベント数が上限の%d個を超えます(現在 %d個、ファイル内 %d個)。",
                                     {path, kMaxCommonEventRecords, table.Size(), tooMany}),
                     std::string(), EventLocationText(false));
        return -1;
    }
    if (r == LoadResult::TooLarge || r == LoadResult::Unreadable) {
        ShowErrorBox(true, NotReadText(path, r), std::string(), EventLocationText(false));
        return -1;
    }
    if (r == LoadResult::Missing) {
        ShowErrorBox(true, TranslateFormat("コモンイベントファイル\n%sが\nありませんでした", {path}), std::string(),
                     EventLocationText(false));
        return -1;
    }
    if (r == LoadResult::Damaged) {
        ShowErrorBox(true, TranslateFormat("コモンイベントファイル \"%s\"が破損しています。", {path}), r.detail,
                     EventLocationText(false));
        return -1;
    }
    const int count = static_cast<int>(read.size());
    table.Resize(std::max(table.Size(), start + count));
    for (int i = 0; i < count; ++i) {
        Data_CommonEvent& slot = table.records[static_cast<size_t>(start + i)];
        slot = std::move(read[static_cast<size_t>(i)]);
        slot.format = table.format;
        slot.id = start + i;
    }
    RebuildCommonEventNameIndex();
    return count;
}

std::string MissingDisplaySettings() {
    std::string missing;
    auto add = [&](const char* what) { missing += (missing.empty() ? "" : "; ") + std::string(what); };
    if (GameDat().Byte(36) == 0) add("Game.dat byte setting 36 (the number of map layers drawn) is 0: no map is drawn");
    const Game_Database& sys = SystemDatabase();
    if (sys.DataCount(0) <= 0) add("system database type 0 (the map list) has no rows: no map can be entered");
    if (sys.DataCount(10) < 3)
        add("system database type 10 (window images: waiting cursor, choice frame, choice cursor) has fewer than 3 "
            "rows: the choice window is not drawn");
    if (sys.DataCount(12) <= 0) add("system database type 12 (text colours) has no rows: message text is invisible");
    return missing;
}

bool LoadStartupData() {
    if (!LoadGameDatFile()) return false;

    // The system, user and variable databases, then their name index. A damaged
    // database stops start-up (its loader has shown the message).
    if (ReloadDatabases(false) == Game_Database::LoadResult::Damaged) return false;
    IndexDatabases();

    Data_CommonEventTable& events = CommonEventTable();
    if (events.records.empty()) events.Resize(1);
    events.format = 0;
    events.counter2 = 0;
    events.counter3 = 0;
    const std::string commonPath = BasicDataName(kCommonEventName);
    if (!events.LoadFile(commonPath)) {
        if (KitFileExists(DataFilePath(commonPath))) return false;  // damaged
    }
    // The variable tables take their sizes from the system database, and every
    // common event gets its self variables; the pre-scan resolves operands into both.
    LiveVariables().Reset();
    OptimizeCommonEvents();

    const std::string tilesetPath = BasicDataName(kTilesetName);
    if (!GlobalTilesetTable().LoadFile(tilesetPath, kDataFolder)) {
        if (KitFileExists(DataFilePath(tilesetPath))) return false;  // damaged
    }
    LoadMapTreeFile();
    // A game that leaves these out plays on a black screen without a word:
    // say once what is missing.
    if (const std::string missing = MissingDisplaySettings(); !missing.empty())
        std::fprintf(stderr, "zelkplayer: this game cannot show everything: %s.\n", missing.c_str());
    return true;
}
