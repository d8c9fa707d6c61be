// CPU time of received messages built to be costly (one element with thousands of attributes,
// thousands of empty elements), each filling the receive buffer, against a normal
// InformResponse, in the same run. The hostile ones are refused before loading; the cost they
// would have had loaded is shown beside them.
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "logger.h"
#include "qbuf.h"
#include "soaparser.h"
#include "soapgen.h"
#include "xml_util.h"

namespace {

std::string envelope(const std::string &body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n"
         "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:cwmp=\"urn:dslforum-org:cwmp-1-0\"><soap:Header><cwmp:ID soap:mustUnderstand=\"1\">"
         "inform</cwmp:ID></soap:Header><soap:Body>" +
         body + "</soap:Body></soap:Envelope>";
}

// Grows `unit` until the message would no longer fit the receive buffer.
std::string filling(const std::string &head, const std::string &tail, int (*unit)(int, char *)) {
  std::string middle;
  char piece[64];
  for (int i = 0;; ++i) {
    int n = unit(i, piece);
    if (envelope(head + middle + tail).size() + static_cast<size_t>(n) + 1 >= QBUF_DATA_SIZE) break;
    middle.append(piece, static_cast<size_t>(n));
  }
  return envelope(head + middle + tail);
}

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::vector<char> buf(QBUF_DATA_SIZE);

// Mean CPU seconds of one pass through the agent's loading path.
double per_message(const std::string &message, int *rc, int min_runs, double min_seconds) {
  double start = cpu_seconds(), now = start;
  int runs = 0;
  while (runs < min_runs || now - start < min_seconds) {
    memcpy(buf.data(), message.c_str(), message.size() + 1);
    *rc = get_head_method(buf.data(), buf.size());
    xmltop.reset();
    ++runs;
    now = cpu_seconds();
  }
  return (now - start) / runs;
}

// The same message loaded by the XML library directly, as it was before the limits.
double loaded_directly(const std::string &message, int runs) {
  std::string body = message.substr(message.find('<'));
  double start = cpu_seconds();
  for (int i = 0; i < runs; ++i) xml_tree t = xml_load_opaque_contained(body.c_str());
  return (cpu_seconds() - start) / runs;
}

}  // namespace

int main() {
  def_level = 0;
  xml_init();
  if (freopen("/dev/null", "w", stdout) == nullptr) return 1;  // the loader echoes each message
  FILE *out = fdopen(dup(2), "w");

  const std::string normal = envelope(
      "<cwmp:InformResponse><MaxEnvelopes>1</MaxEnvelopes></cwmp:InformResponse>");
  const std::string attributes = filling("<cwmp:InformResponse><x", "/></cwmp:InformResponse>",
                                         [](int i, char *p) { return snprintf(p, 64, " a%d=\"\"", i); });
  const std::string elements = filling("<cwmp:InformResponse>", "</cwmp:InformResponse>",
                                       [](int, char *p) { return snprintf(p, 64, "<p/>"); });

  int rc_normal = 0, rc_attr = 0, rc_elem = 0;
  double t_normal = per_message(normal, &rc_normal, 200, 0.5);
  double t_attr = per_message(attributes, &rc_attr, 20, 0.5);
  double t_elem = per_message(elements, &rc_elem, 20, 0.5);
  double t_attr_loaded = loaded_directly(attributes, 1);
  double t_elem_loaded = loaded_directly(elements, 5);

  fprintf(out, "message                         bytes    result  CPU us/msg  ratio to InformResponse\n");
  fprintf(out, "InformResponse                %7zu  %7d  %10.1f  1.0\n", normal.size(), rc_normal,
          t_normal * 1e6);
  fprintf(out, "many attributes (refused)     %7zu  %7d  %10.1f  %.1f\n", attributes.size(), rc_attr,
          t_attr * 1e6, t_attr / t_normal);
  fprintf(out, "many elements (refused)       %7zu  %7d  %10.1f  %.1f\n", elements.size(), rc_elem,
          t_elem * 1e6, t_elem / t_normal);
  fprintf(out, "many attributes, loaded as is %7zu  %7s  %10.1f  %.1f\n", attributes.size(), "-",
          t_attr_loaded * 1e6, t_attr_loaded / t_normal);
  fprintf(out, "many elements, loaded as is   %7zu  %7s  %10.1f  %.1f\n", elements.size(), "-",
          t_elem_loaded * 1e6, t_elem_loaded / t_normal);
  fclose(out);
  return 0;
}
