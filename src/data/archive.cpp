/*
 * Reads and writes archives that pack many files into one, and serves mounted archives to the kit
 * as if their members were files on disk. The layout is a fixed header, a table of entries, a
 * block of names and then the member data; opening checks the whole directory before an archive
 * object is handed out, so the reading code relies on entries that lie inside the file. Members
 * are read whole, or at positions through a member object that decodes only as far as needed. The
 * writer fills in the directory last and renames a finished temporary file. At mount time each
 * archive stands for a folder of its own name.
 */
#include "data/archive.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unordered_set>
#include <unistd.h>

#include "catalogue/catalogue.h"
#include "data/archive_codecs.h"
#include "data/file_access.h"
#include "platform/kit_handles.h"

namespace {

uint32_t Le32(const uint8_t* p) {
    // Built byte by byte, so neither the host's byte order nor the alignment of p matters. The
    // casts come before the shifts because a plain uint8_t would be promoted to a signed int.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32; }
// The counterpart of Le32, lowest byte first: 0x01020304 is appended as 04 03 02 01.
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}
void Put64(std::vector<uint8_t>& v, uint64_t x) {
    Put32(v, uint32_t(x));
    Put32(v, uint32_t(x >> 32));
}

constexpr char kMagic[4] = {'Z', 'E', 'L', 'K'};

// A name stays inside the archive: relative, "/"-separated, no empty, "." or
// ".." component, no "\", ":" or NUL.
bool IsCleanMemberName(std::string_view name) {
    if (name.empty() || name.size() > 4096) return false;
    size_t start = 0;
    for (;;) {
        const size_t slash = name.find('/', start);
        const std::string_view part = name.substr(start, slash == std::string_view::npos ? name.npos : slash - start);
        // An empty part stands for a leading, trailing or doubled slash: "/a", "a/" and "a//b" all
        // fail here.
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    for (char c : name)
        if (c == '\\' || c == ':' || c == '\0') return false;
    return true;
}

bool MemoryReadAt(void* context, uint64_t offset, void* buffer, uint64_t size) {
    const auto* bytes = static_cast<const std::vector<uint8_t>*>(context);
    // The size is compared with what remains after the offset, because offset + size could wrap
    // round and pass. The first test keeps the subtraction from going below zero.
    if (offset > bytes->size() || size > bytes->size() - offset) return false;
    if (size) std::memcpy(buffer, bytes->data() + offset, size_t(size));
    return true;
}

// The context is the handle number itself carried in the pointer, not the address of anything.
bool HandleReadAt(void* context, uint64_t offset, void* buffer, uint64_t size) {
    return KitReadFileAt(int(reinterpret_cast<intptr_t>(context)), offset, buffer, size);
}

}  // namespace

const char* ZelkErrorName(ZelkError e) {
    switch (e) {
    case ZelkError::None: return "none";
    case ZelkError::Missing: return "missing";
    case ZelkError::Truncated: return "truncated";
    case ZelkError::BadMagic: return "not an archive";
    case ZelkError::NewerVersion: return "newer layout version";
    case ZelkError::BadFlags: return "unknown flags";
    case ZelkError::BadDirectory: return "damaged directory";
    case ZelkError::BadName: return "bad member name";
    case ZelkError::DuplicateName: return "duplicate member name";
    case ZelkError::BadRange: return "member outside the archive";
    case ZelkError::Overlap: return "overlapping members";
    case ZelkError::BadSize: return "impossible member size";
    case ZelkError::BadMethod: return "unknown method";
    case ZelkError::BadMember: return "damaged member";
    case ZelkError::NoMemory: return "not enough memory";
    case ZelkError::TooManyFiles: return "the open-file limit was reached";
    }
    return "?";
}

ZelkArchive::~ZelkArchive() = default;

namespace {

// The error of a failed open of an archive file: the open-file limit, or missing.
ZelkError OpenError() { return errno == EMFILE || errno == ENFILE ? ZelkError::TooManyFiles : ZelkError::Missing; }

}  // namespace

// Opens the file anew for each read and closes it again, so a mounted archive keeps no handle open
// between reads. The file must stay at its path for as long as the archive is in use.
bool ZelkArchive::GameFileReadAt(void* context, uint64_t offset, void* buffer, uint64_t size) {
    const auto* a = static_cast<const ZelkArchive*>(context);
    const int h = KitOpenFileRead(a->gamePath_);
    if (h <= 0) return false;
    const bool ok = KitReadFileAt(h, offset, buffer, size);
    KitDeleteHandle(h);
    return ok;
}

// Returns an archive only when every check has passed; any failure gives null and, if the caller
// wants it, the reason. The reader and its context are kept in the object, so the context must
// outlive it or be replaced, as both callers below do.
std::unique_ptr<ZelkArchive> ZelkArchive::Open(ReadAt read, void* context, uint64_t fileSize, ZelkError* error) {
    auto fail = [&](ZelkError e) {
        if (error) *error = e;
        return std::unique_ptr<ZelkArchive>();
    };
    if (error) *error = ZelkError::None;
    uint8_t head[kZelkHeaderSize];
    if (fileSize < kZelkHeaderSize || !read(context, 0, head, kZelkHeaderSize)) return fail(ZelkError::Truncated);
    if (std::memcmp(head, kMagic, 4) != 0) return fail(ZelkError::BadMagic);
    const uint32_t version = Le32(head + 4);
    if (version == 0) return fail(ZelkError::BadDirectory);
    if (version > kZelkVersion) return fail(ZelkError::NewerVersion);
    // The writer below stores 1 in this word; any other value is refused instead of being read on
    // a guess.
    if (Le32(head + 8) != 1) return fail(ZelkError::BadFlags);
    if (Le32(head + 12) != 0 || Le32(head + 28) != 0) return fail(ZelkError::BadDirectory);
    const uint64_t count = Le32(head + 16);
    const uint64_t nameBytes = Le32(head + 20);
    const uint32_t dirCrc = Le32(head + 24);
    // Counts against the bytes that remain, before anything is allocated.
    const uint64_t rest = fileSize - kZelkHeaderSize;
    // Dividing first keeps the product from overflowing, and the second test then subtracts a
    // product known to fit. A huge count in a short file thus fails before the directory buffer is
    // allocated.
    if (count > rest / kZelkEntrySize || nameBytes > rest - count * kZelkEntrySize) return fail(ZelkError::Truncated);
    const uint64_t dirSize = count * kZelkEntrySize + nameBytes;
    const uint64_t dataStart = kZelkHeaderSize + dirSize;
    std::vector<uint8_t> dir(static_cast<size_t>(dirSize));
    if (!read(context, kZelkHeaderSize, dir.data(), dirSize)) return fail(ZelkError::Truncated);
    // The sum covers the entry table and the name block together, exactly the bytes the writer
    // sums. It is tested before any entry is parsed.
    if (Crc32(dir.data(), dir.size()) != dirCrc) return fail(ZelkError::BadDirectory);

    std::unique_ptr<ZelkArchive> a(new ZelkArchive());
    a->read_ = read;
    a->context_ = context;
    a->entries_.reserve(size_t(count));
    const uint8_t* names = dir.data() + count * kZelkEntrySize;
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* p = dir.data() + i * kZelkEntrySize;
        Entry e;
        e.offset = Le64(p);
        e.stored = Le64(p + 8);
        e.size = Le64(p + 16);
        e.crc = Le32(p + 24);
        const uint32_t nameOffset = Le32(p + 28);
        const uint32_t nameLength = Le32(p + 32);
        e.method = Le32(p + 36);
        // Name offsets count from the start of the name block. As with member ranges, the length
        // is compared with the remainder so that the sum cannot wrap.
        if (nameOffset > nameBytes || nameLength > nameBytes - nameOffset) return fail(ZelkError::BadDirectory);
        e.name.assign(reinterpret_cast<const char*>(names + nameOffset), nameLength);
        if (!IsCleanMemberName(e.name)) return fail(ZelkError::BadName);
        if (e.method > 1) return fail(ZelkError::BadMethod);
        // Data must start after the directory and end within the file. The order of the tests
        // matters: the last one subtracts the offset from the file size.
        if (e.offset < dataStart || e.offset > fileSize || e.stored > fileSize - e.offset)
            return fail(ZelkError::BadRange);
        if (e.size > kZelkMaxMemberSize) return fail(ZelkError::BadSize);
        if (e.method == 0 && e.stored != e.size) return fail(ZelkError::BadSize);
        // Limits the claimed size by what the packed bytes could expand to at most, so a tiny
        // member cannot ask for a huge buffer later. The header size is tested first because the
        // last test subtracts it from the stored size.
        if (e.method == 1 &&
            (e.stored < kLzHeaderSize || e.stored > UINT32_MAX || e.size > (e.stored - kLzHeaderSize) * kLzMaxExpansion))
            return fail(ZelkError::BadSize);
        // Names that fold to the same text would make a lookup ambiguous, so the second one is
        // refused. The index stored here equals the entry's place in the list because the push
        // below follows in step.
        if (!a->byFoldedName_.emplace(KitFoldFileName(e.name), int(i)).second) return fail(ZelkError::DuplicateName);
        a->entries_.push_back(std::move(e));
    }
    // The flags start as false: no member's CRC-32 has been checked yet. They are atomic because
    // the const reading methods set them.
    a->verified_ = std::make_unique<std::atomic<bool>[]>(a->entries_.size());
    // No two members share bytes.
    std::vector<int> order(a->entries_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    std::sort(order.begin(), order.end(),
              [&](int x, int y) { return a->entries_[size_t(x)].offset < a->entries_[size_t(y)].offset; });
    // Empty members take no bytes and are skipped: the check runs against the
    // furthest end of every non-empty member before, not only the one sorted
    // just before (an empty member between two others must not hide them).
    uint64_t end = 0;
    // With members at 100 (50 bytes), 120 (empty) and 140 (10 bytes), the end stands at 150 when
    // the third is reached, and 140 < 150 reports the overlap. Members that just touch, such as
    // 100 to 150 and then 150, pass.
    for (int i : order) {
        const Entry& cur = a->entries_[size_t(i)];
        if (cur.stored == 0) continue;
        if (cur.offset < end) return fail(ZelkError::Overlap);
        end = std::max(end, cur.offset + cur.stored);
    }
    return a;
}

std::unique_ptr<ZelkArchive> ZelkArchive::OpenMemory(std::vector<uint8_t> bytes, ZelkError* error) {
    // The bytes need an address before the archive exists, so a temporary holder serves the reads
    // of Open. Afterwards they move into the archive and the context is pointed at their new
    // owner; without that step it would point into the freed holder.
    auto holder = std::make_unique<std::vector<uint8_t>>(std::move(bytes));
    auto a = Open(MemoryReadAt, holder.get(), holder->size(), error);
    if (!a) return a;
    a->memory_ = std::move(*holder);
    a->context_ = &a->memory_;
    return a;
}

std::unique_ptr<ZelkArchive> ZelkArchive::OpenGameFile(std::string_view gamePath, ZelkError* error) {
    // Cleared so that a failed open which sets no errno is not taken for the open-file limit
    // because of an older error.
    errno = 0;
    const int h = KitOpenFileRead(gamePath);
    if (h <= 0) {
        if (error) *error = OpenError();
        return {};
    }
    const int64_t size = KitGetFileSize(h);
    // One handle serves all the reads of the directory and is closed right after, whether or not
    // the archive was accepted. A negative size becomes 0, which Open reports as truncated.
    auto a = Open(HandleReadAt, reinterpret_cast<void*>(intptr_t(h)), uint64_t(std::max<int64_t>(0, size)), error);
    KitDeleteHandle(h);
    if (!a) return a;
    // From here on the archive reads through its path instead of the closed handle. A non-empty
    // path also tells OpenMember to open a handle for each member.
    a->gamePath_ = std::string(gamePath);
    a->read_ = GameFileReadAt;
    a->context_ = a.get();
    return a;
}

int ZelkArchive::Find(std::string_view name) const {
    auto it = byFoldedName_.find(KitFoldFileName(name));
    return it == byFoldedName_.end() ? -1 : it->second;
}

// Reads a whole member into the buffer. After an error other than a missing index or lack of
// memory the buffer may hold part of the data, so callers must go by the result and not by the
// size.
ZelkError ZelkArchive::Read(int index, std::vector<uint8_t>* out) const {
    if (index < 0 || size_t(index) >= entries_.size()) return ZelkError::Missing;
    const Entry& e = entries_[size_t(index)];
    try {
        if (e.method == 0) {
            out->resize(size_t(e.size));
            if (!read_(context_, e.offset, out->data(), e.size)) return ZelkError::BadMember;
        } else {
            std::vector<uint8_t> packed(size_t(e.stored));
            if (!read_(context_, e.offset, packed.data(), e.stored)) return ZelkError::BadMember;
            LzHeader h;
            // The packed data carries its own sizes; they must agree with the directory before the
            // output is allocated and decoded.
            if (!ArchiveLzReadHeader(packed, &h) || h.decodedSize != e.size || h.encodedSize != e.stored)
                return ZelkError::BadMember;
            out->resize(size_t(e.size));
            if (ArchiveLzDecode(packed, out->data(), out->size()) != int64_t(e.size)) return ZelkError::BadMember;
        }
    } catch (const std::bad_alloc&) {
        // Gives the memory back as well as emptying the buffer, since memory is what ran short.
        out->clear();
        out->shrink_to_fit();
        return ZelkError::NoMemory;
    }
    // The CRC-32 is checked on a member's first good read; later reads of the
    // same bytes (the archive stays open and unchanged) only check the bounds.
    if (e.method == 0 && verified_[size_t(index)].load(std::memory_order_relaxed)) return ZelkError::None;
    // An LZ member gets here on every whole read, since its output is decoded afresh each time.
    // Relaxed order is enough for the flag because no other data is published through it; at worst
    // two threads check the same member twice.
    if (Crc32(out->data(), out->size()) != e.crc) return ZelkError::BadMember;
    verified_[size_t(index)].store(true, std::memory_order_relaxed);
    return ZelkError::None;
}

// The member keeps plain pointers to the archive and its entry, so the archive must outlive it.
// Nothing of the member's data is read or checked yet; that happens on the first read.
std::unique_ptr<ZelkArchive::Member> ZelkArchive::OpenMember(int index, ZelkError* error) const {
    if (error) *error = ZelkError::None;
    if (index < 0 || size_t(index) >= entries_.size()) {
        if (error) *error = ZelkError::Missing;
        return {};
    }
    std::unique_ptr<Member> m(new Member());
    m->archive_ = this;
    m->entry_ = &entries_[size_t(index)];
    m->index_ = index;
    // A handle held by the member saves opening the file for each read. Archives in memory have no
    // path and read through the archive's own reader.
    if (!gamePath_.empty()) {
        errno = 0;
        m->handle_ = KitOpenFileRead(gamePath_);
        if (m->handle_ <= 0) {
            m->handle_ = 0;
            if (error) *error = OpenError();
            return {};
        }
    }
    // Decoding starts behind the LZ header; stored members do not use this position.
    m->inPos_ = kLzHeaderSize;
    return m;
}

ZelkArchive::Member::~Member() {
    if (handle_ > 0) KitDeleteHandle(handle_);
}

bool ZelkArchive::Member::RawRead(uint64_t offset, void* buffer, uint64_t n) const {
    if (handle_ > 0) return KitReadFileAt(handle_, offset, buffer, n);
    return archive_->read_(archive_->context_, offset, buffer, n);
}

// Stored members are read straight from the file, LZ members from a buffer that holds the decoded
// front part and grows on demand. The call changes positions and buffers without a lock, so
// callers on several threads must take turns, as GameMember does.
ZelkError ZelkArchive::Member::ReadAt(uint64_t offset, void* buffer, uint64_t n) {
    const Entry& e = *entry_;
    // Tested before the remembered failure and not remembered itself: a bad range is the caller's
    // mistake and leaves the member usable.
    if (offset > e.size || n > e.size - offset) return ZelkError::BadRange;
    // A failure is final for this member, as a decode that stopped midway leaves buffers and
    // positions that cannot be continued.
    if (failed_ != ZelkError::None) return failed_;
    std::atomic<bool>& verified = archive_->verified_[size_t(index_)];
    if (e.method == 0) {
        if (!verified.load(std::memory_order_relaxed)) {
            // The CRC-32 over the whole member in steps of 64 KiB.
            uint8_t step[65536];
            uint32_t crc = 0;
            // The sum is carried from step to step, so memory use stays fixed whatever the
            // member's size. A member of 150,000 bytes takes steps of 65,536, 65,536 and 18,928.
            for (uint64_t at = 0; at < e.size; at += sizeof step) {
                const uint64_t k = std::min<uint64_t>(sizeof step, e.size - at);
                if (!RawRead(e.offset + at, step, k)) return Fail(ZelkError::BadMember);
                crc = Crc32(step, size_t(k), crc);
            }
            if (crc != e.crc) return Fail(ZelkError::BadMember);
            verified.store(true, std::memory_order_relaxed);
        }
        return n == 0 || RawRead(e.offset + offset, buffer, n) ? ZelkError::None : Fail(ZelkError::BadMember);
    }
    const uint64_t need = offset + n;
    // Only a read past the decoded part needs work; a read further back is copied from the buffer.
    // A jump forward decodes everything in between, because LZ data can only be decoded in order.
    if (need > outPos_) {
        try {
            // The packed bytes are loaded once, on the first read that needs them, and their
            // header is compared with the directory at that point.
            if (packed_.empty()) {
                packed_.resize(size_t(e.stored));
                LzHeader h;
                if (!RawRead(e.offset, packed_.data(), e.stored) || !ArchiveLzReadHeader(packed_, &h) ||
                    h.decodedSize != e.size || h.encodedSize != e.stored)
                    return Fail(ZelkError::BadMember);
            }
            // Room for the bytes asked for and one more item; grown by doubling
            // so that reading a member front to back decodes it once.
            const size_t room = size_t(std::min<uint64_t>(
                e.size, std::max<uint64_t>(need + kLzMaxLength, uint64_t(decoded_.size()) * 2)));
            // The buffer only grows, and resizing keeps the bytes already decoded, which later
            // matches may copy from. It may move in memory, so its address is taken again for each
            // decode call.
            if (room > decoded_.size()) decoded_.resize(room);
        } catch (const std::bad_alloc&) {
            packed_ = {};
            decoded_ = {};
            return Fail(ZelkError::NoMemory);
        }
        const int r = ArchiveLzDecodeSome(packed_, decoded_.data(), decoded_.size(), &inPos_, &outPos_, size_t(need));
        if (r < 0) return Fail(ZelkError::BadMember);
        // The sum covers the whole member and can only be compared once the last byte is decoded.
        // The packed bytes are then dropped, as all further reads are answered from the decoded
        // buffer.
        if (r == 1) {
            if (!verified.load(std::memory_order_relaxed)) {
                if (Crc32(decoded_.data(), size_t(e.size)) != e.crc) return Fail(ZelkError::BadMember);
                verified.store(true, std::memory_order_relaxed);
            }
            packed_ = {};
        }
        if (outPos_ < need) return Fail(ZelkError::BadMember);
    }
    if (n) std::memcpy(buffer, decoded_.data() + offset, size_t(n));
    return ZelkError::None;
}

// ---- writing ----------------------------------------------------------------------

namespace {

// Reads a host file whole; its size is checked against the member limit before
// anything is allocated. The error says why it failed.
bool ReadHostFile(const std::string& path, std::vector<uint8_t>* out, std::string* error) {
    std::error_code ec;
    // Asks about the path itself without following a link, so a link to a plain file is refused as
    // well.
    const auto status = std::filesystem::symlink_status(path, ec);
    if (ec || !std::filesystem::is_regular_file(status)) {
        *error = path + ": not a plain file (a symbolic link, folder or device); archives hold plain files only";
        return false;
    }
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) {
        *error = "cannot read " + path + ": " + ec.message();
        return false;
    }
    if (size > kZelkMaxMemberSize) {
        *error = path + ": " + std::to_string(size) + " bytes, larger than the " + std::to_string(kZelkMaxMemberSize) +
                 " bytes an archive member may hold";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    try {
        out->resize(size_t(size));
    } catch (const std::bad_alloc&) {
        *error = path + ": not enough memory for its " + std::to_string(size) + " bytes";
        return false;
    }
    // A file that became shorter since its size was taken fails here instead of leaving zeros at
    // the end. An empty file skips the read.
    if (size > 0 && !in.read(reinterpret_cast<char*>(out->data()), std::streamsize(size))) {
        *error = "cannot read " + path;
        return false;
    }
    return true;
}

// LZ is kept when it saves at least a tenth. Already compressed data (images,
// sounds) is recognised from a trial on its first 64 KiB and stored at once.
bool Compress(const std::vector<uint8_t>& bytes, std::vector<uint8_t>* packed) {
    // Very small members are stored without a trial.
    if (bytes.size() < 64) return false;
    const size_t trial = std::min<size_t>(bytes.size(), 65536);
    if (trial < bytes.size()) {
        // For a larger file the trial must come out below 65,536 - 6,553 = 58,983 bytes; otherwise
        // the rest is not tried at all.
        if (ArchiveLzEncode(bytes.data(), trial, packed) == 0 || packed->size() >= trial - trial / 10) return false;
    }
    // The same rule for the whole input: 1,000 bytes are kept packed only at 899 or fewer. The
    // result is left in the caller's buffer, which holds nothing useful when this returns false.
    return ArchiveLzEncode(bytes.data(), bytes.size(), packed) != 0 &&
           packed->size() < bytes.size() - bytes.size() / 10;
}

}  // namespace

// Checks all the names, writes the member data to a temporary file behind a gap left for header
// and directory, then fills the gap and renames the file to its target. Offsets, packed sizes and
// sums are only known after the data is written, hence this order. A failure removes the temporary
// file and leaves an archive already at the target as it was.
bool WriteZelkArchive(const std::string& hostPath, const std::vector<ZelkInput>& inputs, bool compress,
                      std::string* error) {
    auto fail = [&](std::string why) {
        if (error) *error = std::move(why);
        return false;
    };
    std::vector<uint8_t> names;
    std::unordered_map<std::string, int> seen;
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (!IsCleanMemberName(inputs[i].name)) return fail("bad member name: " + inputs[i].name);
        // The same folding as in Open, so a set of names that the reader would refuse is reported
        // before any file is created.
        if (!seen.emplace(KitFoldFileName(inputs[i].name), int(i)).second)
            return fail("two members differ only in letter case: " + inputs[i].name);
        names.insert(names.end(), inputs[i].name.begin(), inputs[i].name.end());
    }
    if (inputs.size() > UINT32_MAX / kZelkEntrySize || names.size() > UINT32_MAX) return fail("too many members");
    // The directory's size depends only on the number of members and the length of their names, so
    // the place of the first data byte is known in advance.
    const uint64_t dataStart = kZelkHeaderSize + inputs.size() * kZelkEntrySize + names.size();
    // The temporary file lies beside the target, which keeps the rename within one file system;
    // the process id keeps two packers apart.
    const std::string temp = hostPath + ".zelk-pack-" + std::to_string(getpid());
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return fail("cannot write " + temp);
    std::vector<uint8_t> dir;
    uint64_t offset = dataStart;
    uint32_t nameOffset = 0;
    bool ok = std::fseek(f, long(dataStart), SEEK_SET) == 0;
    std::vector<uint8_t> bytes, packed;
    for (size_t i = 0; ok && i < inputs.size(); ++i) {
        const ZelkInput& in = inputs[i];
        const std::vector<uint8_t>* src = &in.bytes;
        // Bytes given in memory come first; the host path is used only when there are none. An
        // input with neither becomes an empty member.
        if (in.bytes.empty() && !in.hostPath.empty()) {
            std::string why;
            // The early returns in this loop each close and remove the temporary file themselves,
            // because they do not reach the clean-up at the end.
            if (!ReadHostFile(in.hostPath, &bytes, &why)) {
                std::fclose(f);
                std::remove(temp.c_str());
                return fail(why);
            }
            src = &bytes;
        }
        if (src->size() > kZelkMaxMemberSize) {
            std::fclose(f);
            std::remove(temp.c_str());
            return fail("member larger than 1 GiB: " + in.name);
        }
        bool lz = false;
        try {
            lz = compress && Compress(*src, &packed);
        } catch (const std::bad_alloc&) {
            std::fclose(f);
            std::remove(temp.c_str());
            return fail(in.name + ": not enough memory to compress it");
        }
        const std::vector<uint8_t>& out = lz ? packed : *src;
        ok = out.empty() || std::fwrite(out.data(), 1, out.size(), f) == out.size();
        // One entry is three 64-bit and four 32-bit values, 40 bytes, in the order Open reads
        // them. The stored size is that of the bytes written, while the full size and the sum are
        // taken from the unpacked source, as the reader checks them after decoding.
        Put64(dir, offset);
        Put64(dir, out.size());
        Put64(dir, src->size());
        Put32(dir, Crc32(src->data(), src->size()));
        Put32(dir, nameOffset);
        Put32(dir, uint32_t(in.name.size()));
        Put32(dir, lz ? 1 : 0);
        offset += out.size();
        nameOffset += uint32_t(in.name.size());
    }
    // The names are appended before the sum is taken, and in input order, so the name offsets
    // recorded above hold.
    dir.insert(dir.end(), names.begin(), names.end());
    std::vector<uint8_t> head(kMagic, kMagic + 4);
    Put32(head, kZelkVersion);
    Put32(head, 1);  // names are UTF-8
    Put32(head, 0);
    Put32(head, uint32_t(inputs.size()));
    Put32(head, uint32_t(names.size()));
    Put32(head, Crc32(dir.data(), dir.size()));
    Put32(head, 0);
    ok = ok && std::fseek(f, 0, SEEK_SET) == 0 && std::fwrite(head.data(), 1, head.size(), f) == head.size() &&
         std::fwrite(dir.data(), 1, dir.size(), f) == dir.size();
    // Forces the data to disk before the rename, so that the new name is not given to contents
    // still waiting to be written.
    ok = ok && std::fflush(f) == 0 && fsync(fileno(f)) == 0;
    // The close stands first in the condition so that it runs even after an earlier failure; its
    // own failure counts too, as it can report a late write error.
    ok = std::fclose(f) == 0 && ok;
    if (ok) ok = std::rename(temp.c_str(), hostPath.c_str()) == 0;
    if (!ok) {
        std::remove(temp.c_str());
        return fail("cannot write " + hostPath);
    }
    return true;
}

bool PackFolderToZelk(const std::string& hostFolder, const std::string& hostArchive, bool compress,
                      std::string* error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(hostFolder, ec)) {
        if (error) *error = hostFolder + ": not a folder";
        return false;
    }
    std::vector<ZelkInput> inputs;
    // The error-code form reports a failed step through ec instead of throwing; the loop then
    // stops and the test below it returns the reason.
    for (auto it = fs::recursive_directory_iterator(hostFolder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Links are refused rather than followed: a link may lead out of the
        // folder, or name the same file a second time.
        if (it->is_symlink(ec)) {
            if (error)
                *error = it->path().string() + ": a symbolic link; archives hold plain files only (replace it "
                                               "with the file or remove it)";
            return false;
        }
        // Folders have no entry of their own, so an empty folder leaves no trace in the archive.
        if (!it->is_regular_file(ec)) continue;
        const uintmax_t size = it->file_size(ec);
        // Tested here as well as when the file is read, so that an oversized file stops the job
        // before anything is written.
        if (!ec && size > kZelkMaxMemberSize) {
            if (error)
                *error = it->path().string() + ": " + std::to_string(size) + " bytes, larger than the " +
                         std::to_string(kZelkMaxMemberSize) + " bytes an archive member may hold";
            return false;
        }
        ZelkInput in;
        in.name = fs::relative(it->path(), hostFolder, ec).generic_string();
        // Only the path is recorded. The writer loads the files one after another into a shared
        // buffer, so the folder's contents are never all in memory.
        in.hostPath = it->path().string();
        inputs.push_back(std::move(in));
    }
    if (ec) {
        if (error) *error = hostFolder + ": " + ec.message();
        return false;
    }
    // Folder listings come in no fixed order; sorting gives the members the same order on each
    // run.
    std::sort(inputs.begin(), inputs.end(), [](const ZelkInput& a, const ZelkInput& b) { return a.name < b.name; });
    return WriteZelkArchive(hostArchive, inputs, compress, error);
}

// ---- the game's archives ----------------------------------------------------------------

namespace {

// A member served to the kit's file handles; a failed read is reported once.
class GameMember : public KitArchiveMember {
public:
    GameMember(std::string name, std::string archive, std::shared_ptr<const ZelkArchive> keep,
               std::unique_ptr<ZelkArchive::Member> member)
        : name_(std::move(name)), archive_(std::move(archive)), keep_(std::move(keep)), member_(std::move(member)) {}
    int64_t Size() const override { return int64_t(member_->Size()); }
    bool ReadAt(uint64_t offset, void* buffer, uint64_t size) override {
        std::lock_guard<std::mutex> lock(mutex_);  // kit reads at a position may come from several threads
        const ZelkError e = member_->ReadAt(offset, buffer, size);
        if (e == ZelkError::None) return true;
        if (!reported_ && e != ZelkError::BadRange)
            std::fprintf(stderr, "zelkplayer: %s: %s in %s\n", name_.c_str(), ZelkErrorName(e), archive_.c_str());
        reported_ = true;
        return false;
    }

private:
    std::string name_, archive_;
    // An open handle outlives an unmount: the member keeps its archive.
    std::shared_ptr<const ZelkArchive> keep_;
    // Declared after keep_ and therefore destroyed before it: the member points into the archive
    // and must go first.
    std::unique_ptr<ZelkArchive::Member> member_;
    std::mutex mutex_;
    bool reported_ = false;
};

// Answers the kit's questions about relative paths from a list of mounted archives. Each method
// finds the mount by its folded prefix and passes the rest of the path to that archive. The order
// of the list decides which mount wins when two could answer.
class GameArchives : public KitArchiveSource {
public:
    struct Mount {
        std::string prefix;  // folded, with a trailing "/"
        std::string path;    // the archive's game path, for messages
        std::shared_ptr<ZelkArchive> archive;
    };
    std::vector<Mount> mounts;

    // The mount and entry that hold a relative path, or false.
    bool Locate(const std::string& relativePath, const Mount** mount, int* index) const {
        const std::string folded = KitFoldFileName(relativePath);
        for (const Mount& m : mounts) {
            // The path must be longer than the prefix, since the prefix alone names the folder and
            // not a member. A mount that matches but lacks the member does not end the search;
            // later mounts are still tried.
            if (folded.size() <= m.prefix.size() || folded.compare(0, m.prefix.size(), m.prefix) != 0) continue;
            // The prefix length comes from the folded name but is cut from the path as given, so
            // this relies on folding keeping the number of bytes.
            const int i = m.archive->Find(std::string_view(relativePath).substr(m.prefix.size()));
            if (i >= 0) {
                *mount = &m;
                *index = i;
                return true;
            }
        }
        return false;
    }
    bool ReadMember(const std::string& relativePath, std::vector<uint8_t>* bytes) override {
        const Mount* m = nullptr;
        int i = -1;
        if (!Locate(relativePath, &m, &i)) return false;
        const ZelkError e = m->archive->Read(i, bytes);
        if (e == ZelkError::None) return true;
        // A damaged member reads as a missing file; the caller reports it by name.
        std::fprintf(stderr, "zelkplayer: %s: %s in %s\n", relativePath.c_str(), ZelkErrorName(e),
                     m->path.c_str());
        // The buffer may hold part of a failed read, so it is emptied before the failure is
        // returned.
        bytes->clear();
        return false;
    }
    std::unique_ptr<KitArchiveMember> OpenMember(const std::string& relativePath) override {
        const Mount* m = nullptr;
        int i = -1;
        if (!Locate(relativePath, &m, &i)) return {};
        ZelkError error = ZelkError::None;
        auto member = m->archive->OpenMember(i, &error);
        if (!member) {
            std::fprintf(stderr, "zelkplayer: %s: %s (%s)\n", relativePath.c_str(), ZelkErrorName(error),
                         m->path.c_str());
            return {};
        }
        // The shared pointer goes along with the member, so the archive stays alive for as long as
        // the handle does.
        return std::make_unique<GameMember>(relativePath, m->path, m->archive, std::move(member));
    }
    // Derives one folder level from the flat list of full names. The folder is expected with its
    // closing "/", as the mount prefixes have one. For the inner folder "a/", the names "a/x.png",
    // "a/b/y.png" and "a/b/z.png" give the file x.png and, once, the folder b.
    void ListMembers(const std::string& relativeFolder, std::vector<KitFindData>* entries) override {
        const std::string folded = KitFoldFileName(relativeFolder);
        std::unordered_set<std::string> seen;
        for (const Mount& m : mounts) {
            // The folder is the archive's own root or a folder inside it.
            if (folded.size() < m.prefix.size() || folded.compare(0, m.prefix.size(), m.prefix) != 0) continue;
            const std::string inside = folded.substr(m.prefix.size());
            for (const ZelkArchive::Entry& e : m.archive->Entries()) {
                const std::string name = KitFoldFileName(e.name);
                if (name.size() <= inside.size() || name.compare(0, inside.size(), inside) != 0) continue;
                // A further slash means the entry lies deeper, so only its next path part is
                // listed, as a folder of size 0.
                const size_t slash = e.name.find('/', inside.size());
                KitFindData d;
                d.name = e.name.substr(inside.size(), slash == std::string::npos ? std::string::npos : slash - inside.size());
                d.isFolder = slash != std::string::npos;
                d.size = d.isFolder ? 0 : int64_t(e.size);
                // The set is shared by all mounts: a name already listed by an earlier one is left
                // out, in line with the search order of Locate. Folding makes names that differ
                // only in case count as one.
                if (!seen.insert(KitFoldFileName(d.name)).second) continue;
                entries->push_back(std::move(d));
            }
        }
    }
    int64_t MemberSize(const std::string& relativePath) override {
        const Mount* m = nullptr;
        int i = -1;
        if (!Locate(relativePath, &m, &i)) return -1;
        return int64_t(m->archive->Entries()[size_t(i)].size);
    }
};

// The one owner of the mounted set; the kit is given only a plain pointer to it.
std::unique_ptr<GameArchives>& Archives() {
    static std::unique_ptr<GameArchives> archives;
    return archives;
}

}  // namespace

// Looks for archives in the game folder and then in Data, and returns how many were mounted. An
// archive that is refused is reported and left out, and the others still mount.
int MountGameArchives() {
    // An earlier set is taken down first, so a repeated call starts from nothing and no archive is
    // mounted twice.
    UnmountGameArchives();
    auto archives = std::make_unique<GameArchives>();
    for (const char* folder : {"", "Data/"}) {
        std::vector<KitFindData> found;
        if (!KitListFolder(*folder ? std::string_view(folder) : std::string_view("."), "*.zelk", &found)) continue;
        for (const KitFindData& f : found) {
            // The extension alone is 5 characters long, so a file with no name in front of it is
            // skipped; it would have no folder name to stand for.
            if (f.isFolder || f.name.size() <= 5) continue;
            const std::string path = std::string(folder) + f.name;
            ZelkError error = ZelkError::None;
            auto archive = ZelkArchive::OpenGameFile(path, &error);
            if (!archive) {
                std::fprintf(stderr, "zelkplayer: %s%s: refused (%s)\n", GameFolder().c_str(), path.c_str(),
                             ZelkErrorName(error));
                DataMessageBox(Translate("読み込みエラー"),
                               Translate("ファイルのリストがおかしいです。") + "\n" + GameFolder() + path + "\n(" +
                                   ZelkErrorName(error) + ")");
                continue;
            }
            GameArchives::Mount m;
            // "Data/Pics.zelk" loses its last 5 characters and gains a slash, so its members
            // appear under "Data/Pics/". The closing slash keeps the prefix from matching a folder
            // such as "Data/Pics2".
            m.prefix = KitFoldFileName(path.substr(0, path.size() - 5)) + "/";
            m.path = path;
            m.archive = std::move(archive);
            archives->mounts.push_back(std::move(m));
        }
    }
    const int count = int(archives->mounts.size());
    // Without any archive the kit keeps the null source set by the unmount above. The set is moved
    // to its owner before the kit gets the pointer.
    if (count > 0) {
        Archives() = std::move(archives);
        KitSetArchiveSource(Archives().get());
    }
    return count;
}

void UnmountGameArchives() {
    // The kit lets go of the pointer before the set behind it is freed. Members that are still
    // open keep their own archive alive.
    KitSetArchiveSource(nullptr);
    Archives().reset();
}
