// Database files, loading, the variable-database save block and the changed
// cells of the state dump.
#include "data/database_io.h"

#include <algorithm>

#include "catalogue/catalogue.h"
#include "base/errors.h"
#include "base/format.h"
#include "data/containers.h"
#include "data/database_internal.h"
#include "data/datafile_stream.h"
#include "data/file_access.h"
#include "data/save_stream.h"
#include "data/variables_env.h"

uint8_t VariableDbSeed = 0;
std::vector<std::vector<int32_t>> VariableDbItemKinds;
std::vector<std::vector<int32_t>> VariableDbItemDefaults;
std::vector<int32_t> VariableDbLoadedDataCounts;
int32_t ProjectScrambleMode = 0;

namespace {

constexpr uint8_t kSaveBlockMarker = 111;
// Database files past this size are refused as unreadable. Loaded cells cost
// about what the .dat holds (texts: 8 bytes more each) and data names about
// 32 bytes each, so even a file of nothing but empty names stays near 1 GB;
// real games' databases are a few megabytes.
constexpr size_t kMaxDatabaseFileBytes = size_t{128} << 20;
// Smallest .dat type record: item count, source, source-name length, data count.
constexpr size_t kMinTypeRecordBytes = 16;
// What a type costs once read from a save, besides its cells (its record and
// definition).
constexpr int64_t kSavedTypeBytes = static_cast<int64_t>(sizeof(Data_DbTypeData) + sizeof(Data_DbType));
// Smallest .project definition: two text lengths, item count, data count.
constexpr size_t kMinDefinitionBytes = 16;

// The cells of the databases as they were after the last load, for the state
// dump: copies of the type records, which share their cell stores with the
// live databases until these change (copy on write).
struct LoadedCopies {
    std::vector<Data_DbTypeData> user, variable, system;
    bool haveUser = false, haveVariable = false, haveSystem = false;
};
LoadedCopies& Loaded() {
    static LoadedCopies copies;
    return copies;
}
bool gKeepLoaded = true;

int32_t ProjectKindWord(int32_t mode, uint8_t seed) { return (mode & 0xFF) | (static_cast<int32_t>(seed) << 8); }

}  // namespace

namespace dbio {

void XorScramble(std::vector<uint8_t>& bytes, size_t from, uint8_t seed) {
    ScrambleRandom r(seed);
    for (size_t i = from; i < bytes.size(); ++i) bytes[i] ^= static_cast<uint8_t>(r.Next() & 0xFF);
}

bool ReadProjectBody(DataFileStream& s, std::vector<Data_DbType>& defs) {
    int32_t n = 0;
    if (!s.ReadCount(n, kDbMaxTypes, kMinDefinitionBytes)) return false;
    std::vector<Data_DbType> read(static_cast<size_t>(n));
    for (auto& d : read)
        if (!d.Read(s)) return false;
    if (!s.AtEnd()) return s.Fail();
    defs = std::move(read);
    return true;
}

void ResetLoadGlobals() {
    VariableDbSeed = 0;
    VariableDbItemKinds.clear();
    VariableDbItemDefaults.clear();
    VariableDbLoadedDataCounts.clear();
    ProjectScrambleMode = 0;
    DbNameIndex() = DbNameIndexTable{};
    Loaded() = LoadedCopies{};
}

}  // namespace dbio

namespace {

// Reads a project file's header and unscrambled body into defs; reports the
// file's storage in the out values.
bool ParseProject(std::vector<uint8_t> bytes, std::vector<Data_DbType>& defs, int32_t* mode, uint8_t* seed,
                  bool* utf8) {
    DataFileStream s;
    DataFileHeader h;
    s.Assign(bytes);
    if (!ReadDataFileHeader(s, DataFileKind::DbProject, h)) return false;
    const int32_t m = h.kindWord & 0xFF;
    const uint8_t sd = static_cast<uint8_t>((h.kindWord >> 8) & 0xFF);
    if ((h.kindWord & ~0xFFFF) != 0) return false;
    const bool isUtf8 = s.utf8Strings != 0;
    if (dbio::ProjectIsScrambled(m, sd)) {
        dbio::XorScramble(bytes, kDataHeaderSize, sd);
        s.Assign(std::move(bytes));
        s.utf8Strings = isUtf8 ? 1 : 0;
        if (!s.Skip(kDataHeaderSize)) return false;
    }
    if (!dbio::ReadProjectBody(s, defs)) return false;
    *mode = m;
    *seed = sd;
    *utf8 = isUtf8;
    return true;
}

}  // namespace

bool ParseDatabaseFiles(std::vector<uint8_t> project, std::vector<uint8_t> dat, Game_Database& db) {
    DataFileStream s;
    s.Assign(std::move(dat));
    DataFileHeader h;
    if (!ReadDataFileHeader(s, DataFileKind::DbData, h)) return false;
    if (h.kindWord != 0) return false;
    int32_t n = 0;
    if (!s.ReadCount(n, kDbMaxTypes, kMinTypeRecordBytes)) return false;
    std::vector<Data_DbTypeData> types(static_cast<size_t>(n));
    for (auto& t : types)
        if (!t.Read(s)) return false;
    if (!s.AtEnd()) return false;
    s.Release();  // the cells are read: the file's bytes go before the project's come


    std::vector<Data_DbType> defs;
    int32_t mode = 0;
    uint8_t seed = 0;
    bool utf8 = true;
    if (!ParseProject(std::move(project), defs, &mode, &seed, &utf8)) return false;
    if (defs.size() != types.size()) return false;
    for (size_t i = 0; i < types.size(); ++i) {
        if (defs[i].itemNames.size() != types[i].itemCodes.size()) return false;
        if (defs[i].dataNames.size() != static_cast<size_t>(types[i].DataHeld())) return false;
    }
    db.typeData = std::move(types);
    db.typeDefs = std::move(defs);
    db.typeNameIndex.clear();
    db.projectScrambleMode = mode;
    db.projectSeed = seed;
    db.projectUtf8 = utf8;
    ProjectScrambleMode = mode;
    return true;
}

std::vector<uint8_t> BuildDatabaseProjectFile(const Game_Database& db, const DbFileOptions& options) {
    DataFileWriter w;
    w.utf8Strings = options.utf8 ? 1 : 0;
    WriteDataFileHeader(w, {DataFileKind::DbProject, kDataLayoutVersion, options.utf8 ? kDataFlagUtf8 : 0u,
                            ProjectKindWord(options.scrambleMode, options.seed)});
    const size_t n = db.typeData.size();
    w.WriteInt32(static_cast<int32_t>(n));
    for (size_t t = 0; t < n; ++t) {
        static const Data_DbType kEmpty;
        const Data_DbType& def = t < db.typeDefs.size() ? db.typeDefs[t] : kEmpty;
        const Data_DbTypeData& data = db.typeData[t];
        w.WriteText(def.typeName);
        w.WriteText(def.memo);
        // One name and one default per item code, one name per data: exactly
        // what the parser checks against the .dat file.
        w.WriteInt32(static_cast<int32_t>(data.itemCodes.size()));
        for (size_t i = 0; i < data.itemCodes.size(); ++i) {
            w.WriteText(i < def.itemNames.size() ? def.itemNames[i] : std::string());
            w.WriteInt32(i < def.itemDefaults.size() ? def.itemDefaults[i] : 0);
        }
        w.WriteInt32(data.DataHeld());
        for (size_t d = 0; d < static_cast<size_t>(data.DataHeld()); ++d)
            w.WriteText(d < def.dataNames.size() ? def.dataNames[d] : std::string());
    }
    if (dbio::ProjectIsScrambled(options.scrambleMode, options.seed))
        dbio::XorScramble(w.bytes, kDataHeaderSize, options.seed);
    return std::move(w.bytes);
}

std::vector<uint8_t> BuildDatabaseDatFile(const Game_Database& db, const DbFileOptions& options) {
    DataFileWriter w;
    w.utf8Strings = options.utf8 ? 1 : 0;
    WriteDataFileHeader(w, {DataFileKind::DbData, kDataLayoutVersion, options.utf8 ? kDataFlagUtf8 : 0u, 0});
    w.WriteInt32(static_cast<int32_t>(db.typeData.size()));
    for (const Data_DbTypeData& t : db.typeData) {
        w.WriteInt32(static_cast<int32_t>(t.itemCodes.size()));
        for (int32_t c : t.itemCodes) w.WriteInt32(c);
        w.WriteInt32(t.dataNameSource);
        w.WriteText(t.sourceTypeName);
        const size_t nNum = static_cast<size_t>(t.NumberCount());
        const size_t nStr = static_cast<size_t>(t.StringCount());
        w.WriteInt32(t.DataHeld());
        for (int d = 0; d < t.DataHeld(); ++d) {
            for (size_t i = 0; i < nNum; ++i) w.WriteInt32(t.cells.Number(d, i));
            for (size_t i = 0; i < nStr; ++i) w.WriteText(std::string(t.cells.Text(d, i)));
        }
    }
    return std::move(w.bytes);
}

// ---------------------------------------------------------------------------
// Loading

Game_Database::LoadResult Game_Database::LoadFiles(const std::string& path, const std::string& dataFolder, bool report) {
    const std::string shown = dataFolder + path;
    const std::string base = GameFolder() + dataFolder + path;
    std::vector<uint8_t> project, dat;
    for (const char* ext : {".project", ".dat"}) {
        int64_t size = -1;
        const GameFileRead read =
            ReadGameFileStatus(base + ext, ext[1] == 'p' ? project : dat, kMaxDatabaseFileBytes, &size);
        if (read == GameFileRead::TooLarge) {
            // The file is there: an empty database and the missing-file note
            // would hide why every lookup fails. It stops the load as damage does.
            if (report) DataMessageBox("", KitFileTooLargeText(shown + ext, size, kMaxDatabaseFileBytes));
            return LoadResult::Damaged;
        }
        if (read == GameFileRead::Unreadable || read == GameFileRead::NoMemory) {
            // The same for a file that is there but cannot be read (a named
            // pipe or a folder in its place).
            if (report)
                DataMessageBox("", shown + ext + " could not be read.\n" +
                                   (read == GameFileRead::NoMemory
                                        ? "There is not enough memory for its " + std::to_string(size) + " bytes."
                                        : std::string("The file exists but could not be read.")));
            return LoadResult::Damaged;
        }
        if (read != GameFileRead::Ok) {
            // A game folder may lack a database; it then stays empty. The author
            // finds the note in the error log.
            if (report) AppendErrorLog(TranslateFormat("データベースファイル\n%sが\nありませんでした", {shown}));
            return LoadResult::Missing;
        }
    }
    if (!ParseDatabaseFiles(std::move(project), std::move(dat), *this)) {
        if (report)
            DataMessageBox("", TranslateFormat("データベースファイル\n%sが\n破損しているか、バージョンが古い可能性があります。", {shown}));
        return LoadResult::Damaged;
    }
    return LoadResult::Ok;
}

Game_Database::LoadResult ReloadDatabases(bool keepVariableDb) {
    using R = Game_Database::LoadResult;
    R worst = R::Ok;
    auto note = [&worst](R r) {
        if (r == R::Damaged) worst = R::Damaged;
    };
    Game_Database& sys = SystemDatabase();
    Game_Database& user = UserDatabase();
    sys = Game_Database();
    user = Game_Database();
    user.kind = kDbKindUser;
    sys.kind = kDbKindSystem;
    note(sys.LoadFiles("BasicData/SysDataBase"));
    note(user.LoadFiles("BasicData/DataBase"));
    for (int t = 1; t <= 3; ++t) {
        const int c = sys.DataCount(t);
        sys.SetDataCount(t, c + 10);
    }
    LoadedCopies& copies = Loaded();
    if (gKeepLoaded) {
        copies.system = sys.typeData;
        copies.user = user.typeData;
        copies.haveSystem = copies.haveUser = true;
    }
    if (!keepVariableDb) {
        Game_Database& var = VariableDatabase();
        var = Game_Database();
        var.kind = kDbKindVariable;
        note(var.LoadFiles("BasicData/CDataBase"));
        VariableDbSeed = var.projectSeed;
        VariableDbItemKinds.assign(var.typeData.size(), {});
        VariableDbItemDefaults.assign(var.typeData.size(), {});
        VariableDbLoadedDataCounts.assign(var.typeData.size(), 0);
        for (size_t t = 0; t < var.typeData.size(); ++t) {
            const auto& codes = var.typeData[t].itemCodes;
            for (size_t i = 0; i < codes.size(); ++i) {
                VariableDbItemKinds[t].push_back(codes[i] / 1000);
                const auto& defaults = t < var.typeDefs.size() ? var.typeDefs[t].itemDefaults : std::vector<int32_t>();
                VariableDbItemDefaults[t].push_back(i < defaults.size() ? defaults[i] : 0);
            }
            VariableDbLoadedDataCounts[t] = var.typeData[t].DataHeld();
        }
        if (gKeepLoaded) {
            copies.variable = var.typeData;
            copies.haveVariable = true;
        }
    }
    return worst;
}

// ---------------------------------------------------------------------------
// The variable-database save block

void WriteVariableDbSaveBlock(const Game_Database& db) {
    dbio::DbRecordModeGuard guard;
    SaveStream& s = GetSaveStream();
    s.WriteU8(kSaveBlockMarker);
    s.WriteI32(static_cast<int32_t>(db.typeData.size()));
    for (const auto& t : db.typeData) t.WriteSave();
}

bool Game_Database::ReadVariableDbFromSave(bool reportMissing) {
    std::vector<Data_DbTypeData> types;
    int32_t n = 0;
    {
        dbio::DbRecordModeGuard guard;
        SaveStream& s = GetSaveStream();
        uint8_t marker = 0;
        if (!s.ReadU8(&marker) || !s.ReadI32(&n)) return false;
        if (reportMissing && n <= 0) {
            varenv::ReportError(
                TranslateFormat("セーブデータにDB情報が存在しません！\r\n ※「セーブデータへの書き込み」機能で新規作成されたデータにはDB情報は書き込まれません"),
                EventLocationText(), std::string());
            return false;
        }
        if (n < 0) n = 0;
        if (n > kDbMaxTypes || !s.CheckCount(n, static_cast<int64_t>(kMinTypeRecordBytes))) {
            s.overrun = 1;
            return false;
        }
        if (!s.Build(n * kSavedTypeBytes)) return false;
        types.resize(static_cast<size_t>(n));
        // As many types and data as the running game can make (10,000 each):
        // data without items take no bytes of the body and cost nothing once
        // read either (no cells; their names are empty until named).
        for (auto& t : types)
            if (!t.Read()) return false;
    }

    // The current definitions of the variable database: names, and the types and
    // items the game gained after the save was made.
    const std::string shown = "Data/BasicData/CDataBase.project";
    std::vector<uint8_t> bytes;
    if (!ReadGameFile(GameFolder() + shown, bytes, kMaxDatabaseFileBytes)) {
        DataMessageBox(Translate("読み込みエラー"),
                       TranslateFormat("データベースファイル読み込みに失敗、強制終了します。\n\r\n\r%s\r\nのファイルがあるか確認してください", {shown}));
        return false;
    }
    std::vector<Data_DbType> defs;
    int32_t mode = 0;
    uint8_t seed = 0;
    bool utf8 = true;
    if (!ParseProject(std::move(bytes), defs, &mode, &seed, &utf8)) {
        DataMessageBox("", TranslateFormat("データベースファイル\n%sが\n破損しているか、バージョンが古い可能性があります。", {shown}));
        return false;
    }

    // Items the game's own types gained since the save was made widen the
    // saved data: charged like the saved cells, before anything is widened.
    {
        SaveStream& s = GetSaveStream();
        for (size_t i = 0; i < defs.size() && i < VariableDbItemKinds.size() && i < types.size(); ++i) {
            const auto& kinds = VariableDbItemKinds[i];
            if (kinds.size() > types[i].itemCodes.size() &&
                !s.Build(static_cast<int64_t>(types[i].DataHeld()) * 8 *
                         static_cast<int64_t>(kinds.size() - types[i].itemCodes.size())))
                return false;
        }
    }
    typeData = std::move(types);
    typeDefs = std::move(defs);
    const size_t m = typeDefs.size();
    if (typeDefs.size() < typeData.size()) typeDefs.resize(typeData.size());
    // The names come from the project file; data it does not name (grown at
    // run time) have empty names, which take no memory.
    for (size_t i = 0; i < typeData.size(); ++i)
        if (typeDefs[i].dataNames.size() > static_cast<size_t>(typeData[i].DataHeld()))
            typeDefs[i].dataNames.resize(static_cast<size_t>(typeData[i].DataHeld()));
    if (!typeData.empty()) {
        if (m > typeData.size()) SetTypeCount(static_cast<int>(m));
        for (size_t i = 0; i < m && i < VariableDbItemKinds.size() && i < typeData.size(); ++i) {
            const auto& kinds = VariableDbItemKinds[i];
            if (kinds.size() > typeData[i].itemCodes.size()) {
                const std::vector<int32_t> defaults =
                    i < VariableDbItemDefaults.size() ? VariableDbItemDefaults[i] : std::vector<int32_t>();
                SetItemKinds(static_cast<int>(i), kinds, static_cast<int>(kinds.size()), defaults);
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Changed cells for the state dump

void KeepLoadedDatabaseCells(bool keep) {
    gKeepLoaded = keep;
    if (!keep) Loaded() = LoadedCopies{};
}

void ChangedDatabaseCells(int kind, std::vector<DumpDbCell>* cells) {
    cells->clear();
    const LoadedCopies& copies = Loaded();
    const std::vector<Data_DbTypeData>* before =
        kind == kDbKindUser       ? (copies.haveUser ? &copies.user : nullptr)
        : kind == kDbKindVariable ? (copies.haveVariable ? &copies.variable : nullptr)
        : kind == kDbKindSystem   ? (copies.haveSystem ? &copies.system : nullptr)
                                  : nullptr;
    const Game_Database* now = DatabaseOfKind(kind);
    if (!before || !now) return;
    for (int t = 0; t < now->TypeCount(); ++t) {
        const Data_DbTypeData& td = now->typeData[static_cast<size_t>(t)];
        const Data_DbTypeData* was = static_cast<size_t>(t) < before->size() ? &(*before)[static_cast<size_t>(t)] : nullptr;
        const bool sameLayout = was && was->itemCodes == td.itemCodes;
        for (int d = 0; d < now->DataCount(t); ++d) {
            const bool dataWasLoaded = sameLayout && d < was->DataHeld();
            for (int i = 0; i < static_cast<int>(td.itemCodes.size()); ++i) {
                const int32_t c = td.itemCodes[static_cast<size_t>(i)];
                DumpDbCell cell;
                cell.type = t;
                cell.data = d;
                cell.item = i;
                if (c >= 1000 && c <= 1999) {
                    const size_t col = static_cast<size_t>(c - 1000);
                    const int32_t v = td.cells.Number(d, col);
                    int32_t old = 0;
                    if (dataWasLoaded) {
                        old = was->cells.Number(d, col);
                    } else if (static_cast<size_t>(t) < now->typeDefs.size()) {
                        const auto& defaults = now->typeDefs[static_cast<size_t>(t)].itemDefaults;
                        old = static_cast<size_t>(i) < defaults.size() ? defaults[static_cast<size_t>(i)] : 0;
                    }
                    if (v == old) continue;
                    cell.number = v;
                } else if (c >= 2000 && c <= 2999) {
                    const size_t col = static_cast<size_t>(c - 2000);
                    const std::string_view v = td.cells.Text(d, col);
                    const std::string_view old = dataWasLoaded ? was->cells.Text(d, col) : std::string_view();
                    if (v == old) continue;
                    cell.isString = true;
                    cell.text = std::string(v);
                } else {
                    continue;
                }
                cells->push_back(std::move(cell));
            }
        }
    }
}
