// The three databases of a game (user, variable, system): one class for all
// three, its records, cell access by (type, data, item), data names, growth,
// the name index, the variable-database save block, CSV files and the row
// operations of the variable database.
//
// Shape. A database is a list of types. Each type has a definition
// (Data_DbType: its name, one name per data, one name and one default value per
// item) and its data (Data_DbTypeData: one item code per item and one
// Data_DbDataEntry per data). Item i of a type has the code itemCodes[i]:
// 1000 + n is the n-th numeric item (value numbers[n] of a data), 2000 + n the
// n-th string item (value strings[n]); any other code is neither. Type, data and
// item numbers start at 0.
//
// Three numberings meet here; never mix them:
//   kind  (Game_Database::kind): 0 user, 1 variable, 2 system
//   slot  (DbNameIndex, the database field of the database commands):
//         0 variable, 1 system, 2 user
//   address base (variable store): 1,000,000,000 user, 1,100,000,000 variable,
//         1,300,000,000 system
//
// Cells are never reached through stored pointers: NumberCellPointer hands out a
// pointer for immediate use only (see there). Main thread only.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class DataFileStream;

// ---- numberings -------------------------------------------------------------------

constexpr int kDbKindUser = 0;
constexpr int kDbKindVariable = 1;
constexpr int kDbKindSystem = 2;

constexpr int kDbSlotVariable = 0;
constexpr int kDbSlotSystem = 1;
constexpr int kDbSlotUser = 2;

// Slot of a kind and kind of a slot; -1 for a value outside 0..2.
int DbSlotOfKind(int kind);
int DbKindOfSlot(int slot);

// The most data a type can hold through any path that grows it (address
// stores, CSV import, insert, copy, sort, save data, data files).
constexpr int kDbMaxDataPerType = 10000;
// The most types and items a data file or save block may declare.
constexpr int kDbMaxTypes = 10000;
constexpr int kDbMaxItems = 2000;
// The largest CSV file imported (as large as a whole database file may be).
constexpr uint64_t kDbMaxCsvFileBytes = uint64_t{128} << 20;

// Set to 1 by every reported failure of ReadNumber, ReadString, WriteNumber and
// WriteString; the interpreter's run loop reports and clears it.
extern int32_t DbAccessErrorFlag;

// ---- records ------------------------------------------------------------------------

// One data, unpacked: the value of numeric item code 1000 + n is numbers[n], of
// string item code 2000 + n strings[n]. The form tools and tests build and
// Data_DbTypeData::Entry hands out; loaded databases hold their cells packed
// (Data_DbCells). extraStrings is carried through copies only.
struct Data_DbDataEntry {
    std::vector<int32_t> numbers;
    std::vector<std::string> strings;
    std::vector<std::string> extraStrings;

    // The stream form: numberCount int32 as one run, then per string an int32
    // L (bytes + 1) and L bytes ending in a zero byte (the text is the bytes
    // before the first zero). Read takes its bytes from SaveStream while its
    // dbRecordMode is set, else from DataStream(). false on a read past the end
    // (SaveStream's overrun / the data stream's overrun is set); the entry then
    // holds what was read so far.
    bool Read(int numberCount, int stringCount);
    bool Read(DataFileStream& s, int numberCount, int stringCount);
    // Writes the stream form to SaveStream (measuring or writing); lists that are
    // too short are first extended with 0 and empty strings.
    bool Write(int numberCount, int stringCount);
};

// The cells of one type, packed: every data holds the same number of numeric
// columns and of text columns. The numbers of all data are one int32 run (data
// by data); each text cell is an offset and a length into one byte store of the
// type. Copies share the stores until one of them changes (copy on write), so a
// copy of a database costs its definitions, not its cells.
//
// A text that grows past its place is written at the end of the byte store;
// the store is compacted when more than half of it is left behind. A type's
// texts hold at most 4 GiB in all (a write past it is refused).
class Data_DbCells {
public:
    Data_DbCells() = default;
    explicit Data_DbCells(int rows) { Resize(rows, 0, 0); }

    int Rows() const { return rows_; }
    int NumberWidth() const { return numberWidth_; }
    int StringWidth() const { return stringWidth_; }

    // Reads: 0 / an empty text outside the store. The view is valid until the
    // next change of these cells.
    int32_t Number(int data, size_t column) const {
        return data >= 0 && data < rows_ && column < static_cast<size_t>(numberWidth_)
                   ? store_->numbers[static_cast<size_t>(data) * static_cast<size_t>(numberWidth_) + column]
                   : 0;
    }
    std::string_view Text(int data, size_t column) const;
    // The place of a numeric cell, for immediate use (any change of the cells
    // may move it); null outside the store. The mutable form unshares first.
    const int32_t* NumberPlace(int data, size_t column) const {
        return data >= 0 && data < rows_ && column < static_cast<size_t>(numberWidth_)
                   ? &store_->numbers[static_cast<size_t>(data) * static_cast<size_t>(numberWidth_) + column]
                   : nullptr;
    }
    int32_t* MutableNumber(int data, size_t column) {
        if (data < 0 || data >= rows_ || column >= static_cast<size_t>(numberWidth_)) return nullptr;
        return &Mut().numbers[static_cast<size_t>(data) * static_cast<size_t>(numberWidth_) + column];
    }
    // The numbers of one data (numberWidth of them), to fill; null outside.
    int32_t* MutableNumberRow(int data);
    // Stores a text; false (cell unchanged) outside the store or when the
    // type's byte store is full.
    bool SetText(int data, size_t column, std::string_view text);

    // Sets the number of data and the widths. Columns are kept by position;
    // new data and new columns hold 0 / empty texts. appendedNumbers gives the
    // values of numeric columns added beyond the old width (in order; missing
    // ones are 0), the same for every data.
    void Resize(int rows, int numberWidth, int stringWidth, const std::vector<int32_t>& appendedNumbers = {});
    // Inserts count data at `at` (0..Rows()), each with the numbers given
    // (numberWidth of them, or zeros when null) and empty texts.
    void InsertRows(int at, int count, const int32_t* numbers);
    // Removes the data at..at+count-1 (clamped to the data held).
    void EraseRows(int at, int count);
    // Data first + i takes the cells data first + order[i] had.
    void ReorderRows(int first, const std::vector<int>& order);
    // Zeros and empty texts in one data.
    void ClearRow(int data);
    // Data `to` takes the cells of data `from` (nothing outside the store).
    void CopyRow(int to, int from);

    // The unpacked form of one data (empty outside the store).
    Data_DbDataEntry Entry(int data) const;
    // Stores one data from its unpacked form (lists shorter than the widths
    // leave 0 / empty texts; longer ones are cut).
    void SetEntry(int data, const Data_DbDataEntry& e);
    // Gives back spare capacity (after a load).
    void ShrinkToFit();

private:
    struct Span {
        uint32_t offset = 0;
        uint32_t length = 0;
    };
    struct Store {
        std::vector<int32_t> numbers;  // rows x numberWidth
        std::vector<Span> spans;       // rows x stringWidth
        std::string bytes;             // the texts
        size_t deadBytes = 0;          // bytes no span covers
    };
    // The store, made private to these cells first (built when missing, copied
    // when shared). Inline for the hot write paths.
    Store& Mut() {
        if (store_ && store_.use_count() == 1) [[likely]]
            return *store_;
        return Unshare();
    }
    Store& Unshare();
    void Compact(Store& s) const;

    int32_t rows_ = 0;
    int32_t numberWidth_ = 0;
    int32_t stringWidth_ = 0;
    std::shared_ptr<Store> store_;
};

// The definition of one type.
struct Data_DbType {
    std::string typeName;
    std::string memo;                          // the type's second name; carried only
    std::vector<std::string> dataNames{""};    // index = data number
    std::vector<std::string> itemNames;        // index = item number
    std::vector<int32_t> itemDefaults{0};      // initial value of each numeric item

    // The .project record (docs/formats.md). false on a damaged record.
    bool Read(DataFileStream& s);
};

// The data of one type.
struct Data_DbTypeData {
    std::vector<int32_t> itemCodes;
    Data_DbCells cells{1};  // one data per row
    // Where the names of the data come from: 0 own names, 1 first string value,
    // 2 the nearest earlier type whose source is not 2, 10000/20000/30000 + t
    // type t of the system/user/variable database, 100000 + k the type named
    // sourceTypeName in the database k selects (k in 10000..39999).
    int32_t dataNameSource = 0;
    std::string sourceTypeName;

    int NumberCount() const;  // numeric codes among itemCodes
    int StringCount() const;  // string codes among itemCodes

    int DataHeld() const { return cells.Rows(); }
    // One data unpacked, and the whole list replaced from unpacked data (the
    // widths follow itemCodes).
    Data_DbDataEntry Entry(int data) const { return cells.Entry(data); }
    void SetEntries(const std::vector<Data_DbDataEntry>& entries);

    // The type record of the .dat file and of the variable-database save block
    // (docs/formats.md): from SaveStream while its dbRecordMode is set, else
    // from DataStream(). false on a damaged record; the record is then unchanged.
    bool Read();
    bool Read(DataFileStream& s);
    // Writes the record to SaveStream.
    bool WriteSave() const;
};

// ---- the database ------------------------------------------------------------------

class Game_Database {
public:
    Game_Database();
    Game_Database(const Game_Database&) = default;
    Game_Database& operator=(const Game_Database&) = default;
    // A move allocates nothing (a live load sets the running game's
    // databases aside so, where an allocation may be refused).
    Game_Database(Game_Database&&) noexcept = default;
    Game_Database& operator=(Game_Database&&) noexcept = default;
    ~Game_Database() = default;

    uint8_t keepsDefinitions = 1;  // growth also keeps typeDefs in step
    int32_t kind = kDbKindVariable;
    // Set by IndexDatabases: data-name sources that name another database look it
    // up among the three live databases. A copy links like its source.
    bool linked = false;
    std::vector<Data_DbTypeData> typeData;
    std::vector<Data_DbType> typeDefs;
    std::unordered_map<std::string, int32_t> typeNameIndex;
    // How the .project file was stored: scramble mode (0 plain) and seed, and
    // whether its texts are UTF-8.
    uint8_t projectSeed = 0;
    int32_t projectScrambleMode = 0;
    bool projectUtf8 = true;

    int TypeCount() const;
    int DataCount(int type) const;  // -1 for a missing type
    int ItemCount(int type) const;  // 0 for a missing type
    int FindType(const std::string& name) const;  // -1 when absent

    // The storage of a numeric cell when the type, data and item exist and the
    // item is numeric; null otherwise. The pointer is for immediate use: any
    // growth, row operation, load or replacement of the database invalidates it.
    // Callers keep (type, data, item) and ask again at each use.
    int32_t* NumberCellPointer(int type, int data, int item);

    // Cell reads with the messages and results of the access rules (missing
    // type, missing data, missing item; the variable database reads missing data
    // silently as the item's default / empty text). Never grow a type.
    int32_t ReadNumber(int type, int data, int item);
    std::string ReadString(int type, int data, int item, std::string* alsoInto = nullptr);
    // Cell writes: true when stored (or, for a variable database without types,
    // after its message); false when the cell does not exist or has the other
    // kind. Never grow a type.
    bool WriteNumber(int type, int data, int item, int32_t value);
    bool WriteString(int type, int data, int item, const std::string& text);

    std::string TypeName(int type) const;            // "×NoData" (translated) when missing
    std::string ItemName(int type, int item) const;  // the same
    std::string DataName(int type, int data, int depth = 0) const;
    bool SetDataName(int type, int data, const std::string& name);
    // 0 names end in stored names, 1 in first string values, -1 unresolved.
    int DataNameSourceType(int type, int depth = 0) const;

    // Sets the number of data of a type (0..kDbMaxDataPerType; larger counts
    // are cut to the limit). New data get the item defaults and empty strings
    // (and empty names when keepsDefinitions). A missing type is reported.
    void SetDataCount(int type, int count);
    // Sets the number of types; new types hold one data and no items.
    void SetTypeCount(int count);
    // Rebuilds the item layout of a type from kind bytes (1 numeric, 2 string):
    // items beyond the old count are appended with defaults[i] / empty strings.
    void SetItemKinds(int type, const std::vector<int32_t>& kinds, int count, const std::vector<int32_t>& defaults);

    // Display name for messages: "ユーザDB", "可変DB", "システムDB" (translated),
    // "Error DB" for any other kind.
    std::string DisplayName() const;

    // Reads the database from BasicData/<base>.project and .dat under the data
    // folder (path is "BasicData/" + base name, relative to the data folder).
    // A missing or damaged pair is reported (its box, the error log) unless
    // report is false.
    enum class LoadResult { Ok, Missing, Damaged };
    LoadResult LoadFiles(const std::string& path, const std::string& dataFolder = "Data/", bool report = true);

    // Reads the variable-database block at the SaveStream cursor and merges in
    // the definitions of BasicData/CDataBase.project (types and items added
    // since the save). false (database unchanged) for a damaged or truncated
    // block, a block without types when reportMissing (after its message), or a
    // missing or damaged project file (after its message box).
    bool ReadVariableDbFromSave(bool reportMissing);

    // CSV files of one type (database_csv.cpp).
    std::string BuildCsvText(int type, int first, int count, int dataVersion);
    // Writes the file inside the game folder, replacing it atomically; false
    // (no message) when it cannot be written.
    bool ExportCsvFile(const std::string& path, int type, int first, int count, int dataVersion);
    // Reads a game file (archives too); the number of rows read, 0 (after a
    // message) when the file cannot be opened or holds more than
    // kDbMaxCsvFileBytes (refused by its size; nothing is read).
    int ImportCsvFile(const std::string& path, int type, int first, int count, bool apply);
    // Parses the text held in DataStream() (up to its first zero byte).
    int ParseCsvText(int type, int first, int count, bool apply);
    // The same over a text given directly.
    int ParseCsv(std::string_view text, int type, int first, int count, bool apply);

private:
    const Game_Database* Linked(int kindOfTarget) const;
    void ReportMissingVariableDb() const;
    int ItemDefault(int type, int item) const;
    bool NumberItem(int type, int item, size_t* column) const;
    bool StringItem(int type, int item, size_t* column) const;
};

// Writes the variable-database block of save data (marker 111, type count, type
// records) through SaveStream, with dbRecordMode set around it.
void WriteVariableDbSaveBlock(const Game_Database& db);

// The data-name cell of a CSV row: true when the cell begins with
// "<<!--DATANAME--!>>"; name receives the rest with "<<COMMA>>" turned into ",".
bool ParseDataNameCell(std::string_view cell, std::string* name);

// ---- the live databases -----------------------------------------------------------

// The three live databases (built on first use; rebuilt by CreateDatabases).
Game_Database& SystemDatabase();
Game_Database& UserDatabase();
Game_Database& VariableDatabase();
// The live database of a kind; null for a kind outside 0..2.
Game_Database* DatabaseOfKind(int kind);
// (Re)builds the three databases empty (system, user, variable, in that order),
// and empties the name index and the loaded-variable-database globals.
void CreateDatabases();
void DestroyDatabases();

// ---- loading ------------------------------------------------------------------------

// Kept from the last load of the variable database.
extern uint8_t VariableDbSeed;
extern std::vector<std::vector<int32_t>> VariableDbItemKinds;     // code / 1000 per item
extern std::vector<std::vector<int32_t>> VariableDbItemDefaults;  // itemDefaults per item
extern std::vector<int32_t> VariableDbLoadedDataCounts;
// Scramble mode of the project file the reader read last.
extern int32_t ProjectScrambleMode;

// Replaces the system and user databases (and the variable database unless
// keepVariableDb) with freshly loaded ones; system types 1..3 get 10 empty
// reserved data. Damaged is returned when any file was damaged (after its
// message box); missing files leave that database empty (noted in the error log).
Game_Database::LoadResult ReloadDatabases(bool keepVariableDb);

// ---- the name index -------------------------------------------------------------------

struct DbNameSlot {
    std::unordered_map<std::string, int32_t> typeByName;
    std::vector<std::unordered_map<std::string, int32_t>> dataByName;  // per type; -1: removed
    std::vector<std::unordered_map<std::string, int32_t>> itemByName;  // per type
    std::map<int32_t, int32_t> nameMode;  // per type: DataNameSourceType
};
struct DbNameIndexTable {
    std::array<DbNameSlot, 3> slots;  // 0 variable, 1 system, 2 user
};
DbNameIndexTable& DbNameIndex();

// Links the databases and rebuilds the name index and every typeNameIndex.
// When one name occurs twice the smaller number is kept.
void IndexDatabases();
// Rebuilds slot 0's data names of one variable-database type.
void ReindexVariableDbDataNames(int type);
// Keeps one type's data names in step after an insert (delta > 0) or a removal
// (delta < 0) of |delta| data at position at. Types outside the slot are ignored.
void ShiftDbDataNameIndex(int slot, int type, int at, int delta);

// ---- row operations of the variable database ---------------------------------------

void ResetVariableDbData(int type, int data);
// Makes data `to` of a variable-database type a copy of data `from` (every
// number and string; data names untouched). False, nothing changed, unless the
// type exists and both data lie inside it.
bool CopyVariableDbData(int type, int to, int from);
bool InsertVariableDbData(int type, int at, int count);
bool RemoveVariableDbData(int type, int at, int count);
void SortVariableDbData(int order, int type, int first, int count, int item);
