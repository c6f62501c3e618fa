// libFuzzer target: a movie file as a picture opens it (Ogg Theora with an
// optional Vorbis sound track), then played, advanced, seeked and mixed a few
// frames, and closed. Inputs that begin with 'P' are patches that damage a
// small valid movie with a sound track.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_media_base.h"
#ifdef HAVE_GAMEWRITER
#include "gamewriter/movie_writer.h"
#endif
#include "media/movie.h"
#include "platform/audio_internal.h"
#include "platform/gfx_internal.h"
#include "platform/kit_handles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = kitgfx::InitGraphics(32, 32) && (kitaudio::Start(true, ""), true);
    if (!ready) return 0;
    std::vector<uint8_t> file(data, data + size);
#ifdef HAVE_GAMEWRITER
    static const std::vector<uint8_t> base = gamewriter::MovieFromJson(
        {{"width", 16}, {"height", 16}, {"fps", 10}, {"colors", {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}},
         {"sound", {{"rate", 8000}, {"frequency", 440}, {"ms", 300}}}});
    if (size >= 1 && data[0] == 'P') file = fuzzbase::Patch(base, data + 1, size - 1);
#endif
    const int g = OpenTheoraMovie(std::move(file), size & 1);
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
