// The challenge readers: the ACS's WWW-Authenticate line and a file server's 401 response.
#include <cstddef>
#include <cstdint>
#include <string>

#include "auth.h"
#include "comm.h"
#include "logger.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  def_level = 0;
  snprintf(acs_path, sizeof acs_path, "/acs");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  // Each input is a run of its own: its first line, then its second, challenge the agent.
  auth_status = 0;
  acs_digest_asked = 0;
  get_acs_challenge(text);
  if (size_t lf = text.find('\n'); lf != std::string::npos) get_acs_challenge(text.substr(lf + 1));
  if (auth_status == 2) {
    char line[AUTH_INFO_SIZE];
    if (get_digest_auth_info(&digest_auth, line, sizeof line) != 0) __builtin_trap();
  }
  char out[AUTH_INFO_SIZE];
  int rc = get_auth_info(text.c_str(), out, sizeof out, "http://127.0.0.1/file", "user", "pw");
  if (rc < -2 || rc > 0) __builtin_trap();
  struct digest_auth rec {};
  get_digest_param_value(text.c_str(), &rec, "http://127.0.0.1/file", "user", "pw");
  return 0;
}
