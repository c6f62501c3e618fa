// The read buffer of the game's data files and the matching writer.
//
// A data file is read whole into a DataFileStream and parsed record by record.
// Every read checks the bytes that remain first: a read that would pass the end
// sets `overrun`, copies nothing, leaves the cursor where the field began and
// returns false. Record readers stop at the first false and the file loader
// refuses the whole file. Integers are little-endian; a text is an int32 length L
// that counts one terminating zero byte, then L bytes; the text is the bytes
// before the first zero byte.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class DataFileStream {
public:
    std::vector<uint8_t> buffer;  // the whole file being parsed
    int32_t cursor = 0;           // byte position of the next field
    int32_t length = 0;           // bytes in buffer
    // While non-zero, fixed-width reads advance the cursor without copying.
    // Texts cannot be skipped (their length is not read); our loaders never set it.
    int32_t skipMode = 0;
    int32_t lastWidth = 0;        // width of the last field read
    int32_t utf8Strings = 0;      // non-zero: texts are UTF-8 and kept as they are
    int32_t extraCommandBytes = 0;  // 1 or more: every command ends with a counted byte run
    int32_t tilesetFormat = 0;    // format of the tile-set file being read
    bool overrun = false;         // a read ran past the end or met an impossible value

    // Takes the bytes of one file: cursor 0, overrun cleared. The format flags keep
    // their values; the loader sets them for its file.
    void Assign(std::vector<uint8_t> bytes);
    void Assign(std::string_view bytes);
    // Frees the buffer (cursor and length 0). Flags are kept.
    void Release();
    // Everything back to the state of a new stream.
    void Reset();

    size_t Remaining() const;
    bool AtEnd() const { return Remaining() == 0; }
    // Marks the stream damaged (for values that are impossible rather than short).
    bool Fail() { overrun = true; return false; }

    bool ReadU8(uint8_t& out);
    bool ReadS8(int8_t& out);
    bool ReadInt16(int16_t& out);
    bool ReadInt32(int32_t& out);
    bool ReadBlock16(int32_t out[4]);             // four int32 in one read
    bool ReadBytes(uint8_t* out, size_t count);   // raw bytes
    bool Skip(size_t count);
    // An int32 count that must be 0..maxCount and whose entries, each at least
    // minEntryBytes long, must fit into the remaining bytes.
    bool ReadCount(int32_t& out, int32_t maxCount, size_t minEntryBytes);
    // A text: int32 L (0..remaining), then L bytes. Converted from the game's code
    // page unless utf8Strings is set (or convert is false). With a non-zero
    // bufferBytes both the stored bytes and the converted text plus its zero must
    // fit that many bytes (the fixed name buffers of some records).
    bool ReadText(std::string& out, size_t bufferBytes = 0, bool convert = true);

private:
    bool Take(void* out, size_t width);
};

// The global stream through which the loaders parse data files.
DataFileStream& DataStream();

// Appends the fields of data files in the layout DataFileStream reads.
class DataFileWriter {
public:
    std::vector<uint8_t> bytes;
    // Non-zero: texts are written as UTF-8; zero: converted to the game's code page.
    int32_t utf8Strings = 1;

    void WriteU8(uint8_t v) { bytes.push_back(v); }
    void WriteS8(int8_t v) { bytes.push_back(static_cast<uint8_t>(v)); }
    void WriteInt16(int16_t v);
    void WriteInt32(int32_t v);
    void WriteBlock16(const int32_t v[4]);
    void WriteBytes(const uint8_t* data, size_t count);
    void WriteBytes(const std::vector<uint8_t>& data) { WriteBytes(data.data(), data.size()); }
    // int32 L = byte length + 1, the bytes, a zero byte.
    void WriteText(std::string_view utf8);
    // Overwrites an int32 already written at byte offset pos.
    void PatchInt32(size_t pos, int32_t v);
    size_t Size() const { return bytes.size(); }
};
