// Store benchmarks: the open-operation-close round trip every caller makes,
// warm (this process has used the store before) and fresh (first use in a
// newly forked process), and read throughput with two threads.
//
// The store lives in a temporary directory under /tmp, on the same file
// system as a test run's stores.
#include "cfstore.h"
#include "table.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr unsigned int kItem = 0x00300005;  // the ACS URL: a typical text item
constexpr char kValue[] = "http://127.0.0.1:7547/acs";
// Children forked for each fresh figure; after sorting, index 30 / 2 = 15, the upper of the two
// middle samples, is taken as the median.
constexpr int kFreshSamples = 30;

// Owns the temporary store for the whole run. It must be built before any benchmark, because it
// sets CFSTORE_PATH, which BM_SqlitePointRead also reads, and writes the one item the reads look
// for.
class BenchStore {
public:
    BenchStore() {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/cfstore-bench-XXXXXX";
        if (!mkdtemp(tmpl))
            throw std::runtime_error("mkdtemp failed");
        dir_ = tmpl;
        setenv("CFSTORE_PATH", (dir_ + "/cfstore.db").c_str(), 1);
        int h = open_cfstore(0, 0);
        // A handle is valid only when positive. The length leaves out the terminator, so 25 bytes
        // are stored.
        if (h <= 0 || write_cfstore(h, kItem, kValue, sizeof kValue - 1, 0) != 0)
            throw std::runtime_error("cannot set up the store");
        close_cfstore(h);
    }
    // A copy would remove the same directory a second time, and while the first object still
    // needed it.
    BenchStore(const BenchStore &) = delete;
    BenchStore &operator=(const BenchStore &) = delete;
    ~BenchStore() {
        std::error_code ec;
        // The error_code overload reports a failed removal through `ec` rather than throwing from
        // a destructor.
        std::filesystem::remove_all(dir_, ec);
    }

private:
    std::string dir_;
};

// Returns what the read gave; the benchmarks take a negative value as a failure.
int read_round_trip() {
    char buf[256];
    int h = open_cfstore(0, 0);
    int n = read_cfstore(h, kItem, buf, sizeof buf, 0);
    close_cfstore(h);
    return n;
}

int write_round_trip() {
    int h = open_cfstore(0, 0);
    int rc = write_cfstore(h, kItem, kValue, sizeof kValue - 1, 0);
    close_cfstore(h);
    return rc;
}

void BM_WarmReadRoundTrip(benchmark::State &state) {
    // An untimed first call moves the costs of first use out of the measured loop.
    read_round_trip();
    for (auto _ : state)
        if (read_round_trip() < 0)
            state.SkipWithError("read failed");
}
BENCHMARK(BM_WarmReadRoundTrip)->Unit(benchmark::kMicrosecond)->Repetitions(5)->DisplayAggregatesOnly(true);

// The peer: SQLite's own point read of the same row, a prepared statement on a connection kept
// open, each read its own transaction.
void BM_SqlitePointRead(benchmark::State &state) {
    sqlite3 *db = nullptr;
    sqlite3_stmt *st = nullptr;
    const char *path = std::getenv("CFSTORE_PATH");
    // sqlite3_open_v2 can leave a handle behind even when it fails, so the error path closes it;
    // closing a null handle is harmless.
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v3(db, "SELECT value FROM items WHERE csid=?1", -1, SQLITE_PREPARE_PERSISTENT, &st,
                           nullptr) != SQLITE_OK) {
        state.SkipWithError("cannot open the store with SQLite");
        sqlite3_close(db);
        return;
    }
    char buf[256];
    for (auto _ : state) {
        sqlite3_bind_int64(st, 1, kItem);
        if (sqlite3_step(st) != SQLITE_ROW) {
            state.SkipWithError("read failed");
            break;
        }
        // Cut to the buffer size. The copy must come before the reset below, which ends the
        // lifetime of the column's memory.
        int n = std::min(sqlite3_column_bytes(st, 0), static_cast<int>(sizeof buf));
        std::memcpy(buf, sqlite3_column_blob(st, 0), static_cast<std::size_t>(n));
        benchmark::DoNotOptimize(buf);
        // Resetting ends the statement's implicit read transaction, which is what makes each pass
        // a transaction of its own.
        sqlite3_reset(st);
    }
    // The statement goes first: sqlite3_close refuses to close a connection that still has
    // unfinalized statements.
    sqlite3_finalize(st);
    sqlite3_close(db);
}
BENCHMARK(BM_SqlitePointRead)->Unit(benchmark::kMicrosecond)->Repetitions(5)->DisplayAggregatesOnly(true);

// Baseline: the read alone, on a handle kept open.
void BM_ReadOnOpenHandle(benchmark::State &state) {
    char buf[256];
    int h = open_cfstore(0, 0);
    for (auto _ : state)
        if (read_cfstore(h, kItem, buf, sizeof buf, 0) < 0)
            state.SkipWithError("read failed");
    close_cfstore(h);
}
BENCHMARK(BM_ReadOnOpenHandle)->Unit(benchmark::kMicrosecond)->Repetitions(5)->DisplayAggregatesOnly(true);

void BM_WarmWriteRoundTrip(benchmark::State &state) {
    write_round_trip();
    for (auto _ : state)
        if (write_round_trip() != 0)
            state.SkipWithError("write failed");
}
BENCHMARK(BM_WarmWriteRoundTrip)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->MinTime(0.3)
    ->DisplayAggregatesOnly(true);

// First round trip of a forked child, timed inside the child and sent back
// through a pipe; the median of kFreshSamples children is the figure.
template <int (*RoundTrip)()> void BM_FreshRoundTrip(benchmark::State &state) {
    read_round_trip();  // the parent has a pooled connection, as a real caller would
    std::vector<double> samples;
    for (auto _ : state) {
        for (int i = 0; i < kFreshSamples; ++i) {
            int fds[2];
            if (pipe(fds) != 0) {
                state.SkipWithError("pipe failed");
                return;
            }
            pid_t pid = fork();
            if (pid == 0) {
                close(fds[0]);
                // The clock starts inside the child, so the cost of fork itself stays out of the
                // figure.
                auto t0 = std::chrono::steady_clock::now();
                int rc = RoundTrip();
                double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
                if (rc < 0)
                    us = -1;
                // _exit skips exit handlers and the flushing of stdio buffers copied from the
                // parent, which could otherwise print pending output twice. The time travels as
                // the raw bytes of a double.
                _exit(write(fds[1], &us, sizeof us) == sizeof us ? 0 : 1);
            }
            // The parent must drop its write end before reading; otherwise a child that died
            // without writing would leave the read waiting forever.
            close(fds[1]);
            double us = -1;
            // Covers a failed fork, where the read is skipped, as well as a child that sent
            // nothing. A child whose round trip failed sends -1 itself and ends in the same check
            // below.
            if (pid < 0 || read(fds[0], &us, sizeof us) != sizeof us)
                us = -1;
            close(fds[0]);
            // The child is reaped before the failure test, so the early return leaves no zombie.
            if (pid > 0)
                waitpid(pid, nullptr, 0);
            if (us < 0) {
                state.SkipWithError("child round trip failed");
                return;
            }
            samples.push_back(us);
        }
    }
    std::sort(samples.begin(), samples.end());
    // The list cannot be empty here: the single iteration adds 30 samples or leaves the function
    // early.
    state.counters["median_us"] = samples[samples.size() / 2];
    state.counters["max_us"] = samples.back();
}
// One iteration already forks all the samples. The given name is the key under which main looks up
// the counters, so the two must change together.
BENCHMARK(BM_FreshRoundTrip<read_round_trip>)->Name("BM_FreshReadRoundTrip")->Iterations(1);
BENCHMARK(BM_FreshRoundTrip<write_round_trip>)->Name("BM_FreshWriteRoundTrip")->Iterations(1);

// Each thread makes its own open-read-close round trips.
void BM_ReadsTwoThreads(benchmark::State &state) {
    read_round_trip();
    for (auto _ : state)
        if (read_round_trip() < 0)
            state.SkipWithError("read failed");
    // The library adds up the counters of both threads and divides by elapsed time, which
    // UseRealTime makes wall-clock time.
    state.counters["reads_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadsTwoThreads)->Threads(2)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Keeps the figures the summary needs while printing as usual.
class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            // Mean, deviation and the other aggregates would overwrite the median under the same
            // key. Runs without repetitions are not aggregates and pass, which is how the fresh
            // and two-thread figures get in.
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median")
                continue;
            // The bare function name has no suffix for repetitions or minimum time, so main can
            // look it up as written in the source.
            std::string name = r.run_name.function_name;
            // The value is in the benchmark's own unit; the times main prints as us rely on those
            // benchmarks asking for kMicrosecond.
            times[name] = r.GetAdjustedRealTime();
            for (const auto &[key, counter] : r.counters)
                counters[name + "." + key] = counter.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times, counters;
};

}  // namespace

int main(int argc, char **argv) {
    BenchStore store;
    // Takes the library's own flags out of argv. A filter given there can leave benchmarks out, so
    // the summary has to cope with absent figures.
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // An absent figure becomes -1, which no real time can be, and the tests below use that sign.
    auto at = [](const std::map<std::string, double> &m, const std::string &k) {
        auto it = m.find(k);
        return it == m.end() ? -1.0 : it->second;
    };
    double warm_read = at(reporter.times, "BM_WarmReadRoundTrip");
    double bare_read = at(reporter.times, "BM_ReadOnOpenHandle");
    double sqlite_read = at(reporter.times, "BM_SqlitePointRead");
    std::printf("\nSummary (medians)\n");
    // The lower bound matters: without it a missing figure, -1, would count as below 5 us and be
    // printed as met.
    std::printf("  warm open-read-close   %9.2f us  (target < 5 us: %s)\n", warm_read,
                warm_read >= 0 && warm_read < 5 ? "met" : "NOT met");
    if (sqlite_read > 0)
        std::printf("  SQLite's point read    %9.2f us  (open-read-close / SQLite = %.2f)\n", sqlite_read,
                    warm_read / sqlite_read);
    char value[32], ratio[48] = "";
    std::snprintf(value, sizeof value, "%.2f us", warm_read);
    // Guards the division; without a SQLite figure `ratio` stays empty. With 4 us against 2 us it
    // reads "2.00x SQLite's point read".
    if (sqlite_read > 0)
        std::snprintf(ratio, sizeof ratio, "%.2fx SQLite's point read", warm_read / sqlite_read);
    bench_row("store warm read (open, read, close), in process", "< 5 us", value, ratio);
    if (bare_read > 0)
        std::printf("  read on an open handle %9.2f us  (round trip / read = %.1f)\n", bare_read, warm_read / bare_read);
    std::printf("  warm open-write-close  %9.2f us\n", at(reporter.times, "BM_WarmWriteRoundTrip"));
    std::printf("  fresh open-read-close  %9.2f us  (first use in a forked child)\n",
                at(reporter.counters, "BM_FreshReadRoundTrip.median_us"));
    std::printf("  fresh open-write-close %9.2f us\n", at(reporter.counters, "BM_FreshWriteRoundTrip.median_us"));
    std::printf("  reads/s, 2 threads     %9.0f\n", at(reporter.counters, "BM_ReadsTwoThreads.reads_per_s"));
    return 0;
}
