/*
 * Reads a tile-set record from an older or current format into the 32-image layout, writes one
 * back in a chosen format, and owns the global table. Reading parses into locals, upgrades old
 * tables by inserting zero entries, and moves the result into the members only after the last
 * check, so a failed read leaves the record as it was. The global table is built on first use and
 * replaced as a whole on reset.
 */
#include "data/tileset.h"

#include <memory>

#include "catalogue/catalogue.h"
#include "data/file_access.h"

namespace {

// Fixed buffer through which names are read.
constexpr size_t kNameBuffer = 1024;

std::unique_ptr<Data_TilesetTable>& Instance() {
    static std::unique_ptr<Data_TilesetTable> instance;
    return instance;
}

}  // namespace

Data_Tileset::Data_Tileset() : tileTags(32), tileFlags(32, 0) {
    for (size_t i = 0; i < tileTags.size(); ++i) tileTags[i] = static_cast<uint8_t>(i);
}

bool Data_Tileset::Read(DataFileStream& s) {
    const int32_t format = s.tilesetFormat;
    std::string nm;
    std::array<std::string, kImageCount> img;
    if (!s.ReadText(nm, kNameBuffer)) return false;
    for (int i = 0; i < 8; ++i)
        if (!s.ReadText(img[i], kNameBuffer)) return false;
    if (format >= 3)
        for (int i = 8; i < 16; ++i)
            if (!s.ReadText(img[i], kNameBuffer)) return false;
    if (format >= 4)
        for (int i = 16; i < 32; ++i)
            if (!s.ReadText(img[i], kNameBuffer)) return false;
    uint8_t separator = 0;
    if (!s.ReadU8(separator)) return false;
    if (separator != 255)
        DataMessageBox("", Translate("タイルセットのロードに失敗しました、ファイル破損の可能性があります"));

    int32_t n = 0;
    if (!s.ReadCount(n, kMaxTiles, 1)) return false;
    std::vector<uint8_t> tags(static_cast<size_t>(n));
    if (n > 0 && !s.ReadBytes(tags.data(), tags.size())) return false;
    uint8_t ignored = 0;
    if (!s.ReadU8(ignored)) return false;
    int32_t m = 0;
    // Bytes per stored flag. Format 0 stores a count but no flags, so its entries stay zero.
    const size_t flagWidth = format >= 2 ? 4 : format == 1 ? 1 : 0;
    if (!s.ReadCount(m, kMaxTiles, flagWidth)) return false;
    std::vector<int32_t> flags(static_cast<size_t>(m), 0);
    for (auto& f : flags) {
        if (format >= 2) {
            if (!s.ReadInt32(f)) return false;
        } else if (format == 1) {
            uint8_t b = 0;
            if (!s.ReadU8(b)) return false;
            f = b;
        }
    }

    // Older formats are upgraded to the 32-image layout; their tables must
    // reach the insert positions.
    if (format < 3) {
        // Inserting past the end of a shorter vector would be undefined. With 100 entries in
        // format 2, this step gives 108 and the next 124; old tile 8 moves to 16 and then to 32.
        if (tags.size() < 8 || flags.size() < 8) return s.Fail();
        tags.insert(tags.begin() + 8, 8, 0);
        flags.insert(flags.begin() + 8, 8, 0);
        // A flag word with 0x100 or 0x10 set also gets 0x200: 0x10 becomes 0x210.
        for (auto& f : flags)
            if (f & 0x110) f |= 0x200;
    }
    if (format < 4) {
        if (tags.size() < 16 || flags.size() < 16) return s.Fail();
        tags.insert(tags.begin() + 16, 16, 0);
        flags.insert(flags.begin() + 16, 16, 0);
    }
    name = std::move(nm);
    images = std::move(img);
    tileTags = std::move(tags);
    tileFlags = std::move(flags);
    return true;
}

bool Data_Tileset::Read() { return Read(DataStream()); }

void Data_Tileset::Write(DataFileWriter& w, int format) const {
    w.WriteText(name);
    int count = format >= 4 ? 32 : format >= 3 ? 16 : 8;
    for (int i = 0; i < count; ++i) w.WriteText(images[i]);
    w.WriteU8(255);
    w.WriteInt32(static_cast<int32_t>(tileTags.size()));
    w.WriteBytes(tileTags);
    w.WriteU8(0);
    w.WriteInt32(static_cast<int32_t>(tileFlags.size()));
    // Format 1 keeps only the low byte and format 0 writes the count alone, matching what Read
    // takes in.
    for (int32_t f : tileFlags) {
        if (format >= 2)
            w.WriteInt32(f);
        else if (format == 1)
            w.WriteU8(static_cast<uint8_t>(f & 0xFF));
    }
}

Data_TilesetTable& GlobalTilesetTable() {
    auto& p = Instance();
    if (!p) p = std::make_unique<Data_TilesetTable>();
    return *p;
}

// References taken from GlobalTilesetTable before this call dangle afterwards.
void ResetGlobalTilesetTable() { Instance() = std::make_unique<Data_TilesetTable>(); }
