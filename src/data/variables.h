// The variable store: every numeric argument of an event command is a variable
// address, one signed 32-bit integer that is either a literal or names a place.
//
// Address ranges (id = the address; divisions truncate):
//   below 1,000,000 (negatives too)   literal: reads give the address itself
//   1,000,000 - 1,499,999             map-event self variable: event (id % 100,000) / 10,
//                                     slot id % 10, on oneShotMapId or the current map
//   1,500,000 - 1,599,999             refused (old common-event self variables)
//   1,600,000 - 1,999,999             calling common event's self variables (the
//                                     interpreter rewrites them; the store reads 0)
//   2,000,000 - 2,999,999             table (id - 2,000,000) / 100,000 (0 normal,
//                                     1..9 spare sets), entry id % 100,000
//   3,000,000 - 3,999,999             string variable id % 1,000,000
//   8,000,000 - 8,999,999             random number 0 .. id % 8,000,000
//   9,000,000 - 9,099,999             system variable id % 1,000,000 (system_vars.h)
//   9,100,000 - 9,179,999             map-event information: event (id % 9,100,000) / 10,
//                                     field id % 10
//   9,180,000 - 9,189,999             party information: member (id % 9,180,000) / 10
//                                     (0 player, 1.. followers), field id % 10
//   9,190,000 - 9,199,999             calling event's information (rewritten by the
//                                     interpreter; the store reads 0)
//   9,900,000 - 9,999,999             system string id % 100,000 (system_vars.h)
//   15,000,000 - 15,999,999           common-event self variable: event (id % 1,000,000)
//                                     / 100, slot id % 100; slots 5..9 hold strings
//   1,000,000,000 / 1,100,000,000 /   user / variable / system database: type
//   1,300,000,000 (+ 99,999,999)      (id % 1e9 or id % 1.1e9 ...) / 1,000,000,
//                                     data (id % 1,000,000) / 100, item id % 100
//   everything else                   names nothing: reads 0, stores do nothing
//                                     (or report the error the range calls for)
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "data/variables_env.h"

class Game_State;
class Game_Database;
class VarMapLink;
class VarCharacter;

// Range starts, for callers that build addresses.
namespace varaddr {
constexpr int kMapSelf = 1000000;
constexpr int kCallerMapSelf = 1100000;
constexpr int kOldCommonSelf = 1500000;
constexpr int kCallerCommonSelf = 1600000;
constexpr int kTables = 2000000;
constexpr int kStrings = 3000000;
constexpr int kRandom = 8000000;
constexpr int kSystemVariables = 9000000;
constexpr int kMapEventInfo = 9100000;
constexpr int kPartyInfo = 9180000;
constexpr int kCallerInfo = 9190000;
constexpr int kSystemStrings = 9900000;
constexpr int kCommonSelf = 15000000;
constexpr int kUserDb = 1000000000;
constexpr int kVariableDb = 1100000000;
constexpr int kSystemDb = 1300000000;

// A map event's own place of a range: base (kMapSelf for its self variables,
// kMapEventInfo for its character values) + 10 x event id + the last digit
// of `address`. A place past the int range (an event made at run time takes
// any id; from about 214,000,000 up) is the last int, which lies past every
// range: it reads 0 and takes nothing, as the places of ids from 140,000,000
// up already do.
constexpr int OwnPlace(int base, int eventId, int address) {
    const int64_t place = int64_t{base} + int64_t{10} * eventId + address % 10;
    return place > INT32_MAX ? INT32_MAX : place < INT32_MIN ? INT32_MIN : static_cast<int>(place);
}
}  // namespace varaddr

// True when the address names a number, false when it names a string: the
// string places are 1,600,005-1,600,009, 3,000,000-3,999,999, 9,100,000-9,199,999
// ending in 9, 9,900,000-9,999,999, common-event self slots 5..9, and database
// cells whose item is not a numeric item of an existing type.
bool IsNumberVariable(int address);

// The self variables of one map's events: event e's slot s is the map-event
// self variable 1,000,000 + 10 × e + s (slots 0..9, events 0..9,999). An event
// holds the slots up to the highest one stored.
//
// The slots are kept compactly, as a save holds them: the events go in blocks
// of kBlockEvents, and a block whose events hold slots keeps them all in one
// vector, in event order, with the place of each event's first slot (two
// bytes an event). A block of events without slots keeps nothing. So a slot
// costs its four bytes, an event of a block that holds slots two more, and a
// map whose event 9,999 alone holds a value some 600 bytes.
class MapSelfVariables {
public:
    static constexpr size_t kMaxEvents = 10000;
    static constexpr size_t kMaxSlots = 10;
    static constexpr size_t kBlockEvents = 256;

    // Events in the list (the last one stored, and the empty ones before it).
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Event e's slots (none when it holds none or lies past the list). Valid
    // until a slot of this block is added or the list shrinks.
    std::span<const int> Slots(size_t e) const;
    // Event e's slot s, or null when the event does not hold it. Valid until
    // a slot of the event's block is added or the list shrinks (a store into
    // a slot that exists moves nothing).
    int* Cell(size_t e, size_t s) {
        const size_t b = e / kBlockEvents;
        if (e >= size_ || b >= blocks_.size() || blocks_[b].starts.empty()) return nullptr;
        Block& block = blocks_[b];
        const size_t i = e % kBlockEvents;
        const size_t first = block.starts[i];
        const size_t end = i + 1 < kBlockEvents ? block.starts[i + 1] : block.values.size();
        return first + s < end ? block.values.data() + first + s : nullptr;
    }
    // Event e's slots, made to hold at least `count` (new ones 0, count at
    // most kMaxSlots); the list grows to hold the event. e below kMaxEvents.
    std::span<int> Grow(size_t e, size_t count);
    // The list holds n events: those past n go, new ones hold no slots.
    void Resize(size_t n);
    // Event e (below size()) holds exactly `count` slots, all 0 (none: the
    // event holds none).
    std::span<int> Assign(size_t e, size_t count);
    // Drops the empty events at the end of the list.
    void TrimEmptyEnd();
    // Same events with the same slots.
    bool operator==(const MapSelfVariables& other) const;

    // The save reader's way in: block b (events b × kBlockEvents on, below
    // size()) takes `counts` (the slots of each of its events, kBlockEvents of
    // them) and `values` (their slots in event order). The block held none.
    void PutBlock(size_t b, const uint8_t* counts, const int* values, size_t valueCount);
    // Bytes a block holding `values` slots takes (for the save reader's count).
    static int64_t BlockBytes(int64_t values);

private:
    struct Block {
        std::vector<uint16_t> starts;  // kBlockEvents entries, or none: no event of the block holds slots
        std::vector<int> values;       // the slots of the block's events, in event order
    };
    // Event e's slots become `count` (at least one), new ones 0.
    std::span<int> SetCount(size_t e, size_t count, bool clear);

    size_t size_ = 0;
    std::vector<Block> blocks_;  // up to the last block that holds slots
};

class Game_Variables {
public:
    // Builds the store for the live game state and runs Reset.
    Game_Variables();
    // A store that belongs with the given game state (snapshots); null means
    // the live game state, looked up at each use.
    explicit Game_Variables(Game_State* state);
    Game_Variables(const Game_Variables&) = default;
    // Copies every member. Tables and common-event number vectors whose sizes
    // agree are copied into the existing storage, so cell addresses stay put.
    Game_Variables& operator=(const Game_Variables& other);
    ~Game_Variables();

    // Takes over everything a store read from a save holds (a live load: the
    // snapshot's store). Tables and common-event number vectors whose sizes
    // agree keep their storage (as operator=); the game-state link stays.
    void TakeLoaded(Game_Variables&& loaded);

    // Empties everything but deferredIds; sizes the ten tables from the data
    // counts of system-database types 14..23 (only with at least 16 system
    // types) and gives every common event 100 numbers and 5 empty strings.
    void Reset();

    // The integer cell behind an address, or null: database numeric cells, table
    // cells, 1,600,000-1,600,099 of the given common event, and the number slots
    // of 15,000,000-15,999,999. Valid until the storage is resized (Reset, a
    // load that grows a table, an assignment with other sizes).
    int* NumberPointer(int address, int commonEventIndex);

    // The second argument is accepted and ignored. variableDb, when given,
    // replaces the live variable database for the 1,100,000,000 range only.
    int GetNumber(int address, int unused = 0, Game_Database* variableDb = nullptr);
    void SetNumber(int address, int value, Game_Database* variableDb = nullptr);
    std::string GetString(int address, int unused = 0, Game_Database* variableDb = nullptr);
    void SetString(int address, const std::string& text, Game_Database* variableDb = nullptr);

    // Appends to a string variable or a common-event string slot in place (the
    // store grows as SetString grows it; the text is cut at the longest string).
    // False, changing nothing, for any other address or while the watch log
    // runs: the caller then stores the joined text with SetString.
    bool AppendString(int address, std::string_view text);
    // True when AppendString would append in place; with refuseErrorText not
    // when the stored text is the error text "<<ERROR>>".
    bool CanAppendString(int address, bool refuseErrorText) const;
    // Bytes held by a string variable or common-event string slot (0 for others).
    size_t StoredLength(int address) const;

    // Test-play watch log of number stores (see ValWatchList).
    void LogValWatch(int first, int last, const int* value);

    // GetNumber and SetNumber for the two ranges scripts use most, the
    // variable tables and the common-event self numbers, with the same
    // results. False when the address lies elsewhere, or for a store that
    // reports something or is watched: then nothing was changed and the
    // caller goes through GetNumber / SetNumber.
    bool TryGetPlainNumber(int address, int* value);
    bool TrySetPlainNumber(int address, int value);
    // True when TrySetPlainNumber would store at the address (changing
    // nothing now), with the cell it would write (null: the store keeps
    // nothing, as for a self number of a common event the store lacks).
    bool PlainNumberStoreCell(int address, int** cell);
    // Common event c's self number s, null when the store has none.
    int* CommonSelfCell(size_t c, size_t s) {
        return c < commonSelfNumbers.size() && s < commonSelfNumbers[c].size() ? &commonSelfNumbers[c][s] : nullptr;
    }

    // System variables 0..159 (system_vars.cpp). Reads above 159 give -1, a
    // store without a game state reads 0; writes above 150 are ignored.
    int GetSystemVariable(int n);
    void SetSystemVariable(int n, int value);

    // The variables block of a save body, through SaveStream (variables_save.cpp).
    // WriteSave always returns true. ReadSave returns false on a damaged or
    // truncated block; what was read before the failure stays.
    bool WriteSave();
    bool ReadSave(bool restoreSeed);

    // The game state that system variables of this store read and write.
    Game_State* State() const;
    // True for the store of the running game (its game state is the live one).
    bool IsLive() const;

    // The map and characters that a store which is not the live one reaches
    // through the map-event self variables and the map-event and party
    // information (a snapshot's store: the save's map and party). Not owned;
    // null: none. The live store always reaches the running map's.
    VarMapLink* savedMapLink = nullptr;

    Game_State* gameState = nullptr;  // null: the live Game_State
    int oneShotMapId = -1;            // map for the next map-event self access; -1 unset
    // A store read from a save without taking its seed (a snapshot) keeps the
    // seed the save held and writes it back; otherwise the writer stores the
    // running generator's state.
    uint8_t holdsSavedSeed = 0;
    int32_t savedSeed = 0;
    // [map]: its events' self variables; grows on store.
    std::vector<MapSelfVariables> mapSelfValues;
    // Exactly 10 after Reset: 0 normal variables, 1..9 spare sets. Stores never grow them.
    std::vector<std::vector<int>> variableTables;
    std::vector<std::string> stringVariables;  // grows on store
    std::vector<std::vector<int>> commonSelfNumbers;          // [ce][100]
    std::vector<std::vector<std::string>> commonSelfStrings;  // [ce][5]: slots 5..9
    // Addresses whose stored text still awaits special-character expansion,
    // with a flag byte; kept by the interpreter's string store; not cleared by Reset.
    std::unordered_map<int, uint8_t> deferredIds;
    // Counts the games this store has held: Reset, TakeLoaded and an
    // assignment start another. A run that outlives its game (a text entry
    // ended by a new game or a load) checks it and stores nothing.
    uint32_t gameGeneration = 0;

private:
    int MapOf(int oneShotMapId) const;
    // The map link this store reaches: the running map's for the live store,
    // savedMapLink for any other.
    VarMapLink* MapLink() const;
    VarCharacter* FindCharacter(bool party, int who) const;
    std::string* StringPlace(int address);
    int GetDatabaseNumber(int address, Game_Database* variableDb);
    void SetDatabaseNumber(int address, int value, Game_Database* variableDb);
    std::string GetDatabaseString(int address, Game_Database* variableDb);
    void SetDatabaseString(int address, const std::string& text, Game_Database* variableDb);
    int GetCharacterNumber(bool party, int who, int field);
    void SetCharacterNumber(bool party, int who, int field, int value);
    std::string GetCharacterString(bool party, int who);
    void SetCharacterString(bool party, int who, const std::string& text);
};

// The live store. Built and destroyed by InitGlobals()/ShutdownGlobals() in the
// global order (before the databases and Game_State); tests may rebuild it.
extern std::unique_ptr<Game_Variables> gGameVariables;
// Reports (the first time in a run) that a text was cut to the longest string.
void ReportStringCut(int address);

void CreateLiveVariables();       // (re)builds the live store
// The live store; builds it on first use when missing.
inline Game_Variables& LiveVariables() {
    if (!gGameVariables) [[unlikely]]
        CreateLiveVariables();
    return *gGameVariables;
}
void DestroyLiveVariables();

// System strings (9,900,000 + n) always act on the live game state and the
// running system (system_vars.cpp). Reads outside 1..76 and unlisted numbers give
// an empty string; writes outside 10..68 and unlisted numbers do nothing.
std::string GetSystemString(int n);
void SetSystemString(int n, std::string text);

// Watched addresses of the test-play watch log, in order (filled by the
// interpreter's debug-text command).
extern std::vector<int> ValWatchList;

inline bool Game_Variables::TryGetPlainNumber(int id, int* value) {
    if (id >= varaddr::kTables && id < varaddr::kStrings) {
        const size_t t = static_cast<size_t>((id - varaddr::kTables) / 100000);
        const size_t i = static_cast<size_t>(id % 100000);
        oneShotMapId = -1;
        *value = t < variableTables.size() && i < variableTables[t].size() ? variableTables[t][i] : 0;
        return true;
    }
    if (id >= varaddr::kCommonSelf && id < 16000000) {
        const int s = id % 100;
        const int* cell = s >= 5 && s <= 9 ? nullptr
                                           : CommonSelfCell(static_cast<size_t>((id % 1000000) / 100),
                                                            static_cast<size_t>(s));
        oneShotMapId = -1;
        *value = cell ? *cell : 0;
        return true;
    }
    return false;
}

// True while the test-play watch log records number stores.
inline bool ValWatchOn() { return ValWatchSink && !ValWatchList.empty(); }

inline bool Game_Variables::PlainNumberStoreCell(int id, int** cell) {
    *cell = nullptr;
    if (ValWatchOn()) return false;
    if (id >= varaddr::kTables && id < varaddr::kStrings) {
        const size_t t = static_cast<size_t>((id - varaddr::kTables) / 100000);
        const size_t i = static_cast<size_t>(id % 100000);
        if (t >= variableTables.size() || i >= variableTables[t].size()) return false;
        *cell = &variableTables[t][i];
        return true;
    }
    if (id >= varaddr::kCommonSelf && id < 16000000) {
        const int s = id % 100;
        if (s >= 5 && s <= 9) return false;
        *cell = CommonSelfCell(static_cast<size_t>((id % 1000000) / 100), static_cast<size_t>(s));
        return true;
    }
    return false;
}

inline bool Game_Variables::TrySetPlainNumber(int id, int value) {
    int* cell;
    if (!PlainNumberStoreCell(id, &cell)) return false;
    oneShotMapId = -1;
    if (cell) *cell = value;
    return true;
}

// ---------------------------------------------------------------------------
// Database side of the store (variables_db.cpp; owned by the database code).
// kind: 0 user database, 1 variable database, 2 system database. db: an explicit
// database to use instead of the live one of that kind (only the variable
// database is ever overridden), or null for the live one.
namespace vardb {
constexpr int kUser = 0;
constexpr int kVariable = 1;
constexpr int kSystem = 2;
int TypeCount(int kind);
int DataCount(int kind, Game_Database* db, int type);  // -1 when the type is missing
void SetDataCount(int kind, Game_Database* db, int type, int count);  // reports its own errors
// Reads report their own errors; a number read of a failed cell gives 0,
// a string read "<<ERROR>>".
int ReadNumber(int kind, Game_Database* db, int type, int data, int item);
std::string ReadString(int kind, Game_Database* db, int type, int data, int item);
// False when the cell cannot take the value (wrong item kind, missing cell).
bool WriteNumber(int kind, Game_Database* db, int type, int data, int item, int value);
bool WriteString(int kind, Game_Database* db, int type, int data, int item, const std::string& text);
// True when the type exists, the item exists and its code is 1000..1999.
bool IsNumericItem(int kind, int type, int item);
int* NumberCellPointer(int kind, int type, int data, int item);  // null unless numeric and present
}  // namespace vardb

// ---------------------------------------------------------------------------
// What the store needs of the map and its characters. The map subsystem installs
// an implementation with SetVariableMapLink; without one there is no map (id -1)
// and no characters.
class VarCharacter {
public:
    virtual ~VarCharacter() = default;
    virtual int HalfTileX() const = 0;  // positions in half-tiles
    virtual int HalfTileY() const = 0;
    virtual void SetHalfTileX(int v) = 0;
    virtual void SetHalfTileY(int v) = 0;
    virtual int Height() const = 0;
    virtual void SetHeight(int v) = 0;
    virtual bool HasOptionByte() const = 0;   // the option-byte list is not empty
    virtual int OptionByte() const = 0;       // its first entry, 0..255
    virtual void SetOptionByte(uint8_t v) = 0;  // the first entry (grows an empty list)
    virtual int Direction() const = 0;        // numpad digit
    virtual void SetDirection(int d) = 0;
    virtual bool EightDirections() const = 0;
    virtual int PixelOffsetX() const = 0;
    virtual int PixelOffsetY() const = 0;
    virtual void MoveByPixels(int dx, int dy) = 0;
    virtual std::string GraphicName() const = 0;
    virtual void SetGraphic(const std::string& name) = 0;
    virtual void Refresh(int mode) = 0;       // map events only (Game_Event::Refresh)
};

class VarMapLink {
public:
    virtual ~VarMapLink() = default;
    virtual int CurrentMapId() = 0;                    // -1: no map
    virtual VarCharacter* MapEvent(int eventId) = 0;   // null when absent
    virtual VarCharacter* PartyMember(int member) = 0; // 0 player, 1..n followers; null past n
    // Map scroll for system variables 104/105: width and height in tiles
    // (0 with no map), looping flags, scroll in quarter pixels.
    virtual int MapWidth() { return 0; }
    virtual int MapHeight() { return 0; }
    virtual bool LoopsHorizontally() { return false; }
    virtual bool LoopsVertically() { return false; }
    virtual int ScrollX() { return 0; }
    virtual int ScrollY() { return 0; }
    virtual void SetScrollX(int) {}
    virtual void SetScrollY(int) {}
    virtual bool PlayerIsMoving() { return false; }
};
// The link is not owned; pass null to remove it.
void SetVariableMapLink(VarMapLink* link);
VarMapLink* GetVariableMapLink();

// Number of common events of the current common-event table (sizes the
// common-event self variables). Installed by the common-event table; 0 without.
using CommonEventCountFn = int (*)();
void SetCommonEventCountSource(CommonEventCountFn fn);
int VarCommonEventCount();
