/*
 * Reads arguments and store items for the handlers and sends the outcome of a Set. An argument
 * goes through lan_arg and its checks first; a handler that rejects it returns the result of
 * lan_fault, which sends the fault itself, so nothing more may be sent on that socket. Once the
 * batch is committed, answer_set turns its result into the empty answer or fault 501.
 */
#include "lan_util.h"

#include <cstdio>
#include <cstring>

#include "cfstore.h"
#include "handlers.h"
#include "http.h"
#include "tools.h"

bool lan_arg(const std::string &body, const char *tag, std::string &out, size_t field) {
  // A negative result covers both a missing element and one that doesn't fit, so callers can't
  // tell these apart and answer 402 for either.
  return getElementbyTag(body, tag, out, field) >= 0;
}

int lan_fault(int sock, int code) {
  soap_error(sock, code);
  return 1;
}

bool has_line_break(const std::string &s) { return s.find_first_of("\r\n") != std::string::npos; }

bool parse_flag(const std::string &s, int32_t &v) {
  if (s != "0" && s != "1") return false;
  v = s[0] - '0';
  return true;
}

std::string read_whole(const StoreHandle &st, unsigned csid) {
  if (!st.ok()) return {};
  // The size is asked first so that the buffer fits the item; a missing or empty item ends as an
  // empty string.
  int n = cfstore_item_size(st.handle(), csid);
  if (n <= 0) return {};
  std::string v(static_cast<size_t>(n), '\0');
  int got = read_cfstore(st.handle(), csid, v.data(), n, 0);
  // The read may return less than the announced size, and a failed read leaves an empty string
  // instead of a run of NULs.
  v.resize(got > 0 ? static_cast<size_t>(got) : 0);
  size_t nul = v.find('\0');
  if (nul != std::string::npos) v.resize(nul);
  return v;
}

std::string read_dotted(const StoreHandle &st, unsigned csid) {
  unsigned char b[4];
  st.bytes(csid, b, 4);
  return dotted(b);
}

int answer_set(int sock, int index, bool written, EmptyForm form) {
  if (!written) return lan_fault(sock, 501);
  return send_empty_response(sock, index, form);
}

// By now the client has its answer, so a failure can only be reported on stderr.
void run_reboot() {
  if (run_tool({"reboot"}) != 0) std::fprintf(stderr, "reboot failed\n");
}
