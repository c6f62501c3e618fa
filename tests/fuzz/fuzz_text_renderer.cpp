// Fuzzes shown text: the special-character expansion, the control-code
// conversions, and the renderer's measuring, typing and drawing passes (plain,
// scaled and rotated, and kept passes typing frame by frame as text pictures
// type) on a small screen, with one icon loaded. The raw bytes
// also go to the renderer unexpanded, as text read from a file, a download or
// a save reaches it with stray control marks in place.
// Bounded: at most 256 input bytes and 1,024 bytes of expanded text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/errors.h"
#include "fuzz_game.h"
#include "core/globals.h"
#include "data/run_state.h"
#include "data/variables.h"
#include "platform/kit_file.h"
#include "platform/kit_graph.h"
#include "platform/kit_system.h"
#include "text/expand.h"
#include "text/font_cache.h"
#include "text/text_codes.h"
#include "text/text_renderer.h"

namespace {

int gScreen = -1;
int gReports = 0;

void TearDown() {
    KitShutdown();
    ShutdownGlobals();
    std::error_code ec;
    std::filesystem::remove_all(FuzzGameFolder(), ec);
}

void SetUpOnce() {
    StartHeadlessFuzzGame("text", false);
    // Reports are only counted: the box and the log cost more than a pass.
    ErrorBoxHooks hooks;
    hooks.showBox = [](bool, std::string_view, std::string_view, std::string_view) { ++gReports; };
    SetErrorBoxHooks(hooks);
    Game_Variables& v = LiveVariables();
    if (v.variableTables.size() < 10) v.variableTables.resize(10);
    v.variableTables[0].assign(100, 7);
    v.stringVariables.assign(20, "s\\c[2]x");
    gScreen = KitMakeScreenGraph(64, 48, 0);
    Game_FontCache& fc = FontCache();
    const int icon = KitMakeGraph(4, 4);
    fc.IconHandles = {0, icon};
    fc.IconWidths = {0, 4};
    fc.IconHeights = {0, 4};
    // fontconfig loads its configuration with the first font.
    fc.GetFontHandle(0, 24, -1, 0, 1);
    // After the kit's tables exist, so that this runs before they go.
    std::atexit(TearDown);
}

void Render(const std::string& text) {
    Game_TextRenderer r;
    r.SourceText = text;
    int w = 0, h = 0;
    r.MeasureText(w, h);
    KitSetDrawTarget(gScreen);
    r.Speed = 600;
    r.Draw(1.0, 1.0, true, 0.0);  // typing: up to the first speed's progress
    r.ShowAll = 1;
    r.Draw(2.0, 0.5, true, 0.7);
    // A kept renderer typing frame by frame as text pictures do (stretches of
    // plain text kept, then passed over where they lie off the screen) and a
    // copy of it typing behind it, sharing its stretches. Placed below and
    // right of the screen: what they would draw there, each input's new
    // glyphs, the glyph caches would keep.
    Game_TextRenderer kept;
    kept.ReplayUnchangedPasses = 1;
    kept.SourceText = text;
    kept.MeasureText(w, h);
    Game_TextRenderer other = kept;
    kept.OriginY = 48;
    other.OriginX = 64;
    for (double progress : {60.0, 4096.0, 4096.0}) {
        kept.Progress = progress;
        kept.Draw(1.0, 1.0, true, 0.0);
    }
    for (double progress : {30.0, 4096.0}) {
        other.Progress = progress;
        other.Draw(1.0, 1.0, true, 0.0);
    }
    // The automatic line-break counting.
    Game_TextRenderer wrap;
    wrap.WrapUnits = 7;
    wrap.WrapPixels = 30;
    wrap.SourceText = text;
    wrap.Draw(1.0, 1.0, false, 0.0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (SetUpOnce(), true);
    (void)ready;
    if (size > 256) return 0;
    const std::string raw(reinterpret_cast<const char*>(data), size);
    std::string expanded = ExpandSpecialCharacters(raw, -1, -1, -1);
    if (expanded.size() > 1024) expanded.resize(1024);
    const std::string back = ConvertControlCodes(expanded);
    (void)DecodeInternalCodes(back);
    (void)UnescapeBackslashes(EscapeBackslashes(raw));
    Render(expanded);
    if (raw.find('\x01') != std::string::npos) Render(raw);
    return 0;
}
