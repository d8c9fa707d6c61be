// Configuration store: one SQLite file, table items(csid INTEGER PRIMARY KEY,
// value BLOB). Every read and write is one transaction, hence atomic across
// threads and processes.
//
// Journal: rollback journal (journal_mode=DELETE) with synchronous=EXTRA rather
// than WAL, because
//  - an idle connection then holds no file lock and no shared-memory mapping,
//    so a connection pooled by a parent and abandoned in a forked child leaves
//    no stale lock state that the child's own connection would wrongly rely on
//    (in WAL mode every connection holds a shared lock for its whole life and
//    SQLite keeps per-inode lock bookkeeping per process);
//  - a read-only store (file or directory) stays readable without -wal/-shm
//    files that would have to be created or be readable;
//  - EXTRA also syncs the directory after the journal is deleted, so a write
//    that returned 0 survives a power cut, not just a process crash.
// The cost is that a commit briefly excludes readers and takes a few fsyncs;
// writes are rare here (configuration changes), reads are what matters.
//
// Speed: opening SQLite and preparing statements costs far more than a read,
// and callers open and close a handle around every operation, so closed
// connections go back to a small per-process pool keyed by path and keep
// their prepared statements.
//
// Reads: a read transaction takes and drops a file lock (several system calls)
// while the value itself is already in memory, so each connection keeps a copy
// of the items. The store is small (a gateway's settings), so the first read
// after a change loads every item in one read transaction; a store too large
// for that is cached item by item. The copy is checked on every read against
// the 16 bytes at offset 24 of the file (the change counter and the page
// counts), which every committed write changes: the same check SQLite makes of
// its own page cache when a read transaction starts, here with one pread and no
// lock. A copy is filled only inside a read transaction, tagged with the header
// of that snapshot, so a write in progress or rolled back never leaves a stale
// value behind.

#include "cfstore.h"

#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

constexpr int kBusyTimeoutMs = 5000;  // concurrent writers wait instead of failing
constexpr std::size_t kMaxIdle = 8;   // pooled connections per process
// Marks files made by this library ("CFST"), so another SQLite database
// that CFSTORE_PATH happens to name is refused rather than written to.
constexpr int kApplicationId = 0x43465354;
// Values larger than this, and items beyond this count, are read from the file each time; a
// store with more items or bytes than this is not copied whole.
constexpr int kMaxCachedValue = 4096;
constexpr std::size_t kMaxCachedItems = 4096;
constexpr std::size_t kMaxCachedBytes = 256 * 1024;
// Where the header bytes that every commit changes sit in the file.
constexpr int kVersOffset = 24;
constexpr int kVersSize = 16;

std::atomic<pid_t> g_pid{getpid()};

pid_t current_pid() { return g_pid.load(std::memory_order_relaxed); }

void report(const std::string &path, const std::string &what) {
    std::fprintf(stderr, "cfstore: %s: %s\n", path.c_str(), what.c_str());
}

std::string hex_csid(unsigned int csid) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", csid);
    return buf;
}

std::string parent_dir(const std::string &path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

enum Stmt { kRead, kSize, kWrite, kErase, kList, kBegin, kCommit, kBeginRead, kStmtCount };

constexpr std::array<const char *, kStmtCount> kSql = {
    "SELECT value FROM items WHERE csid=?1",
    "SELECT length(value) FROM items WHERE csid=?1",
    "INSERT INTO items(csid,value) VALUES(?1,?2) ON CONFLICT(csid) DO UPDATE SET value=excluded.value",
    "DELETE FROM items WHERE csid=?1",
    "SELECT csid,value FROM items ORDER BY csid",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "BEGIN",
};

// One SQLite connection with its cached statements. Only the process that
// opened it may close it: closing a descriptor drops every POSIX lock the
// process holds on that file, and the parent's connection state is not ours.
class Conn {
public:
    explicit Conn(std::string p) : path(std::move(p)), owner(current_pid()) {}
    Conn(const Conn &) = delete;
    Conn &operator=(const Conn &) = delete;
    ~Conn() {
        if (owner != current_pid())
            return;
        for (sqlite3_stmt *s : stmts)
            sqlite3_finalize(s);
        sqlite3_close_v2(db);
    }

    // Prepared on first use: a fresh connection then pays only for what it does.
    sqlite3_stmt *stmt(Stmt which) {
        if (!stmts[which] &&
            sqlite3_prepare_v3(db, kSql[which], -1, SQLITE_PREPARE_PERSISTENT, &stmts[which], nullptr) != SQLITE_OK) {
            fail("cannot prepare a statement");
            return nullptr;
        }
        return stmts[which];
    }

    // Reports the connection's last error; the connection is not pooled again.
    void fail(const std::string &what) {
        broken = true;
        std::string why = sqlite3_errmsg(db);
        int code = sqlite3_errcode(db) & 0xff;
        if (readonly || code == SQLITE_READONLY || code == SQLITE_CANTOPEN || code == SQLITE_PERM) {
            if (readonly || access(path.c_str(), W_OK) != 0)
                why = "the store file is read-only";
            else if (access(parent_dir(path).c_str(), W_OK) != 0)
                why = "the store's directory is read-only";
        }
        report(path, what + ": " + why);
    }

    // The header bytes a commit changes, read without a lock; false when they
    // cannot be read (then nothing is served from the cache).
    bool read_vers(std::array<unsigned char, kVersSize> &out) {
        sqlite3_file *file = nullptr;
        if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
            !file->pMethods)
            return false;
        return file->pMethods->xRead(file, out.data(), kVersSize, kVersOffset) == SQLITE_OK;
    }

    void forget() {
        cache.clear();
        large.clear();
        cache_valid = false;
        cache_whole = false;
    }

    std::string path;
    pid_t owner;
    dev_t dev = 0;
    ino_t ino = 0;
    sqlite3 *db = nullptr;
    std::array<sqlite3_stmt *, kStmtCount> stmts{};
    bool readonly = false;
    bool broken = false;
    // Items read through this connection (nullopt: absent) and the header they belong to.
    std::unordered_map<unsigned int, std::optional<std::string>> cache;
    std::array<unsigned char, kVersSize> cache_vers{};
    bool cache_valid = false;
    // The cache holds every item but those in `large`: an item it lacks is absent.
    bool cache_whole = false;
    std::vector<unsigned int> large;
    std::optional<std::string> uncached;  // the last value that was not cached
};

// Resets a statement when leaving scope, which also ends its read transaction.
class Reset {
public:
    explicit Reset(sqlite3_stmt *s) : s_(s) {}
    Reset(const Reset &) = delete;
    Reset &operator=(const Reset &) = delete;
    ~Reset() { sqlite3_reset(s_); }

private:
    sqlite3_stmt *s_;
};

struct State {
    std::mutex mu;
    pid_t pid = current_pid();  // process that owns the entries below
    int next_handle = 1;
    std::unordered_map<int, std::unique_ptr<Conn>> open;
    std::vector<std::unique_ptr<Conn>> idle;
    // Connections inherited through fork(): kept, never used or closed.
    std::vector<std::unique_ptr<Conn>> inherited;
};

// Never destroyed: threads may still use the store while static destructors
// run at exit, and inherited connections must never be closed.
State &state() {
    static State *const s = new State;
    return *s;
}

// Called with state().mu held. In a forked child every handle and pooled
// connection belongs to the parent: set them aside.
void adopt_after_fork(State &s) {
    if (s.pid == current_pid())
        return;
    for (auto &entry : s.open)
        s.inherited.push_back(std::move(entry.second));
    s.open.clear();
    for (auto &c : s.idle)
        s.inherited.push_back(std::move(c));
    s.idle.clear();
    s.pid = current_pid();
}

// Keeps the mutex consistent across fork() and tells the child its own pid.
void before_fork() { state().mu.lock(); }
void after_fork_parent() { state().mu.unlock(); }
void after_fork_child() {
    g_pid.store(getpid(), std::memory_order_relaxed);
    state().mu.unlock();
}
[[maybe_unused]] const int g_atfork = (state(), pthread_atfork(before_fork, after_fork_parent, after_fork_child));

Conn *lookup(int handle) {
    State &s = state();
    std::lock_guard lock(s.mu);
    adopt_after_fork(s);
    auto it = s.open.find(handle);
    return it == s.open.end() ? nullptr : it->second.get();
}

std::string store_path() {
    const char *env = std::getenv("CFSTORE_PATH");
    return env && *env ? env : CFSTORE_DEFAULT_PATH;
}

// Makes sure the file exists. A new file is created 0600 before SQLite sees
// it, so it never exists with wider permissions; SQLite gives its journal the
// same mode.
bool ensure_file(const std::string &path) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISREG(st.st_mode))
            return true;
        report(path, "not a regular file");
        return false;
    }
    if (errno != ENOENT) {
        report(path, std::strerror(errno));
        return false;
    }
    std::string dir = parent_dir(path);
    if (stat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            report(path, "directory " + dir + ": " + std::strerror(errno));
            return false;
        }
        // Create the store's own directory, but never a whole missing tree:
        // that is more likely a wrong path than a first start.
        std::string above = parent_dir(dir);
        if (stat(above.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            report(path, "directory " + above + " does not exist");
            return false;
        }
        if (mkdir(dir.c_str(), 0700) == 0)
            chmod(dir.c_str(), 0700);  // whatever the umask
        else if (errno != EEXIST) {
            report(path, "cannot create directory " + dir + ": " + std::strerror(errno));
            return false;
        }
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (errno == EEXIST)  // another process created it first
            return true;
        report(path, std::string("cannot create the store: ") + std::strerror(errno));
        return false;
    }
    fchmod(fd, 0600);  // a umask such as 0277 must not leave it unwritable
    ::close(fd);
    return true;
}

// Runs a statement that yields at most one integer (0 when it yields none).
bool query_int(sqlite3 *db, const char *sql, long long &out) {
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK)
        return false;
    int rc = sqlite3_step(st);
    out = rc == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
    sqlite3_finalize(st);
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

// Opens a connection and checks that the file is a store (or an empty file,
// which becomes one). A foreign or corrupt file is reported and not touched:
// nothing below writes unless the file is empty.
std::unique_ptr<Conn> connect(const std::string &path) {
    if (!ensure_file(path))
        return nullptr;
    auto c = std::make_unique<Conn>(path);
    // NOMUTEX: a connection is used by one thread at a time (one handle, one
    // thread), so SQLite's per-connection mutex is pure overhead.
    int rc = sqlite3_open_v2(path.c_str(), &c->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string why = c->db ? sqlite3_errmsg(c->db) : sqlite3_errstr(rc);
        if (int err = c->db ? sqlite3_system_errno(c->db) : 0)
            why += std::string(" (") + std::strerror(err) + ")";
        report(path, "cannot open: " + why);
        return nullptr;
    }
    sqlite3_busy_timeout(c->db, kBusyTimeoutMs);
    c->readonly = sqlite3_db_readonly(c->db, "main") == 1;
    if (sqlite3_exec(c->db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=EXTRA; PRAGMA cache_size=-256",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
        report(path, std::string("not a usable configuration store: ") + sqlite3_errmsg(c->db));
        return nullptr;
    }
    long long app_id = 0, objects = 0;
    if (!query_int(c->db, "PRAGMA application_id", app_id) ||
        !query_int(c->db, "SELECT count(*) FROM sqlite_schema", objects)) {
        report(path, std::string("not a usable configuration store: ") + sqlite3_errmsg(c->db));
        return nullptr;
    }
    if (app_id != kApplicationId) {
        if (app_id != 0 || objects != 0) {
            report(path, "not a configuration store (another SQLite database); left untouched");
            return nullptr;
        }
        // Empty database: make it a store. Two processes may race here, which
        // IF NOT EXISTS and the write transaction make harmless.
        const std::string init =
            "BEGIN IMMEDIATE;"
            "CREATE TABLE IF NOT EXISTS items(csid INTEGER PRIMARY KEY, value BLOB NOT NULL);"
            "PRAGMA application_id=" + std::to_string(kApplicationId) + ";"
            "COMMIT;";
        if (sqlite3_exec(c->db, init.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            c->fail("cannot initialise the store");
            if (!sqlite3_get_autocommit(c->db))
                sqlite3_exec(c->db, "ROLLBACK", nullptr, nullptr, nullptr);
            return nullptr;
        }
    }
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        c->dev = st.st_dev;
        c->ino = st.st_ino;
    }
    return c;
}

bool valid_write(const void *data, int length, int mode) {
    if (length < 0 || length > CFSTORE_MAX_VALUE)
        return false;
    return data || (mode == CFSTORE_MODE_ERASE && length == 0);
}

// One write or erase inside the current transaction (or autocommit).
bool apply(Conn &c, unsigned int csid, const void *data, int length, int mode) {
    c.forget();  // whether or not the write succeeds
    bool erase = !data && mode == CFSTORE_MODE_ERASE && length == 0;
    sqlite3_stmt *st = c.stmt(erase ? kErase : kWrite);
    if (!st)
        return false;
    Reset reset(st);
    sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(csid));
    // A non-null pointer with length 0 binds an empty blob, not NULL.
    if (!erase)
        sqlite3_bind_blob(st, 2, data, length, SQLITE_STATIC);
    if (sqlite3_step(st) != SQLITE_DONE) {
        c.fail((erase ? "cannot erase item " : "cannot write item ") + hex_csid(csid));
        return false;
    }
    return true;
}

bool refuse_readonly(Conn &c, unsigned int csid) {
    if (!c.readonly)
        return false;
    report(c.path, "cannot write item " + hex_csid(csid) + ": the store is read-only");
    return true;
}

int visit_items(Conn &c, cfstore_visit_fn visit, void *ctx) {
    sqlite3_stmt *st = c.stmt(kList);
    if (!st)
        return -1;
    Reset reset(st);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        auto csid = static_cast<unsigned int>(sqlite3_column_int64(st, 0));
        const void *value = sqlite3_column_blob(st, 1);
        int length = sqlite3_column_bytes(st, 1);
        if (length > 0 && !value) {
            c.fail("cannot list the items");
            return -1;
        }
        if (visit(csid, value ? value : "", length, ctx) != 0)
            return 1;
    }
    if (rc != SQLITE_DONE) {
        c.fail("cannot list the items");
        return -1;
    }
    return 0;
}

int write_batch(Conn &c, const cfstore_item *items, int count) {
    for (int i = 0; i < count; ++i)
        if (!valid_write(items[i].data, items[i].length, items[i].mode))
            return -1;
    if (count == 0)
        return 0;
    if (refuse_readonly(c, items[0].csid))
        return -1;
    sqlite3_stmt *begin = c.stmt(kBegin);
    if (!begin)
        return -1;
    {
        Reset reset(begin);
        if (sqlite3_step(begin) != SQLITE_DONE) {
            c.fail("cannot start a batch of writes");
            return -1;
        }
    }
    // However this ends, no transaction is left open on a pooled connection.
    struct Rollback {
        Conn &c;
        ~Rollback() {
            if (!sqlite3_get_autocommit(c.db)) {
                c.broken = true;
                sqlite3_exec(c.db, "ROLLBACK", nullptr, nullptr, nullptr);
            }
        }
    } rollback{c};
    for (int i = 0; i < count; ++i)
        if (!apply(c, items[i].csid, items[i].data, items[i].length, items[i].mode))
            return -1;
    sqlite3_stmt *commit = c.stmt(kCommit);
    if (!commit)
        return -1;
    Reset reset(commit);
    if (sqlite3_step(commit) != SQLITE_DONE) {
        c.fail("cannot commit a batch of writes");
        return -1;
    }
    return 0;
}

// A read transaction (BEGIN, ended however the reader returns): what is read
// in it, the file's header included, is one snapshot.
class ReadTransaction {
public:
    explicit ReadTransaction(Conn &c) : c_(c) {
        sqlite3_stmt *begin = c.stmt(kBeginRead);
        if (!begin)
            return;
        Reset reset(begin);
        open_ = sqlite3_step(begin) == SQLITE_DONE;
    }
    ReadTransaction(const ReadTransaction &) = delete;
    ReadTransaction &operator=(const ReadTransaction &) = delete;
    ~ReadTransaction() {
        if (!sqlite3_get_autocommit(c_.db) && sqlite3_exec(c_.db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            c_.broken = true;
            sqlite3_exec(c_.db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    bool open() const { return open_; }

private:
    Conn &c_;
    bool open_ = false;
};

// Reads one item inside a read transaction, with the header of that snapshot.
bool read_snapshot(Conn &c, unsigned int csid, std::optional<std::string> &value,
                   std::array<unsigned char, kVersSize> &vers, bool &have_vers) {
    sqlite3_stmt *st = c.stmt(kRead);
    ReadTransaction txn(c);
    if (!st || !txn.open()) {
        c.fail("cannot read item " + hex_csid(csid));
        return false;
    }
    Reset reset(st);
    sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(csid));
    int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) {
        value.reset();
    } else if (rc == SQLITE_ROW) {
        const void *data = sqlite3_column_blob(st, 0);
        int length = sqlite3_column_bytes(st, 0);
        if (length > 0 && !data) {
            c.fail("cannot read item " + hex_csid(csid));
            return false;
        }
        value.emplace(static_cast<const char *>(data), static_cast<std::size_t>(length));
    } else {
        c.fail("cannot read item " + hex_csid(csid));
        return false;
    }
    // The lock taken by the read is still held: the header is that of the snapshot.
    have_vers = c.read_vers(vers);
    return true;
}

// Copies every item into the cache in one read transaction; false (and an
// empty cache) when the store is too large for that or cannot be read.
bool load_whole(Conn &c) {
    c.forget();
    sqlite3_stmt *st = c.stmt(kList);
    ReadTransaction txn(c);
    if (!st || !txn.open())
        return false;
    Reset reset(st);
    std::size_t bytes = 0;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        auto csid = static_cast<unsigned int>(sqlite3_column_int64(st, 0));
        int length = sqlite3_column_bytes(st, 1);
        if (length > kMaxCachedValue) {
            c.large.push_back(csid);
            continue;
        }
        const void *value = sqlite3_column_blob(st, 1);
        bytes += static_cast<std::size_t>(length);
        if ((length > 0 && !value) || c.cache.size() >= kMaxCachedItems || bytes > kMaxCachedBytes) {
            c.forget();
            return false;
        }
        c.cache.emplace(csid, std::string(static_cast<const char *>(value ? value : ""), static_cast<std::size_t>(length)));
    }
    std::array<unsigned char, kVersSize> vers{};
    if (rc != SQLITE_DONE || !c.read_vers(vers)) {
        c.forget();
        return false;
    }
    c.cache_vers = vers;
    c.cache_valid = true;
    c.cache_whole = true;
    return true;
}

// The cached entry of `csid`, or null when the cache cannot tell.
const std::optional<std::string> *lookup_cached(Conn &c, unsigned int csid) {
    static const std::optional<std::string> absent;
    auto it = c.cache.find(csid);
    if (it != c.cache.end())
        return &it->second;
    if (c.cache_whole && std::find(c.large.begin(), c.large.end(), csid) == c.large.end())
        return &absent;
    return nullptr;
}

// Item `csid` as the store has it now, from the connection's cache when no
// commit happened since it was filled; null after a store error.
const std::optional<std::string> *cached_item(Conn &c, unsigned int csid) {
    std::array<unsigned char, kVersSize> now{};
    bool current = c.cache_valid && c.read_vers(now) && now == c.cache_vers;
    if (current || load_whole(c)) {
        if (const std::optional<std::string> *item = lookup_cached(c, csid))
            return item;
    }
    std::optional<std::string> value;
    std::array<unsigned char, kVersSize> vers{};
    bool have_vers = false;
    if (!read_snapshot(c, csid, value, vers, have_vers))
        return nullptr;
    if (!have_vers)
        c.forget();
    if (!have_vers || (value && value->size() > static_cast<std::size_t>(kMaxCachedValue))) {
        c.uncached = std::move(value);
        return &c.uncached;
    }
    if (!c.cache_valid || vers != c.cache_vers || c.cache.size() >= kMaxCachedItems) {
        c.forget();
        c.cache_vers = vers;
        c.cache_valid = true;
    }
    return &(c.cache[csid] = std::move(value));
}

}  // namespace

extern "C" {

int open_cfstore(int, int) {
    try {
        State &s = state();
        std::string path = store_path();
        struct stat st {};
        bool exists = stat(path.c_str(), &st) == 0;
        std::unique_ptr<Conn> conn;
        std::vector<std::unique_ptr<Conn>> stale;  // closed outside the lock
        {
            std::lock_guard lock(s.mu);
            adopt_after_fork(s);
            for (auto it = s.idle.begin(); it != s.idle.end();) {
                if ((*it)->path != path) {
                    ++it;
                } else if (exists && (*it)->dev == st.st_dev && (*it)->ino == st.st_ino) {
                    conn = std::move(*it);
                    s.idle.erase(it);
                    break;
                } else {
                    // The file was replaced or removed: this connection would
                    // read and write a file nobody else sees.
                    stale.push_back(std::move(*it));
                    it = s.idle.erase(it);
                }
            }
        }
        stale.clear();
        if (!conn && !(conn = connect(path)))
            return -1;
        std::lock_guard lock(s.mu);
        adopt_after_fork(s);
        int handle;
        do {
            handle = s.next_handle;
            s.next_handle = s.next_handle == INT_MAX ? 1 : s.next_handle + 1;
        } while (s.open.count(handle));
        s.open.emplace(handle, std::move(conn));
        return handle;
    } catch (...) {
        return -1;
    }
}

int read_cfstore(int handle, unsigned int csid, void *buf, int size, int) {
    try {
        if (size < 0 || (!buf && size > 0))
            return -1;
        Conn *c = lookup(handle);
        if (!c)
            return -1;
        const std::optional<std::string> *item = cached_item(*c, csid);
        if (!item)
            return -1;
        if (!*item)
            return CFSTORE_ABSENT;
        int n = std::min(static_cast<int>((*item)->size()), size);
        if (n > 0)
            std::memcpy(buf, (*item)->data(), static_cast<std::size_t>(n));
        return n;
    } catch (...) {
        return -1;
    }
}

int write_cfstore(int handle, unsigned int csid, const void *data, int length, int mode) {
    try {
        if (!valid_write(data, length, mode))
            return -1;
        Conn *c = lookup(handle);
        if (!c || refuse_readonly(*c, csid))
            return -1;
        return apply(*c, csid, data, length, mode) ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

int close_cfstore(int handle) {
    try {
        State &s = state();
        std::unique_ptr<Conn> drop;  // closed outside the lock
        std::lock_guard lock(s.mu);
        adopt_after_fork(s);
        auto it = s.open.find(handle);
        if (it == s.open.end())
            return -1;
        std::unique_ptr<Conn> conn = std::move(it->second);
        s.open.erase(it);
        // A read-only connection is not kept, so a store made writable again
        // is written through a fresh one; a failed one may be in a bad state.
        if (conn->readonly || conn->broken || s.idle.size() >= kMaxIdle) {
            drop = std::move(conn);
        } else {
            s.idle.push_back(std::move(conn));
        }
        // `drop` is destroyed after `lock`: declared first, released last.
        return 0;
    } catch (...) {
        return -1;
    }
}

int cfstore_item_size(int handle, unsigned int csid) {
    try {
        Conn *c = lookup(handle);
        if (!c)
            return -1;
        const std::optional<std::string> *item = cached_item(*c, csid);
        if (!item)
            return -1;
        return *item ? static_cast<int>((*item)->size()) : CFSTORE_ABSENT;
    } catch (...) {
        return -1;
    }
}

int cfstore_foreach(int handle, cfstore_visit_fn visit, void *ctx) {
    try {
        Conn *c = visit ? lookup(handle) : nullptr;
        return c ? visit_items(*c, visit, ctx) : -1;
    } catch (...) {
        return -1;
    }
}

int cfstore_write_batch(int handle, const cfstore_item *items, int count) {
    try {
        if (count < 0 || (!items && count > 0))
            return -1;
        Conn *c = lookup(handle);
        return c ? write_batch(*c, items, count) : -1;
    } catch (...) {
        return -1;
    }
}

}  // extern "C"
