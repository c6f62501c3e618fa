/*
 * Converts the game's data files between bytes and tables, with a parser and a serializer for each
 * format. Except for .common files, which have a signature of their own, each begins with a common
 * header whose flags set up the stream before any contents are read. Parsers build their result
 * aside and hand it over only once the whole input has been consumed, so a failure leaves the
 * caller's data untouched. The describing functions look at the raw bytes afterwards to word an
 * error message.
 */
#include "data/containers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/text.h"

namespace {

// Any other bit in a header is refused, so a new flag has to be added here as well as to FlagsOf.
constexpr uint32_t kKnownFlags = kDataFlagUtf8 | kDataFlagExtraCommandBytes;
constexpr uint8_t kMapTreeStart = 0xB0;
constexpr uint8_t kMapTreeEnd = 0xB1;
constexpr int32_t kMaxCommonEvents = 100000;
constexpr int32_t kMaxTilesets = 100000;

uint32_t FlagsOf(bool utf8, bool extraBytes) {
    return (utf8 ? kDataFlagUtf8 : 0u) | (extraBytes ? kDataFlagExtraCommandBytes : 0u);
}

DataFileWriter NewWriter(bool utf8) {
    DataFileWriter w;
    w.utf8Strings = utf8 ? 1 : 0;
    return w;
}

}  // namespace

const char* DataFileMagic(DataFileKind kind) {
    switch (kind) {
        case DataFileKind::GameDat: return "ZGDT";
        case DataFileKind::CommonEvents: return "ZCEV";
        case DataFileKind::Tilesets: return "ZTIL";
        case DataFileKind::MapTree: return "ZMTR";
        case DataFileKind::Map: return "ZMPS";
        case DataFileKind::DbProject: return "ZDBP";
        case DataFileKind::DbData: return "ZDBD";
    }
    // Reached only for a value outside the enumeration; the text still has four characters because
    // callers copy or compare four bytes.
    return "????";
}

void WriteDataFileHeader(DataFileWriter& w, const DataFileHeader& h) {
    // Magic, version, flags and kind word, in the order ReadDataFileHeader takes them.
    w.WriteBytes(reinterpret_cast<const uint8_t*>(DataFileMagic(h.kind)), 4);
    w.WriteInt32(static_cast<int32_t>(h.version));
    w.WriteInt32(static_cast<int32_t>(h.flags));
    w.WriteInt32(h.kindWord);
}

bool ReadDataFileHeader(DataFileStream& s, DataFileKind expected, DataFileHeader& out) {
    uint8_t magic[4] = {};
    int32_t version = 0, flags = 0, word = 0;
    if (!s.ReadBytes(magic, 4) || !s.ReadInt32(version) || !s.ReadInt32(flags) || !s.ReadInt32(word))
        return false;
    if (std::memcmp(magic, DataFileMagic(expected), 4) != 0) return s.Fail();
    // Older layouts from 1 upwards are accepted, newer ones refused. The sign is tested first,
    // because a negative version would become a large unsigned number.
    if (version < 1 || static_cast<uint32_t>(version) > kDataLayoutVersion) return s.Fail();
    // An unknown flag may change the layout of what follows, so the file is refused instead of
    // being read with the flag ignored.
    if (static_cast<uint32_t>(flags) & ~kKnownFlags) return s.Fail();
    out.kind = expected;
    out.version = static_cast<uint32_t>(version);
    out.flags = static_cast<uint32_t>(flags);
    out.kindWord = word;
    // Texts and commands further on are read according to these two settings, so the header has to
    // be read before anything else. They are set only after all checks have passed.
    s.utf8Strings = (out.flags & kDataFlagUtf8) ? 1 : 0;
    s.extraCommandBytes = (out.flags & kDataFlagExtraCommandBytes) ? 1 : 0;
    return true;
}

namespace {

// Four header bytes as a quoted text when they are printable, else in hex.
std::string ShowMagic(const uint8_t* p, size_t n) {
    bool printable = true;
    // The quote character counts as unprintable, since it would break the quoted form.
    for (size_t i = 0; i < n; ++i) printable = printable && p[i] >= 0x20 && p[i] < 0x7F && p[i] != '"';
    std::string out;
    if (printable) {
        out = "\"" + std::string(reinterpret_cast<const char*>(p), n) + "\"";
    } else {
        // Each byte becomes two digits, high half first: the bytes 50 4B 03 04 are shown as "bytes
        // 50 4B 03 04", because 03 is not printable.
        static const char kHex[] = "0123456789ABCDEF";
        out = "bytes";
        for (size_t i = 0; i < n; ++i) {
            out += ' ';
            out += kHex[p[i] >> 4];
            out += kHex[p[i] & 15];
        }
    }
    return out;
}

uint32_t HeaderLe32(const uint8_t* p) {
    // Lowest byte first, whatever the byte order of the machine: 01 02 00 00 gives 513. The casts
    // come before the shifts so that a high top byte is not shifted into the sign bit of an int.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

const char* KindName(DataFileKind kind) {
    switch (kind) {
        case DataFileKind::GameDat: return "basic data (Game.dat)";
        case DataFileKind::CommonEvents: return "common-event file (CommonEvent.dat)";
        case DataFileKind::Tilesets: return "tile-set file (TileSetData.dat)";
        case DataFileKind::MapTree: return "map tree (MapTree.dat)";
        case DataFileKind::Map: return "map file (.mps)";
        case DataFileKind::DbProject: return "database .project file";
        case DataFileKind::DbData: return "database .dat file";
    }
    return "data file";
}

}  // namespace

std::string DescribeDataFileHeader(const std::vector<uint8_t>& bytes, DataFileKind expected) {
    // The checks below follow the same order as ReadDataFileHeader, so the message names the first
    // one that failed. A new check there needs its counterpart here.
    const std::string want = std::string("\"") + DataFileMagic(expected) + "\" layout version " +
                             std::to_string(kDataLayoutVersion);
    if (bytes.size() < kDataHeaderSize)
        return "the file holds " + std::to_string(bytes.size()) + " bytes, fewer than the " +
               std::to_string(kDataHeaderSize) + "-byte header; expected " + want + ".";
    if (std::memcmp(bytes.data(), DataFileMagic(expected), 4) != 0) {
        std::string found = "found " + ShowMagic(bytes.data(), 4);
        // If the bytes carry the magic of another kind, the message says which, as when a map file
        // lies where the map tree belongs.
        for (DataFileKind k : {DataFileKind::GameDat, DataFileKind::CommonEvents, DataFileKind::Tilesets,
                               DataFileKind::MapTree, DataFileKind::Map, DataFileKind::DbProject,
                               DataFileKind::DbData})
            if (k != expected && std::memcmp(bytes.data(), DataFileMagic(k), 4) == 0)
                found += std::string(" (the header of a ") + KindName(k) + ")";
        return found + " where " + want + " was expected: this is not a " + KindName(expected) +
               " of this player's format.";
    }
    // Version and flags follow the four magic bytes, at offsets 4 and 8.
    const uint32_t version = HeaderLe32(bytes.data() + 4);
    if (version < 1 || version > kDataLayoutVersion)
        return "found " + ShowMagic(bytes.data(), 4) + " layout version " + std::to_string(version) +
               " where " + want + " was expected" +
               (version > kDataLayoutVersion ? ": the file was made by a newer program." : ".");
    const uint32_t flags = HeaderLe32(bytes.data() + 8);
    if (flags & ~kKnownFlags) {
        char text[96];
        std::snprintf(text, sizeof text, "found flags 0x%X where only 0x%X are known", flags, kKnownFlags);
        return "the header " + want + " is right, but " + text + ": the file was made by a newer program.";
    }
    // With the header in order, only the contents can have made the parser fail. The function
    // assumes a failed parse and does not check the contents itself.
    return "the header " + want + " is right; the contents after it are damaged (cut short or impossible counts).";
}

std::string DescribeCommonFileHeader(const std::vector<uint8_t>& bytes) {
    char want[80];
    std::snprintf(want, sizeof want, "signature 0x%08X or 0x%08X", uint32_t(kCommonFileSignature),
                  uint32_t(kCommonFileSignatureUtf8));
    // Signature and event count take four bytes each, so a shorter file cannot even hold its
    // header.
    if (bytes.size() < 8)
        return "the file holds " + std::to_string(bytes.size()) + " bytes, fewer than its 8-byte header; expected " +
               want + ".";
    const uint32_t found = HeaderLe32(bytes.data());
    if (found != uint32_t(kCommonFileSignature) && found != uint32_t(kCommonFileSignatureUtf8)) {
        char text[48];
        std::snprintf(text, sizeof text, "found signature 0x%08X", found);
        return std::string(text) + " (" + ShowMagic(bytes.data(), 4) + ") where " + want +
               " was expected: this is not a .common file.";
    }
    return std::string("the header (") + want + ") is right; the common events after it are damaged.";
}

// ---------------------------------------------------------------------------
// Game.dat
// ---------------------------------------------------------------------------

bool ParseGameDat(DataFileStream& s, Data_GameDat& out) {
    DataFileHeader h;
    if (!ReadDataFileHeader(s, DataFileKind::GameDat, h)) return false;
    // Starts as a copy of the caller's data, so members the file does not hold keep their values,
    // and out stays unchanged until the end.
    Data_GameDat g = out;
    int32_t n = 0;
    // The bound settings must all be present: 38 bytes, int16 up to 20, strings up to 12.
    if (!s.ReadCount(n, 4096, 1)) return false;
    if (n < Data_GameDat::kByteCount) return s.Fail();
    g.settingBytes.assign(static_cast<size_t>(n), 0);
    if (!s.ReadBytes(g.settingBytes.data(), g.settingBytes.size())) return false;
    if (!s.ReadCount(n, 4096, 2)) return false;
    // Settings up to index 20 are needed, hence at least 21 entries; more are kept.
    if (n < 21) return s.Fail();
    g.settingInt16.assign(static_cast<size_t>(n), 0);
    for (auto& v : g.settingInt16)
        if (!s.ReadInt16(v)) return false;

    // The code page of the game's texts comes from byte setting 17.
    int codePage = static_cast<int8_t>(g.settingBytes[17]) % 100;
    if (codePage < 0 || codePage > 9) codePage = 1;
    // The code page is global and is switched before the first text is read. From here on a
    // failure has to leave through fail(), or the previous page would not come back; on success
    // the new one stays in force.
    const int previousCodePage = CodePageIndex;
    CodePageIndex = codePage;

    auto fail = [&] {
        CodePageIndex = previousCodePage;
        return false;
    };
    if (!s.ReadCount(n, 4096, 4)) return fail();
    // fail() returns false, so the right-hand side also runs: the code page is restored first,
    // then the stream is marked damaged.
    if (n < 13) return fail() || s.Fail();
    g.settingStrings.assign(static_cast<size_t>(n), std::string());
    for (auto& t : g.settingStrings)
        if (!s.ReadText(t)) return fail();
    for (auto& t : g.furtherStrings)
        if (!s.ReadText(t)) return fail();
    int32_t optionFlag = 0, optionValue = 0, mapId = 0, x = 0, y = 0, dir = 0, language = 0;
    if (!s.ReadInt32(optionFlag) || !s.ReadInt32(optionValue) || !s.ReadInt32(mapId) ||
        !s.ReadInt32(x) || !s.ReadInt32(y) || !s.ReadInt32(dir) || !s.ReadInt32(language))
        return fail();
    if (!s.AtEnd()) return fail() || s.Fail();
    // Rebuilt from scratch so that each wide text has the same index as its source; the copied
    // entries of the caller would otherwise remain in front.
    g.settingWideStrings.clear();
    for (const auto& t : g.settingStrings) g.settingWideStrings.push_back(Utf8ToWide(t));
    g.optionFlag = optionFlag;
    g.optionValue = optionValue;
    g.startMapId = mapId;
    g.startX = x;
    g.startY = y;
    g.startDirection = dir;
    g.uiLanguage = language;
    g.loadState = 1;
    // Called last, when the setting lists have their final contents.
    g.BindSettings();
    out = std::move(g);
    return true;
}

std::vector<uint8_t> SerializeGameDat(const Data_GameDat& g, bool utf8) {
    DataFileWriter w = NewWriter(utf8);
    WriteDataFileHeader(w, {DataFileKind::GameDat, kDataLayoutVersion, FlagsOf(utf8, false), 0});
    std::vector<uint8_t> bytes = g.settingBytes;
    // Short lists are padded to the minimum that ParseGameDat accepts: 38 bytes, 21 numbers, 13
    // texts. Ten texts are written as 13, the last three empty. The padding is done on copies, so
    // g does not change.
    if (bytes.size() < Data_GameDat::kByteCount) bytes.resize(Data_GameDat::kByteCount, 0);
    w.WriteInt32(static_cast<int32_t>(bytes.size()));
    w.WriteBytes(bytes);
    std::vector<int16_t> values = g.settingInt16;
    if (values.size() < 21) values.resize(21, 0);
    w.WriteInt32(static_cast<int32_t>(values.size()));
    for (auto v : values) w.WriteInt16(v);
    std::vector<std::string> strings = g.settingStrings;
    if (strings.size() < 13) strings.resize(13);
    w.WriteInt32(static_cast<int32_t>(strings.size()));
    for (const auto& t : strings) w.WriteText(t);
    // Written without a count, since the parser reads as many as its own furtherStrings holds.
    for (const auto& t : g.furtherStrings) w.WriteText(t);
    w.WriteInt32(g.optionFlag);
    w.WriteInt32(g.optionValue);
    w.WriteInt32(g.startMapId);
    w.WriteInt32(g.startX);
    w.WriteInt32(g.startY);
    w.WriteInt32(g.startDirection);
    w.WriteInt32(g.uiLanguage);
    // The bytes are a member of a local object, which return would copy; the explicit move avoids
    // that.
    return std::move(w.bytes);
}

// ---------------------------------------------------------------------------
// CommonEvent.dat and .common
// ---------------------------------------------------------------------------

bool ParseCommonEvents(DataFileStream& s, Data_CommonEventTable& out) {
    DataFileHeader h;
    if (!ReadDataFileHeader(s, DataFileKind::CommonEvents, h)) return false;
    int32_t c1 = 0, c2 = 0, c3 = 0, count = 0;
    if (!s.ReadInt32(c1) || !s.ReadInt32(c2) || !s.ReadInt32(c3)) return false;
    // A record is at least 40 bytes.
    if (!s.ReadCount(count, kMaxCommonEvents, 40)) return false;
    std::deque<Data_CommonEvent> records;
    for (int32_t i = 0; i < count; ++i) {
        Data_CommonEvent e;
        e.format = h.kindWord;
        if (!e.Read(s)) return false;
        // Read begins with Reset, which puts the format back to 0, so it has to be set after the
        // call.
        e.format = h.kindWord;
        // The position in the file decides the id, whatever number the record carried.
        e.id = i;
        records.push_back(std::move(e));
    }
    if (!s.AtEnd()) return s.Fail();
    // An empty file still gives a table with one default record, the same as a freshly made table.
    if (records.empty()) records.emplace_back();
    out.records = std::move(records);
    out.format = h.kindWord;
    out.counter1 = c1;
    out.counter2 = c2;
    out.counter3 = c3;
    return true;
}

std::vector<uint8_t> SerializeCommonEvents(const Data_CommonEventTable& t, bool utf8, bool extraBytes) {
    DataFileWriter w = NewWriter(utf8);
    WriteDataFileHeader(w, {DataFileKind::CommonEvents, kDataLayoutVersion, FlagsOf(utf8, extraBytes), t.format});
    w.WriteInt32(t.counter1);
    w.WriteInt32(t.counter2);
    w.WriteInt32(t.counter3);
    w.WriteInt32(static_cast<int32_t>(t.records.size()));
    for (size_t i = 0; i < t.records.size(); ++i) {
        // The id is corrected on a copy, so the written ids match the positions even if the
        // table's own do not, and the table stays untouched.
        Data_CommonEvent e = t.records[i];
        e.id = static_cast<int32_t>(i);
        e.Write(w, extraBytes);
    }
    return std::move(w.bytes);
}

bool ParseCommonFile(DataFileStream& s, std::vector<Data_CommonEvent>& out, int32_t maxCount, int32_t* tooMany) {
    int32_t signature = 0, count = 0;
    if (!s.ReadInt32(signature)) return false;
    if (signature != kCommonFileSignature && signature != kCommonFileSignatureUtf8) return s.Fail();
    // There is no common header here, so the signature alone decides how texts are read.
    s.utf8Strings = signature == kCommonFileSignatureUtf8 ? 1 : 0;
    // A record is at least 40 bytes.
    if (!s.ReadCount(count, kMaxCommonEvents, 40)) return false;
    // A negative limit counts as 0, which still lets an empty file through. With a limit of 5 and
    // 8 events, tooMany receives 8. It is written in this case only, so the caller has to give it
    // a starting value to tell this refusal from damage.
    if (count > std::max(maxCount, 0)) {
        if (tooMany) *tooMany = count;
        return false;
    }
    // Commands in .common files carry no extra bytes, whatever the stream was set to. The loop
    // stops through ok instead of returning, so that the old setting is restored on both outcomes.
    const int32_t keptExtra = s.extraCommandBytes;
    s.extraCommandBytes = 0;
    std::vector<Data_CommonEvent> read;
    bool ok = true;
    for (int32_t i = 0; ok && i < count; ++i) {
        Data_CommonEvent e;
        ok = e.Read(s);
        if (ok) read.push_back(std::move(e));
    }
    s.extraCommandBytes = keptExtra;
    if (!ok) return false;
    if (!s.AtEnd()) return s.Fail();
    // The events replace what out held. Their ids are still 0, and numbering them is left to the
    // caller.
    out = std::move(read);
    return true;
}

std::vector<uint8_t> SerializeCommonFile(const std::vector<Data_CommonEvent>& events, bool utf8) {
    DataFileWriter w = NewWriter(utf8);
    w.WriteInt32(utf8 ? kCommonFileSignatureUtf8 : kCommonFileSignature);
    w.WriteInt32(static_cast<int32_t>(events.size()));
    // The false matches the parser, which switches extra command bytes off for these files.
    for (const auto& e : events) e.Write(w, false);
    return std::move(w.bytes);
}

// ---------------------------------------------------------------------------
// TileSetData.dat
// ---------------------------------------------------------------------------

bool ParseTilesets(DataFileStream& s, Data_TilesetTable& out) {
    DataFileHeader h;
    if (!ReadDataFileHeader(s, DataFileKind::Tilesets, h)) return false;
    // For this kind the header word is the tile-set format, limited to 1..4. It goes into the
    // stream before the records are read, since their reader takes no format argument.
    if (h.kindWord < 1 || h.kindWord > 4) return s.Fail();
    s.tilesetFormat = h.kindWord;
    int32_t count = 0;
    // A tile set is at least 50 bytes (nine texts, separator, two counts).
    if (!s.ReadCount(count, kMaxTilesets, 50)) return false;
    std::vector<Data_Tileset> records(static_cast<size_t>(count));
    for (auto& t : records)
        if (!t.Read(s)) return false;
    if (!s.AtEnd()) return s.Fail();
    // As with common events, an empty file yields one default record.
    if (records.empty()) records.emplace_back();
    out.records = std::move(records);
    return true;
}

std::vector<uint8_t> SerializeTilesets(const Data_TilesetTable& t, int format, bool utf8) {
    DataFileWriter w = NewWriter(utf8);
    // The format goes into the header and also governs how each record is written, so both must
    // get the same value. ParseTilesets refuses anything outside 1..4.
    WriteDataFileHeader(w, {DataFileKind::Tilesets, kDataLayoutVersion, FlagsOf(utf8, false), format});
    w.WriteInt32(static_cast<int32_t>(t.records.size()));
    for (const auto& r : t.records) r.Write(w, format);
    return std::move(w.bytes);
}

// ---------------------------------------------------------------------------
// Map files
// ---------------------------------------------------------------------------

bool ParseMap(DataFileStream& s, Data_Map& out) {
    DataFileHeader h;
    if (!ReadDataFileHeader(s, DataFileKind::Map, h)) return false;
    Data_MapHeader header;
    if (!header.Read(s)) return false;
    // Tested before the sides are multiplied and before any layer is allocated.
    if (header.width < 0 || header.height < 0 || header.width > Data_Map::kMaxSide ||
        header.height > Data_Map::kMaxSide)
        return s.Fail();
    int32_t layerCount = 0;
    // The minimum size per layer is 0, because the layers of a map without cells take no bytes.
    if (!s.ReadCount(layerCount, Data_Map::kMaxLayers, 0)) return false;
    const size_t cells = static_cast<size_t>(header.width) * static_cast<size_t>(header.height);
    // Makes sure the file is long enough before memory is set aside for the layers. A 20 by 15 map
    // needs 1200 bytes per layer, so with 5000 bytes left at most 4 layers pass. Dividing avoids
    // multiplying by an unchecked layer count, and the test for cells keeps the divisor from being
    // 0.
    if (cells > 0 && static_cast<size_t>(layerCount) > s.Remaining() / (cells * 4)) return s.Fail();
    Data_Map map;
    map.header = std::move(header);
    map.layerCount = layerCount;
    map.layers.clear();
    // Needs the header and the layer count set just before, because the loops below read exactly
    // as many cells as it creates.
    map.ResizeLayers();
    for (auto& layer : map.layers)
        for (auto& column : layer)
            for (auto& cell : column)
                if (!s.ReadInt32(cell)) return false;
    int32_t eventCount = 0;
    // An event is far longer than 64 bytes.
    if (!s.ReadCount(eventCount, kMaxMapEvents, 64)) return false;
    for (int32_t i = 0; i < eventCount; ++i) {
        Data_MapEvent e;
        if (!e.Read(s)) return false;
        map.events.push_back(std::move(e));
    }
    if (!s.AtEnd()) return s.Fail();
    // The raw block is not part of the file, so it is carried over from the old map. This happens
    // after the last check, so a failed parse does not take it away.
    map.rawBlock = std::move(out.rawBlock);
    out = std::move(map);
    return true;
}

std::vector<uint8_t> SerializeMap(const Data_Map& m, bool utf8, bool extraBytes) {
    DataFileWriter w = NewWriter(utf8);
    WriteDataFileHeader(w, {DataFileKind::Map, kDataLayoutVersion, FlagsOf(utf8, extraBytes), 0});
    m.header.Write(w);
    // A negative size counts as 0 here, so the loops write no cells.
    const int32_t width = m.header.width > 0 ? m.header.width : 0;
    const int32_t height = m.header.height > 0 ? m.header.height : 0;
    const int32_t layerCount = m.layerCount > 0 ? m.layerCount : 0;
    w.WriteInt32(layerCount);
    for (int32_t l = 0; l < layerCount; ++l)
        for (int32_t x = 0; x < width; ++x)
            for (int32_t y = 0; y < height; ++y) {
                // Cells that the layers do not hold are written as cleared, so the number of cells
                // always equals layers times width times height, which the parser expects. The
                // order is column by column, as it is read.
                int32_t v = Data_Map::kClearedCell;
                if (static_cast<size_t>(l) < m.layers.size() && static_cast<size_t>(x) < m.layers[l].size() &&
                    static_cast<size_t>(y) < m.layers[l][x].size())
                    v = m.layers[l][x][y];
                w.WriteInt32(v);
            }
    w.WriteInt32(static_cast<int32_t>(m.events.size()));
    for (const auto& e : m.events) e.Write(w, extraBytes);
    return std::move(w.bytes);
}

// ---------------------------------------------------------------------------
// MapTree.dat
// ---------------------------------------------------------------------------

bool ParseMapTree(DataFileStream& s, Data_MapTree& out, bool* startMarkerBad) {
    // Assumed bad until the marker has matched, so it is also true when the header itself was
    // refused. After a failure with false, the damage lies behind the marker.
    if (startMarkerBad) *startMarkerBad = true;
    DataFileHeader h;
    if (!ReadDataFileHeader(s, DataFileKind::MapTree, h)) return false;
    uint8_t marker = 0;
    if (!s.ReadU8(marker)) return false;
    if (marker != kMapTreeStart) return s.Fail();
    if (startMarkerBad) *startMarkerBad = false;
    int32_t count = 0;
    // An entry takes at least 12 bytes: two ids and the length of an empty name. That bounds the
    // count by the file size before the entries are allocated.
    if (!s.ReadCount(count, 1000000, 12)) return false;
    std::vector<Data_MapTreeEntry> entries(static_cast<size_t>(count));
    for (auto& e : entries)
        if (!s.ReadInt32(e.mapId) || !s.ReadInt32(e.parentId) || !s.ReadText(e.name)) return false;
    if (!s.ReadU8(marker)) return false;
    // The end marker has to be the very last byte; anything behind it counts as damage.
    if (marker != kMapTreeEnd || !s.AtEnd()) return s.Fail();
    out.entries = std::move(entries);
    return true;
}

std::vector<uint8_t> SerializeMapTree(const Data_MapTree& t, bool utf8) {
    DataFileWriter w = NewWriter(utf8);
    WriteDataFileHeader(w, {DataFileKind::MapTree, kDataLayoutVersion, FlagsOf(utf8, false), 0});
    // The markers enclose count and entries, and the parser insists on both.
    w.WriteU8(kMapTreeStart);
    w.WriteInt32(static_cast<int32_t>(t.entries.size()));
    for (const auto& e : t.entries) {
        w.WriteInt32(e.mapId);
        w.WriteInt32(e.parentId);
        w.WriteText(e.name);
    }
    w.WriteU8(kMapTreeEnd);
    return std::move(w.bytes);
}
