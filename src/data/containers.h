// The file containers of the game's data files (Game.dat, CommonEvent.dat,
// TileSetData.dat, MapTree.dat, map files). Every file starts with the same
// 16-byte header: magic (4 bytes), layout version (u32), flags (u32, bit 0 =
// texts are UTF-8, bit 1 = event commands carry extra bytes), and one int32 word
// whose meaning belongs to the kind. docs/formats.md gives every byte.
//
// Parsers take a stream that holds the whole file and return false for a
// damaged file (wrong magic, newer layout, short data, impossible counts,
// trailing bytes); the target record is then left unchanged. Serialisers give
// exactly what the parsers read.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "data/common_events.h"
#include "data/datafile_stream.h"
#include "data/gamedat.h"
#include "data/records.h"
#include "data/tileset.h"

enum class DataFileKind { GameDat, CommonEvents, Tilesets, MapTree, Map, DbProject, DbData };

inline constexpr uint32_t kDataFlagUtf8 = 1u << 0;
inline constexpr uint32_t kDataFlagExtraCommandBytes = 1u << 1;
inline constexpr size_t kDataHeaderSize = 16;
// The most map events a map file holds.
inline constexpr int32_t kMaxMapEvents = 100000;
// The newest layout version this player reads, per kind (all 1 for now).
inline constexpr uint32_t kDataLayoutVersion = 1;

struct DataFileHeader {
    DataFileKind kind = DataFileKind::GameDat;
    uint32_t version = kDataLayoutVersion;
    uint32_t flags = 0;
    int32_t kindWord = 0;
};

// The four magic bytes of a kind ("ZGDT", "ZCEV", "ZTIL", "ZMTR", "ZMPS", "ZDBP", "ZDBD").
const char* DataFileMagic(DataFileKind kind);
void WriteDataFileHeader(DataFileWriter& w, const DataFileHeader& h);
// Reads and checks the header for the expected kind (magic, a version this
// player reads, no unknown flag bits). Sets the stream's utf8Strings and
// extraCommandBytes from the flags.
bool ReadDataFileHeader(DataFileStream& s, DataFileKind expected, DataFileHeader& out);
// Why a file that failed to load is not one this player reads as the expected
// kind, in one line: what the header holds (magic, layout version, flags) against
// what was expected, or that the header is right and the contents are damaged.
// For the messages of the loaders.
std::string DescribeDataFileHeader(const std::vector<uint8_t>& bytes, DataFileKind expected);
// The same for a ".common" file (its int32 signature).
std::string DescribeCommonFileHeader(const std::vector<uint8_t>& bytes);

// One entry of the map tree (the editor's list of maps).
struct Data_MapTreeEntry {
    int32_t mapId = 0;
    int32_t parentId = -1;   // -1: top level
    std::string name;
    bool operator==(const Data_MapTreeEntry&) const = default;
};
struct Data_MapTree {
    std::vector<Data_MapTreeEntry> entries;
};

// Game.dat. Sets CodePageIndex from byte setting 17 (mod 100; outside the
// locale table: 1) before its texts are read.
bool ParseGameDat(DataFileStream& s, Data_GameDat& out);
std::vector<uint8_t> SerializeGameDat(const Data_GameDat& g, bool utf8 = true);

bool ParseCommonEvents(DataFileStream& s, Data_CommonEventTable& out);
std::vector<uint8_t> SerializeCommonEvents(const Data_CommonEventTable& t, bool utf8 = true,
                                           bool extraBytes = true);
// A ".common" file: int32 signature, int32 count, the records (no extra bytes).
// The parser sets the stream's utf8Strings from the signature (it stays so),
// reads the commands without extra bytes and keeps the stream's
// extraCommandBytes. A file of more than maxCount records is refused
// without reading them: false, with the count in *tooMany (when given) and the
// stream not marked damaged, since the file may be sound.
bool ParseCommonFile(DataFileStream& s, std::vector<Data_CommonEvent>& out, int32_t maxCount = 100000,
                     int32_t* tooMany = nullptr);
std::vector<uint8_t> SerializeCommonFile(const std::vector<Data_CommonEvent>& events, bool utf8 = true);

// The kind word is the tile-set format (1..4).
bool ParseTilesets(DataFileStream& s, Data_TilesetTable& out);
std::vector<uint8_t> SerializeTilesets(const Data_TilesetTable& t, int format = 4, bool utf8 = true);

// Fills the header, the layers (then layerCount) and the events of a map.
bool ParseMap(DataFileStream& s, Data_Map& out);
std::vector<uint8_t> SerializeMap(const Data_Map& m, bool utf8 = true, bool extraBytes = true);

bool ParseMapTree(DataFileStream& s, Data_MapTree& out, bool* startMarkerBad = nullptr);
std::vector<uint8_t> SerializeMapTree(const Data_MapTree& t, bool utf8 = true);
