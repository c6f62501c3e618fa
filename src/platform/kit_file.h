// Game-folder file access: the one path guard, the kit's file handles and
// searches, and the file operations every subsystem uses.
//
// Paths. Every path given here names a place inside the game folder. It is
// either relative (to the kit's current folder, which is the game folder
// unless KitSetCurrentDirectory moved it to a folder inside it) or the full
// text GameFolder() + name. "\" and "/" both separate. The guard refuses empty
// names, NUL bytes, other absolute paths, drive letters ("C:"), UNC prefixes
// ("\\host"), and every path whose lexical normalisation climbs above the game
// folder ("a/../../x"); a "../" that stays inside ("Data/../x") is fine.
// Symbolic links that lead out of the game folder are never followed. Each
// component is matched exactly first, then case-insensitively (ASCII letters,
// Latin-1 and full-width Latin letters; the folder listings are cached and
// refreshed on a miss), so games authored on a case-insensitive file system
// find their files. A refused path behaves like a missing file.
//
// These calls work without KitInit (start-up reads Game.ini before the kit
// starts); they only need SetGameFolder. They are safe from any thread.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// ---- the game folder -----------------------------------------------------------

// Sets the folder the game runs in (made absolute; a trailing "/" is added),
// resets the current folder to it and empties the lookup cache. Returns false
// (and changes nothing) when the folder does not exist.
bool SetGameFolder(std::string_view folder);
// The game folder, absolute, with its trailing "/" ("" before SetGameFolder).
const std::string& GameFolder();

// ---- the path guard --------------------------------------------------------------

enum class KitPathError {
    None = 0,
    NoGameFolder,   // SetGameFolder was not called
    Empty,          // "" (or only separators after the game-folder prefix was removed)
    Nul,            // a NUL byte in the name
    Absolute,       // an absolute path outside the game folder, "\\host\share", "C:..."
    Climbs,         // normalises to a place above the game folder
    LeavesFolder,   // a symbolic link on the way leads out of the game folder
};

struct KitResolvedPath {
    std::string relative;  // normalised, "/"-separated, relative to the game folder ("" = the folder itself)
    std::string host;      // the path to hand to the OS (existing components in their real letter case)
    bool exists = false;   // the whole path names an existing entry
};

// Resolves a game path as described above. Returns None and fills out, or the refusal.
KitPathError KitResolveGamePath(std::string_view path, KitResolvedPath* out);
// True when the path passes the guard.
bool KitIsPathInsideGameFolder(std::string_view path);

// ---- archives --------------------------------------------------------------------

// The archive layer serves game files from packed archives. When a source is
// installed, KitOpenFileRead, KitGetFileSizeByPath, KitReadWholeFile and
// KitFileExists ask it (with the normalised relative path) for every file the
// folder does not hold: a loose file in the game folder wins over an archived
// one, so a patched file can be dropped next to the archive.
// A member opened for reading: its size is known at once, its bytes are read
// (and decoded) only as far as reads ask, so a caller can check its own size
// limit before anything is decoded.
class KitArchiveMember {
public:
    virtual ~KitArchiveMember() = default;
    virtual int64_t Size() const = 0;
    // Exactly size bytes at offset; false when the member fails its checks or
    // its bytes cannot be allocated.
    virtual bool ReadAt(uint64_t offset, void* buffer, uint64_t size) = 0;
};

struct KitFindData;

class KitArchiveSource {
public:
    virtual ~KitArchiveSource() = default;
    // Opens a member for a file handle (KitOpenFileRead), null when the archives
    // do not hold it. The default reads the whole member with ReadMember.
    virtual std::unique_ptr<KitArchiveMember> OpenMember(const std::string& relativePath);
    // The bytes of the member named by a normalised relative path ("Data/x.png"),
    // matched case-insensitively; false when the archives do not hold it.
    virtual bool ReadMember(const std::string& relativePath, std::vector<uint8_t>* bytes) = 0;
    // The member's size, or -1 when the archives do not hold it.
    virtual int64_t MemberSize(const std::string& relativePath) = 0;
    // The entries directly inside a folder of the archives (a normalised
    // relative path with a trailing "/", or "" for the game folder): member
    // files with their sizes, and the folders that hold members below it. The
    // default holds none.
    virtual void ListMembers(const std::string& relativeFolder, std::vector<KitFindData>* entries);
};
// Installs (or, with null, removes) the archive source. The kit does not own it;
// it must outlive its installation.
void KitSetArchiveSource(KitArchiveSource* source);

// ---- file handles (KitHandleKind::File) ------------------------------------------

// Opens a game file for reading: the folder first, then the archives. Returns a
// handle, or 0 when the file is found in neither (also for a refused path).
// Release with KitDeleteHandle.
int KitOpenFileRead(std::string_view path);
// Reads up to size bytes at the handle's position; returns the number read
// (0 at the end), or -1 for an invalid handle or a read error.
int64_t KitReadFile(void* buffer, int64_t size, int handle);
// The file's size in bytes, or -1 for an invalid handle.
int64_t KitGetFileSize(int handle);
// Position in bytes; origin 0 from the start, 1 from the position, 2 from the
// end. Returns 0, or -1 (position unchanged) for an invalid handle or a
// position outside 0..size.
int KitSeekFile(int handle, int64_t offset, int origin);
int64_t KitTellFile(int handle);
// Reads exactly size bytes at offset without moving the handle's position; safe
// to call from several threads on one handle. False for an invalid handle, a
// range outside the file or a read error.
bool KitReadFileAt(int handle, uint64_t offset, void* buffer, uint64_t size);
bool KitIsFileEnd(int handle);
// The size of a game file (folder first, then archives), or -1 when it is missing or refused.
int64_t KitGetFileSizeByPath(std::string_view path);

// Why a whole-file read failed.
enum class KitReadResult {
    Ok,
    Missing,     // found neither in the folder nor in an archive (or a refused path)
    TooLarge,    // larger than the caller's limit; nothing was read or decoded
    NoMemory,    // the bytes could not be allocated
    Unreadable,  // a read error, or an archive member that fails its checks
};
// The whole file (folder first, then archives), at most maxBytes of it. The
// size is checked before anything is allocated or read: a loose file's from
// the file system, an archive member's from its archive's directory (so a
// member is never decoded past the limit). A loose file that grows past the
// limit while it is read is refused too. *size (when given) receives the size
// found, -1 when the file is missing. bytes is empty unless the read is Ok.
KitReadResult KitReadWholeFileStatus(std::string_view path, std::vector<uint8_t>* bytes, uint64_t maxBytes,
                                     int64_t* size = nullptr);
// The same, true only for Ok. Readers of game data name the limit that suits
// what they read; the default is the largest archive member (for tools and tests).
inline constexpr uint64_t kKitMaxWholeFileBytes = uint64_t{1} << 30;
bool KitReadWholeFile(std::string_view path, std::vector<uint8_t>* bytes, uint64_t maxBytes = kKitMaxWholeFileBytes);
bool KitReadWholeFile(std::string_view path, std::string* bytes, uint64_t maxBytes = kKitMaxWholeFileBytes);
// The message of a file refused as too large: "NAME is too large to load." and
// a second line with its size and the limit.
std::string KitFileTooLargeText(std::string_view name, int64_t size, uint64_t maxBytes);

// ---- searches (KitHandleKind::FindFile) -------------------------------------------

// One entry of a search or listing. Times are Windows file times (100 ns units
// since 1601-01-01 UTC), 0 when unknown.
struct KitFindData {
    std::string name;       // the entry's own name, UTF-8
    bool isFolder = false;  // of the entry a link leads to, for a link
    bool isLink = false;    // a symbolic link (one that stays inside the game folder)
    int64_t size = 0;       // 0 for folders
    int64_t creationTime = 0;
    int64_t lastAccessTime = 0;
    int64_t lastWriteTime = 0;
};

// Searches the folder part of pattern for entries whose name matches its last
// component: "*" any run of characters, "?" exactly one character, letters
// matched case-insensitively; "*.*" matches every name. Wildcards count only
// in the last component. Without wildcards the named entry itself is found
// (a folder too). "." and ".." are never reported; symbolic links that lead
// out of the game folder are skipped. Returns a search handle with the first
// entry in *data, or -1 when nothing matches.
int KitFindFirstFile(std::string_view pattern, KitFindData* data);
// The next entry: 0, or -1 when there is none (or the handle is invalid).
int KitFindNextFile(int handle, KitFindData* data);
// Closes the search (KitDeleteHandle does the same). 0, or -1 for an invalid handle.
int KitFindClose(int handle);
// Every entry of a folder that matches a pattern ("*" for all), sorted by name
// (byte order). False when the folder is missing or refused.
bool KitListFolder(std::string_view folder, std::string_view pattern, std::vector<KitFindData>* entries);
// KitListFolder for a folder of the game: the folder's entries and then the
// entries the archives hold in it and the folder does not (a loose file wins,
// names compared as the lookup folds them), sorted by name. False when neither
// the folder nor the archives hold it.
bool KitListGameFolder(std::string_view folder, std::string_view pattern, std::vector<KitFindData>* entries);
// The wildcard rule on its own.
bool KitWildcardMatch(std::string_view pattern, std::string_view name);
// The case folding the lookup uses for file names (ASCII, Latin-1, full-width
// Latin, Greek and Cyrillic capitals become small letters).
std::string KitFoldFileName(std::string_view name);

// ---- the current folder --------------------------------------------------------------

// The process never changes its working directory: the kit keeps a current
// folder of its own, always inside the game folder, against which relative
// paths are resolved.
// The current folder, absolute, without a trailing "/".
std::string KitGetCurrentDirectory();
// Sets the current folder (relative to the current one, or a full path inside
// the game folder). 0, or -1 (unchanged) when the folder is missing or refused.
int KitSetCurrentDirectory(std::string_view path);

// ---- queries ------------------------------------------------------------------------------

bool KitFileExists(std::string_view path);    // any entry: file or folder (archives too)
bool KitIsFolder(std::string_view path);
// Last-write time as a Windows file time (never 0 for an existing entry), 0
// when the entry is missing or refused.
int64_t KitGetFileWriteTime(std::string_view path);
// Bytes free for this program on the game folder's file system (0 when unknown).
int64_t KitGetFreeDiskSpace();
// Memory the system can still give this program, in bytes (MemAvailable);
// 0 when unknown.
uint64_t KitGetAvailableMemory();
// Gives the memory the allocator holds free back to the system, so that the
// measures above count it again (glibc keeps freed blocks otherwise).
void KitReturnFreeMemory();
// Bytes the allocator holds free inside the process's address space: memory a
// new allocation takes without growing it (0 when unknown).
uint64_t KitAllocatorFreeBytes();

// ---- writing ---------------------------------------------------------------------------

// Replaces (or creates) a file atomically: the bytes go to a temporary file in
// the same folder, every write is checked, the file is flushed to disk and
// renamed over the target. On any failure the old file is left as it was, the
// temporary file is removed and false is returned, with the system's reason in
// errno (0 for a path the guard refused). The folder must exist.
bool KitWriteFileAtomic(std::string_view path, std::string_view bytes);

// The same replace written piece by piece, for a file made while it is written
// (a save compressed as its body is built): Begin opens the temporary file in
// the target's folder, Append adds bytes at its end, WriteAt fills in bytes
// written before (a header known only at the end), Commit flushes the file (fsync),
// renames it over the target and syncs the folder. Every step is checked;
// after a failure every later step fails too. A file not committed (a failed
// step, Abort, or destruction) is removed and the old file stays as it was.
class KitAtomicFile {
public:
    KitAtomicFile() = default;
    ~KitAtomicFile() { Abort(); }
    KitAtomicFile(const KitAtomicFile&) = delete;
    KitAtomicFile& operator=(const KitAtomicFile&) = delete;

    // noReplace: an existing target is kept and the replace fails (at Begin
    // when it exists already, at Commit when it appeared meanwhile). The
    // target's folder must exist; a folder in the target's place fails.
    bool Begin(std::string_view path, bool noReplace = false);
    bool Append(const void* bytes, size_t n);
    bool WriteAt(uint64_t offset, const void* bytes, size_t n);
    bool Commit();
    void Abort();
    // Bytes appended so far.
    uint64_t Size() const { return size_; }
    // The system's error number of the failed step (0 when none or when the
    // path was refused): ENOSPC or EDQUOT mean the disk is full.
    int Error() const { return error_; }

private:
    bool Fail(int error);
    std::string temp_, target_, folder_;
    int fd_ = -1;
    bool failed_ = false, noReplace_ = false;
    uint64_t size_ = 0;
    int error_ = 0;
};
// Appends bytes to a file (created when missing). False when any byte failed.
bool KitAppendFile(std::string_view path, std::string_view bytes);
// Removes the temporary files that interrupted atomic writes left (".zelk-write-"
// and six characters) in the game folder and its folders down to depth levels.
// A writer holds a lock on its temporary file, so one still being written (by
// another player on the same folder) stays. Links are not followed. Returns how
// many went. (An atomic write also sweeps its own folder this way, the first
// time the process writes there, whatever its depth.)
int KitRemoveStaleWriteTemps(int depth);
// Renames a file or folder; never replaces an existing target. False when the
// target exists, the source is missing, or either path is refused.
bool KitRenameNoReplace(std::string_view from, std::string_view to);
// Copies a file; with overwrite an existing target is replaced atomically.
bool KitCopyFile(std::string_view from, std::string_view to, bool overwrite);
// Deletes a file (not a folder). False when missing or refused.
bool KitDeleteFile(std::string_view path);
// Removes an empty folder. False when missing, not empty or refused.
bool KitRemoveFolder(std::string_view path);
// Creates one folder (its parent must exist). True when it exists afterwards.
bool KitCreateFolder(std::string_view path);
// Creates a folder and every missing parent. True when it exists afterwards.
bool KitCreateFolders(std::string_view path);

// ---- test hooks -------------------------------------------------------------------------

// Makes an atomic replace (or copy) fail at the given step, as a full disk or
// a failing rename would: the step's first occurrence, or with `skip` the one
// after `skip` occurrences that pass (Write counts every Append and WriteAt of
// KitAtomicFile). Cleared after it fired once; KitFileFaultPending tells
// whether it has not fired yet. NoSpace: a write finds the disk full. Append
// and AppendPartly fail a KitAppendFile: before it opens the file (nothing
// made or written), or after half the bytes.
enum class KitFileFault { None, Open, Write, Sync, Rename, NoSpace, Append, AppendPartly };
void KitInjectFileFault(KitFileFault fault, int skip = 0);
bool KitFileFaultPending();
