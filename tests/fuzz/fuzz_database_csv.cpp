// Fuzzes the database CSV parser: arbitrary text is counted and applied to a
// type with numeric and string items. The parse must end, stay inside the text
// and never write past the type's data.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "data/database.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Game_Database db;
    Data_DbTypeData& t = db.typeData.emplace_back();
    t.itemCodes = {1000, 2000, 1001, 0};
    db.typeDefs.emplace_back();
    db.SetDataCount(0, 4);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const int rows = db.ParseCsv(text, 0, 1, 3, false);
    db.ParseCsv(text, 0, 1, rows, true);
    return 0;
}
