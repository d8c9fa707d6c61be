// The reference gateway device: what the agent's device functions share. Everything the device
// knows lives in the configuration store; the library keeps no state between calls, since the
// agent opens and closes it for every call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cfstore.h"
#include "config_text.h"

#define GW_EXPORT extern "C" __attribute__((visibility("default")))

namespace gw {

// Store items of the gateway that the device reads or writes besides the parameters' own.
inline constexpr unsigned CSID_LAN_ADDRESS = 0x10004;
inline constexpr unsigned CSID_WAN_TYPE = 0x10003;
inline constexpr unsigned CSID_CONN_REQ_PORT = 0x300011;
inline constexpr unsigned CSID_PARAMETER_KEY = 0x80300110;
// Written by the agent: the local address of its last connection to the ACS.
inline constexpr unsigned CSID_ACS_LOCAL_ADDRESS = 0x80300120;
inline constexpr unsigned CSID_SOFTWARE_VERSION = 0x8030010E;
inline constexpr unsigned CSID_WAN_IP_ADDRESS = 0x80010002;
inline constexpr unsigned CSID_DHCP_CHANGED = 0x80030002;
inline constexpr unsigned CSID_ROUTES_CHANGED = 0x80130002;
inline constexpr unsigned CSID_PVC_VPI = 0x410102;
inline constexpr unsigned CSID_PVC_VCI = 0x410103;
// The device's own bookkeeping (group 0x00A0).
inline constexpr unsigned CSID_INSTALLED = 0x00A0FF01;      // set by the first-use check
inline constexpr unsigned CSID_FLASH_PENDING = 0x80A0FF02;  // a flashed image waits for a restart
inline constexpr unsigned CSID_FIRST_USE_DATE = 0x80A0FF03;
// The next row number the complete model's stand-in tables give out.
inline constexpr unsigned CSID_FULL_NEXT_ROW = 0x80A0FF05;
// Diagnostics (groups 0x00A4, 0x00A5): state and results the diagnostics run fills in.
inline constexpr unsigned CSID_DL_STATE = 0x00A40001;
inline constexpr unsigned CSID_DL_RESULTS = 0x80A40001;  // ROM, BOM, EOM, test bytes, total bytes
inline constexpr unsigned CSID_UL_STATE = 0x00A50001;
inline constexpr unsigned CSID_UL_RESULTS = 0x80A50001;  // ROM, BOM, EOM, bytes sent

inline constexpr int WAN_TYPE_PPPOE = 64;
inline constexpr int WAN_TYPE_PPPOA = 80;

// One store handle for the life of one device call.
class store {
 public:
  store();
  ~store();
  store(const store &) = delete;
  store &operator=(const store &) = delete;
  bool ok() const { return h_ > 0; }
  int handle() const { return h_; }
  // The item's bytes; none when it is absent or unreadable.
  std::optional<std::vector<unsigned char>> get(unsigned csid) const;
  std::optional<uint32_t> number(unsigned csid) const;
  // Text up to the first NUL; none when absent.
  std::optional<std::string> text(unsigned csid) const;
  bool put(unsigned csid, const void *data, size_t length);
  bool put_number(unsigned csid, uint32_t v) { return put(csid, &v, sizeof v); }
  // `terminated`: the item keeps the NUL, as some of the platform's lists expect.
  bool put_text(unsigned csid, std::string_view s, bool terminated = false);
  bool erase(unsigned csid);

 private:
  int h_;
};

// The WAN access method's code, and whether the active WAN connection is the PPP one.
int wan_type(const store &s);
bool ppp_active(const store &s);

// The directory of the store file, where the device keeps its files.
std::string store_dir();
// Appends one line to the device log beside the store. Never given a secret.
void device_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string device_log_path();
// Current time as a TR-069 dateTime in UTC.
std::string now_text();

// Dotted IPv4 text to 4 bytes (network order); empty text is 0.0.0.0.
bool parse_ipv4(std::string_view text, unsigned char out[4]);
std::string ipv4_text(const unsigned char in[4]);

// Items as the store's text form writes them: "CSID TYPE VALUE".
using ::config_item;
using ::config_line;
using ::parse_config_lines;
// True for store items that hold a password or key.
bool is_secret_item(unsigned csid);

// stun.conf, the agent's STUN settings and the binding its STUN client learned: the file in the
// directory named by CALDRIX_CONF_DIR (the agent sets it), else beside the store.
inline constexpr size_t STUN_CONF_LINES = 14;
std::string stun_conf_path();
// Its lines (always fourteen); false when it is absent or unreadable.
bool read_stun_conf(std::vector<std::string> *lines);
// Replaces one line (1-14) of an existing file: 0, -2 for a control character, -1 otherwise.
int write_stun_line(int line, const std::string &value);

// Reads or writes a parameter of the model by its position in the generated table, or by its
// path pattern (with "{i}" for instance numbers). `capacity` bounds a text read.
int param_call(int index, int operation, void *value, const int *locate, size_t capacity);
int param_index(const char *pattern);

// Tables: used slots and their count, for the NumberOfEntries parameters.
int forward_count(const store &s);
int host_count(const store &s);
int port_mapping_count(const store &s);
bool route_enabled(const store &s, int slot);

// Diagnostics run by the agent's diagnostics task.
void run_diagnostics();

}  // namespace gw
