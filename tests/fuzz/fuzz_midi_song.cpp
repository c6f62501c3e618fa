// libFuzzer target: a standard MIDI file registered and played as the sound
// manager does, then synthesized for 512 frames. Inputs that
// begin with 'W' are the events of one track, wrapped in a header (division
// from the next two bytes), so that most of them reach the synthesizer.
// Without a synthesizer or soundfont only the registration checks run.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/midi_player.h"
#include "platform/audio_internal.h"

namespace {

std::vector<uint8_t> Wrap(const uint8_t* data, size_t size) {
    std::vector<uint8_t> f = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, data[1], data[2], 'M', 'T', 'r', 'k'};
    const uint32_t n = static_cast<uint32_t>(size - 3 + 4);
    f.insert(f.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                       static_cast<uint8_t>(n)});
    f.insert(f.end(), data + 3, data + size);
    f.insert(f.end(), {0x00, 0xFF, 0x2F, 0x00});
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> wrapped;
    if (size >= 3 && data[0] == 'W') {
        wrapped = Wrap(data, size);
        data = wrapped.data();
        size = wrapped.size();
    }
    static const bool ready = [] {
        kitaudio::Start(true, "", nullptr);
        if (LoadMidiLibrary() != 0) return false;
        GetMidiPlayer().OpenDevice(0);
        return LoadMidiSoundFont();
    }();
    const SmfTiming t = ReadSmfTiming(data, size);
    if (!ready || !t.playable) return 0;
    static std::vector<float> out(2 * 512);
    Game_MidiPlayer& midi = GetMidiPlayer();
    if (midi.AddListFromMemory(data, size, 1) == 0) {
        midi.SetMasterVolume(0);
        midi.Play(1, static_cast<int>(t.lengthMs / 2), static_cast<int>(size % 49) - 24);
        kitaudio::MixFrames(out.data(), 512);
        int32_t status[5] = {};
        midi.GetPlayerStatus(status);
        int32_t info[9] = {};
        midi.GetSmfInformation(info, 1);
        midi.Stop();
    }
    midi.DeleteListItem(1);
    return 0;
}
