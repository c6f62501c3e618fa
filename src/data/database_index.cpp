// The name index of the three databases.
#include <algorithm>

#include "data/database.h"

// Keeps one shared table, made on first use, that finds type, data and item numbers by name for
// the three databases. IndexDatabases rebuilds it in two passes: type names first, then data and
// item names. Its maps are filled from the highest number down, so the smallest number wins for a
// repeated name. Later changes take a shorter way: ReindexVariableDbDataNames rebuilds the data
// names of one type, and ShiftDbDataNameIndex moves the stored numbers.
DbNameIndexTable& DbNameIndex() {
    static DbNameIndexTable index;
    return index;
}

namespace {

void IndexDataNames(const Game_Database& db, int type, std::unordered_map<std::string, int32_t>& names) {
    names.clear();
    int d = db.DataCount(type) - 1;
    // A type with its own names: the data past the stored names are all named
    // "", the first of them wins.
    if (db.typeData[static_cast<size_t>(type)].dataNameSource == 0 && static_cast<size_t>(type) < db.typeDefs.size()) {
        const int stored = static_cast<int>(db.typeDefs[static_cast<size_t>(type)].dataNames.size());
        // With 5 data and 3 stored names, "" is entered as 3 and the loop goes on from 2. An empty
        // name among data 0 to 2 then replaces that 3.
        if (d >= stored) {
            names[std::string()] = stored;
            d = stored - 1;
        }
    }
    // Descending, so that the smallest number wins for a repeated name.
    for (; d >= 0; --d) names[db.DataName(type, d, 0)] = d;
}

}  // namespace

void IndexDatabases() {
    for (int kind = 0; kind < 3; ++kind) DatabaseOfKind(kind)->linked = true;
    DbNameIndexTable& index = DbNameIndex();
    for (int slot = 0; slot < 3; ++slot) {
        Game_Database& db = *DatabaseOfKind(DbKindOfSlot(slot));
        DbNameSlot& s = index.slots[static_cast<size_t>(slot)];
        const int n = db.TypeCount();
        s.typeByName.clear();
        // Drops the old maps and makes an empty one for each type, so the second pass can index
        // them by type number.
        s.dataByName.assign(static_cast<size_t>(n), {});
        s.itemByName.assign(static_cast<size_t>(n), {});
        s.nameMode.clear();
        for (int t = n - 1; t >= 0; --t) {
            const std::string name = db.TypeName(t);
            s.typeByName[name] = t;
            db.typeNameIndex[name] = t;
        }
    }
    // Data names may come from another database, so every typeNameIndex is
    // complete before any data name is resolved.
    for (int slot = 0; slot < 3; ++slot) {
        const Game_Database& db = *DatabaseOfKind(DbKindOfSlot(slot));
        DbNameSlot& s = index.slots[static_cast<size_t>(slot)];
        for (int t = db.TypeCount() - 1; t >= 0; --t) {
            IndexDataNames(db, t, s.dataByName[static_cast<size_t>(t)]);
            auto& items = s.itemByName[static_cast<size_t>(t)];
            for (int i = db.ItemCount(t) - 1; i >= 0; --i) items[db.ItemName(t, i)] = i;
            s.nameMode[t] = db.DataNameSourceType(t, 0);
        }
    }
}

void ReindexVariableDbDataNames(int type) {
    DbNameSlot& s = DbNameIndex().slots[kDbSlotVariable];
    const Game_Database& db = VariableDatabase();
    if (type < 0 || type >= db.TypeCount()) return;
    // Adds maps for types created since the last full indexing; the other types keep theirs.
    if (s.dataByName.size() < static_cast<size_t>(db.TypeCount())) s.dataByName.resize(static_cast<size_t>(db.TypeCount()));
    IndexDataNames(db, type, s.dataByName[static_cast<size_t>(type)]);
}

void ShiftDbDataNameIndex(int slot, int type, int at, int delta) {
    if (slot < 0 || slot > 2 || delta == 0) return;
    DbNameSlot& s = DbNameIndex().slots[static_cast<size_t>(slot)];
    if (type < 0 || static_cast<size_t>(type) >= s.dataByName.size()) return;
    // Held in 64 bits so that neither negating delta nor at + m can overflow. With at 5 and delta
    // -2, numbers 5 and 6 become -1, 7 becomes 5 and 4 stays; with delta 2, 5 becomes 7.
    const int64_t m = delta < 0 ? -static_cast<int64_t>(delta) : delta;
    for (auto& entry : s.dataByName[static_cast<size_t>(type)]) {
        int32_t& x = entry.second;
        if (x < 0) continue;  // a removed data stays removed
        if (delta > 0) {
            if (x >= at) x = static_cast<int32_t>(std::min<int64_t>(INT32_MAX, static_cast<int64_t>(x) + delta));
        } else if (x >= at && x < at + m) {
            x = -1;
        } else if (x >= at + m) {
            x = static_cast<int32_t>(static_cast<int64_t>(x) + delta);
        }
    }
}
