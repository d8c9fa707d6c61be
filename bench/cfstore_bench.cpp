// Store benchmarks: the open-operation-close round trip every caller makes,
// warm (this process has used the store before) and fresh (first use in a
// newly forked process), and read throughput with two threads.
//
// The store lives in a temporary directory under /tmp, on the same file
// system as a test run's stores.
#include "cfstore.h"

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr unsigned int kItem = 0x00300005;  // the ACS URL: a typical text item
constexpr char kValue[] = "http://127.0.0.1:7547/acs";
constexpr int kFreshSamples = 30;

class BenchStore {
public:
    BenchStore() {
        char tmpl[] = "/tmp/cfstore-bench-XXXXXX";
        if (!mkdtemp(tmpl))
            throw std::runtime_error("mkdtemp failed");
        dir_ = tmpl;
        setenv("CFSTORE_PATH", (dir_ + "/cfstore.db").c_str(), 1);
        int h = open_cfstore(0, 0);
        if (h <= 0 || write_cfstore(h, kItem, kValue, sizeof kValue - 1, 0) != 0)
            throw std::runtime_error("cannot set up the store");
        close_cfstore(h);
    }
    BenchStore(const BenchStore &) = delete;
    BenchStore &operator=(const BenchStore &) = delete;
    ~BenchStore() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

private:
    std::string dir_;
};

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
    read_round_trip();
    for (auto _ : state)
        if (read_round_trip() < 0)
            state.SkipWithError("read failed");
}
BENCHMARK(BM_WarmReadRoundTrip)->Unit(benchmark::kMicrosecond)->Repetitions(5)->DisplayAggregatesOnly(true);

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
                auto t0 = std::chrono::steady_clock::now();
                int rc = RoundTrip();
                double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
                if (rc < 0)
                    us = -1;
                _exit(write(fds[1], &us, sizeof us) == sizeof us ? 0 : 1);
            }
            close(fds[1]);
            double us = -1;
            if (pid < 0 || read(fds[0], &us, sizeof us) != sizeof us)
                us = -1;
            close(fds[0]);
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
    state.counters["median_us"] = samples[samples.size() / 2];
    state.counters["max_us"] = samples.back();
}
BENCHMARK(BM_FreshRoundTrip<read_round_trip>)->Name("BM_FreshReadRoundTrip")->Iterations(1);
BENCHMARK(BM_FreshRoundTrip<write_round_trip>)->Name("BM_FreshWriteRoundTrip")->Iterations(1);

// Each thread makes its own open-read-close round trips.
void BM_ReadsTwoThreads(benchmark::State &state) {
    read_round_trip();
    for (auto _ : state)
        if (read_round_trip() < 0)
            state.SkipWithError("read failed");
    state.counters["reads_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadsTwoThreads)->Threads(2)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Keeps the figures the summary needs while printing as usual.
class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median")
                continue;
            std::string name = r.run_name.function_name;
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
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    auto at = [](const std::map<std::string, double> &m, const std::string &k) {
        auto it = m.find(k);
        return it == m.end() ? -1.0 : it->second;
    };
    double warm_read = at(reporter.times, "BM_WarmReadRoundTrip");
    double bare_read = at(reporter.times, "BM_ReadOnOpenHandle");
    std::printf("\nSummary (medians)\n");
    std::printf("  warm open-read-close   %9.2f us  (target < 20 us: %s)\n", warm_read,
                warm_read >= 0 && warm_read < 20 ? "met" : "NOT met");
    if (bare_read > 0)
        std::printf("  read on an open handle %9.2f us  (round trip / read = %.1f)\n", bare_read, warm_read / bare_read);
    std::printf("  warm open-write-close  %9.2f us\n", at(reporter.times, "BM_WarmWriteRoundTrip"));
    std::printf("  fresh open-read-close  %9.2f us  (first use in a forked child)\n",
                at(reporter.counters, "BM_FreshReadRoundTrip.median_us"));
    std::printf("  fresh open-write-close %9.2f us\n", at(reporter.counters, "BM_FreshWriteRoundTrip.median_us"));
    std::printf("  reads/s, 2 threads     %9.0f\n", at(reporter.counters, "BM_ReadsTwoThreads.reads_per_s"));
    return 0;
}
