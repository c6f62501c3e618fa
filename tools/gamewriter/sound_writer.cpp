/*
 * Makes sound files in memory: tones as WAV or Ogg Vorbis, and MIDI files from ready track events.
 * SoundFromJson fills a ToneSpec from the description, checks its limits, has ToneSamples compute
 * interleaved floats and passes them with the same spec to one of the two encoders. The encoders
 * take channels, rate and loop tags from the spec but the length from the samples, so both must
 * belong together. EncodeSmf stands apart and shares nothing with the tone path.
 */
#include "gamewriter/sound_writer.h"

#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace gamewriter {
namespace {

// Lowest byte first, as RIFF files need: 0x01020304 is written as 04 03 02 01.
void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
// Copies exactly four characters, so the tag must have at least that many.
void PutTag(std::vector<uint8_t>& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }

}  // namespace

std::vector<float> ToneSamples(const ToneSpec& spec) {
    std::vector<float> s(static_cast<size_t>(spec.frames) * spec.channels);
    for (int n = 0; n < spec.frames; ++n) {
        double v = 0;
        // Phase counts cycles, not radians; its fraction is the place within the current cycle. At
        // 440 Hz and a rate of 22050 one cycle spans about 50 frames.
        const double phase = spec.frequency * n / spec.rate;
        // "ramp" ignores the frequency and rises by 1/32768 a frame, so a sample tells its
        // position within a run of 32768. Any text other than the three tested here gives a sine.
        if (spec.shape == "square") v = std::fmod(phase, 1.0) < 0.5 ? 1.0 : -1.0;
        else if (spec.shape == "saw") v = 2.0 * std::fmod(phase, 1.0) - 1.0;
        else if (spec.shape == "ramp") v = (n % 32768) / 32768.0;
        else if (spec.frequency > 0) v = std::sin(2 * M_PI * phase);
        for (int c = 0; c < spec.channels; ++c)
            s[static_cast<size_t>(n) * spec.channels + c] = static_cast<float>(v * spec.amplitude);
    }
    return s;
}

std::vector<uint8_t> EncodeWav(const ToneSpec& spec, const std::vector<float>& samples) {
    std::vector<uint8_t> b;
    std::vector<uint8_t> list;
    if (spec.loopStart >= 0) {
        const std::string text = "LOOPSTART=" + std::to_string(spec.loopStart);
        PutTag(list, "LIST");
        // Counts "INFO", the ICMT tag and size, the text, its closing zero and a pad byte to an
        // even length. "LOOPSTART=10" has 12 characters, so 4 + 8 + 12 + 1 + 1 = 26.
        const uint32_t len = static_cast<uint32_t>(4 + 8 + text.size() + 1 + ((text.size() + 1) & 1));
        Put32(list, len);
        PutTag(list, "INFO");
        PutTag(list, "ICMT");
        // The inner size counts the closing zero but not the pad byte, 13 in that example.
        Put32(list, static_cast<uint32_t>(text.size() + 1));
        list.insert(list.end(), text.begin(), text.end());
        list.push_back(0);
        if ((text.size() + 1) & 1) list.push_back(0);
    }
    const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    PutTag(b, "RIFF");
    // Everything after this field: "WAVE", the 24-byte format chunk, the optional list, the data
    // header and the samples. 100 mono frames without a loop give 4 + 24 + 0 + 8 + 200 = 236.
    Put32(b, static_cast<uint32_t>(4 + 24 + list.size() + 8 + dataBytes));
    PutTag(b, "WAVE");
    PutTag(b, "fmt ");
    Put32(b, 16);
    Put16(b, 1);
    Put16(b, static_cast<uint16_t>(spec.channels));
    Put32(b, static_cast<uint32_t>(spec.rate));
    Put32(b, static_cast<uint32_t>(spec.rate * spec.channels * 2));
    Put16(b, static_cast<uint16_t>(spec.channels * 2));
    Put16(b, 16);
    b.insert(b.end(), list.begin(), list.end());
    PutTag(b, "data");
    Put32(b, dataBytes);
    for (float f : samples) {
        // Clamping comes first, so a sample beyond full scale stays at the limit instead of
        // wrapping to the other sign. -1.0 becomes -32767.
        const long v = std::lrint(std::fmax(-1.0, std::fmin(1.0, f)) * 32767.0);
        Put16(b, static_cast<uint16_t>(static_cast<int16_t>(v)));
    }
    return b;
}

std::vector<uint8_t> EncodeOggVorbis(const ToneSpec& spec, const std::vector<float>& samples, float quality) {
    std::vector<uint8_t> out;
    vorbis_info vi;
    vorbis_info_init(&vi);
    // A refused combination of rate, channels and quality gives an empty result, which
    // SoundFromJson turns into an exception.
    if (vorbis_encode_init_vbr(&vi, spec.channels, spec.rate, quality) != 0) {
        vorbis_info_clear(&vi);
        return out;
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    for (const std::string& c : spec.comments) vorbis_comment_add(&vc, c.c_str());
    if (spec.loopStart >= 0) {
        const std::string value = std::to_string(spec.loopStart);
        vorbis_comment_add_tag(&vc, "LOOPSTART", value.c_str());
    }
    if (spec.loopLength >= 0) {
        const std::string value = std::to_string(spec.loopLength);
        vorbis_comment_add_tag(&vc, "LOOPLENGTH", value.c_str());
    }
    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    // The number differs from the 7 that the movie's picture stream uses, so both streams can
    // share one file.
    ogg_stream_init(&os, 12345);
    ogg_packet header, comm, code;
    // The three header packets must come before any audio. They are flushed below so that audio
    // starts on a fresh page.
    vorbis_analysis_headerout(&vd, &vc, &header, &comm, &code);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &comm);
    ogg_stream_packetin(&os, &code);
    ogg_page og;
    auto putPage = [&] { out.insert(out.end(), og.header, og.header + og.header_len);
                         out.insert(out.end(), og.body, og.body + og.body_len); };
    while (ogg_stream_flush(&os, &og) != 0) putPage();
    const int frames = static_cast<int>(samples.size() / spec.channels);
    // The <= gives one more round with n == 0 after the last samples, which tells the encoder that
    // the stream ends. 2000 frames go in as 1024, 976 and 0.
    for (int pos = 0; pos <= frames;) {
        const int n = std::min(1024, frames - pos);
        if (n > 0) {
            float** buf = vorbis_analysis_buffer(&vd, n);
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < spec.channels; ++c) buf[c][i] = samples[static_cast<size_t>(pos + i) * spec.channels + c];
            vorbis_analysis_wrote(&vd, n);
        } else {
            vorbis_analysis_wrote(&vd, 0);
        }
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet op;
            while (vorbis_bitrate_flushpacket(&vd, &op)) {
                ogg_stream_packetin(&os, &op);
                while (ogg_stream_pageout(&os, &og) != 0) putPage();
            }
        }
        if (n <= 0) break;
        pos += n;
    }
    while (ogg_stream_flush(&os, &og) != 0) putPage();
    ogg_stream_clear(&os);
    // The block and the encoder state go before vi, which the state still refers to.
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
}

std::vector<uint8_t> SoundFromJson(const nlohmann::json& j) {
    ToneSpec s;
    s.rate = j.value("rate", 22050);
    s.channels = j.value("channels", 1);
    s.frequency = j.value("frequency", 440.0);
    s.amplitude = j.value("amplitude", 0.5);
    s.loopStart = j.value("loopStart", -1);
    s.loopLength = j.value("loopLength", -1);
    s.shape = j.value("shape", std::string("sine"));
    // "frames" wins over "ms". The product is taken in 64 bits, as 200000 ms at 22050 would
    // overflow an int; fractions are dropped, so 10 ms gives 220 frames.
    if (j.contains("frames")) s.frames = j.at("frames").get<int>();
    else s.frames = static_cast<int>(int64_t{j.value("ms", 1000)} * s.rate / 1000);
    // Tested before ToneSamples reserves memory. The frame limit equals ten minutes at the highest
    // rate, and lasts longer at lower ones.
    if (s.rate < 1000 || s.rate > 192000 || s.channels < 1 || s.channels > 2 || s.frames < 1 ||
        s.frames > 192000 * 600)
        throw std::runtime_error("a sound needs a rate of 1000..192000, 1 or 2 channels and a length");
    const std::vector<float> samples = ToneSamples(s);
    if (j.value("format", std::string("wav")) == "ogg") {
        std::vector<uint8_t> ogg = EncodeOggVorbis(s, samples);
        if (ogg.empty()) throw std::runtime_error("the Ogg Vorbis encoder failed");
        return ogg;
    }
    return EncodeWav(s, samples);
}

std::vector<uint8_t> EncodeSmf(int division, const std::vector<uint8_t>& trackEvents) {
    std::vector<uint8_t> track = trackEvents;
    // The end-of-track event with delta time 0. It is added before the size is taken, so the track
    // length includes it, and callers must not add their own.
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    // MIDI files store numbers highest byte first, unlike the WAV helpers above.
    auto be32 = [](std::vector<uint8_t>& out, uint32_t v) {
        out.insert(out.end(), {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                               static_cast<uint8_t>(v)});
    };
    std::vector<uint8_t> f = {'M', 'T', 'h', 'd'};
    be32(f, 6);
    // Format 0, one track, then the division: 480 is written as 01 E0.
    f.insert(f.end(), {0, 0, 0, 1, static_cast<uint8_t>(division >> 8), static_cast<uint8_t>(division)});
    f.insert(f.end(), {'M', 'T', 'r', 'k'});
    be32(f, static_cast<uint32_t>(track.size()));
    f.insert(f.end(), track.begin(), track.end());
    return f;
}

}  // namespace gamewriter
