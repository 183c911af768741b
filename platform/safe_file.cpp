// SPDX-License-Identifier: MIT
#include "platform/safe_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Replaces a file by way of a temporary one: open creates it, the caller writes through stream(),
// and commit syncs, closes and renames it over the target. While file_ is set the temporary is
// uncommitted, and the destructor closes and deletes it.
SafeFile::~SafeFile() {
    if (file_) {
        std::fclose(file_);
        std::remove(temp_.c_str());
    }
}

bool SafeFile::open(const std::string& host_path) {
    path_ = host_path;
    struct stat st;
    if (stat(path_.c_str(), &st) == 0 &&
        (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0 || access(path_.c_str(), W_OK) != 0)) {
        error_ = std::strerror(EACCES);
        return false;
    }
    // Same directory as the target, so the rename in commit stays within one filesystem.
    temp_ = path_ + ".XXXXXX";
    int fd = mkstemp(temp_.data());
    if (fd < 0) {
        error_ = std::strerror(errno);
        return false;
    }
    // Keep the permissions an existing file had; a new one gets the usual ones.
    if (stat(path_.c_str(), &st) == 0) {
        fchmod(fd, st.st_mode & 07777);
    } else {
        // The mask can only be read by setting it, so it is put back at once; 022 gives 0644.
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    file_ = fdopen(fd, "wb");
    if (!file_) {
        error_ = std::strerror(errno);
        close(fd);
        std::remove(temp_.c_str());
        return false;
    }
    return true;
}

bool SafeFile::commit() {
    if (!file_) return false;
    bool ok = std::fflush(file_) == 0 && !std::ferror(file_) && fsync(fileno(file_)) == 0;
    // Kept now because fclose may overwrite errno.
    int saved = errno;
    if (std::fclose(file_) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    file_ = nullptr;
    if (ok && std::rename(temp_.c_str(), path_.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        error_ = std::strerror(saved);
        std::remove(temp_.c_str());
    }
    return ok;
}
