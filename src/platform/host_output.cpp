// Output files named on the command line (platform/kit_host.h).
#include "platform/kit_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

KitHostOutput::KitHostOutput(std::string path) : path_(std::move(path)) {
    if (path_.empty()) {
        Fail(ENOENT);
        return;
    }
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) {
            Fail(EISDIR);
            return;
        }
        // A device or a pipe: written straight, never replaced.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) Fail(errno);
        return;
    }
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

bool KitHostOutput::Finish() {
    if (fd_ < 0) return Fail(EBADF);
    if (!temp_.empty() && error_ == 0) {
        if (::fsync(fd_) != 0) Fail(errno);
        if (error_ == 0 && ::fchmod(fd_, 0644) != 0) Fail(errno);
    }
    if (::close(fd_) != 0) Fail(errno);
    fd_ = -1;
    if (error_ != 0 || temp_.empty()) return error_ == 0;
    if (::rename(temp_.c_str(), path_.c_str()) != 0) return Fail(errno);
    temp_.clear();
    return true;
}
