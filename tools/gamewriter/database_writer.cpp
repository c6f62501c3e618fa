/*
 * Turns the JSON "databases" section of a game description into database objects and then into
 * .project and .dat bytes, in memory or on disk. WriteDatabaseFiles takes its bytes from
 * DatabaseFiles, which runs DatabaseFromJson and DatabaseFileOptionsFromJson on each database
 * present and hands both results to the two file builders. AddVariableCounts works one step
 * earlier, on the JSON itself, so it has to run before the files are built for its counts to show
 * in them. Bad input is reported by exceptions inside; the two functions that return bool catch
 * them and pass the text out through error.
 */
#include "gamewriter/database_writer.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "gamewriter/gamewriter.h"

namespace gamewriter {
namespace {

using nlohmann::json;

[[noreturn]] void Invalid(const std::string& what) { throw std::runtime_error("databases: " + what); }

// Gives fallback when j is not an object or lacks the key. A key that is present with another
// type, null included, throws.
int32_t IntOf(const json& j, const char* key, int32_t fallback) {
    if (!j.is_object() || !j.contains(key)) return fallback;
    if (!j.at(key).is_number_integer()) Invalid(std::string("\"") + key + "\" must be an integer");
    return j.at(key).get<int32_t>();
}

// Follows the same rule as IntOf, with an empty string as the fallback.
std::string TextOf(const json& j, const char* key) {
    if (!j.is_object() || !j.contains(key)) return std::string();
    if (!j.at(key).is_string()) Invalid(std::string("\"") + key + "\" must be a string");
    return j.at(key).get<std::string>();
}

}  // namespace

// Fills typeData and typeDefs in step, one entry in each per element of "types". Within a type the
// items are read before the rows, because the rows need the item codes and the final number of
// items of each kind.
Game_Database DatabaseFromJson(const json& database, int kind) {
    // A value's place in the description, for the reasons below.
    const char* member = kind == kDbKindUser ? "user" : (kind == kDbKindVariable ? "variable" : "system");
    // For the user database, t = 2 and r = 5 give databases.user.types[2].data[5].values; errors
    // about a single value add its index in brackets.
    auto place = [&](size_t t, size_t r) {
        return std::string("databases.") + member + ".types[" + std::to_string(t) + "].data[" + std::to_string(r) +
               "].values";
    };
    // Throws directly instead of through Invalid, since the place already begins with "databases".
    auto refuse = [](const std::string& where, const std::string& why) { throw std::runtime_error(where + ": " + why); };
    Game_Database db;
    db.kind = kind;
    // Both lists must start empty, so that index t in each matches types[t].
    db.typeData.clear();
    db.typeDefs.clear();
    if (!database.is_object()) Invalid("a database must be an object");
    const json types = database.value("types", json::array());
    if (!types.is_array()) Invalid("\"types\" must be an array");
    if (types.size() > static_cast<size_t>(kDbMaxTypes)) Invalid("too many types");
    for (size_t t = 0; t < types.size(); ++t) {
        const json& type = types[t];
        Data_DbTypeData data;
        Data_DbType def;
        def.typeName = TextOf(type, "name");
        def.memo = TextOf(type, "memo");
        data.dataNameSource = IntOf(type, "nameSource", 0);
        data.sourceTypeName = TextOf(type, "sourceTypeName");
        def.itemDefaults.clear();
        def.dataNames.clear();
        std::vector<Data_DbDataEntry> entries;
        // Number and string items are numbered separately, in item order. Kinds number, string,
        // number get the codes 1000, 2000, 1001. Code minus its base is the item's slot in the
        // numbers or strings of a row.
        int32_t nextNumber = 1000, nextString = 2000;
        const json items = type.value("items", json::array());
        // The limit of 100 also keeps number codes within 1000..1099, clear of the string codes
        // from 2000.
        if (!items.is_array() || items.size() > 100) Invalid("\"items\" must be an array of at most 100 items");
        std::vector<bool> isString;
        for (const json& item : items) {
            const std::string kindText = item.value("kind", std::string("number"));
            def.itemNames.push_back(TextOf(item, "name"));
            def.itemDefaults.push_back(IntOf(item, "default", 0));
            if (kindText == "number") {
                data.itemCodes.push_back(nextNumber++);
                isString.push_back(false);
            } else if (kindText == "string") {
                data.itemCodes.push_back(nextString++);
                isString.push_back(true);
            } else {
                Invalid("item kind must be \"number\" or \"string\"");
            }
        }
        const json rows = type.value("data", json::array());
        if (!rows.is_array() || rows.size() > static_cast<size_t>(kDbMaxDataPerType)) Invalid("\"data\" must be an array");
        for (size_t r = 0; r < rows.size(); ++r) {
            const json& row = rows[r];
            Data_DbDataEntry e;
            // Both counters are final here, so their distance from the base is the number of items
            // of that kind. Every row gets all its slots, even when it lists no values.
            e.numbers.assign(static_cast<size_t>(nextNumber - 1000), 0);
            e.strings.assign(static_cast<size_t>(nextString - 2000), std::string());
            const json values = row.value("values", json::array());
            if (!values.is_array() || values.size() > items.size())
                refuse(place(t, r), std::to_string(values.size()) + " values for " + std::to_string(items.size()) +
                                        " items; a row holds at most one value per item");
            for (size_t i = 0; i < items.size(); ++i) {
                const int32_t code = data.itemCodes[i];
                // A row may stop early. Number items past its last value take the item's default,
                // while string items keep the empty text assigned above.
                if (i >= values.size()) {
                    if (!isString[i]) e.numbers[static_cast<size_t>(code - 1000)] = def.itemDefaults[i];
                    continue;
                }
                const std::string where = place(t, r) + "[" + std::to_string(i) + "]";
                if (isString[i]) {
                    if (!values[i].is_string()) refuse(where, "item " + std::to_string(i) + " is a string item and needs a text");
                    e.strings[static_cast<size_t>(code - 2000)] = values[i].get<std::string>();
                } else {
                    // The range is checked in 64 bits first, because reading straight into int32_t
                    // would narrow the value without an error.
                    if (!values[i].is_number_integer() || values[i].get<int64_t>() < INT32_MIN ||
                        values[i].get<int64_t>() > INT32_MAX)
                        refuse(where, "item " + std::to_string(i) + " is a number item and needs an integer");
                    e.numbers[static_cast<size_t>(code - 1000)] = values[i].get<int32_t>();
                }
            }
            // The entry and its name are added together, so row r has the same index in entries
            // and dataNames.
            entries.push_back(std::move(e));
            def.dataNames.push_back(TextOf(row, "name"));
        }
        data.SetEntries(entries);
        db.typeData.push_back(std::move(data));
        db.typeDefs.push_back(std::move(def));
    }
    return db;
}

// An option the description leaves out keeps the value DbFileOptions starts with. Once "scramble"
// is present, a missing mode or seed counts as 0.
DbFileOptions DatabaseFileOptionsFromJson(const json& database) {
    DbFileOptions o;
    if (database.is_object() && database.contains("utf8")) {
        if (!database.at("utf8").is_boolean()) Invalid("\"utf8\" must be true or false");
        o.utf8 = database.at("utf8").get<bool>();
    }
    if (database.is_object() && database.contains("scramble")) {
        const json& s = database.at("scramble");
        o.scrambleMode = IntOf(s, "mode", 0);
        const int32_t seed = IntOf(s, "seed", 0);
        // Must come before the cast below, which would turn a seed of 256 into 0.
        if (o.scrambleMode < 0 || o.scrambleMode > 255 || seed < 0 || seed > 255)
            Invalid("scramble mode and seed must be 0..255");
        o.seed = static_cast<uint8_t>(seed);
    }
    return o;
}

// Edits *databases in place. When it returns false, changes made before the failing check stay in
// the JSON.
bool AddVariableCounts(const json& variables, json* databases, std::string* error) {
    try {
        if (!variables.is_object()) Invalid("\"variables\" must be an object");
        // Index 0 is the normal count and 1..9 are the spare ones; index t belongs to system type
        // 14 + t. A negative count in the description also leaves its type alone, whereas 0
        // empties it.
        std::vector<int32_t> counts(10, -1);  // -1: leave the type alone
        if (variables.contains("normal")) counts[0] = IntOf(variables, "normal", 0);
        if (variables.contains("spare")) {
            const json& spare = variables.at("spare");
            if (!spare.is_array() || spare.size() > 9) Invalid("\"spare\" must be an array of at most 9 counts");
            for (size_t i = 0; i < spare.size(); ++i) {
                if (!spare[i].is_number_integer()) Invalid("a spare count must be an integer");
                counts[i + 1] = spare[i].get<int32_t>();
            }
        }
        if (!databases->is_object()) Invalid("the section must be an object");
        // The [] operator inserts null for a missing key, so a missing member and an explicit null
        // are both replaced by an empty container here and below.
        json& system = (*databases)["system"];
        if (system.is_null()) system = json::object();
        if (!system.is_object()) Invalid("\"system\" must be an object");
        json& types = system["types"];
        if (types.is_null()) types = json::array();
        if (!types.is_array()) Invalid("\"types\" must be an array");
        // The variable store sizes its tables only when the system database has 16 types or more.
        size_t needed = 16;
        // With three spare counts the last index is 3, so 14 + 3 + 1 = 18 types are needed. A
        // normal count alone would need 15, and the minimum of 16 holds.
        for (size_t t = 0; t < counts.size(); ++t)
            if (counts[t] >= 0) needed = std::max(needed, 14 + t + 1);
        while (types.size() < needed) types.push_back(json::object());
        // Rows are dropped or added at the end only, so the first n keep their content. Three rows
        // with a count of 5 gain two empty objects, which DatabaseFromJson later fills with the
        // item defaults and an empty name; with a count of 2 the third row goes.
        for (size_t t = 0; t < counts.size(); ++t) {
            const int32_t n = counts[t];
            if (n < 0) continue;
            if (n > kDbMaxDataPerType) Invalid("a variable count is too large");
            json& type = types[14 + t];
            if (!type.is_object()) Invalid("a type must be an object");
            json& data = type["data"];
            if (data.is_null()) data = json::array();
            if (!data.is_array()) Invalid("\"data\" must be an array");
            while (data.size() > static_cast<size_t>(n)) data.erase(data.size() - 1);
            while (data.size() < static_cast<size_t>(n)) data.push_back(json::object());
        }
    } catch (const std::exception& e) {
        // The caller may pass a null error when it needs only the result.
        if (error) *error = e.what();
        return false;
    }
    return true;
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> DatabaseFiles(const json& databases) {
    struct Part {
        const char* key;
        const char* base;
        int kind;
    };
    static const Part kParts[] = {
        {"user", "DataBase", kDbKindUser}, {"variable", "CDataBase", kDbKindVariable}, {"system", "SysDataBase", kDbKindSystem}};
    if (!databases.is_object()) Invalid("the section must be an object");
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    for (const Part& p : kParts) {
        // A database that is absent yields no files, so the result holds two files for each one
        // present and may be empty.
        if (!databases.contains(p.key)) continue;
        const json& d = databases.at(p.key);
        const Game_Database db = DatabaseFromJson(d, p.kind);
        const DbFileOptions o = DatabaseFileOptionsFromJson(d);
        files.emplace_back(std::string(p.base) + ".project", BuildDatabaseProjectFile(db, o));
        files.emplace_back(std::string(p.base) + ".dat", BuildDatabaseDatFile(db, o));
    }
    return files;
}

bool WriteDatabaseFiles(const json& databases, const std::string& basicDataFolder, std::string* error) {
    try {
        // All files are built before the first is written, so an invalid description writes
        // nothing. A failed write stops the loop, and files written before it remain.
        for (const auto& [name, bytes] : DatabaseFiles(databases))
            if (!WriteFileBytes(basicDataFolder + "/" + name, bytes, error)) return false;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
    return true;
}

}  // namespace gamewriter
