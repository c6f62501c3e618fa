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
#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string_view>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "data/datafile_stream.h"

// ---------------------------------------------------------------------------
// Move routes
// ---------------------------------------------------------------------------

// One step of a move route, unpacked: the form tools and tests build and the
// form Data_MoveRoute hands out one at a time. Its text is never converted
// between encodings.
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

// The fixed part of one packed step: its code, argument count and text length,
// and where its bytes start in the pool (the arguments, four bytes each, then
// the text).
struct Data_RouteStepHead {
    uint8_t code = 0;
    uint8_t argCount = 0;
    uint8_t textLen = 0;
    uint8_t unused = 0;
    uint32_t off = 0;
};

// Steps held packed: one head per step and one byte pool. A command list keeps
// the steps of all its routes in one pool; a page or a character route has its
// own. Fixed once built: a route that changes copies its own steps first.
struct Data_RouteSteps {
    std::vector<Data_RouteStepHead> heads;
    std::vector<uint8_t> bytes;
};

// A move route: six option bytes (0 move type, 1 animation speed, 2 move speed,
// 3 move frequency, 4 option bits, 5 route flags) and its steps, held packed
// (a range of a shared step pool). Copies share the pool, so handing a route
// from a page or a command to a character copies no step. A step keeps at most
// 255 arguments and 255 text bytes, cut at the first zero byte (a write keeps
// 254), which is all a file or a save can hold.
struct Data_MoveRoute {
    static constexpr int32_t kMaxSteps = 65536;
    std::array<uint8_t, 6> options{0, 3, 3, 3, 3, 2};

    Data_MoveRoute() = default;
    Data_MoveRoute(std::initializer_list<Data_MoveStep> steps);  // NOLINT: implicit on purpose

    int Size() const { return static_cast<int>(count_); }
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // Step k (0 <= k < Size()).
    const Data_RouteStepHead& Head(int k) const { return pool_->heads[first_ + static_cast<uint32_t>(k)]; }
    uint8_t Code(int k) const { return Head(k).code; }
    int ArgCount(int k) const { return Head(k).argCount; }
    // Argument j of step k; 0 when the step has fewer.
    int32_t Arg(int k, int j) const { return ArgOf(Head(k), j); }
    int32_t ArgOf(const Data_RouteStepHead& h, int j) const {
        if (static_cast<unsigned>(j) >= h.argCount) return 0;
        int32_t v;
        std::memcpy(&v, pool_->bytes.data() + h.off + 4 * static_cast<unsigned>(j), 4);
        return v;
    }
    std::string_view Text(int k) const {
        const auto& h = Head(k);
        return {reinterpret_cast<const char*>(pool_->bytes.data()) + h.off + 4u * h.argCount, h.textLen};
    }
    // The unpacked step k, and every step unpacked (tools and tests).
    Data_MoveStep Step(int k) const;
    std::vector<Data_MoveStep> Steps() const;

    // Changes (the route's own steps are copied first when its pool is shared).
    void push_back(const Data_MoveStep& step);
    void SetSteps(const std::vector<Data_MoveStep>& steps);
    void SetArg(int k, int j, int32_t value);  // j < ArgCount(k)
    // Keeps the first n steps (copies nothing).
    void Truncate(size_t n) {
        if (n < count_) count_ = static_cast<uint32_t>(n);
        if (count_ == 0) ClearSteps();
    }
    void ClearSteps() {
        pool_.reset();
        first_ = count_ = 0;
    }

    // A step count outside 0..65536 (or more steps than the remaining bytes can
    // hold) fails; so does any short step.
    bool Read(DataFileStream& s) { return ReadFrom(s); }
    // From DataStream() (fromSave false) or from the global SaveStream, whose
    // bounded reads set its overrun flag.
    bool Read(bool fromSave);
    // Writes the route into the global SaveStream (both passes).
    bool WriteSave() const;
    // Reads into a pool of its own, sized exactly first when the stream can
    // look ahead.
    template <class Stream>
    bool ReadFrom(Stream& s);
    // Reads with the steps appended to `pool` (the command list reader: one
    // pool for all routes of a list). The pool grows only by this route.
    bool ReadInto(DataFileStream& s, const std::shared_ptr<Data_RouteSteps>& pool);
    // Skips a route, adding its steps and pool bytes to *steps and *bytes;
    // false where ReadFrom would fail.
    static bool Measure(DataFileStream& s, size_t* steps, size_t* bytes);
    // Adds the pool bytes of the next count steps to *bytes without moving the
    // cursor; false where ReadFrom would fail.
    static bool MeasureSteps(DataFileStream& s, int32_t count, size_t* bytes);
    // Options in the stored order 1, 2, 3, 0, 4, 5; int32 step count; the steps.
    template <class Writer>
    void WriteTo(Writer& w) const;

    // Bytes held by the route's pool (shared pools counted whole).
    size_t PoolBytes() const;
    const Data_RouteSteps* Pool() const { return pool_.get(); }

private:
    template <class Stream>
    static bool ReadOptionsAndCount(Stream& s, std::array<uint8_t, 6>& o, int32_t& count);
    template <class Stream>
    static bool ReadSteps(Stream& s, int32_t count, Data_RouteSteps& pool);
    static void AppendStep(Data_RouteSteps& pool, const Data_MoveStep& step);
    Data_RouteSteps& Own();

    std::shared_ptr<const Data_RouteSteps> pool_;
    uint32_t first_ = 0;
    uint32_t count_ = 0;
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

// One line of an event script, unpacked: the form tools and tests build and
// the form Data_CommandList hands out one at a time. Loaded lists are held
// packed (Data_CommandList); nothing keeps vectors of these at run time.
struct Data_EventCommand {
    static constexpr int kMaxArgs = 127;
    static constexpr int kMaxStrings = 127;

    std::vector<int32_t> args{0};        // args[0] is the command code; never empty after a read
    uint8_t indent = 0;                  // nesting depth
    std::vector<std::string> strings;    // string arguments, UTF-8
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

// The fixed part of one packed command. `op` is free for the run form built
// over the list (the interpreter keeps its dense opcode there); the data layer
// only clears it. Counts and offsets index the list's pools.
struct Data_CommandHead {
    int32_t code = 0;       // args[0]
    uint8_t op = 0;
    uint8_t indent = 0;
    uint16_t argCount = 0;  // 1 or more
    uint32_t argOff = 0;    // into the integer pool (args[0] is there too)
    uint16_t jumpCount = 0;
    uint16_t opCount = 0;
    uint32_t jumpOff = 0;   // into the jump pool
    uint32_t opOff = 0;     // into the operand pool
    uint32_t strOff = 0;    // index of the command's first string
};

// A command list held packed: one record of fixed size per command and one
// pool each for integer arguments, jump data, operand places, string bytes,
// move routes and extra bytes, so a list costs about what its file holds and
// never one allocation per command. Copies share the pools until one of them
// changes (copy on write), so handing a list to a run form copies nothing.
//
// Strings, routes and extra bytes are fixed once a list is built; codes, jump
// data and operand places may be rewritten (the common-event pre-scan).
class Data_CommandList {
public:
    struct Pools {
        std::vector<Data_CommandHead> heads;
        std::vector<int32_t> ints;
        std::vector<int32_t> jump;
        std::vector<Data_OperandRef> operands;
        std::string text;                 // every string, back to back
        std::vector<uint32_t> strEnds;    // string k is text[strEnds[k-1] .. strEnds[k])
        std::vector<uint32_t> routeLines; // ascending; routes[k] belongs to routeLines[k]
        std::vector<Data_MoveRoute> routes;
        std::vector<uint32_t> extraLines; // ascending; bytes extra[extraEnds[k-1] .. extraEnds[k])
        std::vector<uint32_t> extraEnds;
        std::vector<uint8_t> extra;
        size_t garbage = 0;               // pool entries left behind by rewrites
        bool runReady = false;            // set by the run-form builder; any change clears it
    };

    // One command of code 0.
    Data_CommandList();
    Data_CommandList(const std::vector<Data_EventCommand>& commands);  // NOLINT: implicit on purpose
    Data_CommandList(std::initializer_list<Data_EventCommand> commands);
    Data_CommandList& operator=(const std::vector<Data_EventCommand>& commands);
    Data_CommandList& operator=(std::initializer_list<Data_EventCommand> commands);

    size_t size() const { return p_->heads.size(); }
    bool empty() const { return p_->heads.empty(); }
    int Size() const { return static_cast<int>(p_->heads.size()); }

    const Data_CommandHead& Head(int i) const { return p_->heads[static_cast<size_t>(i)]; }
    int32_t Code(int i) const { return Head(i).code; }
    uint8_t Indent(int i) const { return Head(i).indent; }
    int ArgCount(int i) const { return Head(i).argCount; }
    // Integer argument k (k 0 is the code); 0 when the command has fewer.
    int32_t Arg(int i, int k) const {
        const auto& h = Head(i);
        return static_cast<unsigned>(k) < h.argCount ? p_->ints[h.argOff + static_cast<unsigned>(k)] : 0;
    }
    const int32_t* Args(int i) const { return p_->ints.data() + Head(i).argOff; }
    int StrCount(int i) const;
    // String k of command i; empty when it has fewer.
    std::string_view Str(int i, int k) const;
    // The move route of command i, null when it has none.
    const Data_MoveRoute* Route(int i) const;
    // The extra bytes of command i (count in *n), null when none.
    const uint8_t* Extra(int i, size_t* n) const;
    int JumpCount(int i) const { return Head(i).jumpCount; }
    const int32_t* Jump(int i) const { return p_->jump.data() + Head(i).jumpOff; }
    int32_t JumpAt(int i, int k) const {
        const auto& h = Head(i);
        return static_cast<unsigned>(k) < h.jumpCount ? p_->jump[h.jumpOff + static_cast<unsigned>(k)] : 0;
    }
    int OperandCount(int i) const { return Head(i).opCount; }
    const Data_OperandRef* Operands(int i) const { return p_->operands.data() + Head(i).opOff; }

    // Rewrites (copy on write). Jump data and operand places are replaced as a
    // whole; the old entries stay in the pools until Compact.
    void SetCode(int i, int32_t code);
    void SetArg(int i, int k, int32_t value);  // k < ArgCount(i)
    void SetJump(int i, std::initializer_list<int32_t> values);
    void SetJump(int i, const int32_t* values, size_t n);
    void SetJumpAt(int i, int k, int32_t value);  // k < JumpCount(i)
    void SetOperands(int i, const Data_OperandRef* values, size_t n);
    void ClearPrepared(int i);  // no jump data and no operand places
    // Drops what rewrites left behind (only when there is any).
    void Compact();

    // The unpacked command i (tools and tests), and the whole list unpacked.
    Data_EventCommand Unpack(int i) const;
    std::vector<Data_EventCommand> Unpacked() const;
    const Data_EventCommand operator[](size_t i) const { return Unpack(static_cast<int>(i)); }
    operator std::vector<Data_EventCommand>() const { return Unpacked(); }  // NOLINT
    // Appends one command (rebuilds nothing; the string and route pools grow).
    void push_back(const Data_EventCommand& c);
    // Removes the last command.
    void pop_back();
    // Inserts a command before the first (the whole list is rebuilt).
    void PushFront(const Data_EventCommand& c);
    // No commands at all (a reader or builder fills it next).
    void clear();
    // The last command unpacked (tools and tests); the list must not be empty.
    const Data_EventCommand back() const { return Unpack(Size() - 1); }
    // Ends the list with an end-of-list command unless it ends with one already.
    void EnsureEnd();

    // Reads count commands (1 or more) in the layout of Data_EventCommand::Read
    // straight into the pools, sized exactly first; false (list unchanged) on a
    // short or damaged list. The last command's code is left as read.
    bool Read(DataFileStream& s, int32_t count);
    // The int32 count and the commands; an empty list is written as one
    // end-of-list command.
    void Write(DataFileWriter& w, bool withExtraBytes) const;

    // Bytes held by the pools (capacity), for measurements.
    size_t MemoryBytes() const;
    // The shared pools: a run form keeps them alive while it runs.
    const std::shared_ptr<const Pools> SharedPools() const { return p_; }
    // For the run-form builder: the pools made private to this list, to fill `op`.
    Pools& MutablePools() { return Mut(); }

    // Iteration yields unpacked commands (tools and tests).
    class Iterator {
    public:
        using value_type = Data_EventCommand;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::input_iterator_tag;
        using pointer = void;
        using reference = Data_EventCommand;
        Iterator(const Data_CommandList* l, int i) : l_(l), i_(i) {}
        Data_EventCommand operator*() const { return l_->Unpack(i_); }
        Iterator& operator++() { ++i_; return *this; }
        Iterator operator++(int) { Iterator t = *this; ++i_; return t; }
        bool operator==(const Iterator& o) const { return i_ == o.i_; }
        bool operator!=(const Iterator& o) const { return i_ != o.i_; }
    private:
        const Data_CommandList* l_;
        int i_;
    };
    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(this, Size()); }

private:
    Pools& Mut();
    void Assign(const Data_EventCommand* first, size_t n);
    std::shared_ptr<Pools> p_;
};

// The end-of-list code every command list ends with.
inline constexpr int32_t kEndOfListCode = -1;

// An int32 count and the commands; an empty list is written as one
// end-of-list command so that every stored list can be read back.
void WriteCommandList(DataFileWriter& w, const std::vector<Data_EventCommand>& commands,
                      bool withExtraBytes);
void WriteCommandList(DataFileWriter& w, const Data_CommandList& commands, bool withExtraBytes);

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
    Data_CommandList commands;            // one command of code 0 until read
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
bool Data_MoveRoute::ReadOptionsAndCount(Stream& s, std::array<uint8_t, 6>& o, int32_t& count) {
    uint8_t b[6];
    for (auto& v : b)
        if (!s.ReadU8(v)) return false;
    o = {b[3], b[0], b[1], b[2], b[4], b[5]};
    if (!s.ReadInt32(count)) return false;
    // A step is at least three bytes (code, argument count, text length).
    return count >= 0 && count <= kMaxSteps && static_cast<size_t>(count) <= s.Remaining() / 3;
}

template <class Stream>
bool Data_MoveRoute::ReadSteps(Stream& s, int32_t count, Data_RouteSteps& pool) {
    for (int32_t k = 0; k < count; ++k) {
        Data_RouteStepHead h;
        if (!s.ReadU8(h.code) || !s.ReadU8(h.argCount)) return false;
        h.off = static_cast<uint32_t>(pool.bytes.size());
        const size_t argBytes = size_t{h.argCount} * 4;
        pool.bytes.resize(h.off + argBytes);
        for (unsigned j = 0; j < h.argCount; ++j) {
            int32_t v = 0;
            if (!s.ReadInt32(v)) return false;
            std::memcpy(pool.bytes.data() + h.off + 4 * j, &v, 4);
        }
        uint8_t len = 0;
        if (!s.ReadU8(len)) return false;
        if (len > 0) {
            const size_t at = pool.bytes.size();
            pool.bytes.resize(at + len);
            if (!s.ReadBytes(pool.bytes.data() + at, len)) return false;
            const auto* t = pool.bytes.data() + at;
            const auto* zero = static_cast<const uint8_t*>(std::memchr(t, 0, len));
            h.textLen = static_cast<uint8_t>(zero ? zero - t : len);
            pool.bytes.resize(at + h.textLen);
        }
        pool.heads.push_back(h);
    }
    return true;
}

template <class Stream>
bool Data_MoveRoute::ReadFrom(Stream& s) {
    int32_t count = 0;
    if (!ReadOptionsAndCount(s, options, count)) {
        if (count != 0) ClearSteps();
        return false;
    }
    auto pool = std::make_shared<Data_RouteSteps>();
    if constexpr (std::is_same_v<Stream, DataFileStream>) {
        // Sizes the pool exactly: a long route is read without doubling.
        size_t bytes = 0;
        if (!MeasureSteps(s, count, &bytes)) return false;
        pool->bytes.reserve(bytes);
    }
    pool->heads.reserve(static_cast<size_t>(count));
    if (!ReadSteps(s, count, *pool)) return false;
    first_ = 0;
    count_ = static_cast<uint32_t>(count);
    if (count == 0) pool.reset();
    pool_ = std::move(pool);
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
    const int n = std::min(Size(), kMaxSteps);
    w.WriteInt32(n);
    for (int k = 0; k < n; ++k) {
        const Data_RouteStepHead& h = Head(k);
        w.WriteU8(h.code);
        w.WriteU8(h.argCount);
        for (int j = 0; j < h.argCount; ++j) w.WriteInt32(ArgOf(h, j));
        const std::string_view t = Text(k).substr(0, 254);
        w.WriteU8(static_cast<uint8_t>(t.size() + 1));
        for (char c : t) w.WriteU8(static_cast<uint8_t>(c));
        w.WriteU8(0);
    }
}
