/*
 * Moves integers, raw bytes and texts between a byte buffer and program values, in both
 * directions. A read first compares its width with the bytes that remain; the first one that does
 * not fit sets overrun, and from then on later reads fail too until Assign or Reset clears it.
 * Record readers can therefore chain reads and still end in one reliable failure. The writer
 * appends the same little-endian layout to a growing vector and can overwrite an integer whose
 * value becomes known later.
 */
#include "data/datafile_stream.h"

#include <cstring>
#include <limits>

#include "base/text.h"

void DataFileStream::Assign(std::vector<uint8_t> bytes) {
    buffer = std::move(bytes);
    // A file beyond 2 GiB cannot be addressed by the int32 cursor; keep what fits.
    if (buffer.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        buffer.resize(static_cast<size_t>(std::numeric_limits<int32_t>::max()));
    length = static_cast<int32_t>(buffer.size());
    cursor = 0;
    lastWidth = 0;
    overrun = false;
}

void DataFileStream::Assign(std::string_view bytes) {
    Assign(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

void DataFileStream::Release() {
    // Swapping with an empty temporary gives the memory back at once, whereas clear() would keep
    // the capacity. overrun stays as it was, so the result of the parse can still be checked
    // afterwards.
    std::vector<uint8_t>().swap(buffer);
    length = 0;
    cursor = 0;
}

void DataFileStream::Reset() { *this = DataFileStream(); }

size_t DataFileStream::Remaining() const {
    // A cursor outside the buffer counts as nothing left, which keeps a negative difference from
    // becoming a huge size_t.
    if (cursor < 0 || cursor >= length) return 0;
    return static_cast<size_t>(length - cursor);
}

bool DataFileStream::Take(void* out, size_t width) {
    if (overrun || width > Remaining()) {
        overrun = true;
        return false;
    }
    if (!skipMode && width > 0) std::memcpy(out, buffer.data() + cursor, width);
    cursor += static_cast<int32_t>(width);
    lastWidth = static_cast<int32_t>(width);
    return true;
}

bool DataFileStream::ReadU8(uint8_t& out) { return Take(&out, 1); }

bool DataFileStream::ReadS8(int8_t& out) {
    uint8_t b = 0;
    if (!Take(&b, 1)) return false;
    // In skip mode Take leaves b at 0, so storing it would overwrite the caller's value with a
    // zero that was never read.
    if (!skipMode) out = static_cast<int8_t>(b);
    return true;
}

bool DataFileStream::ReadInt16(int16_t& out) {
    uint8_t b[2] = {0, 0};
    if (!Take(b, 2)) return false;
    // Low byte first: the bytes 0x34 0x12 give 0x1234.
    if (!skipMode) out = static_cast<int16_t>(static_cast<uint16_t>(b[0] | (b[1] << 8)));
    return true;
}

bool DataFileStream::ReadInt32(int32_t& out) {
    uint8_t b[4] = {0, 0, 0, 0};
    if (!Take(b, 4)) return false;
    if (!skipMode)
        out = static_cast<int32_t>(static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                                   (static_cast<uint32_t>(b[2]) << 16) |
                                   (static_cast<uint32_t>(b[3]) << 24));
    return true;
}

bool DataFileStream::ReadBlock16(int32_t out[4]) {
    // All 16 bytes are tested up front, so a block cut off after 8 changes none of the four
    // values.
    if (overrun || Remaining() < 16) {
        overrun = true;
        return false;
    }
    for (int i = 0; i < 4; ++i) ReadInt32(out[i]);
    lastWidth = 16;
    return true;
}

bool DataFileStream::ReadBytes(uint8_t* out, size_t count) { return Take(out, count); }

bool DataFileStream::Skip(size_t count) {
    if (overrun || count > Remaining()) {
        overrun = true;
        return false;
    }
    cursor += static_cast<int32_t>(count);
    lastWidth = static_cast<int32_t>(count);
    return true;
}

bool DataFileStream::ReadCount(int32_t& out, int32_t maxCount, size_t minEntryBytes) {
    int32_t v = 0;
    if (!ReadInt32(v)) return false;
    if (v < 0 || v > maxCount) return Fail();
    // Dividing instead of multiplying cannot overflow. With 396 bytes left and entries of at least
    // 4, a count of 99 passes and 100 fails, before a caller reserves room for it.
    if (minEntryBytes > 0 && static_cast<size_t>(v) > Remaining() / minEntryBytes) return Fail();
    out = v;
    return true;
}

bool DataFileStream::ReadText(std::string& out, size_t bufferBytes, bool convert) {
    int32_t len = 0;
    if (!ReadInt32(len)) return false;
    if (len < 0 || static_cast<size_t>(len) > Remaining()) return Fail();
    if (bufferBytes > 0 && static_cast<size_t>(len) > bufferBytes) return Fail();
    const char* p = reinterpret_cast<const char*>(buffer.data() + cursor);
    std::string_view raw(p, static_cast<size_t>(len));
    auto zero = raw.find('\0');
    if (zero != std::string_view::npos) raw = raw.substr(0, zero);
    std::string text = (convert && !utf8Strings) ? CodePageToUtf8(raw) : std::string(raw);
    // Conversion can lengthen a text, so the result is measured again with its zero: 15 bytes fit
    // a buffer of 16, 16 bytes do not.
    if (bufferBytes > 0 && text.size() + 1 > bufferBytes) return Fail();
    // The cursor moves by the stored length, not the text's, so bytes after the first zero are
    // passed over too.
    cursor += len;
    lastWidth = len;
    out = std::move(text);
    return true;
}

DataFileStream& DataStream() {
    static DataFileStream stream;
    return stream;
}

// ---------------------------------------------------------------------------

void DataFileWriter::WriteInt16(int16_t v) {
    auto u = static_cast<uint16_t>(v);
    bytes.push_back(static_cast<uint8_t>(u & 0xFF));
    bytes.push_back(static_cast<uint8_t>(u >> 8));
}

void DataFileWriter::WriteInt32(int32_t v) {
    auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>((u >> (8 * i)) & 0xFF));
}

void DataFileWriter::WriteBlock16(const int32_t v[4]) {
    for (int i = 0; i < 4; ++i) WriteInt32(v[i]);
}

void DataFileWriter::WriteBytes(const uint8_t* data, size_t count) {
    bytes.insert(bytes.end(), data, data + count);
}

void DataFileWriter::WriteText(std::string_view utf8) {
    std::string stored = utf8Strings ? std::string(utf8) : Utf8ToCodePage(utf8);
    // The reader ends a text at its first zero byte, so anything behind one is dropped here. "abc"
    // is stored as length 4, three bytes and a zero.
    auto zero = stored.find('\0');
    if (zero != std::string::npos) stored.resize(zero);
    WriteInt32(static_cast<int32_t>(stored.size() + 1));
    WriteBytes(reinterpret_cast<const uint8_t*>(stored.data()), stored.size());
    WriteU8(0);
}

void DataFileWriter::PatchInt32(size_t pos, int32_t v) {
    // An offset without four written bytes behind it is ignored; patching never extends the file.
    if (pos + 4 > bytes.size()) return;
    auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) bytes[pos + i] = static_cast<uint8_t>((u >> (8 * i)) & 0xFF);
}
