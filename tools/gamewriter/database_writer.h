// The databases section of a game description: builds the three databases and
// writes their .project and .dat files (docs/gamewriter.md, "databases").
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/database.h"
#include "data/database_io.h"

namespace gamewriter {

// One database from its description ({"types": [...]}); throws
// std::runtime_error with a readable reason for an invalid description.
Game_Database DatabaseFromJson(const nlohmann::json& database, int kind);
// The storage options of a database description ("utf8", "scramble").
DbFileOptions DatabaseFileOptionsFromJson(const nlohmann::json& database);

// Writes DataBase, CDataBase and SysDataBase (.project and .dat) for the
// "user", "variable" and "system" members present into basicDataFolder.
// "variables": {"normal": N, "spare": [n1, ..., n9]} sizes the variable tables:
// the data counts of system-database types 14 (normal) and 15..23 (spare
// tables 1..9). Adds the system database and the types up to the last one
// needed (empty) when the description lacks them; a given type keeps its
// items and named data, and gets empty data up to the count or is cut to it.
bool AddVariableCounts(const nlohmann::json& variables, nlohmann::json* databases, std::string* error);

// The six files of WriteDatabaseFiles as (name in the basic-data folder, bytes),
// built in memory; throws std::runtime_error for an invalid description.
std::vector<std::pair<std::string, std::vector<uint8_t>>> DatabaseFiles(const nlohmann::json& databases);
bool WriteDatabaseFiles(const nlohmann::json& databases, const std::string& basicDataFolder, std::string* error);

}  // namespace gamewriter
