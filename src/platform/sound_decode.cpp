// Sound decoders: WAV (own bounded reader), Vorbis and Opus over memory.
#include "platform/sound_decode.h"

#include <opus/opusfile.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <strings.h>

namespace kitaudio {
namespace {

// Turns encoded WAV, Vorbis and Opus bytes into interleaved float frames of one or two channels.
// OpenDecoder picks the format and returns a decoder that reads in pieces and can seek; DecodeAll
// drains such a decoder into one Pcm, except for WAV, which ReadWav converts directly. Both WAV
// routes share ParseWav, which checks the layout against the bytes, and SampleAt, which trusts
// that check. Loop tags are collected while a decoder opens, so the direct WAV route does not
// gather them. For Vorbis and Opus, a frames value of 0 also stands for an unknown length.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Declared early because the Vorbis and Opus classes call it from Open.
void ReadLoopComments(char** comments, const int* lengths, int count, Decoder* d);

// Frames held in memory, read from a position that any frame can be sought to.
class RandomAccessDecoder : public Decoder {
public:
    // Out-of-range targets are clamped rather than refused, so this cannot fail. Seeking to frames
    // itself is allowed and makes the next Read return 0. The clamp also keeps pos_ within the
    // range the Read methods compute addresses from.
    bool Seek(int64_t frame) override {
        pos_ = std::clamp<int64_t>(frame, 0, frames);
        return true;
    }

protected:
    int64_t pos_ = 0;
};

// ---- PCM ----------------------------------------------------------------------------

class PcmDecoder final : public RandomAccessDecoder {
public:
    explicit PcmDecoder(std::shared_ptr<const Pcm> pcm) : pcm_(std::move(pcm)) {
        rate = pcm_->rate;
        channels = pcm_->channels;
        frames = pcm_->Frames();
    }
    int Read(float* out, int count) override {
        const int64_t n = std::min<int64_t>(count, frames - pos_);
        if (n <= 0) return 0;
        // Positions count frames while samples holds single floats, so both the offset and the
        // length are multiplied by channels: stereo frame 100 starts at float 200.
        std::memcpy(out, pcm_->samples.data() + pos_ * channels, sizeof(float) * n * channels);
        pos_ += n;
        return static_cast<int>(n);
    }

private:
    std::shared_ptr<const Pcm> pcm_;
};

// ---- Vorbis ---------------------------------------------------------------------------

struct MemReader {
    Bytes bytes;
    size_t pos = 0;
};

// Follows fread's contract, as vorbisfile expects: only whole items are copied and their count is
// returned. With 10 bytes left and items of 4, a request for 5 yields 2 items and moves 8 bytes.
size_t MemRead(void* ptr, size_t size, size_t n, void* src) {
    auto* r = static_cast<MemReader*>(src);
    if (size == 0) return 0;
    // Cannot wrap below zero, because MemSeek keeps pos at or below the size and this function
    // advances it by no more than what is left.
    const size_t left = r->bytes->size() - r->pos;
    const size_t items = std::min(n, left / size);
    std::memcpy(ptr, r->bytes->data() + r->pos, items * size);
    r->pos += items * size;
    return items;
}
int MemSeek(void* src, ogg_int64_t off, int whence) {
    auto* r = static_cast<MemReader*>(src);
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64_t>(r->pos)
                                                              : static_cast<int64_t>(r->bytes->size());
    int64_t to = base + off;
    // A position equal to the size is valid, since vorbisfile seeks to the end to learn the
    // length. A refused seek leaves pos as it was.
    if (to < 0 || to > static_cast<int64_t>(r->bytes->size())) return -1;
    r->pos = static_cast<size_t>(to);
    return 0;
}
long MemTell(void* src) { return static_cast<long>(static_cast<MemReader*>(src)->pos); }

// vf_ keeps a pointer to the reader_ member after Open, so the object must stay at one address
// from then on; OpenDecoder holds it through a unique_ptr.
class VorbisDecoder final : public Decoder {
public:
    ~VorbisDecoder() override {
        // ov_clear is run only after a successful open; a failed ov_open_callbacks leaves nothing
        // for it to release.
        if (open_) ov_clear(&vf_);
    }
    bool Open(const Bytes& bytes) {
        reader_.bytes = bytes;
        // The close callback is null because the source is memory and there is no file to close.
        ov_callbacks cb{MemRead, MemSeek, nullptr, MemTell};
        if (ov_open_callbacks(&reader_, &vf_, nullptr, 0, cb) != 0) return false;
        // Set before the stream's info is checked, so that the early return below still gets vf_
        // cleared by the destructor.
        open_ = true;
        vorbis_info* info = ov_info(&vf_, -1);
        if (!info || info->rate < 1 || info->channels < 1) return false;
        rate = static_cast<int>(info->rate);
        srcChannels_ = info->channels;
        // Sources with more than two channels are cut to their first two, not mixed down.
        channels = std::min(srcChannels_, 2);
        const ogg_int64_t total = ov_pcm_total(&vf_, -1);
        // ov_pcm_total reports failure as a negative number; that becomes 0, which Seek and
        // DecodeAll treat as no known length.
        frames = total > 0 ? total : 0;
        if (const vorbis_comment* vc = ov_comment(&vf_, -1))
            ReadLoopComments(vc->user_comments, vc->comment_lengths, vc->comments, this);
        return true;
    }
    int Read(float* out, int count) override {
        int done = 0;
        // One library call may return far fewer frames than asked, so the loop runs until count is
        // reached or the stream stops.
        while (done < count) {
            float** pcm = nullptr;
            int section = 0;
            long n = ov_read_float(&vf_, &pcm, count - done, &section);
            // A hole is a recoverable gap in the data and has a negative code, so it must be
            // tested before the check that ends the loop.
            if (n == OV_HOLE) continue;
            if (n <= 0) break;
            // The library returns one array per channel; this interleaves them. With done = 100, i
            // = 3 and two channels, the right sample goes to out[207].
            for (long i = 0; i < n; ++i)
                for (int c = 0; c < channels; ++c) out[(done + i) * channels + c] = pcm[c][i];
            done += static_cast<int>(n);
        }
        return done;
    }
    bool Seek(int64_t frame) override {
        // Without a known length there is no upper bound to clamp to, so the target goes to the
        // library as it is.
        if (frames > 0) frame = std::clamp<int64_t>(frame, 0, frames);
        return ov_pcm_seek(&vf_, frame) == 0;
    }

private:
    MemReader reader_;
    OggVorbis_File vf_{};
    bool open_ = false;
    int srcChannels_ = 2;
};

// ---- Opus ----------------------------------------------------------------------------

class OpusDecoder final : public Decoder {
public:
    ~OpusDecoder() override {
        if (of_) op_free(of_);
    }
    bool Open(const Bytes& bytes) {
        bytes_ = bytes;
        int err = 0;
        of_ = op_open_memory(bytes_->data(), bytes_->size(), &err);
        if (!of_) return false;
        // opusfile decodes at 48 kHz whatever rate the source was recorded at.
        rate = 48000;
        channels = std::min(op_channel_count(of_, -1), 2) >= 2 ? 2 : 1;
        const ogg_int64_t total = op_pcm_total(of_, -1);
        frames = total > 0 ? total : 0;
        if (const OpusTags* tags = op_tags(of_, -1))
            ReadLoopComments(tags->user_comments, tags->comment_lengths, tags->comments, this);
        return true;
    }
    int Read(float* out, int count) override {
        int done = 0;
        while (done < count) {
            // Both calls take the room in floats but return frames per channel. With 100 stereo
            // frames still wanted, 200 is passed and at most 100 comes back. The stereo call mixes
            // wider layouts down to two channels.
            int n = channels == 2 ? op_read_float_stereo(of_, out + done * 2, (count - done) * 2)
                                  : op_read_float(of_, out + done, count - done, nullptr);
            if (n == OP_HOLE) continue;
            if (n <= 0) break;
            done += n;
        }
        return done;
    }
    bool Seek(int64_t frame) override {
        if (frames > 0) frame = std::clamp<int64_t>(frame, 0, frames);
        return op_pcm_seek(of_, frame) == 0;
    }

private:
    Bytes bytes_;
    OggOpusFile* of_ = nullptr;
};

// Converts one little-endian sample to a float, integers scaled to -1 up to just below 1. A float
// width other than 32 is read as 8 bytes and an unlisted integer width as 4, so callers must pass
// only the widths ParseWav accepts.
float SampleAt(const uint8_t* p, int bits, bool isFloat) {
    if (isFloat) {
        if (bits == 32) {
            float f;
            // Copied rather than read through a cast pointer, because a sample can sit at any
            // address in the file.
            std::memcpy(&f, p, 4);
            return f;
        }
        double d;
        std::memcpy(&d, p, 8);
        return static_cast<float>(d);
    }
    switch (bits) {
    // 8-bit WAV samples are unsigned with silence at 128: 0 becomes -1, 128 becomes 0 and 255
    // becomes about 0.992.
    case 8: return (static_cast<int>(p[0]) - 128) / 128.0f;
    case 16: return static_cast<int16_t>(Le16(p)) / 32768.0f;
    case 24: {
        // The three bytes go into the top of a 32-bit value so that their sign bit becomes its
        // sign bit. Bytes 00 00 40 give 0x40000000, or 0.5; 00 00 80 give -1.
        int32_t v = static_cast<int32_t>((uint32_t{p[0]} << 8) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 24));
        return static_cast<float>(v / 2147483648.0);
    }
    default: return static_cast<float>(static_cast<int32_t>(Le32(p)) / 2147483648.0);
    }
}

// ---- WAV, read from the image as it plays ------------------------------------------------

void ReadWavLoopTags(const uint8_t* data, size_t size, Decoder* d);

// Converts samples on each Read instead of holding a decoded copy. The layout must come from
// ParseWav on these same bytes, as Read does no bounds check beyond the frame count.
class WavDecoder final : public RandomAccessDecoder {
public:
    WavDecoder(Bytes bytes, const WavLayout& layout) : bytes_(std::move(bytes)), w_(layout) {
        rate = w_.rate;
        channels = std::min(w_.channels, 2);
        frames = w_.frames;
        ReadWavLoopTags(bytes_->data(), bytes_->size(), this);
    }
    int Read(float* out, int count) override {
        const int64_t n = std::min<int64_t>(count, frames - pos_);
        if (n <= 0) return 0;
        const int bytesPerSample = w_.bits / 8;
        // With data at offset 44 and 4-byte frames, frame 100 starts at byte 444. Stepping by the
        // full align also passes over channels beyond the second.
        const uint8_t* p = bytes_->data() + w_.offset + static_cast<size_t>(pos_) * static_cast<size_t>(w_.align);
        for (int64_t f = 0; f < n; ++f, p += w_.align)
            for (int c = 0; c < channels; ++c) out[f * channels + c] = SampleAt(p + c * bytesPerSample, w_.bits, w_.isFloat);
        pos_ += n;
        return static_cast<int>(n);
    }

private:
    Bytes bytes_;
    WavLayout w_;
};

// The loop tags among a file's comments ("NAME=value"; names in any letter
// case, as comment names are). The value is its leading decimal digits.
void ReadLoopComments(char** comments, const int* lengths, int count, Decoder* d) {
    if (!comments || !lengths) return;
    auto tag = [](const char* text, int length, const char* name) -> int64_t {
        const int n = static_cast<int>(std::strlen(name));
        // Comments are bounded by their given length, and at least one character must follow the
        // name. This test comes first so that the comparison stays inside the text.
        if (length <= n || strncasecmp(text, name, static_cast<size_t>(n)) != 0) return -1;
        int64_t v = 0;
        bool digits = false;
        for (int i = n; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
            // Capping at every digit keeps v * 10 far inside 64 bits however long the number is.
            v = std::min<int64_t>(v * 10 + (text[i] - '0'), INT32_MAX);
            digits = true;
        }
        return digits ? v : -1;
    };
    for (int i = 0; i < count; ++i) {
        if (!comments[i] || lengths[i] <= 0) continue;
        // A tag without digits yields -1 and leaves the earlier value alone; of several valid ones
        // the last wins.
        if (int64_t v = tag(comments[i], lengths[i], "LOOPSTART="); v >= 0) d->tagLoopStart = v;
        if (int64_t v = tag(comments[i], lengths[i], "LOOPLENGTH="); v >= 0) d->tagLoopLength = v;
    }
}

// A tag's value in free text ("...LOOPSTART=1234 ..."): its leading decimal
// digits; -1 when the name (any letter case, not inside a longer word) is
// absent or has no digits. The last one in the text counts.
int64_t TagInText(const char* text, size_t length, const char* name) {
    const size_t n = std::strlen(name);
    int64_t found = -1;
    // Also leaves early on texts shorter than the name, which have no place for a match.
    if (length < n) return found;
    for (size_t at = 0; at + n <= length; ++at) {
        if (strncasecmp(text + at, name, n) != 0) continue;
        // Rejects a match inside a longer word: "XLOOPSTART=5" and "_LOOPSTART=5" are skipped,
        // while " LOOPSTART=5" counts.
        if (at > 0) {
            const unsigned char before = static_cast<unsigned char>(text[at - 1]);
            if (std::isalnum(before) || before == '_') continue;
        }
        int64_t v = 0;
        bool digits = false;
        for (size_t i = at + n; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
            v = std::min<int64_t>(v * 10 + (text[i] - '0'), INT32_MAX);
            digits = true;
        }
        // A later match without digits does not erase a value already found.
        if (digits) found = v;
    }
    return found;
}

// The loop tags in the texts of a WAV file's LIST INFO chunks (a comment such
// as ICMT holding "LOOPSTART=..."). Every length is checked against the bytes.
void ReadWavLoopTags(const uint8_t* data, size_t size, Decoder* d) {
    // Chunks start after the 12 bytes of "RIFF", the size and "WAVE".
    size_t pos = 12;
    // Testing size first keeps size - 8 from wrapping around; the loop then guarantees a full
    // 8-byte chunk header at pos.
    while (size >= 8 && pos <= size - 8) {
        const uint32_t len = Le32(data + pos + 4);
        const size_t left = size - pos - 8;
        const size_t body = pos + 8;
        // The stated length may run past the file, so only the part that is present is searched.
        const size_t bodyLen = std::min<size_t>(len, left);
        if (std::memcmp(data + pos, "LIST", 4) == 0 && bodyLen >= 4 && std::memcmp(data + body, "INFO", 4) == 0) {
            size_t sub = body + 4;
            const size_t end = body + bodyLen;
            while (end >= 8 && sub <= end - 8) {
                const uint32_t subLen = Le32(data + sub + 4);
                // The loop condition guarantees 8 bytes before end, so this subtraction cannot
                // wrap. A text cut short is still searched before the step check below stops the
                // walk.
                const size_t textLen = std::min<size_t>(subLen, end - sub - 8);
                const char* text = reinterpret_cast<const char*>(data + sub + 8);
                if (int64_t v = TagInText(text, textLen, "LOOPSTART="); v >= 0) d->tagLoopStart = v;
                if (int64_t v = TagInText(text, textLen, "LOOPLENGTH="); v >= 0) d->tagLoopLength = v;
                // RIFF chunks are padded to an even size and the pad byte is not counted in the
                // length: a text of 5 bytes takes 8 + 5 + 1 = 14.
                const size_t step = 8 + static_cast<size_t>(subLen) + (subLen & 1);
                if (step > end - sub) break;
                sub += step;
            }
        }
        const size_t step = 8 + static_cast<size_t>(len) + (len & 1);
        // Compares against what is left instead of adding to pos, so a false length ends the walk
        // without pos leaving the data.
        if (step > size - pos) break;
        pos += step;
    }
}

}  // namespace

Format Sniff(const uint8_t* data, size_t size) {
    if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WAVE", 4) == 0)
        return Format::Wav;
    // 36 bytes is the smallest useful first page: a 27-byte header, one segment entry and the 8
    // bytes of "OpusHead".
    if (size >= 36 && std::memcmp(data, "OggS", 4) == 0) {
        // The first page's packet names the codec.
        const size_t segments = data[26];
        const size_t body = 27 + segments;
        if (body + 8 <= size) {
            if (std::memcmp(data + body, "OpusHead", 8) == 0) return Format::Opus;
            // A Vorbis identification packet has a type byte before the name, hence the offset of
            // 1.
            if (std::memcmp(data + body + 1, "vorbis", 6) == 0) return Format::Vorbis;
        }
    }
    return Format::Unknown;
}

// Walks the pages that begin streams, looking for Vorbis among them. Ogg places all of these
// before any other page, so the first page without the beginning flag settles the answer.
bool OggHasVorbisStream(const uint8_t* data, size_t size) {
    size_t pos = 0;
    while (size >= 27 && pos <= size - 27 && std::memcmp(data + pos, "OggS", 4) == 0) {
        if ((data[pos + 5] & 2) == 0) return false;  // past the beginning pages
        const size_t segments = data[pos + 26];
        const size_t body = pos + 27 + segments;
        if (body > size) return false;
        size_t length = 0;
        // A page's body length is the sum of its segment entries: 255, 255 and 40 make 550 bytes.
        for (size_t i = 0; i < segments; ++i) length += data[pos + 27 + i];
        // Tested before the check for a cut-off page, so the 7 identifying bytes are enough even
        // when the rest of the page is absent.
        if (length >= 7 && body + 7 <= size && data[body] == 1 && std::memcmp(data + body + 1, "vorbis", 6) == 0)
            return true;
        if (length > size - body) return false;
        pos = body + length;
    }
    return false;
}

// Extracts one Vorbis stream from a multiplexed file by copying its pages whole, headers included,
// in their order. The first Vorbis beginning page fixes the serial number; pages with other
// serials are dropped. Returns false with out empty when there is no such page.
bool OggVorbisStreamPages(const uint8_t* data, size_t size, std::vector<uint8_t>* out) {
    out->clear();
    bool found = false;
    uint32_t serial = 0;
    size_t pos = 0;
    while (size >= 27 && pos <= size - 27) {
        if (std::memcmp(data + pos, "OggS", 4) != 0) {
            ++pos;  // not a page here: look for the next one
            continue;
        }
        const size_t segments = data[pos + 26];
        const size_t body = pos + 27 + segments;
        if (body > size) break;
        size_t length = 0;
        for (size_t i = 0; i < segments; ++i) length += data[pos + 27 + i];
        // A page cut off by the end of the data stops the scan; the pages copied before it are
        // kept.
        if (length > size - body) break;
        const uint32_t pageSerial = Le32(data + pos + 14);
        if (!found && (data[pos + 5] & 2) != 0 && length >= 7 && data[body] == 1 &&
            std::memcmp(data + body + 1, "vorbis", 6) == 0) {
            found = true;
            serial = pageSerial;
        }
        // Runs after the serial is fixed, so the identifying page itself is copied too.
        if (found && pageSerial == serial) out->insert(out->end(), data + pos, data + body + length);
        // Skipping the whole page keeps an "OggS" that happens to occur inside its body from being
        // taken for a page.
        pos = body + length;
    }
    if (!found) out->clear();
    return found;
}

// Finds the first data chunk and describes its samples without converting them. The fmt chunk must
// come first, since the data cannot be measured without it. out is written only on success.
bool ParseWav(const uint8_t* data, size_t size, WavLayout* out) {
    if (!data || Sniff(data, size) != Format::Wav) return false;
    size_t pos = 12;
    bool haveFmt = false;
    int format = 0, channels = 0, bits = 0, align = 0;
    uint32_t rate = 0;
    while (pos + 8 <= size) {
        const uint32_t len = Le32(data + pos + 4);
        const uint8_t* body = data + pos + 8;
        const size_t left = size - pos - 8;
        if (std::memcmp(data + pos, "fmt ", 4) == 0) {
            // The fields below lie in the first 16 bytes, and the chunk must be complete before
            // they are read.
            if (len < 16 || len > left) return false;
            format = Le16(body);
            channels = Le16(body + 2);
            rate = Le32(body + 4);
            align = Le16(body + 12);
            bits = Le16(body + 14);
            // The sub-format's first two bytes sit at 24, so the chunk must reach 26. A shorter
            // one keeps 0xFFFE and is refused at the data chunk.
            if (format == 0xFFFE && len >= 26) format = Le16(body + 24);  // extensible: sub-format
            haveFmt = true;
        } else if (std::memcmp(data + pos, "data", 4) == 0) {
            if (!haveFmt) return false;
            const bool isFloat = format == 3;
            // Compressed encodings (ADPCM, A-law, MP3 in RIFF, ...) are not read.
            if (format != 1 && format != 3) return false;
            if (channels < 1 || channels > 32 || rate < 1000 || rate > 384000) return false;
            if (isFloat ? (bits != 32 && bits != 64) : (bits != 8 && bits != 16 && bits != 24 && bits != 32))
                return false;
            const int bytesPerSample = bits / 8;
            // Requires packed frames: 24-bit stereo must have an align of 6. As channels and bits
            // are already checked, align is also not zero for the division below.
            if (align != bytesPerSample * channels) return false;
            // A data chunk longer than the file (streams written without a
            // final size) is read up to the end.
            const size_t dataLen = std::min<size_t>(len, left);
            out->offset = pos + 8;
            // A trailing partial frame is dropped: 10 bytes with an align of 4 give 2 frames.
            out->frames = static_cast<int64_t>(dataLen / static_cast<size_t>(align));
            out->rate = static_cast<int>(rate);
            out->channels = channels;
            out->bits = bits;
            out->isFloat = isFloat;
            out->align = align;
            return true;
        }
        const size_t step = 8 + static_cast<size_t>(len) + (len & 1);
        if (step > size - pos) break;
        pos += step;
    }
    return false;
}

// Converts the whole file at once, keeping the first two channels like WavDecoder. out is
// untouched when the layout is refused.
bool ReadWav(const uint8_t* data, size_t size, Pcm* out) {
    WavLayout w;
    if (!ParseWav(data, size, &w)) return false;
    const int bytesPerSample = w.bits / 8;
    const size_t frames = static_cast<size_t>(w.frames);
    const uint8_t* body = data + w.offset;
    out->rate = w.rate;
    out->channels = std::min(w.channels, 2);
    out->samples.resize(frames * static_cast<size_t>(out->channels));
    for (size_t f = 0; f < frames; ++f)
        for (int c = 0; c < out->channels; ++c)
            out->samples[f * out->channels + c] =
                SampleAt(body + f * w.align + c * bytesPerSample, w.bits, w.isFloat);
    return true;
}

std::unique_ptr<Decoder> OpenPcmDecoder(std::shared_ptr<const Pcm> pcm) {
    return std::make_unique<PcmDecoder>(std::move(pcm));
}

std::unique_ptr<Decoder> OpenDecoder(const Bytes& bytes) {
    if (!bytes || bytes->empty()) return nullptr;
    Format format = Sniff(bytes->data(), bytes->size());
    // A movie's sound: the Vorbis stream beside its picture stream.
    if (format == Format::Unknown && OggHasVorbisStream(bytes->data(), bytes->size())) format = Format::Vorbis;
    // A null return covers both an unknown format and bytes that look right but fail to open. A
    // decoder whose Open failed is destroyed here, so callers never receive one that is half open.
    switch (format) {
    case Format::Wav: {
        WavLayout layout;
        if (!ParseWav(bytes->data(), bytes->size(), &layout)) return nullptr;
        return std::make_unique<WavDecoder>(bytes, layout);
    }
    case Format::Vorbis: {
        auto d = std::make_unique<VorbisDecoder>();
        if (!d->Open(bytes)) return nullptr;
        return d;
    }
    case Format::Opus: {
        auto d = std::make_unique<OpusDecoder>();
        if (!d->Open(bytes)) return nullptr;
        return d;
    }
    default: return nullptr;
    }
}

// Fails when the sound exceeds maxFrames, which may leave samples in out, so out is only
// meaningful on true.
bool DecodeAll(const Bytes& bytes, Pcm* out, int64_t maxFrames) {
    if (!bytes || bytes->empty()) return false;
    if (Sniff(bytes->data(), bytes->size()) == Format::Wav) {
        if (!ReadWav(bytes->data(), bytes->size(), out)) return false;
        // The limit is applied after the conversion here, so a long WAV is fully expanded before
        // it is refused.
        return out->Frames() <= maxFrames;
    }
    std::unique_ptr<Decoder> d = OpenDecoder(bytes);
    if (!d) return false;
    out->rate = d->rate;
    out->channels = d->channels;
    out->samples.clear();
    // A known length is held against the limit before any decoding and lets the samples be
    // reserved in one go.
    if (d->frames > 0) {
        if (d->frames > maxFrames) return false;
        out->samples.reserve(static_cast<size_t>(d->frames * d->channels));
    }
    // Room for 4096 stereo frames; this suffices because the decoders from OpenDecoder give at
    // most two channels.
    std::vector<float> block(4096 * 2);
    for (;;) {
        const int n = d->Read(block.data(), 4096);
        if (n <= 0) break;
        out->samples.insert(out->samples.end(), block.begin(), block.begin() + n * d->channels);
        // Checked after each block, which bounds streams of unknown length: they can pass the
        // limit by no more than one block before this returns.
        if (out->Frames() > maxFrames) return false;
    }
    return out->Frames() > 0;
}

}  // namespace kitaudio
