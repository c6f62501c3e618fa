// Database side of the variable store: each call goes to the live database of
// its kind, or to the database given (only the variable database is ever
// replaced, by a save snapshot's copy).
#include "data/database.h"
#include "data/variables.h"

namespace vardb {

namespace {
Game_Database* Pick(int kind, Game_Database* db) { return db ? db : DatabaseOfKind(kind); }
}  // namespace

int TypeCount(int kind) {
    Game_Database* d = DatabaseOfKind(kind);
    return d ? d->TypeCount() : 0;
}

int DataCount(int kind, Game_Database* db, int type) {
    Game_Database* d = Pick(kind, db);
    return d ? d->DataCount(type) : -1;
}

void SetDataCount(int kind, Game_Database* db, int type, int count) {
    if (Game_Database* d = Pick(kind, db)) d->SetDataCount(type, count);
}

int ReadNumber(int kind, Game_Database* db, int type, int data, int item) {
    Game_Database* d = Pick(kind, db);
    return d ? d->ReadNumber(type, data, item) : 0;
}

std::string ReadString(int kind, Game_Database* db, int type, int data, int item) {
    Game_Database* d = Pick(kind, db);
    return d ? d->ReadString(type, data, item) : std::string("<<ERROR>>");
}

bool WriteNumber(int kind, Game_Database* db, int type, int data, int item, int value) {
    Game_Database* d = Pick(kind, db);
    return d && d->WriteNumber(type, data, item, value);
}

bool WriteString(int kind, Game_Database* db, int type, int data, int item, const std::string& text) {
    Game_Database* d = Pick(kind, db);
    return d && d->WriteString(type, data, item, text);
}

bool IsNumericItem(int kind, int type, int item) {
    Game_Database* d = DatabaseOfKind(kind);
    if (!d || item < 0 || item >= d->ItemCount(type)) return false;
    const int32_t c = d->typeData[static_cast<size_t>(type)].itemCodes[static_cast<size_t>(item)];
    return c >= 1000 && c <= 1999;
}

int* NumberCellPointer(int kind, int type, int data, int item) {
    Game_Database* d = DatabaseOfKind(kind);
    return d ? d->NumberCellPointer(type, data, item) : nullptr;
}

}  // namespace vardb
