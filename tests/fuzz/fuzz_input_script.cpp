// Fuzzes the input-script reader of headless runs with arbitrary text. A
// refused script is named in one line ("NAME:LINE: what"); an accepted one
// answers every update with device states inside their documented ranges.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/input_script.h"

namespace {

bool InRange(const kitsys::ScriptedState& s) {
    auto within = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
    if (!within(s.stickX, -1000, 1000) || !within(s.stickY, -1000, 1000) || !within(s.rstickX, -1000, 1000) ||
        !within(s.rstickY, -1000, 1000) || !within(s.axisZ, -1000, 1000) || !within(s.axisRz, -1000, 1000))
        return false;
    if (!within(s.hat, -1, 35999) || !within(s.leftTrigger, 0, 255) || !within(s.rightTrigger, 0, 255)) return false;
    if (!within(s.mouseButtons, 0, 7) || !within(s.touchCount, 0, kitsys::ScriptedState::kMaxTouches)) return false;
    for (uint8_t k : s.keys)
        if (k > 1) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    kitsys::InputScript script;
    std::string error;
    if (!kitsys::InputScript::Parse(text, "fuzz.txt", &script, &error)) {
        if (error.rfind("fuzz.txt:", 0) != 0 || error.find('\n') != std::string::npos) std::abort();
        return 0;
    }
    // Small updates, where the lines' ranges mostly lie, and the far ends.
    static constexpr int64_t kUpdates[] = {0, 1, 2, 3, 5, 10, 99, 100, 1000, int64_t{1} << 31, int64_t{1} << 40};
    for (int64_t u : kUpdates) {
        if (!InRange(script.StateAt(u))) std::abort();
        for (const KitSubWindowEvent& e : script.SubWindowEventsAt(u)) {
            const int lo = e.kind == KitSubWindowEventKind::Resize ? 1 : -100000;
            if (e.kind != KitSubWindowEventKind::Close && (e.x < lo || e.x > 100000 || e.y < lo || e.y > 100000))
                std::abort();
        }
        (void)script.TextAt(u);
    }
    return 0;
}
