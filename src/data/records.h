// The records of event scripts and maps as read from the game's data files:
// one event command, move routes and their steps, map-event pages, map events,
// the map header and a parsed map with its tile layers.
//
// Readers fill a record from a DataFileStream field by field in file order and
// return false when the stream is short or a count is impossible (the stream's
// `overrun` flag is then set); the file loader refuses the whole file. Writers
// produce exactly the layout the readers take (the game-folder writer uses them).
// All records copy member by member; none holds a pointer into other storage.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "data/datafile_stream.h"

// ---------------------------------------------------------------------------
// Move routes
// ---------------------------------------------------------------------------

// One step of a move route. Its text is never converted between encodings.
struct Data_MoveStep {
    uint8_t code = 0;
    std::vector<int32_t> args;   // at most 255
    std::string text;            // at most 254 bytes survive a write

    bool Read(DataFileStream& s) { return ReadFrom(s); }
    // From DataStream() (fromSave false) or from the global SaveStream.
    bool Read(bool fromSave);

    // Stream needs ReadU8(uint8_t&), ReadInt32(int32_t&), ReadBytes(uint8_t*, size_t)
    // returning false on overrun, and Remaining().
    template <class Stream>
    bool ReadFrom(Stream& s);
    // Writer needs WriteU8 and WriteInt32. Arguments beyond 255 and text bytes
    // beyond 254 are dropped so that the counts stay consistent.
    template <class Writer>
    void WriteTo(Writer& w) const;
};

// A move route: six option bytes (0 move type, 1 animation speed, 2 move speed,
// 3 move frequency, 4 option bits, 5 route flags) and its steps.
struct Data_MoveRoute {
    static constexpr int32_t kMaxSteps = 65536;
    std::array<uint8_t, 6> options{0, 3, 3, 3, 3, 2};
    std::vector<Data_MoveStep> steps;

    // A step count outside 0..65536 (or more steps than the remaining bytes can
    // hold) fails; so does any short step.
    bool Read(DataFileStream& s) { return ReadFrom(s); }
    // From DataStream() (fromSave false) or from the global SaveStream, whose
    // bounded reads set its overrun flag.
    bool Read(bool fromSave);
    // Writes the route into the global SaveStream (both passes).
    bool WriteSave() const;
    template <class Stream>
    bool ReadFrom(Stream& s);
    // Options in the stored order 1, 2, 3, 0, 4, 5; int32 step count; the steps.
    template <class Writer>
    void WriteTo(Writer& w) const;
};

// ---------------------------------------------------------------------------
// Event commands
// ---------------------------------------------------------------------------

// An operand place resolved by the common-event pre-scan. The pre-scan owns the
// meaning of `kind` and of a, b, c (for example a variable table and an index, or
// a database, data and item); 0 is "none". Places are named by indices, never by
// pointers, so that storage may grow or move under them.
struct Data_OperandRef {
    int32_t kind = 0;
    int32_t a = 0;
    int32_t b = 0;
    int32_t c = 0;
    bool operator==(const Data_OperandRef&) const = default;
};

// One line of an event script.
struct Data_EventCommand {
    static constexpr int kMaxArgs = 127;
    static constexpr int kMaxStrings = 127;

    std::vector<int32_t> args{0};        // args[0] is the command code; never empty after a read
    uint8_t indent = 0;                  // nesting depth
    std::vector<std::string> strings;    // string arguments, UTF-8
    std::vector<std::u16string> stringsWide;  // held and copied only
    std::vector<Data_MoveRoute> routes;  // empty, or exactly one route
    // Filled by the common-event pre-scan: jump targets and resolved operands.
    std::vector<int32_t> jumpData;
    std::vector<Data_OperandRef> operands;
    std::vector<uint8_t> extraBytes;     // the command's extra bytes, when the file has them

    int32_t Code() const { return args.empty() ? 0 : args[0]; }

    // s8 argument count (1..127), the int32 arguments, u8 indent, s8 string count
    // (0..127), the texts, s8 route flag (1 or more: one route follows), then,
    // when the stream's extraCommandBytes is 1 or more, u8 count and the bytes.
    bool Read(DataFileStream& s);
    bool Read();  // from DataStream()
    // The same layout; extra bytes are written when withExtraBytes is set.
    void Write(DataFileWriter& w, bool withExtraBytes) const;
};

// The end-of-list code every command list ends with.
inline constexpr int32_t kEndOfListCode = -1;

// An int32 count and the commands; an empty list is written as one
// end-of-list command so that every stored list can be read back.
void WriteCommandList(DataFileWriter& w, const std::vector<Data_EventCommand>& commands,
                      bool withExtraBytes);

// ---------------------------------------------------------------------------
// Map events
// ---------------------------------------------------------------------------

// One page of a map event.
struct Data_EventPage {
    int32_t graphic = -1;                 // -1 none
    std::string graphicName;
    std::u16string graphicNameWide;       // not filled by the readers
    // direction, pattern, opacity, blend
    std::array<uint8_t, 4> display{2, 1, 255, 0};
    uint8_t conditionHead = 0;
    // Per condition: bit 0 in use; high nibble the comparison (0 >, 1 >=, 2 ==,
    // 3 <=, 4 <, 5 !=, 6 all bits of the right operand set, 7..15 never true).
    std::array<uint8_t, 4> conditionOps{0x20, 0x20, 0x20, 0x20};
    std::array<int32_t, 4> conditionVars{};    // left operands (variable addresses)
    std::array<int32_t, 4> conditionValues{};  // right operands (read as addresses too)
    Data_MoveRoute route;
    int32_t commandCount = 0;             // commands in the file
    std::vector<Data_EventCommand> commands = std::vector<Data_EventCommand>(1);
    std::vector<uint8_t> extra = std::vector<uint8_t>(3, 0);  // grows to the stored count, never shrinks

    // int32 graphic, text graphic name (512-byte name buffer), 4 display bytes.
    bool ReadHeader(DataFileStream& s);
    // u8 marker, header, u8 conditionHead, 4 op bytes, 4 + 4 int32 operands,
    // route, int32 command count (1 or more), the commands, int32 count and the
    // extra bytes, u8 marker. The last command's code becomes -1.
    bool Read(DataFileStream& s);
    bool Read();
    void Write(DataFileWriter& w, bool withExtraBytes) const;
};

// A map event without its pages.
struct Data_MapEventHeader {
    int32_t id = 0;
    std::string name;
    std::u16string nameWide;              // not filled by the readers
    int32_t x = 0;
    int32_t y = 0;
    int32_t pageCount = 1;
    std::vector<uint8_t> extra;           // grows to the stored count, never shrinks

    explicit Data_MapEventHeader(int32_t eventId = 0) : id(eventId) {}
    // int32 (ignored), int32 id, text name (512-byte buffer), int32 x, int32 y,
    // int32 page count (1 or more), int32 count and the extra bytes.
    bool Read(DataFileStream& s);
    void Write(DataFileWriter& w) const;
};

// A map event as stored in a map file.
struct Data_MapEvent : Data_MapEventHeader {
    std::vector<Data_EventPage> pages = std::vector<Data_EventPage>(1);  // never empty

    explicit Data_MapEvent(int32_t eventId = 0) : Data_MapEventHeader(eventId) {}
    // u8 marker, the header, pageCount pages, u8 marker. Meant for a fresh event.
    bool Read(DataFileStream& s);
    bool Read();
    void Write(DataFileWriter& w, bool withExtraBytes) const;
};

// ---------------------------------------------------------------------------
// Maps
// ---------------------------------------------------------------------------

struct Data_MapHeader {
    std::string name;        // default: the catalogue text of "なし"
    std::u16string nameWide; // not filled by the reader
    int32_t tilesetIndex = 0;
    int32_t width = 20;      // tiles
    int32_t height = 15;     // tiles
    int32_t fourth = 0;      // held only

    Data_MapHeader();
    // text name (512-byte buffer), int32 tile-set index, width, height, fourth.
    bool Read(DataFileStream& s);
    void Write(DataFileWriter& w) const;
};

// A parsed map file. Layers are indexed [layer][x][y]; 100000 is a cleared cell.
struct Data_Map {
    static constexpr int32_t kClearedCell = 100000;
    static constexpr int32_t kMaxSide = 10000;      // tiles per side a map file may hold
    static constexpr int32_t kMaxLayers = 16;

    std::vector<uint8_t> rawBlock = std::vector<uint8_t>(5120, 0);
    Data_MapHeader header;
    std::vector<std::vector<std::vector<int32_t>>> layers;
    std::vector<Data_MapEvent> events;
    int32_t layerCount = 3;

    Data_Map();
    // Grows layers, columns and cells to layerCount x width x height (never
    // shrinks) and sets every cell inside those bounds to 100000. Always true.
    bool ResizeLayers();
    // Loads a map file; the name is relative to the data folder ("Data/"). A
    // missing or damaged file shows its error box and returns false, leaving the
    // map as it was. mode is kept for the callers' signature (always 1).
    bool LoadFile(const std::string& fileName, int mode = 1);
};

// ---------------------------------------------------------------------------
// Template members
// ---------------------------------------------------------------------------

template <class Stream>
bool Data_MoveStep::ReadFrom(Stream& s) {
    uint8_t n = 0;
    if (!s.ReadU8(code) || !s.ReadU8(n)) return false;
    std::vector<int32_t> a(n);
    for (auto& v : a)
        if (!s.ReadInt32(v)) return false;
    uint8_t len = 0;
    if (!s.ReadU8(len)) return false;
    std::string t(len, '\0');
    if (len > 0 && !s.ReadBytes(reinterpret_cast<uint8_t*>(t.data()), len)) return false;
    auto zero = t.find('\0');
    if (zero != std::string::npos) t.resize(zero);
    args = std::move(a);
    text = std::move(t);
    return true;
}

template <class Writer>
void Data_MoveStep::WriteTo(Writer& w) const {
    size_t n = args.size() > 255 ? 255 : args.size();
    w.WriteU8(code);
    w.WriteU8(static_cast<uint8_t>(n));
    for (size_t i = 0; i < n; ++i) w.WriteInt32(args[i]);
    std::string t = text.substr(0, text.find('\0'));
    if (t.size() > 254) t.resize(254);
    w.WriteU8(static_cast<uint8_t>(t.size() + 1));
    for (char c : t) w.WriteU8(static_cast<uint8_t>(c));
    w.WriteU8(0);
}

template <class Stream>
bool Data_MoveRoute::ReadFrom(Stream& s) {
    uint8_t o[6];
    for (auto& b : o)
        if (!s.ReadU8(b)) return false;
    options = {o[3], o[0], o[1], o[2], o[4], o[5]};
    int32_t count = 0;
    if (!s.ReadInt32(count)) return false;
    // A step is at least three bytes (code, argument count, text length).
    if (count < 0 || count > kMaxSteps || static_cast<size_t>(count) > s.Remaining() / 3) {
        steps.clear();
        return false;
    }
    std::vector<Data_MoveStep> read(static_cast<size_t>(count));
    for (auto& step : read)
        if (!step.ReadFrom(s)) return false;
    steps = std::move(read);
    return true;
}

template <class Writer>
void Data_MoveRoute::WriteTo(Writer& w) const {
    w.WriteU8(options[1]);
    w.WriteU8(options[2]);
    w.WriteU8(options[3]);
    w.WriteU8(options[0]);
    w.WriteU8(options[4]);
    w.WriteU8(options[5]);
    size_t n = steps.size() > static_cast<size_t>(kMaxSteps) ? kMaxSteps : steps.size();
    w.WriteInt32(static_cast<int32_t>(n));
    for (size_t i = 0; i < n; ++i) steps[i].WriteTo(w);
}
