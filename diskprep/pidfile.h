// The run's pid file: held under an exclusive lock for the whole run, so a second run sees
// the disk as busy, while a file left by a killed run (no lock on it) is simply taken over.
#pragma once

#include <string>

namespace diskprep {

class PidFile {
public:
    explicit PidFile(std::string path) : path_(std::move(path)) {}
    ~PidFile() { release(); }
    PidFile(const PidFile &) = delete;
    PidFile &operator=(const PidFile &) = delete;

    // Opens (never through a symbolic link), locks and writes the process id. False when
    // another run holds it or the path is not a plain file; nothing is changed then.
    bool acquire();
    // Removes the file and drops the lock.
    void release();

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace diskprep
