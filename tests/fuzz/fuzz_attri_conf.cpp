// attri.conf reading: any file content must be read or refused cleanly, at start (laid over a
// small tree) and by the lookups and rewrites of the attribute store.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "TRF_param.h"
#include "init.h"
#include "logger.h"
#include "param_attri.h"

namespace {

// T has row 1 beside row 0, so the lookup of T.1.A and the deletion under T.1. name objects that
// exist in the tree.
const char kModel[] = R"(<!--Param.xml-->
<TR069><functions><lib name="/nonexistent/lib.so"/></functions><tree>
<obj name="InternetGatewayDevice" rw="0">
  <param name="Top" type="s" rw="2" dev_func="f"/>
  <obj name="T" rw="1" max="4"><obj name="0" rw="0"><param name="A" type="u" rw="2" dev_func="f"/></obj>
  <obj name="1" rw="0"><param name="A" type="u" rw="2" dev_func="f"/></obj></obj>
</obj></tree></TR069>)";

std::string dir;

void cleanup() {
  std::error_code ec;
  // The error_code form does not throw for file system errors; an exception leaving an exit
  // handler would terminate the program.
  std::filesystem::remove_all(dir, ec);
}

void setup() {
  char tmpl[] = "/tmp/fuzz-attri-XXXXXX";
  dir = mkdtemp(tmpl);
  // Registered after the global dir was constructed, so at exit cleanup runs before that string is
  // destroyed.
  atexit(cleanup);
  snprintf(param_conf_path, sizeof param_conf_path, "%s/param.xml", dir.c_str());
  snprintf(attri_conf_path, sizeof attri_conf_path, "%s/attri.conf", dir.c_str());
  setenv("CFSTORE_PATH", (dir + "/cfstore.db").c_str(), 1);
  FILE *f = fopen(param_conf_path, "wb");
  fwrite(kModel, 1, sizeof kModel - 1, f);
  fclose(f);
  def_level = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The static's initializer runs setup once, on the first input; later inputs reuse the directory
  // and the model file.
  static bool ready = (setup(), true);
  (void)ready;
  // Mode wb truncates, so nothing an earlier input or its deletion left in the file remains.
  FILE *f = fopen(attri_conf_path, "wb");
  if (f == nullptr) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  // Builds the tree anew over this input's file; reset_object_tree below is its counterpart and
  // keeps inputs apart.
  init_object_tree();
  int count = 0;
  std::vector<TR_param_attr> entries;
  read_attr_conf(ATTR_ALL, &count, &entries);
  read_attr_conf(ATTR_COUNT_ONLY, &count, nullptr);
  param_in_attri_conf("InternetGatewayDevice.T.1.A");
  del_attri_conf("InternetGatewayDevice.T.1.", nullptr);
  reset_object_tree();
  return 0;
}
