// Game-folder file operations on top of the path guard: read handles, searches,
// queries and the checked, atomic writers.
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <new>
#include <unordered_set>

#include "platform/files_internal.h"
#include "platform/handle_table.h"
#include "platform/kit_file.h"
#include "platform/kit_handles.h"

namespace {

// Not owned: nothing here frees the source, so it must outlive the calls that use it. Each user
// loads the pointer once into a local and tests it for null, so a change in between cannot split
// one call across two sources.
std::atomic<KitArchiveSource*> g_archive{nullptr};
std::atomic<int> g_fault{static_cast<int>(KitFileFault::None)};
// Matching calls to let pass before the fault fires. With 2, the first two calls of FaultAt for
// the armed fault return false and the third takes it.
std::atomic<int> g_faultSkip{0};

// A file opened for reading: an open descriptor for a loose file, or the bytes
// of an archive member.
class FileObject : public kithandle::Object {
public:
    // Closing here ties the descriptor to the object's life: KitOpenFileRead can return early
    // without closing by hand. An archive member has fd -1 and frees itself.
    ~FileObject() override {
        if (fd >= 0) close(fd);
    }
    int fd = -1;
    std::unique_ptr<KitArchiveMember> member;  // an archive member, read on demand
    int64_t size = 0;
    // Only KitReadFile and KitSeekFile move this; KitReadFileAt takes its own offset and leaves it
    // alone.
    int64_t pos = 0;
};

// A search is a snapshot: KitFindFirstFile stores the whole listing, and next is the index of the
// entry KitFindNextFile hands out. Files that come or go later do not change a running search.
class FindObject : public kithandle::Object {
public:
    std::vector<KitFindData> entries;
    size_t next = 0;
};

// True only means the path is allowed. The file may still be absent, so callers test r.exists, and
// those that must not act on the game folder itself also test r.relative for being empty.
bool Resolve(std::string_view path, KitResolvedPath* r) {
    return KitResolveGamePath(path, r) == KitPathError::None;
}

// Takes the injected fault when it is the given one and its skip count has run out.
bool FaultAt(KitFileFault fault) {
    // Tested before the counter, so calls for other faults do not use up the skip count.
    if (g_fault.load() != static_cast<int>(fault)) return false;
    if (g_faultSkip.fetch_sub(1) > 0) return false;
    int expected = static_cast<int>(fault);
    // The exchange lets a single thread take the fault when several arrive together, and disarms
    // it, so one injection causes one failure.
    return g_fault.compare_exchange_strong(expected, static_cast<int>(KitFileFault::None));
}

// O_NOFOLLOW makes the open fail when the last component is a link, and O_CLOEXEC keeps the
// descriptor from programs started later. The mode matters only together with O_CREAT.
int OpenNoFollow(const std::string& host, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = open(host.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Opens a file for reading without blocking on what is not a regular file (a
// named pipe or a device put in place of a data file would block the open or
// every read); only a regular file is kept. -1 for anything else.
int OpenRegularForRead(const std::string& host) {
    int fd = OpenNoFollow(host, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st;
    // Asked of the open descriptor rather than the path, so the answer is about the very file that
    // will be read even if the name is replaced meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    int fl = fcntl(fd, F_GETFL);
    // The flag was needed for the open alone; the descriptor is handed out in ordinary blocking
    // mode.
    if (fl != -1) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

// write may take fewer bytes than asked, so the loop advances by what was taken. On false, part of
// the data may already be in the file. A result of zero counts as failure, as retrying it could
// loop forever.
bool WriteAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (w == 0) return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Reads a regular file whole, at most maxBytes: its size is checked before the
// buffer is allocated, and a file that grows past the limit meanwhile is refused.
KitReadResult ReadFromFd(int fd, std::vector<uint8_t>* out, uint64_t maxBytes, int64_t* sizeOut) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return KitReadResult::Unreadable;
    if (sizeOut) *sizeOut = static_cast<int64_t>(st.st_size);
    if (static_cast<uint64_t>(st.st_size) > maxBytes) return KitReadResult::TooLarge;
    out->clear();
    try {
        if (st.st_size > 0) out->reserve(static_cast<size_t>(st.st_size));
        // Reads until end of file instead of trusting st_size, which is only a hint for the
        // reservation: the file may grow or shrink in the meantime.
        uint8_t buffer[65536];
        for (;;) {
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR) continue;
                return KitReadResult::Unreadable;
            }
            if (n == 0) break;
            // out never holds more than maxBytes, so the subtraction cannot wrap. With a limit of
            // 100000 and 65536 bytes held, a further 40000 exceeds the remaining 34464 and is
            // refused; the size reported is then 105536.
            if (static_cast<uint64_t>(n) > maxBytes - out->size()) {
                if (sizeOut) *sizeOut = static_cast<int64_t>(out->size()) + n;
                return KitReadResult::TooLarge;
            }
            out->insert(out->end(), buffer, buffer + n);
        }
    } catch (const std::bad_alloc&) {
        return KitReadResult::NoMemory;
    }
    if (sizeOut) *sizeOut = static_cast<int64_t>(out->size());
    return KitReadResult::Ok;
}

// lstat looks at the entry itself to learn whether it is a link; the size, times and folder flag
// of a link then come from its target. False makes ListHost leave the entry out, as for a dangling
// link or one that LinkStaysInside refuses.
bool FillFindData(const std::string& host, const std::string& name, KitFindData* data) {
    struct stat st;
    if (lstat(host.c_str(), &st) != 0) return false;
    std::string target = host;
    data->isLink = S_ISLNK(st.st_mode);
    if (data->isLink) {
        if (!kitfiles::LinkStaysInside(host, &target) || stat(target.c_str(), &st) != 0) return false;
    }
    data->name = name;
    data->isFolder = S_ISDIR(st.st_mode);
    data->size = data->isFolder ? 0 : static_cast<int64_t>(st.st_size);
    data->lastWriteTime = kitfiles::ToFileTime(st.st_mtim);
    data->lastAccessTime = kitfiles::ToFileTime(st.st_atim);
    // The inode change time serves as the creation time unless statx supplies a real one below.
    data->creationTime = kitfiles::ToFileTime(st.st_ctim);
    struct statx sx;
    // Success of the call is not enough: a file system that records no birth time leaves the bit
    // out of stx_mask.
    if (statx(AT_FDCWD, target.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
        struct timespec ts;
        ts.tv_sec = sx.stx_btime.tv_sec;
        ts.tv_nsec = sx.stx_btime.tv_nsec;
        data->creationTime = kitfiles::ToFileTime(ts);
    }
    return true;
}

// Names are collected and sorted first, as readdir gives them in no useful order. An entry that
// vanishes before FillFindData reaches it is dropped. The result is false only when the folder
// cannot be opened; no match still gives true with an empty list.
bool ListHost(const std::string& host, std::string_view pattern, std::vector<KitFindData>* entries) {
    DIR* d = opendir(host.c_str());
    if (!d) return false;
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (KitWildcardMatch(pattern, name)) names.push_back(std::move(name));
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    entries->clear();
    for (const auto& name : names) {
        KitFindData data;
        if (FillFindData(host + "/" + name, name, &data)) entries->push_back(std::move(data));
    }
    return true;
}

bool RenameNoReplaceHost(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // These two mean the flag or the call itself is not supported. Another error, such as EEXIST
    // for a taken name, is the final answer and must not reach the fallback.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a hard link never replaces either.
    struct stat st;
    if (lstat(to.c_str(), &st) == 0) return false;
    if (lstat(from.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) return rename(from.c_str(), to.c_str()) == 0;
    if (link(from.c_str(), to.c_str()) != 0) return false;
    unlink(from.c_str());
    return true;
}

// Flushing the folder makes the new name itself last through a power loss; fsync on the file
// covers only its contents. Failure is ignored, since the rename has already taken place.
void SyncFolder(const std::string& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// The atomic writer in one piece (KitWriteFileAtomic, KitCopyFile).
// On failure errno holds the system's reason (0 for a refused path).
bool WriteAtomic(std::string_view path, std::string_view bytes, bool noReplace) {
    int error = 0;
    {
        // The inner scope ends the file's life before errno is set, so clean-up calls made by its
        // destructor cannot overwrite the reason.
        KitAtomicFile file;
        if (file.Begin(path, noReplace) && file.Append(bytes.data(), bytes.size()) && file.Commit()) return true;
        error = file.Error();
    }
    errno = error;
    return false;
}

}  // namespace

// ---- archives -------------------------------------------------------------------------

void KitSetArchiveSource(KitArchiveSource* source) { g_archive.store(source); }

namespace {

// An archive member held decoded in memory, for a source that can only deliver members whole
// through ReadMember.
class WholeMember : public KitArchiveMember {
public:
    std::vector<uint8_t> bytes;
    int64_t Size() const override { return static_cast<int64_t>(bytes.size()); }
    bool ReadAt(uint64_t offset, void* buffer, uint64_t size) override {
        // Compared in two steps so that offset + size cannot overflow. With 10 bytes, offset 8 and
        // size 3 fails because only 2 remain, while offset 10 and size 0 succeeds.
        if (offset > bytes.size() || size > bytes.size() - offset) return false;
        if (size > 0) std::memcpy(buffer, bytes.data() + offset, static_cast<size_t>(size));
        return true;
    }
};

}  // namespace

// Decodes the whole member at once, so the later ReadAt calls are plain copies; the price is that
// its full size stays in memory while the handle is open. Null when ReadMember fails.
std::unique_ptr<KitArchiveMember> KitArchiveSource::OpenMember(const std::string& relativePath) {
    auto m = std::make_unique<WholeMember>();
    if (!ReadMember(relativePath, &m->bytes)) return nullptr;
    return m;
}

// Adds nothing, so with this body KitListGameFolder sees no packed entries and returns the loose
// ones alone.
void KitArchiveSource::ListMembers(const std::string&, std::vector<KitFindData>*) {}

// ---- read handles ---------------------------------------------------------------------

int KitOpenFileRead(std::string_view path) {
    KitResolvedPath r;
    if (!Resolve(path, &r)) return 0;
    auto obj = std::make_unique<FileObject>();
    // A loose file wins; the archives serve what the folder does not hold.
    if (r.exists) obj->fd = OpenRegularForRead(r.host);
    struct stat st;
    if (obj->fd >= 0 && fstat(obj->fd, &st) == 0) {
        obj->size = static_cast<int64_t>(st.st_size);
    } else {
        // Reached when the path is absent and also when what is there could not be opened as a
        // regular file, such as a folder or a pipe.
        KitArchiveSource* archive = g_archive.load();
        if (!archive || r.relative.empty()) return 0;
        if (obj->fd >= 0) close(obj->fd);
        // A member is marked by fd -1, which also keeps the destructor from closing the same
        // descriptor again.
        obj->fd = -1;
        obj->member = archive->OpenMember(r.relative);
        if (!obj->member) return 0;
        obj->size = obj->member->Size();
    }
    // Ownership passes to the handle table here; before this point each return destroys the object
    // and closes its file.
    int h = kithandle::Add(KitHandleKind::File, std::move(obj));
    return h > 0 ? h : 0;
}

// All or nothing: the range must lie inside the size noted at opening, and a partly filled buffer
// is reported as false. The handle's position is neither used nor moved, so calls may come in
// random order.
bool KitReadFileAt(int handle, uint64_t offset, void* buffer, uint64_t size) {
    auto* f = kithandle::FindAs<FileObject>(handle, KitHandleKind::File);
    if (!f || (!buffer && size > 0)) return false;
    const uint64_t fileSize = static_cast<uint64_t>(std::max<int64_t>(0, f->size));
    if (offset > fileSize || size > fileSize - offset) return false;
    if (f->member) return size == 0 || f->member->ReadAt(offset, buffer, size);
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t done = 0;
    while (done < size) {
        // pread may return less than asked, and Linux caps one transfer just below 2 GiB, so large
        // reads go in steps of at most 1 GiB.
        ssize_t n = pread(f->fd, out + done, static_cast<size_t>(std::min<uint64_t>(size - done, 1u << 30)),
                          static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // End of file before the range is filled means the file shrank after it was opened.
        if (n == 0) return false;
        done += static_cast<uint64_t>(n);
    }
    return true;
}

// Reads from the current position and returns the number of bytes, which is smaller than asked at
// the end and 0 once there. A member of 10 bytes at position 8 gives 2 for a request of 5.
int64_t KitReadFile(void* buffer, int64_t size, int handle) {
    auto* f = kithandle::FindAs<FileObject>(handle, KitHandleKind::File);
    if (!f || size < 0 || (!buffer && size > 0)) return -1;
    // Used for members only; the loose file below is read up to its present end, whatever size was
    // noted at opening.
    int64_t want = std::min(size, std::max<int64_t>(0, f->size - f->pos));
    if (f->member) {
        if (want > 0 && !f->member->ReadAt(static_cast<uint64_t>(f->pos), buffer, static_cast<uint64_t>(want)))
            return -1;
        f->pos += want;
        return want;
    }
    // A loose file may change size while open: read what is there.
    int64_t done = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (done < size) {
        ssize_t n = pread(f->fd, out + done, static_cast<size_t>(std::min<int64_t>(size - done, 1 << 30)),
                          static_cast<off_t>(f->pos + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            // The position stays where it was, although the front of the buffer may already be
            // overwritten.
            return -1;
        }
        if (n == 0) break;
        done += n;
    }
    f->pos += done;
    return done;
}

// The size noted at opening; it does not follow a loose file that grows or shrinks afterwards. -1
// for an unknown handle.
int64_t KitGetFileSize(int handle) {
    auto* f = kithandle::FindAs<FileObject>(handle, KitHandleKind::File);
    return f ? f->size : -1;
}

int KitSeekFile(int handle, int64_t offset, int origin) {
    auto* f = kithandle::FindAs<FileObject>(handle, KitHandleKind::File);
    if (!f) return -1;
    // Origin 0 counts from the start, 1 from the position, 2 from the end. Any other value gives
    // base -1 and is refused on the next line.
    int64_t base = origin == 0 ? 0 : origin == 1 ? f->pos : origin == 2 ? f->size : -1;
    if (base < 0) return -1;
    // base is not negative here, so only a positive offset can overflow the sum.
    if ((offset > 0 && base > std::numeric_limits<int64_t>::max() - offset)) return -1;
    int64_t to = base + offset;
    // The end itself is allowed: with size 100 and origin 2, offset -10 gives 90 and offset 0
    // gives 100, but 1 fails and leaves the position as it was.
    if (to < 0 || to > f->size) return -1;
    f->pos = to;
    return 0;
}

int64_t KitTellFile(int handle) {
    auto* f = kithandle::FindAs<FileObject>(handle, KitHandleKind::File);
    return f ? f->pos : -1;
}

// An unknown handle counts as at the end, so a loop that reads until the end stops instead of
// running on.
bool KitIsFileEnd(int handle) {
    auto* f = kithandle::FindAs<FileObject>(handle, KitHandleKind::File);
    return !f || f->pos >= f->size;
}

// A regular loose file answers first. Anything else at that path, a folder for instance, falls
// through to the archive, which matches the order in KitOpenFileRead.
int64_t KitGetFileSizeByPath(std::string_view path) {
    KitResolvedPath r;
    if (!Resolve(path, &r)) return -1;
    struct stat st;
    if (r.exists && stat(r.host.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return static_cast<int64_t>(st.st_size);
    if (KitArchiveSource* archive = g_archive.load(); archive && !r.relative.empty())
        return archive->MemberSize(r.relative);
    return -1;
}

KitReadResult KitReadWholeFileStatus(std::string_view path, std::vector<uint8_t>* bytes, uint64_t maxBytes,
                                     int64_t* size) {
    // Stays -1 unless a loose file or an archive entry gives a size, so a caller can tell an
    // unknown size from an empty file.
    if (size) *size = -1;
    if (!bytes) return KitReadResult::Missing;
    bytes->clear();
    KitResolvedPath r;
    if (!Resolve(path, &r)) return KitReadResult::Missing;
    KitReadResult result = KitReadResult::Missing;
    if (r.exists) {
        int fd = OpenRegularForRead(r.host);
        if (fd >= 0) {
            result = ReadFromFd(fd, bytes, maxBytes, size);
            close(fd);
        }
    }
    // Once a loose file was opened, its result stands, even TooLarge or Unreadable; the archive is
    // asked only when none could be opened.
    if (result == KitReadResult::Missing) {
        KitArchiveSource* archive = g_archive.load();
        if (!archive || r.relative.empty()) return KitReadResult::Missing;
        // The directory gives the size: a member over the limit is never decoded.
        const int64_t memberSize = archive->MemberSize(r.relative);
        if (size) *size = memberSize;
        if (memberSize < 0) return KitReadResult::Missing;
        if (static_cast<uint64_t>(memberSize) > maxBytes) return KitReadResult::TooLarge;
        try {
            result = archive->ReadMember(r.relative, bytes) ? KitReadResult::Ok : KitReadResult::Unreadable;
        } catch (const std::bad_alloc&) {
            result = KitReadResult::NoMemory;
        }
        // Checked again after decoding, because the member may turn out longer than the directory
        // said.
        if (result == KitReadResult::Ok && bytes->size() > maxBytes) result = KitReadResult::TooLarge;
    }
    if (result != KitReadResult::Ok) {
        // Callers never see a partial file. clear alone would keep the buffer's capacity, which
        // matters after a failed large read.
        bytes->clear();
        bytes->shrink_to_fit();
    }
    return result;
}

bool KitReadWholeFile(std::string_view path, std::vector<uint8_t>* bytes, uint64_t maxBytes) {
    return KitReadWholeFileStatus(path, bytes, maxBytes) == KitReadResult::Ok;
}

// The string is assigned only after the read succeeded, so on failure it keeps its old contents.
// During the copy the data is held twice.
bool KitReadWholeFile(std::string_view path, std::string* bytes, uint64_t maxBytes) {
    if (!bytes) return false;
    std::vector<uint8_t> raw;
    if (!KitReadWholeFile(path, &raw, maxBytes)) return false;
    bytes->assign(raw.begin(), raw.end());
    return true;
}

std::string KitFileTooLargeText(std::string_view name, int64_t size, uint64_t maxBytes) {
    return std::string(name) + " is too large to load.\nThe file holds " + std::to_string(size) +
           " bytes; at most " + std::to_string(maxBytes) + " bytes are read.";
}

// ---- searches ---------------------------------------------------------------------------

bool KitListFolder(std::string_view folder, std::string_view pattern, std::vector<KitFindData>* entries) {
    if (!entries) return false;
    entries->clear();
    KitResolvedPath r;
    // An empty folder name stands for the game folder itself, just as an empty pattern stands for
    // every name.
    if (!Resolve(folder.empty() ? std::string_view(".") : folder, &r) || !r.exists) return false;
    return ListHost(r.host, pattern.empty() ? std::string_view("*") : pattern, entries);
}

bool KitListGameFolder(std::string_view folder, std::string_view pattern, std::vector<KitFindData>* entries) {
    if (!entries) return false;
    entries->clear();
    KitResolvedPath r;
    if (!Resolve(folder.empty() ? std::string_view(".") : folder, &r)) return false;
    const std::string_view match = pattern.empty() ? std::string_view("*") : pattern;
    bool found = r.exists && ListHost(r.host, match, entries);
    KitArchiveSource* archive = g_archive.load();
    if (!archive) return found;
    std::vector<KitFindData> packed;
    archive->ListMembers(r.relative.empty() ? std::string() : r.relative + "/", &packed);
    // Without packed entries the answer is whether the loose folder could be listed.
    if (packed.empty()) return found;
    std::unordered_set<std::string> have;
    // Folded names decide what counts as the same file, so a loose file hides a packed one whose
    // name folds alike.
    for (const KitFindData& e : *entries) have.insert(KitFoldFileName(e.name));
    for (KitFindData& e : packed) {
        // insert also records each packed name, so of two packed entries that fold alike only the
        // first is kept. The pattern is tested first, so a name that does not match is not
        // recorded.
        if (!KitWildcardMatch(match, e.name) || !have.insert(KitFoldFileName(e.name)).second) continue;
        entries->push_back(std::move(e));
    }
    // Packed entries were appended after the sorted loose ones, so the whole list is sorted again
    // to give one order by name.
    std::sort(entries->begin(), entries->end(),
              [](const KitFindData& a, const KitFindData& b) { return a.name < b.name; });
    // True even if the pattern matched nothing: the archive listed something for this folder, so
    // the folder counts as present.
    return true;
}

int KitFindFirstFile(std::string_view pattern, KitFindData* data) {
    std::string p(pattern);
    for (char& c : p)
        if (c == '\\') c = '/';
    size_t slash = p.rfind('/');
    std::string folder = slash == std::string::npos ? "." : p.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    if (name.empty() || p.empty()) return -1;
    auto obj = std::make_unique<FindObject>();
    // KitListFolder looks at loose files only, so archive members do not turn up in these
    // searches. No match is a failure here, not an empty search.
    if (!KitListFolder(folder, name, &obj->entries) || obj->entries.empty()) return -1;
    if (data) *data = obj->entries[0];
    // Entry 0 has just been handed out, so the first KitFindNextFile call must start at 1.
    obj->next = 1;
    int h = kithandle::Add(KitHandleKind::FindFile, std::move(obj));
    return h > 0 ? h : -1;
}

// Returns 0 with an entry and -1 at the end. Reaching the end does not release the handle;
// KitFindClose still has to.
int KitFindNextFile(int handle, KitFindData* data) {
    auto* f = kithandle::FindAs<FindObject>(handle, KitHandleKind::FindFile);
    if (!f || f->next >= f->entries.size()) return -1;
    if (data) *data = f->entries[f->next];
    ++f->next;
    return 0;
}

int KitFindClose(int handle) { return kithandle::Release(handle, KitHandleKind::FindFile) ? 0 : -1; }

// ---- queries ---------------------------------------------------------------------------------

std::string KitFoldFileName(std::string_view name) { return kitfiles::FoldName(name); }

// Folders count as existing too. For the archive, a negative MemberSize means there is no such
// member, while an empty member has size 0 and exists.
bool KitFileExists(std::string_view path) {
    KitResolvedPath r;
    if (!Resolve(path, &r)) return false;
    if (r.exists) return true;
    KitArchiveSource* archive = g_archive.load();
    return archive && !r.relative.empty() && archive->MemberSize(r.relative) >= 0;
}

// Archives are not asked, so a folder that exists only inside one gives false.
bool KitIsFolder(std::string_view path) {
    KitResolvedPath r;
    struct stat st;
    return Resolve(path, &r) && r.exists && stat(r.host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// 0 stands for no answer, which includes a file held only in an archive.
int64_t KitGetFileWriteTime(std::string_view path) {
    KitResolvedPath r;
    struct stat st;
    if (!Resolve(path, &r) || !r.exists || stat(r.host.c_str(), &st) != 0) return 0;
    return kitfiles::ToFileTime(st.st_mtim);
}

int64_t KitGetFreeDiskSpace() {
    const std::string& folder = GameFolder();
    if (folder.empty()) return 0;
    struct statvfs vfs;
    if (statvfs(folder.c_str(), &vfs) != 0) return 0;
    // f_bavail leaves out the blocks reserved for the system's administrator, so this is what the
    // player can really use. It is counted in f_frsize units: 1000 blocks of 4096 bytes give
    // 4,096,000.
    unsigned long long bytes = static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize;
    return bytes > static_cast<unsigned long long>(std::numeric_limits<int64_t>::max())
               ? std::numeric_limits<int64_t>::max()
               : static_cast<int64_t>(bytes);
}

uint64_t KitGetAvailableMemory() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    unsigned long long value = 0;
    std::string unit;
    // Each line is a key, a number and usually a unit. getline eats the rest, so the next key
    // starts on a fresh line with or without a unit.
    while (meminfo >> key >> value) {
        std::getline(meminfo, unit);
        if (key == "MemAvailable:") {
            // The value is in units of 1024 bytes; the test keeps the multiplication from wrapping
            // to a small number.
            if (value > std::numeric_limits<uint64_t>::max() / 1024) return std::numeric_limits<uint64_t>::max();
            return static_cast<uint64_t>(value) * 1024;
        }
    }
    // Fallback without MemAvailable. freeram leaves out cache the kernel could give up, so this
    // figure tends to be lower.
    struct sysinfo info;
    if (sysinfo(&info) != 0) return 0;
    return static_cast<uint64_t>(info.freeram) * info.mem_unit;
}

void KitReturnFreeMemory() {
#if defined(__GLIBC__)
    // Freed blocks normally stay with the allocator; this asks it to hand unused pages back to the
    // system.
    malloc_trim(0);
#endif
}

uint64_t KitAllocatorFreeBytes() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    // Bytes the allocator holds but the program has freed. mallinfo2 arrived in glibc 2.33, hence
    // the version test; elsewhere the answer is 0.
    return static_cast<uint64_t>(mallinfo2().fordblks);
#else
    return 0;
#endif
}

// ---- writing ---------------------------------------------------------------------------------

namespace {
// Removes the abandoned temporary files of the folder, the first time this
// process writes into it (defined with the start-up sweep below).
void RemoveStaleTempsOnce(const std::string& hostFolder);
}  // namespace

// Only the first reason is kept, since later failures are mere consequences. The error arrives by
// value, so the close and unlink in Abort cannot disturb it. The constant false lets callers write
// return Fail(...).
bool KitAtomicFile::Fail(int error) {
    if (!failed_) error_ = error;
    failed_ = true;
    Abort();
    return false;
}

// Starts a new write and drops an unfinished one. The target is checked and the temporary file
// created here; Append and WriteAt then fill that file, and the target keeps its old contents
// until Commit renames over it.
bool KitAtomicFile::Begin(std::string_view path, bool noReplace) {
    Abort();
    failed_ = false;
    error_ = 0;
    size_ = 0;
    noReplace_ = noReplace;
    KitResolvedPath r;
    if (!Resolve(path, &r) || r.relative.empty()) return Fail(0);
    struct stat old;
    const bool hadOld = lstat(r.host.c_str(), &old) == 0;
    // A folder is refused even when replacing is allowed. This early test spares the caller a
    // pointless write; Commit tests noReplace once more at the rename.
    if (hadOld && (S_ISDIR(old.st_mode) || noReplace)) return Fail(S_ISDIR(old.st_mode) ? EISDIR : EEXIST);
    target_ = r.host;
    folder_ = kitfiles::HostParent(r.host);
    if (FaultAt(KitFileFault::Open)) return Fail(EACCES);
    // A write killed before this run (two stop signals during a save) left its
    // temporary file here; the start-up sweep reaches only a few levels down.
    RemoveStaleTempsOnce(folder_);
    // The temporary file sits beside the target because rename cannot cross file systems. mkostemp
    // fills in the six X characters. The name must keep matching kWriteTempPrefix plus 6, or the
    // sweep will not find leftovers.
    std::string temp = folder_ + "/.zelk-write-XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return Fail(errno);
    // Both members are set before the next step that can fail, so that Abort can close and remove
    // the file.
    fd_ = fd;
    temp_ = std::move(temp);
    // Held while the file is written: a start-up that finds the temporary file
    // unlocked knows its writer is gone (KitRemoveStaleWriteTemps).
    flock(fd_, LOCK_EX);
    // mkostemp creates the file readable by its owner alone. A replaced file passes on its
    // permission bits, so 0755 stays 0755; a new one gets 0644.
    if (fchmod(fd_, hadOld ? (old.st_mode & 07777) : 0644) != 0) return Fail(errno);
    return true;
}

bool KitAtomicFile::Append(const void* bytes, size_t n) {
    if (failed_ || fd_ < 0) return false;
    const char* p = static_cast<const char*>(bytes);
    if (FaultAt(KitFileFault::Write)) {
        // Half the data goes out before the failure is reported, like a real write that breaks off
        // midway.
        WriteAll(fd_, p, n / 2);
        return Fail(EIO);
    }
    if (FaultAt(KitFileFault::NoSpace)) {
        WriteAll(fd_, p, n / 2);
        return Fail(ENOSPC);
    }
    // A write that returned zero may leave errno at 0, which here would read as a refused path, so
    // EIO takes its place.
    if (!WriteAll(fd_, p, n)) return Fail(errno ? errno : EIO);
    size_ += n;
    return true;
}

// Rewrites bytes already appended, such as a header whose values are known only at the end. It
// cannot lengthen the file, and pwrite leaves the place where the next Append continues unchanged.
bool KitAtomicFile::WriteAt(uint64_t offset, const void* bytes, size_t n) {
    if (failed_ || fd_ < 0) return false;
    // With 100 bytes written, offset 96 and length 4 is accepted, length 5 is not. A refused range
    // ends the whole write, not just this call.
    if (offset > size_ || n > size_ - offset) return Fail(EINVAL);
    if (FaultAt(KitFileFault::Write)) return Fail(EIO);
    const char* p = static_cast<const char*>(bytes);
    while (n > 0) {
        ssize_t w = pwrite(fd_, p, n, static_cast<off_t>(offset));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return Fail(w < 0 ? errno : EIO);
        p += w;
        n -= static_cast<size_t>(w);
        offset += static_cast<uint64_t>(w);
    }
    return true;
}

// The order matters: data is flushed before the rename, so a crash cannot leave the target's name
// on incomplete contents, and the folder is flushed after it so that the new name lasts. Until the
// rename, any failure leaves the old target in place.
bool KitAtomicFile::Commit() {
    if (failed_ || fd_ < 0) return false;
    if (FaultAt(KitFileFault::Sync)) return Fail(EIO);
    if (fsync(fd_) != 0) return Fail(errno);
    const int fd = fd_;
    // Cleared before close, because Linux gives the descriptor up even when close reports an
    // error; otherwise Abort would close that number a second time.
    fd_ = -1;
    if (close(fd) != 0) return Fail(errno);
    if (FaultAt(KitFileFault::Rename)) return Fail(EACCES);
    // Another program may have created the target since Begin, so without replacing the rename
    // itself has to refuse a taken name.
    const bool renamed = noReplace_ ? RenameNoReplaceHost(temp_, target_) : rename(temp_.c_str(), target_.c_str()) == 0;
    if (!renamed) return Fail(errno);
    // The temporary name is gone after the rename; emptying it tells a later Abort that nothing is
    // left to remove.
    temp_.clear();
    SyncFolder(folder_);
    kitfiles::InvalidateFolder(folder_);
    return true;
}

// May be called repeatedly and after Commit: each step tests its member and then resets it. It
// removes only the temporary file and never touches the target.
void KitAtomicFile::Abort() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
}

bool KitWriteFileAtomic(std::string_view path, std::string_view bytes) { return WriteAtomic(path, bytes, false); }

// Writes straight into the file, unlike the atomic writer, so a failure can leave part of the
// bytes at the end. A missing file is created, but its folder must exist.
bool KitAppendFile(std::string_view path, std::string_view bytes) {
    KitResolvedPath r;
    if (!Resolve(path, &r) || r.relative.empty()) return false;
    if (FaultAt(KitFileFault::Append)) return false;
    // Without blocking: a named pipe in the file's place must not hold the player.
    int fd = OpenNoFollow(r.host, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK, 0644);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl != -1) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    bool ok = false;
    // ok stays false here, so the caller sees a failure while half the bytes remain in the file.
    if (FaultAt(KitFileFault::AppendPartly)) WriteAll(fd, bytes.data(), bytes.size() / 2);
    else ok = WriteAll(fd, bytes.data(), bytes.size());
    // Some file systems report a failed write only at close.
    if (close(fd) != 0) ok = false;
    // Appending to an existing file changes no name in the folder, so only a newly created one
    // needs this.
    if (!r.exists) kitfiles::InvalidateFolder(kitfiles::HostParent(r.host));
    return ok;
}

// The source must exist and neither path may be the game folder itself. Both parent folders are
// invalidated, as the name leaves one and appears in the other.
bool KitRenameNoReplace(std::string_view from, std::string_view to) {
    KitResolvedPath a, b;
    if (!Resolve(from, &a) || !Resolve(to, &b) || !a.exists || a.relative.empty() || b.relative.empty())
        return false;
    if (b.exists) return false;
    if (!RenameNoReplaceHost(a.host, b.host)) return false;
    kitfiles::InvalidateFolder(kitfiles::HostParent(a.host));
    kitfiles::InvalidateFolder(kitfiles::HostParent(b.host));
    return true;
}

bool KitCopyFile(std::string_view from, std::string_view to, bool overwrite) {
    // Streamed in steps, so a copy of any size holds one step in memory.
    const int h = KitOpenFileRead(from);
    if (h <= 0) return false;
    const int64_t size = KitGetFileSize(h);
    KitAtomicFile file;
    bool ok = size >= 0 && file.Begin(to, !overwrite);
    std::vector<uint8_t> step;
    for (int64_t done = 0; ok && done < size;) {
        // A file of 2.5 MiB goes in steps of 1 MiB, 1 MiB and 0.5 MiB. The size is the one noted
        // at opening, so a source that shrinks meanwhile fails the read and the copy.
        const int64_t want = std::min<int64_t>(size - done, int64_t{1} << 20);
        step.resize(static_cast<size_t>(want));
        ok = KitReadFileAt(h, static_cast<uint64_t>(done), step.data(), static_cast<uint64_t>(want)) &&
             file.Append(step.data(), step.size());
        done += want;
    }
    KitDeleteHandle(h);
    // Commit is skipped after a failed step, so an existing target keeps its old contents.
    return ok && file.Commit();
}

namespace {

// Has to equal the start of the name built in KitAtomicFile::Begin.
constexpr std::string_view kWriteTempPrefix = ".zelk-write-";

// True when no process holds the temporary file's lock: its writer is gone.
bool TempIsAbandoned(const std::string& path) {
    int fd = OpenNoFollow(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    // LOCK_NB returns at once instead of waiting for a live writer. The lock gained by the test
    // goes with the close. A file that cannot be opened counts as in use and is kept.
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
}

// Removes the atomic writer's abandoned temporary files under host (not
// following links), depth levels down. Returns how many went.
int RemoveStaleTemps(const std::string& host, int depth) {
    DIR* d = opendir(host.c_str());
    if (!d) return 0;
    std::vector<std::string> folders;
    int removed = 0;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = host + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // Subfolders are visited after closedir, so only one folder is open at a time however
            // deep the sweep goes. Depth 0 covers this folder alone, depth 2 also two levels below
            // it.
            if (depth > 0) folders.push_back(path);
        } else if (S_ISREG(st.st_mode) && name.size() == kWriteTempPrefix.size() + 6 &&
                   name.compare(0, kWriteTempPrefix.size(), kWriteTempPrefix) == 0 && TempIsAbandoned(path)) {
            if (unlink(path.c_str()) == 0) ++removed;
        }
    }
    closedir(d);
    for (const auto& f : folders) removed += RemoveStaleTemps(f, depth - 1);
    return removed;
}

void RemoveStaleTempsOnce(const std::string& hostFolder) {
    static std::mutex mutex;
    static std::unordered_set<std::string> swept;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Bounded: a game writing into very many folders just sweeps some again.
        if (swept.size() >= 4096) swept.clear();
        // insert reports whether the folder is new to the set. The lock covers only this
        // bookkeeping, so other threads need not wait for a sweep.
        if (!swept.insert(hostFolder).second) return;
    }
    if (RemoveStaleTemps(hostFolder, 0) > 0) kitfiles::InvalidateFolder(hostFolder);
}

}  // namespace

int KitRemoveStaleWriteTemps(int depth) {
    const std::string& folder = GameFolder();
    if (folder.empty()) return 0;
    // Trailing slashes are dropped so the joined paths hold no double slash: "/game/" becomes
    // "/game", while a lone "/" stays.
    std::string host = folder;
    while (host.size() > 1 && host.back() == '/') host.pop_back();
    int removed = RemoveStaleTemps(host, depth);
    // The sweep reports only a count, not which folders changed, so all of them are invalidated.
    if (removed > 0) kitfiles::InvalidateAll();
    return removed;
}

bool KitDeleteFile(std::string_view path) {
    KitResolvedPath r;
    struct stat st;
    // lstat judges the entry itself, and unlink likewise removes a link rather than its target.
    // Folders are refused; KitRemoveFolder handles those.
    if (!Resolve(path, &r) || !r.exists || lstat(r.host.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    if (unlink(r.host.c_str()) != 0) return false;
    kitfiles::InvalidateFolder(kitfiles::HostParent(r.host));
    return true;
}

bool KitRemoveFolder(std::string_view path) {
    KitResolvedPath r;
    if (!Resolve(path, &r) || !r.exists || r.relative.empty()) return false;
    // rmdir removes only an empty folder, so contents are never lost here.
    if (rmdir(r.host.c_str()) != 0) return false;
    kitfiles::InvalidateFolder(kitfiles::HostParent(r.host));
    kitfiles::InvalidateFolder(r.host);
    return true;
}

bool KitCreateFolder(std::string_view path) {
    KitResolvedPath r;
    if (!Resolve(path, &r)) return false;
    struct stat st;
    if (!r.exists) {
        // The result is not checked: the stat below decides, so a folder that another process made
        // in the meantime counts as success. Only one level is made; a missing parent leads to
        // false.
        mkdir(r.host.c_str(), 0755);
        kitfiles::InvalidateFolder(kitfiles::HostParent(r.host));
    }
    return stat(r.host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool KitCreateFolders(std::string_view path) {
    KitResolvedPath r;
    if (!Resolve(path, &r)) return false;
    struct stat st;
    if (!r.exists) {
        // Existing components are already resolved (letter case, links inside
        // the folder); create the rest one level at a time.
        for (size_t i = 1; i <= r.host.size(); ++i) {
            if (i < r.host.size() && r.host[i] != '/') continue;
            // For "/game/a/b" the prefixes are "/game", "/game/a" and "/game/a/b". Starting at 1
            // skips the leading slash, and i equal to the size takes the last component.
            std::string prefix = r.host.substr(0, i);
            if (lstat(prefix.c_str(), &st) == 0) continue;
            // EEXIST is accepted because another process may create the level between the lstat
            // and this call.
            if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
            kitfiles::InvalidateFolder(kitfiles::HostParent(prefix));
        }
    }
    // Also catches a plain file standing where the folder should be.
    return stat(r.host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void KitInjectFileFault(KitFileFault fault, int skip) {
    // The count is stored before the fault: a thread that already sees the fault must also see its
    // skip count, not the previous one.
    g_faultSkip.store(skip);
    g_fault.store(static_cast<int>(fault));
}

// Stays true while skips are still being counted and turns false once FaultAt takes the fault, so
// a caller can tell whether the injected failure was really reached.
bool KitFileFaultPending() { return g_fault.load() != static_cast<int>(KitFileFault::None); }
