/*
 * Holds the process-wide common-event tables, created on first access, and turns single event
 * records into bytes and back. The inline accessor in the header reads a cached pointer that must
 * follow each creation or reset of the tables. Imported events sit behind the game's own records,
 * and a file index remembers where each import starts, so they can be cut off again. The name
 * index is separate state that has to be rebuilt after the records change.
 */
#include "data/common_events.h"

#include "platform/kit_file.h"

#include <memory>

namespace {

constexpr uint8_t kRecordStart = 0xA0;
constexpr uint8_t kRecordEnd = 0xA1;

struct Tables {
    Data_CommonEventTable first;
    Data_CommonEventTable second;
    std::unordered_map<std::string, int> idByName;
    std::unordered_map<std::string, int> commonFiles;
};

// Never destroyed: the inline accessor keeps a pointer into the tables, which
// must not outlive them (a table replaced by ResetCommonEventTables is
// destroyed after the pointer has moved to the new one).
std::unique_ptr<Tables>& Instance() {
    static auto* const instance = new std::unique_ptr<Tables>();
    return *instance;
}

Tables& Get() {
    auto& p = Instance();
    if (!p) {
        p = std::make_unique<Tables>();
        // Set together with the creation, whichever accessor comes first, so that the inline
        // accessor takes its short path from then on.
        commonevents_detail::gTable = &p->first;
    }
    return *p;
}

}  // namespace

bool Data_CommonEvent::ConditionHolds(int32_t v) const {
    const int32_t c = conditionValue;
    switch (Comparison()) {
        case 0: return v > c;
        case 1: return v >= c;
        case 2: return v == c;
        case 3: return v <= c;
        case 4: return v < c;
        case 5: return v != c;
        // True when all bits of c are set in v: v = 6 with c = 2 holds, v = 4 with c = 2 does not,
        // and c = 0 holds for any v.
        case 6: return (v & c) == c;
        default: return false;
    }
}

void Data_CommonEvent::Reset() {
    id = 0;
    name.clear();
    startCondition = 0x20;
    heldByte1 = 0;
    heldByte2 = 0;
    conditionVar = 2000000;
    conditionValue = 0;
    commands.PushFront(Data_EventCommand());
    memo.clear();
    returnSlot = -1;
    format = 0;
}

bool Data_CommonEvent::Read(DataFileStream& s) {
    Reset();
    uint8_t marker = 0;
    if (!s.ReadU8(marker)) return false;
    if (marker != kRecordStart) return s.Fail();
    // The stored id is read only to get past it. The record keeps id 0 from Reset until its owner
    // numbers it.
    int32_t ignoredId = 0, var = 0, value = 0, slot = 0, count = 0;
    std::string nm, text;
    uint8_t cond = 0, b1 = 0, b2 = 0;
    if (!s.ReadInt32(ignoredId) || !s.ReadText(nm) || !s.ReadU8(cond) || !s.ReadInt32(var) ||
        !s.ReadInt32(value) || !s.ReadU8(b1) || !s.ReadU8(b2) || !s.ReadInt32(slot))
        return false;
    if (slot < -1 || slot > 99) return s.Fail();
    // A command is at least eight bytes.
    if (!s.ReadCount(count, 1 << 24, 8)) return false;
    if (count < 1) return s.Fail();
    Data_CommandList list;
    if (!list.Read(s, count)) return false;
    // Whatever the last command was, its code and argument 0 become the end code. The index is
    // valid because the count is at least 1.
    list.SetCode(count - 1, kEndOfListCode);
    if (!s.ReadText(text) || !s.ReadU8(marker)) return false;
    if (marker != kRecordEnd) return s.Fail();
    // Fields are taken over only after the end marker matched, so a damaged record leaves the
    // defaults set by Reset instead of a mixture.
    name = std::move(nm);
    startCondition = cond;
    conditionVar = var;
    conditionValue = value;
    heldByte1 = b1;
    heldByte2 = b2;
    returnSlot = slot;
    commands = std::move(list);
    memo = std::move(text);
    return true;
}

void Data_CommonEvent::Write(DataFileWriter& w, bool withExtraBytes) const {
    w.WriteU8(kRecordStart);
    w.WriteInt32(id);
    w.WriteText(name);
    w.WriteU8(startCondition);
    w.WriteInt32(conditionVar);
    w.WriteInt32(conditionValue);
    w.WriteU8(heldByte1);
    w.WriteU8(heldByte2);
    // Read refuses a slot outside -1..99, so such a value is written as -1 to keep the record
    // readable.
    w.WriteInt32(returnSlot < -1 || returnSlot > 99 ? -1 : returnSlot);
    WriteCommandList(w, commands, withExtraBytes);
    w.WriteText(memo);
    w.WriteU8(kRecordEnd);
}

void Data_CommonEventTable::Resize(int count) {
    if (count < 0) count = 0;
    records.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) records[static_cast<size_t>(i)].id = i;
}

Data_CommonEventTable* commonevents_detail::gTable = nullptr;
Data_CommonEventTable& commonevents_detail::Create() { return Get().first; }
Data_CommonEventTable& SecondCommonEventTable() { return Get().second; }
void ResetCommonEventTables() {
    // The pointer is cleared before the assignment destroys the old tables, so it does not refer
    // to a destroyed table. References obtained earlier from any of the accessors become invalid
    // here.
    commonevents_detail::gTable = nullptr;
    Instance() = std::make_unique<Tables>();
    commonevents_detail::gTable = &Instance()->first;
}

std::unordered_map<std::string, int>& CommonEventIdByName() { return Get().idByName; }
std::unordered_map<std::string, int>& CommonFileTable() { return Get().commonFiles; }

std::string CommonFileKey(std::string_view name) {
    KitResolvedPath r;
    if (KitResolveGamePath(GameFolder() + std::string(name), &r) != KitPathError::None) return std::string(name);
    // The two prefixes keep a loose file and an archived one apart even if their names are equal.
    if (r.exists) return "file:" + r.host;
    return "member:" + KitFoldFileName(r.relative);
}

void DropImportedCommonEvents() {
    auto& files = CommonFileTable();
    // Everything from the lowest import start onwards was imported. With imports at 200 and 230
    // the table shrinks to 200 records.
    int first = -1;
    for (const auto& [key, start] : files)
        if (first < 0 || start < first) first = start;
    files.clear();
    Data_CommonEventTable& table = CommonEventTable();
    // Covers both no import at all and a table that is already shorter, which Resize would
    // otherwise lengthen.
    if (first < 0 || first >= table.Size()) return;
    table.Resize(first);
    // The old index may still name records that have just been removed.
    RebuildCommonEventNameIndex();
}

void RebuildCommonEventNameIndex() {
    auto& index = CommonEventIdByName();
    // Emptied first, so names of removed or renamed records do not linger.
    index.clear();
    const auto& records = CommonEventTable().records;
    for (size_t i = 0; i < records.size(); ++i)
        if (!records[i].name.empty()) index[records[i].name] = static_cast<int>(i);  // a later equal name wins
}
