// Fuzzes the Game.ini reader with arbitrary file text, and the writer with
// what it read. Whatever the file holds, the text the player writes from it
// reads back to the same settings: writing what was read a second time gives
// the same bytes. (A hand-edited proxy line that holds another key's "KEY="
// is read as that key by the next run, as the reader takes each key's first
// occurrence anywhere in the text; such values are left out of the check.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/game_ini.h"

namespace {

struct Read {
    int start = 0, softMode = 0, windowMode = 0, seAndBgm = 0, frameSkip = 0;
};

// Reads `text` into the settings as start-up does, then formats the file the
// player would write from them.
std::string ReadAndWrite(std::string_view text, Read* r) {
    ParseGameIniText(text, &r->start, &r->softMode, &r->windowMode, &r->seAndBgm, &r->frameSkip);
    SoftModeFlag = r->softMode;
    WindowModeFlag = r->windowMode;
    SEandBGM = r->seAndBgm;
    return FormatGameIniText(r->start, r->frameSkip);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WindowModeSwitched = false;
    WindowModeKeptInFile = -2;
    Read first;
    const std::string written = ReadAndWrite(std::string_view(reinterpret_cast<const char*>(data), size), &first);
    // The single-digit settings are read from one character (two for the window mode).
    if (first.softMode < -9 || first.softMode > 9 || first.seAndBgm < -9 || first.seAndBgm > 9 ||
        first.frameSkip < -9 || first.frameSkip > 9 || first.windowMode < -9 || first.windowMode > 99 ||
        DebugWindow_ShowBootText < 0 || DebugWindow_ShowBootText > 1)
        std::abort();
    if (Proxy.find('=') != std::string::npos || ProxyPort.find('=') != std::string::npos) return 0;
    Read second;
    const std::string again = ReadAndWrite(written, &second);
    if (again != written || second.start != first.start || second.frameSkip != first.frameSkip) std::abort();
    return 0;
}
