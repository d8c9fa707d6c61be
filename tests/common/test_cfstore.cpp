// Tests of the store library through its C API: values, errors, files,
// concurrency, crashes and fork.
#include "cfstore.h"
#include "cfstore_test_util.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace cfs_test;

namespace {

constexpr unsigned char kSentinel = 0xA5;

Bytes u32_bytes(std::uint32_t v) {
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

// ---- Values ----

struct RoundTripCase {
    const char *name;
    unsigned int csid;
    Bytes value;
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, ReadsBackExactlyWhatWasWritten) {
    TempStore store;
    const auto &c = GetParam();
    ASSERT_EQ(put(c.csid, c.value), 0);

    Handle h;
    // A larger buffer gets the value's bytes and nothing past them.
    Bytes buf(c.value.size() + 16, kSentinel);
    ASSERT_EQ(read_cfstore(h, c.csid, buf.data(), static_cast<int>(buf.size()), 0), static_cast<int>(c.value.size()));
    EXPECT_TRUE(std::equal(c.value.begin(), c.value.end(), buf.begin()));
    EXPECT_TRUE(std::all_of(buf.begin() + static_cast<long>(c.value.size()), buf.end(),
                            [](unsigned char b) { return b == kSentinel; }));
    EXPECT_EQ(cfstore_item_size(h, c.csid), static_cast<int>(c.value.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Values, RoundTrip,
    ::testing::Values(RoundTripCase{"text", 0x00300005, bytes("http://127.0.0.1:7547/acs")},
                      RoundTripCase{"u32", 0x00300021, u32_bytes(86400)},
                      RoundTripCase{"ip", 0x00010004, Bytes{192, 168, 1, 1}},
                      RoundTripCase{"mac", 0x8000F341, Bytes{0x02, 0x10, 0x18, 0xab, 0xcd, 0xef}},
                      RoundTripCase{"binary_with_nuls", 0x00300031, Bytes{0, 1, 0, 0xff, 0, 0}},
                      RoundTripCase{"empty", 0x80300110, Bytes{}},
                      RoundTripCase{"status_item_top_csid", 0xFFFFFFFF, bytes("x")},
                      RoundTripCase{"largest_value", 0x00300100, Bytes(CFSTORE_MAX_VALUE, 0x5a)}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Store, ShortBufferGetsTheFirstBytesAndNoMore) {
    TempStore store;
    ASSERT_EQ(put(0x00300020, u32_bytes(0x00020001)), 0);
    ASSERT_EQ(put(0x00300012, bytes("connreq-user")), 0);
    Handle h;

    // The periodic-inform enable is a 4-byte item read as 2 bytes in mode 0x8000.
    std::array<unsigned char, 4> two{kSentinel, kSentinel, kSentinel, kSentinel};
    ASSERT_EQ(read_cfstore(h, 0x00300020, two.data(), 2, 0x8000), 2);
    Bytes full = u32_bytes(0x00020001);
    EXPECT_EQ(two[0], full[0]);
    EXPECT_EQ(two[1], full[1]);
    EXPECT_EQ(two[2], kSentinel);

    std::array<char, 8> text{};
    text.fill('#');
    ASSERT_EQ(read_cfstore(h, 0x00300012, text.data(), 4, 0), 4);
    EXPECT_EQ(std::string(text.data(), 8), "conn####");  // no NUL added

    EXPECT_EQ(read_cfstore(h, 0x00300012, nullptr, 0, 0), 0);
}

TEST(Store, AbsentItemLeavesBufferUntouched) {
    TempStore store;
    Handle h;
    Bytes buf(16, kSentinel);
    EXPECT_EQ(read_cfstore(h, 0x00300007, buf.data(), 16, 0), CFSTORE_ABSENT);
    EXPECT_EQ(buf, Bytes(16, kSentinel));
    EXPECT_EQ(cfstore_item_size(h, 0x00300007), CFSTORE_ABSENT);
}

TEST(Store, OverwriteReplacesTheWholeValue) {
    TempStore store;
    ASSERT_EQ(put(0x00190400, bytes("a-rather-long-ssid")), 0);
    ASSERT_EQ(put(0x00190400, bytes("short")), 0);
    EXPECT_EQ(get(0x00190400), bytes("short"));
}

TEST(Store, EraseRemovesAndErasingAbsentSucceeds) {
    TempStore store;
    ASSERT_EQ(put(0x00300032, bytes("piece")), 0);
    Handle h;
    EXPECT_EQ(write_cfstore(h, 0x00300032, nullptr, 0, CFSTORE_MODE_ERASE), 0);
    EXPECT_EQ(cfstore_item_size(h, 0x00300032), CFSTORE_ABSENT);
    EXPECT_EQ(write_cfstore(h, 0x00300033, nullptr, 0, CFSTORE_MODE_ERASE), 0);
    // An empty value is a value, not an erase.
    unsigned char none = 0;
    EXPECT_EQ(write_cfstore(h, 0x00300034, &none, 0, CFSTORE_MODE_ERASE), 0);
    EXPECT_EQ(cfstore_item_size(h, 0x00300034), 0);
}

// ---- Misuse: every case returns -1 and writes nothing ----

struct MisuseCase {
    const char *name;
    int (*call)(int open_handle, int closed_handle, unsigned char *buf);
};

class Misuse : public ::testing::TestWithParam<MisuseCase> {};

TEST_P(Misuse, FailsWithoutSideEffects) {
    TempStore store;
    int closed = open_cfstore(0, 0);
    ASSERT_GT(closed, 0);
    ASSERT_EQ(close_cfstore(closed), 0);
    Handle h;
    ASSERT_GT(h.get(), 0);
    ASSERT_NE(h.get(), closed);  // a closed handle's number is not handed out again at once
    ASSERT_EQ(put(0x00010004, Bytes{10, 0, 0, 1}), 0);

    Bytes buf(8, kSentinel);
    EXPECT_EQ(GetParam().call(h, closed, buf.data()), -1);
    EXPECT_EQ(buf, Bytes(8, kSentinel));
    EXPECT_EQ(cfstore_item_size(h, 0x00000001), CFSTORE_ABSENT);
    EXPECT_EQ(get(0x00010004), (Bytes{10, 0, 0, 1}));
}

const unsigned char kData[4] = {1, 2, 3, 4};

INSTANTIATE_TEST_SUITE_P(
    Calls, Misuse,
    ::testing::Values(
        MisuseCase{"read_closed_handle", [](int, int c, unsigned char *b) { return read_cfstore(c, 0x10004, b, 8, 0); }},
        MisuseCase{"read_zero_handle", [](int, int, unsigned char *b) { return read_cfstore(0, 0x10004, b, 8, 0); }},
        MisuseCase{"read_negative_handle",
                   [](int, int, unsigned char *b) { return read_cfstore(-3, 0x10004, b, 8, 0); }},
        MisuseCase{"read_unknown_handle",
                   [](int h, int, unsigned char *b) { return read_cfstore(h + 1000, 0x10004, b, 8, 0); }},
        MisuseCase{"read_negative_size", [](int h, int, unsigned char *b) { return read_cfstore(h, 0x10004, b, -1, 0); }},
        MisuseCase{"read_null_buffer", [](int h, int, unsigned char *) { return read_cfstore(h, 0x10004, nullptr, 4, 0); }},
        MisuseCase{"write_closed_handle", [](int, int c, unsigned char *) { return write_cfstore(c, 1, kData, 4, 0); }},
        MisuseCase{"write_negative_length", [](int h, int, unsigned char *) { return write_cfstore(h, 1, kData, -4, 0); }},
        MisuseCase{"write_over_cap",
                   [](int h, int, unsigned char *) {
                       Bytes big(CFSTORE_MAX_VALUE + 1, 1);
                       return write_cfstore(h, 1, big.data(), static_cast<int>(big.size()), 0);
                   }},
        MisuseCase{"write_null_data", [](int h, int, unsigned char *) { return write_cfstore(h, 1, nullptr, 4, 0); }},
        MisuseCase{"write_null_data_mode_0", [](int h, int, unsigned char *) { return write_cfstore(h, 1, nullptr, 0, 0); }},
        MisuseCase{"erase_with_length",
                   [](int h, int, unsigned char *) { return write_cfstore(h, 0x10004, nullptr, 4, 256); }},
        MisuseCase{"close_closed_handle", [](int, int c, unsigned char *) { return close_cfstore(c); }},
        MisuseCase{"close_unknown_handle", [](int h, int, unsigned char *) { return close_cfstore(h + 1000); }},
        MisuseCase{"batch_with_one_bad_item",
                   [](int h, int, unsigned char *) {
                       cfstore_item items[] = {{1, kData, 4, 0}, {2, kData, -1, 0}};
                       return cfstore_write_batch(h, items, 2);
                   }},
        MisuseCase{"foreach_without_callback", [](int h, int, unsigned char *) { return cfstore_foreach(h, nullptr, nullptr); }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Store, HandlesAreIndependentAndDieOnClose) {
    TempStore store;
    int a = open_cfstore(0, 0), b = open_cfstore(0, 0);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    ASSERT_NE(a, b);
    ASSERT_EQ(write_cfstore(a, 7, kData, 4, 0), 0);
    Bytes buf(4);
    EXPECT_EQ(read_cfstore(b, 7, buf.data(), 4, 0), 4);  // a write is visible at once to other handles
    EXPECT_EQ(close_cfstore(a), 0);
    EXPECT_EQ(read_cfstore(a, 7, buf.data(), 4, 0), -1);
    EXPECT_EQ(close_cfstore(b), 0);
}

TEST(Store, ForeachVisitsInUnsignedCsidOrderAndBatchWritesAll) {
    TempStore store;
    Handle h;
    const unsigned char v[] = {'a', 'b'};
    cfstore_item batch[] = {
        {0x80300101, v, 2, 0}, {0x00000002, v, 1, 0}, {0x00300005, v, 0, 0}, {0x00000002, nullptr, 0, 256},
        {0x0001000F, v, 2, 0},
    };
    ASSERT_EQ(cfstore_write_batch(h, batch, 5), 0);
    std::vector<std::pair<unsigned int, int>> seen;
    auto visit = [](unsigned int csid, const void *, int length, void *ctx) {
        static_cast<std::vector<std::pair<unsigned int, int>> *>(ctx)->emplace_back(csid, length);
        return 0;
    };
    ASSERT_EQ(cfstore_foreach(h, visit, &seen), 0);
    std::vector<std::pair<unsigned int, int>> expected = {{0x0001000F, 2}, {0x00300005, 0}, {0x80300101, 2}};
    EXPECT_EQ(seen, expected);
    auto stop = [](unsigned int, const void *, int, void *) { return 1; };
    EXPECT_EQ(cfstore_foreach(h, stop, nullptr), 1);
}

// ---- The file ----

TEST(StoreFile, CreatedOwnerOnlyWhateverTheUmask) {
    TempStore store;
    std::string db = store.dir() + "/new/cfstore.db";  // the last directory is missing too
    store.use(db);
    mode_t old = umask(022);
    int h = open_cfstore(0, 0);
    umask(old);
    ASSERT_GT(h, 0);
    ASSERT_EQ(write_cfstore(h, 0x00300007, "pw", 2, 0), 0);
    close_cfstore(h);
    struct stat st {};
    ASSERT_EQ(stat(db.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(stat((store.dir() + "/new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(StoreFile, MissingDirectoryTreeIsNotCreated) {
    TempStore store;
    store.use(store.dir() + "/a/b/cfstore.db");
    testing::internal::CaptureStderr();
    EXPECT_LT(open_cfstore(0, 0), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cfstore: " + store.dir() + "/a/b/cfstore.db"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(store.dir() + "/a"));
}

std::string random_bytes(std::size_t n) {
    std::mt19937 rng(42);
    std::string s(n, '\0');
    for (auto &c : s)
        c = static_cast<char>(rng());
    return s;
}

std::string foreign_sqlite_db(const std::string &path) {
    sqlite3 *db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE contacts(name TEXT); INSERT INTO contacts VALUES('x');", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return read_file(path);
}

struct BadFileCase {
    const char *name;
    std::string (*make)(const std::string &path);  // writes the file, returns its content
    const char *reason;
};

class BadFile : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(BadFile, IsReportedAndNeverTouched) {
    TempStore store;
    std::string content = GetParam().make(store.db());
    testing::internal::CaptureStderr();
    int h = open_cfstore(0, 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_LT(h, 0);
    EXPECT_EQ(err.rfind("cfstore: " + store.db() + ": ", 0), 0u) << err;
    EXPECT_NE(err.find(GetParam().reason), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(read_file(store.db()), content);
    std::vector<std::string> files;
    for (auto &e : std::filesystem::directory_iterator(store.dir()))
        files.push_back(e.path().filename());
    EXPECT_EQ(files, std::vector<std::string>{"store.db"});
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadFile,
    ::testing::Values(BadFileCase{"garbage",
                                  [](const std::string &p) {
                                      std::string junk = random_bytes(8192);
                                      write_file(p, junk);
                                      return junk;
                                  },
                                  "not a database"},
                      BadFileCase{"short_text",
                                  [](const std::string &p) {
                                      write_file(p, "hello\n");
                                      return std::string("hello\n");
                                  },
                                  "not a database"},
                      BadFileCase{"foreign_sqlite", foreign_sqlite_db, "not a configuration store"},
                      BadFileCase{"truncated_store",
                                  [](const std::string &p) {
                                      {
                                          TempStore other;
                                          for (unsigned i = 0; i < 300; ++i)
                                              put(i, Bytes(300, static_cast<unsigned char>(i)));
                                          std::string whole = read_file(other.db());
                                          write_file(p, whole.substr(0, 100) + std::string(whole.size() - 100, '\x55'));
                                      }
                                      return read_file(p);
                                  },
                                  "malformed"}),
    [](const auto &info) { return std::string(info.param.name); });

// Store reopened by another user who may only read it. As root, file modes do
// not bind, so the check runs in a child that drops to an unprivileged user.
struct ReadOnlyCase {
    const char *name;
    mode_t file_mode, dir_mode;
};

class ReadOnly : public ::testing::TestWithParam<ReadOnlyCase> {};

TEST_P(ReadOnly, ReadsWorkWritesFailNothingLost) {
    TempStore store;
    const Bytes secret = bytes("s3cret-Passw0rd");
    ASSERT_EQ(put(0x00300013, secret), 0);
    const std::string before = read_file(store.db());
    ASSERT_EQ(chmod(store.db().c_str(), GetParam().file_mode), 0);
    ASSERT_EQ(chmod(store.dir().c_str(), GetParam().dir_mode), 0);

    int err_pipe[2];
    ASSERT_EQ(pipe(err_pipe), 0);
    pid_t pid = spawn([&] {
        dup2(err_pipe[1], 2);
        close(err_pipe[0]);
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            return 20;
        int h = open_cfstore(0, 0);
        if (h <= 0)
            return 21;
        Bytes buf(64, 0);
        int n = read_cfstore(h, 0x00300013, buf.data(), 64, 0);
        if (n != static_cast<int>(secret.size()))
            return 22;
        if (write_cfstore(h, 0x00300013, "x", 1, 0) != -1 || write_cfstore(h, 0x00300099, "x", 1, 0) != -1)
            return 23;
        cfstore_item item{0x00300098, "y", 1, 0};
        if (cfstore_write_batch(h, &item, 1) != -1)
            return 24;
        return close_cfstore(h) == 0 ? 0 : 25;
    });
    close(err_pipe[1]);
    std::string err;
    char chunk[512];
    for (ssize_t n; (n = read(err_pipe[0], chunk, sizeof chunk)) > 0;)
        err.append(chunk, static_cast<std::size_t>(n));
    close(err_pipe[0]);
    EXPECT_EQ(wait_child(pid), 0) << err;
    EXPECT_NE(err.find("read-only"), std::string::npos) << err;
    EXPECT_EQ(err.find("s3cret"), std::string::npos) << err;  // values never appear in messages

    chmod(store.dir().c_str(), 0700);
    chmod(store.db().c_str(), 0600);
    EXPECT_EQ(read_file(store.db()), before);
    EXPECT_EQ(get(0x00300013), secret);
    EXPECT_EQ(get(0x00300099), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Modes, ReadOnly,
                         ::testing::Values(ReadOnlyCase{"file_and_directory", 0444, 0555},
                                           ReadOnlyCase{"directory_only", 0666, 0555}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(StoreFile, ReplacedFileIsNotServedFromAPooledConnection) {
    TempStore store;
    ASSERT_EQ(put(1, bytes("old")), 0);  // leaves a pooled connection to the old file
    ASSERT_EQ(unlink(store.db().c_str()), 0);
    ASSERT_EQ(put(2, bytes("new")), 0);
    EXPECT_EQ(get(1), std::nullopt);
    // The item is in the file on disk, not only in an unlinked inode.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(store.db().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM items WHERE csid=2", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 1);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// ---- Reads served from memory ----

// Another process changes an item this process has read: the next read, on a
// fresh handle or the one kept open, sees the change.
struct ForeignChangeCase {
    const char *name;
    int (*change)();  // run in a child; 0 on success
    std::optional<Bytes> expected;
};

constexpr unsigned int kWatched = 0x00300005;

int overwrite_same_length() { return put(kWatched, bytes("http://b")); }
int overwrite_longer() { return put(kWatched, bytes("http://acs.example.net/cwmp")); }
int erase_it() {
    Handle h;
    return write_cfstore(h, kWatched, nullptr, 0, CFSTORE_MODE_ERASE);
}
// A writer that does not go through this library at all.
int write_with_sqlite() {
    sqlite3 *db = nullptr;
    const char *path = std::getenv("CFSTORE_PATH");
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        return 1;
    int rc = sqlite3_exec(db, "UPDATE items SET value=CAST('http://c' AS BLOB) WHERE csid=3145733", nullptr, nullptr,
                          nullptr);
    sqlite3_close(db);
    return rc == SQLITE_OK ? 0 : 2;
}

class ForeignChange : public ::testing::TestWithParam<ForeignChangeCase> {};

TEST_P(ForeignChange, IsSeenByTheNextRead) {
    // A store as small as a gateway's is kept whole; one past that size item by item.
    for (int filler : {0, 80}) {
        SCOPED_TRACE(filler ? "large store" : "small store");
        TempStore store;
        for (int i = 0; i < filler; ++i)
            ASSERT_EQ(put(0x00700000u + static_cast<unsigned>(i), Bytes(4000, 'x')), 0);
        ASSERT_EQ(put(kWatched, bytes("http://a")), 0);
        Handle kept;
        Bytes buf(64);
        for (int i = 0; i < 3; ++i) {  // read it into memory on both paths
            ASSERT_EQ(get(kWatched), bytes("http://a"));
            ASSERT_EQ(get(0x00300006), std::nullopt);
            ASSERT_EQ(read_cfstore(kept, kWatched, buf.data(), static_cast<int>(buf.size()), 0), 8);
        }
        ASSERT_EQ(wait_child(spawn(GetParam().change)), 0);
        EXPECT_EQ(get(kWatched), GetParam().expected);
        int n = read_cfstore(kept, kWatched, buf.data(), static_cast<int>(buf.size()), 0);
        if (GetParam().expected) {
            ASSERT_GE(n, 0);
            EXPECT_EQ(Bytes(buf.begin(), buf.begin() + n), *GetParam().expected);
            EXPECT_EQ(cfstore_item_size(kept, kWatched), static_cast<int>(GetParam().expected->size()));
        } else {
            EXPECT_EQ(n, CFSTORE_ABSENT);
            EXPECT_EQ(cfstore_item_size(kept, kWatched), CFSTORE_ABSENT);
        }
        // An item that was absent and is now written elsewhere is seen too.
        ASSERT_EQ(wait_child(spawn([] { return put(0x00300006, bytes("new")); })), 0);
        EXPECT_EQ(get(0x00300006), bytes("new"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Store, ForeignChange,
    ::testing::Values(ForeignChangeCase{"SameLength", overwrite_same_length, bytes("http://b")},
                      ForeignChangeCase{"Longer", overwrite_longer, bytes("http://acs.example.net/cwmp")},
                      ForeignChangeCase{"Erased", erase_it, std::nullopt},
                      ForeignChangeCase{"PlainSqlite", write_with_sqlite, bytes("http://c")}),
    [](const auto &info) { return std::string(info.param.name); });

// A reader that polls one item while another process counts it up never sees
// the count go back and ends on the last value.
TEST(Store, PollingReaderFollowsAWriterProcess) {
    TempStore store;
    constexpr unsigned int kCounter = 0x00300100;
    constexpr int kWrites = 200;
    ASSERT_EQ(put(kCounter, u32_bytes(0)), 0);
    pid_t writer = spawn([] {
        for (std::uint32_t i = 1; i <= kWrites; ++i)
            if (put(kCounter, u32_bytes(i)) != 0)
                return 1;
        return 0;
    });
    std::uint32_t last = 0;
    int status = -1;
    bool done = false;
    while (!done) {
        done = waitpid(writer, &status, WNOHANG) != 0;  // one more read after the writer ends
        Handle h;
        std::uint32_t v = 0;
        ASSERT_EQ(read_cfstore(h, kCounter, &v, 4, 0), 4);
        ASSERT_GE(v, last);
        last = v;
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(last, static_cast<std::uint32_t>(kWrites));
}

// ---- Concurrency ----

constexpr unsigned int kShared = 0x00300100;
constexpr int kSharedSize = 48 * 1024;  // spans several database pages
constexpr int kWriters = 4;
constexpr int kRounds = 40;

unsigned int own_csid(int writer, int round) { return 0x00500000u + static_cast<unsigned>(writer * 1000 + round); }
Bytes own_value(int writer, int round) { return bytes("w" + std::to_string(writer) + "r" + std::to_string(round)); }

// One writer's work; returns 0, or what went wrong.
int writer_run(int w) {
    const Bytes pattern(kSharedSize, static_cast<unsigned char>('A' + w));
    Bytes buf(kSharedSize + 1);
    for (int r = 0; r < kRounds; ++r) {
        if (put(own_csid(w, r), own_value(w, r)) != 0 || put(kShared, pattern) != 0)
            return 1;
        Handle h;
        int n = read_cfstore(h, kShared, buf.data(), static_cast<int>(buf.size()), 0);
        if (n != kSharedSize)
            return 2;
        if (buf[0] < 'A' || buf[0] >= 'A' + kWriters ||
            !std::all_of(buf.begin(), buf.begin() + n, [&](unsigned char c) { return c == buf[0]; }))
            return 3;  // torn: mixed patterns
    }
    return 0;
}

void expect_every_item_present() {
    for (int w = 0; w < kWriters; ++w)
        for (int r = 0; r < kRounds; ++r)
            ASSERT_EQ(get(own_csid(w, r)), own_value(w, r)) << "writer " << w << " round " << r;
}

TEST(Concurrency, ProcessesLoseNoItemAndTearNone) {
    TempStore store;
    ASSERT_EQ(put(kShared, Bytes(kSharedSize, 'A')), 0);
    std::vector<pid_t> pids;
    for (int w = 0; w < kWriters; ++w)
        pids.push_back(spawn([w] { return writer_run(w); }));
    for (int w = 0; w < kWriters; ++w)
        EXPECT_EQ(wait_child(pids[static_cast<std::size_t>(w)]), 0) << "writer " << w;
    expect_every_item_present();
}

TEST(Concurrency, ThreadsLoseNoItemAndTearNone) {
    TempStore store;
    ASSERT_EQ(put(kShared, Bytes(kSharedSize, 'A')), 0);
    std::array<int, kWriters> results{};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w)
        threads.emplace_back([w, &results] { results[static_cast<std::size_t>(w)] = writer_run(w); });
    for (auto &t : threads)
        t.join();
    for (int w = 0; w < kWriters; ++w)
        EXPECT_EQ(results[static_cast<std::size_t>(w)], 0) << "writer " << w;
    expect_every_item_present();
}

// ---- Crash ----

TEST(Crash, EveryAcknowledgedWriteSurvivesSigkill) {
    TempStore store;
    int acks[2];
    ASSERT_EQ(pipe(acks), 0);
    pid_t pid = spawn([&] {
        close(acks[0]);
        for (std::uint32_t i = 0;; ++i) {
            Bytes value(2000 + (i % 7) * 1000, static_cast<unsigned char>(i));
            if (put(0x00600000u + i, value) != 0)
                return 1;
            if (write(acks[1], &i, sizeof i) != sizeof i)
                return 2;
        }
    });
    close(acks[1]);
    // Let it run for a while, then kill it wherever it is.
    std::vector<std::uint32_t> acked;
    std::uint32_t i;
    while (acked.size() < 150 && read(acks[0], &i, sizeof i) == sizeof i)
        acked.push_back(i);
    kill(pid, SIGKILL);
    EXPECT_EQ(wait_child(pid), 128 + SIGKILL);
    while (read(acks[0], &i, sizeof i) == sizeof i)
        acked.push_back(i);
    close(acks[0]);
    ASSERT_GE(acked.size(), 150u);

    for (std::uint32_t n : acked) {
        auto v = get(0x00600000u + n);
        ASSERT_TRUE(v) << "acknowledged item " << n << " lost";
        EXPECT_EQ(*v, Bytes(2000 + (n % 7) * 1000, static_cast<unsigned char>(n))) << n;
    }
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(store.db().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)), "ok");
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// ---- Fork ----

TEST(Fork, ChildUsesItsOwnConnectionsAndParentCarriesOn) {
    TempStore store;
    ASSERT_EQ(put(1, bytes("parent")), 0);  // pools a connection
    int held = open_cfstore(0, 0);          // and one handle stays open across fork
    ASSERT_GT(held, 0);

    pid_t pid = spawn([held] {
        Bytes buf(16);
        if (read_cfstore(held, 1, buf.data(), 16, 0) != -1 || close_cfstore(held) != -1)
            return 1;  // the parent's handle is not the child's
        for (int round = 0; round < 3; ++round) {
            if (get(1) != bytes("parent") || put(2, bytes("child" + std::to_string(round))) != 0)
                return 2;
        }
        int inner = spawn([] { return get(2) == bytes("child2") && put(3, bytes("grandchild")) == 0 ? 0 : 1; });
        return wait_child(inner) == 0 ? 0 : 3;
    });
    EXPECT_EQ(wait_child(pid), 0);

    Bytes buf(16);
    EXPECT_EQ(read_cfstore(held, 2, buf.data(), 16, 0), 6);
    EXPECT_EQ(write_cfstore(held, 4, "p", 1, 0), 0);
    EXPECT_EQ(close_cfstore(held), 0);
    EXPECT_EQ(get(3), bytes("grandchild"));
    EXPECT_EQ(get(4), bytes("p"));
}

}  // namespace
