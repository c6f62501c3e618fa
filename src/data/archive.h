// `.zelk` archives: the reader that serves a game's packed files (layout in
// docs/formats.md), the writer that packs a folder, and the mount that hands
// the game folder's archives to the platform's file access.
//
// The reader checks the whole directory when it opens an archive (counts,
// names, ranges, sizes, the directory's CRC-32) before it allocates anything a
// count asks for, and checks every member again when it is read (the LZ
// stream must produce exactly the stated size, the CRC-32 must match; a stored
// member whose CRC-32 matched once is later checked for its bounds only).
// Members are looked up case-insensitively; no name can leave the archive.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/kit_file.h"

inline constexpr uint32_t kZelkVersion = 1;
inline constexpr size_t kZelkHeaderSize = 32;
inline constexpr size_t kZelkEntrySize = 40;
inline constexpr uint64_t kZelkMaxMemberSize = uint64_t{1} << 30;

enum class ZelkError {
    None = 0,
    Missing,        // the file cannot be opened
    Truncated,      // shorter than its header or directory says
    BadMagic,
    NewerVersion,
    BadFlags,
    BadDirectory,   // counts, reserved fields or the directory's CRC-32
    BadName,        // empty, "..", ".", absolute, "\", ":" or NUL
    DuplicateName,
    BadRange,       // a member outside the data area
    Overlap,        // two members share bytes
    BadSize,        // absurd sizes for the member's method
    BadMethod,
    BadMember,      // a member's bytes do not decode to its size and CRC-32
    NoMemory,       // the bytes of a member could not be allocated
    TooManyFiles,   // the archive could not be opened: the open-file limit was reached
};
const char* ZelkErrorName(ZelkError e);

class ZelkArchive {
public:
    struct Entry {
        std::string name;  // as stored ("Data/x.png" style, "/"-separated)
        uint64_t offset = 0;
        uint64_t stored = 0;
        uint64_t size = 0;
        uint32_t crc = 0;
        uint32_t method = 0;  // 0 stored, 1 LZ
    };
    // Reads `size` bytes at `offset` of the archive; false on failure.
    using ReadAt = bool (*)(void* context, uint64_t offset, void* buffer, uint64_t size);

    // One member opened for reading. Its size is known at once; its bytes are
    // read only as far as a read asks: a stored member straight from the
    // archive, an LZ member decoded from its start up to the furthest byte
    // asked for (kept for later reads). So a caller checks its own size limit
    // before anything is decoded, and the start of a large member costs only
    // its start. The CRC-32 is checked once the whole member has been produced
    // (a stored member: on its first read, in bounded steps). The reader of a
    // game file holds the archive file open while it lives.
    class Member {
    public:
        ~Member();
        uint64_t Size() const { return entry_->size; }
        // Exactly n bytes at offset. BadMember when the member fails its checks
        // (every later read fails too), NoMemory when its bytes cannot be
        // allocated, BadRange outside the member.
        ZelkError ReadAt(uint64_t offset, void* buffer, uint64_t n);

    private:
        friend class ZelkArchive;
        Member() = default;
        const ZelkArchive* archive_ = nullptr;
        const Entry* entry_ = nullptr;
        int index_ = 0;
        int handle_ = 0;  // the archive file, for a game file's archive
        ZelkError failed_ = ZelkError::None;
        std::vector<uint8_t> packed_;   // an LZ member's stream, read on first use
        std::vector<uint8_t> decoded_;  // what was decoded so far (its size is the room)
        size_t inPos_ = 0, outPos_ = 0;
        bool RawRead(uint64_t offset, void* buffer, uint64_t n) const;
        ZelkError Fail(ZelkError e) { return failed_ = e; }
    };

    // Opens an archive through a reader over fileSize bytes (the context must
    // outlive the archive). Null and *error set when the archive is damaged.
    static std::unique_ptr<ZelkArchive> Open(ReadAt read, void* context, uint64_t fileSize, ZelkError* error);
    // An archive held in memory (tests, fuzzing).
    static std::unique_ptr<ZelkArchive> OpenMemory(std::vector<uint8_t> bytes, ZelkError* error);
    // An archive file of the game folder, read through the platform's file access.
    static std::unique_ptr<ZelkArchive> OpenGameFile(std::string_view gamePath, ZelkError* error);
    ~ZelkArchive();

    // The entry number of a name (matched case-insensitively), -1 when absent.
    int Find(std::string_view name) const;
    const std::vector<Entry>& Entries() const { return entries_; }
    // The member's bytes into *out. BadMember when they fail their checks,
    // NoMemory when they cannot be allocated.
    ZelkError Read(int index, std::vector<uint8_t>* out) const;
    // Opens a member for reading (see Member); null and *error when the index is
    // out of range or the archive file cannot be opened again.
    std::unique_ptr<Member> OpenMember(int index, ZelkError* error) const;

private:
    ZelkArchive() = default;
    ReadAt read_ = nullptr;
    void* context_ = nullptr;
    std::vector<uint8_t> memory_;  // OpenMemory's bytes
    // OpenGameFile's archive file. It is not kept open: each read opens it (an
    // open Member keeps its own handle), so a game with many archives never
    // holds more files open than it reads.
    std::string gamePath_;
    static bool GameFileReadAt(void* context, uint64_t offset, void* buffer, uint64_t size);
    std::vector<Entry> entries_;
    std::unordered_map<std::string, int> byFoldedName_;
    std::unique_ptr<std::atomic<bool>[]> verified_;  // per entry: its CRC-32 matched once
};

// ---- writing ----------------------------------------------------------------------

struct ZelkInput {
    std::string name;  // "/"-separated, relative
    std::string hostPath;  // read from this file when bytes is empty and hostPath is set
    std::vector<uint8_t> bytes;
};
// Packs the inputs into an archive file at hostPath (written to a temporary file
// and renamed). Each member is LZ-compressed when that saves at least a tenth,
// else stored; with compress false every member is stored. False and *error on
// failure (a bad or duplicate name, an unreadable input, a write error).
bool WriteZelkArchive(const std::string& hostPath, const std::vector<ZelkInput>& inputs, bool compress,
                      std::string* error);
// Packs every file under a host folder (names relative to it, sorted).
bool PackFolderToZelk(const std::string& hostFolder, const std::string& hostArchive, bool compress,
                      std::string* error);

// ---- the game's archives ----------------------------------------------------------------

// Mounts every "NAME.zelk" in the game folder and in its "Data/" folder: the
// archive serves the paths below "NAME/" (beside it). A damaged archive is
// refused with a message box and not mounted. Installs itself as the kit's
// archive source; returns the number mounted. Unmount removes them all.
int MountGameArchives();
void UnmountGameArchives();
