/*
 * Splits an Ogg file into its Theora packets once, at opening, then decodes them on demand into a
 * kit graph whose handle is the key of the movie registry. A position change goes through SeekMs,
 * which picks the frame for the new time, and DecodeTo, which feeds packets to the decoder and
 * converts the last picture. SyncSound then brings the mixer's track in line with position, speed,
 * volume and play state, so the public calls that change one of these end with it. AdvanceMovies
 * drives the same path for each playing movie.
 */
#include "media/movie.h"

#include <ogg/ogg.h>
#include <theora/theoradec.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

#include "platform/kit_graph.h"
#include "platform/kit_handles.h"
#include "platform/kit_sound.h"

namespace {

constexpr int kMaxSide = 4096;
// Frame rates outside 0.1 .. 1000 frames a second (a damaged header can give
// one frame in 136 years) are held to these bounds.
constexpr double kMinFrameMs = 1.0;
constexpr double kMaxFrameMs = 10000.0;

// Owns the decoder, its setup data and the sound handle, but not the graph: the destructor leaves
// that one alone.
struct Movie {
    std::vector<std::vector<uint8_t>> packets;  // the Theora data packets, in order
    // Runs parallel to packets: entry i is the end-of-stream flag of packet i.
    std::vector<uint8_t> packetEos;
    th_info info{};
    th_comment comment{};
    // Kept for the movie's whole life, since Restart allocates each new decoder from it.
    th_setup_info* setup = nullptr;
    th_dec_ctx* dec = nullptr;
    std::vector<std::vector<uint8_t>> headers;
    int graph = -1;
    int width = 0, height = 0;
    double frameMs = 1000.0 / 30;
    // Moves together with shownFrame: next is always shownFrame + 1, because one packet counts as
    // one frame.
    size_t next = 0;      // next packet to decode
    int shownFrame = -1;  // frame now in the graph
    double positionMs = 0;
    double speed = 1.0;
    bool playing = true;
    bool loop = false;
    int volume = 10000;
    // The sound track (a Vorbis stream beside the picture), -1 without one. It
    // plays on the mixer and is held to the movie's position.
    int sound = -1;
    int soundRate = 0;       // the track's own rate
    // This and soundVolume remember what the mixer was told, so SyncSound, run every frame, sends
    // only changes. The start values 0 and -1 lie outside what it computes, so its first pass
    // sends both.
    int soundFrequency = 0;  // the rate last given to the mixer
    int soundVolume = -1;    // the kit volume last given
    bool soundJump = true;   // the position jumped: place the track again

    ~Movie() {
        if (sound != -1) KitDeleteHandle(sound);
        if (dec) th_decode_free(dec);
        if (setup) th_setup_free(setup);
        th_info_clear(&info);
        th_comment_clear(&comment);
    }
    // Theora frames build on earlier ones, so the only way back is a fresh decoder fed from the
    // first packet. No frame is decoded here; the graph keeps its picture until DecodeTo runs.
    bool Restart() {
        if (dec) th_decode_free(dec);
        dec = th_decode_alloc(&info, setup);
        next = 0;
        shownFrame = -1;
        return dec != nullptr;
    }
    // Decodes packets until frame `target` is in the graph.
    void DecodeTo(int target) {
        // With frame 10 shown, target 12 decodes packets 11 and 12, target 10 does nothing, and
        // target 4 starts over and decodes packets 0 to 4.
        if (target < shownFrame) Restart();
        bool changed = false;
        while (shownFrame < target && next < packets.size()) {
            ogg_packet op{};
            op.packet = packets[next].data();
            op.bytes = static_cast<long>(packets[next].size());
            // The three Theora header packets come before the data, so data packet 0 is number 3
            // in the stream. The granule position of -1 tells the decoder that none is known.
            op.packetno = static_cast<ogg_int64_t>(next + 3);
            op.granulepos = -1;
            op.e_o_s = packetEos[next];
            ++next;
            ++shownFrame;
            ogg_int64_t gp = 0;
            const int r = th_decode_packetin(dec, &op, &gp);
            if (r == 0) changed = true;  // TH_DUPFRAME keeps the previous picture
        }
        // Conversion waits until the loop ends: frames passed over on the way must be decoded, but
        // only the last one needs pixels.
        if (changed) Convert();
    }
    void Convert() {
        th_ycbcr_buffer yuv;
        if (th_decode_ycbcr_out(dec, yuv) != 0) return;
        int gw = 0, gh = 0, stride = 0;
        uint32_t* pixels = KitLockGraphPixels(graph, &gw, &gh, &stride);
        if (!pixels) return;
        // Bit 0 of the pixel format means full horizontal colour resolution, bit 1 full vertical.
        // 4:2:0 has neither, so both shifts are 1; 4:4:4 has both, so both are 0.
        const int xdec = (info.pixel_fmt & 1) ? 0 : 1;
        const int ydec = (info.pixel_fmt & 2) ? 0 : 1;
        for (int y = 0; y < height && y < gh; ++y) {
            const int py = static_cast<int>(info.pic_y) + y;
            const uint8_t* Y = yuv[0].data + static_cast<ptrdiff_t>(py) * yuv[0].stride;
            // The colour row comes from the row in the full coded frame, not in the cropped
            // picture: with pic_y 3, the first output row reads luma row 3 and, in 4:2:0, colour
            // row 1.
            const uint8_t* U = yuv[1].data + static_cast<ptrdiff_t>(py >> ydec) * yuv[1].stride;
            const uint8_t* V = yuv[2].data + static_cast<ptrdiff_t>(py >> ydec) * yuv[2].stride;
            uint32_t* out = pixels + static_cast<size_t>(y) * static_cast<size_t>(stride);
            for (int x = 0; x < width && x < gw; ++x) {
                const int px = static_cast<int>(info.pic_x) + x;
                const int c = Y[px] - 16, d = U[px >> xdec] - 128, e = V[px >> xdec] - 128;
                // Video-range YCbCr to RGB in fixed point with 8 fraction bits; adding 128 rounds.
                // White, Y = 235, gives c = 219 and (298 x 219 + 128) >> 8 = 255. Strong colours
                // can leave the byte range, hence the clamp.
                const int r = std::clamp((298 * c + 409 * e + 128) >> 8, 0, 255);
                const int g = std::clamp((298 * c - 100 * d - 208 * e + 128) >> 8, 0, 255);
                const int b = std::clamp((298 * c + 516 * d + 128) >> 8, 0, 255);
                out[x] = 0xFF000000u | (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) |
                         static_cast<uint32_t>(b);
            }
        }
        KitUnlockGraphPixels(graph);
    }
    // Holds the sound track to the picture: playing while the movie plays, at
    // its speed and volume, placed again when it jumped or drifted away.
    void SyncSound() {
        if (sound == -1) return;
        // The track may be shorter than the picture. Without the length test a finished track
        // would be started again on each call.
        const bool audible = playing && speed > 0 && positionMs < KitGetSoundLengthMs(sound);
        if (!audible) {
            if (KitIsSoundPlaying(sound) == 1) KitStopSound(sound);
            return;
        }
        // Speed works by resampling, so the pitch moves with it: a 44,100 Hz track at speed 1.5
        // plays at 66,150.
        const int frequency = std::max(1, static_cast<int>(std::lround(soundRate * speed)));
        if (frequency != soundFrequency) {
            KitSetSoundFrequency(frequency, sound);
            soundFrequency = frequency;
        }
        // The movie volume runs 0..10,000 in output power; the kit's volume
        // value squares into amplitude (250 is full).
        const int kitVolume =
            static_cast<int>(std::lround(250.0 * std::sqrt(std::clamp(volume, 0, 10000) / 10000.0)));
        // A movie volume of 2,500 gives 250 x 0.5 = 125.
        if (kitVolume != soundVolume) {
            KitSetSoundVolume(kitVolume, sound);
            soundVolume = kitVolume;
        }
        const bool running = KitIsSoundPlaying(sound) == 1;
        const int drift = running ? std::abs(KitGetSoundPositionMs(sound) - static_cast<int>(positionMs)) : 0;
        // A stopped track is placed before it starts. A running one is left alone within the drift
        // limit, because moving it every frame would break up the sound.
        if (!running || soundJump || drift > kMaxDriftMs) KitSetSoundPositionMs(sound, static_cast<int>(positionMs));
        soundJump = false;
        if (!running) KitPlaySound(sound, 1, 0);
    }
    static constexpr int kMaxDriftMs = 80;
    // 250 packets of 40 ms make 10,000 ms. A million packets at the longest frame time would pass
    // the int range, so the result is capped.
    int LengthMs() const { return static_cast<int>(std::min<double>(packets.size() * frameMs, INT32_MAX)); }
    void SeekMs(double ms) {
        const double to = std::clamp(ms, 0.0, static_cast<double>(LengthMs()));
        // Only a step back marks a jump; ordinary forward steps are left to the drift test.
        if (to < positionMs) soundJump = true;
        positionMs = to;
        // At the very end the division gives one frame too many: 10,000 / 40 = 250 with 250
        // packets, so it is held to frame 249.
        DecodeTo(std::min(static_cast<int>(positionMs / frameMs), static_cast<int>(packets.size()) - 1));
    }
};

std::map<int, std::unique_ptr<Movie>>& Movies() {
    static std::map<int, std::unique_ptr<Movie>> movies;
    return movies;
}

Movie* Find(int graph) {
    auto it = Movies().find(graph);
    return it == Movies().end() ? nullptr : it->second.get();
}

}  // namespace

int OpenTheoraMovie(std::vector<uint8_t> bytes, bool loop) {
    auto m = std::make_unique<Movie>();
    th_info_init(&m->info);
    th_comment_init(&m->comment);
    ogg_sync_state oy;
    ogg_sync_init(&oy);
    // The whole file goes in as one buffer, so the page loop below never has to refill it.
    char* buf = ogg_sync_buffer(&oy, static_cast<long>(bytes.size()));
    if (!buf) {
        ogg_sync_clear(&oy);
        return -1;
    }
    std::memcpy(buf, bytes.data(), bytes.size());
    ogg_sync_wrote(&oy, static_cast<long>(bytes.size()));
    // The sound loader needs the file's bytes, so it runs before they are released. The Ogg layer
    // already has its own copy.
    m->sound = KitLoadMovieSoundFromMemory(bytes.data(), bytes.size());
    if (m->sound != -1) m->soundRate = KitGetSoundFrequency(m->sound);
    bytes.clear();
    bytes.shrink_to_fit();
    ogg_stream_state os{};
    bool haveStream = false, theora = false, headersDone = false;
    int serial = 0;
    ogg_page og;
    while (ogg_sync_pageout(&oy, &og) == 1) {
        // Each stream that begins is tried until one proves to be Theora; from then on the serial
        // number filters out the pages of the others.
        if (ogg_page_bos(&og) && !theora) {
            if (haveStream) ogg_stream_clear(&os);
            ogg_stream_init(&os, ogg_page_serialno(&og));
            haveStream = true;
            serial = ogg_page_serialno(&og);
        }
        if (!haveStream || ogg_page_serialno(&og) != serial) continue;
        ogg_stream_pagein(&os, &og);
        ogg_packet op;
        while (ogg_stream_packetout(&os, &op) == 1) {
            if (!headersDone) {
                // Positive means a header was taken, zero the first data packet, negative an error
                // or a foreign format.
                const int r = th_decode_headerin(&m->info, &m->comment, &m->setup, &op);
                if (r > 0) {
                    theora = true;
                    continue;
                }
                if (r < 0) {
                    // Not a Theora stream: look at the next stream that begins.
                    if (!theora) {
                        ogg_stream_clear(&os);
                        haveStream = false;
                    }
                    break;
                }
                headersDone = true;  // r == 0: this is the first data packet
            }
            if (m->packets.size() >= 1000000) break;
            // Copied, because the packet's memory belongs to the Ogg stream and is reused as
            // reading goes on.
            m->packets.emplace_back(op.packet, op.packet + op.bytes);
            m->packetEos.push_back(op.e_o_s ? 1 : 0);
        }
    }
    if (haveStream) ogg_stream_clear(&os);
    ogg_sync_clear(&oy);
    if (!theora || !m->setup || m->packets.empty()) return -1;
    m->width = static_cast<int>(m->info.pic_width);
    m->height = static_cast<int>(m->info.pic_height);
    if (m->width < 1 || m->height < 1 || m->width > kMaxSide || m->height > kMaxSide) return -1;
    // 30000/1001 frames a second gives about 33.37 ms. A zero in either field keeps the default of
    // 30 frames a second.
    if (m->info.fps_numerator > 0 && m->info.fps_denominator > 0)
        m->frameMs = std::clamp(1000.0 * m->info.fps_denominator / m->info.fps_numerator, kMinFrameMs, kMaxFrameMs);
    m->graph = KitMakeGraph(m->width, m->height);
    if (m->graph == -1) return -1;
    if (!m->Restart()) {
        // The movie's destructor does not free the graph, so this failure path has to.
        KitDeleteHandle(m->graph);
        return -1;
    }
    m->loop = loop;
    m->DecodeTo(0);
    m->SyncSound();
    const int g = m->graph;
    Movies()[g] = std::move(m);
    return g;
}

bool IsMovieHandle(int graph) { return Find(graph) != nullptr; }
void CloseMovie(int graph) { Movies().erase(graph); }
void CloseAllMovies() { Movies().clear(); }

int MoviePlay(int graph) {
    Movie* m = Find(graph);
    if (!m) return -1;
    // A movie standing at its end starts over; one paused midway goes on from there.
    if (m->positionMs >= m->LengthMs()) m->SeekMs(0);
    m->playing = true;
    m->SyncSound();
    return 0;
}
int MoviePause(int graph) {
    Movie* m = Find(graph);
    if (!m) return -1;
    m->playing = false;
    m->SyncSound();
    return 0;
}
int MovieSeek(int graph, int ms) {
    Movie* m = Find(graph);
    if (!m) return -1;
    m->SeekMs(ms);
    // SeekMs marks only backward moves, so a short forward seek within the drift limit would
    // otherwise leave the track where it was.
    m->soundJump = true;
    m->SyncSound();
    return 0;
}
int MovieSetSpeed(int graph, double rate) {
    Movie* m = Find(graph);
    if (!m) return -1;
    // Speed 0 freezes the picture and stops the sound, while MovieIsPlaying still reports 1.
    m->speed = std::clamp(rate, 0.0, 100.0);
    m->SyncSound();
    return 0;
}
double MovieSpeed(int graph) {
    Movie* m = Find(graph);
    return m ? m->speed : -1.0;
}
int MovieSetVolume(int volume, int graph) {
    Movie* m = Find(graph);
    if (!m) return -1;
    m->volume = volume;
    m->SyncSound();
    return 0;
}
int MovieTellMs(int graph) {
    Movie* m = Find(graph);
    return m ? static_cast<int>(m->positionMs) : -1;
}
int MovieIsPlaying(int graph) {
    Movie* m = Find(graph);
    return m ? (m->playing ? 1 : 0) : -1;
}
int MovieLengthMs(int graph) {
    Movie* m = Find(graph);
    return m ? m->LengthMs() : -1;
}

void AdvanceMovies(int frameMultiplier) {
    for (auto& [graph, m] : Movies()) {
        (void)graph;
        if (!m->playing) continue;
        double pos = m->positionMs + 1000.0 / 60.0 * frameMultiplier * m->speed;
        if (pos >= m->LengthMs()) {
            if (m->loop) {
                // The overshoot carries into the next round: with a length of 10,000 ms, position
                // 10,010 becomes 10. The step back makes SeekMs restart the decoder and mark the
                // sound for placing.
                pos = std::fmod(pos, std::max(1.0, static_cast<double>(m->LengthMs())));
            } else {
                pos = m->LengthMs();
                m->playing = false;
            }
        }
        m->SeekMs(pos);
        m->SyncSound();
    }
}
