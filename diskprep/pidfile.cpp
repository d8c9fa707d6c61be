/*
 * Marks a single running instance with a locked file. acquire() opens the path, checks what it
 * got, locks it and writes the process id; fd_ then stays open, because closing it would drop the
 * flock. release() undoes this in the opposite order and is harmless to call twice, since fd_ is
 * reset to -1.
 */
#include "pidfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace diskprep {

bool PidFile::acquire() {
    // A run that ends removes the file while holding the lock; a file opened just before
    // that removal is no longer the one at the path, so open again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // O_CLOEXEC keeps programs started later from inheriting the descriptor, and with it the
        // lock.
        int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
        if (fd < 0) {
            std::fprintf(stderr, "diskprep: %s: %s\n", path_.c_str(), std::strerror(errno));
            return false;
        }
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            std::fprintf(stderr, "diskprep: %s: not a plain file\n", path_.c_str());
            close(fd);
            return false;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            return false;
        }
        struct stat now {};
        if (lstat(path_.c_str(), &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev) {
            close(fd);
            continue;
        }
        char text[32];
        int n = std::snprintf(text, sizeof text, "%d", static_cast<int>(getpid()));
        // Truncation waits until the lock is held, so a losing run cannot wipe the holder's id. A
        // failed write is only reported: the lock, not the text, marks the run.
        if (ftruncate(fd, 0) != 0 || pwrite(fd, text, static_cast<size_t>(n), 0) != n)
            std::fprintf(stderr, "diskprep: %s: %s\n", path_.c_str(), std::strerror(errno));
        fd_ = fd;
        return true;
    }
    return false;
}

void PidFile::release() {
    if (fd_ < 0)
        return;
    struct stat st {}, now {};
    // Unlink only if the path still leads to the locked inode, and before close() gives up the
    // lock.
    if (fstat(fd_, &st) == 0 && lstat(path_.c_str(), &now) == 0 && now.st_ino == st.st_ino &&
        now.st_dev == st.st_dev)
        unlink(path_.c_str());
    close(fd_);
    fd_ = -1;
}

}  // namespace diskprep
