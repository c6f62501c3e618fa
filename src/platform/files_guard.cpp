// The path guard: game folder, current folder, normalisation, case-insensitive
// lookup with a per-folder cache, and symbolic-link containment.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/files_internal.h"
#include "platform/kit_host.h"
#include "platform/kit_file.h"

namespace fs = std::filesystem;

namespace {

// One scanned folder: folderTime is the folder's modification time taken at the scan, and
// FindEntry trusts byFolded only while that time still matches.
struct FolderListing {
    struct timespec folderTime {};
    std::unordered_map<std::string, std::string> byFolded;  // folded name -> real name
};

// State shared by the guard's functions. gameFolder and root name the same folder in two
// spellings: gameFolder is the text incoming paths are compared with, while root has its links
// resolved and starts each host path.
struct GuardState {
    std::mutex mutex;
    std::string gameFolder;  // absolute, with trailing "/"
    std::string root;        // canonical host path of the game folder, no trailing "/"
    std::string current;     // normalised relative current folder ("" = the game folder)
    // Keyed by the host folder path as ResolveLocked builds it, with real names and links already
    // resolved.
    std::unordered_map<std::string, FolderListing> cache;
};

// A function-local static is built on first use, so the guard also works when called during static
// initialisation.
GuardState& State() {
    static GuardState state;
    return state;
}

// Bounds the cache; a game with more folders than this just rescans.
constexpr size_t kMaxCachedFolders = 512;

bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Both paths must be canonical, since this only compares text. The test for "/" after the prefix
// keeps "/games/foobar" from counting as inside "/games/foo".
bool IsInside(const std::string& root, const std::string& host) {
    return host == root || (host.size() > root.size() && host.compare(0, root.size(), root) == 0 &&
                            host[root.size()] == '/');
}

// Scans a folder into the cache. Returns null when it cannot be read.
FolderListing* Scan(GuardState& s, const std::string& dir) {
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        // The folder is gone or is no longer a folder, so its old listing must not answer later
        // lookups.
        s.cache.erase(dir);
        return nullptr;
    }
    DIR* d = opendir(dir.c_str());
    if (!d) return nullptr;
    // This drops every listing at once, so it has to come before the reference below is taken. A
    // returned pointer holds only until the next clear or erase of its entry.
    if (s.cache.size() >= kMaxCachedFolders) s.cache.clear();
    FolderListing& listing = s.cache[dir];
    listing.byFolded.clear();
    // The time comes from the stat made before reading. An entry added during the scan then gives
    // the folder a later time, and the next lookup scans again.
    listing.folderTime = st.st_mtim;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string key = kitfiles::FoldName(name);
        auto it = listing.byFolded.find(key);
        // Two names that differ only in case: the smaller one wins, so the
        // choice does not depend on the directory order.
        if (it == listing.byFolded.end()) listing.byFolded.emplace(std::move(key), std::move(name));
        else if (name < it->second) it->second = std::move(name);
    }
    closedir(d);
    return &listing;
}

// The real name of the entry of dir that matches name (exactly first, then
// case-insensitively), or "" when there is none.
std::string FindEntry(GuardState& s, const std::string& dir, const std::string& name) {
    struct stat st;
    // lstat does not follow links, so a dangling link still counts as an entry. An exact hit also
    // spares the cache and the folder scan.
    if (lstat((dir + "/" + name).c_str(), &st) == 0) return name;
    const std::string key = kitfiles::FoldName(name);
    FolderListing* listing = nullptr;
    auto it = s.cache.find(dir);
    if (it != s.cache.end()) {
        listing = &it->second;
        struct stat dst;
        // A folder whose time changed since the scan is scanned again.
        if (stat(dir.c_str(), &dst) != 0 || !SameTime(dst.st_mtim, listing->folderTime)) listing = nullptr;
    }
    // A folder with no cached listing gets one scan and one lookup. If a listing was cached, a
    // miss leads to one further scan before the name is reported as absent.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!listing) listing = Scan(s, dir);
        if (!listing) return {};
        auto f = listing->byFolded.find(key);
        // The listing may still hold a name deleted since the scan, so the hit is checked on disk
        // before it is returned.
        if (f != listing->byFolded.end() && lstat((dir + "/" + f->second).c_str(), &st) == 0) return f->second;
        if (attempt == 0 && it != s.cache.end()) {
            // The cached listing may be stale in a way the folder time did not
            // show (coarse times): scan once more.
            listing = nullptr;
            it = s.cache.end();
            continue;
        }
        break;
    }
    return {};
}

// Applies text on top of parts, purely on the text and without touching the disk. With parts
// {"data"} and text "../save//a.dat", ".." removes "data", the empty component is skipped, and the
// result is {"save", "a.dat"}. A ".." with nothing left to remove sets climbs and returns an empty
// list.
std::vector<std::string> SplitNormalise(const std::string& text, std::vector<std::string> parts, bool* climbs) {
    *climbs = false;
    size_t i = 0;
    // The "<=" lets the last component through: j becomes text.size() there, and i = j + 1 then
    // ends the loop. Empty text gives one empty component, which is skipped.
    while (i <= text.size()) {
        size_t j = text.find('/', i);
        if (j == std::string::npos) j = text.size();
        std::string comp = text.substr(i, j - i);
        if (comp.empty() || comp == ".") {
        } else if (comp == "..") {
            if (parts.empty()) {
                *climbs = true;
                return {};
            }
            parts.pop_back();
        } else {
            parts.push_back(std::move(comp));
        }
        i = j + 1;
    }
    return parts;
}

std::string Join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out.push_back('/');
        out += p;
    }
    return out;
}

// The caller must hold s.mutex. The path is first reduced to components below the game folder,
// then walked on disk from root one component at a time. On an error, out is left untouched.
KitPathError ResolveLocked(GuardState& s, std::string_view path, KitResolvedPath* out) {
    if (s.gameFolder.empty()) return KitPathError::NoGameFolder;
    if (path.empty()) return KitPathError::Empty;
    // The C file calls stop at the first NUL, so they would see a shorter name than the one
    // checked here.
    if (path.find('\0') != std::string_view::npos) return KitPathError::Nul;
    std::string p(path);
    // Done before any test, so that "..\x" and "\\host\share" meet the same rules as their "/"
    // forms.
    for (char& c : p)
        if (c == '\\') c = '/';
    std::string rel;
    bool fromRoot = false;
    const std::string& gf = s.gameFolder;
    // gf ends in "/", so a sibling folder whose name merely starts the same does not match. This
    // comparison is case-sensitive.
    if (p.compare(0, gf.size(), gf) == 0) {
        rel = p.substr(gf.size());
        // A path that spells out the game folder ignores the current folder.
        fromRoot = true;
    } else if (p + "/" == gf) {
        fromRoot = true;
    } else if (p[0] == '/') {
        return KitPathError::Absolute;  // also "//host/share" (UNC)
    } else if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') {
        return KitPathError::Absolute;  // drive letter
    } else {
        rel = p;
    }
    bool climbs = false;
    std::vector<std::string> base;
    // s.current was stored from an already normalised path, so it cannot climb. Using it as the
    // base lets ".." leave the current folder but not the game folder.
    if (!fromRoot && !s.current.empty()) base = SplitNormalise(s.current, {}, &climbs);
    std::vector<std::string> parts = SplitNormalise(rel, std::move(base), &climbs);
    if (climbs) return KitPathError::Climbs;

    std::string host = s.root;
    bool exists = true;
    for (const std::string& comp : parts) {
        // Below a missing component nothing can be looked up, so the rest is appended as the
        // caller spelled it. This gives a usable host path for something not yet created.
        if (!exists) {
            host += "/" + comp;
            continue;
        }
        std::string real = FindEntry(s, host, comp);
        if (real.empty()) {
            exists = false;
            host += "/" + comp;
            continue;
        }
        host += "/" + real;
        struct stat st;
        if (lstat(host.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            std::string target;
            if (!kitfiles::LinkStaysInside(host, &target)) return KitPathError::LeavesFolder;
            // The walk goes on from the link's final target, so later components are looked up
            // there and cached under the resolved folder.
            host = target;
            // A link may point to a name inside the folder that does not exist; the path is then
            // accepted but reported as missing.
            if (lstat(host.c_str(), &st) != 0) exists = false;
        }
    }
    if (out) {
        // relative keeps the caller's spelling of each component, whereas host carries the real
        // names and resolved links.
        out->relative = Join(parts);
        out->host = host;
        out->exists = exists;
    }
    return KitPathError::None;
}

// Decodes one UTF-8 character (malformed bytes are taken one at a time).
char32_t NextChar(std::string_view s, size_t& i) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    // Covers ASCII, a stray continuation byte, and a sequence cut off by the end of the text.
    if (len == 1 || i + len > s.size()) {
        ++i;
        return b;
    }
    char32_t cp = b & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
        unsigned char c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) {
            ++i;
            return b;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    i += len;
    return cp;
}

char32_t FoldChar(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    // 0xD7 is the multiplication sign, and adding 32 would turn it into the division sign.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;        // Latin-1
    if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;                 // full-width Latin
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;     // Greek
    if (c >= 0x410 && c <= 0x42F) return c + 32;                   // Cyrillic
    // This block has its lower case 80 places further on: 0x401 becomes 0x451.
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}

// One element per character, so that "?" in KitWildcardMatch stands for a whole character and not
// a byte.
std::u32string FoldedChars(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) out.push_back(FoldChar(NextChar(s, i)));
    return out;
}

}  // namespace

namespace kitfiles {

// Builds the key used both when Scan stores a name and when FindEntry looks one up. Bytes C3 89
// decode to 0xC9, fold to 0xE9 and are written as C3 A9.
std::string FoldName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    size_t i = 0;
    while (i < name.size()) {
        size_t start = i;
        char32_t c = NextChar(name, i);
        char32_t f = FoldChar(c);
        if (f == c) {
            // Unchanged characters are copied as their original bytes, which also carries
            // four-byte characters through, as FoldChar changes none of them.
            out.append(name.substr(start, i - start));
            continue;
        }
        // Every folded character stays in its UTF-8 length class.
        if (f < 0x80) {
            out.push_back(static_cast<char>(f));
        } else if (f < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (f >> 6)));
            out.push_back(static_cast<char>(0x80 | (f & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (f >> 12)));
            out.push_back(static_cast<char>(0x80 | ((f >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (f & 0x3F)));
        }
    }
    return out;
}

// hostFolder must be spelled like the cache key, that is, like the host path from a resolve;
// another spelling erases nothing. The mutex is not recursive, so the caller must not hold it.
void InvalidateFolder(const std::string& hostFolder) {
    GuardState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.cache.erase(hostFolder);
}

void InvalidateAll() {
    GuardState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.cache.clear();
}

// "/a/b" gives "/a", "/a" gives "/", and a bare name gives ".".
std::string HostParent(const std::string& hostPath) {
    size_t slash = hostPath.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return hostPath.substr(0, slash);
}

std::string HostName(const std::string& hostPath) {
    size_t slash = hostPath.rfind('/');
    return slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
}

// Follows the chain of links from hostLink, one hop per pass, until it reaches something that is
// not a link or does not exist. That end point must lie inside root, and target is written only on
// success.
bool LinkStaysInside(const std::string& hostLink, std::string* target) {
    // The root changes only in SetGameFolder (start-up and tests), so it is
    // read here without the lock; callers may or may not hold it.
    const std::string root = State().root;
    std::string cur = hostLink;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st;
        if (lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            if (!IsInside(root, cur)) return false;
            *target = cur;
            return true;
        }
        char buf[PATH_MAX];
        ssize_t n = readlink(cur.c_str(), buf, sizeof buf);
        // readlink cuts a long target short without an error, so a full buffer is treated as a
        // failure. It also adds no terminating NUL, which is why the string is built from n.
        if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return false;
        std::string t(buf, static_cast<size_t>(n));
        // A relative target counts from the folder that holds the link, not from the process's
        // current folder.
        fs::path candidate = t[0] == '/' ? fs::path(t) : fs::path(HostParent(cur)) / t;
        std::error_code ec;
        fs::path name = candidate.filename();
        fs::path resolved;
        if (name.empty() || name == "." || name == "..") {
            resolved = fs::weakly_canonical(candidate, ec);
        } else {
            // Resolve the folder part through the kernel's rules; keep the last
            // component so a dangling link is seen as a link, not as a name.
            resolved = fs::weakly_canonical(candidate.parent_path(), ec) / name;
        }
        if (ec) return false;
        cur = resolved.string();
        while (cur.size() > 1 && cur.back() == '/') cur.pop_back();
    }
    return false;  // a loop of links
}

// Counts 100-nanosecond steps from 1601. One second and 250 ns after the 1970 epoch gives
// 116444736010000002; the remaining 50 ns are dropped.
int64_t ToFileTime(const struct timespec& ts) {
    constexpr int64_t kEpochDifference = 11644473600LL;  // seconds from 1601 to 1970
    return (static_cast<int64_t>(ts.tv_sec) + kEpochDifference) * 10000000LL + ts.tv_nsec / 100;
}

}  // namespace kitfiles

// Every check runs before the lock is taken, so a failed call leaves the previous game folder in
// force.
bool SetGameFolder(std::string_view folder) {
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(std::string(folder)), ec);
    if (ec || !fs::is_directory(p, ec)) return false;
    fs::path canonical = fs::canonical(p, ec);
    if (ec) return false;
    // Normalised as text only, so links in the given path stay visible to callers, while root
    // below gets the resolved form.
    std::string text = p.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    GuardState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.gameFolder = text == "/" ? text : text + "/";
    s.root = canonical.string();
    if (s.root.size() > 1 && s.root.back() == '/') s.root.pop_back();
    // The current folder and the listings belong to the old root and mean nothing under the new
    // one.
    s.current.clear();
    s.cache.clear();
    return true;
}

// Empty until SetGameFolder has succeeded. The reference is to the live string, so a later
// SetGameFolder changes what it shows.
const std::string& GameFolder() { return State().gameFolder; }

// Works on a plain host path, outside the guard. Links are followed, so a link to a folder reports
// Folder.
KitHostPathKind KitHostPathKindOf(std::string_view path) {
    std::error_code ec;
    const fs::file_status st = fs::status(fs::path(std::string(path)), ec);
    // Tested before ec, because a missing path may set ec as well and would otherwise be reported
    // as Other.
    if (st.type() == fs::file_type::not_found) return KitHostPathKind::Missing;
    if (ec) return KitHostPathKind::Other;
    if (st.type() == fs::file_type::directory) return KitHostPathKind::Folder;
    if (st.type() == fs::file_type::regular) return KitHostPathKind::File;
    return KitHostPathKind::Other;
}

KitPathError KitResolveGamePath(std::string_view path, KitResolvedPath* out) {
    GuardState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return ResolveLocked(s, path, out);
}

// A path that does not exist yet still counts as inside; before a game folder is set, the answer
// is false.
bool KitIsPathInsideGameFolder(std::string_view path) { return KitResolveGamePath(path, nullptr) == KitPathError::None; }

std::string KitGetCurrentDirectory() {
    GuardState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.gameFolder.empty()) return {};
    std::string out = s.gameFolder;
    if (out.size() > 1) out.pop_back();
    if (!s.current.empty()) out += "/" + s.current;
    return out;
}

// The lock is held from the resolve to the assignment, so the game folder cannot change in
// between. On failure the current folder stays as it was.
int KitSetCurrentDirectory(std::string_view path) {
    GuardState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    KitResolvedPath r;
    if (ResolveLocked(s, path, &r) != KitPathError::None || !r.exists) return -1;
    struct stat st;
    if (stat(r.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
    // Stored relative and in the caller's spelling; each later resolve looks its components up
    // again.
    s.current = r.relative;
    return 0;
}

bool KitWildcardMatch(std::string_view pattern, std::string_view name) {
    // "*.*" also matches names without a dot, which the general matching below would refuse.
    if (pattern == "*" || pattern == "*.*") return true;
    const std::u32string p = FoldedChars(pattern), n = FoldedChars(name);
    // Iterative glob with one back-tracking point for the last "*".
    size_t pi = 0, ni = 0, starP = std::u32string::npos, starN = 0;
    while (ni < n.size()) {
        if (pi < p.size() && (p[pi] == U'?' || p[pi] == n[ni])) {
            ++pi;
            ++ni;
        } else if (pi < p.size() && p[pi] == U'*') {
            starP = pi++;
            starN = ni;
        } else if (starP != std::u32string::npos) {
            // Lets the last "*" take one more character and retries from there. With "a*c" and
            // "abcc", the first "c" matches too early, so the star grows from "b" to "bc" and the
            // final "c" completes the match.
            pi = starP + 1;
            ni = ++starN;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == U'*') ++pi;
    // Only trailing stars may be left over once the name is used up, so "ab?" does not match "ab".
    return pi == p.size();
}
