// The variable store: address decoding for the four accessors, the classifier
// and the cell resolver. System variables and strings live in system_vars.cpp,
// the save block in variables_save.cpp, database access in variables_db.cpp.
#include "data/variables.h"

#include <algorithm>

#include "catalogue/catalogue.h"
#include "base/errors.h"
#include "base/format.h"
#include "base/intmath.h"
#include "data/run_state.h"
#include "data/game_state.h"
#include "data/limits.h"
#include "data/variables_env.h"

std::unique_ptr<Game_Variables> gGameVariables;
// Addresses whose stores are logged. While the list is empty or ValWatchSink is unset nothing is
// logged, and CanAppendString can allow appending in place.
std::vector<int> ValWatchList;

// ---- MapSelfVariables -------------------------------------------------------------------

std::span<const int> MapSelfVariables::Slots(size_t e) const {
    // Events are grouped in blocks that share one values vector. An event's slots run from its own
    // start to the next event's start, or to the end of values for the last event of the block.
    // With starts beginning 0, 3, 3, event 0 owns values 0 to 2 and event 1 owns none. A block
    // whose starts are empty holds no slots at all.
    const size_t b = e / kBlockEvents;
    if (e >= size_ || b >= blocks_.size() || blocks_[b].starts.empty()) return {};
    const Block& block = blocks_[b];
    const size_t i = e % kBlockEvents;
    const size_t first = block.starts[i];
    const size_t end = i + 1 < kBlockEvents ? block.starts[i + 1] : block.values.size();
    return {block.values.data() + first, end - first};
}

// Gives event e exactly count slots and shifts the slots of the later events in its block. Added
// slots are zero; clear zeroes the kept ones too. Starts are 16-bit offsets, so the slots of one
// block must fit in 65,535; both callers cap count at kMaxSlots. Spans and cell pointers into the
// same block taken earlier can be stale afterwards.
std::span<int> MapSelfVariables::SetCount(size_t e, size_t count, bool clear) {
    const size_t b = e / kBlockEvents;
    // Blocks skipped on the way to b stay without starts and cost only their entry.
    if (blocks_.size() <= b) blocks_.resize(b + 1);
    Block& block = blocks_[b];
    if (block.starts.empty()) block.starts.assign(kBlockEvents, 0);
    const size_t i = e % kBlockEvents;
    const size_t first = block.starts[i];
    const size_t end = i + 1 < kBlockEvents ? block.starts[i + 1] : block.values.size();
    const size_t had = end - first;
    if (count > had) {
        const size_t more = count - had;
        block.values.insert(block.values.begin() + static_cast<std::ptrdiff_t>(end), more, 0);
        // Later starts move by the inserted amount: with starts 0, 3, 3, two slots for event 1 go
        // in at 3 and event 2 then starts at 5.
        for (size_t k = i + 1; k < kBlockEvents; ++k) block.starts[k] = static_cast<uint16_t>(block.starts[k] + more);
    } else if (count < had) {
        const size_t fewer = had - count;
        block.values.erase(block.values.begin() + static_cast<std::ptrdiff_t>(first + count),
                           block.values.begin() + static_cast<std::ptrdiff_t>(end));
        for (size_t k = i + 1; k < kBlockEvents; ++k) block.starts[k] = static_cast<uint16_t>(block.starts[k] - fewer);
    }
    // Taken only now, because the insert above may have moved the values to a new buffer.
    int* p = block.values.data() + first;
    if (clear) std::fill(p, p + count, 0);
    // Empty blocks at the end are dropped as well, so the last block has starts. TrimEmptyEnd
    // indexes them without a check.
    if (block.values.empty()) {
        // No event of the block holds slots any more: it keeps nothing.
        block = Block();
        while (!blocks_.empty() && blocks_.back().starts.empty()) blocks_.pop_back();
        return {};
    }
    return {p, count};
}

// Makes event e exist with at least count slots, keeping the values it has. It never shrinks: an
// event with more slots than asked returns all of them. Above kMaxSlots the span is shorter than
// the request, so a caller may index it only below that limit.
std::span<int> MapSelfVariables::Grow(size_t e, size_t count) {
    if (size_ <= e) size_ = e + 1;
    count = std::min(count, kMaxSlots);
    const size_t had = Slots(e).size();
    if (had >= count) {
        // With no slots this branch is reached only for a count of 0, where there is no first cell
        // to point at.
        int* first = had == 0 ? nullptr : Cell(e, 0);
        return {first, had};
    }
    return SetCount(e, count, false);
}

// Unlike Grow, this sets the exact count, zeroes every slot and refuses an event past the end with
// an empty span.
std::span<int> MapSelfVariables::Assign(size_t e, size_t count) {
    if (e >= size_) return {};
    return SetCount(e, std::min(count, kMaxSlots), true);
}

// Growing changes only the event count, since events without slots need no block. Shrinking has to
// remove the slots past n; otherwise a later growth would bring their old values back.
void MapSelfVariables::Resize(size_t n) {
    if (n >= size_) {
        size_ = n;
        return;
    }
    size_ = n;
    const size_t b = n / kBlockEvents, i = n % kBlockEvents;
    if (blocks_.size() > b + 1) blocks_.resize(b + 1);
    if (b < blocks_.size()) {
        Block& block = blocks_[b];
        // n falls on a block boundary, so block b lies wholly past the end.
        if (i == 0) {
            blocks_.resize(b);
        } else if (!block.starts.empty()) {
            // Events past n go with their slots.
            const uint16_t cut = block.starts[i];
            // The first removed event's start is the number of values to keep. Setting the removed
            // events' starts to that same value makes each of them empty.
            block.values.resize(cut);
            for (size_t k = i; k < kBlockEvents; ++k) block.starts[k] = cut;
            if (block.values.empty()) block = Block();
        }
    }
    while (!blocks_.empty() && blocks_.back().starts.empty()) blocks_.pop_back();
}

void MapSelfVariables::TrimEmptyEnd() {
    // The last block that holds slots holds the last event that does.
    size_t n = 0;
    if (!blocks_.empty()) {
        const size_t b = blocks_.size() - 1;
        const Block& block = blocks_[b];
        // Walks back over events whose start equals the value count, as neither they nor those
        // after them own a slot. With 5 values and starts 0, 3, 5, 5 and so on it stops at i = 2,
        // so event 1 is the last one kept in this block.
        size_t i = kBlockEvents;
        while (i > 0 && block.starts[i - 1] == block.values.size()) --i;
        n = std::min(size_, b * kBlockEvents + i);
    }
    Resize(n);
    // A fresh vector gives the buffer back, which resizing to zero would not do.
    if (size_ == 0) blocks_ = std::vector<Block>();
}

// Slot counts matter as well as values: an event with one zero slot differs from an event with
// none, though both read as 0.
bool MapSelfVariables::operator==(const MapSelfVariables& other) const {
    if (size() != other.size()) return false;
    for (size_t e = 0; e < size(); ++e) {
        const std::span<const int> a = Slots(e), b = other.Slots(e);
        if (!std::equal(a.begin(), a.end(), b.begin(), b.end())) return false;
    }
    return true;
}

// Replaces block b from packed data. counts must have kBlockEvents entries that add up to
// valueCount; nothing here checks it. The running total gives the starts: counts 3, 0, 2 become
// starts 0, 3, 3. The event count is not touched, so the caller has to set it through Resize or
// Grow. With no values the block is left as it was.
void MapSelfVariables::PutBlock(size_t b, const uint8_t* counts, const int* values, size_t valueCount) {
    if (valueCount == 0) return;
    if (blocks_.size() <= b) blocks_.resize(b + 1);
    Block& block = blocks_[b];
    block.starts.resize(kBlockEvents);
    size_t at = 0;
    for (size_t k = 0; k < kBlockEvents; ++k) {
        block.starts[k] = static_cast<uint16_t>(at);
        at += counts[k];
    }
    block.values.assign(values, values + valueCount);
}

int64_t MapSelfVariables::BlockBytes(int64_t values) {
    // The block's entry, its starts and slots, and the allocator's share of the two.
    return static_cast<int64_t>(sizeof(Block) + kBlockEvents * sizeof(uint16_t) + 32) +
           values * static_cast<int64_t>(sizeof(int));
}

namespace {

// The answer of string reads on addresses that hold no string. A script can store this text again,
// so CanAppendString is able to look for it.
const char* const kErrorText = "<<ERROR>>";

// Not owned here. It serves the live store; a save's store uses its own savedMapLink.
VarMapLink* gMapLink = nullptr;
CommonEventCountFn gCommonEventCount = nullptr;

void Report(std::string_view l1, std::string_view l2 = {}, std::string_view l3 = {}) {
    varenv::ReportError(l1, l2, l3);
}

std::string Location() { return EventLocationText(); }

}  // namespace

// A text cut to the longest string, reported the first time.
void ReportStringCut(int id) {
    if (limits::FirstReport(limits::Kind::StringLength))
        Report(limits::StringCutText(id), Location());
}

namespace {

// Database kind and cell of an address in one of the three database ranges.
struct DbCell {
    int kind;
    int type;
    int data;
    int item;
};

// Splits an address into kind, type (millions), data (hundreds) and item (last two digits). The
// base plus 3,012,045 is type 3, data 120, item 45. Each range spans 100,000,000, so type stays
// within 0..99, data within 0..9,999 and item within 0..99. On false, out is not written.
bool DecodeDb(int id, DbCell* out) {
    int base;
    int kind;
    if (id >= varaddr::kUserDb && id < varaddr::kUserDb + 100000000) {
        base = varaddr::kUserDb;
        kind = vardb::kUser;
    } else if (id >= varaddr::kVariableDb && id < varaddr::kVariableDb + 100000000) {
        base = varaddr::kVariableDb;
        kind = vardb::kVariable;
    } else if (id >= varaddr::kSystemDb && id < varaddr::kSystemDb + 100000000) {
        base = varaddr::kSystemDb;
        kind = vardb::kSystem;
    } else {
        return false;
    }
    int rel = id - base;
    *out = DbCell{kind, rel / 1000000, (rel % 1000000) / 100, rel % 100};
    return true;
}

}  // namespace

void SetVariableMapLink(VarMapLink* link) { gMapLink = link; }
VarMapLink* GetVariableMapLink() { return gMapLink; }
void SetCommonEventCountSource(CommonEventCountFn fn) { gCommonEventCount = fn; }
// A negative count becomes 0, because Reset converts the result to size_t for its table sizes.
int VarCommonEventCount() { return gCommonEventCount ? std::max(0, gCommonEventCount()) : 0; }

// The constructor runs Reset, which sizes the tables from the common-event count and the system
// database. Both have to be in place first, or the tables come out empty.
void CreateLiveVariables() { gGameVariables = std::make_unique<Game_Variables>(); }
void DestroyLiveVariables() { gGameVariables.reset(); }

// ---------------------------------------------------------------------------

bool IsNumberVariable(int id) {
    // These five addresses are the string slots 5..9 of the calling common event. They lie below
    // kStrings, so the next test would take them for numbers.
    if (id >= 1600005 && id <= 1600009) return false;
    if (id < varaddr::kStrings) return true;
    if (id >= varaddr::kCommonSelf && id < 16000000) {
        int slot = id % 100;
        return !(slot >= 5 && slot <= 9);
    }
    if (id < 4000000) return false;  // string variables
    // Field 9 of a map event or party member is its graphic name; fields 0..8 are numbers.
    if (id >= varaddr::kMapEventInfo && id < 9200000 && id % 10 == 9) return false;
    if (id >= varaddr::kSystemStrings && id < 10000000) return false;
    DbCell cell;
    // Here the address alone does not decide: whether an item is a number depends on the
    // database's type definition.
    if (DecodeDb(id, &cell)) return vardb::IsNumericItem(cell.kind, cell.type, cell.item);
    return true;
}

Game_Variables::Game_Variables() : Game_Variables(nullptr) {}

Game_Variables::Game_Variables(Game_State* state) : gameState(state) { Reset(); }

Game_Variables::~Game_Variables() = default;

Game_Variables& Game_Variables::operator=(const Game_Variables& other) {
    if (this == &other) return *this;
    ++gameGeneration;
    // The state goes along with the copy, so IsLive() of this store can answer differently
    // afterwards.
    gameState = other.gameState;
    oneShotMapId = other.oneShotMapId;
    holdsSavedSeed = other.holdsSavedSeed;
    savedSeed = other.savedSeed;
    mapSelfValues = other.mapSelfValues;
    // Keep the storage of equally sized tables and number vectors in place so
    // that resolved cell pointers stay valid.
    if (variableTables.size() != other.variableTables.size())
        variableTables.resize(other.variableTables.size());
    // An equally sized table is copied into its existing buffer. A different size replaces the
    // table, and pointers that NumberPointer gave into it are then stale. Resizing the outer
    // vector does not disturb the others, since moving a vector keeps its buffer.
    for (size_t t = 0; t < other.variableTables.size(); ++t) {
        if (variableTables[t].size() == other.variableTables[t].size())
            std::copy(other.variableTables[t].begin(), other.variableTables[t].end(),
                      variableTables[t].begin());
        else
            variableTables[t] = other.variableTables[t];
    }
    // Strings get no such care: a pointer from StringPlace must not be kept across an assignment.
    stringVariables = other.stringVariables;
    if (commonSelfNumbers.size() != other.commonSelfNumbers.size())
        commonSelfNumbers.resize(other.commonSelfNumbers.size());
    for (size_t c = 0; c < other.commonSelfNumbers.size(); ++c) {
        if (commonSelfNumbers[c].size() == other.commonSelfNumbers[c].size())
            std::copy(other.commonSelfNumbers[c].begin(), other.commonSelfNumbers[c].end(),
                      commonSelfNumbers[c].begin());
        else
            commonSelfNumbers[c] = other.commonSelfNumbers[c];
    }
    commonSelfStrings = other.commonSelfStrings;
    deferredIds = other.deferredIds;
    return *this;
}

// Takes over the content of a loaded store without copying the large parts. Unlike the assignment
// above, this store keeps its own gameState, and a pending one-shot map id is dropped. The
// argument is left in a moved-from state and should not be read afterwards.
void Game_Variables::TakeLoaded(Game_Variables&& loaded) {
    ++gameGeneration;
    oneShotMapId = -1;
    holdsSavedSeed = 0;
    savedSeed = loaded.savedSeed;
    mapSelfValues = std::move(loaded.mapSelfValues);
    // Number vectors of equal size are copied rather than moved, because a move would swap the
    // buffer and break resolved cell pointers.
    auto take = [](std::vector<std::vector<int>>& to, std::vector<std::vector<int>>& from) {
        if (to.size() != from.size()) to.resize(from.size());
        for (size_t i = 0; i < from.size(); ++i) {
            if (to[i].size() == from[i].size()) std::copy(from[i].begin(), from[i].end(), to[i].begin());
            else to[i] = std::move(from[i]);
        }
    };
    take(variableTables, loaded.variableTables);
    take(commonSelfNumbers, loaded.commonSelfNumbers);
    stringVariables = std::move(loaded.stringVariables);
    commonSelfStrings = std::move(loaded.commonSelfStrings);
    deferredIds = std::move(loaded.deferredIds);
}

// A store without a state of its own looks up the live one on each call, so it follows when
// gGameState is replaced.
Game_State* Game_Variables::State() const { return gameState ? gameState : gGameState.get(); }

// Empties the store and sizes it again from the current project data. All cell pointers into the
// old number tables become invalid.
void Game_Variables::Reset() {
    ++gameGeneration;
    oneShotMapId = -1;
    mapSelfValues.clear();
    variableTables.clear();
    stringVariables.clear();
    commonSelfNumbers.clear();
    commonSelfStrings.clear();
    int ceCount = VarCommonEventCount();
    // Each common event gets 100 number cells and 5 strings. The strings stand for slots 5..9, so
    // the number cells at those positions exist but the accessors here refuse them; keeping them
    // lets the slot serve directly as the index.
    commonSelfNumbers.assign(static_cast<size_t>(ceCount), std::vector<int>(100, 0));
    commonSelfStrings.assign(static_cast<size_t>(ceCount), std::vector<std::string>(5));
    variableTables.resize(10);
    // Table t takes one cell per data entry of system-database type 14 + t: table 0, the normal
    // variables, from type 14 and tables 1 to 9, the spare ones, from types 15 to 23. A table
    // without entries stays empty, and SetNumber reports writes to it.
    if (vardb::TypeCount(vardb::kSystem) >= 16) {
        for (int t = 0; t < 10; ++t) {
            int n = vardb::DataCount(vardb::kSystem, nullptr, 14 + t);
            if (n > 0) variableTables[static_cast<size_t>(t)].assign(static_cast<size_t>(n), 0);
        }
    }
}

// While no live state exists every store counts as live and so uses the global map link.
bool Game_Variables::IsLive() const {
    Game_State* live = gGameState.get();
    return live == nullptr || State() == live;
}

VarMapLink* Game_Variables::MapLink() const { return IsLive() ? gMapLink : savedMapLink; }

// The map a map-event self access uses, given the one-shot map id that the
// access took (and cleared) on entry: a save's store stands on the save's map.
int Game_Variables::MapOf(int oneShot) const {
    if (oneShot >= 0) return oneShot;
    VarMapLink* link = MapLink();
    return link ? link->CurrentMapId() : -1;
}

// ---------------------------------------------------------------------------

int* Game_Variables::NumberPointer(int id, int commonEventIndex) {
    // Resolves an address to the int that holds it, so a caller can skip the range decoding. Null
    // means there is no such cell: literals, map-event self values, random, system and character
    // addresses, string slots and cells outside their table. The pointer stays good only while its
    // table keeps its buffer, so Reset or an assignment of another size ends it.
    DbCell cell;
    if (DecodeDb(id, &cell)) return vardb::NumberCellPointer(cell.kind, cell.type, cell.data, cell.item);
    if (id >= varaddr::kTables && id < varaddr::kStrings) {
        // The base plus 300,012 is table 3, cell 12.
        size_t t = static_cast<size_t>((id - varaddr::kTables) / 100000);
        size_t i = static_cast<size_t>(id % 100000);
        if (t < variableTables.size() && i < variableTables[t].size()) return &variableTables[t][i];
        return nullptr;
    }
    // A negative commonEventIndex means no calling event. It also gives null for the absolute
    // common-event addresses below, although they carry their event in the address.
    if (commonEventIndex < 0 || (id >= 1600005 && id <= 1600009)) return nullptr;
    if (id >= varaddr::kCallerCommonSelf && id <= 1600099) {
        size_t c = static_cast<size_t>(commonEventIndex);
        // The row comes from the calling event and only the slot from the address.
        size_t s = static_cast<size_t>(id - varaddr::kCallerCommonSelf);
        if (c < commonSelfNumbers.size() && s < commonSelfNumbers[c].size()) return &commonSelfNumbers[c][s];
        return nullptr;
    }
    if (id >= varaddr::kCommonSelf && id < 16000000) {
        int s = id % 100;
        if (s >= 5 && s <= 9) return nullptr;
        // 15,012,034 is common event 120, slot 34.
        size_t c = static_cast<size_t>((id % 1000000) / 100);
        if (c < commonSelfNumbers.size() && static_cast<size_t>(s) < commonSelfNumbers[c].size())
            return &commonSelfNumbers[c][static_cast<size_t>(s)];
        return nullptr;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------

int Game_Variables::GetNumber(int id, int, Game_Database* variableDb) {
    // Database addresses leave before the one-shot map id is taken, so a pending id survives them.
    if (id >= varaddr::kUserDb) return GetDatabaseNumber(id, variableDb);
    // The variable tables and common-event self numbers.
    if (int value; TryGetPlainNumber(id, &value)) return value;
    // The one-shot map id is used up by every access; the current map is
    // asked for only by the map-event self range.
    const int oneShot = oneShotMapId;
    // Cleared before any of the returns below, so that it cannot reach a later, unrelated access.
    oneShotMapId = -1;
    // Small ids are literals: reading 42 gives 42. SetNumber ignores a store to them.
    if (id < varaddr::kMapSelf) return id;
    if (id < varaddr::kOldCommonSelf) {
        const int map = MapOf(oneShot);
        if (map < 0) return 0;
        // The last five digits carry event and slot: 01234 is event 123, slot 4.
        size_t ev = static_cast<size_t>((id % 100000) / 10);
        size_t slot = static_cast<size_t>(id % 10);
        size_t m = static_cast<size_t>(map);
        // A read never creates storage; a map, event or slot that was not written reads as 0.
        if (m >= mapSelfValues.size()) return 0;
        const int* cell = mapSelfValues[m].Cell(ev, slot);
        return cell ? *cell : 0;
    }
    if (id < varaddr::kCallerCommonSelf) {
        Report(Translate("読込先IDが1500000～1600000[旧ｺﾓﾝｲﾍﾞﾝﾄｾﾙﾌ変数]です、読み込めません"), Location());
        return 0;
    }
    if (id < varaddr::kTables) return 0;
    // String addresses end here, as does a table address that TryGetPlainNumber did not answer.
    // Both are reported and read as -1.
    if (id < 4000000) {
        Report(TranslateFormat("「変数」呼び出し時の呼び出しIDが不適切です => ID %d", {id}), Location());
        return -1;
    }
    if (id < varaddr::kRandom) return 0;
    if (id < varaddr::kSystemVariables) {
        // The digits after the base are the highest result, inclusive: the base plus 5 gives 0..5.
        // The added 1 also keeps the divisor from being 0, and the unsigned arithmetic keeps a
        // negative draw from giving a negative remainder.
        uint32_t range = static_cast<uint32_t>(id % varaddr::kRandom) + 1u;
        uint32_t v = static_cast<uint32_t>(varenv::Random(0));
        return static_cast<int>(v % range);
    }
    if (id < varaddr::kMapEventInfo) return GetSystemVariable(id % 1000000);
    // The last digit is the field and the digits before it the event: the base plus 123 is field
    // 3, the half-tile Y, of event 12.
    if (id < varaddr::kPartyInfo) return GetCharacterNumber(false, (id % varaddr::kMapEventInfo) / 10, id % 10);
    if (id < varaddr::kCallerInfo) return GetCharacterNumber(true, (id % varaddr::kPartyInfo) / 10, id % 10);
    return 0;
}

void Game_Variables::SetNumber(int id, int value, Game_Database* variableDb) {
    // Logged before the range checks, so a store that is refused below shows up too. Passing the
    // value avoids a read through GetNumber, which would use up the one-shot map id this store
    // still needs.
    LogValWatch(id, id, &value);
    if (id >= varaddr::kUserDb) {
        DbCell cell;
        if (DecodeDb(id, &cell)) {
            SetDatabaseNumber(id, value, variableDb);
        } else {
            Report(TranslateFormat("格納先 %d 代入値 %d  変数処理:エラー、代入できません", {id, value}),
                   Location());
        }
        return;
    }
    const int oneShot = oneShotMapId;
    oneShotMapId = -1;
    if (id < varaddr::kMapSelf) return;
    if (id < varaddr::kOldCommonSelf) {
        const int map = MapOf(oneShot);
        if (map < 0) return;
        if (map > limits::kMaxMapId) {
            // No map can have this id: nothing is kept (the tables are never sized by it).
            if (limits::FirstReport(limits::Kind::MapId))
                Report(limits::MapIdText(map), Location());
            return;
        }
        size_t ev = static_cast<size_t>((id % 100000) / 10);
        size_t slot = static_cast<size_t>(id % 10);
        size_t m = static_cast<size_t>(map);
        // Storage grows only as far as the write needs: a first write to slot 3 gives the event
        // four slots, of which 0 to 2 are zero. Grow's result is indexed at once because a later
        // growth can move it.
        if (mapSelfValues.size() <= m) mapSelfValues.resize(m + 1);
        mapSelfValues[m].Grow(ev, slot + 1)[slot] = value;
        return;
    }
    if (id < varaddr::kTables) return;  // refused and calling ranges: nothing
    if (id < varaddr::kStrings) {
        int t = (id - varaddr::kTables) / 100000;
        int i = id % 100000;
        size_t ts = static_cast<size_t>(t);
        // These tables keep the size Reset gave them. A cell outside is refused, and the message
        // names the size that would hold it: cell 500 asks for 501.
        if (ts < variableTables.size() && static_cast<size_t>(i) < variableTables[ts].size()) {
            variableTables[ts][static_cast<size_t>(i)] = value;
            return;
        }
        std::string text =
            t == 0 ? TranslateFormat("エラー：以下の変数の保存領域が確保されていません、通常変数のサイズを%d個に増やしてください",
                                     {i + 1})
                   : TranslateFormat("エラー：以下の変数の保存領域が確保されていません、予備変数%dのサイズを%d個に増やしてください",
                                     {t, i + 1});
        Report(Location(), text, std::to_string(id));
        return;
    }
    // String and random addresses are ignored without a message.
    if (id < varaddr::kSystemVariables) return;
    if (id < varaddr::kMapEventInfo) {
        SetSystemVariable(id % 1000000, value);
        return;
    }
    if (id < varaddr::kPartyInfo) {
        SetCharacterNumber(false, (id % varaddr::kMapEventInfo) / 10, id % 10, value);
        return;
    }
    if (id < varaddr::kCallerInfo) {
        SetCharacterNumber(true, (id % varaddr::kPartyInfo) / 10, id % 10, value);
        return;
    }
    if (id < varaddr::kCommonSelf) return;
    if (id < 16000000) {
        int s = id % 100;
        if (s >= 5 && s <= 9) {
            Report(Translate("整数をコモンセルフの文字列域に代入しようとしました"), Location(), std::to_string(id));
            return;
        }
        // An event beyond the table loses the write silently; number rows do not grow here, while
        // SetString does add string rows.
        size_t c = static_cast<size_t>((id % 1000000) / 100);
        if (c < commonSelfNumbers.size() && static_cast<size_t>(s) < commonSelfNumbers[c].size())
            commonSelfNumbers[c][static_cast<size_t>(s)] = value;
        return;
    }
}

std::string Game_Variables::GetString(int id, int, Game_Database* variableDb) {
    // A number address answers with the error text, whereas a string cell that does not exist yet
    // reads as empty. Reading neither creates a cell nor touches the one-shot map id.
    if (id >= varaddr::kUserDb) {
        DbCell cell;
        if (DecodeDb(id, &cell)) return GetDatabaseString(id, variableDb);
        return kErrorText;
    }
    if (id >= varaddr::kOldCommonSelf && id < varaddr::kCallerCommonSelf) {
        Report(Translate("読込先IDが1500000～1600000[旧ｺﾓﾝｲﾍﾞﾝﾄｾﾙﾌ変数]です、読み込めません"), Location());
        return kErrorText;
    }
    if (id >= varaddr::kStrings && id < 4000000) {
        size_t i = static_cast<size_t>(id % 1000000);
        return i < stringVariables.size() ? stringVariables[i] : std::string();
    }
    if (id >= varaddr::kMapEventInfo && id < varaddr::kPartyInfo) {
        if (id % 10 != 9) return kErrorText;
        return GetCharacterString(false, (id % varaddr::kMapEventInfo) / 10);
    }
    if (id >= varaddr::kPartyInfo && id < varaddr::kCallerInfo) {
        if (id % 10 != 9) return kErrorText;
        return GetCharacterString(true, (id % varaddr::kPartyInfo) / 10);
    }
    if (id >= varaddr::kSystemStrings && id < 10000000) return GetSystemString(id % 100000);
    if (id >= varaddr::kCommonSelf && id < 16000000) {
        int s = id % 100;
        if (s < 5 || s > 9) return kErrorText;
        size_t c = static_cast<size_t>((id % 1000000) / 100);
        size_t k = static_cast<size_t>(s - 5);
        if (c < commonSelfStrings.size() && k < commonSelfStrings[c].size()) return commonSelfStrings[c][k];
        return std::string();
    }
    return kErrorText;
}

void Game_Variables::SetString(int id, const std::string& text, Game_Database* variableDb) {
    // An over-long text is cut and stored by a second call of this method. That call ends only
    // because the cut text is within kMaxStringBytes, so CutUtf8 must never return more.
    if (text.size() > limits::kMaxStringBytes) {
        ReportStringCut(id);
        std::string cut(limits::CutUtf8(text, limits::kMaxStringBytes));
        if (id >= varaddr::kStrings && id < 4000000) {
            // The common case without a second copy.
            oneShotMapId = -1;
            // With a watch active the store takes the second call instead, so that it is logged.
            if (!(ValWatchSink && !ValWatchList.empty())) {
                size_t i = static_cast<size_t>(id % 1000000);
                if (stringVariables.size() <= i) stringVariables.resize(i + 1);
                stringVariables[i] = std::move(cut);
                return;
            }
        }
        SetString(id, cut, variableDb);
        return;
    }
    // String stores drop a pending map id as well, though none of the ranges below uses it.
    oneShotMapId = -1;
    if (ValWatchSink && !ValWatchList.empty()) {
        for (int w : ValWatchList) {
            if (w != id) continue;
            // The head of the number line: the translated text up to its
            // address, whatever the translation writes around the '='.
            std::string head = Translate("# ValWatch=>  %d = %s");
            const size_t pos = head.find("%d");
            if (pos != std::string::npos) head.erase(pos);
            std::string line = head + std::to_string(id) + " = " + text + "\r\n    " + " -->[";
            // A location of -1 means no map event, or no common event, is running, and that part
            // is left out of the line.
            if (ErrorLocationMapEvent != -1) line += FormatText("MapEv%d/", {ErrorLocationMapEvent});
            if (ErrorLocationCommonEvent != -1) line += TranslateFormat("ｺﾓﾝ%d/", {ErrorLocationCommonEvent});
            line += TranslateFormat("%d行]", {ErrorLocationLine});
            ValWatchSink(line);
        }
    }
    // Shared by two cases: an address above the database base that fits no database, and one that
    // matches no string range at all.
    auto refuse = [&] {
        Report(TranslateFormat("格納先 %d 代入値「%s」  文字列操作：「文字列」を格納すべき場所に「変数」を代入しようとしました",
                               {id, text}),
               Location());
    };
    if (id >= varaddr::kUserDb) {
        DbCell cell;
        if (DecodeDb(id, &cell))
            SetDatabaseString(id, text, variableDb);
        else
            refuse();
        return;
    }
    if (id >= varaddr::kOldCommonSelf && id < varaddr::kCallerCommonSelf) {
        Report(Translate("格納先IDが1500000～1600000[旧ｺﾓﾝｲﾍﾞﾝﾄｾﾙﾌ変数指定]です､格納できません"), Location());
        return;
    }
    // The list grows on demand. Its index is the last six digits, so it cannot exceed 1,000,000
    // entries.
    if (id >= varaddr::kStrings && id < 4000000) {
        size_t i = static_cast<size_t>(id % 1000000);
        if (stringVariables.size() <= i) stringVariables.resize(i + 1);
        stringVariables[i] = text;
        return;
    }
    if (id >= varaddr::kMapEventInfo && id < varaddr::kPartyInfo) {
        // A text sent to one of the number fields 0..8 is dropped without a message.
        if (id % 10 == 9) SetCharacterString(false, (id % varaddr::kMapEventInfo) / 10, text);
        return;
    }
    if (id >= varaddr::kPartyInfo && id < varaddr::kCallerInfo) {
        if (id % 10 == 9) SetCharacterString(true, (id % varaddr::kPartyInfo) / 10, text);
        return;
    }
    if (id >= varaddr::kSystemStrings && id < 10000000) {
        SetSystemString(id % 100000, text);
        return;
    }
    if (id >= varaddr::kCommonSelf && id < 16000000) {
        int s = id % 100;
        if (s < 5 || s > 9) {
            Report(Translate("文字列をコモンセルフの整数域に代入しようとしました"), Location(),
                   TranslateFormat("格納先 %d", {id}));
            return;
        }
        size_t c = static_cast<size_t>((id % 1000000) / 100);
        size_t k = static_cast<size_t>(s - 5);
        // Rows are added for events the project does not define. The event index has at most four
        // digits, which limits this to 10,000 rows.
        if (commonSelfStrings.size() <= c) commonSelfStrings.resize(c + 1);
        if (commonSelfStrings[c].size() <= k) commonSelfStrings[c].resize(k + 1);
        commonSelfStrings[c][k] = text;
        return;
    }
    refuse();
}

std::string* Game_Variables::StringPlace(int id) {
    // Finds the string an address stores to and creates it when missing, for the two kinds of
    // string kept in this class; others give null. The pointer holds only until the lists grow or
    // are replaced. Writing through it passes by the watch log and the length limit, so the caller
    // has to see to both, as AppendString does.
    if (id >= varaddr::kStrings && id < 4000000) {
        size_t i = static_cast<size_t>(id % 1000000);
        if (stringVariables.size() <= i) stringVariables.resize(i + 1);
        return &stringVariables[i];
    }
    if (id >= varaddr::kCommonSelf && id < 16000000) {
        int s = id % 100;
        if (s < 5 || s > 9) return nullptr;
        size_t c = static_cast<size_t>((id % 1000000) / 100);
        size_t k = static_cast<size_t>(s - 5);
        if (commonSelfStrings.size() <= c) commonSelfStrings.resize(c + 1);
        if (commonSelfStrings[c].size() <= k) commonSelfStrings[c].resize(k + 1);
        return &commonSelfStrings[c][k];
    }
    return nullptr;
}

// Tells whether text can be added to the stored string directly instead of reading, joining and
// storing it. refuseErrorText also turns down a place that now holds the error text. A cell that
// does not exist yet passes, because it counts as empty.
bool Game_Variables::CanAppendString(int id, bool refuseErrorText) const {
    // The watch log shows the whole stored text: that store takes the general path.
    if (ValWatchSink && !ValWatchList.empty()) return false;
    if (id >= varaddr::kStrings && id < 4000000) {
        if (!refuseErrorText) return true;
        size_t i = static_cast<size_t>(id % 1000000);
        return i >= stringVariables.size() || stringVariables[i] != kErrorText;
    }
    if (id >= varaddr::kCommonSelf && id < 16000000 && id % 100 >= 5 && id % 100 <= 9) {
        if (!refuseErrorText) return true;
        size_t c = static_cast<size_t>((id % 1000000) / 100);
        size_t k = static_cast<size_t>(id % 100 - 5);
        return c >= commonSelfStrings.size() || k >= commonSelfStrings[c].size() ||
               commonSelfStrings[c][k] != kErrorText;
    }
    return false;
}

// Length in bytes, without copying the text. A missing cell or an address of another range gives
// 0, and no cell is created.
size_t Game_Variables::StoredLength(int id) const {
    if (id >= varaddr::kStrings && id < 4000000) {
        size_t i = static_cast<size_t>(id % 1000000);
        return i < stringVariables.size() ? stringVariables[i].size() : 0;
    }
    if (id >= varaddr::kCommonSelf && id < 16000000 && id % 100 >= 5 && id % 100 <= 9) {
        size_t c = static_cast<size_t>((id % 1000000) / 100);
        size_t k = static_cast<size_t>(id % 100 - 5);
        return c < commonSelfStrings.size() && k < commonSelfStrings[c].size() ? commonSelfStrings[c][k].size() : 0;
    }
    return 0;
}

// False means nothing was changed and the caller has to go through GetString and SetString. True
// means the text was added, though possibly cut at the limit.
bool Game_Variables::AppendString(int id, std::string_view text) {
    if (!CanAppendString(id, false)) return false;
    oneShotMapId = -1;
    std::string* place = StringPlace(id);
    if (!place) return false;
    // The inner minimum keeps the unsigned subtraction from wrapping when the stored text is
    // already over the limit.
    const size_t room = limits::kMaxStringBytes - std::min(place->size(), limits::kMaxStringBytes);
    if (text.size() > room) {
        ReportStringCut(id);
        // The cut keeps whole characters of the stored text and the added one.
        std::string joined = *place;
        // Only a little more than fits is joined, so a huge addition is not copied whole. A UTF-8
        // character has at most 4 bytes, so the extra 4 let the cut see a character lying across
        // the limit. With room for 10 bytes and 100 to add, 14 are joined.
        joined.append(text.substr(0, room + 4 < text.size() ? room + 4 : text.size()));
        *place = std::string(limits::CutUtf8(joined, limits::kMaxStringBytes));
        return true;
    }
    place->append(text);
    return true;
}

// Logs each watched address within first..last. Without a value the current one is read through
// GetNumber, which can use up a pending one-shot map id; with a value, that same number is printed
// for every match. An address listed twice is logged twice.
void Game_Variables::LogValWatch(int first, int last, const int* value) {
    if (!ValWatchSink || ValWatchList.empty()) return;
    for (int w : ValWatchList) {
        if (w < first || w > last) continue;
        int v = value ? *value : GetNumber(w);
        std::string line = TranslateFormat("# ValWatch=>  %d = %s", {w, std::to_string(v)});
        line += "\r\n    ";
        line += " -->[";
        if (ErrorLocationMapEvent != -1) line += FormatText("MapEv%d/", {ErrorLocationMapEvent});
        if (ErrorLocationCommonEvent != -1) line += TranslateFormat("ｺﾓﾝ%d/", {ErrorLocationCommonEvent});
        line += TranslateFormat("%d行]", {ErrorLocationLine});
        ValWatchSink(line);
    }
}

// ---------------------------------------------------------------------------
// Database ranges.

int Game_Variables::GetDatabaseNumber(int id, Game_Database* variableDb) {
    DbCell c;
    if (!DecodeDb(id, &c)) return 0;
    // The passed database stands in for the variable database only; user and system addresses go
    // to the global ones.
    Game_Database* db = c.kind == vardb::kVariable ? variableDb : nullptr;
    // For data versions below 319 a read of a missing entry in the global variable database
    // creates it: with 3 entries, reading data 5 makes 6. A read can therefore change the
    // database. A database passed in is never extended by reading.
    if (c.kind == vardb::kVariable && !variableDb && varenv::DataVersion() < 319) {
        if (vardb::DataCount(c.kind, nullptr, c.type) <= c.data)
            vardb::SetDataCount(c.kind, nullptr, c.type, c.data + 1);
    }
    return vardb::ReadNumber(c.kind, db, c.type, c.data, c.item);
}

std::string Game_Variables::GetDatabaseString(int id, Game_Database* variableDb) {
    DbCell c;
    if (!DecodeDb(id, &c)) return kErrorText;
    Game_Database* db = c.kind == vardb::kVariable ? variableDb : nullptr;
    // The same extension as for numbers, so both kinds of read leave the same entry count.
    if (c.kind == vardb::kVariable && !variableDb && varenv::DataVersion() < 319) {
        if (vardb::DataCount(c.kind, nullptr, c.type) <= c.data)
            vardb::SetDataCount(c.kind, nullptr, c.type, c.data + 1);
    }
    return vardb::ReadString(c.kind, db, c.type, c.data, c.item);
}

void Game_Variables::SetDatabaseNumber(int id, int value, Game_Database* variableDb) {
    DbCell c;
    if (!DecodeDb(id, &c)) return;
    Game_Database* db = c.kind == vardb::kVariable ? variableDb : nullptr;
    // A store extends the type in any of the three databases and for every data version. This
    // happens before the write is tried, so the new entries stay even when the item turns out to
    // hold a string and the value is refused.
    if (vardb::DataCount(c.kind, db, c.type) <= c.data) vardb::SetDataCount(c.kind, db, c.type, c.data + 1);
    if (vardb::WriteNumber(c.kind, db, c.type, c.data, c.item, value)) return;
    CatalogueKey key = c.kind == vardb::kUser ? CatalogueKey("ユーザDBの「変数」を格納すべき場所に「文字列変数」を代入しようとしました")
                       : c.kind == vardb::kVariable
                           ? CatalogueKey("可変DBの「変数」を格納すべき場所に「文字列変数」を代入しようとしました")
                           : CatalogueKey("システムDBの「変数」を格納すべき場所に「文字列変数」を代入しようとしました");
    Report(Translate(key), Location(), TranslateFormat("格納先 %d", {id}));
}

void Game_Variables::SetDatabaseString(int id, const std::string& text, Game_Database* variableDb) {
    DbCell c;
    if (!DecodeDb(id, &c)) return;
    Game_Database* db = c.kind == vardb::kVariable ? variableDb : nullptr;
    if (vardb::DataCount(c.kind, db, c.type) <= c.data) vardb::SetDataCount(c.kind, db, c.type, c.data + 1);
    // A false result is taken as an item that holds a number, and the message names the database
    // concerned.
    if (vardb::WriteString(c.kind, db, c.type, c.data, c.item, text)) return;
    CatalogueKey key = c.kind == vardb::kUser ? CatalogueKey("ユーザDBの「変数」を格納すべき場所に「文字列」を代入しようとしました")
                       : c.kind == vardb::kVariable
                           ? CatalogueKey("可変DBの「変数」を格納すべき場所に「文字列」を代入しようとしました")
                           : CatalogueKey("システムDBの「変数」を格納すべき場所に「文字列」を代入しようとしました");
    Report(Translate(key), Location(), TranslateFormat("格納先 %d", {id}));
}

// ---------------------------------------------------------------------------
// Map-event and party information.

// A store other than the live one (a save's snapshot) reaches the characters
// the save holds, never the running map's: a save-file variable read answers
// what the save holds and a write changes the save only.
VarCharacter* Game_Variables::FindCharacter(bool party, int who) const {
    // Null covers both a missing link and a negative index; the callers below treat it as a
    // character that does not exist.
    VarMapLink* link = MapLink();
    if (!link || who < 0) return nullptr;
    return party ? link->PartyMember(who) : link->MapEvent(who);
}

int Game_Variables::GetCharacterNumber(bool party, int who, int field) {
    VarCharacter* ch = FindCharacter(party, who);
    // A missing party member reads as -1 but a missing map event as 0, so scripts can tell only
    // the first from a real position.
    if (!ch) return party ? -1 : 0;
    switch (field) {
    // Positions are kept in half tiles and the division drops the half: 7 reads as tile 3 here and
    // as 7 through field 2.
    case 0: return ch->HalfTileX() / 2;
    case 1: return ch->HalfTileY() / 2;
    case 2: return ch->HalfTileX();
    case 3: return ch->HalfTileY();
    case 4: return ch->Height();
    case 5: return ch->HasOptionByte() ? (ch->OptionByte() & 0xFF) : 0;
    case 6: return static_cast<int16_t>(ch->Direction());
    case 7: return ch->PixelOffsetX();
    case 8: return ch->PixelOffsetY();
    default: return 0;
    }
}

void Game_Variables::SetCharacterNumber(bool party, int who, int field, int value) {
    VarCharacter* ch = FindCharacter(party, who);
    if (!ch) return;
    switch (field) {
    // Doubling a script's value can overflow int, hence the wrapping multiply.
    case 0: ch->SetHalfTileX(zm::WrapMul(value, 2)); break;
    case 1: ch->SetHalfTileY(zm::WrapMul(value, 2)); break;
    case 2: ch->SetHalfTileX(value); break;
    case 3: ch->SetHalfTileY(value); break;
    case 4: ch->SetHeight(value); break;
    case 5: {
        if (!party && varenv::DataVersion() >= 317) ch->Refresh(1);
        ch->SetOptionByte(static_cast<uint8_t>(value & 0xFF));
        Game_State* gs = State();
        // The party's options are also kept in Game_State: member 0 in playerOption, members 1 to
        // 5 in followerOptions from index 0. The character takes only the low byte, while the
        // state takes more: 300 gives the character 44 and playerOption 300.
        if (party && gs) {
            if (who == 0)
                gs->playerOption = static_cast<int16_t>(value);
            else if (who >= 1 && who <= 5 && static_cast<size_t>(who) <= gs->followerOptions.size())
                gs->followerOptions[static_cast<size_t>(who - 1)] = value;
        }
        break;
    }
    case 6: {
        if (!party && varenv::DataVersion() >= 317) ch->Refresh(1);
        // Directions follow the number pad, so odd values are the diagonals and the centre.
        // Without eight directions, a party member turns 7 and 9 into 8 and other odd values into
        // 2, while a map event turns every odd value into 2. A value of 12 is clamped to 9 and
        // then becomes 8 or 2.
        int d = std::clamp(value, 1, 9);
        if (!ch->EightDirections() && (d & 1)) {
            if (party)
                d = (d == 7 || d == 9) ? 8 : 2;
            else
                d = 2;
        } else if (d == 5) {
            d = 2;
        }
        ch->SetDirection(d);
        break;
    }
    // The character takes a distance, not a target, so the present offset is subtracted: from 5 to
    // 12 moves it by 7.
    case 7: ch->MoveByPixels(zm::WrapSub(value, ch->PixelOffsetX()), 0); break;
    case 8: ch->MoveByPixels(0, zm::WrapSub(value, ch->PixelOffsetY())); break;
    default: break;
    }
}

std::string Game_Variables::GetCharacterString(bool party, int who) {
    VarCharacter* ch = FindCharacter(party, who);
    if (!ch) return kErrorText;
    return ch->GraphicName();
}

void Game_Variables::SetCharacterString(bool party, int who, const std::string& text) {
    VarCharacter* ch = FindCharacter(party, who);
    if (!ch) return;
    // Done for every data version, unlike the option and direction fields, which refresh only from
    // 317 on.
    if (!party) ch->Refresh(1);
    std::string copy = text;
    ch->SetGraphic(copy);
    // A save's store changes only the characters held in that save, so it must not make the
    // running map reload its graphics.
    if (IsLive()) RunState().eventGraphicsReloadRequested = 1;
}
