/*
 * Tests the path helpers against a real temporary tree: which names are accepted, which folders
 * get created or moved, and how names in other letter case find existing files. The fixture puts
 * the game folder one level below its temporary base, so a test can look beside it for anything
 * that escaped. Each test starts with a fresh tree, which is removed afterwards.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/errors.h"
#include "core/globals.h"
#include "base/paths.h"
#include "data/run_state.h"
#include "platform/kit_system.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;

namespace {

// Parent folders come first because a file stream creates none. The temporary stream closes at the
// end of its statement, so the content is written before the test goes on.
void Touch(const fs::path& p, const std::string& text = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

class PathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array.
        char tmpl[] = "/tmp/zelk-paths-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        base_ = tmpl;
        game_ = base_ / "game";
        fs::create_directories(game_);
        ASSERT_TRUE(SetGameFolder(game_.string()));
    }
    void TearDown() override {
        // The error_code overload reports a failed removal without throwing out of the teardown.
        std::error_code ec;
        fs::remove_all(base_, ec);
    }
    // A log that does not exist reads as an empty string, which tests use to show that nothing was
    // reported.
    std::string ErrorLog() const {
        std::ifstream in(game_ / "Game_ErrorLog.txt", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    fs::path base_, game_;
};

}  // namespace

TEST_F(PathsTest, PathTooLongCountsUtf16UnitsAndShowsOneBox) {
    InitGlobals();
    kit::KitOptions options;
    options.headless = true;
    ASSERT_TRUE(KitInit(options));
    RunState().runState = RUN_STATE_RUNNING;

    EXPECT_FALSE(IsPathTooLong(std::string(254, 'a')));
    EXPECT_EQ(ErrorLog(), "");
    std::string japanese;
    for (int i = 0; i < 150; ++i) japanese += "あ";  // 450 bytes, 150 units
    // As bytes this would be well over the limit that 254 passes and 255 breaks; counted in UTF-16
    // units it is not.
    EXPECT_FALSE(IsPathTooLong(japanese));
    const std::string tooLong(255, 'b');
    EXPECT_TRUE(IsPathTooLong(tooLong));
    const std::string log = ErrorLog();
    EXPECT_NE(log.find(tooLong), std::string::npos);
    // Equal positions from the front and from the back mean that the separator is not written a
    // second time.
    EXPECT_EQ(log.find("--------------------"), log.rfind("--------------------"));  // one box

    KitShutdown();
    ShutdownGlobals();
}

TEST_F(PathsTest, PlainRelativePathTable) {
    struct Case { const char* path; bool plain; };
    // Dots within a name pass, but a dot right before either kind of separator does not, which
    // also rules out parent steps. The empty path counts as plain.
    const Case cases[] = {
        {"Save/SaveData01.sav", true},
        {"file.name.txt", true},
        {"a", true},
        {"", true},
        {"//server/x", false},
        {"\\\\server\\x", false},
        {"C:/x", false},
        {"a:b", false},
        {"100%.txt", false},
        {"../x", false},
        {"a/../x", false},
        {"a\\..\\x", false},
        {"./x", false},
        {"a/.\\x", false},
        {"dir./x", false},  // a dot right before a separator
    };
    for (const auto& c : cases) EXPECT_EQ(IsPlainRelativePath(c.path), c.plain) << c.path;
}

TEST_F(PathsTest, RootedPathTable) {
    struct Case { const char* path; bool rooted; };
    // A leading separator of either kind or a letter with a colon makes a path rooted; a digit
    // before the colon does not. A climbing path such as "../x" is still relative.
    const Case cases[] = {
        {"/srv/x/abs_save", true}, {"\\srv\\x", true}, {"//host/share", true}, {"C:x", true},
        {"z:/x", true},           {"Save/SaveData", false}, {"", false},          {"a/b", false},
        {"../x", false},          {"1:x", false},          {":x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsRootedPath(c.path), c.rooted) << c.path;
}

// Why the path guard refuses a path, as the save and settings boxes show it.
TEST_F(PathsTest, RefusalReasonTable) {
    fs::create_directories(base_ / "outside");
    // Save points outside the game folder and Alias points to a folder within it, so the table
    // shows that the target decides, not the link itself.
    fs::create_directory_symlink(base_ / "outside", game_ / "Save");
    fs::create_directories(game_ / "Inside");
    fs::create_directory_symlink(game_ / "Inside", game_ / "Alias");
    // A std::string is needed for the NUL case: the explicit length of 4 keeps the bytes after the
    // NUL, where a plain C string would end at "a".
    struct Case { std::string path; const char* reason; };
    const Case cases[] = {
        {"Save/SaveData01.sav", "a symbolic link on the way leads out of the game folder"},
        {"Alias/SaveData01.sav", ""},
        {"Inside/x.sav", ""},
        {"../x.sav", "the path leads above the game folder"},
        {"/srv/x.sav", "an absolute path outside the game folder"},
        {"", "the name is empty"},
        {std::string("a\0b", 4), "the name holds a NUL byte"},
    };
    // An empty reason means that the path is accepted.
    for (const auto& c : cases) EXPECT_EQ(PathRefusalReason(c.path), c.reason) << c.path;
}

TEST_F(PathsTest, CreateFolderPathCreatesLevelsAndStaysInside) {
    // The result is the last component, left for the caller to open, once the folders before it
    // exist. An empty result signals a refusal.
    EXPECT_EQ(CreateFolderPath("Folder\\Sub\\file.txt", GetExeFolder()), "file.txt");
    EXPECT_TRUE(fs::is_directory(game_ / "Folder" / "Sub"));
    EXPECT_EQ(CreateFolderPath("bare.txt", GetExeFolder()), "bare.txt");
    EXPECT_EQ(CreateFolderPath("x", GetExeFolder()), "x");
    EXPECT_EQ(CreateFolderPath("C:\\evil\\x.txt", GetExeFolder()), "");
    EXPECT_FALSE(fs::exists(game_ / "C:"));
    // Names the light rule lets through must not create folders outside.
    EXPECT_EQ(CreateFolderPath("../x/y.sav", GetExeFolder()), "");
    EXPECT_EQ(CreateFolderPath("a/../../y/z.sav", GetExeFolder()), "");
    EXPECT_EQ(CreateFolderPath("Save/x.sav", (base_ / "elsewhere").string() + "/"), "");
    EXPECT_FALSE(fs::exists(base_ / "x"));
    EXPECT_FALSE(fs::exists(base_ / "y"));
    EXPECT_FALSE(fs::exists(base_ / "elsewhere"));
    // The refused "a/../../y/z.sav" must not leave its first level behind, so the whole path has
    // to be judged before a folder is made.
    EXPECT_FALSE(fs::exists(game_ / "a"));
    // A name from the root is no path below the base: nothing is made in the
    // game folder under its components.
    EXPECT_EQ(CreateFolderPath("/srv/x/abs_save", GetExeFolder()), "");
    EXPECT_EQ(CreateFolderPath("\\srv\\x\\abs_save", GetExeFolder()), "");
    EXPECT_FALSE(fs::exists(game_ / "srv"));
    // A parent step that stays inside is fine.
    EXPECT_EQ(CreateFolderPath("Data/../Save/s.sav", GetExeFolder()), "s.sav");
    EXPECT_TRUE(fs::is_directory(game_ / "Save"));
    // A base in other letter case finds the existing folder.
    EXPECT_EQ(CreateFolderPath("Inner/f", GetExeFolder() + "folder/"), "f");
    // Looks under the existing spelling, since a second folder named "folder" would leave this
    // path missing.
    EXPECT_TRUE(fs::is_directory(game_ / "Folder" / "Inner"));
}

TEST_F(PathsTest, MoveFolderTree) {
    Touch(game_ / "_NetDownloadData" / "tmp" / "a.txt", "A");
    Touch(game_ / "_NetDownloadData" / "tmp" / "sub" / "b.txt", "B");
    Touch(game_ / "_NetDownloadData" / "tmp" / ".hidden", "H");
    Touch(game_ / "Dest" / "a.txt", "old");
    // The lower-case "dest" has to resolve to the existing Dest; the checks below read through
    // that spelling.
    EXPECT_EQ(MoveFolderTree("_NetDownloadData/tmp", "dest"), 1);
    std::string moved;
    ASSERT_TRUE(KitReadWholeFile("Dest/a.txt", &moved));
    EXPECT_EQ(moved, "A");  // the existing file was replaced
    EXPECT_TRUE(fs::exists(game_ / "Dest" / "sub" / "b.txt"));
    EXPECT_FALSE(fs::exists(game_ / "_NetDownloadData" / "tmp" / "a.txt"));
    // A subfolder emptied by the move is removed, while the source's top folder still holds the
    // hidden file.
    EXPECT_FALSE(fs::exists(game_ / "_NetDownloadData" / "tmp" / "sub"));
    EXPECT_TRUE(fs::exists(game_ / "_NetDownloadData" / "tmp" / ".hidden"));  // dot names stay
    EXPECT_FALSE(fs::exists(game_ / "Dest" / ".hidden"));

    // Refusals move nothing.
    Touch(game_ / "Src" / "c.txt");
    EXPECT_EQ(MoveFolderTree("Src", "SRC"), 0);        // the same folder in other case
    EXPECT_EQ(MoveFolderTree("Src", "Src/inner"), 0);  // into itself
    EXPECT_EQ(MoveFolderTree("Missing", "Dest"), 0);
    EXPECT_EQ(MoveFolderTree("Src", "../outside"), 0);
    EXPECT_EQ(MoveFolderTree("Src/c.txt", "Dest"), 0);  // a file is not a folder
    // One look after all the refusals is enough, as a move by any of them would have taken this
    // file away.
    EXPECT_TRUE(fs::exists(game_ / "Src" / "c.txt"));
    EXPECT_FALSE(fs::exists(base_ / "outside"));
}

TEST_F(PathsTest, SmallPathHelpers) {
    // The extension is compared without regard to case, and needs its dot and the end of the name:
    // "mp4" and ".mp4x" both fail.
    EXPECT_TRUE(IsMovieFileName("movie.MP4"));
    EXPECT_TRUE(IsMovieFileName("a.ogv"));
    EXPECT_FALSE(IsMovieFileName("a.mpeg"));
    EXPECT_FALSE(IsMovieFileName("mp4"));
    EXPECT_FALSE(IsMovieFileName(".mp4x"));
    // Kinds 0 and 2 return the given folder, 1 the game folder and 3 an empty string.
    EXPECT_EQ(FolderForKind("Data/", 0), "Data/");
    EXPECT_EQ(FolderForKind("Data/", 2), "Data/");
    EXPECT_EQ(FolderForKind("Data/", 1), GameFolder());
    EXPECT_EQ(FolderForKind("Data/", 3), "");
    // Both kinds of separator are stripped, in any mix, so a path made of nothing else becomes
    // empty.
    EXPECT_EQ(StripTrailingSlashes("a/b/\\/"), "a/b");
    EXPECT_EQ(StripTrailingSlashes("/\\"), "");
    EXPECT_EQ(StripTrailingSlashes(""), "");
    EXPECT_EQ(GetExeFolder(), game_.string() + "/");
    EXPECT_EQ(GetExeFolderW().back(), u'/');
    Touch(game_ / "s.sav");
    // Must be above zero for the next comparison to mean anything, because two missing files would
    // both give 0.
    EXPECT_GT(GetFileWriteTime("s.sav"), 0);
    // A relative wide name and a full name in other letter case have to reach the same file.
    EXPECT_EQ(GetFileWriteTime(u"s.sav"), GetFileWriteTime(GameFolder() + "S.SAV"));
    EXPECT_EQ(GetFileWriteTime("nothing.sav"), 0);
}

}  // namespace ZELK_TEST_FILE
