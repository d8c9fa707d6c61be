// WANIPConnection actions.
#include <cstdio>

#include "actions.h"
#include "handlers.h"
#include "store.h"

std::string dotted(const unsigned char b[4]) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return buf;
}

int _WANIPConnectionGetExternalIPAddress(int sock, const std::string &, int index) {
  unsigned char ip[4] = {};
  {
    StoreHandle st;
    st.bytes(0x80010002, ip, 4);
  }
  return send_action_response(sock, index, {{"NewExternalIPAddress", dotted(ip)}});
}
