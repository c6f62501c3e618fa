// libFuzzer target: a movie file as a picture opens it (Ogg Theora with an
// optional Vorbis sound track), then played, advanced, seeked and mixed a few
// frames, and closed.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/movie.h"
#include "platform/audio_internal.h"
#include "platform/gfx_internal.h"
#include "platform/kit_handles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = kitgfx::InitGraphics(32, 32) && (kitaudio::Start(true, "", nullptr), true);
    if (!ready) return 0;
    const int g = OpenTheoraMovie(std::vector<uint8_t>(data, data + size), size & 1);
    if (g == -1) return 0;
    static std::vector<float> out(2 * 512);
    MovieSetVolume(5000, g);
    MovieSetSpeed(g, 2.0);
    for (int i = 0; i < 3; ++i) AdvanceMovies(1);
    kitaudio::MixFrames(out.data(), 512);
    MovieSeek(g, MovieLengthMs(g) / 2);
    MovieTellMs(g);
    AdvanceMovies(2);
    MovieSeek(g, 0);
    MoviePause(g);
    kitaudio::MixFrames(out.data(), 512);
    CloseMovie(g);
    KitDeleteHandle(g);
    return 0;
}
