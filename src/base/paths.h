// Path rules and folder operations that run before files are touched. Every
// operation here goes through the platform's path guard (platform/kit_file.h),
// so nothing is created, moved or read outside the game folder whatever the
// rules in front of it let through. GameFolder() comes from kit_file.h.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/kit_file.h"

// Paths of 255 or more UTF-16 units are too long: shows the error box
// "【エラー】ファイルのパスが長すぎます！" (line 2 the path) and returns true.
// Callers still try their open.
bool IsPathTooLong(std::string_view path);

// The strict rule for names that game commands write, list or load: false
// when the path begins with "//" or two backslashes, or holds ":", "%", "./"
// or ".\" anywhere (so every parent step is refused too).
bool IsPlainRelativePath(std::string_view path);

// True when a name starts at a root instead of in the game folder: a leading
// "/" or "\", or a drive letter ("C:"). The commands that take a file name
// from a game refuse such a name as one that leaves the game folder; taken as
// relative, "/srv/x/abs_save" would make the folders srv/x inside it.
bool IsRootedPath(std::string_view path);

// Why the platform's path guard refuses a game path, as a reason to show
// after the path ("a symbolic link on the way leads out of the game folder");
// "" when the guard lets it through.
std::string PathRefusalReason(std::string_view path);

// Creates the folders of a relative path below a base folder, one level at a
// time, and returns the last component (the file name; all of the path when it
// has no separator). "\" counts as "/". Returns "" and creates nothing when
// the path holds ":\", starts at a root (IsRootedPath) or the base plus the
// path leaves the game folder.
// Folder creation failures are not reported (a later open fails instead).
std::string CreateFolderPath(std::string relativePath, std::string baseFolder);

// "The executable's folder" of the game: the game folder, with its trailing "/".
std::u16string GetExeFolderW();
std::string GetExeFolder();

// Moves every entry of source (files and folders, recursively) into
// destination, which is created; entries whose names begin with "." and
// symbolic links stay. Returns 1 when everything was moved, 0 on the first
// failure (entries moved before it stay moved), and 0 at once when source is
// missing, when both name the same folder (in any letter case), when
// destination lies inside source, or when either path leaves the game folder.
// The emptied source folder itself stays.
int MoveFolderTree(std::string_view source, std::string_view destination);

// True for a name of more than three bytes ending in ".avi", ".mp4", ".mpg"
// or ".ogv" in any letter case.
bool IsMovieFileName(std::string_view name);

// Kinds 0 and 2: the folder itself; kind 1: GetExeFolder(); other kinds: "".
std::string FolderForKind(std::string_view folder, int32_t kind);

// Last-write time of a game file (Windows file-time units), 0 when missing.
int64_t GetFileWriteTime(std::string_view path);
int64_t GetFileWriteTime(std::u16string_view path);

// The path without trailing "/" and "\" characters.
std::string StripTrailingSlashes(std::string_view path);
