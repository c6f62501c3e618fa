#include "core/loader.h"

#include <algorithm>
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

enum class LoadResult { Ok, Missing, Damaged };

// The largest CommonEvent.dat or map file read: far beyond a real game's, and
// small enough that even a file of nothing but the smallest commands (about
// four times its size once packed and pre-scanned, more for move routes of
// empty steps) fits in memory. A larger file is refused as unreadable.
constexpr size_t kMaxScriptFileBytes = size_t{128} << 20;

// Reads a whole data file into DataStream() and runs the parser on it. The
// parser sees a stream whose overrun flag tells damage apart.
template <class Parse>
LoadResult LoadInto(const std::string& fullPath, Parse parse, size_t maxBytes = size_t{1} << 30) {
    std::vector<uint8_t> bytes;
    if (!ReadGameFile(fullPath, bytes, maxBytes)) return LoadResult::Missing;
    DataFileStream& s = DataStream();
    s.Assign(std::move(bytes));
    bool ok = parse(s);
    s.Release();
    return ok ? LoadResult::Ok : LoadResult::Damaged;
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
    LoadResult r = LoadInto(DataFilePath(BasicDataName(kGameDatName)),
                            [](DataFileStream& s) { return ParseGameDat(s, GameDat()); });
    if (r == LoadResult::Missing) {
        DataMessageBox("", TranslateFormat("基本情報データ %s の読み込みに失敗しました。\r\n\r\n以下のどちらかの理由が考えられます。\r\n\r\n・ファイルが存在しない。\r\n・実行ファイルのバージョンが古い。",
                                           {name}));
        return false;
    }
    if (r == LoadResult::Damaged) {
        DataMessageBox("", TranslateFormat("基本情報データ %s が破損しているか、この実行ファイルが古くて読み込めませんでした。", {name}));
        return false;
    }
    const int language = GameDat().uiLanguage;
    if (language == 0 || language == 1) UiLanguage = language;
    return true;
}

bool Data_CommonEventTable::LoadFile(const std::string& path, const std::string& /*dataFolder*/, int /*unused*/) {
    LoadResult r = LoadInto(DataFilePath(path), [this](DataFileStream& s) { return ParseCommonEvents(s, *this); },
                            kMaxScriptFileBytes);
    if (r == LoadResult::Missing) {
        DataMessageBox("", TranslateFormat("コモンイベントファイル\n%sが\nありませんでした", {path}));
        return false;
    }
    if (r == LoadResult::Damaged) {
        DataMessageBox(Translate("読み込み失敗"),
                       Translate("コモンイベントファイルの読み込みに失敗しました。\r\nデータのバージョンが違う可能性があります、最新ツールでロードしてください。"));
        return false;
    }
    if (this == &CommonEventTable()) RebuildCommonEventNameIndex();
    return true;
}

bool Data_TilesetTable::LoadFile(const std::string& path, const std::string& /*dataFolder*/) {
    LoadResult r = LoadInto(DataFilePath(path), [this](DataFileStream& s) { return ParseTilesets(s, *this); });
    if (r != LoadResult::Ok) {
        DataMessageBox("", Translate("タイルセットデータの読み込みに失敗しました"));
        return false;
    }
    return true;
}

bool Data_Map::LoadFile(const std::string& fileName, int /*mode*/) {
    LoadResult r = LoadInto(DataFilePath(fileName), [this](DataFileStream& s) { return ParseMap(s, *this); },
                            kMaxScriptFileBytes);
    if (r == LoadResult::Missing) {
        ShowErrorBox(true, TranslateFormat("マップファイル %s がありません", {fileName}));
        return false;
    }
    if (r == LoadResult::Damaged) {
        ShowErrorBox(true, TranslateFormat("エラー：マップデータ %s が読み込めませんでした。以下の可能性が考えられます。\r\n- ファイルが破損している。\r\n- マップファイル形式ではない。\r\n- このEditor.exeが古くて読み込めない(最新のEditor.exeで読み込んでみてください)",
                                           {fileName}));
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
    LoadResult r = LoadInto(full, [&startBad](DataFileStream& s) { return ParseMapTree(s, MapTree(), &startBad); });
    if (r == LoadResult::Ok) return true;
    DataMessageBox("", startBad ? Translate("BasicData\\MapTree.datのファイルが破損しています/Start")
                                : Translate("BasicData\\MapTree.datのファイルが破損しています/End"));
    return false;
}

int ImportCommonEventFile(const std::string& path, int start) {
    if (path.empty() || !IsPlainRelativePath(path)) {
        ShowErrorBox(true, Translate("上位フォルダ(../)のファイルにはアクセスできません。"), path,
                     EventLocationText(false));
        return -1;
    }
    Data_CommonEventTable& table = CommonEventTable();
    if (start < 0) start = 0;
    if (start > 100000) start = 100000;
    std::vector<Data_CommonEvent> read;
    // The table never exceeds 100,000 records.
    LoadResult r = LoadInto(GameFolder() + path,
                            [&](DataFileStream& s) { return ParseCommonFile(s, read, 100000 - start); });
    if (r == LoadResult::Missing) {
        ShowErrorBox(true, TranslateFormat("コモンイベントファイル\n%sが\nありませんでした", {path}), std::string(),
                     EventLocationText(false));
        return -1;
    }
    if (r == LoadResult::Damaged) {
        ShowErrorBox(true, TranslateFormat("コモンイベントファイル \"%s\"が破損しています。", {path}), std::string(),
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
    return true;
}
