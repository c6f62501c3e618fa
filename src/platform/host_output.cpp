// Output files named on the command line (platform/kit_host.h).
#include "platform/kit_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

// The mode a new file gets in any program: 0666 less the process's umask.
// Read from /proc (umask() itself can only be read by setting it).
mode_t NewFileMode() {
    static const mode_t mode = [] {
        if (FILE* f = std::fopen("/proc/self/status", "re")) {
            char line[256];
            unsigned mask = 0;
            bool found = false;
            while (!found && std::fgets(line, sizeof line, f)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
            std::fclose(f);
            if (found) return static_cast<mode_t>(0666 & ~mask);
        }
        const mode_t mask = ::umask(022);
        ::umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

}  // namespace

KitHostOutput::KitHostOutput(std::string path) : path_(std::move(path)) {
    if (path_.empty()) {
        Fail(ENOENT);
        return;
    }
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) {
            Fail(EISDIR);
            return;
        }
        // A link (/dev/stdout, /proc/self/fd/1, a results-folder link), a
        // device or a pipe: written straight through, never replaced. A link
        // to a regular file truncates that file, as a shell's `>` does.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, NewFileMode());
        if (fd_ < 0) Fail(errno);
        return;
    }
    // A plain file or a new name: a temporary beside it, renamed over it when complete.
    temp_ = path_ + ".tmpXXXXXX";
    fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
    if (fd_ < 0) {
        temp_.clear();
        Fail(errno);
    }
}

KitHostOutput::~KitHostOutput() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

bool KitHostOutput::Fail(int error) {
    if (error_ == 0) error_ = error != 0 ? error : EIO;
    return false;
}

bool KitHostOutput::Write(const void* bytes, size_t n) {
    if (error_ != 0 || fd_ < 0) return false;
    const char* p = static_cast<const char*>(bytes);
    while (n > 0) {
        const ssize_t done = ::write(fd_, p, n);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return Fail(done < 0 ? errno : EIO);
        p += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}

bool KitHostOutput::Seekable() const { return fd_ >= 0 && ::lseek(fd_, 0, SEEK_CUR) >= 0; }

bool KitHostOutput::WriteAt(uint64_t offset, const void* bytes, size_t n) {
    if (error_ != 0 || fd_ < 0) return false;
    const char* p = static_cast<const char*>(bytes);
    while (n > 0) {
        const ssize_t done = ::pwrite(fd_, p, n, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return Fail(done < 0 ? errno : EIO);
        p += done;
        n -= static_cast<size_t>(done);
        offset += static_cast<uint64_t>(done);
    }
    return true;
}

bool KitHostOutput::Finish() {
    if (fd_ < 0) return Fail(EBADF);
    if (!temp_.empty() && error_ == 0) {
        if (::fsync(fd_) != 0) Fail(errno);
        if (error_ == 0 && ::fchmod(fd_, NewFileMode()) != 0) Fail(errno);
    }
    if (::close(fd_) != 0) Fail(errno);
    fd_ = -1;
    if (error_ != 0 || temp_.empty()) return error_ == 0;
    if (::rename(temp_.c_str(), path_.c_str()) != 0) return Fail(errno);
    temp_.clear();
    return true;
}
