// End to end: the sample game packed into Data.zelk with zelkgame plays
// headless to the same state dump as from its loose files; a damaged archive
// is refused with a clear line and the run fails cleanly; the files a game
// finds by listing a folder (its icons) are found in the archive too.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/image_codec.h"
#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;

namespace {

class ArchiveE2E : public testing::Test {
protected:
    void SetUp() override {
        player = e2e::BinaryDir() + "/zelkplayer";
        zelkgame = e2e::BinaryDir() + "/zelkgame";
        const fs::path sample = fs::path(e2e::BinaryDir()) / "samples" / "sample";
        if (!fs::exists(player) || !fs::exists(zelkgame)) GTEST_SKIP() << "zelkplayer or zelkgame is not built";
        if (!fs::exists(sample / "Data")) GTEST_SKIP() << "the sample game is not built";
        work = fs::temp_directory_path() /
               ("zelk-e2e-archive-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(work);
        fs::create_directories(work);
        fs::copy(sample, work / "loose", fs::copy_options::recursive);
        fs::copy(sample, work / "packed", fs::copy_options::recursive);
        // Packed: Data/ becomes Data.zelk and the folder goes.
        ASSERT_EQ(Run("'" + zelkgame + "' --pack '" + (work / "packed" / "Data").string() + "' '" +
                      (work / "packed" / "Data.zelk").string() + "'"),
                  0);
        fs::remove_all(work / "packed" / "Data");
    }
    void TearDown() override {
        if (!work.empty()) fs::remove_all(work);
    }
    int Run(const std::string& cmd) {
        const int status = std::system((cmd + " >/dev/null 2>'" + (work / "stderr.txt").string() + "'").c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Stderr() {
        std::ifstream in(work / "stderr.txt");
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Plays a game folder of work for 240 frames; the dump (the command line,
    // which names the folder, taken out).
    nlohmann::json Play(const std::string& game, const char* extra = "") {
        const fs::path dump = work / (game + ".json");
        const int rc = Run("'" + player + "' --headless --error-box confirm --frames 240 " + extra + " --dump-state '" +
                           dump.string() + "' '" + (work / game).string() + "'");
        EXPECT_EQ(rc, 0) << Stderr();
        std::ifstream in(dump);
        nlohmann::json d = nlohmann::json::parse(in, nullptr, false);
        if (d.is_object() && d.contains("systemStrings") && d["systemStrings"].is_object())
            d["systemStrings"].erase("75");
        return d;
    }

    std::string player, zelkgame;
    fs::path work;
};

}  // namespace

TEST_F(ArchiveE2E, PackedSamplePlaysToTheSameState) {
    const nlohmann::json loose = Play("loose");
    ASSERT_TRUE(loose.is_object());
    ASSERT_TRUE(loose.contains("normalVariables"));
    const nlohmann::json packed = Play("packed");
    EXPECT_EQ(packed, loose);
    EXPECT_FALSE(fs::exists(work / "packed" / "Data"));
}

TEST_F(ArchiveE2E, DamagedArchiveIsRefusedWithAClearLine) {
    const fs::path zelk = work / "packed" / "Data.zelk";
    fs::resize_file(zelk, fs::file_size(zelk) / 2);
    const fs::path dump = work / "damaged.json";
    Run("'" + player + "' --headless --error-box end --frames 30 --dump-state '" + dump.string() + "' '" +
        (work / "packed").string() + "'");
    EXPECT_NE(Stderr().find("Data.zelk: refused (member outside the archive)"), std::string::npos) << Stderr();
}

// Icons are found by listing the icon folder: in a packed game that folder is
// in the archive only. A message with `\i[1]` and `\iS[1]` draws the icon twice
// and reports nothing, as from the loose files.
class PackedIconE2E : public e2e::PlayerTest {};

TEST_F(PackedIconE2E, IconCodesDrawTheArchivesIcons) {
    using nlohmann::json;
    constexpr uint32_t kIcon = 0x28C85A;
    e2e::OneMapGame game;
    game.events = json::array({{{"id", 1},
                                {"x", 5},
                                {"y", 5},
                                {"pages", {{{"start", 1}, {"commands", {e2e::Cmd(101, json::array(), {"\\i[1]\\iS[1]Text"})}}}}}}});
    game.moreImages = json::array({{{"file", "Data/SystemFile/Icon/icon001.png"},
                                    {"style", "solid"},
                                    {"cellWidth", 24},
                                    {"cellHeight", 24},
                                    {"colors", {{0x28, 0xC8, 0x5A}}}}});
    const fs::path folder = WriteGame(e2e::Describe(game));
    const std::string zelkgame = e2e::BinaryDir() + "/zelkgame";
    ASSERT_EQ(std::system(("'" + zelkgame + "' --pack '" + (folder / "Data").string() + "' '" +
                           (folder / "Data.zelk").string() + "' >/dev/null")
                              .c_str()),
              0);
    fs::remove_all(folder / "Data");
    kitgfx::DecodedImage shot;
    const json d = PlayWithScreenshot(folder, 30, &shot);
    EXPECT_TRUE(d.value("errorLog", json::array()).empty()) << d.value("errorLog", json::array()).dump();
    size_t icon = 0;
    for (uint32_t px : shot.pixels)
        if ((px & 0xFFFFFF) == kIcon) ++icon;
    EXPECT_EQ(icon, size_t{2 * 24 * 24}) << "both icons drawn whole";
}

}  // namespace ZELK_TEST_FILE
