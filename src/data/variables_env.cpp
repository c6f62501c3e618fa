// Bindings of the runtime services the variable store and the game state use.
#include "data/variables_env.h"

#include <string>

#include "base/errors.h"
#include "data/run_state.h"
#include "base/services.h"
#include "base/screen.h"
#include "data/gamedat.h"

ValWatchSinkFn ValWatchSink = nullptr;

namespace varenv {
namespace {
ErrorHook gErrorHook = nullptr;
TextDecoder gDecoder = nullptr;
}  // namespace

int DataVersion() { return GameDataVersion(); }

int Random(int mode, int seed) {
    // The seed travels as an int (saves, system variable 110); the generator
    // keeps it as its unsigned bit pattern.
    return static_cast<int>(GameRandom(mode, static_cast<uint32_t>(seed)));
}

bool TestPlay() { return TestPlayMode != 0; }
int FrameMultiplier() { return ::FrameMultiplier; }
int ScreenW() { return ScreenWidth; }
int ScreenH() { return ScreenHeight; }
int ScreenS() { return ScreenScale > 0 ? ScreenScale : 1; }

int ByteSetting(int n) { return static_cast<int8_t>(GameDat().Byte(n)); }
int TileSize() {
    int t = static_cast<uint8_t>(GameDat().Byte(0));
    return t > 0 ? t : 32;
}

std::string DecodeInternalCodes(const std::string& text) {
    return gDecoder ? gDecoder(text) : text;
}

void SetInternalCodesDecoder(TextDecoder decoder) { gDecoder = decoder; }

namespace {
int gErrorCount = 0;
}  // namespace

int ErrorCount() { return gErrorCount; }

void ReportError(std::string_view l1, std::string_view l2, std::string_view l3) {
    ++gErrorCount;
    if (gErrorHook) {
        gErrorHook(std::string(l1), std::string(l2), std::string(l3));
        return;
    }
    ShowErrorBox(true, l1, l2, l3);
}

void SetErrorHook(ErrorHook hook) { gErrorHook = hook; }

}  // namespace varenv
