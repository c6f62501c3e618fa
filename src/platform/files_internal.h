// Internal to the file modules of src/platform/: the guard's state shared by
// files_guard.cpp and files.cpp.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "platform/kit_file.h"

namespace kitfiles {

// Forgets the cached listing of a host folder (after this module changed it).
void InvalidateFolder(const std::string& hostFolder);
// Forgets every cached listing.
void InvalidateAll();
// The host folder that holds a host path ("/a/b/c" -> "/a/b").
std::string HostParent(const std::string& hostPath);
// The last component of a host path.
std::string HostName(const std::string& hostPath);
// True when a symbolic link (already known to be one) stays inside the game
// folder; then *target receives its resolved host path.
bool LinkStaysInside(const std::string& hostLink, std::string* target);
// Windows file time (100 ns since 1601) of a timespec; never 0 for real times.
int64_t ToFileTime(const struct timespec& ts);
// Case folding for file names: ASCII, Latin-1, full-width Latin, Greek and
// Cyrillic capitals become small letters; everything else is kept.
std::string FoldName(std::string_view name);

}  // namespace kitfiles
