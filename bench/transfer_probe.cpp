// Runs the agent's download exchange in this process against a file server, for
// transfer_bench.py: transfer_probe URL FILESIZE RUNS [CA], CA the file of the CA certificates an
// https server is checked against. Prints the median seconds of a fetch,
// the growth of anonymous resident memory across a fetch (the largest seen) and the peak RSS.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "TRF_param.h"
#include "logger.h"
#include "tls.h"
#include "transfer_exchange.h"

namespace {

long status_kib(const char *field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  size_t n = strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0) return atol(line.c_str() + n + 1);
  return -1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4 && argc != 5) {
    fprintf(stderr, "usage: transfer_probe URL FILESIZE RUNS [CA]\n");
    return 2;
  }
  if (argc == 5) tls_configure(argv[4], "");
  def_level = 0;
  snprintf(dev_lib_path, sizeof dev_lib_path, "%s", PASSDEV);
  snprintf(dev_sysflashsizeget_func, sizeof dev_sysflashsizeget_func, "bench_flash_size");
  snprintf(dev_killallapps_func, sizeof dev_killallapps_func, "bench_stop_apps");
  snprintf(dev_parseimagedata_func, sizeof dev_parseimagedata_func, "bench_check_image");
  TR_download args{};
  snprintf(args.url, sizeof args.url, "%s", argv[1]);
  snprintf(args.file_type, sizeof args.file_type, "3 Vendor Configuration File");
  args.file_size = static_cast<uint32_t>(strtoul(argv[2], nullptr, 10));
  int runs = atoi(argv[3]);
  std::vector<double> times;
  long growth = 0;
  for (int i = 0; i < runs; ++i) {
    long before = status_kib("RssAnon:");
    auto t0 = std::chrono::steady_clock::now();
    int rc = dev_download_file(&args);
    auto t1 = std::chrono::steady_clock::now();
    long after = status_kib("RssAnon:");
    if (rc != 0 || dl_len != static_cast<int>(args.file_size)) {
      fprintf(stderr, "download failed: %d (%d bytes)\n", rc, dl_len);
      return 1;
    }
    release_download_image();
    times.push_back(std::chrono::duration<double>(t1 - t0).count());
    growth = std::max(growth, after - before);
  }
  std::sort(times.begin(), times.end());
  printf("agent_seconds %.6f\nanon_growth_kib %ld\npeak_rss_kib %ld\n", times[times.size() / 2],
         growth, status_kib("VmHWM:"));
  return 0;
}
