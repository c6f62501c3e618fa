/*
 * Turns a list of frame colours into Ogg Theora bytes and, when a sound is given, merges a Vorbis
 * track into them. MovieFromJson checks the numbers, has EncodeTheora make the picture stream and
 * takes the sound stream from SoundFromJson. Without a sound the picture stream is returned as it
 * is. With one, SplitPages cuts both streams into marked pages, which are copied out again in the
 * order a multiplexed Ogg file needs.
 */
#include "gamewriter/movie_writer.h"

#include <ogg/ogg.h>
#include <theora/theoraenc.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "gamewriter/sound_writer.h"

namespace gamewriter {
namespace {

struct Page {
    std::vector<uint8_t> bytes;
    bool bos = false;
    bool header = false;  // carries only header packets (granule position 0)
};

// Splits a whole Ogg image into its pages.
std::vector<Page> SplitPages(const std::vector<uint8_t>& ogg) {
    std::vector<Page> pages;
    size_t pos = 0;
    // A page is a 27-byte header whose last byte counts the segments, a table of one length byte
    // per segment, then the body: one segment of 30 bytes makes 27 + 1 + 30 = 58. Splitting ends
    // at the first place that does not start with the page mark.
    while (pos + 27 <= ogg.size() && std::memcmp(ogg.data() + pos, "OggS", 4) == 0) {
        const size_t segments = ogg[pos + 26];
        size_t length = 27 + segments;
        for (size_t i = 0; i < segments && pos + 27 + i < ogg.size(); ++i) length += ogg[pos + 27 + i];
        length = std::min(length, ogg.size() - pos);
        Page p;
        p.bytes.assign(ogg.begin() + static_cast<ptrdiff_t>(pos), ogg.begin() + static_cast<ptrdiff_t>(pos + length));
        p.bos = (ogg[pos + 5] & 2) != 0;
        int64_t granule = 0;
        std::memcpy(&granule, ogg.data() + pos + 6, 8);
        p.header = granule == 0;
        pages.push_back(std::move(p));
        pos += length;
    }
    return pages;
}

// YCbCr (BT.601, studio range) of an RGB colour.
void ToYuv(int r, int g, int b, int out[3]) {
    // White gives 16 + 219.859 * 255 / 256, cut to 235; black gives 16. The clamp matters for
    // colour parts outside 0..255, as the results are later stored in bytes.
    out[0] = std::clamp(static_cast<int>(16 + (65.738 * r + 129.057 * g + 25.064 * b) / 256), 0, 255);
    out[1] = std::clamp(static_cast<int>(128 + (-37.945 * r - 74.494 * g + 112.439 * b) / 256), 0, 255);
    out[2] = std::clamp(static_cast<int>(128 + (112.439 * r - 94.154 * g - 18.285 * b) / 256), 0, 255);
}

std::vector<uint8_t> EncodeTheora(int width, int height, int fps, const nlohmann::json& colours) {
    th_info info;
    th_info_init(&info);
    // Theora codes frames in whole blocks of 16 pixels, so the frame is rounded up while the
    // picture keeps the real size: a width of 100 gives a frame of 112.
    info.frame_width = static_cast<ogg_uint32_t>((width + 15) & ~15);
    info.frame_height = static_cast<ogg_uint32_t>((height + 15) & ~15);
    info.pic_width = static_cast<ogg_uint32_t>(width);
    info.pic_height = static_cast<ogg_uint32_t>(height);
    info.fps_numerator = static_cast<ogg_uint32_t>(fps);
    info.fps_denominator = 1;
    info.pixel_fmt = TH_PF_444;
    info.quality = 63;
    info.colorspace = TH_CS_UNSPECIFIED;
    th_enc_ctx* enc = th_encode_alloc(&info);
    if (!enc) {
        th_info_clear(&info);
        throw std::runtime_error("the Theora encoder refused the movie's size");
    }
    std::vector<uint8_t> out;
    ogg_stream_state os;
    ogg_stream_init(&os, 7);
    auto flush = [&](bool all) {
        ogg_page og;
        while (all ? ogg_stream_flush(&os, &og) : ogg_stream_pageout(&os, &og)) {
            out.insert(out.end(), og.header, og.header + og.header_len);
            out.insert(out.end(), og.body, og.body + og.body_len);
        }
    };
    th_comment tc;
    th_comment_init(&tc);
    ogg_packet op;
    while (th_encode_flushheader(enc, &tc, &op) > 0) {
        ogg_stream_packetin(&os, &op);
        // Closing the page after each header packet keeps frames off the header pages, which lets
        // MovieFromJson place the two apart.
        flush(true);
    }
    const size_t fw = info.frame_width, fh = info.frame_height;
    std::vector<uint8_t> planes[3];
    for (size_t f = 0; f < colours.size(); ++f) {
        const auto& c = colours[f];
        int yuv[3];
        ToYuv(c.at(0).get<int>(), c.at(1).get<int>(), c.at(2).get<int>(), yuv);
        th_ycbcr_buffer buf;
        for (int p = 0; p < 3; ++p) {
            // 4:4:4 keeps colour at full resolution, so all three planes have the same size and
            // each is filled with one value.
            planes[p].assign(fw * fh, static_cast<uint8_t>(yuv[p]));
            buf[p].width = static_cast<int>(fw);
            buf[p].height = static_cast<int>(fh);
            buf[p].stride = static_cast<int>(fw);
            buf[p].data = planes[p].data();
        }
        // The packet call below is told when the last colour is in, so that the encoder marks the
        // end of the stream.
        th_encode_ycbcr_in(enc, buf);
        while (th_encode_packetout(enc, f + 1 == colours.size(), &op) > 0) ogg_stream_packetin(&os, &op);
        flush(false);
    }
    flush(true);
    ogg_stream_clear(&os);
    th_comment_clear(&tc);
    th_encode_free(enc);
    th_info_clear(&info);
    return out;
}

}  // namespace

std::vector<uint8_t> MovieFromJson(const nlohmann::json& j) {
    const int width = j.value("width", 32), height = j.value("height", 16), fps = j.value("fps", 10);
    if (width < 1 || height < 1 || width > 1024 || height > 1024 || fps < 1 || fps > 120)
        throw std::runtime_error("a movie needs a size of 1..1024 and 1..120 frames a second");
    if (!j.contains("colors") || !j.at("colors").is_array() || j.at("colors").empty() ||
        j.at("colors").size() > 10000)
        throw std::runtime_error("a movie needs \"colors\", one per frame");
    std::vector<uint8_t> picture = EncodeTheora(width, height, fps, j.at("colors"));
    if (!j.contains("sound")) return picture;
    nlohmann::json sound = j.at("sound");
    // The sound is a copy, so the description stays as it was; only Ogg output has pages to merge.
    sound["format"] = "ogg";
    const std::vector<Page> a = SplitPages(picture), b = SplitPages(SoundFromJson(sound));
    std::vector<uint8_t> out;
    auto put = [&](const std::vector<Page>& pages, bool bos, bool header) {
        // First pages are picked by bos alone. The others are split by header, so over the three
        // passes of a stream each page is written exactly once.
        for (const Page& p : pages)
            if (p.bos == bos && (bos || p.header == header)) out.insert(out.end(), p.bytes.begin(), p.bytes.end());
    };
    put(a, true, true);
    put(b, true, true);
    put(a, false, true);
    put(b, false, true);
    put(a, false, false);
    put(b, false, false);
    return out;
}

}  // namespace gamewriter
