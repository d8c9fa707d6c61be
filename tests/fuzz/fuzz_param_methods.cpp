// A received message dispatched to the parameter methods (GetParameterValues,
// SetParameterValues, GetParameterNames, GetRPCMethods) over a small tree, as the session
// handler feeds it. No device library is configured, so every device call fails and nothing
// outside the process changes; the requests' reading, checking and answers are what is covered.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "TRF_param.h"
#include "logger.h"
#include "method_handlers.h"
#include "qbuf.h"
#include "soaparser.h"
#include "soapgen.h"
#include "xml_util.h"

namespace {
const char kModel[] =
    "<!--Param.xml--><TR069><functions><lib name=\"\"/></functions><tree>"
    "<obj name=\"InternetGatewayDevice\" rw=\"0\">"
    "<param name=\"S\" type=\"s\" rw=\"2\" dev_func=\"f\"/>"
    "<param name=\"U\" type=\"u\" rw=\"2\" dev_func=\"f\"/>"
    "<param name=\"B\" type=\"b\" rw=\"1\" dev_func=\"f\"/>"
    "<param name=\"D\" type=\"d\" rw=\"0\" dev_func=\"f\"/>"
    "<obj name=\"T\" rw=\"1\" max=\"3\"><obj name=\"0\" rw=\"1\">"
    "<param name=\"I\" type=\"i\" rw=\"2\" dev_func=\"f\"/></obj></obj>"
    "</obj></tree></TR069>";
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  def_level = 0;
  xml_init();
  if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
  install_method_handlers();
  if (load_param_xml(kModel, sizeof kModel - 1) != 0) __builtin_trap();
  add_object_tree(1, param_search("InternetGatewayDevice.T.").obj);
  dev_lib_path[0] = '\0';
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::vector<char> buf(QBUF_DATA_SIZE);
  size_t n = size < buf.size() - 1 ? size : buf.size() - 1;
  memcpy(buf.data(), data, n);
  buf[n] = '\0';
  if (get_head_method(buf.data(), buf.size()) == 0 && gen_xml_header() != nullptr) {
    process_soap_head(p[0].header);
    process_method(p[0].method);
    static std::vector<char> out(QBUF_DATA_SIZE);
    xml_save_into(xmlroot.get(), out.data(), out.size());
  }
  xmlroot.reset();
  xmltop.reset();
  return 0;
}
