// libFuzzer target: the tempo-map reader of standard MIDI files.
#include <cstddef>
#include <cstdint>

#include "media/midi_player.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const SmfTiming t = ReadSmfTiming(data, size);
    if (t.ok) (void)t.TickAtMs(t.lengthMs / 2);
    return 0;
}
