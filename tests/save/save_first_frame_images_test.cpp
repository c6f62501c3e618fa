// A live load weighs the images the first frame after it decodes (each
// distinct image file once, by its header), beyond the running game's images
// it lets go of, against the memory left: a small save whose pictures or map
// events show many large image files of the game is refused for memory before
// the running game changes, and a game's own images never count against the
// load's ceiling.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <cstdio>
#include <string>
#include <vector>

#include "core/frame_update.h"
#include "data/file_access.h"
#include "data/save_file.h"
#include "map/character_sprite.h"
#include "map/game_map.h"
#include "map/player.h"
#include "map/scene.h"
#include "media/picture.h"
#include "platform/image_codec.h"
#include "platform/kit_graph.h"
#include "save_fixture.h"
#include "support/headless_game.h"

namespace ZELK_TEST_FILE {

using savetest::Boxes;
using savetest::HasBox;
using savetest::SampleGame;

namespace {

constexpr int kFiles = 40;
constexpr int kSide = 256;
constexpr int64_t kDecoded = int64_t{kSide} * kSide * 4;

// Writes Data/Big/<stem><i>.png, kSide x kSide, a colour of its own each.
void WriteImages(const std::filesystem::path& root, const std::string& stem) {
    std::filesystem::create_directories(root / "Data" / "Big");
    for (int i = 0; i < kFiles; ++i) {
        std::vector<uint32_t> pixels(size_t{kSide} * kSide, 0xFF000000u | static_cast<uint32_t>(i * 5 + 1) << 16);
        std::vector<uint8_t> png;
        ASSERT_TRUE(kitgfx::EncodePng(pixels.data(), kSide, kSide, kSide, false, &png));
        std::ofstream(root / "Data" / "Big" / (stem + std::to_string(i) + ".png"), std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    }
}

std::string Name(const std::string& stem, int i) { return "Big/" + stem + std::to_string(i) + ".png"; }

struct Seen {
    int32_t number = 0;
    std::string text;
    size_t pictures = 0;
    size_t events = 0;
    bool operator==(const Seen&) const = default;
};

Seen Look() {
    return {LiveVariables().GetNumber(2000010), LiveVariables().GetString(3000002), Pictures().pictures.size(),
            GameMap().Events.size()};
}

// The graph size of a loaded picture's image (0 x 0 when it has none).
std::pair<int, int> PictureImageSize(int32_t number) {
    int w = 0, h = 0;
    const Game_Picture* p = Pictures().Find(number);
    if (p && p->imageHandle != 0 && p->imageHandle != -1) KitGetGraphSize(p->imageHandle, &w, &h);
    return {w, h};
}

// Runs `checks` in a process of its own and fails when they failed there:
// what the images leave in the process stays out of the tests after this
// one, which load under a memory cap in a child of it.
void InAChild(const std::function<void()>& checks) {
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        checks();
        std::fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the checks in the child failed (above)";
}

// In the child: starts the game with the memory left the tests set in
// *memoryLeft (0: unknown) and saves a small game (state 6) in slot 2.
void StartAndSaveASmallGame(uint64_t* memoryLeft) {
    struct State : SampleGame {
        using SampleGame::SetState;
    };
    ASSERT_TRUE(testsupport::StartHeadlessKit());
    SaveHooks().usableMemory = [memoryLeft] { return *memoryLeft; };
    for (int i = 0; i < 3; ++i) UpdateFrame();
    State::SetState(6);
    UpdateFrame();
    ASSERT_TRUE(SaveGame(2, "Save/SaveData"));
}

}  // namespace

// Each row: what the save shows of the game's 40 image files of 256 x 256
// (256 KiB each once decoded, 10 MiB in all). A small game is saved in slot 2
// and the row's game in slot 1; slot 1 is loaded live
//  - over slot 2's game under a load ceiling below the images and the memory
//    left well above them: the images are the game's own, not the load's, and
//    it loads, every image drawn;
//  - over itself with the memory left below the images but above what they
//    take beyond the running game's own, which the load lets go of: it loads;
//  - over slot 2's game with the memory left below the images: distinct
//    files are refused for memory before anything of the running game
//    changes (its variables and pictures as they stood, the save kept, the
//    memory box shown, and shown again at once by a second load, while a
//    read that applies nothing reads it); one file
//    shown by every picture is charged once and loads.
TEST_F(SampleGame, ALiveLoadWeighsTheImagesItsFirstFrameDecodesAgainstTheMemoryLeft) {
    enum class Shows { DistinctPictures, OnePictureFile, DistinctEventGraphics };
    struct Row {
        const char* name;
        Shows shows;
        bool refusedBelow;
    };
    const Row rows[] = {
        {"pictures of 40 files", Shows::DistinctPictures, true},
        {"40 pictures of one file", Shows::OnePictureFile, false},
        {"map events of 40 character graphics", Shows::DistinctEventGraphics, true},
    };
    constexpr int64_t kImages = kFiles * kDecoded;
    WriteImages(root, "pic");
    InAChild([&] {
        uint64_t memoryLeft = 0;
        StartAndSaveASmallGame(&memoryLeft);
        ASSERT_TRUE(SaveHooks().imagesFreedByLoad);
        const int32_t templateId = GameMap().Events.front()->Id;
        const std::string key = SaveCacheKey(BuildSavePath(1, "Save/SaveData"));
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            memoryLeft = 0;
            ASSERT_EQ(SaveCache().LoadSaveFile(2, true, false, "Save/SaveData"), 1);
            UpdateFrame();
            SetState(3);
            if (row.shows == Shows::DistinctEventGraphics) {
                for (int i = 0; i < kFiles; ++i) {
                    RuntimeEventRequest rq;
                    rq.mapId = GameMap().MapId;
                    rq.x = i % 10;
                    rq.y = i / 10;
                    rq.templateId = templateId;
                    CreateRuntimeMapEvent(rq);
                    GameMap().Events.back()->SetGraphic(Name("pic", i));
                }
            } else {
                for (int i = 0; i < kFiles; ++i)
                    ShowPictureRange(10 + i, 10 + i, Name("pic", row.shows == Shows::OnePictureFile ? 0 : i), 1, 1,
                                     i * 8, 0, 1, 255, 0, 0, 100, 100, 0, 0, 0, 0, 0, 0);
            }
            UpdateFrame();
            ASSERT_TRUE(SaveGame(1, "Save/SaveData"));
            const Seen loaded = Look();
            const auto drawn = [&] {
                EXPECT_FALSE(HasBox("メモリが不足"));
                for (int i = 0; i < 2; ++i) UpdateFrame();
                EXPECT_TRUE(Look() == loaded);
                if (row.shows == Shows::DistinctEventGraphics) {
                    for (int i = 0; i < kFiles; ++i)
                        EXPECT_GT(CharacterImageCache().Find("Data/" + Name("pic", i)), 0) << "not drawn: " << i;
                } else {
                    for (int i = 0; i < kFiles; ++i)
                        EXPECT_EQ(PictureImageSize(10 + i), std::make_pair(kSide, kSide)) << "picture " << 10 + i;
                }
            };
            const auto overSlot2 = [&] {
                memoryLeft = 0;
                ASSERT_EQ(SaveCache().LoadSaveFile(2, true, false, "Save/SaveData"), 1);
                UpdateFrame();
                ASSERT_EQ(Look().number, 6);
                Boxes().clear();
                SaveCache().refusedReads.clear();
            };

            {
                SCOPED_TRACE("load ceiling below the images, memory left well above");
                overSlot2();
                memoryLeft = 8 * kImages;
                SetSaveLoadCeilingForTests(kImages / 2);
                const int32_t result = SaveCache().LoadSaveFile(1, true, false, "Save/SaveData");
                SetSaveLoadCeilingForTests(0);
                ASSERT_EQ(result, 1);
                drawn();
            }
            {
                SCOPED_TRACE("over itself, memory left below the images");
                Boxes().clear();
                const int64_t freed = SaveHooks().imagesFreedByLoad();
                // Each image once: a cell of a divided image, a picture
                // drawing from the cache, draw from its image's pixels.
                const int64_t shown = row.shows == Shows::OnePictureFile ? kDecoded : kImages;
                EXPECT_GE(freed, shown);
                EXPECT_LT(freed, shown + kImages / 4) << "an image counted twice";
                memoryLeft = kImages / 2;
                ASSERT_EQ(SaveCache().LoadSaveFile(1, true, false, "Save/SaveData"), 1);
                drawn();
            }
            {
                SCOPED_TRACE("memory left below the images");
                overSlot2();
                const Seen before = Look();
                const int64_t net = kImages - SaveHooks().imagesFreedByLoad();
                ASSERT_GT(net, kImages / 2);
                memoryLeft = static_cast<uint64_t>(net);
                const int32_t result = SaveCache().LoadSaveFile(1, true, false, "Save/SaveData");
                if (!row.refusedBelow) {
                    ASSERT_EQ(result, 1);
                    drawn();
                    continue;
                }
                EXPECT_EQ(result, 0);
                EXPECT_TRUE(HasBox("メモリが不足")) << "no memory box";
                ASSERT_TRUE(SaveCache().refusedReads.count(key));
                EXPECT_TRUE(SaveCache().refusedReads[key].images) << "refused by its parse, not its images";
                // Refused by its read: nothing of the running game was replaced.
                EXPECT_EQ(SaveCache().lastApplyPeak, 0) << "refused only once its apply had begun";
                EXPECT_TRUE(Look() == before) << "the running game changed";
                EXPECT_TRUE(std::filesystem::exists(SavePath(1))) << "the save was put aside";
                UpdateFrame();
                EXPECT_TRUE(Look() == before) << "the running game changed in its frame";
                // Refused again while the memory left stays as it is.
                Boxes().clear();
                EXPECT_EQ(SaveCache().LoadSaveFile(1, true, false, "Save/SaveData"), 0);
                EXPECT_TRUE(HasBox("メモリが不足")) << "no memory box the second time";
                EXPECT_TRUE(Look() == before);
                // A read that applies nothing (a save-file variable) decodes
                // no image: it reads the file.
                Boxes().clear();
                EXPECT_EQ(SaveCache().LoadSaveFile(1, false, false, "Save/SaveData"), 1);
                EXPECT_FALSE(HasBox("メモリが不足"));
                EXPECT_TRUE(Look() == before);
            }
        }
    });
}

// A save whose pictures name their files through string variables (a name
// a show keeps expanded, so only a save made by hand holds one) is weighed
// as a name found nowhere: the decodes its apply makes stay counted against
// the load's budget. With the memory left below the images the apply is
// refused and the running game put back (before, the decodes went to no
// count and the 10 MiB of images loaded on 5 MiB left).
TEST_F(SampleGame, PictureNamesFoundOnlyOnceExpandedStayCountedInTheApply) {
    constexpr int64_t kImages = kFiles * kDecoded;
    WriteImages(root, "pic");
    InAChild([&] {
        uint64_t memoryLeft = 0;
        StartAndSaveASmallGame(&memoryLeft);
        SetState(3);
        for (int i = 0; i < kFiles; ++i) {
            LiveVariables().SetString(3000000 + 100 + i, Name("pic", i));
            ShowPictureRange(10 + i, 10 + i, Name("pic", i), 1, 1, i * 8, 0, 1, 255, 0, 0, 100, 100, 0, 0, 0, 0, 0,
                             0);
        }
        UpdateFrame();
        for (int i = 0; i < kFiles; ++i) Pictures().Find(10 + i)->fileName = "\\s[" + std::to_string(100 + i) + "]";
        ASSERT_TRUE(SaveGame(1, "Save/SaveData"));
        ASSERT_EQ(SaveCache().LoadSaveFile(2, true, false, "Save/SaveData"), 1);
        UpdateFrame();
        const Seen before = Look();
        ASSERT_EQ(before.number, 6);
        Boxes().clear();
        memoryLeft = static_cast<uint64_t>(kImages / 2);
        EXPECT_EQ(SaveCache().LoadSaveFile(1, true, false, "Save/SaveData"), 0);
        EXPECT_TRUE(HasBox("メモリが不足")) << "no memory box";
        for (int i = 0; i < 2; ++i) UpdateFrame();
        EXPECT_TRUE(Look() == before) << "the running game was not put back";
    });
}

// A save whose pictures wait on delayed shows of 40 distinct files (each
// picture's show queued 3 frames ahead, nothing of the files shown yet)
// decodes them in the first frames after the load: with the memory left
// below the images it is refused for memory as the same shows made at once
// are, the running game kept; with the memory left well above it loads and
// the shows bring their images. Before, the delayed shows were not weighed:
// the save loaded on half the memory its images take.
TEST_F(SampleGame, DelayedPictureShowsAreWeighedWithTheImagesOfTheFirstFrames) {
    constexpr int64_t kImages = kFiles * kDecoded;
    WriteImages(root, "pic");
    InAChild([&] {
        uint64_t memoryLeft = 0;
        StartAndSaveASmallGame(&memoryLeft);
        SetState(3);
        for (int i = 0; i < kFiles; ++i)
            ShowPictureRange(10 + i, 10 + i, Name("pic", i), 1, 1, i * 8, 0, 1, 255, 0, 0, 100, 100, 0, 0, 0, 3, 0,
                             0);
        UpdateFrame();
        for (int i = 0; i < kFiles; ++i) {
            const Game_Picture* p = Pictures().Find(10 + i);
            ASSERT_TRUE(p && !p->queuedCommands.empty()) << "no show waits on picture " << 10 + i;
            ASSERT_EQ(PictureImageSize(10 + i), std::make_pair(0, 0)) << "picture " << 10 + i << " shows already";
        }
        ASSERT_TRUE(SaveGame(1, "Save/SaveData"));
        const std::string key = SaveCacheKey(BuildSavePath(1, "Save/SaveData"));
        ASSERT_EQ(SaveCache().LoadSaveFile(2, true, false, "Save/SaveData"), 1);
        UpdateFrame();
        const Seen before = Look();
        ASSERT_EQ(before.number, 6);
        Boxes().clear();
        SaveCache().refusedReads.clear();
        memoryLeft = static_cast<uint64_t>(kImages / 2);
        EXPECT_EQ(SaveCache().LoadSaveFile(1, true, false, "Save/SaveData"), 0) << "loaded on half the memory";
        EXPECT_TRUE(HasBox("メモリが不足")) << "no memory box";
        ASSERT_TRUE(SaveCache().refusedReads.count(key));
        EXPECT_TRUE(SaveCache().refusedReads[key].images) << "refused by its parse, not its images";
        EXPECT_EQ(SaveCache().lastApplyPeak, 0) << "refused only once its apply had begun";
        for (int i = 0; i < 2; ++i) UpdateFrame();
        EXPECT_TRUE(Look() == before) << "the running game changed";

        Boxes().clear();
        SaveCache().refusedReads.clear();
        memoryLeft = static_cast<uint64_t>(8 * kImages);
        ASSERT_EQ(SaveCache().LoadSaveFile(1, true, false, "Save/SaveData"), 1);
        EXPECT_FALSE(HasBox("メモリが不足"));
        for (int i = 0; i < 4; ++i) UpdateFrame();
        for (int i = 0; i < kFiles; ++i)
            EXPECT_EQ(PictureImageSize(10 + i), std::make_pair(kSide, kSide)) << "picture " << 10 + i;
    });
}

}  // namespace ZELK_TEST_FILE
