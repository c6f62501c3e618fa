// Common events: event scripts that belong to the whole game, their table
// (index = id), the loader of CommonEvent.dat and the import of single
// ".common" files.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "data/records.h"

struct Data_CommonEvent {
    int32_t id = 0;                 // index in the table
    std::string name;
    std::u16string nameWide;        // not cleared by Reset
    // Low nibble: start kind (1 auto-run, 2 parallel while the condition holds,
    // 3 parallel always, other: called only). High nibble: comparison of the
    // condition variable v with conditionValue c (0 v>c, 1 v>=c, 2 v==c, 3 v<=c,
    // 4 v<c, 5 v!=c, 6 (v & c) == c, 7..15 never true).
    uint8_t startCondition = 0x20;
    int32_t conditionVar = 2000000; // variable address
    int32_t conditionValue = 0;     // plain number
    uint8_t heldByte1 = 0;          // held and copied
    uint8_t heldByte2 = 0;
    Data_CommandList commands;      // one command of code 0 until read
    std::string memo;               // descriptive text, held and copied
    int32_t format = 0;             // format of the file the record came from
    int32_t returnSlot = -1;        // self-variable slot 0..99 a call returns; -1 none

    int StartKind() const { return startCondition & 0x0F; }
    int Comparison() const { return startCondition >> 4; }
    // True when v compares true against conditionValue by the high nibble.
    bool ConditionHolds(int32_t v) const;

    // The defaults above; a default command (code 0) is put in front of the commands.
    void Reset();
    // Reads one record (layout in docs/formats.md): Reset, then the fields; the
    // command list is replaced (never appended to) and ends with code -1.
    bool Read(DataFileStream& s);
    void Write(DataFileWriter& w, bool withExtraBytes) const;
};

struct Data_CommonEventTable {
    // A deque so that records stay where they are while the table grows.
    std::deque<Data_CommonEvent> records = std::deque<Data_CommonEvent>(1);
    int32_t format = 0;             // format of the loaded CommonEvent.dat
    int32_t counter1 = 0;
    int32_t counter2 = 0;
    int32_t counter3 = 0;

    int Size() const { return static_cast<int>(records.size()); }
    // Exactly count records (new ones default, surplus removed from the end);
    // every id becomes its index.
    void Resize(int count);
    // Loads CommonEvent.dat from a path inside the game folder. A missing or
    // damaged file shows its message and returns false; the table is then left
    // as it was. The second text and the integer are kept for the callers'
    // signature. Rebuilds the name index.
    bool LoadFile(const std::string& path, const std::string& dataFolder = {}, int unused = 0);
};

// The game's common-event table, and the second table the start-up builds
// (kept for the editor's tooling; the player reads the first).
namespace commonevents_detail {
extern Data_CommonEventTable* gTable;  // the table Get made, or null
Data_CommonEventTable& Create();
}  // namespace commonevents_detail
inline Data_CommonEventTable& CommonEventTable() {
    Data_CommonEventTable* t = commonevents_detail::gTable;
    if (!t) [[unlikely]]
        return commonevents_detail::Create();
    return *t;
}
Data_CommonEventTable& SecondCommonEventTable();
void ResetCommonEventTables();

// Common-event name -> id for every record with a non-empty name (of two equal
// names the later record wins).
std::unordered_map<std::string, int>& CommonEventIdByName();
void RebuildCommonEventNameIndex();
// ".common" file -> index of the first common event imported from it, keyed by
// CommonFileKey so that one file is one import however its name is written.
std::unordered_map<std::string, int>& CommonFileTable();
// The key of a ".common" file name (relative to the game folder) in
// CommonFileTable: the file as the path guard resolves it ("./", "a/../",
// doubled separators and "\" normalised; a loose file by its real path, so
// other letter case finds the same file; an archived one by its folded name).
// A refused name is its own key.
std::string CommonFileKey(std::string_view name);
// Forgets every ".common" import: the table goes back to the records it held
// before the first one (imports only append) and the file index is emptied,
// so the two never disagree whether or not CommonEvent.dat is read again.
void DropImportedCommonEvents();

// Reads the common events of a ".common" file (a name inside the game folder,
// no parent steps) into the table from index `start` on. Returns the number
// read, or -1 (after an error box) when the name is refused, the file is missing
// or it is no common-event file or is damaged; nothing is added then.
int ImportCommonEventFile(const std::string& path, int start);

// The signatures of ".common" files: texts in the game's code page, or UTF-8.
inline constexpr int32_t kCommonFileSignature = 0x030C386C;
inline constexpr int32_t kCommonFileSignatureUtf8 = 0x030C386D;
