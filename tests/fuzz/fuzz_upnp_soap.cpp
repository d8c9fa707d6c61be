// SOAP dispatch of the LAN daemon and its argument reader on arbitrary heads and bodies. The
// first line of the input is the head's request line; answers go to a closed socket.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>

#include "actions.h"
#include "http.h"
#include "model.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // A store of its own: the handlers read it, and nothing outside a scratch directory changes.
  static char dir[] = "/tmp/fuzz_upnp_soap.XXXXXX";
  if (mkdtemp(dir)) {
    setenv("CFSTORE_PATH", (std::string(dir) + "/store.db").c_str(), 1);
    // Handlers that run the gateway's tools (mii_mgr, ifconfig, reboot) find none.
    setenv("PATH", dir, 1);
  }
  std::lock_guard<std::mutex> g(model_lock);
  init_model();
  new_upnp_uuid();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string in(reinterpret_cast<const char *>(data), size);
  size_t split = in.find("\r\n\r\n");
  std::string head = split == std::string::npos ? in : in.substr(0, split + 4);
  std::string body = split == std::string::npos ? std::string() : in.substr(split + 4);
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
  close(sv[1]);  // the answer is not read
  soap_main(sv[0], head, body);
  close(sv[0]);
  std::string v;
  for (const char *tag : {"NewEnable", "NewX", "New", ""}) getElementbyTag(body, tag, v, 50);
  return 0;
}
