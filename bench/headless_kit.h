// The headless kit for the benches that draw (pictures, text): started once
// per bench program.
#pragma once
#include <benchmark/benchmark.h>

#include "platform/kit_system.h"

// Whether the headless kit started; false (and the bench marked skipped)
// when it did not.
inline bool HeadlessKitStarted(benchmark::State& state) {
    static const bool started = [] {
        kit::KitOptions options;
        options.headless = true;
        return KitInit(options);
    }();
    if (!started) state.SkipWithError("the headless kit did not start");
    return started;
}
