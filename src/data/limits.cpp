/*
 * Holds one flag per kind of limit for the whole process and builds the report texts. FirstReport
 * answers true once per kind until ResetReports clears the flags; the text builders and CutUtf8
 * share no state.
 */
#include "data/limits.h"

#include <atomic>

namespace limits {

namespace {
std::atomic<bool> g_reported[static_cast<int>(Kind::Count)];
}  // namespace

// The exchange sets the flag and returns its old value in one atomic step, so of two threads
// arriving together just one gets true.
bool FirstReport(Kind kind) { return !g_reported[static_cast<int>(kind)].exchange(true); }

void ResetReports() {
    for (auto& r : g_reported) r.store(false);
}

std::string StringCutText(int address) {
    return "[Limit] A text longer than " + std::to_string(kMaxStringBytes) +
           " bytes was cut to that length (target " + std::to_string(address) + ").";
}

std::string MapIdText(int mapId) {
    return "[Limit] Map id " + std::to_string(mapId) + " has no self variables (map ids are 0 to " +
           std::to_string(kMaxMapId) + "); the store was ignored.";
}

std::string RangeText(int last, bool repeat) {
    if (repeat)
        return "[Limit] A ranged variable operation was stopped after " + std::to_string(last) + " passes.";
    return "[Limit] A ranged variable operation ran past the end of its area and stopped at " +
           std::to_string(last) + ".";
}

std::string XyTotalText(long long maxBytes) {
    return "[Limit] The XY arrays would hold more than " + std::to_string(maxBytes) +
           " bytes together; the growth was refused.";
}

std::string_view CutUtf8(std::string_view text, size_t max) {
    if (text.size() <= max) return text;
    // text[n] is the first byte dropped. Cutting the bytes 61 C3 A9 to 2 finds A9 at n = 2, steps
    // back to 1 and keeps 61.
    size_t n = max;
    // Step back over continuation bytes so that no character is split.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

}  // namespace limits
