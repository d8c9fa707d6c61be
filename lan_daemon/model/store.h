// Store access for the daemon: one handle per use, closed when the scope ends.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cfstore.h"

class StoreHandle {
 public:
  StoreHandle() : h_(open_cfstore(0, 0)) {}
  ~StoreHandle() {
    if (h_ > 0) close_cfstore(h_);
  }
  StoreHandle(const StoreHandle &) = delete;
  StoreHandle &operator=(const StoreHandle &) = delete;

  bool ok() const { return h_ > 0; }
  int handle() const { return h_; }

  // Text item read into a field of `field` bytes: at most field-1 bytes, cut at a NUL.
  std::string text(unsigned csid, int field) const {
    std::string out;
    if (!ok() || field < 2) return out;
    out.assign(static_cast<size_t>(field), '\0');
    int n = read_cfstore(h_, csid, out.data(), field - 1, 0);
    if (n < 0) n = 0;
    out.resize(static_cast<size_t>(n));
    size_t nul = out.find('\0');
    if (nul != std::string::npos) out.resize(nul);
    return out;
  }
  // 4-byte number; `dflt` when the item is absent or short.
  int32_t number(unsigned csid, int32_t dflt = 0) const {
    int32_t v = dflt;
    if (ok()) {
      int32_t tmp = 0;
      if (read_cfstore(h_, csid, &tmp, 4, 0) == 4) v = tmp;
    }
    return v;
  }
  // Raw bytes (addresses, MAC addresses); false when fewer than `n` bytes were read.
  bool bytes(unsigned csid, void *buf, int n) const {
    std::memset(buf, 0, static_cast<size_t>(n));
    return ok() && read_cfstore(h_, csid, buf, n, 0) == n;
  }
  int put_number(unsigned csid, int32_t v, int mode = 0) const {
    return ok() ? write_cfstore(h_, csid, &v, 4, mode) : -1;
  }
  int put_bytes(unsigned csid, const void *data, int n, int mode = 0) const {
    return ok() ? write_cfstore(h_, csid, data, n, mode) : -1;
  }
  // Text written with its terminator, as the daemon's tables keep them.
  int put_text_z(unsigned csid, const std::string &s, int field) const {
    std::string v = s.substr(0, static_cast<size_t>(field > 0 ? field - 1 : 0));
    return ok() ? write_cfstore(h_, csid, v.c_str(), static_cast<int>(v.size() + 1), 0) : -1;
  }
  // Text written with its string length.
  int put_text(unsigned csid, const std::string &s) const {
    return ok() ? write_cfstore(h_, csid, s.data(), static_cast<int>(s.size()), 0) : -1;
  }

 private:
  int h_;
};

// Writes collected first and applied in one store transaction: all of them or none.
class StoreBatch {
 public:
  void number(unsigned csid, int32_t v, int mode = 0) {
    items_.push_back({csid, std::string(reinterpret_cast<const char *>(&v), 4), mode});
  }
  void bytes(unsigned csid, const void *data, size_t n) {
    items_.push_back({csid, std::string(static_cast<const char *>(data), n), 0});
  }
  void text(unsigned csid, const std::string &s) { items_.push_back({csid, s, 0}); }  // its length
  void text_z(unsigned csid, const std::string &s) {  // with its terminator
    items_.push_back({csid, std::string(s.c_str(), s.size() + 1), 0});
  }
  bool commit() const {
    StoreHandle st;
    return commit(st);
  }
  bool commit(const StoreHandle &st) const {
    if (!st.ok()) return false;
    std::vector<cfstore_item> batch;
    static const char empty = 0;
    for (const auto &i : items_)
      batch.push_back({i.csid, i.data.empty() ? &empty : i.data.data(),
                       static_cast<int>(i.data.size()), i.mode});
    return cfstore_write_batch(st.handle(), batch.data(), static_cast<int>(batch.size())) == 0;
  }

 private:
  struct item {
    unsigned csid;
    std::string data;
    int mode;
  };
  std::vector<item> items_;
};
