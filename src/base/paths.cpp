/*
 * Judges path strings, and creates folders, moves folder trees and reads write times for game
 * files. The plain, rooted and movie tests look at the text alone, while PathRefusalReason,
 * CreateFolderPath and MoveFolderTree also ask the platform how the path resolves. MoveFolderTree
 * makes its checks once and then hands over to the recursive MoveTree, which repeats none of them.
 * No state is kept between calls.
 */
#include "base/paths.h"

#include <vector>

#include "catalogue/catalogue.h"
#include "base/errors.h"
#include "base/format.h"
#include "base/text.h"

namespace {

constexpr size_t kMaxPathUnits = 255;

std::string WithSlashes(std::string_view path) {
    std::string out(path);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

std::string JoinFolder(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (!out.empty() && out.back() != '/' && out.back() != '\\') out.push_back('/');
    out += name;
    return out;
}

// Case-insensitive (ASCII) comparison of the normalised relative paths.
bool SamePlace(const KitResolvedPath& a, const KitResolvedPath& b) {
    return a.host == b.host || ToLowerAscii(a.relative) == ToLowerAscii(b.relative);
}

// An empty relative path is the game folder itself, so any non-empty one lies below it. Otherwise
// the slash after the prefix decides: "save/old" is below "save", but "save2" is not.
bool IsBelow(const KitResolvedPath& inner, const KitResolvedPath& outer) {
    const std::string i = ToLowerAscii(inner.relative), o = ToLowerAscii(outer.relative);
    if (o.empty()) return !i.empty();
    return i.size() > o.size() && i.compare(0, o.size(), o) == 0 && i[o.size()] == '/';
}

// Deletes a file only after its copy worked, so a failed copy leaves the original in place.
// Subfolders are moved by recursion first and removed afterwards. The caller must have ruled out a
// destination inside the source, or the walk could meet its own output.
int MoveTree(const std::string& source, const std::string& destination) {
    KitCreateFolder(destination);
    std::vector<KitFindData> entries;
    if (!KitListFolder(source, "*", &entries)) return 0;
    for (const KitFindData& e : entries) {
        if (e.name.empty() || e.name[0] == '.' || e.isLink) continue;
        const std::string from = JoinFolder(source, e.name), to = JoinFolder(destination, e.name);
        if (e.isFolder) {
            if (!MoveTree(from, to)) return 0;
            KitRemoveFolder(from);
        } else {
            if (!KitCopyFile(from, to, true)) return 0;
            KitDeleteFile(from);
        }
    }
    return 1;
}

}  // namespace

bool IsPathTooLong(std::string_view path) {
    if (Utf16Length(path) < kMaxPathUnits) return false;
    ShowErrorBox(true, FormatText(Translate("【エラー】ファイルのパスが長すぎます！")), path, EventLocationText(false));
    return true;
}

std::string PathRefusalReason(std::string_view path) {
    switch (KitResolveGamePath(path, nullptr)) {
    case KitPathError::None: return std::string();
    case KitPathError::NoGameFolder: return "no game folder is set";
    case KitPathError::Empty: return "the name is empty";
    case KitPathError::Nul: return "the name holds a NUL byte";
    case KitPathError::Absolute: return "an absolute path outside the game folder";
    case KitPathError::Climbs: return "the path leads above the game folder";
    case KitPathError::LeavesFolder: return "a symbolic link on the way leads out of the game folder";
    }
    return "the path was refused";
}

bool IsPlainRelativePath(std::string_view path) {
    if (path.substr(0, 2) == "//" || path.substr(0, 2) == "\\\\") return false;
    if (path.find_first_of(":%") != std::string_view::npos) return false;
    if (path.find("./") != std::string_view::npos || path.find(".\\") != std::string_view::npos) return false;
    return true;
}

bool IsRootedPath(std::string_view path) {
    if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return true;
    const bool letter = !path.empty() && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    return letter && path.size() >= 2 && path[1] == ':';
}

// Each separator ends one folder name, which is added to the base and created before the next one.
// With p "a/b/c.txt" and base "save" this creates "save/a/" and "save/a/b/" and returns "c.txt". A
// path ending in a slash gives an empty name although its folders were created.
std::string CreateFolderPath(std::string p, std::string base) {
    // This test looks for a backslash, so it has to run before WithSlashes.
    if (p.size() >= 2 && p.find(":\\") != std::string::npos) return {};
    // A name from the root is no path below the base.
    if (IsRootedPath(p)) return {};
    p = WithSlashes(p);
    // The whole target must stay inside the game folder; the rules in front of
    // this call (the light one in particular) let parent steps through.
    if (!KitIsPathInsideGameFolder(JoinFolder(base, p))) return {};
    if (!base.empty() && base.back() != '/' && base.back() != '\\') base.push_back('/');
    size_t s = 0;
    // p keeps its size in the loop, so running out of slashes is what ends it. A p of one
    // character skips the loop and is returned whole.
    while (p.size() > 1) {
        size_t slash = p.find('/', s);
        if (slash == std::string::npos) break;
        base += p.substr(s, slash - s);
        base.push_back('/');
        KitCreateFolder(base);
        s = slash + 1;
    }
    return p.substr(s);
}

std::u16string GetExeFolderW() { return Utf8ToWide(GameFolder()); }

std::string GetExeFolder() { return GameFolder(); }

int MoveFolderTree(std::string_view source, std::string_view destination) {
    KitResolvedPath s, d;
    if (KitResolveGamePath(source, &s) != KitPathError::None || KitResolveGamePath(destination, &d) != KitPathError::None)
        return 0;
    // An empty relative path means the game folder itself, which is refused as a source.
    if (!s.exists || !KitIsFolder(source) || s.relative.empty()) return 0;
    if (SamePlace(s, d) || IsBelow(d, s)) return 0;
    return MoveTree(std::string(source), std::string(destination));
}

bool IsMovieFileName(std::string_view name) {
    // The length test comes first because size() - 4 would wrap around for a shorter name.
    if (name.size() <= 3 || name[name.size() - 4] != '.') return false;
    const std::string ext = ToLowerAscii(name.substr(name.size() - 3));
    return ext == "avi" || ext == "mp4" || ext == "mpg" || ext == "ogv";
}

std::string FolderForKind(std::string_view folder, int32_t kind) {
    if (kind == 0 || kind == 2) return std::string(folder);
    if (kind == 1) return GetExeFolder();
    return {};
}

int64_t GetFileWriteTime(std::string_view path) { return KitGetFileWriteTime(path); }

int64_t GetFileWriteTime(std::u16string_view path) { return KitGetFileWriteTime(WideToUtf8(path)); }

std::string StripTrailingSlashes(std::string_view path) {
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
    return std::string(path);
}
