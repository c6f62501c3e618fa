// The databases section of a game description: builds the three databases and
// writes their .project and .dat files (docs/gamewriter.md, "databases").
#pragma once
#include <string>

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
bool WriteDatabaseFiles(const nlohmann::json& databases, const std::string& basicDataFolder, std::string* error);

}  // namespace gamewriter
