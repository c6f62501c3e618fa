// What decoding a game image file holds, from its header alone, for a loose
// file and an archive member alike.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "data/file_access.h"
#include "gamewriter/gamewriter.h"
#include "platform/kit_file.h"
#include "platform/kit_system.h"

namespace ZELK_TEST_FILE {

namespace {

std::vector<uint8_t> Png(int w, int h) {
    return gamewriter::EncodePng(w, h, std::vector<uint8_t>(size_t(w) * h * 4, 90));
}

// Serves Data/packed.png (a 30 x 20 image) and Data/packed.txt.
class ImageArchive : public KitArchiveSource {
public:
    bool ReadMember(const std::string& path, std::vector<uint8_t>* bytes) override {
        if (path == "Data/packed.png") *bytes = Png(30, 20);
        else if (path == "Data/packed.txt") *bytes = {'t', 'e', 'x', 't', '!'};
        else return false;
        return true;
    }
    int64_t MemberSize(const std::string& path) override {
        std::vector<uint8_t> b;
        return ReadMember(path, &b) ? static_cast<int64_t>(b.size()) : -1;
    }
};

class GameImageBytes : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() / ("zelk-image-bytes-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root_);
        ASSERT_TRUE(gamewriter::WriteFileBytes((root_ / "Data" / "loose.png").string(), Png(96, 128)));
        // A header claiming more than the decoders take.
        std::vector<uint8_t> huge = Png(8, 8);
        huge[16] = 0x00, huge[17] = 0x00, huge[18] = 0x9C, huge[19] = 0x40;  // width 40,000
        ASSERT_TRUE(gamewriter::WriteFileBytes((root_ / "Data" / "huge.png").string(), huge));
        ASSERT_TRUE(gamewriter::WriteFileBytes((root_ / "Data" / "notes.txt").string(), {'a', 'b', 'c'}));
        std::vector<uint8_t> cut = Png(8, 8);
        cut.resize(12);
        ASSERT_TRUE(gamewriter::WriteFileBytes((root_ / "Data" / "cut.png").string(), cut));
        keptFolder_ = GameFolder();
        ASSERT_TRUE(SetGameFolder(root_.string()));
        if (!KitIsInitialized()) {
            kit::KitOptions options;
            options.headless = true;
            if (!KitInit(options)) GTEST_SKIP() << "no headless kit";
            startedKit_ = true;
        }
        KitSetArchiveSource(&archive_);
    }
    void TearDown() override {
        KitSetArchiveSource(nullptr);
        if (startedKit_) KitShutdown();
        if (!keptFolder_.empty()) SetGameFolder(keptFolder_);
        std::filesystem::remove_all(root_);
    }
    std::filesystem::path root_;
    std::string keptFolder_;
    bool startedKit_ = false;
    ImageArchive archive_;
};

}  // namespace

TEST_F(GameImageBytes, ReadFromTheHeaderInTheFolderAndTheArchives) {
    struct Case {
        const char* name;
        int64_t bytes;
    };
    const Case cases[] = {
        {"Data/loose.png", 96 * 128 * 4},
        {"Data/packed.png", 30 * 20 * 4},
        {"Data/huge.png", 0},       // refused by the decoders: nothing decoded
        {"Data/notes.txt", 3},      // no image: its bytes, read before the decoder refuses them
        {"Data/packed.txt", 5},
        {"Data/cut.png", 12},       // cut in its header: the same
        {"Data/missing.png", 0},
        {"../../outside.png", 0},   // a refused path
    };
    for (const Case& c : cases) EXPECT_EQ(GameImageDecodedBytes(GameFolder() + c.name), c.bytes) << c.name;
}

}  // namespace ZELK_TEST_FILE
