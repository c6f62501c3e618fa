/*
 * Turns the bytes of map data into records and back, and carries move routes through the save
 * stream as well. Control runs from the outside in: a map event reads its header and then its
 * pages, and a page reads its route and its command list. Readers take fields in the order the
 * matching Write puts them out, so a layout change must be made in both. Header readers fill
 * locals before they assign, but a page or event may be left partly filled when a read fails, so a
 * false result means the record is not to be used.
 */
#include "data/records.h"

#include <algorithm>

#include "catalogue/catalogue.h"
#include "data/save_stream.h"

namespace {

// Fixed name buffer of the map header, page header and map-event header.
constexpr size_t kNameBuffer = 512;

// The save stream in the shape the route templates read and write.
struct SaveStreamAdapter {
    SaveStream& s;
    bool ReadU8(uint8_t& v) { return s.ReadU8(&v); }
    bool ReadInt32(int32_t& v) { return s.ReadI32(&v); }
    // The route templates ask for at most 255 bytes at a time, so the narrowing loses nothing.
    bool ReadBytes(uint8_t* p, size_t n) { return s.Read(p, static_cast<int32_t>(n)); }
    size_t Remaining() const {
        // A negative rest would become a huge size_t and let an impossible step count through the
        // check in ReadOptionsAndCount.
        int64_t r = s.Remaining();
        return r > 0 ? static_cast<size_t>(r) : 0;
    }
    void WriteU8(uint8_t v) { s.WriteU8(v); }
    void WriteInt32(int32_t v) { s.WriteI32(v); }
};

}  // namespace

bool Data_MoveStep::Read(bool fromSave) {
    if (!fromSave) return ReadFrom(DataStream());
    SaveStreamAdapter a{GetSaveStream()};
    return ReadFrom(a);
}

// ReadFrom measures the steps ahead only for a DataFileStream; through the adapter the byte pool
// grows as steps arrive.
bool Data_MoveRoute::Read(bool fromSave) {
    if (!fromSave) return ReadFrom(DataStream());
    SaveStreamAdapter a{GetSaveStream()};
    return ReadFrom(a);
}

bool Data_MoveRoute::WriteSave() const {
    SaveStreamAdapter a{GetSaveStream()};
    WriteTo(a);
    return true;
}

// ---------------------------------------------------------------------------
// Data_EventCommand
// ---------------------------------------------------------------------------

bool Data_EventCommand::Read(DataFileStream& s) {
    // The count is a signed byte: stored values of 128 and up read as negative and are refused
    // below.
    int8_t argCount = 0;
    if (!s.ReadS8(argCount)) return false;
    // The code is required; every argument is four bytes.
    if (argCount < 1 || static_cast<size_t>(argCount) * 4 > s.Remaining()) return s.Fail();
    std::vector<int32_t> a(static_cast<size_t>(argCount));
    for (auto& v : a)
        if (!s.ReadInt32(v)) return false;
    uint8_t ind = 0;
    int8_t strCount = 0;
    if (!s.ReadU8(ind) || !s.ReadS8(strCount)) return false;
    // Checked before the vector is sized, so a damaged count cannot cause a pointless allocation:
    // 3 texts need at least 12 bytes left.
    if (strCount < 0 || static_cast<size_t>(strCount) * 4 > s.Remaining()) return s.Fail();
    std::vector<std::string> str(static_cast<size_t>(strCount));
    for (auto& t : str)
        if (!s.ReadText(t)) return false;
    int8_t routeFlag = 0;
    if (!s.ReadS8(routeFlag)) return false;
    // A flag below 1 leaves routes untouched, so the command should be fresh before the read.
    if (routeFlag >= 1) {
        Data_MoveRoute route;
        // The route reader answers an impossible step count with a plain false, so the stream is
        // marked as failed here.
        if (!route.Read(s)) return s.Fail();
        routes.assign(1, std::move(route));
    }
    // Nothing in the command itself tells whether extra bytes follow; the stream's setting
    // decides. A wrong setting would shift everything read afterwards.
    if (s.extraCommandBytes >= 1) {
        uint8_t n = 0;
        if (!s.ReadU8(n)) return false;
        std::vector<uint8_t> e(n);
        if (n > 0 && !s.ReadBytes(e.data(), n)) return false;
        extraBytes = std::move(e);
    }
    // These three change only when the whole command has been read; routes and extraBytes were set
    // on the way.
    args = std::move(a);
    indent = ind;
    strings = std::move(str);
    return true;
}

bool Data_EventCommand::Read() { return Read(DataStream()); }

void Data_EventCommand::Write(DataFileWriter& w, bool withExtraBytes) const {
    // Read refuses a count below 1, so empty args are written as the single argument 0. Arguments
    // past 127 are dropped because the count must fit a signed byte.
    size_t argCount = args.empty() ? 1 : std::min<size_t>(args.size(), kMaxArgs);
    w.WriteS8(static_cast<int8_t>(argCount));
    for (size_t i = 0; i < argCount; ++i) w.WriteInt32(i < args.size() ? args[i] : 0);
    w.WriteU8(indent);
    size_t strCount = std::min<size_t>(strings.size(), kMaxStrings);
    w.WriteS8(static_cast<int8_t>(strCount));
    for (size_t i = 0; i < strCount; ++i) w.WriteText(strings[i]);
    if (routes.empty()) {
        w.WriteS8(0);
    } else {
        w.WriteS8(1);
        routes[0].WriteTo(w);
    }
    if (withExtraBytes) {
        size_t n = std::min<size_t>(extraBytes.size(), 255);
        w.WriteU8(static_cast<uint8_t>(n));
        w.WriteBytes(extraBytes.data(), n);
    }
}

// ---------------------------------------------------------------------------
// Data_EventPage
// ---------------------------------------------------------------------------

bool Data_EventPage::ReadHeader(DataFileStream& s) {
    int32_t g = 0;
    std::string name;
    std::array<uint8_t, 4> d{};
    if (!s.ReadInt32(g) || !s.ReadText(name, kNameBuffer)) return false;
    for (auto& b : d)
        if (!s.ReadU8(b)) return false;
    // Assigned together at the end, so a short header leaves the page's graphic and display as
    // they were.
    graphic = g;
    graphicName = std::move(name);
    display = d;
    return true;
}

bool Data_EventPage::Read(DataFileStream& s) {
    // The marker bytes at both ends are consumed to keep the position right; their values are not
    // checked, and Write puts 0.
    uint8_t marker = 0;
    if (!s.ReadU8(marker) || !ReadHeader(s)) return false;
    if (!s.ReadU8(conditionHead)) return false;
    for (auto& b : conditionOps)
        if (!s.ReadU8(b)) return false;
    if (!s.ReadBlock16(conditionVars.data()) || !s.ReadBlock16(conditionValues.data())) return false;
    if (!route.Read(s)) return s.Fail();
    int32_t count = 0;
    // A command is at least eight bytes: counts, the code, indent, route flag.
    if (!s.ReadCount(count, 1 << 24, 8)) return false;
    // At least one command is needed, because the end code is set at index count - 1.
    if (count < 1) return s.Fail();
    commandCount = count;
    // A separate list keeps the page's old commands in place when the new ones are damaged.
    Data_CommandList list;
    if (!list.Read(s, count)) return false;
    // The list reader leaves the last code as stored. Of 5 commands, the one at index 4 becomes
    // the end of the list whatever its code was.
    list.SetCode(count - 1, kEndOfListCode);
    commands = std::move(list);
    int32_t n = 0;
    if (!s.ReadCount(n, 1 << 30, 1)) return false;
    // With the default 3 bytes and a stored count of 2, two bytes are overwritten, the third
    // stays, and Write later puts out 3.
    if (extra.size() < static_cast<size_t>(n)) extra.resize(static_cast<size_t>(n));
    if (n > 0 && !s.ReadBytes(extra.data(), static_cast<size_t>(n))) return false;
    return s.ReadU8(marker);
}

bool Data_EventPage::Read() { return Read(DataStream()); }

void Data_EventPage::Write(DataFileWriter& w, bool withExtraBytes) const {
    w.WriteU8(0);
    w.WriteInt32(graphic);
    w.WriteText(graphicName);
    for (auto b : display) w.WriteU8(b);
    w.WriteU8(conditionHead);
    for (auto b : conditionOps) w.WriteU8(b);
    w.WriteBlock16(conditionVars.data());
    w.WriteBlock16(conditionValues.data());
    route.WriteTo(w);
    // The count written is the size of the list; commandCount plays no part.
    WriteCommandList(w, commands, withExtraBytes);
    w.WriteInt32(static_cast<int32_t>(extra.size()));
    w.WriteBytes(extra);
    w.WriteU8(0);
}

// ---------------------------------------------------------------------------
// Map events
// ---------------------------------------------------------------------------

bool Data_MapEventHeader::Read(DataFileStream& s) {
    int32_t ignored = 0, newId = 0, px = 0, py = 0, pages = 0, n = 0;
    std::string nm;
    if (!s.ReadInt32(ignored) || !s.ReadInt32(newId) || !s.ReadText(nm, kNameBuffer)) return false;
    if (!s.ReadInt32(px) || !s.ReadInt32(py) || !s.ReadInt32(pages)) return false;
    // A page is far larger than 64 bytes; a count beyond what remains is damage.
    if (pages < 1 || static_cast<size_t>(pages) > s.Remaining() / 64 + 1) return s.Fail();
    if (!s.ReadCount(n, 1 << 30, 1)) return false;
    if (extra.size() < static_cast<size_t>(n)) extra.resize(static_cast<size_t>(n));
    if (n > 0 && !s.ReadBytes(extra.data(), static_cast<size_t>(n))) return false;
    id = newId;
    name = std::move(nm);
    x = px;
    y = py;
    pageCount = pages;
    return true;
}

void Data_MapEventHeader::Write(DataFileWriter& w) const {
    w.WriteInt32(0);
    w.WriteInt32(id);
    w.WriteText(name);
    w.WriteInt32(x);
    w.WriteInt32(y);
    w.WriteInt32(pageCount);
    w.WriteInt32(static_cast<int32_t>(extra.size()));
    w.WriteBytes(extra);
}

bool Data_MapEvent::Read(DataFileStream& s) {
    uint8_t marker = 0;
    if (!s.ReadU8(marker) || !Data_MapEventHeader::Read(s)) return false;
    // The first page fills the element a new event already has, and later ones are appended. In an
    // event that already held several pages, index i would not be the page just added, hence the
    // need for a fresh one.
    if (pages.empty()) pages.emplace_back();
    for (int32_t i = 0; i < pageCount; ++i) {
        if (i >= 1) pages.emplace_back();
        if (!pages[static_cast<size_t>(i)].Read(s)) return false;
    }
    return s.ReadU8(marker);
}

bool Data_MapEvent::Read() { return Read(DataStream()); }

void Data_MapEvent::Write(DataFileWriter& w, bool withExtraBytes) const {
    w.WriteU8(0);
    // The stored page count is the number of pages written.
    Data_MapEventHeader h = *this;
    // Set on a copy, so the event itself stays unchanged. No pages count as 1, to match the
    // default page written below; the reader refuses 0.
    h.pageCount = pages.empty() ? 1 : static_cast<int32_t>(pages.size());
    h.Write(w);
    if (pages.empty()) {
        Data_EventPage().Write(w, withExtraBytes);
    } else {
        for (const auto& p : pages) p.Write(w, withExtraBytes);
    }
    w.WriteU8(0);
}

// ---------------------------------------------------------------------------
// Maps
// ---------------------------------------------------------------------------

Data_MapHeader::Data_MapHeader() : name(Translate("なし")) {}

// Width and height are taken as stored, with no range check here.
bool Data_MapHeader::Read(DataFileStream& s) {
    std::string nm;
    int32_t t = 0, w = 0, h = 0, f = 0;
    if (!s.ReadText(nm, kNameBuffer) || !s.ReadInt32(t) || !s.ReadInt32(w) || !s.ReadInt32(h) ||
        !s.ReadInt32(f))
        return false;
    name = std::move(nm);
    tilesetIndex = t;
    width = w;
    height = h;
    fourth = f;
    return true;
}

void Data_MapHeader::Write(DataFileWriter& w) const {
    w.WriteText(name);
    w.WriteInt32(tilesetIndex);
    w.WriteInt32(width);
    w.WriteInt32(height);
    w.WriteInt32(fourth);
}

// The default header gives 3 layers of 20 x 15, so a new map starts with 900 cleared cells.
Data_Map::Data_Map() { ResizeLayers(); }

bool Data_Map::ResizeLayers() {
    // A negative size counts as 0; cast directly, it would become a huge number.
    const size_t w = header.width > 0 ? static_cast<size_t>(header.width) : 0;
    const size_t h = header.height > 0 ? static_cast<size_t>(header.height) : 0;
    const size_t n = layerCount > 0 ? static_cast<size_t>(layerCount) : 0;
    if (layers.size() < n) layers.resize(n);
    for (size_t l = 0; l < n; ++l) {
        auto& layer = layers[l];
        if (layer.size() < w) layer.resize(w);
        for (size_t x = 0; x < w; ++x) {
            auto& column = layer[x];
            // Going from 20 x 15 to 10 x 10 leaves the vectors at 20 and 15, and cells outside the
            // new bounds keep their old values. Loops must therefore take their bounds from the
            // header, not from the vectors.
            if (column.size() < h) column.resize(h, kClearedCell);
            // Cells that existed before the resize still hold old tiles, so they are cleared as
            // well.
            std::fill(column.begin(), column.begin() + static_cast<std::ptrdiff_t>(h), kClearedCell);
        }
    }
    return true;
}

void WriteCommandList(DataFileWriter& w, const std::vector<Data_EventCommand>& commands,
                      bool withExtraBytes) {
    // A page with a count of 0 could not be read back, so one end command stands in for the empty
    // list. A new command already has one argument, so args[0] exists.
    if (commands.empty()) {
        w.WriteInt32(1);
        Data_EventCommand end;
        end.args[0] = kEndOfListCode;
        end.Write(w, withExtraBytes);
        return;
    }
    w.WriteInt32(static_cast<int32_t>(commands.size()));
    // No end command is added here. Reading a page overwrites the last code, so a list that does
    // not already end with one would lose its last command's code.
    for (const auto& c : commands) c.Write(w, withExtraBytes);
}
