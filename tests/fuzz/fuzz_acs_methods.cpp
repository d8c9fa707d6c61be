// A received request through get_head_method and one of the attribute, object and Reboot
// handlers (the first byte chooses which) over a small tree, as the dispatcher calls them.
// The device library is absent, so device calls fail the way a broken device's do.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "TRF_param.h"
#include "agent_conf.h"
#include "conf_paths.h"
#include "cpe_task_list.h"
#include "device_control.h"
#include "logger.h"
#include "objects.h"
#include "param_attri.h"
#include "param_attrs.h"
#include "qbuf.h"
#include "soaparser.h"
#include "soapgen.h"
#include "xml_util.h"

namespace {

// Table and the Sub inside it give requests a path through two levels of numbered objects. Locked
// differs from Top only in noti_rw="0".
const char kModel[] = R"(<!--Param.xml-->
<TR069><functions><lib name="/nonexistent/libdevice.so"/><paramkey name="pk"/></functions><tree>
<obj name="InternetGatewayDevice" rw="0">
  <param name="Top" type="s" rw="2" dev_func="f"/>
  <param name="Locked" type="s" rw="2" noti_rw="0" dev_func="f"/>
  <obj name="Box" rw="0"><param name="A" type="s" rw="2" dev_func="f"/></obj>
  <obj name="Table" rw="1" max="3" obj_dev_func="obj">
    <obj name="0" rw="0">
      <param name="P" type="s" rw="2" dev_func="f"/>
      <obj name="Sub" rw="1" max="2" obj_dev_func="obj">
        <obj name="0" rw="0"><param name="S" type="s" rw="2" dev_func="f"/></obj>
      </obj>
    </obj>
  </obj>
</obj></tree></TR069>)";

// A writable array, since mkdtemp replaces the X characters in place, and at file scope because
// remove_scratch needs the final name at exit.
char scratch[] = "/tmp/fuzz-acs-methods-XXXXXX";

// rmdir removes only an empty directory, so each file written there must be listed, including the
// database's side files. Unlinking one that was never made just fails.
void remove_scratch() {
  for (const char *f : {"/attri.conf", "/agent.conf", "/agent.conf.tmp", "/cfstore.db",
                        "/cfstore.db-journal", "/cfstore.db-wal", "/cfstore.db-shm"})
    unlink((std::string(scratch) + f).c_str());
  rmdir(scratch);
}

// The position decides which first byte reaches a handler: 7 % 5 is 2, process_addobj. Reordering
// or adding entries changes what saved inputs exercise.
int (*const handlers[])(mxml_node_t *) = {process_set_para_attr, process_get_para_attr,
                                          process_addobj, process_delobj, process_reboot};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  def_level = 0;
  xml_init();
  if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
  if (mkdtemp(scratch) == nullptr) abort();
  atexit(remove_scratch);
  const char *dir = scratch;
  std::string d = dir;
  // The store and both configuration paths are set before init_attr and set_agent_conf, so that
  // the run works in the scratch directory.
  setenv("CFSTORE_PATH", (d + "/cfstore.db").c_str(), 1);
  snprintf(attri_conf_path, sizeof attri_conf_path, "%s/attri.conf", dir);
  snprintf(agent_conf_path, sizeof agent_conf_path, "%s/agent.conf", dir);
  if (load_param_xml(kModel, sizeof kModel - 1) != 0 || init_attr() != 0) abort();
  tr_obj *table = param_search("InternetGatewayDevice.Table.").obj;
  // Rows 1 and 12 give requests existing instances with one-digit and two-digit numbers.
  if (table == nullptr || add_object_tree(1, table) != 0 || add_object_tree(12, table) != 0) abort();
  agent_conf conf {};
  if (set_agent_conf(&conf) != 0) abort();
  init_task_list();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  static std::vector<char> buf(QBUF_DATA_SIZE);
  auto handler = handlers[data[0] % (sizeof handlers / sizeof handlers[0])];
  // Leaves one byte for the terminating NUL: an input of size 1 gives n = 0 and an empty request,
  // and a longer one is cut to QBUF_DATA_SIZE - 1 bytes.
  size_t n = size - 1 < buf.size() - 1 ? size - 1 : buf.size() - 1;
  memcpy(buf.data(), data + 1, n);
  buf[n] = '\0';
  // The order matters: the reply is started only after the request has parsed and named a method.
  if (get_head_method(buf.data(), buf.size()) == 0 && p[0].method != nullptr &&
      gen_xml_header() != nullptr) {
    handler(p[0].method);
    // Whatever was answered must fit the send buffer or have been refused.
    static std::vector<char> out(2 * QBUF_DATA_SIZE);
    // The buffer is twice the send buffer's size, so an answer somewhat over the limit can still
    // be written out and measured.
    int len = xml_save_bounded(xmlroot.get(), out.data(), out.size());
    if (len > QBUF_DATA_SIZE) __builtin_trap();
  }
  // Tasks and both documents are dropped so they do not reach the next input. The object tree is
  // not reloaded here.
  init_task_list();
  xmltop.reset();
  xmlroot.reset();
  return 0;
}
