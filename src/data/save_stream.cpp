/*
 * Encodes and decodes the integers, floats and length-prefixed texts of a save body, lowest byte
 * first, through one shared stream. The cursor is an absolute offset, while the buffer holds
 * either the whole body or a window of it that begins at windowStart. Typed writers end in Write
 * and typed readers in Read, so the limits are enforced there. Failures stay behind as flags:
 * tooLong for a write past writeLimit, overrun for a read the body cannot satisfy, buildRefused
 * for a charge over the memory budget. The read openers clear the budget, so it has to be set
 * after opening.
 */
#include "data/save_stream.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "base/counted_memory.h"
#include "base/text.h"
#include "data/limits.h"

static_assert(kSaveMaxTextBytes == static_cast<int64_t>(limits::kMaxStringBytes),
              "a save holds every text the player keeps");

namespace {
// The one stream behind GetSaveStream. Resetting it or guarding it assigns to this same object, so
// references to the stream stay valid, but pointers into its buffer do not.
SaveStream gStream;

// Longest prefix of at most maxBytes bytes that does not split a UTF-8 sequence.
std::string_view CutAtCharBoundary(std::string_view text, size_t maxBytes) {
    // Past this test the text is longer than maxBytes, which is what makes reading text[n] below
    // valid. With a limit of 254 and a three-byte character at 253..255, text[254] is a
    // continuation byte, so n steps back to 253 and the whole character is left out.
    if (text.size() <= maxBytes) return text;
    size_t n = maxBytes;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}
}  // namespace

SaveStream& GetSaveStream() { return gStream; }
void ResetSaveStream() { gStream = SaveStream(); }

bool SaveStream::Open(int32_t size) { return OpenWith(std::vector<uint8_t>(), size); }

// Puts back the per-read results and the memory budget; -1 means no budget. OpenWith, OpenReader
// and AdoptBuffer all call this, so a budget set before them is lost.
void SaveStream::ForgetBuilt() {
    savedPlaySeconds = -1;
    buildBudget = -1;
    built = 0;
    buildRefused = 0;
}

// Returns to plain whole-buffer addressing, where windowStart 0 makes a cursor equal to a buffer
// index. The callbacks go with it, so a context that may no longer exist is not called again.
void SaveStream::ForgetWindow() {
    windowStart = 0;
    onFull_ = nullptr;
    fullContext_ = nullptr;
    fill_ = nullptr;
    fillContext_ = nullptr;
    holdFrom = -1;
}

// On a refused allocation the old buffer is given up as well, which frees its memory, and the
// window is recomputed so that windowBytes_ does not describe storage that is gone.
bool SaveStream::ResizeOrDrop(size_t n) {
    try {
        buffer_.resize(n);
        return true;
    } catch (const std::bad_alloc&) {
        buffer_ = std::vector<uint8_t>();
        WholeWindow();
        return false;
    }
}

// Has to follow a change of buffer_'s size, since the bounds test in Write relies on windowBytes_
// and not on the vector.
void SaveStream::WholeWindow() {
    windowOffset_ = 0;
    windowBytes_ = buffer_.size();
}

// Hands the memory to the caller and leaves the stream closed. The cursor goes back to 0, so a
// caller that needs the written length has to read it first.
std::vector<uint8_t> SaveStream::TakeBuffer() {
    std::vector<uint8_t> out = std::move(buffer_);
    buffer_ = std::vector<uint8_t>();
    WholeWindow();
    hasBuffer_ = false;
    cursor = 0;
    ForgetWindow();
    return out;
}

// Opens a write that needs only a window of memory: onFull is called when the next byte has no
// room. A windowBytes of 0, or one not below the storage size, uses the whole storage; a smaller
// one lets MoveWindow switch between parts of it.
bool SaveStream::OpenWindow(std::vector<uint8_t> storage, int32_t start, bool (*onFull)(void* context),
                            void* context, size_t windowBytes) {
    overrun = 0;
    measureOnly = 0;
    tooLong = 0;
    refusedBytes = 0;
    cursor = start;
    windowStart = start;
    buffer_ = std::move(storage);
    WholeWindow();
    if (windowBytes > 0 && windowBytes < buffer_.size()) windowBytes_ = windowBytes;
    hasBuffer_ = !buffer_.empty() && onFull != nullptr && start >= 0;
    onFull_ = hasBuffer_ ? onFull : nullptr;
    fullContext_ = hasBuffer_ ? context : nullptr;
    fill_ = nullptr;
    fillContext_ = nullptr;
    holdFrom = -1;
    // With a bound of 0 Remaining is 0, so reads are refused while the stream is a windowed
    // writer.
    sizeBound = 0;
    return hasBuffer_;
}

// Places the window at buffer index offset and lets it stand for body offsets from start on. A
// place where the full window would not fit is ignored: with 8 bytes of storage and a window of 4,
// offset 4 is taken and 5 is not. Testing offset first keeps the subtraction from wrapping.
void SaveStream::MoveWindow(size_t offset, int32_t start) {
    if (offset > buffer_.size() || buffer_.size() - offset < windowBytes_) return;
    windowOffset_ = offset;
    windowStart = start;
}

// Splits one write over several windows. With windowStart 100, a 64-byte window and the cursor at
// 150, 30 bytes go as 14, then onFull_ must move the window to 164, then the other 16 go in. The
// callback runs only when another byte is waiting, so the last window, even a full one, is left
// for the caller to consume.
void SaveStream::WriteSpilling(const uint8_t* bytes, int32_t n) {
    while (n > 0) {
        int64_t at = static_cast<int64_t>(cursor) - windowStart;
        int64_t room = static_cast<int64_t>(windowBytes_) - at;
        if (at < 0 || room <= 0) {
            if (at < 0 || !onFull_(fullContext_)) break;
            at = static_cast<int64_t>(cursor) - windowStart;
            room = static_cast<int64_t>(windowBytes_) - at;
            if (at < 0 || room <= 0) break;  // a consumer that freed nothing
        }
        const int32_t take = static_cast<int32_t>(std::min<int64_t>(room, n));
        std::memcpy(buffer_.data() + windowOffset_ + at, bytes, static_cast<size_t>(take));
        bytes += take;
        n -= take;
        cursor += take;
    }
    // After a break the rest is counted though not stored, so the cursor still advances by the
    // full length of the write.
    cursor += n;
}

bool SaveStream::OpenWith(std::vector<uint8_t> storage, int32_t size) {
    overrun = 0;
    cursor = 0;
    ForgetBuilt();
    tooLong = 0;
    refusedBytes = 0;
    // A measuring pass only needs the counters at zero; the buffer already held stays as it is and
    // the storage passed in is not used.
    if (measureOnly) return true;
    buffer_ = std::move(storage);
    hasBuffer_ = false;
    ForgetWindow();
    WholeWindow();
    if (size < 0) {
        buffer_ = std::vector<uint8_t>();
        WholeWindow();
        return false;
    }
    // Storage taken over keeps its bytes where it already reaches (the
    // writing pass covers every byte); only the part it grows by is zeroed.
    if (!ResizeOrDrop(static_cast<size_t>(size))) return false;
    WholeWindow();
    hasBuffer_ = true;
    sizeBound = size;
    return true;
}

void SaveStream::Release() {
    if (measureOnly) return;
    cursor = 0;
    buffer_ = std::vector<uint8_t>();
    WholeWindow();
    hasBuffer_ = false;
    ForgetWindow();
}

// Reads a body that is already whole in memory. Offsets count from the start of bytes, and start
// is where reading begins, for example after a header.
void SaveStream::AdoptBuffer(std::vector<uint8_t> bytes, int32_t start) {
    buffer_ = std::move(bytes);
    WholeWindow();
    hasBuffer_ = true;
    ForgetWindow();
    sizeBound = static_cast<int32_t>(buffer_.size());
    cursor = start;
    overrun = 0;
    ForgetBuilt();
}

namespace {
// What a windowed read keeps before the cursor, and its smallest buffer.
constexpr int64_t kReadBackBytes = 64;
constexpr size_t kReadWindowBytes = 256 * 1024;
}  // namespace

// Opens a read that pulls the body in through fill. The storage only lends its memory: held_
// starts at 0, so its old contents are not read. start and end are body offsets, and end becomes
// the bound that Remaining counts to.
bool SaveStream::OpenReader(std::vector<uint8_t> storage, int32_t start, int32_t end, FillFunction fill,
                            void* context) {
    Release();
    measureOnly = 0;
    overrun = 0;
    ForgetBuilt();
    if (!fill || start < 0 || end < start) return false;
    buffer_ = std::move(storage);
    if (buffer_.size() < kReadWindowBytes && !ResizeOrDrop(kReadWindowBytes)) return false;
    WholeWindow();
    hasBuffer_ = true;
    fill_ = fill;
    fillContext_ = context;
    held_ = 0;
    holdFrom = -1;
    windowStart = start;
    cursor = start;
    sizeBound = end;
    return true;
}

// Makes n bytes from the cursor on available in the window, first sliding out what is no longer
// needed. With windowStart 1000, 520 bytes held and the cursor at 1500, bytes before 1436 are
// dropped, leaving 84 held; a request for 100 then fills until offset 1600 is reached. False means
// a refused charge, a source that gave nothing, or a cursor outside the window.
bool SaveStream::Refill(int64_t n) {
    const int64_t windowEnd = static_cast<int64_t>(windowStart) + static_cast<int64_t>(held_);
    if (cursor < windowStart || cursor > windowEnd) return false;
    int64_t keep = static_cast<int64_t>(cursor) - kReadBackBytes;
    // holdFrom pins the bytes from that offset on, so a stretch can still be taken with CopyHeld
    // after reading past it. The window grows for as long as the hold lasts.
    if (holdFrom >= 0) keep = std::min<int64_t>(keep, holdFrom);
    keep = std::max<int64_t>(keep, windowStart);
    const size_t drop = static_cast<size_t>(keep - windowStart);
    if (drop > 0) {
        std::memmove(buffer_.data(), buffer_.data() + drop, held_ - drop);
        held_ -= drop;
        windowStart = static_cast<int32_t>(keep);
    }
    while (static_cast<int64_t>(windowStart) + static_cast<int64_t>(held_) < static_cast<int64_t>(cursor) + n) {
        const size_t need =
            static_cast<size_t>(static_cast<int64_t>(cursor) + n - windowStart - static_cast<int64_t>(held_));
        if (buffer_.size() - held_ < need || buffer_.size() == held_) {
            // A long read or a held stretch: the window grows, charged to the
            // read's build count. A refused allocation is thrown on: memory
            // ran short, the body is not short.
            const size_t grown = std::max(buffer_.size() * 2, held_ + need + kReadWindowBytes);
            if (!Build(static_cast<int64_t>(grown - buffer_.size()))) return false;
            buffer_.resize(grown);
            windowBytes_ = buffer_.size();
        }
        // fill_ may return less than asked, hence the loop; 0 ends it as the end of the source.
        const size_t got = fill_(fillContext_, buffer_.data() + held_, buffer_.size() - held_);
        if (got == 0) return false;
        held_ += got;
    }
    return true;
}

// Copies offsets from up to, but not including, to. In a windowed read only the first held_ bytes
// of the buffer are valid, so the buffer's size is not the limit there. Fails if part of the range
// has already slid out.
bool SaveStream::CopyHeld(int32_t from, int32_t to, std::vector<uint8_t>* out) const {
    const int64_t held = fill_ ? static_cast<int64_t>(held_) : static_cast<int64_t>(buffer_.size());
    if (from < windowStart || to < from || static_cast<int64_t>(to) > windowStart + held) return false;
    const uint8_t* data = buffer_.data() + (from - windowStart);
    out->assign(data, data + (to - from));
    return true;
}

void SaveStream::Write(const void* bytes, int32_t n) {
    if (n < 0) return;
    lastWidth = n;
    // Once one write is refused, later ones are too, even if they would fit, so the body has no
    // hole in it. With a limit of 100 and the cursor at 98, four bytes and then one byte are both
    // refused: the cursor stays at 98 and refusedBytes becomes 5. The sum of the two is the size
    // the body would have had.
    if (tooLong || static_cast<int64_t>(cursor) + n > writeLimit) {
        tooLong = 1;
        refusedBytes += n;
        return;
    }
    if (!measureOnly && hasBuffer_ && n > 0) {
        const int64_t at = static_cast<int64_t>(cursor) - windowStart;
        if (at >= 0 && at + n <= static_cast<int64_t>(windowBytes_)) {
            std::memcpy(buffer_.data() + windowOffset_ + at, bytes, static_cast<size_t>(n));
        } else if (onFull_) {
            WriteSpilling(static_cast<const uint8_t*>(bytes), n);
            return;
        }
        // Otherwise the measuring pass sized the buffer; a writer that wrote
        // more in the copying pass would be a programming error: the excess is
        // dropped.
    }
    cursor += n;
}

void SaveStream::WriteU8(uint8_t v) { Write(&v, 1); }

void SaveStream::WriteI16(int16_t v) {
    uint16_t u = static_cast<uint16_t>(v);
    uint8_t b[2] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8)};
    Write(b, 2);
}

void SaveStream::WriteI32(int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    uint8_t b[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
                    static_cast<uint8_t>(u >> 24)};
    Write(b, 4);
}

// Stores the bit pattern rather than a converted number, so 1.0 becomes 00 00 80 3F and ReadFloat
// gets back exactly the same value.
void SaveStream::WriteFloat(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    WriteI32(static_cast<int32_t>(u));
}

namespace {
void WriteTextBody(SaveStream& s, std::string_view text) {
    s.Write(text.data(), static_cast<int32_t>(text.size()));
    uint8_t zero = 0;
    s.Write(&zero, 1);
    // The last Write left a width of 1; the width of a text is its bytes and the terminator,
    // without the length prefix. Read leaves the same number after a text.
    s.lastWidth = static_cast<int32_t>(text.size()) + 1;
}
}  // namespace

void SaveStream::WriteText8(std::string_view text) {
    // The stored length counts the terminating zero, so 254 bytes of text give 255, the most a
    // single byte holds.
    text = CutAtCharBoundary(text, 254);
    WriteU8(static_cast<uint8_t>(text.size() + 1));
    WriteTextBody(*this, text);
}

void SaveStream::WriteText16(std::string_view text) {
    // With the terminator the length is at most 32767, the largest value that stays positive in
    // the signed prefix; a negative one is refused on reading.
    text = CutAtCharBoundary(text, 32766);
    WriteI16(static_cast<int16_t>(text.size() + 1));
    WriteTextBody(*this, text);
}

void SaveStream::WriteText32(std::string_view text) {
    text = CutAtCharBoundary(text, static_cast<size_t>(kSaveMaxTextBytes));
    WriteI32(static_cast<int32_t>(text.size() + 1));
    WriteTextBody(*this, text);
}

int64_t SaveStream::Remaining() const {
    int64_t bound = sizeBound;
    // A windowed read's buffer is only a piece of the body, so its size limits the bound only when
    // there is no fill.
    if (!fill_ && bound > static_cast<int64_t>(buffer_.size())) bound = static_cast<int64_t>(buffer_.size());
    int64_t r = bound - cursor;
    return r > 0 ? r : 0;
}

// Refuses a count the rest of the body cannot hold, before anything is sized by it. With 100 bytes
// left and at least 8 per element, 12 passes and 13 sets overrun. Dividing avoids the overflow a
// product could have.
bool SaveStream::CheckCount(int64_t count, int64_t minBytesEach) {
    if (count < 0 || (minBytesEach > 0 && count > Remaining() / minBytesEach)) {
        overrun = 1;
        return false;
    }
    return true;
}

// Gives the next n bytes without moving the cursor. In a windowed read the pointer holds only
// until the next refill, which may shift the bytes or reallocate the buffer.
const uint8_t* SaveStream::Peek(int64_t n) {
    if (n < 0 || !hasBuffer_ || cursor < 0 || n > Remaining()) {
        overrun = 1;
        return nullptr;
    }
    if (!fill_) return buffer_.data() + cursor;
    int64_t at = static_cast<int64_t>(cursor) - windowStart;
    if (at < 0 || at + n > static_cast<int64_t>(held_)) {
        if (!Refill(n)) {
            if (!buildRefused) overrun = 1;
            return nullptr;
        }
        at = static_cast<int64_t>(cursor) - windowStart;
    }
    return buffer_.data() + at;
}

// Moves the cursor over a run of zero bytes and returns its length, stopping at the first other
// byte, at most, or at the end of the body. Running out of bytes is not an error here, so overrun
// stays unset.
int64_t SaveStream::SkipZeroBytes(int64_t most) {
    int64_t skipped = 0;
    while (skipped < most && Remaining() > 0 && hasBuffer_ && cursor >= 0) {
        const uint8_t* p = nullptr;
        int64_t avail = 0;
        if (fill_) {
            int64_t at = static_cast<int64_t>(cursor) - windowStart;
            if (at < 0 || at >= static_cast<int64_t>(held_)) {
                if (!Refill(1)) break;
                at = static_cast<int64_t>(cursor) - windowStart;
            }
            p = buffer_.data() + at;
            avail = static_cast<int64_t>(held_) - at;
        } else {
            p = buffer_.data() + cursor;
            avail = Remaining();
        }
        // A window may hold bytes beyond the end of the body, so the count is also cut to
        // Remaining.
        avail = std::min({avail, most - skipped, Remaining()});
        int64_t k = 0;
        // Eight bytes at a time while they are all zero.
        for (uint64_t word = 0; k + 8 <= avail; k += 8) {
            std::memcpy(&word, p + k, 8);
            if (word != 0) break;
        }
        while (k < avail && p[k] == 0) ++k;
        cursor += static_cast<int32_t>(k);
        skipped += k;
        // A nonzero byte ended the run. If the whole piece was zero, the loop goes on with the
        // next window.
        if (k < avail) break;
    }
    return skipped;
}

// Asks whether bytes more may be allocated on top of what the open count holds. No sum is kept
// here: a charge counts later only through the memory then held. On refusal, built records the
// total that would have been needed.
bool SaveStream::Build(int64_t bytes) {
    if (bytes < 0) bytes = 0;
    // What the read holds now (its open count), and the charge on top.
    const zm::CountedMemory* count = zm::OpenCount();
    const int64_t held = count ? std::max<int64_t>(count->TotalHeld(), 0) : 0;
    const int64_t need = held > INT64_MAX - bytes ? INT64_MAX : held + bytes;
    if (buildBudget >= 0 && need > buildBudget) {
        built = std::max(built, need);
        buildRefused = 1;
        return false;
    }
    return true;
}

// To be called before a container is sized from a stored count. minBytesEach is an element's least
// size in the body, bytesEach its size in memory: 1000 elements at 4 and 40 need 4000 bytes left
// to read and are charged 40000.
bool SaveStream::Claim(int64_t count, int64_t minBytesEach, int64_t bytesEach) {
    if (!CheckCount(count, minBytesEach)) return false;
    // Counts are below 2^31 and element sizes small: the product fits.
    return Build(count * bytesEach);
}

bool SaveStream::Read(void* out, int32_t n) {
    if (n < 0 || !hasBuffer_ || cursor < 0 || static_cast<int64_t>(n) > Remaining()) {
        overrun = 1;
        return false;
    }
    if (n > 0) {
        if (fill_) {
            int64_t at = static_cast<int64_t>(cursor) - windowStart;
            if (at < 0 || at + n > static_cast<int64_t>(held_)) {
                if (!Refill(n)) {
                    // A refused charge is no short body.
                    if (!buildRefused) overrun = 1;
                    return false;
                }
                // Refill may have moved windowStart, so the index computed before it is no longer
                // valid.
                at = static_cast<int64_t>(cursor) - windowStart;
            }
            std::memcpy(out, buffer_.data() + at, static_cast<size_t>(n));
        } else {
            std::memcpy(out, buffer_.data() + cursor, static_cast<size_t>(n));
        }
    }
    lastWidth = n;
    cursor += n;
    return true;
}

bool SaveStream::ReadU8(uint8_t* out) { return Read(out, 1); }

bool SaveStream::ReadS8(int8_t* out) {
    uint8_t b;
    if (!Read(&b, 1)) return false;
    *out = static_cast<int8_t>(b);
    return true;
}

bool SaveStream::ReadI16(int16_t* out) {
    uint8_t b[2];
    if (!Read(b, 2)) return false;
    *out = static_cast<int16_t>(static_cast<uint16_t>(b[0] | (b[1] << 8)));
    return true;
}

bool SaveStream::ReadI32(int32_t* out) {
    uint8_t b[4];
    if (!Read(b, 4)) return false;
    uint32_t u = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                 (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
    *out = static_cast<int32_t>(u);
    return true;
}

bool SaveStream::ReadFloat(float* out) {
    int32_t v;
    if (!ReadI32(&v)) return false;
    uint32_t u = static_cast<uint32_t>(v);
    std::memcpy(out, &u, 4);
    return true;
}

namespace {
bool ReadTextBody(SaveStream& s, int64_t length, bool convert, std::string* out) {
    // The length comes from the body, so it is checked before the string is allocated. It includes
    // the terminator, hence the + 1; a length of 0 gives an empty text.
    if (length < 0 || length > s.Remaining() || length > kSaveMaxTextBytes + 1) {
        s.overrun = 1;
        return false;
    }
    // Short texts live inside the string itself (whose place its container
    // charged); longer ones on the heap, with the allocator's share.
    if (length > 15 && !s.Build(length + 16)) return false;
    std::string bytes(static_cast<size_t>(length), '\0');
    if (!s.Read(bytes.data(), static_cast<int32_t>(length))) return false;
    // The text ends at its first zero, but the cursor has passed the full stored length, so the
    // next field is still found: a length of 6 over "abc", a zero and two more bytes gives "abc".
    size_t zero = bytes.find('\0');
    if (zero != std::string::npos) bytes.resize(zero);
    *out = convert && !s.utf8Strings ? CodePageToUtf8KeepMarks(bytes) : std::move(bytes);
    return true;
}
}  // namespace

bool SaveStream::ReadText8(std::string* out) {
    uint8_t len;
    if (!ReadU8(&len)) return false;
    // Texts with a one-byte length are returned as stored, whatever utf8Strings says; the two
    // longer forms are converted from the code page when it is false.
    return ReadTextBody(*this, len, false, out);
}

bool SaveStream::ReadText16(std::string* out) {
    int16_t len;
    if (!ReadI16(&len)) return false;
    return ReadTextBody(*this, len, true, out);
}

bool SaveStream::ReadText32(std::string* out) {
    int32_t len;
    if (!ReadI32(&len)) return false;
    return ReadTextBody(*this, len, true, out);
}

// Chooses the width of the length prefix. With versionOfInt32 at 5, version 4 reads two bytes and
// version 5 reads four, so saveVersion must be known before the first such text.
bool SaveStream::ReadTextByVersion(std::string* out, int versionOfInt32) {
    return saveVersion < versionOfInt32 ? ReadText16(out) : ReadText32(out);
}

// Sets the shared stream aside for a scope and starts a fresh one. The destructor moves the old
// state back, buffer and cursor included, and drops whatever the scope left in the stream.
SaveStreamStateGuard::SaveStreamStateGuard() : saved_(std::move(gStream)) { gStream = SaveStream(); }
SaveStreamStateGuard::~SaveStreamStateGuard() { gStream = std::move(saved_); }
