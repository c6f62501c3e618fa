// Set-up shared by the tests that run parts of the player in-process: a
// headless kit whose error boxes answer at once, and a loaded game (fresh
// globals over a game folder with its startup data, then that kit).
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/globals.h"
#include "core/loader.h"
#include "data/file_access.h"
#include "data/run_state.h"
#include "platform/kit_file.h"
#include "platform/kit_system.h"

namespace testsupport {

// Starts a headless kit (error boxes confirm themselves) and marks the game as
// running. The globals and the game folder must be set already.
inline testing::AssertionResult StartHeadlessKit() {
    kit::KitOptions options;
    options.headless = true;
    options.errorBox = kit::ErrorBoxPolicy::Confirm;
    if (!KitInit(options)) return testing::AssertionFailure() << "the headless kit did not start";
    RunState().runState = RUN_STATE_RUNNING;
    return testing::AssertionSuccess();
}

// A game folder loaded as the player loads it at start-up. Close() releases
// the graphics, the kit and the globals and points the game folder back where
// it was before Open().
class LoadedGame {
public:
    testing::AssertionResult Open(const std::filesystem::path& root) {
        kept_ = GameFolder();
        InitGlobals();
        if (!SetGameFolder(root.string())) return testing::AssertionFailure() << "no game folder " << root;
        if (!LoadStartupData()) return testing::AssertionFailure() << "the startup data of " << root << " did not load";
        return StartHeadlessKit();
    }
    void Close() {
        ReleaseCachedGraphics();
        KitShutdown();
        ShutdownGlobals();
        if (!kept_.empty()) SetGameFolder(kept_);
    }

private:
    std::string kept_;
};

}  // namespace testsupport
