/*
 * Keeps growable two-dimensional int32 arrays, keyed by number or by name, in one live store that
 * is made on first use. A cell access first carries an oversized y into x, then checks the index,
 * then reads the cell or grows the array to reach it. Growth in the edits is put to
 * XyGrowthAllowed before a container is enlarged, so a refused edit leaves the existing cells as
 * they were. The same arrays are written to and read from the save stream with 16-bit row and
 * value counts, and four of them can be turned into an image.
 */
#include "data/xy_arrays.h"

#include <algorithm>
#include <bit>
#include <memory>

#include "base/errors.h"
#include "base/format.h"
#include "base/intmath.h"
#include "catalogue/catalogue.h"
#include "data/limits.h"
#include "data/save_stream.h"
#include "data/variables_env.h"
#include "platform/kit_graph.h"

static_assert(std::endian::native == std::endian::little, "save blocks copy int32 runs as they are");

namespace {
// Made by the first LiveXyArrays call and replaced whole by ResetLiveXyArrays, so a reference or
// cell pointer into the store must not be kept across a reset.
std::unique_ptr<Game_XyArrays> g_live;

// Folds y past 9999 into x, so a long run of values continues in the next rows: x 2, y 10003
// becomes x 3, y 3. This has to run before the index check, which then judges the carried x. A
// negative y is left alone for that check to report.
void Carry(int32_t& x, int32_t& y) {
    if (y > 9999) {
        x = zm::WrapAdd(x, y / 10000);
        y %= 10000;
    }
}

// The error of a bad index (item: Y is limited to 9999 as well). True when bad.
bool CheckIndex(const std::string& keyText, int32_t x, int32_t y, bool item) {
    // Without item, a large y is not an error here, because the value accessors have already
    // carried it into x. Items within one row have no next row to carry into, so they stop at
    // 9999.
    bool badX = x < 0 || x > 9999;
    bool badY = y < 0 || (item && y > 9999);
    if (!badX && !badY) return false;
    std::string text;
    if (x < 0) text = TranslateFormat("DB操作：データ番号がマイナスです！ => データ %d", {x});
    else if (x > 9999) text = TranslateFormat("DB操作：XY配列のデータ番号が1万以上です！ => データ %d", {x});
    if (y < 0) text = TranslateFormat("DB操作：項目番号がマイナスです！ => %d", {y});
    else if (item && y > 9999) text = TranslateFormat("DB操作：XY配列の項目番号が1万以上です！ => 項目 %d", {y});
    text += " > ";
    text += Translate("XY配列");
    text += TranslateFormat(" [ %s : %d : %d ]", {keyText, x, y});
    varenv::ReportError(text, EventLocationText(), std::string());
    return true;
}

// Bytes that growing a to at least rows rows and row x (when x < rows) to at
// least len values adds.
int64_t GrowthBytes(const XyArray& a, size_t rows, size_t x, size_t len) {
    // Only row x is charged for values, as the other new rows start empty. With 2 rows present,
    // rows 5, x 4 and len 3, the result is 3 row costs plus 12 bytes. A smaller size than the
    // present one adds nothing.
    int64_t bytes = 0;
    if (a.size() < rows) bytes += static_cast<int64_t>(rows - a.size()) * kXyRowBytes;
    const size_t have = x < a.size() ? a[x].size() : 0;
    if (x < std::max(rows, a.size()) && have < len) bytes += static_cast<int64_t>(len - have) * 4;
    return bytes;
}

// Grows a to hold [x][y]; null when the total limit refuses the growth.
[[gnu::noinline]] int32_t* GrowCell(XyArray& a, size_t x, size_t y) {
    // Asked before either resize, so a refusal leaves the array unchanged. The returned pointer
    // holds only until the row or the array is resized again.
    if (!XyGrowthAllowed(GrowthBytes(a, x + 1, x, y + 1))) return nullptr;
    if (a.size() <= x) a.resize(x + 1);
    auto& row = a[x];
    if (row.size() <= y) row.resize(y + 1, 0);
    return &row[y];
}

// The cell [x][y] (both 0 or more), grown into when missing; null when the
// growth is refused.
int32_t* Cell(XyArray& a, int32_t x, int32_t y) {
    const size_t xs = static_cast<size_t>(x), ys = static_cast<size_t>(y);
    if (xs < a.size() && ys < a[xs].size()) [[likely]]
        return &a[xs][ys];
    return GrowCell(a, xs, ys);
}

int64_t g_bytesEstimate = 0;      // the last count plus the growth allowed since
int64_t g_growthSinceCount = 0;   // growth allowed since the last count
// Growth that the estimate may take before the arrays are counted again (they
// also change in ways the estimate does not see: loads, snapshots, the hidden
// codes' own edits).
constexpr int64_t kRecountAfter = int64_t{64} << 20;

// Rows may differ in length, so the height is that of the longest one: lengths 3, 0 and 7 give 7.
// A missing array gives 0.
int32_t YSizeOf(const XyArray* a) {
    if (!a) return 0;
    size_t m = 0;
    for (const auto& row : *a) m = std::max(m, row.size());
    return static_cast<int32_t>(std::min<size_t>(m, INT32_MAX));
}

XyArrayRef Numbered(int32_t key) {
    XyArrayRef r;
    r.number = key;
    return r;
}
XyArrayRef Named(const std::string& name) {
    XyArrayRef r;
    r.named = true;
    r.name = name;
    return r;
}

// Combines v into the cell according to op. A divisor of 0 is taken as 1, which leaves the cell's
// value as it was, and an unknown op changes nothing.
void ApplyOp(int32_t& cell, int32_t v, int32_t op) {
    switch (op) {
    case 0: cell = v; break;
    case 1: cell = zm::WrapAdd(cell, v); break;
    case 2: cell = zm::WrapSub(cell, v); break;
    case 3: cell = zm::WrapMul(cell, v); break;
    case 4: cell = zm::SafeDiv(cell, v == 0 ? 1 : v); break;
    default: break;
    }
}

// Counts are capped at kXyArrayMaxSide and stored as the 16-bit pattern of an unsigned number:
// 40000 would travel as -25536, and ReadArray casts it back to 40000. Rows or values past the cap
// are not written.
void WriteArray(SaveStream& s, const XyArray& a) {
    size_t rows = std::min<size_t>(a.size(), kXyArrayMaxSide);
    s.WriteI16(static_cast<int16_t>(static_cast<uint16_t>(rows)));
    for (size_t x = 0; x < rows; ++x) {
        const auto& row = a[x];
        size_t k = std::min<size_t>(row.size(), kXyArrayMaxSide);
        s.WriteI16(static_cast<int16_t>(static_cast<uint16_t>(k)));
        // Little-endian host: the values go out as one run.
        if (k) s.Write(row.data(), static_cast<int32_t>(k * 4));
    }
}

// Adds what an array read from a save takes (counted as the total limit
// counts it) to *total; false, with overrun set, once the total passes the
// limit: no save this player writes holds more, so nothing more is built.
bool CountSaved(SaveStream& s, int64_t* total, int64_t bytes) {
    *total += bytes;
    // The limit is tested against the saved arrays' own running total, not against the estimate
    // XyGrowthAllowed keeps.
    if (*total > XyTotalLimit()) {
        s.overrun = 1;
        return false;
    }
    // And what the read builds (refused when memory is short).
    return s.Build(bytes);
}

// Each count is checked against the bytes left and charged before its resize, so a damaged count
// cannot cause a huge allocation. A row needs at least its 2-byte count, a value 4 bytes. On false
// the array may be left partly filled.
bool ReadArray(SaveStream& s, XyArray& a, int64_t* total) {
    int16_t rows16 = 0;
    if (!s.ReadI16(&rows16)) return false;
    uint16_t rows = static_cast<uint16_t>(rows16);
    if (!s.CheckCount(rows, 2)) return false;
    if (!CountSaved(s, total, kXyArrayBytes + static_cast<int64_t>(rows) * kXyRowBytes)) return false;
    a.resize(rows);
    for (auto& row : a) {
        int16_t k16 = 0;
        if (!s.ReadI16(&k16)) return false;
        uint16_t k = static_cast<uint16_t>(k16);
        if (!s.CheckCount(k, 4)) return false;
        if (!CountSaved(s, total, static_cast<int64_t>(k) * 4)) return false;
        row.resize(k);
        if (k && !s.Read(row.data(), static_cast<int32_t>(k) * 4)) return false;
    }
    return true;
}
}  // namespace

// ---- the store ---------------------------------------------------------------------

void Game_XyArrays::Clear() {
    numberedArrays.clear();
    namedArrays.clear();
}

// The layout is the numbered count, then key and array for each, then the named count, then name
// length, name bytes and array for each. ReadSave takes the fields in this same order, so the two
// must change together.
void Game_XyArrays::WriteSave() const {
    SaveStream& s = GetSaveStream();
    s.WriteI32(static_cast<int32_t>(numberedArrays.size()));
    for (const auto& [key, a] : numberedArrays) {
        s.WriteI32(key);
        WriteArray(s, a);
    }
    s.WriteI32(static_cast<int32_t>(namedArrays.size()));
    for (const auto& [name, a] : namedArrays) {
        // The name and its zero byte; names cut at an inner zero byte read back the same.
        s.WriteI32(static_cast<int32_t>(name.size() + 1));
        s.Write(name.c_str(), static_cast<int32_t>(name.size() + 1));
        WriteArray(s, a);
    }
}

// Reads into the store without clearing it first: arrays whose keys the save does not mention stay
// as they are. On false, the arrays read up to that point remain in the store.
bool Game_XyArrays::ReadSave() {
    SaveStream& s = GetSaveStream();
    // Saves below version 147 carry no block of these arrays, so nothing may be taken from the
    // stream here.
    if (s.saveVersion < 147) return true;
    int32_t count = 0;
    if (!s.ReadI32(&count)) return false;
    // An array takes at least its key and its row count.
    if (count > 0 && !s.CheckCount(count, 6)) return false;
    // What the arrays read so far take, against the total limit.
    int64_t total = 0;
    for (int32_t i = 0; i < count; ++i) {
        int32_t key = 0;
        if (!s.ReadI32(&key)) return false;
        // The entry is made before its contents are read. A key that occurs twice ends up with the
        // later contents, while both readings count toward the total.
        if (!ReadArray(s, numberedArrays[key], &total)) return false;
    }
    if (!s.ReadI32(&count)) return false;
    if (count < 1) return true;
    // A named array takes at least 6 bytes: its 4-byte name length and its 2-byte row count.
    if (!s.CheckCount(count, 6)) return false;
    for (int32_t i = 0; i < count; ++i) {
        int32_t size = 0;
        if (!s.ReadI32(&size)) return false;
        // A name is a text: never longer than a save holds.
        if (size < 0 || size > s.Remaining() || size > kSaveMaxTextBytes + 1) {
            s.overrun = 1;
            return false;
        }
        // The name is read, then kept as the array's key.
        if (!s.Build(2 * static_cast<int64_t>(size))) return false;
        std::string bytes(static_cast<size_t>(size), '\0');
        if (size && !s.Read(bytes.data(), size)) return false;
        // Cuts the name at its first zero byte, which also drops the terminator: 4 stored bytes of
        // "abc" and a zero give "abc". When there is no zero byte, find returns npos and the
        // minimum keeps the full length.
        bytes.resize(std::min(bytes.size(), bytes.find('\0')));
        if (!ReadArray(s, namedArrays[bytes], &total)) return false;
    }
    return true;
}

Game_XyArrays& LiveXyArrays() {
    if (!g_live) g_live = std::make_unique<Game_XyArrays>();
    return *g_live;
}
// The byte estimate is not lowered here. An estimate that is too high only brings the next recount
// forward, as XyGrowthAllowed counts again before it refuses.
void ResetLiveXyArrays() { g_live = std::make_unique<Game_XyArrays>(); }

// ---- the total limit ----------------------------------------------------------------

int64_t XyBytesInUse() {
    // Walks each row of each array, so it is kept for recounts and changes of the limit. Sizes are
    // counted, not vector capacities: an array with rows of 3 and 0 values costs kXyArrayBytes,
    // two row costs and 12 bytes.
    int64_t bytes = 0;
    auto add = [&bytes](const XyArray& a) {
        bytes += kXyArrayBytes + static_cast<int64_t>(a.size()) * kXyRowBytes;
        for (const auto& row : a) bytes += static_cast<int64_t>(row.size()) * 4;
    };
    if (!g_live) return 0;
    for (const auto& [key, a] : g_live->numberedArrays) add(a);
    for (const auto& [name, a] : g_live->namedArrays) add(a);
    return bytes;
}

namespace {
int64_t g_totalLimit = kXyTotalBytes;
}  // namespace

int64_t XyTotalLimit() { return g_totalLimit; }
// Counts at once so that the next growth is judged against the present contents. Arrays already
// above a lowered limit keep their data; only further growth is refused.
void SetXyTotalLimit(int64_t bytes) {
    g_totalLimit = bytes;
    g_bytesEstimate = XyBytesInUse();
    g_growthSinceCount = 0;
}

// Like GrowthBytes, but for a full block in which each of the first columns rows must reach length
// values. With one row of 4 values, columns 2 and length 10 give one row cost plus (6 + 10) * 4 =
// 64 bytes.
int64_t XyBlockGrowthBytes(const XyArray& a, size_t columns, size_t length) {
    int64_t bytes = a.size() < columns ? static_cast<int64_t>(columns - a.size()) * kXyRowBytes : 0;
    for (size_t x = 0; x < columns; ++x) {
        const size_t have = x < a.size() ? a[x].size() : 0;
        if (have < length) bytes += static_cast<int64_t>(length - have) * 4;
    }
    return bytes;
}

// Charges the bytes to a running estimate, so that most growth needs no walk over the arrays. Call
// it once per growth and before the resize, since a true result has already booked the bytes. Zero
// or fewer bytes pass at once, so shrinking works even above the limit.
bool XyGrowthAllowed(int64_t bytes) {
    if (bytes <= 0) return true;
    g_bytesEstimate += bytes;
    g_growthSinceCount += bytes;
    if (g_bytesEstimate <= g_totalLimit && g_growthSinceCount < kRecountAfter) return true;
    // The estimate never goes down when rows are deleted, so it is replaced by a real count before
    // anything is refused. With limit 100, estimate 90 and a request of 20, a real use of 50 gives
    // 70 and the growth passes.
    g_bytesEstimate = XyBytesInUse() + bytes;
    g_growthSinceCount = 0;
    if (g_bytesEstimate <= g_totalLimit) return true;
    // The refused bytes will not be used, so they are taken back out of the estimate.
    g_bytesEstimate -= bytes;
    // Decides only whether the error is shown; the growth is refused either way.
    if (limits::FirstReport(limits::Kind::XyTotal))
        varenv::ReportError(limits::XyTotalText(g_totalLimit), EventLocationText(), std::string());
    return false;
}

// ---- XyArrayRef ---------------------------------------------------------------------

XyArray* XyArrayRef::Find() const {
    // Looks the array up without making it, so the existence and size queries leave the store
    // unchanged. Null means there is no such array.
    Game_XyArrays& st = LiveXyArrays();
    if (named) {
        auto it = st.namedArrays.find(name);
        return it == st.namedArrays.end() ? nullptr : &it->second;
    }
    auto it = st.numberedArrays.find(number);
    return it == st.numberedArrays.end() ? nullptr : &it->second;
}

XyArray& XyArrayRef::Get() {
    // Makes an empty array when the key is missing. That entry is not charged by itself; it enters
    // the estimate with the next recount.
    Game_XyArrays& st = LiveXyArrays();
    return named ? st.namedArrays[name] : st.numberedArrays[number];
}

std::string XyArrayRef::KeyText() const { return named ? name : std::to_string(number); }

// True means the index is bad and the error has already been reported, so callers simply stop.
bool XyArrayRef::Check(int32_t x, int32_t y) const { return CheckIndex(KeyText(), x, y, false); }
bool XyArrayRef::CheckItem(int32_t x, int32_t y) const { return CheckIndex(KeyText(), x, y, true); }

int32_t XyArrayRef::GetValue(int32_t x, int32_t y, bool* error) const {
    Carry(x, y);
    // The plain comparisons come first so that the key text, which Check builds, is made only for
    // a bad index.
    if ((x < 0 || x > 9999 || y < 0) && Check(x, y)) {
        // The flag is only ever set, never cleared, so the caller must start it at false.
        if (error) *error = true;
        return 0;
    }
    // Reading goes through Get, so it makes the array when it is missing, and existence queries
    // then find it. Cells are not grown by a read: one outside the array reads as 0.
    const XyArray& a = const_cast<XyArrayRef*>(this)->Get();
    if (static_cast<size_t>(x) < a.size() && static_cast<size_t>(y) < a[x].size()) return a[x][y];
    return 0;
}

void XyArrayRef::SetValue(int32_t x, int32_t y, int32_t value) const {
    Carry(x, y);
    if ((x < 0 || x > 9999 || y < 0) && Check(x, y)) return;
    // When the growth is refused there is no cell and the value is dropped. Writing 0 to a missing
    // cell still grows the array.
    if (int32_t* cell = Cell(const_cast<XyArrayRef*>(this)->Get(), x, y)) *cell = value;
}

int32_t XyArrayRef::XSize() const {
    const XyArray* a = Find();
    return a ? static_cast<int32_t>(std::min<size_t>(a->size(), INT32_MAX)) : 0;
}
int32_t XyArrayRef::YSize() const { return YSizeOf(Find()); }
int32_t XyArrayRef::RowLength(int32_t x) const {
    const XyArray* a = Find();
    // The cast turns a negative x into a very large number (-1 becomes 4294967295), so one
    // comparison covers both ends of the range.
    if (!a || static_cast<uint32_t>(x) >= a->size()) return 0;
    return static_cast<int32_t>((*a)[static_cast<size_t>(x)].size());
}

// ---- free forms ---------------------------------------------------------------------

const XyArray* FindXyArray(int32_t key) { return Numbered(key).Find(); }
const XyArray* FindNamedXyArray(const std::string& name) { return Named(name).Find(); }
bool XyArrayExists(int32_t key) { return FindXyArray(key) != nullptr; }
bool NamedXyArrayExists(const std::string& name) { return FindNamedXyArray(name) != nullptr; }
int32_t XyArrayXSize(int32_t key) { return Numbered(key).XSize(); }
int32_t NamedXyArrayXSize(const std::string& name) { return Named(name).XSize(); }
int32_t XyArrayYSize(int32_t key) { return Numbered(key).YSize(); }
int32_t NamedXyArrayYSize(const std::string& name) { return Named(name).YSize(); }
int32_t XyArrayRowLength(int32_t key, int32_t x) { return Numbered(key).RowLength(x); }
int32_t NamedXyArrayRowLength(const std::string& name, int32_t x) { return Named(name).RowLength(x); }

bool CheckXyArrayIndex(int32_t key, int32_t x, int32_t y) { return Numbered(key).Check(x, y); }
bool CheckNamedXyArrayIndex(const std::string& name, int32_t x, int32_t y) { return Named(name).Check(x, y); }
bool CheckXyArrayItemIndex(int32_t key, int32_t x, int32_t y) { return Numbered(key).CheckItem(x, y); }
bool CheckNamedXyArrayItemIndex(const std::string& name, int32_t x, int32_t y) {
    return Named(name).CheckItem(x, y);
}

int32_t GetXyArrayValue(int32_t key, int32_t x, int32_t y, bool* error) {
    // The hot path of the fast codes: one hash lookup, no key text unless an error shows.
    Carry(x, y);
    if (x < 0 || x > 9999 || y < 0) {
        CheckXyArrayIndex(key, x, y);
        if (error) *error = true;
        return 0;
    }
    // As in GetValue, the lookup adds an empty array for an unknown key.
    const XyArray& a = LiveXyArrays().numberedArrays[key];
    if (static_cast<size_t>(x) < a.size() && static_cast<size_t>(y) < a[x].size()) return a[x][y];
    return 0;
}
int32_t GetNamedXyArrayValue(const std::string& name, int32_t x, int32_t y, bool* error) {
    return Named(name).GetValue(x, y, error);
}
void SetXyArrayValue(int32_t key, int32_t x, int32_t y, int32_t value) { ModifyXyArrayValue(key, x, y, value, 0); }
void SetNamedXyArrayValue(const std::string& name, int32_t x, int32_t y, int32_t value) {
    ModifyNamedXyArrayValue(name, x, y, value, 0);
}

// A missing cell is grown in as 0 before op is applied, so subtracting 5 from it stores -5, while
// multiplying it leaves 0.
void ModifyXyArrayValue(int32_t key, int32_t x, int32_t y, int32_t value, int32_t op) {
    Carry(x, y);
    if ((x < 0 || x > 9999 || y < 0) && CheckXyArrayIndex(key, x, y)) return;
    if (int32_t* cell = Cell(LiveXyArrays().numberedArrays[key], x, y)) ApplyOp(*cell, value, op);
}
void ModifyNamedXyArrayValue(const std::string& name, int32_t x, int32_t y, int32_t value, int32_t op) {
    Carry(x, y);
    if ((x < 0 || x > 9999 || y < 0) && CheckNamedXyArrayIndex(name, x, y)) return;
    if (int32_t* cell = Cell(LiveXyArrays().namedArrays[name], x, y)) ApplyOp(*cell, value, op);
}

namespace {
void ResizeRows(XyArray& a, int32_t n) {
    // A negative n empties the array and a large one is held to the side limit that the save block
    // can carry.
    const size_t rows = static_cast<size_t>(std::clamp(n, 0, kXyArrayMaxSide));
    if (XyGrowthAllowed(GrowthBytes(a, rows, 0, 0))) a.resize(rows);
}
}  // namespace

void ResizeXyArray(int32_t key, int32_t n) { ResizeRows(LiveXyArrays().numberedArrays[key], n); }
// Takes the size first and the name second, the reverse of ResizeXyArray.
void ResizeNamedXyArray(int32_t n, const std::string& name) { ResizeRows(LiveXyArrays().namedArrays[name], n); }

// ---- command 257 edits ----------------------------------------------------------------

namespace {
// Pads row x (made when missing) to at least len values; null when the total
// limit refuses the growth.
std::vector<int32_t>* RowAtLeast(XyArray& a, int32_t x, size_t len) {
    // x must already be checked as 0 or more; a negative one would become a huge row number here.
    const size_t xs = static_cast<size_t>(x);
    if (!XyGrowthAllowed(GrowthBytes(a, xs + 1, xs, len))) return nullptr;
    if (a.size() <= xs) a.resize(xs + 1);
    auto& row = a[xs];
    if (row.size() < len) row.resize(len, 0);
    return &row;
}
}  // namespace

void InsertXyArrayRows(XyArrayRef& r, int32_t x, int32_t n) {
    if (n <= 0) return;
    // Limits n to the room left below 10,000 rows: with 9,990 rows, a request for 50 inserts 10.
    // The subtraction is done in 64 bits.
    n = std::min<int64_t>(n, 10000 - static_cast<int64_t>(r.XSize()));
    if (n <= 0) return;  // the array already holds 10,000 rows or more
    if (r.Check(x, 0)) return;
    XyArray& a = r.Get();
    // With x at or past the end there is nothing to shift, so the array is just extended to
    // include row x and n plays no part: 3 rows and x 5 add 3 rows. Otherwise n empty rows go in
    // before row x.
    const size_t added = a.size() <= static_cast<size_t>(x) ? static_cast<size_t>(x) + 1 - a.size()
                                                            : static_cast<size_t>(n);
    if (!XyGrowthAllowed(static_cast<int64_t>(added) * kXyRowBytes)) return;
    if (a.size() <= static_cast<size_t>(x)) {
        a.resize(static_cast<size_t>(x) + 1);
    } else {
        a.insert(a.begin() + x, static_cast<size_t>(n), std::vector<int32_t>());
    }
    if (a.size() > 10000) a.resize(10000);
}

void InsertXyArrayItems(XyArrayRef& r, int32_t x, int32_t y, int32_t n) {
    if (n <= 0) return;
    n = std::min<int64_t>(n, 10000 - static_cast<int64_t>(r.RowLength(x)));
    if (n <= 0) return;
    if (r.CheckItem(x, y)) return;
    XyArray& a = r.Get();
    if (!XyGrowthAllowed(static_cast<int64_t>(n) * 4)) return;
    // Pads the row up to y first so that the insertion point exists. Row 1, 2 with y 4 and n 2
    // becomes 1, 2, 0, 0 and then gets two more zeros. The padding is charged separately from the
    // inserted values.
    auto* rowp = RowAtLeast(a, x, static_cast<size_t>(y));
    if (!rowp) return;
    auto& row = *rowp;
    row.insert(row.begin() + y, static_cast<size_t>(n), 0);
    // Padding up to y can take the row past the room worked out above: a row of 5 values with y
    // 9999 and n 10 reaches 10,009 and is cut back to 10,000.
    if (row.size() > 10000) row.resize(10000);
}

void DeleteXyArrayRows(XyArrayRef& r, int32_t x, int32_t n) {
    if (n <= 0) return;
    // Cuts n to the rows that follow x, so the erase below stays inside the array: 10 rows, x 8
    // and n 5 delete 2. An x past the end gives 0 or less, which stops the method after the index
    // check.
    n = static_cast<int32_t>(std::min<int64_t>(n, static_cast<int64_t>(r.XSize()) - x));
    if (r.Check(x, 0)) return;
    XyArray& a = r.Get();
    if (n <= 0 || a.size() <= static_cast<size_t>(x)) return;
    a.erase(a.begin() + x, a.begin() + x + n);
}

void DeleteXyArrayItems(XyArrayRef& r, int32_t x, int32_t y, int32_t n) {
    if (n <= 0) return;
    // The same cut within one row: 6 values, y 4 and n 5 delete 2. RowLength gives 0 for a missing
    // row, so nothing is erased there.
    n = static_cast<int32_t>(std::min<int64_t>(n, static_cast<int64_t>(r.RowLength(x)) - y));
    if (r.CheckItem(x, y)) return;
    XyArray& a = r.Get();
    if (n <= 0 || a.size() <= static_cast<size_t>(x)) return;
    auto& row = a[static_cast<size_t>(x)];
    if (row.size() <= static_cast<size_t>(y)) return;
    row.erase(row.begin() + y, row.begin() + y + n);
}

void CopyXyArrayRow(XyArrayRef& r, int32_t x, int32_t source) {
    // A negative source counts as row 0.
    int32_t s = std::max(source, 0);
    if (r.Check(x, 0)) return;
    // A source past the row limit would need an array the save block cannot hold.
    if (s >= kXyArrayMaxSide) return;
    XyArray& a = r.Get();
    size_t need = static_cast<size_t>(std::max(x, s)) + 1;
    const size_t sourceLen = static_cast<size_t>(s) < a.size() ? a[static_cast<size_t>(s)].size() : 0;
    if (!XyGrowthAllowed(GrowthBytes(a, need, static_cast<size_t>(x), sourceLen))) return;
    // Both rows must exist before they are used, as a resize can move them. A source past the end
    // becomes a new empty row, so the copy empties row x: with 3 rows, x 1 and source 7, the array
    // grows to 8 rows and row 1 loses its values.
    if (a.size() < need) a.resize(need);
    if (x != s) a[static_cast<size_t>(x)] = a[static_cast<size_t>(s)];
}

void CopyXyArrayItem(XyArrayRef& r, int32_t x, int32_t y, int32_t source) {
    int32_t s = std::max(source, 0);
    if (r.CheckItem(x, y)) return;
    if (s >= kXyArrayMaxSide) return;
    XyArray& a = r.Get();
    // The row is padded to hold both places, so a source past its end copies 0. Row 5, 6 with y 0
    // and source 4 becomes 0, 6, 0, 0, 0.
    auto* row = RowAtLeast(a, x, static_cast<size_t>(std::max(y, s)) + 1);
    if (row) (*row)[static_cast<size_t>(y)] = (*row)[static_cast<size_t>(s)];
}

void SortXyArrayRows(XyArrayRef& r, int32_t x, int32_t n, int32_t k, int32_t order) {
    if (n <= 1) return;
    if (r.Check(x, 0)) return;
    // Rows x .. x + n - 1 must fit the save block's row count.
    if (static_cast<int64_t>(x) + n > kXyArrayMaxSide) n = kXyArrayMaxSide - x;
    XyArray& a = r.Get();
    const size_t need = static_cast<size_t>(x) + static_cast<size_t>(n);
    if (!XyGrowthAllowed(GrowthBytes(a, need, 0, 0))) return;
    // Missing rows in the range are added empty and take part in the sort with key 0. The
    // iterators below are taken only after this, since a resize can invalidate them.
    if (a.size() < need) a.resize(need);
    // A row too short to have value k sorts as 0. A negative k becomes a huge index, so each row
    // then gets key 0.
    auto key = [k](const std::vector<int32_t>& row) {
        return static_cast<size_t>(k) < row.size() ? row[static_cast<size_t>(k)] : 0;
    };
    auto first = a.begin() + x, last = a.begin() + x + n;
    // Whole rows move with their key. std::sort is not stable, so rows with equal keys may change
    // places. An order other than 0 or 1 leaves the sequence alone, though the range has been
    // padded by then.
    if (order == 0)
        std::sort(first, last, [&](const auto& p, const auto& q) { return key(p) < key(q); });
    else if (order == 1)
        std::sort(first, last, [&](const auto& p, const auto& q) { return key(p) > key(q); });
}

void SortXyArrayItems(XyArrayRef& r, int32_t x, int32_t y, int32_t n, int32_t order) {
    if (n <= 1) return;
    if (r.CheckItem(x, y)) return;
    if (static_cast<int64_t>(y) + n > kXyArrayMaxSide) n = kXyArrayMaxSide - y;
    XyArray& a = r.Get();
    // Places past the row's end are filled with zeros that are sorted along with the rest: row 5,
    // 3 with y 0, n 4 and order 0 becomes 0, 0, 3, 5.
    auto* rowp = RowAtLeast(a, x, static_cast<size_t>(y) + static_cast<size_t>(n));
    if (!rowp) return;
    auto& row = *rowp;
    auto first = row.begin() + y, last = row.begin() + y + n;
    if (order == 0) std::sort(first, last);
    else if (order == 1) std::sort(first, last, std::greater<int32_t>());
}

// ---- images from arrays -----------------------------------------------------------------

int32_t MakeSoftImageFromXyArrays(int32_t width, int32_t height, XyArray& alpha, XyArray& red, XyArray& green,
                                  XyArray& blue) {
    // Rows of the arrays are image columns and values within a row run down the image. The pixel
    // count is multiplied in 64 bits so that it cannot overflow. The result is -1 for a bad size,
    // a refused growth or a failed soft image.
    if (width < 1 || height < 1 || width > kMaxXyImageSide || height > kMaxXyImageSide ||
        static_cast<int64_t>(width) * height > kMaxXyImagePixels)
        return -1;
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    XyArray* channels[4] = {&alpha, &red, &green, &blue};
    int64_t growth = 0;
    // The growth of all four channels is put forward as one sum, so it is allowed or refused as a
    // whole and no channel is padded alone.
    for (XyArray* a : channels) growth += XyBlockGrowthBytes(*a, w, h);
    if (!XyGrowthAllowed(growth)) return -1;
    // Made before the arrays are padded, so a failure here leaves them at their old sizes.
    const int soft = KitMakeSoftImage(width, height);
    if (soft == -1) return -1;
    // After this each channel has at least w rows of at least h values, which the raw row pointers
    // in the pixel loop rely on.
    for (XyArray* a : channels) {
        if (a->size() < w) a->resize(w);
        for (size_t x = 0; x < w; ++x)
            if ((*a)[x].size() < h) (*a)[x].resize(h, 0);
    }
    for (size_t x = 0; x < w; ++x) {
        const int32_t* r = red[x].data();
        const int32_t* g = green[x].data();
        const int32_t* b = blue[x].data();
        const int32_t* a = alpha[x].data();
        for (size_t y = 0; y < h; ++y)
            KitPutSoftImagePixel(soft, static_cast<int>(x), static_cast<int>(y), r[y], g[y], b[y], a[y]);
    }
    const int graph = KitCreateGraphFromSoftImage(soft);
    // The soft image only serves to build the graph, so it is released whether or not that
    // succeeded. The graph handle goes to the caller as KitCreateGraphFromSoftImage gave it.
    KitDeleteSoftImage(soft);
    return graph;
}
