// SaveStream: the one byte stream through which all save data passes. Every
// block writer runs twice: once with measureOnly set (only the cursor moves;
// the final cursor is the body's size) and once copying into a buffer of that
// size. Readers stop at the first failed primitive: a read that would pass
// sizeBound sets overrun and returns false without moving the cursor.
//
// Integers are little-endian; texts carry a length prefix that counts their
// terminating zero byte.
#pragma once
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The save format version this player writes and the newest it reads.
constexpr int16_t SaveFormatVersion = 155;
// The longest text a save holds: no text the player keeps is longer (the
// string limit). Writers cut longer texts to it; a stored length beyond it is
// refused like an overrun, before anything is allocated for it.
constexpr int64_t kSaveMaxTextBytes = int64_t{4} << 20;

class SaveStream {
public:
    // overrun := 0, cursor := 0; unless measuring, a zeroed buffer of `size`
    // bytes. Returns false when the buffer could not be allocated (then no
    // buffer is held) or the size is negative.
    bool Open(int32_t size);
    // As Open, taking `storage` for the buffer: its memory is used again when
    // it is large enough (a writer that saves often skips a fresh allocation).
    // The bytes `storage` already held are not cleared: for a writing pass that
    // covers every byte (the save body, checked by its size).
    bool OpenWith(std::vector<uint8_t> storage, int32_t size);
    // Unless measuring: cursor := 0 and the buffer is freed.
    void Release();
    // Hands the buffer over (its whole size); the stream is left without one.
    std::vector<uint8_t> TakeBuffer();
    // Reader set-up: takes a decoded body; sizeBound := its size, cursor := start.
    void AdoptBuffer(std::vector<uint8_t> bytes, int32_t start);
    bool HasBuffer() const { return hasBuffer_; }
    const std::vector<uint8_t>& Buffer() const { return buffer_; }

    // ---- write primitives (never test the end: the measuring pass sized it) --
    void Write(const void* bytes, int32_t n);
    void WriteU8(uint8_t v);
    void WriteS8(int8_t v) { WriteU8(static_cast<uint8_t>(v)); }
    void WriteI16(int16_t v);
    void WriteI32(int32_t v);
    void WriteFloat(float v);
    // Length (text bytes + 1) in the form's width, then the text and a zero
    // byte. A text too long for the width (or longer than kSaveMaxTextBytes)
    // is cut at a character boundary.
    void WriteText8(std::string_view text);
    void WriteText16(std::string_view text);
    void WriteText32(std::string_view text);

    // ---- read primitives (false: stop reading at once) ----------------------
    bool Read(void* out, int32_t n);
    bool ReadU8(uint8_t* out);
    bool ReadS8(int8_t* out);
    bool ReadI16(int16_t* out);
    bool ReadI32(int32_t* out);
    bool ReadFloat(float* out);
    // The text is the stored bytes before the first zero byte; with utf8Strings
    // 0 it is converted from the game's code page. A negative stored length, or
    // one beyond kSaveMaxTextBytes + 1, is refused like one that runs past
    // sizeBound. The text's bytes are charged (Build) before they are copied.
    bool ReadText8(std::string* out);
    bool ReadText16(std::string* out);
    bool ReadText32(std::string* out);
    // A text with an int16 length below `versionOfInt32` (save version), else int32.
    bool ReadTextByVersion(std::string* out, int versionOfInt32);

    // The n bytes from the cursor, contiguous, without moving the cursor (a
    // reader of many small records takes them from here and then moves the
    // cursor past what it used); null, with overrun set, when fewer remain.
    // Valid until the next read.
    const uint8_t* Peek(int64_t n);
    // Bytes left before sizeBound.
    int64_t Remaining() const;
    // Moves the cursor past zero bytes, at most `most` of them, and returns
    // how many (a run of empty entries of one byte each, read at once).
    int64_t SkipZeroBytes(int64_t most);
    // A count read from the stream is plausible: not negative, and count
    // entries of at least minBytesEach bytes fit in what remains. Otherwise
    // overrun := 1 and false (nothing is allocated for a damaged count).
    bool CheckCount(int64_t count, int64_t minBytesEach);

    // ---- what a read builds -------------------------------------------------
    // A read runs inside a count of what it really holds (zm::CountedMemory,
    // opened by the loader with the budget as its limit): every block the
    // read's containers take is counted, and one past the limit is refused
    // there. Build is the look-ahead of a reader that knows what it is about
    // to make from a stored count or length (the elements at their size in
    // memory, a text's bytes): refused when what the read holds now plus
    // `bytes` passes `buildBudget` (negative: no budget), so that a claim is
    // refused before it is allocated. A refusal sets buildRefused := 1, keeps
    // in `built` what the read would have needed and returns false; the
    // reader stops as after a failed read, without marking damage: the body
    // may be sound, the memory a load may use is too little for it. Open,
    // AdoptBuffer and OpenReader clear all three (no budget).
    bool Build(int64_t bytes);
    // CheckCount, then Build of count × bytesEach.
    bool Claim(int64_t count, int64_t minBytesEach, int64_t bytesEach);
    int64_t buildBudget = -1;
    int64_t built = 0;
    uint8_t buildRefused = 0;

    int32_t lastWidth = 0;
    int32_t sizeBound = 0;
    int32_t cursor = 0;
    int32_t measureOnly = 0;
    uint8_t overrun = 0;
    uint8_t dbRecordMode = 0;
    int32_t utf8Strings = 1;
    int16_t saveVersion = SaveFormatVersion;
    // The play time (seconds) the game-state block of the body being read
    // holds, for the blocks after it (the replay holds no more frames than
    // were played); -1 while none was read. Open, AdoptBuffer and OpenReader
    // set it to -1.
    int64_t savedPlaySeconds = -1;
    // The cursor never passes writeLimit: a write that would is dropped, and so
    // is every later one; tooLong is then set and refusedBytes counts what was
    // dropped (the caller refuses the body). Open and OpenWindow clear both.
    int64_t writeLimit = INT32_MAX;
    uint8_t tooLong = 0;
    int64_t refusedBytes = 0;

    // ---- windowed writing (a body consumed while it is written) ------------
    // The buffer then holds only the body bytes from windowStart on. A write
    // that does not fit calls onFull(context), which consumes the window's
    // bytes, keeps at the window's front what it still needs and moves
    // windowStart on; the write then goes on. Writers only ever append, so the
    // bytes before the cursor are final. When onFull returns false (the
    // consumer failed and reports it itself) the rest is only counted.
    // Release (or TakeBuffer) ends the windowed mode.
    // The window is `windowBytes` bytes at the start of the storage (0: all of
    // it); a consumer may move it to another stretch of the storage
    // (MoveWindow), so that the bytes of the window it left can be worked on
    // while the writer goes on.
    bool OpenWindow(std::vector<uint8_t> storage, int32_t start, bool (*onFull)(void* context), void* context,
                    size_t windowBytes = 0);
    uint8_t* WindowData() { return buffer_.data() + windowOffset_; }
    size_t WindowCapacity() const { return windowBytes_; }
    // The window is now the storage's bytes from `offset` on (WindowCapacity
    // of them) and its first byte is body position `start`.
    void MoveWindow(size_t offset, int32_t start);
    int32_t windowStart = 0;

    // ---- windowed reading (a body decoded while it is read) -----------------
    // The buffer then holds only body bytes from windowStart on, as many as
    // `fill` has given; a read past them shifts out what is no longer needed
    // and asks fill(context, room) for the next bytes (0: no more, the read
    // fails with overrun set). sizeBound := end, cursor := start. The bytes
    // kept are those from a little before the cursor (a reader may step back
    // over the last few bytes it read) or from holdFrom, whichever is earlier.
    // When the window cannot grow (a long read or a held stretch) the read
    // throws std::bad_alloc: a shortage of memory, not a short body.
    // Release, TakeBuffer, AdoptBuffer and the writing modes end it.
    using FillFunction = size_t (*)(void* context, uint8_t* dst, size_t room);
    bool OpenReader(std::vector<uint8_t> storage, int32_t start, int32_t end, FillFunction fill, void* context);
    bool Reading() const { return fill_ != nullptr; }
    // While not negative, every body byte from this position on stays in the
    // buffer (the window grows as needed).
    int32_t holdFrom = -1;
    // The body bytes [from, to) read already and still held (a plain buffer
    // holds all of them); false when they are not.
    bool CopyHeld(int32_t from, int32_t to, std::vector<uint8_t>* out) const;

private:
    // Makes the n bytes from the cursor available in a windowed read.
    bool Refill(int64_t n);
    void WriteSpilling(const uint8_t* bytes, int32_t n);
    // A plain buffer: the window is all of it.
    void WholeWindow();
    // No window position, hooks or held bytes of an earlier windowed use.
    void ForgetWindow();
    // No build count or budget of an earlier read.
    void ForgetBuilt();
    // Resizes the buffer; when memory is refused it is left empty and false returned.
    bool ResizeOrDrop(size_t n);

    std::vector<uint8_t> buffer_;
    size_t windowOffset_ = 0;  // where the window starts in buffer_
    size_t windowBytes_ = 0;   // its size (buffer_.size() outside windowed writing)
    bool hasBuffer_ = false;
    bool (*onFull_)(void* context) = nullptr;
    void* fullContext_ = nullptr;
    FillFunction fill_ = nullptr;
    void* fillContext_ = nullptr;
    size_t held_ = 0;  // windowed reading: bytes of the buffer filled

    friend class SaveStreamStateGuard;
};

// The global stream.
SaveStream& GetSaveStream();
// Rebuilds the global stream empty (tests, start-up).
void ResetSaveStream();

// Sets the whole stream state aside and puts it back on destruction, so that a
// save written while a read is in progress (an error box flushing pending
// saves) leaves the read undisturbed.
class SaveStreamStateGuard {
public:
    SaveStreamStateGuard();
    ~SaveStreamStateGuard();
    SaveStreamStateGuard(const SaveStreamStateGuard&) = delete;
    SaveStreamStateGuard& operator=(const SaveStreamStateGuard&) = delete;

private:
    SaveStream saved_;
};

// Runs `write` through the stream with its state set aside and put back:
// once measuring, once into a buffer of that size, whose bytes go to `out`.
// False when memory is short or the write passed the stream's limit.
template <class Write>
bool WriteToBytes(Write write, std::vector<uint8_t>* out) {
    SaveStreamStateGuard guard;
    SaveStream& s = GetSaveStream();
    s.measureOnly = 1;
    s.Open(0);
    write();
    const int32_t size = s.cursor;
    s.measureOnly = 0;
    if (size < 0 || s.tooLong || !s.Open(size)) return false;
    write();
    if (s.cursor != size || s.tooLong) return false;
    *out = s.TakeBuffer();
    out->resize(static_cast<size_t>(size));
    return true;
}
