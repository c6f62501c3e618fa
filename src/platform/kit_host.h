// What start-up asks of the host before a game runs: what a path names, and
// whether the window could not be opened for want of a display; and the
// output files the command line names.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// What a host path (not a game path) names: nothing, a folder, a file, or
// something else (a device, a socket, a path that cannot be read).
enum class KitHostPathKind { Missing, Folder, File, Other };
KitHostPathKind KitHostPathKindOf(std::string_view path);

// True when the last KitInit failed because no display was found: a window was
// asked for and SDL had only its off-screen drivers (unless SDL_VIDEODRIVER
// named one).
bool KitInitFoundNoDisplay();

// An output file named on the command line (a state dump, a debug dump, a
// screenshot, the sound capture). A regular file, or a name that does not exist yet, is written
// to a temporary file beside it and renamed into place once complete, so a
// failed write leaves the old file as it was. Whatever else the name reaches
// (a device such as /dev/stdout or /dev/full, a pipe) is written straight, as
// a shell's redirection would, and never replaced. Every write is checked;
// Error() is the system's error number of the first failure (EISDIR for a
// folder). Opened by the constructor; an output not finished is abandoned
// (its temporary file removed).
class KitHostOutput {
public:
    explicit KitHostOutput(std::string path);
    ~KitHostOutput();
    KitHostOutput(const KitHostOutput&) = delete;
    KitHostOutput& operator=(const KitHostOutput&) = delete;

    // False once any write failed (later ones are not tried).
    bool Write(const void* bytes, size_t n);
    // Whether written bytes can be written again (a file; not a pipe), and
    // writes over them from `offset` on (a header that gives the length).
    bool Seekable() const;
    bool WriteAt(uint64_t offset, const void* bytes, size_t n);
    // True when every byte reached the file and it is in place.
    bool Finish();
    int Error() const { return error_; }

private:
    bool Fail(int error);
    std::string path_, temp_;
    int fd_ = -1;
    int error_ = 0;
};
