#include "lan_util.h"

#include <cstdio>
#include <cstring>

#include "cfstore.h"
#include "handlers.h"
#include "http.h"
#include "tools.h"

bool lan_arg(const std::string &body, const char *tag, std::string &out, size_t field) {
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
  int n = cfstore_item_size(st.handle(), csid);
  if (n <= 0) return {};
  std::string v(static_cast<size_t>(n), '\0');
  int got = read_cfstore(st.handle(), csid, v.data(), n, 0);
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

void StoreBatch::number(unsigned csid, int32_t v) {
  items_.push_back({csid, std::string(reinterpret_cast<const char *>(&v), 4)});
}
void StoreBatch::bytes(unsigned csid, const void *data, size_t n) {
  items_.push_back({csid, std::string(static_cast<const char *>(data), n)});
}
void StoreBatch::text(unsigned csid, const std::string &s) { items_.push_back({csid, s}); }
void StoreBatch::text_z(unsigned csid, const std::string &s) {
  items_.push_back({csid, std::string(s.c_str(), s.size() + 1)});
}

bool StoreBatch::commit() const {
  StoreHandle st;
  if (!st.ok()) return false;
  std::vector<cfstore_item> batch;
  static const char empty = 0;
  for (const auto &i : items_)
    batch.push_back({i.csid, i.data.empty() ? &empty : i.data.data(),
                     static_cast<int>(i.data.size()), 0});
  return cfstore_write_batch(st.handle(), batch.data(), static_cast<int>(batch.size())) == 0;
}

int answer_set(int sock, int index, bool written, EmptyForm form) {
  if (!written) return lan_fault(sock, 501);
  return send_empty_response(sock, index, form);
}

void run_reboot() {
  if (run_tool({"reboot"}) != 0) std::fprintf(stderr, "reboot failed\n");
}
