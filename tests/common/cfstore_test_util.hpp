// Helpers shared by the store's tests: a private store in a temporary
// directory, a scoped handle, and small process utilities.
#pragma once

#include "cfstore.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace cfs_test {

using Bytes = std::vector<unsigned char>;

inline Bytes bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string &path, const std::string &data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

// A temporary directory with CFSTORE_PATH pointing at a store inside it for
// the lifetime of the object; removed (with everything in it) afterwards.
class TempStore {
public:
    TempStore() {
        char tmpl[] = "/tmp/cfstore-test-XXXXXX";
        if (!mkdtemp(tmpl))
            throw std::runtime_error("mkdtemp failed");
        dir_ = tmpl;
        db_ = dir_ + "/store.db";
        if (const char *old = std::getenv("CFSTORE_PATH"))
            previous_ = old;
        setenv("CFSTORE_PATH", db_.c_str(), 1);
    }
    TempStore(const TempStore &) = delete;
    TempStore &operator=(const TempStore &) = delete;
    ~TempStore() {
        if (previous_)
            setenv("CFSTORE_PATH", previous_->c_str(), 1);
        else
            unsetenv("CFSTORE_PATH");
        std::error_code ec;
        // Tests may leave parts read-only; make them removable again.
        for (auto &e : std::filesystem::recursive_directory_iterator(dir_, ec))
            std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(dir_, ec);
    }
    const std::string &dir() const { return dir_; }
    const std::string &db() const { return db_; }
    void use(const std::string &path) { setenv("CFSTORE_PATH", path.c_str(), 1); }

private:
    std::string dir_, db_;
    std::optional<std::string> previous_;
};

// An open store handle, closed when it goes out of scope.
class Handle {
public:
    Handle() : h_(open_cfstore(0, 0)) {}
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    ~Handle() {
        if (h_ > 0)
            close_cfstore(h_);
    }
    int get() const { return h_; }
    operator int() const { return h_; }

private:
    int h_;
};

// Writes one item through a fresh handle, as the programs do.
inline int put(unsigned int csid, const Bytes &value) {
    Handle h;
    static const unsigned char empty = 0;
    return write_cfstore(h, csid, value.empty() ? &empty : value.data(), static_cast<int>(value.size()), 0);
}

// Reads one item through a fresh handle; nullopt when absent or on error.
inline std::optional<Bytes> get(unsigned int csid) {
    Handle h;
    Bytes buf(CFSTORE_MAX_VALUE);
    int n = read_cfstore(h, csid, buf.data(), static_cast<int>(buf.size()), 0);
    if (n < 0)
        return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

// Waits for a child and returns its exit status, or 128 + signal.
inline int wait_child(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// Runs `body` in a forked child that exits with its result, skipping the
// parent's exit handlers.
template <class F> pid_t spawn(F body) {
    pid_t pid = fork();
    if (pid == 0) {
        int rc = 99;
        try {
            rc = body();
        } catch (...) {
        }
        _exit(rc);
    }
    return pid;
}

}  // namespace cfs_test
