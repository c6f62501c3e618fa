// Game data (subsystem 2): the chief header. It gathers the record headers the
// other subsystems use and says where the rest lives.
//
//   data/datafile_stream.h  DataFileStream (bounded reads of data files) and DataFileWriter
//   data/records.h          event commands, move routes, pages, map events, maps
//   data/common_events.h    Data_CommonEvent, the common-event table, .common import
//   data/tileset.h          Data_Tileset and the tile-set table
//   data/gamedat.h          Data_GameDat (basic settings) and GameDataVersion()
//   data/containers.h       the file containers of Game.dat, CommonEvent.dat,
//                           TileSetData.dat, MapTree.dat and maps (docs/formats.md)
//   (the start-up loader, LoadStartupData(), is the runtime's: core/loader.h)
//   data/file_access.h      OpenGameFile, ReadGameFile, IsSafeRelativePath, graphic caches
//   data/variables.h        the variable store behind variable addresses
//   data/game_state.h       the saved system state
//   data/save_stream.h      the save-data stream
#pragma once

#include "data/common_events.h"
#include "data/datafile_stream.h"
#include "data/file_access.h"
#include "data/gamedat.h"
#include "data/records.h"
#include "data/tileset.h"
