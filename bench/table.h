// One row of the summary table scripts/bench.sh prints at the end: the figure, its goal, the
// value measured and, for a figure with a peer, the ratio from the same run. Printed, and added
// to the file BENCH_TABLE names when it is set.
#pragma once

#include <cstdio>
#include <cstdlib>

inline void bench_row(const char *figure, const char *goal, const char *value, const char *peer = "") {
  std::printf("table: %s: %s (goal %s)%s%s\n", figure, value, goal, peer[0] != '\0' ? " " : "", peer);
  const char *path = std::getenv("BENCH_TABLE");
  if (path == nullptr || path[0] == '\0') return;
  if (FILE *f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\t%s\t%s\t%s\n", figure, goal, value, peer);
    std::fclose(f);
  }
}
