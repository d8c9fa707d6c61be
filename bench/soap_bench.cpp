// SOAP messages per second and allocations per message: an Inform-sized envelope and a
// 300-parameter GetParameterValuesResponse built and serialised into a send buffer, and a
// 300-parameter SetParameterValues request normalised and loaded as received.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "comm.h"
#include "httpgen.h"
#include "logger.h"
#include "soaparser.h"
#include "soapgen.h"

// Every heap allocation of the process is counted, C++ and C alike (Mini-XML uses malloc).
extern "C" void *__libc_malloc(size_t);
// These are glibc's own entry points. The replacements below forward to them, because calling
// malloc from inside the replaced malloc would recurse without end.
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
extern "C" void __libc_free(void *);

namespace {
// Constant-initialised, so it is already valid for allocations made by static constructors before
// main. Relaxed increments are enough: just the total matters, and the counter orders no other
// data.
std::atomic<long> allocations{0};
}

extern "C" void *malloc(size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
extern "C" void *calloc(size_t n, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, size);
}
// Each call counts as one allocation, even when the block is resized in place, so a buffer grown
// in five steps adds five.
extern "C" void *realloc(void *p, size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}
// Frees are not counted. The function is replaced along with the others so that blocks go back to
// the allocator they came from.
extern "C" void free(void *p) { __libc_free(p); }

namespace {

// Allocated once before main, so the buffer itself never shows up in the per-message figures.
std::vector<char> send_buf(QBUF_DATA_SIZE);

// Adds five nodes per parameter: the struct, Name and Value elements, and one opaque text node in
// each of the latter two. Mini-XML copies the strings, so temporaries may be passed, and those
// copies are part of the allocation count.
void add_value(mxml_node_t *list, const std::string &name, const char *type, const std::string &value) {
  mxml_node_t *pvs = mxmlNewElement(list, "ParameterValueStruct");
  mxmlNewOpaque(mxmlNewElement(pvs, "Name"), name.c_str());
  mxml_node_t *v = mxmlNewElement(pvs, "Value");
  mxmlElementSetAttr(v, "xsi:type", type);
  mxmlNewOpaque(v, value.c_str());
}

// n is only written into the array type, for example cwmp:ParameterValueStruct[300]. The caller
// must then add exactly n structs for the declared length to be true.
mxml_node_t *param_list(mxml_node_t *parent, int n) {
  mxml_node_t *list = mxmlNewElement(parent, "ParameterList");
  char type[64];
  snprintf(type, sizeof type, "cwmp:ParameterValueStruct[%d]", n);
  mxmlElementSetAttr(list, "SOAP-ENC:arrayType", type);
  return list;
}

// Leaves the finished envelope in the global xmlroot instead of returning it; the benchmark loop
// passes it on from there. gen_xml_header comes first, since the frame is built on the document it
// starts.
void build_inform() {
  gen_xml_header();
  mxml_node_t *inform = gen_soap_frame("Inform");
  mxml_node_t *id = mxmlNewElement(inform, "DeviceId");
  mxmlNewOpaque(mxmlNewElement(id, "Manufacturer"), "Gateway Maker");
  mxmlNewOpaque(mxmlNewElement(id, "OUI"), "00A0C5");
  mxmlNewOpaque(mxmlNewElement(id, "ProductClass"), "HGW-1");
  mxmlNewOpaque(mxmlNewElement(id, "SerialNumber"), "SN000123456");
  mxml_node_t *events = mxmlNewElement(inform, "Event");
  mxmlElementSetAttr(events, "SOAP-ENC:arrayType", "cwmp:EventStruct[2]");
  for (const char *code : {"1 BOOT", "2 PERIODIC"}) {
    mxml_node_t *e = mxmlNewElement(events, "EventStruct");
    mxmlNewOpaque(mxmlNewElement(e, "EventCode"), code);
    mxmlNewElement(e, "CommandKey");
  }
  mxmlNewInteger(mxmlNewElement(inform, "MaxEnvelopes"), 1);
  char now[TIME_TEXT_SIZE];
  // A fixed time instead of the clock keeps the message the same from run to run.
  format_time(1700000000, now, sizeof now);
  mxmlNewOpaque(mxmlNewElement(inform, "CurrentTime"), now);
  mxmlNewInteger(mxmlNewElement(inform, "RetryCount"), 0);
  mxml_node_t *list = param_list(inform, 10);
  // Ten rows, matching the 10 given to param_list above; change both together.
  const char *fixed[][2] = {
      {"InternetGatewayDevice.DeviceSummary", "InternetGatewayDevice:1.1[](Baseline:1)"},
      {"InternetGatewayDevice.DeviceInfo.SpecVersion", "1.0"},
      {"InternetGatewayDevice.DeviceInfo.HardwareVersion", "HW-1.2"},
      {"InternetGatewayDevice.DeviceInfo.SoftwareVersion", "3.4.5-build678"},
      {"InternetGatewayDevice.DeviceInfo.ProvisioningCode", "PC-0001"},
      {"InternetGatewayDevice.ManagementServer.ConnectionRequestURL", "http://192.0.2.10:7547/"},
      {"InternetGatewayDevice.ManagementServer.ParameterKey", "key-17"},
      {"InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1.WANIPConnection.1.ExternalIPAddress",
       "192.0.2.10"},
      {"InternetGatewayDevice.LANDevice.1.LANHostConfigManagement.IPInterface.1.IPInterfaceIPAddress",
       "192.168.1.1"},
      {"InternetGatewayDevice.ManagementServer.PeriodicInformInterval", "3600"},
  };
  for (const auto &f : fixed) add_value(list, f[0], "xsd:string", f[1]);
}

void build_gpv_response(int n) {
  gen_xml_header();
  mxml_node_t *resp = gen_soap_frame("GetParameterValuesResponse");
  mxml_node_t *list = param_list(resp, n);
  for (int i = 1; i <= n; ++i) {
    // Host numbers are unique, while the last address octet stays within 2 to 251: i = 1 gives 3,
    // 249 gives 251, 250 wraps to 2 and 300 gives 52.
    add_value(list,
              "InternetGatewayDevice.LANDevice.1.Hosts.Host." + std::to_string(i) + ".IPAddress",
              "xsd:string", "192.168.1." + std::to_string(i % 250 + 2));
  }
}

// The body is completed before the HTTP header is put in front, because Content-Length needs its
// final size. Line breaks and indentation between elements are deliberate input for the loading
// path.
std::string spv_request(int n) {
  std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xmlns:cwmp=\"urn:dslforum-org:cwmp-1-0\">\n"
      "  <soapenv:Header>\n    <cwmp:ID soapenv:mustUnderstand=\"1\">spv-1</cwmp:ID>\n"
      "  </soapenv:Header>\n  <soapenv:Body>\n    <cwmp:SetParameterValues>\n"
      "      <ParameterList soapenc:arrayType=\"cwmp:ParameterValueStruct[" +
      std::to_string(n) + "]\">\n";
  for (int i = 1; i <= n; ++i) {
    body += "        <ParameterValueStruct>\n          <Name>InternetGatewayDevice.LANDevice.1."
            "WLANConfiguration." +
            std::to_string(i) + ".SSID</Name>\n          <Value xsi:type=\"xsd:string\">network-" +
            std::to_string(i) + "</Value>\n        </ParameterValueStruct>\n";
  }
  body += "      </ParameterList>\n      <ParameterKey>k1</ParameterKey>\n"
          "    </cwmp:SetParameterValues>\n  </soapenv:Body>\n</soapenv:Envelope>\n";
  return "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Runs `one` per iteration and reports message bytes and allocations per message.
template <typename F>
void measure(benchmark::State &state, F one) {
  // The counter is read just outside the loop, so whatever the caller prepared earlier is
  // excluded. kAvgIterations divides the difference by the iteration count: 5000 allocations over
  // 10 passes are reported as 500. The byte figure is that of the last pass, which is enough as
  // every pass handles the same message.
  long bytes = 0;
  long before = allocations.load();
  for (auto _ : state) bytes = one();
  long used = allocations.load() - before;
  state.counters["allocs/msg"] =
      benchmark::Counter(static_cast<double>(used), benchmark::Counter::kAvgIterations);
  state.counters["bytes/msg"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations());
}

void BM_InformBuildAndSerialise(benchmark::State &state) {
  measure(state, [] {
    build_inform();
    return static_cast<long>(save_to_sendbuf(std::move(xmlroot), send_buf.data(), send_buf.size()));
  });
}
BENCHMARK(BM_InformBuildAndSerialise);

void BM_GetParameterValuesResponse300(benchmark::State &state) {
  measure(state, [] {
    build_gpv_response(300);
    return static_cast<long>(save_to_sendbuf(std::move(xmlroot), send_buf.data(), send_buf.size()));
  });
}
BENCHMARK(BM_GetParameterValuesResponse300);

void BM_SetParameterValues300ParseAndLoad(benchmark::State &state) {
  // The request and receive buffer are built before measure starts, so their allocations are not
  // charged to the messages.
  const std::string request = spv_request(300);
  std::vector<char> recv_buf(QBUF_DATA_SIZE);
  // filter prints every message on standard output; keep it off the report.
  fflush(stdout);
  // Keeps a second descriptor for the real standard output, so that it can be put back after the
  // loop.
  int saved = dup(STDOUT_FILENO);
  int null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, STDOUT_FILENO);
  measure(state, [&] {
    // Every pass starts from a fresh copy, as get_head_method is handed a writable buffer. The
    // extra byte carries the terminating null, so the request must be shorter than QBUF_DATA_SIZE.
    memcpy(recv_buf.data(), request.c_str(), request.size() + 1);
    get_head_method(recv_buf.data(), recv_buf.size());
    process_soap_head(p[0].header);
    // Dropped only after the header has been processed, and inside the loop, so no tree is carried
    // into the next pass and its release is part of the measured time.
    xmltop.reset();
    return static_cast<long>(request.size());
  });
  // Text still buffered by stdio must go out while the descriptor points to /dev/null; flushed
  // after the dup2, it would land in the report.
  fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(null_fd);
}
BENCHMARK(BM_SetParameterValues300ParseAndLoad);

}  // namespace

int main(int argc, char **argv) {
  def_level = 0;  // no logger in a benchmark
  // The XML set-up and the globals below are shared by all benchmarks, so they are done once,
  // before any of them runs.
  xml_init();
  snprintf(acs_path, sizeof acs_path, "/acs");
  snprintf(acs_ip, sizeof acs_ip, "192.0.2.1");
  have_soap_head = 1;
  snprintf(header_id_val, sizeof header_id_val, "1234");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
