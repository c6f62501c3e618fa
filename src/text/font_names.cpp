/*
 * Reads family names out of font data held in memory or in a file. ParseFontData tells a
 * collection from a single font by its first four bytes; FindNameTable then locates a font's name
 * table and ReadNameRecords picks the wanted strings from it. Counts and offsets come from the
 * data itself, so they are compared with the data size before they are followed, in 64-bit sums
 * that cannot wrap. One Diagnostics object is passed along to take the report lines.
 */
#include "text/font_names.h"

#include <algorithm>
#include <iostream>

#include "platform/kit_file.h"

namespace {

// Where diagnostics go: the caller's list, or the standard streams.
class Diagnostics {
public:
    explicit Diagnostics(std::vector<std::string>* sink) : sink_(sink) {}
    void Info(const std::string& line) {
        if (sink_) sink_->push_back(line);
        else std::cout << line << '\n';
    }
    void Error(const std::string& line) {
        if (sink_) sink_->push_back(line);
        else std::cerr << line << '\n';
    }

private:
    // Borrowed from the caller; null selects the standard streams.
    std::vector<std::string>* sink_;
};

// Font files store numbers high byte first: the bytes 04 09 give 1033. The caller has to make sure
// that two bytes, or four for U32, lie within the data.
uint32_t U16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }
uint32_t U32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

struct TableSpan {
    uint64_t offset = 0;
    uint64_t length = 0;
};

// Scans a font's table directory (dir points at its offset table, size bytes
// remain) for the "name" table. Offsets in the records count from the start of
// the whole file.
bool FindNameTable(const uint8_t* dir, uint64_t size, TableSpan* out, Diagnostics& diag) {
    if (size < 12) return false;
    uint32_t numTables = U16(dir + 4);
    if (numTables > 100) {
        diag.Info("Error numTables num: " + std::to_string(numTables) + " (maybe broken)");
        return false;
    }
    // The offset table takes 12 bytes and each record after it 16, so 20 tables need 12 + 320 =
    // 332 bytes. Passing this test is what allows the loop below to read its records unchecked.
    if (12 + 16 * uint64_t(numTables) > size) {
        diag.Info("Error numTables num: " + std::to_string(numTables) + " (table directory past the end of the data)");
        return false;
    }
    for (uint32_t i = 0; i < numTables; ++i) {
        const uint8_t* rec = dir + 12 + 16 * i;
        if (std::equal(rec, rec + 4, "name")) {
            out->offset = U32(rec + 8);
            out->length = U32(rec + 12);
            diag.Info("[Debug] nameOffset: " + std::to_string(out->offset) +
                      ", nameLength: " + std::to_string(out->length));
            return true;
        }
    }
    return false;
}

std::vector<uint64_t> ReadCollectionOffsets(const uint8_t* data, uint64_t size, Diagnostics& diag) {
    std::vector<uint64_t> offsets;
    if (size < 12) return offsets;
    if (!std::equal(data, data + 4, "ttcf")) {
        diag.Info("TTC Can't find header.");
        return offsets;
    }
    uint64_t numFonts = U32(data + 8);
    diag.Info("TTC Font num = : " + std::to_string(numFonts));
    if (12 + 4 * numFonts > size) {
        diag.Info("TTC Error Font num: " + std::to_string(numFonts) + " (offset list past the end of the data)");
        return offsets;
    }
    for (uint64_t i = 0; i < numFonts; ++i) {
        uint64_t value = U32(data + 12 + 4 * i);
        // An offset below size keeps the subtraction size - o in ParseFontData from wrapping. A
        // bad offset is dropped and the others are kept.
        if (value < size) {
            diag.Info("Font offset[" + std::to_string(i) + "]: " + std::to_string(value));
            offsets.push_back(value);
        } else {
            diag.Info("Error Font offset: " + std::to_string(value));
        }
    }
    return offsets;
}

std::vector<std::u16string> ReadNameRecords(const uint8_t* data, uint64_t size, TableSpan table, Diagnostics& diag) {
    std::vector<std::u16string> names;
    // The header (format, count, stringOffset) must lie inside the data too.
    if (table.offset == 0 || size < table.offset + table.length || size < table.offset + 6) {
        diag.Error("Error: nameOffset (" + std::to_string(table.offset) + ") is invalid (dataSize: " +
                   std::to_string(size) + ")");
        return names;
    }
    const uint8_t* t = data + table.offset;
    uint32_t count = U16(t + 2);
    uint64_t stringOffset = U16(t + 4);
    if (count > 500) {
        diag.Error("Error: Error Record num (count=" + std::to_string(count) + ")");
        return names;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // 18 is the 6-byte header plus the first 12-byte record, so record 2 must end by
        // table.offset + 42. Names found before a cut-off record are still returned.
        if (size < table.offset + 18 + 12 * uint64_t(i)) {
            diag.Error("Error: offset => out of range (recordOffset: " + std::to_string(6 + 12 * uint64_t(i)) + ")");
            return names;
        }
        const uint8_t* rec = t + 6 + 12 * i;
        uint32_t platform = U16(rec), encoding = U16(rec + 2), language = U16(rec + 4), nameId = U16(rec + 6);
        uint64_t length = U16(rec + 8), offset = U16(rec + 10);
        uint64_t start = offset + table.offset + stringOffset;
        // This test precedes the filter, so a bad string is reported whatever its platform or
        // language; just its own record is skipped.
        if (size < start + length) {
            diag.Error("Error: nameStartOffset (" + std::to_string(start) + ") => out of range (dataSize: " +
                       std::to_string(size) + ")");
            continue;
        }
        if (platform != 3 || encoding != 1 || language != 1033 || nameId != 1) continue;
        std::u16string name;
        // The strings are UTF-16 with the high byte first; a length of 5 gives two code units,
        // from k = 0 and k = 2.
        for (uint64_t k = 0; k + 1 < length; k += 2)  // an odd last byte has no partner
            name += static_cast<char16_t>(U16(data + start + k));
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return names;
}

}  // namespace

std::vector<std::u16string> ParseFontData(const uint8_t* data, size_t size, std::vector<std::string>* diagnostics) {
    Diagnostics diag(diagnostics);
    std::vector<std::u16string> result;
    if (!data || size < 12) {
        diag.Info("Error font data");
        return result;
    }
    TableSpan table;
    if (!std::equal(data, data + 4, "ttcf")) {
        if (FindNameTable(data, size, &table, diag)) result = ReadNameRecords(data, size, table, diag);
        return result;
    }
    for (uint64_t o : ReadCollectionOffsets(data, size, diag)) {
        // The directory is read from the font's own start, but the offsets in it count from the
        // start of the file, hence the whole data for ReadNameRecords. A font without a usable
        // directory is skipped and the rest are still read.
        if (!FindNameTable(data + o, size - o, &table, diag)) continue;
        std::vector<std::u16string> names = ReadNameRecords(data, size, table, diag);
        result.insert(result.end(), names.begin(), names.end());
    }
    return result;
}

std::vector<std::u16string> ReadFontFamilyNames(std::string_view utf8Path, std::vector<std::string>* diagnostics) {
    std::vector<uint8_t> bytes;
    // The limit of a game's own font files.
    if (!KitReadWholeFile(utf8Path, &bytes, uint64_t{64} << 20)) {
        Diagnostics(diagnostics).Info("Can't open Font File: " + std::string(utf8Path));
        return {};
    }
    return ParseFontData(bytes.data(), bytes.size(), diagnostics);
}
