/*
 * Drives the kit's file functions against a real temporary directory tree. The tests plant files,
 * links and pipes with plain host calls, call the kit with game-style paths, then check both the
 * returned values and what is left on disk. The game folder, current folder, pending fault and
 * archive source live inside the kit rather than in the fixture, so setup selects the folder and
 * teardown clears the fault and the source before the next test. Two in-memory archive sources
 * record the reads that reach them, which shows when a loose file, a refused path or a size limit
 * should have stopped a lookup earlier.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

#include "platform/kit_file.h"
#include "platform/kit_handles.h"
#include "support/memory_limit.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;

namespace {

// A file that can't be opened gives an empty string, the same as an empty file. Tests that care
// about the difference also ask fs::exists.
std::string ReadHostFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces whatever the file held. The stream is a temporary that closes at the end of its
// statement, so the text is visible to the kit as soon as this returns.
void WriteHostFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Every entry under a folder with its contents (symbolic links by target).
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    // The iterator does not descend into linked folders by default, so a link is recorded once and
    // its target's contents are not.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& p = it->path();
        std::string key = fs::relative(p, root).string();
        // The link test has to come first and use symlink_status: is_directory follows links, so a
        // link to a folder would otherwise be recorded as "dir" and a changed target would go
        // unnoticed.
        if (fs::is_symlink(it->symlink_status())) out[key] = "link:" + fs::read_symlink(p).string();
        else if (it->is_directory()) out[key] = "dir";
        else out[key] = ReadHostFile(p);
    }
    return out;
}

// A temporary base folder holding "game/" (the game folder) and "outside/".
class GameFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer
        // to a literal.
        char tmpl[] = "/tmp/zelk-files-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        base_ = tmpl;
        game_ = base_ / "game";
        outside_ = base_ / "outside";
        fs::create_directories(game_ / "Data");
        WriteHostFile(outside_ / "secret.txt", "secret");
        WriteHostFile(game_ / "a.txt", "A");
        // Comes after the folders are made, because a folder that does not exist is refused. A
        // fatal failure here keeps the test body from running.
        ASSERT_TRUE(SetGameFolder(game_.string()));
    }
    void TearDown() override {
        // A test that stops early at an ASSERT can leave a fault armed, which would then hit the
        // first matching step of the next test.
        KitInjectFileFault(KitFileFault::None);
        // The source is a raw pointer to an object local to the test body, which is already
        // destroyed when this runs.
        KitSetArchiveSource(nullptr);
        // The error_code overload keeps a failed cleanup from throwing out of the teardown.
        std::error_code ec;
        fs::remove_all(base_, ec);
    }
    // game_ and outside_ are siblings under base_, so "../outside" seen from the game folder names
    // a real folder with a real file in it.
    fs::path base_, game_, outside_;
};

}  // namespace

TEST_F(GameFolderTest, GameFolderIsAbsoluteWithTrailingSlash) {
    EXPECT_EQ(GameFolder(), game_.string() + "/");
    EXPECT_EQ(KitGetCurrentDirectory(), game_.string());
    // A refused folder leaves the earlier one in force, which the repeated check below confirms.
    EXPECT_FALSE(SetGameFolder((base_ / "missing").string()));
    EXPECT_EQ(GameFolder(), game_.string() + "/");
}

TEST_F(GameFolderTest, AttacksLeaveEverythingOutsideUntouched) {
    // Relative link targets are resolved from the link's own folder, so these two lead to
    // base_/outside. The second target does not exist: a write that followed the link would create
    // it and change the snapshot.
    fs::create_symlink("../outside", game_ / "link");
    fs::create_symlink("../outside/new.txt", game_ / "dangling");
    fs::create_symlink(outside_, game_ / "Data" / "abs");
    // Taken before the first kit call, so any file created, changed or removed outside shows up in
    // the comparison after the loop.
    const auto before = Snapshot(outside_);
    struct Attack {
        std::string path;
        KitPathError error;
    };
    // The error names the first rule broken. "a/../../x" goes down one level and up two, so it
    // climbs. A full path starting with the game folder is first made relative, which is why
    // GameFolder() + "../outside/secret.txt" counts as climbing and not as absolute. The explicit
    // length 14 keeps the bytes after the zero byte; without it the string would end at "a.txt", a
    // valid file. "LINK" and "data/ABS" reach their links only through the case-insensitive
    // lookup.
    const Attack attacks[] = {
        {"../x", KitPathError::Climbs},
        {"a/../../x", KitPathError::Climbs},
        {"Data\\..\\..\\outside\\secret.txt", KitPathError::Climbs},
        {"/etc/passwd", KitPathError::Absolute},
        {(outside_ / "secret.txt").string(), KitPathError::Absolute},
        {GameFolder() + "../outside/secret.txt", KitPathError::Climbs},
        {"C:\\x", KitPathError::Absolute},
        {"c:x", KitPathError::Absolute},
        {"\\\\host\\share\\x", KitPathError::Absolute},
        {"//host/share/x", KitPathError::Absolute},
        {std::string("a.txt\0/../../x", 14), KitPathError::Nul},
        {"", KitPathError::Empty},
        {"link/secret.txt", KitPathError::LeavesFolder},
        {"LINK/new.txt", KitPathError::LeavesFolder},
        {"dangling", KitPathError::LeavesFolder},
        {"data/ABS/secret.txt", KitPathError::LeavesFolder},
    };
    for (const auto& a : attacks) {
        SCOPED_TRACE(a.path);
        // A null result pointer is accepted when only the error is wanted.
        EXPECT_EQ(KitResolveGamePath(a.path, nullptr), a.error);
        // Failure values differ by function: 0 for an opened file and a write time, -1 for sizes,
        // searches and the current folder, false for the rest.
        EXPECT_EQ(KitOpenFileRead(a.path), 0);
        EXPECT_EQ(KitGetFileSizeByPath(a.path), -1);
        EXPECT_FALSE(KitFileExists(a.path));
        EXPECT_FALSE(KitWriteFileAtomic(a.path, "pwned"));
        EXPECT_FALSE(KitAppendFile(a.path, "pwned"));
        // The path is tried both as target and as source, since each side of a copy has to be
        // resolved on its own.
        EXPECT_FALSE(KitCopyFile("a.txt", a.path, true));
        EXPECT_FALSE(KitCopyFile(a.path, "copy.txt", true));
        EXPECT_FALSE(KitRenameNoReplace("a.txt", a.path));
        EXPECT_FALSE(KitDeleteFile(a.path));
        // For the empty path this becomes "/sub", which is refused as an absolute path instead.
        EXPECT_FALSE(KitCreateFolders(a.path + "/sub"));
        EXPECT_EQ(KitFindFirstFile(a.path, nullptr), -1);
        EXPECT_EQ(KitSetCurrentDirectory(a.path), -1);
        EXPECT_EQ(KitGetFileWriteTime(a.path), 0);
    }
    EXPECT_EQ(Snapshot(outside_), before);
    // a.txt was the source of every rename and copy above, so it would be missing or changed had
    // one of them gone through.
    EXPECT_EQ(ReadHostFile(game_ / "a.txt"), "A");
    EXPECT_FALSE(fs::exists(game_ / "copy.txt"));
    // A listing of the folder does not show the links that lead out.
    std::vector<KitFindData> entries;
    ASSERT_TRUE(KitListFolder("", "*", &entries));
    for (const auto& e : entries) EXPECT_TRUE(e.name == "Data" || e.name == "a.txt") << e.name;
}

TEST_F(GameFolderTest, PathsThatStayInsideAreAllowed) {
    WriteHostFile(game_ / "Pictures" / "p.png", "P");
    fs::create_symlink("Pictures", game_ / "pics");  // a link that stays inside
    KitResolvedPath r;
    // "Data/.." cancels out, leaving the relative path that the next line expects.
    ASSERT_EQ(KitResolveGamePath("Data/../Pictures/p.png", &r), KitPathError::None);
    EXPECT_EQ(r.relative, "Pictures/p.png");
    EXPECT_TRUE(r.exists);
    EXPECT_EQ(KitGetFileSizeByPath(GameFolder() + "Pictures/p.png"), 1);
    // The single dots drop out, ".." cancels "Data", and the link is followed because its target
    // lies within the game folder. The size is the one byte "P".
    EXPECT_EQ(KitGetFileSizeByPath("./Data/./../pics/p.png"), 1);
    // The game folder itself is a valid path with an empty relative part. The Empty error is kept
    // for input that is empty to begin with.
    ASSERT_EQ(KitResolveGamePath(GameFolder(), &r), KitPathError::None);
    EXPECT_EQ(r.relative, "");
    EXPECT_TRUE(KitIsFolder(GameFolder()));
}

TEST_F(GameFolderTest, CaseInsensitiveLookup) {
    WriteHostFile(game_ / "Data" / "Picture" / "Hero.PNG", "hero");
    KitResolvedPath r;
    ASSERT_EQ(KitResolveGamePath("data\\PICTURE\\hero.png", &r), KitPathError::None);
    EXPECT_TRUE(r.exists);
    // The host path carries the spelling found on disk, not the one asked for. canonical()
    // resolves links above the game folder, which the expected value must match.
    EXPECT_EQ(r.host, (fs::canonical(game_) / "Data" / "Picture" / "Hero.PNG").string());
    std::string text;
    ASSERT_TRUE(KitReadWholeFile("DATA/picture/HERO.png", &text));
    EXPECT_EQ(text, "hero");
    // A file added behind the cache's back is still found.
    WriteHostFile(game_ / "Data" / "Picture" / "New.png", "new");
    // The lookups above have already been through this folder, so a cached listing lacks the new
    // file. A miss there must lead to another look at the disk.
    EXPECT_EQ(KitGetFileSizeByPath("data/picture/NEW.PNG"), 3);
    // An exact match wins over a case-insensitive one.
    WriteHostFile(game_ / "Data" / "Picture" / "hero.png", "exact");
    // Both "Hero.PNG" and "hero.png" now match without regard to case, so the contents tell which
    // one was chosen.
    ASSERT_TRUE(KitReadWholeFile("Data/Picture/hero.png", &text));
    EXPECT_EQ(text, "exact");
    // Letters beyond ASCII fold too (full-width Latin).
    WriteHostFile(game_ / "\xEF\xBC\xA1.txt", "fw");  // "Ａ.txt"
    // The two letters are U+FF21 and U+FF41. Their UTF-8 forms differ in the last two bytes, so
    // folding has to work on whole characters, not on bytes.
    EXPECT_EQ(KitGetFileSizeByPath("\xEF\xBD\x81.TXT"), 2);  // "ａ.TXT"
    // Writing through a name in other letter case replaces the existing file.
    ASSERT_TRUE(KitWriteFileAtomic("A.TXT", "B"));
    EXPECT_EQ(ReadHostFile(game_ / "a.txt"), "B");
    // Two files side by side would mean that the write had used the requested spelling instead of
    // the one on disk.
    EXPECT_FALSE(fs::exists(game_ / "A.TXT"));
}

TEST_F(GameFolderTest, AtomicReplaceKeepsOldFileOnFailure) {
    WriteHostFile(game_ / "Save" / "SaveData01.sav", "old contents");
    // One fault for each stage of the replace. A fault is used up when it strikes, so it is
    // injected again each round, and the plain write after the loop succeeds without clearing it.
    for (KitFileFault fault : {KitFileFault::Open, KitFileFault::Write, KitFileFault::Sync, KitFileFault::Rename}) {
        SCOPED_TRACE(static_cast<int>(fault));
        KitInjectFileFault(fault);
        // The new text is longer than the old, so even a partial write into the real file would be
        // visible.
        EXPECT_FALSE(KitWriteFileAtomic("Save/SaveData01.sav", "new contents that are longer"));
        EXPECT_EQ(ReadHostFile(game_ / "Save" / "SaveData01.sav"), "old contents");
        // No temporary file is left behind.
        std::vector<KitFindData> entries;
        ASSERT_TRUE(KitListFolder("Save", "*", &entries));
        // Must be fatal: the next line indexes the first entry.
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].name, "SaveData01.sav");
    }
    // Without a fault the replace works, and the next write is not affected.
    EXPECT_TRUE(KitWriteFileAtomic("Save/SaveData01.sav", "new"));
    EXPECT_EQ(ReadHostFile(game_ / "Save" / "SaveData01.sav"), "new");
    // A missing folder or a folder in the way is a failure, not a silent success.
    EXPECT_FALSE(KitWriteFileAtomic("NoSuchFolder/x.txt", "x"));
    // The target is an existing folder, which the rename step must not replace.
    EXPECT_FALSE(KitWriteFileAtomic("Save", "x"));
    EXPECT_TRUE(fs::is_directory(game_ / "Save"));
}

TEST_F(GameFolderTest, AtomicFileWrittenInPiecesReplacesOnlyOnCommit) {
    WriteHostFile(game_ / "Save" / "s.sav", "old contents");
    // True when the save is the only entry, so a leftover temporary file makes it false. A failed
    // listing counts as false too.
    auto onlyTheSave = [&] {
        std::vector<KitFindData> entries;
        return KitListFolder("Save", "*", &entries) && entries.size() == 1 && entries[0].name == "s.sav";
    };
    {
        KitAtomicFile file;
        ASSERT_TRUE(file.Begin("Save/s.sav"));
        ASSERT_TRUE(file.Append("#ello ", 6));
        ASSERT_TRUE(file.Append("world", 5));
        // Patches the first byte after later data has been written, as for a header filled in
        // last. WriteAt overwrites and does not extend: the size stays 6 + 5 = 11.
        ASSERT_TRUE(file.WriteAt(0, "H", 1));
        EXPECT_EQ(file.Size(), 11u);
        // Nothing replaces the old file before Commit.
        EXPECT_EQ(ReadHostFile(game_ / "Save" / "s.sav"), "old contents");
        ASSERT_TRUE(file.Commit());
        EXPECT_EQ(ReadHostFile(game_ / "Save" / "s.sav"), "Hello world");
        EXPECT_TRUE(onlyTheSave());
    }
    {
        // Dropped without Commit: the old file stays, the temporary file goes.
        KitAtomicFile file;
        ASSERT_TRUE(file.Begin("Save/s.sav"));
        ASSERT_TRUE(file.Append("new", 3));
    }
    EXPECT_EQ(ReadHostFile(game_ / "Save" / "s.sav"), "Hello world");
    EXPECT_TRUE(onlyTheSave());
    {
        // A bad step fails every later one.
        KitAtomicFile file;
        ASSERT_TRUE(file.Begin("Save/s.sav"));
        ASSERT_TRUE(file.Append("abc", 3));
        // The file holds 3 bytes and this would end at 2 + 2 = 4. WriteAt refuses to grow the
        // file.
        EXPECT_FALSE(file.WriteAt(2, "xy", 2));  // past the end
        EXPECT_FALSE(file.Append("d", 1));
        EXPECT_FALSE(file.Commit());
        // The object is still alive here, so the failed step or the refused Commit has already
        // removed the temporary file, without waiting for the destructor.
        EXPECT_TRUE(onlyTheSave());
    }
    // Faults at the second write, then at the flush and the rename.
    for (auto [fault, skip] : {std::pair{KitFileFault::Write, 1}, std::pair{KitFileFault::Write, 2},
                               std::pair{KitFileFault::Sync, 0}, std::pair{KitFileFault::Rename, 0}}) {
        // Folds both values into one number for the failure message; skip stays below 10, so each
        // pair remains readable.
        SCOPED_TRACE(static_cast<int>(fault) * 10 + skip);
        KitInjectFileFault(fault, skip);
        KitAtomicFile file;
        // The chain stops at the first step that fails, so Commit is reached only in the flush and
        // rename rounds.
        const bool ok = file.Begin("Save/s.sav") && file.Append("one", 3) && file.Append("two", 3) &&
                        file.WriteAt(0, "O", 1) && file.Commit();
        EXPECT_FALSE(ok);
        // Shows that the fault did strike, so the failure above came from it and not from some
        // other cause.
        EXPECT_FALSE(KitFileFaultPending());
        EXPECT_EQ(ReadHostFile(game_ / "Save" / "s.sav"), "Hello world");
        EXPECT_TRUE(onlyTheSave());
    }
    // A skip beyond the steps taken leaves the fault pending and the write whole.
    KitInjectFileFault(KitFileFault::Write, 5);
    {
        KitAtomicFile file;
        EXPECT_TRUE(file.Begin("Save/s.sav") && file.Append("one", 3) && file.Commit());
    }
    EXPECT_TRUE(KitFileFaultPending());
    // The unused fault has to be cleared by hand, or it would stay armed for later writes.
    KitInjectFileFault(KitFileFault::None);
    EXPECT_EQ(ReadHostFile(game_ / "Save" / "s.sav"), "one");
    // Without replacing: an existing target stays.
    KitAtomicFile keep;
    // With the second argument set, an existing target is already refused at Begin, before any
    // data is written, and Error() gives the errno value.
    EXPECT_FALSE(keep.Begin("Save/s.sav", true));
    EXPECT_EQ(keep.Error(), EEXIST);
    EXPECT_TRUE(onlyTheSave());
}

TEST_F(GameFolderTest, RenameNeverReplaces) {
    WriteHostFile(game_ / "s.sav", "save");
    WriteHostFile(game_ / "s.sav.broken", "older broken");
    EXPECT_FALSE(KitRenameNoReplace("s.sav", "s.sav.broken"));
    EXPECT_EQ(ReadHostFile(game_ / "s.sav"), "save");
    EXPECT_EQ(ReadHostFile(game_ / "s.sav.broken"), "older broken");
    // A free target name is the one case that succeeds. It moves s.sav away, which is why the next
    // rename finds no source.
    EXPECT_TRUE(KitRenameNoReplace("s.sav", "s.sav.anotherGame"));
    EXPECT_EQ(ReadHostFile(game_ / "s.sav.anotherGame"), "save");
    EXPECT_FALSE(KitRenameNoReplace("s.sav", "t.sav"));  // source gone
    // Copies without overwrite keep the target too.
    EXPECT_FALSE(KitCopyFile("a.txt", "s.sav.broken", false));
    EXPECT_EQ(ReadHostFile(game_ / "s.sav.broken"), "older broken");
    EXPECT_TRUE(KitCopyFile("a.txt", "s.sav.broken", true));
    EXPECT_EQ(ReadHostFile(game_ / "s.sav.broken"), "A");
}

TEST_F(GameFolderTest, FoldersAppendDeleteAndTimes) {
    EXPECT_TRUE(KitCreateFolders("Save/Slot/Deep"));
    EXPECT_TRUE(fs::is_directory(game_ / "Save" / "Slot" / "Deep"));
    // The three existing parts are matched without regard to case, so only "More" is created,
    // inside the folders as they are spelled on disk.
    EXPECT_TRUE(KitCreateFolders("save/SLOT/deep/More"));  // existing part in other case
    EXPECT_TRUE(fs::is_directory(game_ / "Save" / "Slot" / "Deep" / "More"));
    // The singular form makes just the last part and needs its parent to exist; KitCreateFolders
    // makes the whole chain.
    EXPECT_FALSE(KitCreateFolder("x/y"));  // parent missing
    EXPECT_FALSE(KitCreateFolders("a.txt/sub"));  // a file in the way
    EXPECT_TRUE(KitAppendFile("Game_ErrorLog.txt", "one\r\n"));
    EXPECT_TRUE(KitAppendFile("Game_ErrorLog.txt", "two\r\n"));
    EXPECT_EQ(ReadHostFile(game_ / "Game_ErrorLog.txt"), "one\r\ntwo\r\n");
    EXPECT_EQ(KitGetFileWriteTime("missing.txt"), 0);
    int64_t t1 = KitGetFileWriteTime("a.txt");
    EXPECT_GT(t1, 0);
    EXPECT_EQ(KitGetFileWriteTime("a.txt"), t1);
    fs::last_write_time(game_ / "a.txt", fs::last_write_time(game_ / "a.txt") + std::chrono::seconds(5));
    // Write times count in units of 100 ns: 5 s × 10,000,000 units per second = 50,000,000.
    EXPECT_EQ(KitGetFileWriteTime("a.txt"), t1 + 50000000);
    // Deletes through another letter case, so the same name in its own case is gone for the second
    // delete below.
    EXPECT_TRUE(KitDeleteFile("A.txt"));
    EXPECT_FALSE(fs::exists(game_ / "a.txt"));
    EXPECT_FALSE(KitDeleteFile("a.txt"));
    EXPECT_FALSE(KitDeleteFile("Save"));  // folders are not files
    // "Save" still holds Slot/Deep/More. Removal takes one empty folder and does not recurse.
    EXPECT_FALSE(KitRemoveFolder("Save"));  // not empty
    EXPECT_TRUE(KitRemoveFolder("Save/Slot/Deep/More"));
    EXPECT_GT(KitGetFreeDiskSpace(), 0);
}

TEST_F(GameFolderTest, WildcardsMatchLikeWindows) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    const Case cases[] = {
        {"*", "anything.txt", true},      {"*.*", "noextension", true},
        {"*.png", "a.PNG", true},         {"*.png", "a.png.txt", false},
        {"icon???.png", "icon001.png", true}, {"icon???.png", "icon01.png", false},
        {"icon???.png", "ICON1234.png", false}, {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXXbYY", false},       {"?", "\xE3\x81\x82", true},  // one character, three bytes
        {"Save??.sav", "save01.SAV", true}, {"", "a", false},
    };
    for (const auto& c : cases) EXPECT_EQ(KitWildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;

    // "icon0004.png" has one digit too many for the search below and "other.png" the wrong stem;
    // both must be left out of the results.
    for (const char* n : {"icon001.png", "icon002.png", "Icon003.PNG", "icon0004.png", "other.png"})
        WriteHostFile(game_ / "Data" / "Icon" / n, "x");
    fs::create_directories(game_ / "Data" / "Icon" / "icon999.png");  // a folder that matches
    KitFindData data;
    int h = KitFindFirstFile("data\\icon\\icon???.png", &data);
    ASSERT_GT(h, 0);
    // The first match comes with the opening call, so the lists start with it and the loop adds
    // the rest.
    std::vector<std::string> names{data.name};
    std::vector<bool> folders{data.isFolder};
    while (KitFindNextFile(h, &data) == 0) {
        names.push_back(data.name);
        folders.push_back(data.isFolder);
    }
    EXPECT_EQ(KitFindClose(h), 0);
    // A closed search answers like an exhausted one, with -1, and does not revive.
    EXPECT_EQ(KitFindNextFile(h, &data), -1);
    // The order is by byte value, not by folded letter: "I" (0x49) sorts before "i" (0x69), so
    // "Icon003.PNG" comes first.
    EXPECT_EQ(names, (std::vector<std::string>{"Icon003.PNG", "icon001.png", "icon002.png", "icon999.png"}));
    EXPECT_EQ(folders, (std::vector<bool>{false, false, false, true}));
    // Without wildcards the entry itself is found, a folder too.
    h = KitFindFirstFile("DATA", &data);
    ASSERT_GT(h, 0);
    EXPECT_EQ(data.name, "Data");
    EXPECT_TRUE(data.isFolder);
    EXPECT_EQ(KitDeleteHandle(h), 0);  // the generic release closes a search
    EXPECT_EQ(KitFindFirstFile("Data/nothing*.png", &data), -1);
    // A trailing slash leaves no entry name to look for, so this fails although the folder exists.
    EXPECT_EQ(KitFindFirstFile("Data/", &data), -1);
}

TEST_F(GameFolderTest, ReadHandles) {
    WriteHostFile(game_ / "Data" / "b.bin", "0123456789");
    int h = KitOpenFileRead("Data/B.BIN");
    ASSERT_GT(h, 0);
    EXPECT_EQ(KitGetFileSize(h), 10);
    char buf[16] = {};
    EXPECT_EQ(KitReadFile(buf, 4, h), 4);
    EXPECT_EQ(std::string(buf, 4), "0123");
    EXPECT_EQ(KitTellFile(h), 4);
    // Origin 2 counts from the end: 10 - 2 = 8, so the next read gets "89". Success is 0, not the
    // new position.
    EXPECT_EQ(KitSeekFile(h, -2, 2), 0);
    // Asking for more than is left is not an error: the call returns the 2 bytes it could read.
    EXPECT_EQ(KitReadFile(buf, 16, h), 2);
    EXPECT_EQ(std::string(buf, 2), "89");
    EXPECT_TRUE(KitIsFileEnd(h));
    EXPECT_EQ(KitReadFile(buf, 16, h), 0);
    // Positions outside the file are refused in both directions; 11 is past the 10 bytes.
    EXPECT_EQ(KitSeekFile(h, 11, 0), -1);
    EXPECT_EQ(KitSeekFile(h, -1, 0), -1);
    EXPECT_EQ(KitDeleteHandle(h), 0);
    // A released handle gives -1, which callers can tell from the 0 that a live handle returns at
    // the end of the file.
    EXPECT_EQ(KitReadFile(buf, 1, h), -1);
    EXPECT_EQ(KitGetFileSize(h), -1);
    EXPECT_EQ(KitOpenFileRead("Data"), 0);  // a folder is not a file
    EXPECT_EQ(KitOpenFileRead("missing.bin"), 0);
}

namespace {

// Holds two 12-byte members. One shares its name with the loose a.txt from the setup, so a test
// can see which of the two is chosen.
class FakeArchive : public KitArchiveSource {
public:
    bool ReadMember(const std::string& path, std::vector<uint8_t>* bytes) override {
        // Logged before the name is checked, so a request for a member that is not held is
        // recorded too. MemberSize leaves no trace here.
        asked.push_back(path);
        // Compares the exact spelling, so a path matches only if the kit has already normalized
        // its slashes and dots.
        if (path != "Data/packed.txt" && path != "a.txt") return false;
        std::string text = "from archive";
        bytes->assign(text.begin(), text.end());
        return true;
    }
    int64_t MemberSize(const std::string& path) override {
        // 12 is the length of "from archive" and must stay in step with the text that ReadMember
        // returns.
        return path == "Data/packed.txt" || path == "a.txt" ? 12 : -1;
    }
    std::vector<std::string> asked;
};

}  // namespace

TEST_F(GameFolderTest, LooseFilesWinThenTheArchives) {
    FakeArchive archive;
    KitSetArchiveSource(&archive);
    std::string text;
    // "sub" does not exist on disk: ".." is worked out on the text of the path, and the archive is
    // asked for "Data/packed.txt".
    ASSERT_TRUE(KitReadWholeFile("Data\\sub\\..\\packed.txt", &text));
    EXPECT_EQ(text, "from archive");
    EXPECT_EQ(archive.asked.back(), "Data/packed.txt");
    EXPECT_TRUE(KitFileExists("Data/packed.txt"));
    EXPECT_EQ(KitGetFileSizeByPath("Data/packed.txt"), 12);
    int h = KitOpenFileRead("Data/packed.txt");
    ASSERT_GT(h, 0);
    EXPECT_EQ(KitGetFileSize(h), 12);
    char part[4] = {};
    // Offset 5 is just past "from ", so three bytes give "arc".
    EXPECT_TRUE(KitReadFileAt(h, 5, part, 3));
    EXPECT_EQ(std::string(part, 3), "arc");
    // 10 + 3 = 13 exceeds the 12 bytes. Unlike KitReadFile, which returns a short count, the
    // positioned read fails as a whole.
    EXPECT_FALSE(KitReadFileAt(h, 10, part, 3));  // past the end
    KitDeleteHandle(h);
    // A loose file wins over the archive: the archive is not even asked.
    archive.asked.clear();
    h = KitOpenFileRead("a.txt");
    ASSERT_GT(h, 0);
    EXPECT_EQ(KitGetFileSize(h), 1);
    KitDeleteHandle(h);
    ASSERT_TRUE(KitReadWholeFile("A.TXT", &text));
    EXPECT_EQ(text, "A");
    EXPECT_EQ(KitGetFileSizeByPath("a.txt"), 1);
    EXPECT_TRUE(archive.asked.empty());
    KitSetArchiveSource(nullptr);
    ASSERT_TRUE(KitReadWholeFile("a.txt", &text));
    EXPECT_EQ(text, "A");
    // Refused paths never reach the archive.
    archive.asked.clear();
    KitSetArchiveSource(&archive);
    EXPECT_FALSE(KitReadWholeFile("../a.txt", &text));
    EXPECT_TRUE(archive.asked.empty());
}

TEST_F(GameFolderTest, CurrentFolderStaysInside) {
    WriteHostFile(game_ / "Data" / "BasicData" / "Game.dat", "dat");
    ASSERT_EQ(KitSetCurrentDirectory("data/basicdata"), 0);
    EXPECT_EQ(KitGetFileSizeByPath("Game.dat"), 3);
    // ".." is counted from the current folder: two steps up from Data/BasicData reach the game
    // folder itself, while the three in the next check go above it.
    EXPECT_EQ(KitGetFileSizeByPath("../../a.txt"), 1);
    EXPECT_EQ(KitResolveGamePath("../../../a.txt", nullptr), KitPathError::Climbs);
    EXPECT_EQ(KitGetFileSizeByPath(GameFolder() + "a.txt"), 1);  // full paths ignore it
    // The name is looked up in the current folder, where it exists, so the refusal is due to its
    // being a file.
    EXPECT_EQ(KitSetCurrentDirectory("Game.dat"), -1);  // not a folder
    ASSERT_EQ(KitSetCurrentDirectory(GameFolder()), 0);
    EXPECT_EQ(KitGetCurrentDirectory(), game_.string());
}

TEST_F(GameFolderTest, PipesAndDevicesInPlaceOfFilesNeverBlock) {
    // A named pipe with no writer blocks a plain open for reading forever (and
    // one for writing without a reader): every call here must return at once.
    ASSERT_EQ(mkfifo((game_ / "Data" / "CommonEvent.dat").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((game_ / "Game_ErrorLog.txt").c_str(), 0644), 0);
    // Reading this device does not reach an end, so a whole-file read that followed the link would
    // not finish.
    fs::create_symlink("/dev/zero", game_ / "Data" / "zero.dat");  // leads out: refused
    const auto start = std::chrono::steady_clock::now();
    // The second path names the first pipe in another letter case, so the check for a regular file
    // must also hold after a case-insensitive match.
    for (const char* path : {"Data/CommonEvent.dat", "data/commonevent.dat", "Game_ErrorLog.txt", "Data/zero.dat"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(KitOpenFileRead(path), 0);
        std::vector<uint8_t> bytes;
        EXPECT_FALSE(KitReadWholeFile(path, &bytes));
        EXPECT_FALSE(KitAppendFile(path, "entry"));
        EXPECT_FALSE(KitCopyFile(path, "copy.dat", true));
        EXPECT_EQ(KitGetFileSizeByPath(path), -1);
    }
    // Catches calls that wait for a while and then give up. One that blocked for good would hang
    // the test here instead of failing it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(fs::exists(game_ / "copy.dat"));
}

TEST_F(GameFolderTest, StaleWriteTemporariesAreRemoved) {
    // The names the sweep takes are ".zelk-write-" plus exactly six characters; "toolong" has
    // seven and is left alone.
    WriteHostFile(game_ / ".zelk-write-AbC123", "old");
    WriteHostFile(game_ / "Save" / ".zelk-write-x1y2z3", "old");
    WriteHostFile(game_ / "Data" / "a" / "b" / ".zelk-write-deep00", "old");
    WriteHostFile(game_ / ".zelk-write-fresh0", "new");        // another writer's, under way
    WriteHostFile(game_ / ".zelk-write-toolong", "keep");      // not our name pattern
    WriteHostFile(game_ / "Save" / "Save01.sav", "keep");
    fs::create_directories(outside_);
    WriteHostFile(outside_ / ".zelk-write-out000", "outside");
    // The outside folder holds a file with a matching name, so a sweep that followed this link
    // would delete it.
    fs::create_symlink("../outside", game_ / "link");
    // The writer under way holds its lock.
    const int held = open((game_ / ".zelk-write-fresh0").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // flock belongs to the open file description, so this lock also conflicts with a descriptor
    // that the kit opens itself in the same process.
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    // The three are AbC123, x1y2z3 and deep00, the last one three folders down. The locked file is
    // skipped and not counted.
    EXPECT_EQ(KitRemoveStaleWriteTemps(8), 3);
    // Only after the sweep: closing the descriptor drops the lock that marks the file as in use.
    close(held);
    EXPECT_FALSE(fs::exists(game_ / ".zelk-write-AbC123"));
    EXPECT_FALSE(fs::exists(game_ / "Save" / ".zelk-write-x1y2z3"));
    EXPECT_FALSE(fs::exists(game_ / "Data" / "a" / "b" / ".zelk-write-deep00"));
    EXPECT_TRUE(fs::exists(game_ / ".zelk-write-fresh0"));
    EXPECT_TRUE(fs::exists(game_ / ".zelk-write-toolong"));
    EXPECT_TRUE(fs::exists(game_ / "Save" / "Save01.sav"));
    EXPECT_TRUE(fs::exists(outside_ / ".zelk-write-out000"));
}

// A save killed by a second stop signal leaves its temporary file in the save
// folder. The next write into that folder removes it, however deep the folder
// lies (the start-up sweep goes only a few levels down); folders not written
// into keep theirs, and a writer under way keeps its own.
TEST_F(GameFolderTest, AWriteRemovesTheAbandonedTemporariesOfItsFolder) {
    // Eight folders down, each of them created by the first WriteHostFile below.
    const fs::path deep = game_ / "a" / "b" / "c" / "d" / "e" / "f" / "g" / "Save";
    WriteHostFile(deep / ".zelk-write-k1ll3d", "old");
    WriteHostFile(deep / ".zelk-write-fresh0", "new");    // another writer's, under way
    WriteHostFile(deep / ".zelk-write-toolong", "keep");  // not our name pattern
    WriteHostFile(game_ / "a" / ".zelk-write-other0", "old");  // a folder not written into
    const int held = open((deep / ".zelk-write-fresh0").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    // An ordinary write is the only trigger here; the sweep function is not called in this test.
    ASSERT_TRUE(KitWriteFileAtomic("a/b/c/d/e/f/g/Save/SaveData01.sav", "save"));
    close(held);
    EXPECT_EQ(ReadHostFile(deep / "SaveData01.sav"), "save");
    EXPECT_FALSE(fs::exists(deep / ".zelk-write-k1ll3d"));
    EXPECT_TRUE(fs::exists(deep / ".zelk-write-fresh0"));
    EXPECT_TRUE(fs::exists(deep / ".zelk-write-toolong"));
    EXPECT_TRUE(fs::exists(game_ / "a" / ".zelk-write-other0"));
    // Nothing else but the save and the kept two.
    EXPECT_EQ(std::distance(fs::directory_iterator(deep), fs::directory_iterator()), 3);
}

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test sits in a nested #if because a preprocessor without __has_feature could not
// parse it in the same condition as the defined() check.
#define ZELK_FILES_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// The macro that GCC sets. Defining the name twice with the same value is allowed, should both
// branches apply.
#define ZELK_FILES_TEST_ASAN 1
#endif

// A file of `size` bytes that takes no room on disk (all zeros).
void MakeSparseFile(const fs::path& p, uint64_t size) {
    fs::create_directories(p.parent_path());
    // resize_file needs an existing file, so an empty one is made first. Growing it then leaves a
    // hole that reads as zeros.
    std::ofstream(p, std::ios::binary).flush();
    fs::resize_file(p, size);
}

// An archive that announces a member of any size and counts what it is asked.
class ClaimingArchive : public KitArchiveSource {
public:
    bool ReadMember(const std::string& path, std::vector<uint8_t>* bytes) override {
        // Counts requests for unknown members too, so a count of 0 means that no read reached the
        // archive.
        ++reads;
        if (path != "Data/member.bin") return false;
        // Really allocates the announced size, so a read of the 1 TiB member below would be fatal.
        // The kit has to decide by MemberSize alone.
        bytes->assign(size_t(claimed), 'm');
        return true;
    }
    int64_t MemberSize(const std::string& path) override { return path == "Data/member.bin" ? claimed : -1; }
    int64_t claimed = 0;
    int reads = 0;
};

}  // namespace

TEST_F(GameFolderTest, WholeFileReadsStopAtTheCallersLimit) {
    WriteHostFile(game_ / "Data" / "hundred.bin", std::string(100, 'h'));
    MakeSparseFile(game_ / "Data" / "huge.bin", uint64_t{8} << 30);
    ClaimingArchive archive;
    KitSetArchiveSource(&archive);
    struct Case {
        const char* path;
        int64_t claimed;  // the archive's member size
        uint64_t limit;
        KitReadResult want;
        int64_t size;
        int archiveReads;
    };
    // The limit is inclusive: 100 bytes pass at 100 and fail at 99. The size is reported even when
    // the file is too large, so a message can name it. A refused path looks the same as a missing
    // file, with size -1.
    const Case cases[] = {
        {"Data/hundred.bin", 0, 100, KitReadResult::Ok, 100, 0},
        {"data/HUNDRED.bin", 0, 99, KitReadResult::TooLarge, 100, 0},
        {"Data/huge.bin", 0, uint64_t{1} << 30, KitReadResult::TooLarge, int64_t{8} << 30, 0},
        {"Data/member.bin", 64, 64, KitReadResult::Ok, 64, 1},
        {"Data/member.bin", 65, 64, KitReadResult::TooLarge, 65, 0},  // refused by its size, never read
        {"Data/member.bin", int64_t{1} << 40, 1 << 20, KitReadResult::TooLarge, int64_t{1} << 40, 0},
        {"Data/none.bin", 0, 100, KitReadResult::Missing, -1, 0},
        {"../outside/secret.txt", 0, 100, KitReadResult::Missing, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " limit " + std::to_string(c.limit));
        archive.claimed = c.claimed;
        archive.reads = 0;
        // Starts out filled, so the size check below also proves that a failed read empties the
        // vector instead of leaving old data in it.
        std::vector<uint8_t> bytes = {1, 2, 3};
        int64_t size = 0;
        EXPECT_EQ(KitReadWholeFileStatus(c.path, &bytes, c.limit, &size), c.want);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(bytes.size(), c.want == KitReadResult::Ok ? size_t(c.size) : 0u);
        EXPECT_EQ(archive.reads, c.archiveReads);
        std::string text;
        // Comes after the count check, because this second read asks the archive again.
        EXPECT_EQ(KitReadWholeFile(c.path, &text, c.limit), c.want == KitReadResult::Ok);
    }
    EXPECT_EQ(KitFileTooLargeText("Data/huge.bin", int64_t{8} << 30, 1 << 20),
              "Data/huge.bin is too large to load.\nThe file holds 8589934592 bytes; at most 1048576 bytes are read.");
}

TEST_F(GameFolderTest, LargeFilesAreRefusedOrCopiedWithinBoundedMemory) {
#ifdef ZELK_FILES_TEST_ASAN
    GTEST_SKIP() << "the sanitizer's allocator ends the process on a refused allocation";
#endif
    // 1 GiB that takes no disk: the read is refused by its size within 32 MiB
    // of memory, and a 48 MiB file copies in steps within the same room.
    MakeSparseFile(game_ / "Data" / "huge.bin", uint64_t{1} << 30);
    MakeSparseFile(game_ / "Data" / "big.bin", uint64_t{48} << 20);
    WriteHostFile(game_ / "Data" / "tail.bin", "tail");
    {
        std::fstream f(game_ / "Data" / "big.bin", std::ios::in | std::ios::out | std::ios::binary);
        // The last four bytes of the file: 50331648 - 4. Opening with in and out together keeps
        // the file from being truncated, so its size stays the same.
        f.seekp((48 << 20) - 4);
        f << "end!";
    }
    // The statement runs in a child process, so the memory limit ends with it. The file it copies
    // stays on disk, where the parent checks it below.
    EXPECT_EXIT(
        {
            zelktest::LimitMemoryTo(32ull << 20);
            std::vector<uint8_t> bytes;
            const bool refused =
                KitReadWholeFileStatus("Data/huge.bin", &bytes, 16 << 20) == KitReadResult::TooLarge;
            const bool copied = KitCopyFile("Data/big.bin", "Data/copy.bin", true);
            std::_Exit(refused && copied ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(fs::file_size(game_ / "Data" / "copy.bin"), uint64_t{48} << 20);
    std::ifstream in(game_ / "Data" / "copy.bin", std::ios::binary);
    // Nearly all of the file is zeros, so the marker at the very end shows that the last step of
    // the copy was written and in the right place.
    in.seekg((48 << 20) - 4);
    std::string end(4, '\0');
    in.read(end.data(), 4);
    EXPECT_EQ(end, "end!");
    // Copies of a short file and of nothing at all.
    EXPECT_TRUE(KitCopyFile("Data/tail.bin", "Data/tail2.bin", true));
    EXPECT_EQ(ReadHostFile(game_ / "Data" / "tail2.bin"), "tail");
    EXPECT_FALSE(KitCopyFile("Data/none.bin", "Data/none2.bin", true));
    // A failed copy must not leave an empty target behind.
    EXPECT_FALSE(fs::exists(game_ / "Data" / "none2.bin"));
    EXPECT_FALSE(KitCopyFile("Data/tail.bin", "Data/tail2.bin", false));  // no replacing when told so
}

}  // namespace ZELK_TEST_FILE
