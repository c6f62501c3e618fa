// A process may end while the game objects still live: exit() called from a
// library's thread, or the end of a fuzz run. Their destructors then run after
// main, in the order of the statics, and still release into the kit's tables.
// (The sanitizer build sees a release into a freed table; the plain build may not.)
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "gamewriter/sound_writer.h"
#include "media/sound_manager.h"
#include "platform/kit_graph.h"
#include "platform/kit_sound.h"
#include "support/headless_game.h"

namespace ZELK_TEST_FILE {

namespace {

// A game as the player has it mid-run (globals, a headless kit, a sound and an
// image loaded), then exit() without any tear-down.
[[noreturn]] void ExitWithTheGameRunning() {
    std::string folder = (std::filesystem::temp_directory_path() / "zelk-exit-XXXXXX").string();
    if (!mkdtemp(folder.data()) || !SetGameFolder(folder)) std::_Exit(3);
    InitGlobals();
    if (!testsupport::StartHeadlessKit()) std::_Exit(4);
    gamewriter::ToneSpec tone;
    const std::vector<uint8_t> wav = gamewriter::EncodeWav(tone, gamewriter::ToneSamples(tone));
    if (KitLoadSoundFromMemory(wav.data(), wav.size()) <= 0) std::_Exit(5);
    if (KitMakeGraph(8, 8) <= 0) std::_Exit(6);
    SoundManager();
    std::filesystem::remove_all(folder);
    std::exit(0);
}

TEST(ExitTeardownDeathTest, GameObjectsAliveAtExitReleaseIntoTheKit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ExitWithTheGameRunning(), testing::ExitedWithCode(0), "");
}

}  // namespace

}  // namespace ZELK_TEST_FILE
