// A save menu reads a slot every other frame. A slot the player cannot read
// (a save of another user), and another game's, a newer program's or a
// damaged save that cannot be moved aside (a save folder the player cannot
// write), are each said once while the file stays the same, in words that
// say what happened: not a shortage of memory, not a rename that did not
// happen. A load still says it every time.
//
// Tests run as root, whom a file of mode 000 or a read-only folder does not
// stop: the unreadable file is a test hook of the save layer failing the read
// with EACCES (as the system does for another user's file), and the rename is
// stopped by every name it may take being taken already (which stops root
// too; the system's own refusal, EACCES or EROFS, takes the same path).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "data/gamedat.h"
#include "save_body_maker.h"
#include "save_fixture.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using savetest::Boxes;
using savetest::HasBox;
using savetest::SampleGame;

int CountBoxes(const std::string& text) {
    int n = 0;
    for (const auto& b : Boxes())
        n += (b.l1 + "\n" + b.l2 + "\n" + b.l3).find(text) != std::string::npos ? 1 : 0;
    return n;
}

// Fifteen menu frames: a number, a string and system variable 24 each.
void MenuReads(int slot) {
    for (int frame = 0; frame < 15; ++frame) {
        EXPECT_EQ(ReadSaveFileNumber(slot, 2000010, "Save/SaveData"), 0);
        EXPECT_EQ(ReadSaveFileString(slot, 3000002, "Save/SaveData"), "");
        EXPECT_EQ(ReadSaveFileNumber(slot, 9000024, "Save/SaveData"), 0);
    }
}

TEST_F(SampleGame, AnUnreadableSlotIsSaidOnceAsUnreadableNotAsMemory) {
    SetState(3);
    ASSERT_TRUE(SaveGame(2, "Save/SaveData"));
    SaveCache().Clear();
    struct ReadsFail {
        ReadsFail() { SetSaveReadFailureForTests(EACCES); }
        ~ReadsFail() { SetSaveReadFailureForTests(0); }
    } readsFail;
    const std::string couldNot = "SaveData02.sav を読み込めませんでした。";
    Boxes().clear();
    MenuReads(2);
    // A 222 write into it is refused with the reads' one report.
    WriteSaveFileNumber(2, 2000011, 9, "Save/SaveData");
    FlushPendingSaves();
    EXPECT_EQ(CountBoxes(couldNot), 1);
    EXPECT_TRUE(HasBox(std::strerror(EACCES)));
    EXPECT_FALSE(HasBox("メモリが不足")) << "no shortage of memory";
    EXPECT_EQ(Boxes().size(), 1u);
    // A load says why nothing was loaded, every time.
    Boxes().clear();
    EXPECT_EQ(SaveCache().LoadSaveFile(2, true, false, "Save/SaveData"), 0);
    EXPECT_EQ(CountBoxes(couldNot), 1);
    ExpectState(3);
}

TEST_F(SampleGame, ASaveThatCannotBeMovedAsideIsSaidOnceAndNotCalledRenamed) {
    struct Case {
        const char* what;
        const char* suffix;
        const char* says;       // the refusal's words
        const char* neverSays;  // the words of a rename that happened
    } cases[] = {
        {"another game's", ".anotherGame", "のセーブデータは読み込めません。", "セーブファイル名を変更します"},
        {"a newer program's", ".anotherGame", "新しい実行ファイルで生成されたセーブデータは読み込めません。",
         "読み込めないためセーブファイル名を変更します"},
        {"damaged", ".broken", "セーブデータが破損しています。", ".brokenファイルに置き換えました"},
    };
    const std::string title = GameDat().String(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SaveCache().Clear();
        fs::remove_all(root / "Save");
        SetState(4);
        if (std::string(c.what) == "another game's") GameDat().SetString(0, "Another Game");
        ASSERT_TRUE(SaveGame(1, "Save/SaveData"));
        GameDat().SetString(0, title);
        std::vector<uint8_t> file = ReadBytes(SavePath(1));
        if (std::string(c.what) == "damaged") file[file.size() / 2] ^= 0x5A;
        if (std::string(c.what) == "a newer program's") {
            // The version after the title, one past this program's.
            savetest::Body body = savetest::TakeBody(file);
            ASSERT_FALSE(body.bytes.empty());
            const int16_t newer = SaveFormatVersion + 1;
            std::memcpy(body.bytes.data() + body.starts[0] - 2, &newer, 2);
            file = EncodeSaveFile(body.bytes, 3, 12345);
        }
        WriteBytes(SavePath(1), file);
        SaveCache().Clear();
        // Every name the rename may take is taken.
        std::string taken = SavePath(1).string() + c.suffix;
        for (int i = 0; i < 32; ++i, taken += "x") WriteBytes(taken, {1});
        Boxes().clear();
        MenuReads(1);
        EXPECT_EQ(CountBoxes(c.says), 1) << "said once for 45 reads";
        EXPECT_EQ(CountBoxes("の名前を変更できなかったため、そのまま残っています"), 1);
        EXPECT_EQ(CountBoxes(c.neverSays), 0);
        EXPECT_TRUE(fs::exists(SavePath(1))) << "the file stays under its name";
        EXPECT_EQ(ReadBytes(SavePath(1)), file);
        // A load says it again.
        Boxes().clear();
        EXPECT_EQ(SaveCache().LoadSaveFile(1, true, false, "Save/SaveData"), 0);
        EXPECT_EQ(CountBoxes(c.says), 1);
        ExpectState(4);
        // Once a name is free, the file is moved aside and the box says so.
        fs::remove(SavePath(1).string() + c.suffix);
        SaveCache().Clear();
        Boxes().clear();
        EXPECT_EQ(ReadSaveFileNumber(1, 2000010, "Save/SaveData"), 0);
        EXPECT_EQ(CountBoxes(c.neverSays), 1);
        EXPECT_FALSE(fs::exists(SavePath(1)));
    }
}

}  // namespace ZELK_TEST_FILE
