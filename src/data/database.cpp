// Game_Database: records, cell access, data names and growth.
#include "data/database.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "catalogue/catalogue.h"
#include "base/errors.h"
#include "base/format.h"
#include "data/database_internal.h"
#include "data/datafile_stream.h"
#include "data/save_stream.h"
#include "data/variables_env.h"

// Reads database records into packed cells and gives checked access to the three live databases.
// One set of record readers serves both data files and the save stream, and the accessors turn an
// item number into a cell column through the type's item codes. Definitions (names and defaults)
// sit in typeDefs beside the values in typeData, both indexed by type, and the two lists may
// differ in length. A data name can come from another type or another live database, so its lookup
// may recurse across them. Growing a type adds rows or columns and fills them from the item
// defaults.
static_assert(std::endian::native == std::endian::little, "numeric runs are copied as little-endian int32");

// Set to 1 whenever a read or write below reports a missing database, type, data or item. Reads
// that quietly return 0, a default or an empty text leave it as it was.
int32_t DbAccessErrorFlag = 0;

// Inverse of DbKindOfSlot. Both give -1 for an unknown value, so check the result before indexing
// with it.
int DbSlotOfKind(int kind) {
    switch (kind) {
    case kDbKindUser: return kDbSlotUser;
    case kDbKindVariable: return kDbSlotVariable;
    case kDbKindSystem: return kDbSlotSystem;
    default: return -1;
    }
}

int DbKindOfSlot(int slot) {
    switch (slot) {
    case kDbSlotVariable: return kDbKindVariable;
    case kDbSlotSystem: return kDbKindSystem;
    case kDbSlotUser: return kDbKindUser;
    default: return -1;
    }
}

// ---------------------------------------------------------------------------
// Record streams

namespace dbio {

// With file set, a call goes to the file; otherwise save must be non-null. This choice inside each
// method lets the record readers below exist once for both streams.
bool RecordSource::I32(int32_t& v) { return file ? file->ReadInt32(v) : save->ReadI32(&v); }

bool RecordSource::Text(std::string& out) { return file ? file->ReadText(out) : save->ReadText32(&out); }

// Copies n int32 values in one go. The empty case returns before touching out, which may be null
// when it comes from data() of an empty vector.
bool RecordSource::Run(int32_t* out, size_t n) {
    if (n == 0) return true;
    const size_t bytes = n * 4;
    if (file) return file->ReadBytes(reinterpret_cast<uint8_t*>(out), bytes);
    // The save stream takes an int32 length. For example, 536870912 values are 2147483648 bytes,
    // one more than INT32_MAX, so the run is refused and marked before the cast could change its
    // size.
    if (bytes > static_cast<size_t>(INT32_MAX)) {
        save->overrun = 1;
        return false;
    }
    return save->Read(out, static_cast<int32_t>(bytes));
}

// The range test and the stream's own count check both come before a caller allocates from the
// count. On failure out may already hold the refused value, so it must not be used.
bool RecordSource::Count(int32_t& out, int32_t maxCount, size_t minEntryBytes) {
    if (file) return file->ReadCount(out, maxCount, minEntryBytes);
    if (!save->ReadI32(&out)) return false;
    if (out < 0 || out > maxCount) {
        save->overrun = 1;
        return false;
    }
    return save->CheckCount(out, static_cast<int64_t>(minEntryBytes));
}

// Only the save stream is asked about the memory a record is going to take; a file source accepts
// any amount here.
bool RecordSource::Build(int64_t bytes) { return file || save->Build(bytes); }

// For data that could be read but contradicts itself: it marks the stream and lets the reader stop
// with a plain return.
bool RecordSource::Fail() {
    if (file) return file->Fail();
    save->overrun = 1;
    return false;
}

// dbRecordMode alone decides: non-zero selects the save stream, zero the shared data file stream.
// Set the mode before calling a Read that has no stream parameter.
RecordSource CurrentSource() {
    SaveStream& s = GetSaveStream();
    if (s.dbRecordMode) return RecordSource{nullptr, &s};
    return RecordSource{&DataStream(), nullptr};
}

// Makes CurrentSource choose the save stream for the guard's scope. Leaving the scope sets the
// mode to 0, whatever it was before.
DbRecordModeGuard::DbRecordModeGuard() { GetSaveStream().dbRecordMode = 1; }
DbRecordModeGuard::~DbRecordModeGuard() { GetSaveStream().dbRecordMode = 0; }

// Numbers come first, then texts, and negative counts are taken as 0. The entry is filled in
// place, so after a failure it holds a partly read record.
bool ReadEntry(RecordSource& src, Data_DbDataEntry& e, int numberCount, int stringCount) {
    e.numbers.assign(static_cast<size_t>(std::max(0, numberCount)), 0);
    e.strings.assign(static_cast<size_t>(std::max(0, stringCount)), std::string());
    if (!src.Run(e.numbers.data(), e.numbers.size())) return false;
    for (auto& s : e.strings)
        if (!src.Text(s)) return false;
    return true;
}

// Everything is read into a local record that is moved out at the very end, so a failure at any
// step leaves out unchanged. The read order must match WriteSave.
bool ReadTypeRecord(RecordSource& src, Data_DbTypeData& out) {
    Data_DbTypeData t;
    int32_t k = 0;
    if (!src.Count(k, kDbMaxItems, 4) || !src.Build(int64_t{4} * k)) return false;
    t.itemCodes.assign(static_cast<size_t>(k), 0);
    if (!src.Run(t.itemCodes.data(), t.itemCodes.size())) return false;
    // Numeric codes run 1000, 1001, ... and string codes 2000, 2001, ... in item
    // order; other codes (items of neither kind) are kept as they are.
    int32_t nextNumber = 1000, nextString = 2000;
    // Cell access uses code minus 1000 or 2000 as the column, while the widths come from counting
    // codes. Unbroken numbering keeps each column below its width: 1000, 2000, 1001 passes with
    // columns 0, 0, 1, but 1000, 1002 fails because 1001 was due.
    for (int32_t c : t.itemCodes) {
        if (c >= 1000 && c <= 1999) {
            if (c != nextNumber++) return src.Fail();
        } else if (c >= 2000 && c <= 2999) {
            if (c != nextString++) return src.Fail();
        }
    }
    if (!src.I32(t.dataNameSource) || !src.Text(t.sourceTypeName)) return false;
    const int nNum = t.NumberCount();
    const int nStr = t.StringCount();
    int32_t d = 0;
    // Each number and each text is counted as at least 4 bytes in the stream. With two numbers and
    // one text a data needs at least 12 bytes there, and the Build request below counts 16 for its
    // cells in memory.
    if (!src.Count(d, kDbMaxDataPerType, static_cast<size_t>(nNum + nStr) * 4)) return false;
    // A number cell takes 4 bytes, a text cell its place (8) and its bytes.
    if (!src.Build(static_cast<int64_t>(d) * (int64_t{4} * nNum + int64_t{8} * nStr))) return false;
    // Straight into the packed cells: the numbers of a data as one run, each
    // text through one reused buffer.
    t.cells = Data_DbCells();
    t.cells.Resize(d, nNum, nStr);
    std::string text;
    for (int32_t r = 0; r < d; ++r) {
        if (nNum > 0 && !src.Run(t.cells.MutableNumberRow(r), static_cast<size_t>(nNum))) return false;
        for (int j = 0; j < nStr; ++j) {
            if (!src.Text(text)) return false;
            // A text the cells refuse makes the whole record fail, so no type is kept with part of
            // its texts.
            if (!t.cells.SetText(r, static_cast<size_t>(j), text)) return src.Fail();
        }
    }
    t.cells.ShrinkToFit();
    out = std::move(t);
    return true;
}

}  // namespace dbio

// Takes the stream CurrentSource selects at the moment of the call. The overload with a stream
// parameter ignores dbRecordMode.
bool Data_DbDataEntry::Read(int numberCount, int stringCount) {
    dbio::RecordSource src = dbio::CurrentSource();
    return dbio::ReadEntry(src, *this, numberCount, stringCount);
}

bool Data_DbDataEntry::Read(DataFileStream& s, int numberCount, int stringCount) {
    dbio::RecordSource src{&s, nullptr};
    return dbio::ReadEntry(src, *this, numberCount, stringCount);
}

// Writes exactly the counts asked for, numbers before texts as ReadEntry expects. A short entry is
// itself lengthened: with two numbers held and numberCount 3, a third 0 is added and written.
// Cells past the counts are kept but not written.
bool Data_DbDataEntry::Write(int numberCount, int stringCount) {
    SaveStream& s = GetSaveStream();
    if (numbers.size() < static_cast<size_t>(std::max(0, numberCount)))
        numbers.resize(static_cast<size_t>(numberCount), 0);
    if (strings.size() < static_cast<size_t>(std::max(0, stringCount)))
        strings.resize(static_cast<size_t>(stringCount));
    for (int i = 0; i < numberCount; ++i) s.WriteI32(numbers[static_cast<size_t>(i)]);
    for (int i = 0; i < stringCount; ++i) s.WriteText32(strings[static_cast<size_t>(i)]);
    return true;
}

// Names and defaults alternate in the stream, one pair for each item, followed by the data names.
// A local record takes them, so a failed read leaves this definition as it was.
bool Data_DbType::Read(DataFileStream& s) {
    Data_DbType t;
    t.dataNames.clear();
    t.itemDefaults.clear();
    if (!s.ReadText(t.typeName) || !s.ReadText(t.memo)) return false;
    int32_t k = 0;
    // The 8 is the least an item can take: 4 bytes for its text and 4 for its default. The data
    // names below have only the text, hence 4.
    if (!s.ReadCount(k, kDbMaxItems, 8)) return false;
    t.itemNames.resize(static_cast<size_t>(k));
    t.itemDefaults.resize(static_cast<size_t>(k));
    for (int32_t i = 0; i < k; ++i)
        if (!s.ReadText(t.itemNames[static_cast<size_t>(i)]) || !s.ReadInt32(t.itemDefaults[static_cast<size_t>(i)]))
            return false;
    int32_t d = 0;
    if (!s.ReadCount(d, kDbMaxDataPerType, 4)) return false;
    t.dataNames.resize(static_cast<size_t>(d));
    for (auto& name : t.dataNames)
        if (!s.ReadText(name)) return false;
    *this = std::move(t);
    return true;
}

// Counts codes, not items, so items of neither kind add no column. Codes 1000, 2000, 1001 and 0
// give two number columns and one string column.
int Data_DbTypeData::NumberCount() const {
    return static_cast<int>(std::count_if(itemCodes.begin(), itemCodes.end(), [](int32_t c) { return c >= 1000 && c <= 1999; }));
}

int Data_DbTypeData::StringCount() const {
    return static_cast<int>(std::count_if(itemCodes.begin(), itemCodes.end(), [](int32_t c) { return c >= 2000 && c <= 2999; }));
}

bool Data_DbTypeData::Read() {
    dbio::RecordSource src = dbio::CurrentSource();
    return dbio::ReadTypeRecord(src, *this);
}

bool Data_DbTypeData::Read(DataFileStream& s) {
    dbio::RecordSource src{&s, nullptr};
    return dbio::ReadTypeRecord(src, *this);
}

// Mirrors ReadTypeRecord field for field: item codes, name source, source type name, row count,
// then each row's numbers followed by its texts. Change both together or saves can no longer be
// read back.
bool Data_DbTypeData::WriteSave() const {
    SaveStream& s = GetSaveStream();
    s.WriteI32(static_cast<int32_t>(itemCodes.size()));
    for (int32_t c : itemCodes) s.WriteI32(c);
    s.WriteI32(dataNameSource);
    s.WriteText32(sourceTypeName);
    const int nNum = NumberCount();
    const int nStr = StringCount();
    s.WriteI32(static_cast<int32_t>(cells.Rows()));
    // Cells the store does not hold (columns past its widths) are written as
    // zeros and empty texts.
    const int haveNum = std::min(nNum, cells.NumberWidth());
    for (int d = 0; d < cells.Rows(); ++d) {
        // Little-endian host: the numbers go out as one run.
        if (haveNum > 0) s.Write(cells.NumberPlace(d, 0), haveNum * 4);
        for (int i = haveNum; i < nNum; ++i) s.WriteI32(0);
        for (int i = 0; i < nStr; ++i) s.WriteText32(cells.Text(d, static_cast<size_t>(i)));
    }
    return true;
}

// ---------------------------------------------------------------------------
// Game_Database

Game_Database::Game_Database() { GetSaveStream().dbRecordMode = 0; }

int Game_Database::TypeCount() const { return static_cast<int>(typeData.size()); }

// An unknown type gives -1, not 0. Callers that test data >= DataCount(type) thereby refuse every
// data number of such a type before typeData is indexed.
int Game_Database::DataCount(int type) const {
    if (type < 0 || type >= TypeCount()) return -1;
    return typeData[static_cast<size_t>(type)].cells.Rows();
}

// Gives 0 for an unknown type, which is what lets NumberItem and StringItem index typeData after
// testing the item alone.
int Game_Database::ItemCount(int type) const {
    if (type < 0 || type >= TypeCount()) return 0;
    return static_cast<int>(typeData[static_cast<size_t>(type)].itemCodes.size());
}

// Looks only in typeNameIndex, so a change to a type's name has no effect here until the index is
// updated as well.
int Game_Database::FindType(const std::string& name) const {
    auto it = typeNameIndex.find(name);
    return it == typeNameIndex.end() ? -1 : it->second;
}

std::string Game_Database::DisplayName() const {
    switch (kind) {
    case kDbKindUser: return Translate("ユーザDB");
    case kDbKindVariable: return Translate("可変DB");
    case kDbKindSystem: return Translate("システムDB");
    default: return "Error DB";
    }
}

// Turns an item's position into its column among the numbers. With codes 1000, 2000, 1001, item 2
// is number column 1, and item 1 is refused because it is a string. On false, column is not
// written.
bool Game_Database::NumberItem(int type, int item, size_t* column) const {
    if (item < 0 || item >= ItemCount(type)) return false;
    const int32_t c = typeData[static_cast<size_t>(type)].itemCodes[static_cast<size_t>(item)];
    if (c < 1000 || c > 1999) return false;
    *column = static_cast<size_t>(c - 1000);
    return true;
}

bool Game_Database::StringItem(int type, int item, size_t* column) const {
    if (item < 0 || item >= ItemCount(type)) return false;
    const int32_t c = typeData[static_cast<size_t>(type)].itemCodes[static_cast<size_t>(item)];
    if (c < 2000 || c > 2999) return false;
    *column = static_cast<size_t>(c - 2000);
    return true;
}

// Falls back to 0 for an unknown type or item, so callers need no check of their own. It does not
// look at whether the item is a number.
int Game_Database::ItemDefault(int type, int item) const {
    if (type < 0 || static_cast<size_t>(type) >= typeDefs.size() || item < 0) return 0;
    const auto& defaults = typeDefs[static_cast<size_t>(type)].itemDefaults;
    return static_cast<size_t>(item) < defaults.size() ? defaults[static_cast<size_t>(item)] : 0;
}

// The pointer leads into the type's packed cells, so use it at once and do not keep it across a
// resize or replacement of the type. An unknown type or data, or an item that is not a number,
// gives null.
int32_t* Game_Database::NumberCellPointer(int type, int data, int item) {
    size_t column = 0;
    if (data < 0 || data >= DataCount(type) || !NumberItem(type, item, &column)) return nullptr;
    return typeData[static_cast<size_t>(type)].cells.MutableNumber(data, column);
}

void Game_Database::ReportMissingVariableDb() const {
    varenv::ReportError(Translate("【DBアクセスエラー】 対象のセーブデータ内に可変DBが存在しません！"),
                        Translate("※Tips:「セーブデータへの書き込み」機能で無から作成したセーブデータには可変DBが保存されません"),
                        EventLocationText());
    DbAccessErrorFlag = 1;
}

namespace {

void ReportMissingType(const Game_Database& db, int type) {
    varenv::ReportError(TranslateFormat("【%s】エラー：存在しないタイプ番号 %d を読みに行っています", {db.DisplayName(), type}),
                        EventLocationText(), std::string());
    DbAccessErrorFlag = 1;
}

void ReportMissingData(const Game_Database& db, int type, int data) {
    varenv::ReportError(
        TranslateFormat("【%s】エラー：タイプ %d に存在しないデータ番号 %d を読みに行っています", {db.DisplayName(), type, data}),
        EventLocationText(), std::string());
    DbAccessErrorFlag = 1;
}

void ReportMissingItem(const Game_Database& db, int type, int data, int item) {
    varenv::ReportError(Translate("エラー：存在しない項目番号を読みに行っています"),
                        TranslateFormat("【%s】タイプ %d データ番号%d 項目%d(Max%d種)",
                                        {db.DisplayName(), type, data, item, db.ItemCount(type)}),
                        EventLocationText());
    DbAccessErrorFlag = 1;
}

}  // namespace

// The checks run from the widest to the narrowest, so one bad access gives one report. An existing
// item that is not a number gives 0 with no report.
int32_t Game_Database::ReadNumber(int type, int data, int item) {
    if (kind == kDbKindVariable && TypeCount() == 0) {
        ReportMissingVariableDb();
        return 0;
    }
    if (type < 0 || type >= TypeCount()) {
        ReportMissingType(*this, type);
        return 0;
    }
    if (data < 0 || data >= DataCount(type)) {
        // A missing data is reported except in the variable database, but the item default is
        // returned in both cases.
        if (kind != kDbKindVariable) ReportMissingData(*this, type, data);
        return ItemDefault(type, item);
    }
    if (item < 0 || item >= ItemCount(type)) {
        ReportMissingItem(*this, type, data, item);
        return 0;
    }
    size_t column = 0;
    if (!NumberItem(type, item, &column)) return 0;
    return typeData[static_cast<size_t>(type)].cells.Number(data, column);
}

// Most failures return the error text, so a caller can't tell them from a cell holding that same
// text except by DbAccessErrorFlag where a report was made. alsoInto is assigned only when a real
// cell was read.
std::string Game_Database::ReadString(int type, int data, int item, std::string* alsoInto) {
    static const std::string kError = "<<ERROR>>";
    if (kind == kDbKindVariable && TypeCount() == 0) {
        ReportMissingVariableDb();
        return kError;
    }
    if (type < 0 || type >= TypeCount()) {
        ReportMissingType(*this, type);
        return kError;
    }
    size_t column = 0;
    if (data < 0 || data >= DataCount(type)) {
        // The variable database treats a missing data quietly: a string item reads as empty text,
        // and any other item as the error text.
        if (kind == kDbKindVariable) return StringItem(type, item, &column) ? std::string() : kError;
        ReportMissingData(*this, type, data);
        return kError;
    }
    if (item < 0 || item >= ItemCount(type)) {
        ReportMissingItem(*this, type, data, item);
        return kError;
    }
    if (!StringItem(type, item, &column)) return kError;
    std::string value(typeData[static_cast<size_t>(type)].cells.Text(data, column));
    if (alsoInto) *alsoInto = value;
    return value;
}

// False means the cell was refused without a report. The missing variable database gives true
// although nothing was written, since it has already been reported.
bool Game_Database::WriteNumber(int type, int data, int item, int32_t value) {
    if (kind == kDbKindVariable && TypeCount() == 0) {
        ReportMissingVariableDb();
        return true;
    }
    size_t column = 0;
    if (data < 0 || data >= DataCount(type) || !NumberItem(type, item, &column)) return false;
    Data_DbCells& cells = typeData[static_cast<size_t>(type)].cells;
    // The item codes may name a column the store does not hold yet. For column 2 in a store two
    // numbers wide, the width grows to 3 before the write; the text width is passed on unchanged.
    if (static_cast<size_t>(cells.NumberWidth()) <= column)
        cells.Resize(cells.Rows(), static_cast<int>(column) + 1, cells.StringWidth());
    *cells.MutableNumber(data, column) = value;
    return true;
}

bool Game_Database::WriteString(int type, int data, int item, const std::string& text) {
    if (kind == kDbKindVariable && TypeCount() == 0) {
        ReportMissingVariableDb();
        return true;
    }
    size_t column = 0;
    if (data < 0 || data >= DataCount(type) || !StringItem(type, item, &column)) return false;
    Data_DbCells& cells = typeData[static_cast<size_t>(type)].cells;
    // Same widening as in WriteNumber, here for the text columns, with the number width kept.
    if (static_cast<size_t>(cells.StringWidth()) <= column)
        cells.Resize(cells.Rows(), cells.NumberWidth(), static_cast<int>(column) + 1);
    return cells.SetText(data, column, text);
}

std::string Game_Database::TypeName(int type) const {
    if (type < 0 || static_cast<size_t>(type) >= typeDefs.size()) return Translate("×NoData");
    return typeDefs[static_cast<size_t>(type)].typeName;
}

std::string Game_Database::ItemName(int type, int item) const {
    if (type < 0 || item < 0 || static_cast<size_t>(type) >= typeDefs.size()) return Translate("×NoData");
    const auto& names = typeDefs[static_cast<size_t>(type)].itemNames;
    if (static_cast<size_t>(item) >= names.size()) return Translate("×NoData");
    return names[static_cast<size_t>(item)];
}

// Stored names may be fewer than the data. With 3 names and 10 data, naming data 5 lengthens the
// list to 6 and leaves 3 and 4 empty, while naming data 10 is refused.
bool Game_Database::SetDataName(int type, int data, const std::string& name) {
    if (type < 0 || data < 0 || static_cast<size_t>(type) >= typeDefs.size()) return false;
    auto& names = typeDefs[static_cast<size_t>(type)].dataNames;
    if (static_cast<size_t>(data) >= names.size()) {
        // A data past the stored names has an empty one until it is named.
        if (data >= DataCount(type)) return false;
        names.resize(static_cast<size_t>(data) + 1);
    }
    names[static_cast<size_t>(data)] = name;
    return true;
}

// A database that is not linked gets null, so its names never lead elsewhere. Otherwise the target
// is a live database, created on demand by DatabaseOfKind.
const Game_Database* Game_Database::Linked(int kindOfTarget) const {
    if (!linked) return nullptr;
    return DatabaseOfKind(kindOfTarget);
}

namespace {

int SourceOf(const Game_Database& db, int type) {
    if (type < 0 || type >= db.TypeCount()) return 0;
    return db.typeData[static_cast<size_t>(type)].dataNameSource;
}

// Every data of a type has a name; those past the stored names are empty.
size_t DataNameCount(const Game_Database& db, int type) {
    // DataCount gives -1 for a type without values, and the inner max turns that into 0; cast
    // directly, it would become a huge size_t.
    if (type < 0 || static_cast<size_t>(type) >= db.typeDefs.size()) return 0;
    return std::max(db.typeDefs[static_cast<size_t>(type)].dataNames.size(),
                    static_cast<size_t>(std::max(db.DataCount(type), 0)));
}

// The kind of database a source 10000..39999 (or k of 100000 + k) selects.
int KindOfSourceRange(int k) {
    if (k >= 10000 && k <= 19999) return kDbKindSystem;
    if (k >= 20000 && k <= 29999) return kDbKindUser;
    if (k >= 30000 && k <= 39999) return kDbKindVariable;
    return -1;
}

// Source 2: the nearest earlier type whose source is not 2 (may be negative).
int InheritTarget(const Game_Database& db, int type) {
    // With sources 0, 2, 2, type 2 steps over type 1 and lands on type 0. Type 0 with source 2 has
    // nothing before it and gives -1.
    int p = type - 1;
    while (p >= 0 && SourceOf(db, p) == 2) --p;
    return p;
}

}  // namespace

// The source picks where names come from: 0 the stored names, 1 the first text column, 2 an
// earlier type, 10000 to 39999 a type by number in a linked database, and 100000 to 199999 a type
// found by name.
std::string Game_Database::DataName(int type, int data, int depth) const {
    // Sources can form a ring through several types or databases, which the direct comparisons
    // below do not catch; the depth limit ends it.
    if (depth > 50) return Translate("×LoopError");
    if (type < 0 || data < 0 || static_cast<size_t>(data) >= DataNameCount(*this, type)) return Translate("×NoData");
    const int s = SourceOf(*this, type);
    if (s == 0) {
        const auto& names = typeDefs[static_cast<size_t>(type)].dataNames;
        return static_cast<size_t>(data) < names.size() ? names[static_cast<size_t>(data)] : std::string();
    }
    if (s == 1) {
        if (data >= DataCount(type)) return std::string();
        return std::string(typeData[static_cast<size_t>(type)].cells.Text(data, 0));
    }
    if (s == 2) {
        const int target = InheritTarget(*this, type);
        if (target < 0 || static_cast<size_t>(data) >= DataNameCount(*this, target)) return Translate("×NoData");
        return DataName(target, data, depth + 1);
    }
    if (s >= 100000 && s <= 199999) {
        // For 120000 the remainder 20000 selects the user database. Only the range matters, since
        // the type itself is found through sourceTypeName.
        const int dbKind = KindOfSourceRange(s - 100000);
        const Game_Database* d = dbKind < 0 ? nullptr : Linked(dbKind);
        if (!d) return std::string();
        const int x = d->FindType(typeData[static_cast<size_t>(type)].sourceTypeName);
        if (x < 0 || static_cast<size_t>(data) >= DataNameCount(*d, x) || SourceOf(*d, x) == s)
            return Translate("×NoData");
        return d->DataName(x, data, depth + 1);
    }
    if (s >= 10000 && s <= 39999) {
        const Game_Database* d = Linked(KindOfSourceRange(s));
        if (!d) return std::string();
        // The last four digits are the type number: 30012 means type 12 of the variable database.
        // If that type's own source is also 30012 it points at itself, and the test below refuses
        // it.
        const int t = s % 10000;
        if (static_cast<size_t>(t) >= d->typeDefs.size() || static_cast<size_t>(data) >= DataNameCount(*d, t) ||
            SourceOf(*d, t) == s)
            return Translate("×NoData");
        return d->DataName(t, data, depth + 1);
    }
    return std::string();
}

// Follows the same chain as DataName without needing a data number, and returns how its last type
// stores names: 0 for the name list, 1 for the first text column, -1 if the chain breaks. Keep the
// two methods' source rules in step.
int Game_Database::DataNameSourceType(int type, int depth) const {
    if (depth > 50 || type < 0 || static_cast<size_t>(type) >= typeDefs.size()) return -1;
    const int s = SourceOf(*this, type);
    if (s == 0) return 0;
    if (s == 1) return 1;
    if (s == 2) {
        const int target = InheritTarget(*this, type);
        return target < 0 ? -1 : DataNameSourceType(target, depth + 1);
    }
    if (s >= 100000 && s <= 199999) {
        const int dbKind = KindOfSourceRange(s - 100000);
        const Game_Database* d = dbKind < 0 ? nullptr : Linked(dbKind);
        if (!d) return -1;
        const int x = d->FindType(typeData[static_cast<size_t>(type)].sourceTypeName);
        if (x < 0 || SourceOf(*d, x) == s) return -1;
        return d->DataNameSourceType(x, depth + 1);
    }
    if (s >= 10000 && s <= 39999) {
        const Game_Database* d = Linked(KindOfSourceRange(s));
        const int t = s % 10000;
        if (!d || static_cast<size_t>(t) >= d->typeDefs.size() || SourceOf(*d, t) == s) return -1;
        return d->DataNameSourceType(t, depth + 1);
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Growth

void Game_Database::SetDataCount(int type, int count) {
    if (type < 0 || type >= TypeCount()) {
        const std::string line1 =
            TypeCount() == 0
                ? TranslateFormat("このDBにタイプ%dは存在しません。そもそもDB情報そのものが見つかりません！\r\n ※「セーブデータへの書き込み」機能で新規作成されたデータにはDB情報は書き込まれません",
                                  {type})
                : TranslateFormat("このDBにタイプ%dは存在しません、対象DBを間違えていないかご確認下さい", {type});
        varenv::ReportError(line1, EventLocationText(), std::string());
        return;
    }
    count = std::clamp(count, 0, kDbMaxDataPerType);
    // Must come before def is bound, because resizing typeDefs can move its elements and leave the
    // reference dangling.
    if (typeDefs.size() < typeData.size()) typeDefs.resize(typeData.size());
    Data_DbTypeData& t = typeData[static_cast<size_t>(type)];
    Data_DbType& def = typeDefs[static_cast<size_t>(type)];
    // Taken before the resize, since afterwards it is the only record of where the new rows begin.
    const int old = t.cells.Rows();
    if (keepsDefinitions) def.dataNames.resize(static_cast<size_t>(count));
    const size_t nNum = static_cast<size_t>(t.NumberCount());
    t.cells.Resize(count, static_cast<int>(nNum), t.StringCount());
    if (count <= old || nNum == 0) return;
    // The numbers of a new data: the item defaults.
    std::vector<int32_t> fresh(nNum, 0);
    // Defaults are listed by item, cells by column. Codes 1000, 2000, 1001 with defaults 5, 0, 7
    // give a row of 5, 7; growing from 2 to 4 data then writes it to rows 2 and 3 only.
    for (size_t i = 0; i < t.itemCodes.size(); ++i) {
        const int32_t c = t.itemCodes[i];
        if (c >= 1000 && c <= 1999 && static_cast<size_t>(c - 1000) < nNum)
            fresh[static_cast<size_t>(c - 1000)] = ItemDefault(type, static_cast<int>(i));
    }
    for (int d = old; d < count; ++d) std::copy(fresh.begin(), fresh.end(), t.cells.MutableNumberRow(d));
}

void Game_Database::SetTypeCount(int count) {
    count = std::clamp(count, 0, kDbMaxTypes);
    if (TypeCount() >= count) {
        typeData.resize(static_cast<size_t>(count));
        if (keepsDefinitions && typeDefs.size() > static_cast<size_t>(count)) typeDefs.resize(static_cast<size_t>(count));
        return;
    }
    while (TypeCount() < count) {
        typeData.emplace_back();
        if (keepsDefinitions && typeDefs.size() < typeData.size()) typeDefs.emplace_back();
        // Each added type starts with one data. It has no item codes yet, so that row has no
        // columns until SetItemKinds gives it some.
        SetDataCount(TypeCount() - 1, 1);
    }
}

void Game_Database::SetItemKinds(int type, const std::vector<int32_t>& kinds, int count,
                                 const std::vector<int32_t>& defaults) {
    if (type < 0 || type >= TypeCount()) return;
    // Also limits count to the length of kinds, so the loop below can index kinds without a check.
    count = std::clamp(count, 0, std::min<int>(kDbMaxItems, static_cast<int>(kinds.size())));
    if (typeDefs.size() < typeData.size()) typeDefs.resize(typeData.size());
    Data_DbTypeData& t = typeData[static_cast<size_t>(type)];
    Data_DbType& def = typeDefs[static_cast<size_t>(type)];
    // Kept from before the codes are resized; the last loop needs it to tell added items from
    // existing ones.
    const size_t old = t.itemCodes.size();
    const size_t n = static_cast<size_t>(count);
    t.itemCodes.resize(n, 0);
    def.itemNames.resize(n);
    def.itemDefaults.resize(n, 0);
    // Numbers and strings are counted apart in item order, giving the unbroken codes
    // ReadTypeRecord requires: kinds 1, 2, 1 become 1000, 2000, 1001.
    int32_t nextNumber = 1000, nextString = 2000;
    for (size_t i = 0; i < n; ++i) {
        if (kinds[i] == 1) t.itemCodes[i] = nextNumber++;
        else if (kinds[i] == 2) t.itemCodes[i] = nextString++;
    }
    // Items added beyond the old count give every data their defaults (numbers)
    // and empty texts, after the values it holds; the widths then follow the
    // codes exactly (an old layout may have had more items of a kind than the
    // renumbered one).
    std::vector<int32_t> appended;
    // Collects one value per added number item. Growing from one item to kinds 1, 2, 1, 1 with
    // defaults 0, 0, 5 gives 5 and 0: the string is skipped and the absent fourth default counts
    // as 0.
    for (size_t i = old; i < n; ++i)
        if (t.itemCodes[i] / 1000 == 1) appended.push_back(i < defaults.size() ? defaults[i] : 0);
    t.cells.Resize(t.cells.Rows(), t.NumberCount(), t.StringCount(), appended);
}

// ---------------------------------------------------------------------------
// The live databases

namespace {
struct LiveDatabases {
    std::unique_ptr<Game_Database> system, user, variable;
};
// A function-local static is built on first use, so the databases can be asked for during the
// start-up of other static objects.
LiveDatabases& Live() {
    static LiveDatabases live;
    return live;
}
}  // namespace

// Replaces all three databases, so any reference or pointer taken from the accessors below before
// this call is no longer valid.
void CreateDatabases() {
    LiveDatabases& l = Live();
    l.system = std::make_unique<Game_Database>();
    l.system->kind = kDbKindSystem;
    l.user = std::make_unique<Game_Database>();
    l.user->kind = kDbKindUser;
    l.variable = std::make_unique<Game_Database>();
    l.variable->kind = kDbKindVariable;
    dbio::ResetLoadGlobals();
}

void DestroyDatabases() {
    LiveDatabases& l = Live();
    l.variable.reset();
    l.user.reset();
    l.system.reset();
    dbio::ResetLoadGlobals();
}

// The three are created and destroyed together, so finding one absent means the others are absent
// too, and creating the whole set discards nothing.
Game_Database& SystemDatabase() {
    if (!Live().system) CreateDatabases();
    return *Live().system;
}

Game_Database& UserDatabase() {
    if (!Live().user) CreateDatabases();
    return *Live().user;
}

Game_Database& VariableDatabase() {
    if (!Live().variable) CreateDatabases();
    return *Live().variable;
}

// Never null for a known kind, because the accessors create the databases when needed; only an
// unknown kind gives null.
Game_Database* DatabaseOfKind(int kind) {
    switch (kind) {
    case kDbKindUser: return &UserDatabase();
    case kDbKindVariable: return &VariableDatabase();
    case kDbKindSystem: return &SystemDatabase();
    default: return nullptr;
    }
}
