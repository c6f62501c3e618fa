// Database side of the variable store. The databases are not built yet: every
// database answers as empty (no types), reads give 0 or "<<ERROR>>", and writes
// are refused. The database code takes this file over and binds each call to
// the live Game_Database of its kind (or the given one).
#include "data/variables.h"

namespace vardb {

int TypeCount(int) { return 0; }
int DataCount(int, Game_Database*, int) { return -1; }
void SetDataCount(int, Game_Database*, int, int) {}
int ReadNumber(int, Game_Database*, int, int, int) { return 0; }
std::string ReadString(int, Game_Database*, int, int, int) { return "<<ERROR>>"; }
bool WriteNumber(int, Game_Database*, int, int, int, int) { return false; }
bool WriteString(int, Game_Database*, int, int, int, const std::string&) { return false; }
bool IsNumericItem(int, int, int) { return false; }
int* NumberCellPointer(int, int, int, int) { return nullptr; }

}  // namespace vardb
