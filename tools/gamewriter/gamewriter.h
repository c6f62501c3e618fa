// The game-folder writer: builds a complete game folder (data files, map files,
// generated PNG images) from a JSON description. The data files are written by
// the player's own record writers, so they hold exactly what its loaders read.
// docs/gamewriter.md describes the JSON format.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/common_events.h"
#include "data/containers.h"
#include "data/gamedat.h"
#include "data/records.h"
#include "data/tileset.h"

namespace gamewriter {

// Builds the folder outDir from the description. false with a one-line reason
// in *error when the description is invalid or a file cannot be written; a
// refused description writes nothing. What a game may mean but most likely
// does not (a sound row the database lacks, a file outside Data/) is written
// and told in *warnings, one line each with its place.
bool WriteGameFolder(const nlohmann::json& description, const std::string& outDir, std::string* error,
                     std::vector<std::string>* warnings = nullptr);
// Reads the JSON file first.
bool WriteGameFolderFromFile(const std::string& jsonPath, const std::string& outDir, std::string* error,
                             std::vector<std::string>* warnings = nullptr);

// The records a description stands for (used by WriteGameFolder and by tests
// that compare what was loaded with what was meant). Each throws
// std::runtime_error with a readable reason for an invalid description.
Data_GameDat BasicSettingsFromJson(const nlohmann::json& basic);
Data_MoveRoute RouteFromJson(const nlohmann::json& route);
Data_EventCommand CommandFromJson(const nlohmann::json& command);
std::vector<Data_EventCommand> CommandListFromJson(const nlohmann::json& commands);
Data_EventPage PageFromJson(const nlohmann::json& page);
Data_MapEvent MapEventFromJson(const nlohmann::json& event);
Data_Map MapFromJson(const nlohmann::json& map);
Data_CommonEvent CommonEventFromJson(const nlohmann::json& event);
Data_Tileset TilesetFromJson(const nlohmann::json& tileset);

// A PNG image of straight RGBA pixels (row by row, 4 bytes a pixel).
std::vector<uint8_t> EncodePng(int width, int height, const std::vector<uint8_t>& rgba);
// Writes bytes to a file, creating its folders. false on any failure; then
// `why` (when given) names the file or folder (full path) and the system's
// reason.
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string* why = nullptr);

}  // namespace gamewriter
