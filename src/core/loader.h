// The file-level loaders of the game's data files and the start-up load.
//
// Paths: the loaders take names relative to the data folder ("Data/"), for
// example "BasicData/CommonEvent.dat" or a map's "MapData/Map001.mps"; a path
// that already begins with GameFolder() is used as it is. Every open passes the
// platform's path guard. Failures show the player's messages (a plain message
// box for the files read at start-up and on reloads, the error box for maps and
// imports) and leave the loaded data as it was.
#pragma once
#include <string>
#include <vector>

#include "data/containers.h"

inline constexpr const char* kDataFolder = "Data/";
inline constexpr const char* kBasicDataFolder = "BasicData/";
inline constexpr const char* kGameDatName = "Game.dat";
inline constexpr const char* kCommonEventName = "CommonEvent.dat";
inline constexpr const char* kTilesetName = "TileSetData.dat";
inline constexpr const char* kMapTreeName = "MapTree.dat";

// GameFolder() + "Data/" + name, or the name itself when it is already full.
std::string DataFilePath(const std::string& nameInDataFolder);

// Loads Data/BasicData/Game.dat into GameDat() and sets UiLanguage when the file
// names one. false (after a message box) when it is missing or damaged.
bool LoadGameDatFile();
// Loads Data/BasicData/MapTree.dat when it exists (a missing one is no error).
bool LoadMapTreeFile();
Data_MapTree& MapTree();

// The start-up load, in this order: Game.dat, the databases, CommonEvent.dat
// (then the common-event pre-scan), TileSetData.dat, MapTree.dat. Returns false
// when start-up must stop: Game.dat missing or damaged, or a damaged
// CommonEvent.dat or TileSetData.dat. A missing CommonEvent.dat or
// TileSetData.dat is reported and the defaults stay.
bool LoadStartupData();

// What the loaded game leaves out that it needs to show anything: byte setting
// 36 (map layers drawn) and system-database types 0 (map list), 10 (window
// images) and 12 (text colours), as one text; empty when nothing is missing.
// LoadStartupData writes it to stderr as one line.
std::string MissingDisplaySettings();
