// The game's own font files are registered at start-up: a face that exists
// only in a font file of the game folder is found after registration.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/game_fonts.h"
#include "platform/kit_file.h"
#include "platform/kit_font.h"
#include "platform/kit_system.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;

namespace {

// A copy of an installed font whose family name "IPAPGothic" (in ASCII and
// UTF-16BE name records) is renamed to "ZelkGothic", so no installed face has it.
std::string RenamedFont() {
    std::ifstream in("/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto replaceAll = [&](const std::string& from, const std::string& to) {
        for (size_t p = bytes.find(from); p != std::string::npos; p = bytes.find(from, p + to.size()))
            bytes.replace(p, from.size(), to);
    };
    auto wide = [](const std::string& s) {
        std::string w;
        for (char c : s) w += std::string(1, '\0') + c;
        return w;
    };
    replaceAll("IPAPGothic", "ZelkGothic");
    replaceAll(wide("IPAPGothic"), wide("ZelkGothic"));
    return bytes;
}

TEST(GameFonts, FontFilesOfTheGameFolderAndDataFolderAreRegistered) {
    const std::string font = RenamedFont();
    if (font.empty()) GTEST_SKIP() << "fonts-ipafont-gothic is not installed";
    const fs::path game = fs::temp_directory_path() / "zelk-game-fonts";
    fs::remove_all(game);
    fs::create_directories(game / "Data");
    std::ofstream(game / "Data" / "Title.TTF", std::ios::binary) << font;
    std::ofstream(game / "notes.txt") << "not a font";
    std::ofstream(game / "broken.otf") << "not a font either";

    kit::KitOptions options;
    options.headless = true;
    ASSERT_TRUE(KitInit(options)) << KitGetInitError();
    ASSERT_TRUE(SetGameFolder(game.string()));
    EXPECT_FALSE(KitCheckFontFace("ZelkGothic"));
    EXPECT_EQ(RegisterGameFonts(), 1);
    EXPECT_TRUE(KitCheckFontFace("ZelkGothic"));
    UnregisterGameFonts();
    EXPECT_FALSE(KitCheckFontFace("ZelkGothic"));
    KitShutdown();
    fs::remove_all(game);
}

}  // namespace

}  // namespace ZELK_TEST_FILE
