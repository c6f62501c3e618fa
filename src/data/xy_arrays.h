// XY arrays: the game scripts' two-dimensional integer tables, called by a
// number or by a text name. X is the row (data number), Y the position in the
// row (item number). Rows may differ in length; a missing row or a position
// past a row's end reads 0.
//
// Index rules of every (X, Y) operation, in this order:
//   carry: Y above 9999 moves to X + Y / 10000, Y % 10000 (Y below 0 is not carried);
//   check: X in 0..9999 and Y >= 0 (the item form also wants Y <= 9999); a bad
//          index shows its error box and the operation does nothing (reads give 0).
// Values wrap on overflow (32-bit two's complement).
//
// The text files of command 256 (SaveXyArrayText / LoadXyArrayText and the
// parser) live in xy_text.cpp. The save block (docs/formats.md) is written and
// read by WriteSave / ReadSave through SaveStream. Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

using XyArray = std::vector<std::vector<int32_t>>;

// The most rows and the longest row the save block can hold (16-bit counts).
constexpr int32_t kXyArrayMaxSide = 65535;

class Game_XyArrays {
public:
    std::unordered_map<int32_t, XyArray> numberedArrays;
    std::unordered_map<std::string, XyArray> namedArrays;

    void Clear();

    // The save block. WriteSave writes rows and lengths above 65,535 clipped to
    // 65,535 (the array functions never make them; only ResizeXyArray can).
    // ReadSave adds what it reads (a loader clears first); false on a short or
    // damaged block, with the stream's overrun flag set.
    void WriteSave() const;
    bool ReadSave();

    bool operator==(const Game_XyArrays&) const = default;
};

// The total limit: all live arrays together hold at most kXyTotalBytes (1 GiB),
// counting 4 bytes a value, kXyRowBytes a row and kXyArrayBytes an array. A
// growth that would pass it is refused (the operation then does nothing, an
// image from arrays is not made, a text load stops), reported once per run.
constexpr int64_t kXyTotalBytes = int64_t{1} << 30;
constexpr int64_t kXyRowBytes = 24;
constexpr int64_t kXyArrayBytes = 64;
// The limit in force (kXyTotalBytes unless a test lowered it).
int64_t XyTotalLimit();
void SetXyTotalLimit(int64_t bytes);
// True when bytes more may be added to the live arrays; false, after the
// first-time report, when that would pass the limit.
bool XyGrowthAllowed(int64_t bytes);
// Bytes that growing a to at least columns rows, each of at least length
// values, adds.
int64_t XyBlockGrowthBytes(const XyArray& a, size_t columns, size_t length);
// What the live arrays hold, counted as above.
int64_t XyBytesInUse();

// The live store (one per process; snapshots hold copies).
Game_XyArrays& LiveXyArrays();
void ResetLiveXyArrays();

// ---- queries (never create) -------------------------------------------------------
const XyArray* FindXyArray(int32_t key);
const XyArray* FindNamedXyArray(const std::string& name);
bool XyArrayExists(int32_t key);
bool NamedXyArrayExists(const std::string& name);
int32_t XyArrayXSize(int32_t key);                  // rows; 0 when absent
int32_t NamedXyArrayXSize(const std::string& name);
int32_t XyArrayYSize(int32_t key);                  // longest row; 0 when absent
int32_t NamedXyArrayYSize(const std::string& name);
int32_t XyArrayRowLength(int32_t key, int32_t x);   // 0 when absent (X compared unsigned)
int32_t NamedXyArrayRowLength(const std::string& name, int32_t x);

// ---- images from arrays ---------------------------------------------------------------
// The largest image made from XY arrays: a side and the pixel count (each
// channel array grows to the image's size, so four of them cost 16 bytes a pixel).
constexpr int32_t kMaxXyImageSide = 16384;
constexpr int64_t kMaxXyImagePixels = int64_t{1} << 24;
// A graph of width x height whose pixel (x, y) takes red[x][y], green[x][y],
// blue[x][y] and alpha[x][y] as they are (the kit keeps each to 0..255). The four arrays first grow
// to at least width columns and their columns 0..width-1 to at least height
// values (new cells 0); nothing is shortened, and the arrays keep the growth.
// -1 (arrays untouched) when a side is below 1, the size passes the limits
// above or the total limit, or the image cannot be made. The callers find the arrays and report.
int32_t MakeSoftImageFromXyArrays(int32_t width, int32_t height, XyArray& alpha, XyArray& red, XyArray& green,
                                  XyArray& blue);

// ---- index checks (true when bad, after the error box) ------------------------------
bool CheckXyArrayIndex(int32_t key, int32_t x, int32_t y);
bool CheckNamedXyArrayIndex(const std::string& name, int32_t x, int32_t y);
bool CheckXyArrayItemIndex(int32_t key, int32_t x, int32_t y);
bool CheckNamedXyArrayItemIndex(const std::string& name, int32_t x, int32_t y);

// ---- values (carry, check, then create the array when missing) ------------------------
int32_t GetXyArrayValue(int32_t key, int32_t x, int32_t y, bool* error = nullptr);
int32_t GetNamedXyArrayValue(const std::string& name, int32_t x, int32_t y, bool* error = nullptr);
void SetXyArrayValue(int32_t key, int32_t x, int32_t y, int32_t value);
void SetNamedXyArrayValue(const std::string& name, int32_t x, int32_t y, int32_t value);
// Operators: 0 =, 1 +=, 2 -=, 3 *=, 4 /= (divisor 0 taken as 1); others change
// nothing but the array is still created and grown.
void ModifyXyArrayValue(int32_t key, int32_t x, int32_t y, int32_t value, int32_t op);
void ModifyNamedXyArrayValue(const std::string& name, int32_t x, int32_t y, int32_t value, int32_t op);
// Sets the row count to n (0..65,535; rows past it removed, new rows empty). Creates.
void ResizeXyArray(int32_t key, int32_t n);
void ResizeNamedXyArray(int32_t n, const std::string& name);

// ---- the array an event command names ----------------------------------------------------
// A numbered or named array, resolved once per command; the operations of the
// commands (255, 256, 257) and of the text files take it.
struct XyArrayRef {
    bool named = false;
    int32_t number = 0;
    std::string name;

    XyArray* Find() const;  // null when absent
    XyArray& Get();  // creates
    bool Check(int32_t x, int32_t y) const;      // CheckXyArrayIndex / CheckNamedXyArrayIndex
    bool CheckItem(int32_t x, int32_t y) const;  // the item forms
    int32_t GetValue(int32_t x, int32_t y, bool* error = nullptr) const;
    void SetValue(int32_t x, int32_t y, int32_t value) const;
    int32_t XSize() const;
    int32_t YSize() const;
    int32_t RowLength(int32_t x) const;
    std::string KeyText() const;  // the number in decimal, or the name
};

// ---- row and position edits of command 257 (each runs its own index test) -------------
void InsertXyArrayRows(XyArrayRef& a, int32_t x, int32_t n);
void InsertXyArrayItems(XyArrayRef& a, int32_t x, int32_t y, int32_t n);
void DeleteXyArrayRows(XyArrayRef& a, int32_t x, int32_t n);
void DeleteXyArrayItems(XyArrayRef& a, int32_t x, int32_t y, int32_t n);
void CopyXyArrayRow(XyArrayRef& a, int32_t x, int32_t source);
void CopyXyArrayItem(XyArrayRef& a, int32_t x, int32_t y, int32_t source);
// order 0 ascending, 1 descending, other: grow only.
void SortXyArrayRows(XyArrayRef& a, int32_t x, int32_t n, int32_t keyPosition, int32_t order);
void SortXyArrayItems(XyArrayRef& a, int32_t x, int32_t y, int32_t n, int32_t order);

// ---- text files (xy_text.cpp) ---------------------------------------------------------------
// The file text of rows x0 .. x0 + n - 1 (BOM, "Array Data," header, one line
// per row of XSize-wide cells each followed by ",").
std::string BuildXyArrayText(const XyArrayRef& a, int32_t x0, int32_t n);
// Writes the file atomically inside the game folder; false (no message) when it
// cannot be written (the old file stays).
bool SaveXyArrayText(const std::string& path, const XyArrayRef& a, int32_t x0, int32_t n);
// The largest XY-array text file read (ten million cells of the longest numbers).
constexpr uint64_t kXyTextMaxFileBytes = uint64_t{128} << 20;
// Reads a game file (archives too) into the array from row x0; rows read, or 0
// after the "cannot read" box when the file cannot be opened, or the "too
// large" box when it holds more than kXyTextMaxFileBytes (nothing is read).
int32_t LoadXyArrayText(const std::string& path, XyArrayRef& a, int32_t x0, int32_t limit);
// Parses a text (up to its first NUL) into the array; the number of rows read.
int32_t ParseXyArrayText(std::string_view text, XyArrayRef& a, int32_t x0, int32_t limit);
