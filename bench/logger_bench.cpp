// Cost of one log call: filtered out (must not format) and written to cpe.log.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "init.h"
#include "logger.h"

namespace {

std::string dir;

// Paths, size limit and level are plain globals, so they are filled in before init_logger runs.
// Both files land in the scratch directory made by main, which must therefore have set dir first.
void setup_logger(int size_kib) {
  snprintf(log_file_path, sizeof log_file_path, "%s/cpe.log", dir.c_str());
  snprintf(log_file_bak, sizeof log_file_bak, "%s/cpe.log.bak", dir.c_str());
  log_out_mode = 1;
  log_size = size_kib;
  def_level = 4;
  log_module = 0;
  init_logger();
}

void BM_FilteredOutLine(benchmark::State &state) {
  setup_logger(30);
  // Lowered only after setup_logger, which puts the level at 4. With the limit at 1, the level 4
  // message below is dropped, so the loop times just the check.
  def_level = 1;
  const char *url = "http://acs.example.net:7547/cwmp";
  for (auto _ : state) {
    LOG(LM_COMM, 4, "connect to %s port %d path %s\n", url, 7547, "/cwmp");
    benchmark::ClobberMemory();
  }
  def_level = 4;
}
BENCHMARK(BM_FilteredOutLine);

void BM_WrittenLine(benchmark::State &state) {
  setup_logger(static_cast<int>(state.range(0)));
  const char *url = "http://acs.example.net:7547/cwmp";
  for (auto _ : state) {
    LOG(LM_COMM, 4, "connect to %s port %d path %s\n", url, 7547, "/cwmp");
  }
}
// 30 KiB: the default limit, rotating every few hundred lines; 1 MiB: rotating rarely.
BENCHMARK(BM_WrittenLine)->Arg(30)->Arg(1024);

}  // namespace

int main(int argc, char **argv) {
  char tmpl[] = "/tmp/logger-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  dir = tmpl;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The logger is shut down before its directory is deleted from under it.
  exit_logger();
  std::filesystem::remove_all(dir);
  return 0;
}
