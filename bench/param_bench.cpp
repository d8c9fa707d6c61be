// The parameter model: loading the reference models and the complete TR-098 and TR-181 models
// (time and resident memory), path search on the complete model, one value read through the
// reference device, whole-tree GetParameterValues under both roots, and what opening and
// closing the device library on every call costs against a handle kept open.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <cstring>
#include <vector>

#include "TRF_param.h"
#include "dev_func.h"
#include "init.h"
#include "logger.h"
#include "param_attrs.h"
#include "param_names.h"
#include "param_values.h"
#include "qbuf.h"
#include "soapgen.h"
#include "table.h"
#include "xml_util.h"

namespace {

std::string build_dir;  // the generated models and the device library sit in build/device
std::string work_dir;

std::string model_path(const char *name) { return build_dir + "/device/" + name; }

long rss_kib() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

bool load(const std::string &model) {
  reset_object_tree();
  snprintf(param_conf_path, sizeof param_conf_path, "%s", model.c_str());
  return init_object_tree() == 0;
}

long heap_kib() { return static_cast<long>(mallinfo2().uordblks / 1024); }

// Time to load a model; heap_kib is what the loaded tree holds, rss_kib the process afterwards.
void BM_LoadModel(benchmark::State &state, const char *name) {
  std::string model = model_path(name);
  long heap = 0;
  for (auto _ : state) {
    state.PauseTiming();
    reset_object_tree();
    long before = heap_kib();
    state.ResumeTiming();
    if (!load(model)) {
      state.SkipWithError("the model does not load");
      return;
    }
    state.PauseTiming();
    heap = heap_kib() - before;
    state.ResumeTiming();
  }
  state.counters["heap_kib"] = static_cast<double>(heap);
  state.counters["rss_kib"] = static_cast<double>(rss_kib());
}

void BM_ParamSearchFullModel(benchmark::State &state) {
  if (!load(model_path("param_full.xml"))) {
    state.SkipWithError("the complete model does not load");
    return;
  }
  const char *paths[] = {
      "InternetGatewayDevice.DeviceInfo.SoftwareVersion",
      "InternetGatewayDevice.ManagementServer.ParameterKey",
      "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1.WANIPConnection.1.ExternalIPAddress",
      "InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.WEPKey.1.WEPKey",
      "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1.WANPPPConnection.1.Stats.",
      "InternetGatewayDevice.FAP.ApplicationPlatform.Monitoring.TerminalLocation.",
      "InternetGatewayDevice.NoSuchObject.X",
  };
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(param_search(paths[i]));
    i = (i + 1) % (sizeof paths / sizeof paths[0]);
  }
}

const char kRead[] = "InternetGatewayDevice.DeviceInfo.Manufacturer";

void BM_DeviceReadOpenClosePerCall(benchmark::State &state) {
  if (!load(model_path("param.xml"))) {
    state.SkipWithError("the reference model does not load");
    return;
  }
  tr_param *p = param_search(kRead).param;
  char value[DEV_TEXT_SIZE];
  for (auto _ : state) {
    if (call_dev_func(p->dev_func, 0, value, p->parent->locate) != 0) {
      state.SkipWithError("read failed");
      return;
    }
  }
}

// The agent's own call while it holds its reference: the open and close only count.
void BM_DeviceReadHeldReference(benchmark::State &state) {
  if (!load(model_path("param.xml"))) {
    state.SkipWithError("the reference model does not load");
    return;
  }
  tr_param *p = param_search(kRead).param;
  hold_dev_library();
  char value[DEV_TEXT_SIZE];
  for (auto _ : state) {
    if (call_dev_func(p->dev_func, 0, value, p->parent->locate) != 0) {
      state.SkipWithError("read failed");
      break;
    }
  }
  release_dev_library();
}

void BM_DeviceReadKeptHandle(benchmark::State &state) {
  if (!load(model_path("param.xml"))) {
    state.SkipWithError("the reference model does not load");
    return;
  }
  tr_param *p = param_search(kRead).param;
  void *lib = dlopen(dev_lib_path, RTLD_LAZY);
  auto *fn = lib ? reinterpret_cast<dev_value_fn *>(dlsym(lib, p->dev_func)) : nullptr;
  if (fn == nullptr) {
    state.SkipWithError("no device function");
    return;
  }
  char value[DEV_TEXT_SIZE];
  for (auto _ : state) benchmark::DoNotOptimize(fn(0, value, p->parent->locate));
  dlclose(lib);
}

// One ACS request handled and serialised into a send buffer, on the reference model: the
// device library held by the agent from start (each call's open only counts a reference), or
// opened and closed on every call.
void BM_Method(benchmark::State &state, const char *request, bool held,
               const char *model = "param.xml") {
  if (!load(model_path(model))) {
    state.SkipWithError("the reference model does not load");
    return;
  }
  xml_tree req = xml_load_opaque(request);
  mxml_node_t *method = req.get();  // the method element itself
  if (held) hold_dev_library();
  std::vector<char> out(QBUF_DATA_SIZE);
  bool is_gpn = strstr(request, "GetParameterNames") != nullptr;
  for (auto _ : state) {
    gen_xml_header();
    int rc = is_gpn ? process_getparamname(method) : process_get_param_val(method);
    if (rc != 0 || xml_save_into(xmlroot.get(), out.data(), out.size()) < 0 ||
        strstr(out.data(), "Fault>") != nullptr) {
      state.SkipWithError("no answer");
      break;
    }
    xmlroot.reset();
  }
  release_dev_library();
}

const char kGpvRoot[] =
    "<cwmp:GetParameterValues><ParameterNames><string>InternetGatewayDevice.</string>"
    "</ParameterNames></cwmp:GetParameterValues>";
const char kGpvPartial[] =
    "<cwmp:GetParameterValues><ParameterNames><string>InternetGatewayDevice.ManagementServer.</string>"
    "</ParameterNames></cwmp:GetParameterValues>";
const char kGpvDeviceRoot[] =
    "<cwmp:GetParameterValues><ParameterNames><string>Device.</string>"
    "</ParameterNames></cwmp:GetParameterValues>";
const char kGpnRoot[] =
    "<cwmp:GetParameterNames><ParameterPath></ParameterPath><NextLevel>0</NextLevel>"
    "</cwmp:GetParameterNames>";

BENCHMARK_CAPTURE(BM_Method, gpv_root_held, kGpvRoot, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Method, gpv_root_open_per_call, kGpvRoot, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Method, gpv_partial_held, kGpvPartial, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Method, gpv_partial_open_per_call, kGpvPartial, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Method, gpn_root, kGpnRoot, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Method, gpv_root_held_tr181, kGpvDeviceRoot, true, "param-tr181.xml")
    ->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_LoadModel, reference, "param.xml")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadModel, complete_tr098, "param_full.xml")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadModel, reference_tr181, "param-tr181.xml")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadModel, complete_tr181, "param_tr181_full.xml")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParamSearchFullModel);
BENCHMARK(BM_DeviceReadOpenClosePerCall)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeviceReadHeldReference)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeviceReadKeptHandle)->Unit(benchmark::kMicrosecond);

// The open-per-call cost against the kept handle, measured side by side in this run. The first
// loop holds no other handle, so every call loads and unloads the library as the agent does.
void report_open_close_ratio() {
  if (!load(model_path("param.xml"))) return;
  tr_param *p = param_search(kRead).param;
  char value[DEV_TEXT_SIZE];
  using clock = std::chrono::steady_clock;
  double per_call = 0, kept = 0;
  const int rounds = 5, calls = 2000;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = clock::now();
    for (int i = 0; i < calls; ++i) call_dev_func(p->dev_func, 0, value, p->parent->locate);
    auto t1 = clock::now();
    void *lib = dlopen(dev_lib_path, RTLD_LAZY);
    auto *fn = lib ? reinterpret_cast<dev_value_fn *>(dlsym(lib, p->dev_func)) : nullptr;
    if (fn == nullptr) return;
    auto t2 = clock::now();
    for (int i = 0; i < calls; ++i) fn(0, value, p->parent->locate);
    auto t3 = clock::now();
    dlclose(lib);
    per_call += std::chrono::duration<double, std::micro>(t1 - t0).count() / calls;
    kept += std::chrono::duration<double, std::micro>(t3 - t2).count() / calls;
  }
  per_call /= rounds;
  kept /= rounds;
  printf("device read, library opened and closed per call: %.1f us; handle kept open: %.1f us; "
         "ratio %.1f\n", per_call, kept, per_call / kept);
}

long rss_anon_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("RssAnon:", 0) == 0) return atol(line.c_str() + 8);
  }
  return -1;
}

struct model_figures {
  double load_ms = -1;  // median of separate loads
  long rss_anon_kib = -1;  // what one loaded tree adds to the process's anonymous memory
  int params = 0;
};

// Measured in a child of its own, so each model starts from the same process and one model's
// freed memory does not serve the next.
model_figures measure_model(const char *name, const char *root_path) {
  model_figures f;
  int fd[2];
  if (pipe(fd) != 0) return f;
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    close(fd[0]);
    model_figures c;
    long before = rss_anon_kib();
    if (load(model_path(name))) {
      c.rss_anon_kib = rss_anon_kib() - before;
      walk_object(param_search(root_path).obj, root_path,
                  [&c](const std::string &, tr_param *) { return ++c.params > 0; });
      std::vector<double> ms;
      for (int i = 0; i < 15; ++i) {
        reset_object_tree();
        auto t0 = std::chrono::steady_clock::now();
        if (!load(model_path(name))) break;
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      }
      std::sort(ms.begin(), ms.end());
      if (!ms.empty()) c.load_ms = ms[ms.size() / 2];
    }
    ssize_t n = write(fd[1], &c, sizeof c);
    _exit(n == static_cast<ssize_t>(sizeof c) ? 0 : 1);
  }
  close(fd[1]);
  if (pid > 0) {
    if (read(fd[0], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) f = model_figures{};
    waitpid(pid, nullptr, 0);
  }
  close(fd[0]);
  return f;
}

// The complete models' load time and memory for the summary table, side by side in this run.
void report_full_model_load() {
  struct {
    const char *label, *file, *root, *time_goal, *memory_goal;
  } models[] = {
      {"TR-098", "param_full.xml", "InternetGatewayDevice.", "< 20 ms", "-"},
      {"TR-181", "param_tr181_full.xml", "Device.", "< 50 ms", "< 8 MiB"},
  };
  for (const auto &m : models) {
    model_figures f = measure_model(m.file, m.root);
    if (f.load_ms < 0) {
      printf("the complete %s model did not load\n", m.label);
      continue;
    }
    char figure[96], value[32];
    snprintf(figure, sizeof figure, "full %s model load (%d parameters)", m.label, f.params);
    snprintf(value, sizeof value, "%.1f ms", f.load_ms);
    bench_row(figure, m.time_goal, value);
    snprintf(figure, sizeof figure, "full %s model RssAnon", m.label);
    snprintf(value, sizeof value, "%.2f MiB", static_cast<double>(f.rss_anon_kib) / 1024.0);
    bench_row(figure, m.memory_goal, value);
  }
}

}  // namespace

int main(int argc, char **argv) {
  build_dir = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().string();
  char tmpl[] = "/tmp/param-bench-XXXXXX";
  work_dir = mkdtemp(tmpl);
  setenv("CFSTORE_PATH", (work_dir + "/cfstore.db").c_str(), 1);
  snprintf(attri_conf_path, sizeof attri_conf_path, "%s/attri.conf", work_dir.c_str());
  def_level = 0;
  // Before any benchmark has grown the heap: each model's memory is its own.
  report_full_model_load();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  report_open_close_ratio();
  reset_object_tree();
  std::filesystem::remove_all(work_dir);
  return 0;
}
