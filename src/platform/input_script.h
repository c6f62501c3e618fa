// Internal to src/platform/: the scripted input device of headless runs.
// A script gives device states by input update (docs/input-script.md).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kit_system.h"

namespace kitsys {

// The state of every scripted device at one input update.
struct ScriptedState {
    uint8_t keys[256] = {};      // by the kit's key code; 1 held
    bool hasMouse = false;       // a position was ever given up to this update
    int mouseX = 0, mouseY = 0;  // back-buffer pixels
    int mouseButtons = 0;        // bit 0 left, 1 right, 2 middle
    int wheel = 0;               // notches in this update, up positive
    uint32_t padButtons = 0;     // bit n-1 = pad button n
    int stickX = 0, stickY = 0, rstickX = 0, rstickY = 0;  // -1000..1000, y down positive
    int hat = -1;                // hundredths of a degree, -1 centred
    int leftTrigger = 0, rightTrigger = 0;  // 0..255
    int axisZ = 0, axisRz = 0;   // -1000..1000
    static constexpr int kMaxTouches = 10;
    int touchCount = 0;          // touch points, in line order
    int touchX[kMaxTouches] = {}, touchY[kMaxTouches] = {};  // back-buffer pixels
    int touchId[kMaxTouches] = {};
};

class InputScript {
public:
    // Parses a script; on failure returns false with one line "NAME:LINE: what".
    static bool Parse(std::string_view text, std::string_view name, InputScript* out,
                      std::string* error);
    // Reads and parses a file (at most 4 MiB).
    static bool Load(const std::string& path, InputScript* out, std::string* error);

    ScriptedState StateAt(int64_t update) const;
    // The text typed at an update: the "text" items of the lines whose range
    // starts there, in file order ("" when none).
    std::string TextAt(int64_t update) const;
    // The second window's events at an update: the "window2" items of the
    // lines whose range starts there, in file order.
    std::vector<KitSubWindowEvent> SubWindowEventsAt(int64_t update) const;
    bool UsesPad() const { return usesPad_; }
    bool Empty() const { return entries_.empty(); }

private:
    enum Field : uint32_t {
        kMouse = 1, kStick = 2, kRStick = 4, kHat = 8, kTrigger = 16, kAxisZ = 32, kAxisRz = 64,
    };
    struct Entry {
        int64_t first = 0, last = 0;
        uint32_t fields = 0;  // Field bits: which replacing values the line sets
        ScriptedState state;  // keys, buttons and wheel add up; the rest replace
        std::string typed;    // "text" items, typed once at the first update
        std::vector<KitSubWindowEvent> window2;  // "window2" items, once at the first update
    };
    std::vector<Entry> entries_;  // in file order
    bool usesPad_ = false;
};

// The kit's key code of a key name ("Z", "Right", "Enter", "F12", "Num0" ...;
// case-insensitive) or of a decimal code 1..255; 0 for an unknown name.
int KitKeyCodeFromName(std::string_view name);

}  // namespace kitsys
