// The fast database codes of prepared common events: one numeric cell of a
// database, written from or read into a variable.
#include <algorithm>

#include "data/database.h"
#include "interp/interp_internal.h"

namespace interp {

namespace {

// Operator o applied to the old value c with the operand v. 4 leaves c when v is
// 0; 5 gives 1 when v is 0; o above 7 never reaches here.
int32_t ApplyDbOperator(int o, int32_t c, int32_t v) {
    switch (o) {
    case 0: return v;
    case 1: return zm::WrapAdd(c, v);
    case 2: return zm::WrapSub(c, v);
    case 3: return zm::WrapMul(c, v);
    case 4: return zm::SafeDiv(c, v, c);
    case 5: return zm::SafeMod(c, v, 1);
    case 6: return std::max(c, v);
    default: return std::min(c, v);
    }
}

// The numeric column `column` of data `data` of a type; null when absent.
int32_t* NumericCell(Game_Database& db, int type, int data, int column) {
    if (type < 0 || type >= db.TypeCount() || column < 0) return nullptr;
    return db.typeData[static_cast<size_t>(type)].cells.MutableNumber(data, static_cast<size_t>(column));
}
const int32_t* NumericCellToRead(const Game_Database& db, int type, int data, int column) {
    if (type < 0 || type >= db.TypeCount() || column < 0) return nullptr;
    return db.typeData[static_cast<size_t>(type)].cells.NumberPlace(data, static_cast<size_t>(column));
}

// The default value of an item of a type's definition (0 when gone).
int32_t ItemDefault(const Game_Database& db, int type, int item) {
    if (type < 0 || static_cast<size_t>(type) >= db.typeDefs.size() || item < 0) return 0;
    const auto& defaults = db.typeDefs[static_cast<size_t>(type)].itemDefaults;
    return static_cast<size_t>(item) < defaults.size() ? defaults[static_cast<size_t>(item)] : 0;
}

}  // namespace

void FastDatabaseCommand(bool read, const Operand* ops, const int32_t* jump, int32_t data) {
    Game_Database* db = DatabaseOfKind(ops[0].a);
    if (!db) return;
    const int type = ops[0].b;
    const int column = jump[1];
    const int o = jump[2];
    if (!read) {
        // Writes grow the type to hold the data (up to the per-type limit),
        // unless the pre-scan found the data inside a fixed database.
        if (jump[4] == 0 && data < kDbMaxDataPerType && db->DataCount(type) >= 0 &&
            db->DataCount(type) <= data)
            db->SetDataCount(type, data + 1);
        if (o > 7) return;
        const int32_t v = OperandValue(ops[2]);
        if (int32_t* cell = NumericCell(*db, type, data, column)) *cell = ApplyDbOperator(o, *cell, v);
        return;
    }
    // Reads of data the type does not hold take the item's default.
    const int32_t* cell = (jump[4] != 1 && db->DataCount(type) <= data) ? nullptr
                                                                        : NumericCellToRead(*db, type, data, column);
    const int32_t s = cell ? *cell : ItemDefault(*db, ops[3].b, ops[3].c);
    if (o > 7) return;
    int32_t* target = OperandTarget(ops[2]);
    *target = ApplyDbOperator(o, *target, s);
}

}  // namespace interp
