// WLANConfiguration: the radio, its security settings and its counters.
#include <cstdio>
#include <cstring>
#include <string>

#include "actions.h"
#include "lan_handlers.h"
#include "lan_util.h"
#include "tools.h"

namespace {
constexpr unsigned WL_ENABLE = 0x190001, WL_CHANNEL = 0x190200, WL_SSID = 0x190400,
                   WL_RATE = 0x190500, WL_STANDARD = 0x190C00, WL_AUTH = 0x191300,
                   WL_ENC = 0x191400, WL_KEY_INDEX = 0x191600, WL_WEP_KEY = 0x191800,
                   WL_PSK = 0x191F00, WL_BSSID = 0x8000F3A1, MAC_CONTROL = 0xD0001;
// An 802.11 network name has at most 32 bytes; the 33rd leaves room for a terminator.
constexpr size_t SSID_FIELD = 33;
constexpr size_t MODE_FIELD = 32;

// One row of a lookup table. text is a bare pointer, so it must point to something that lives as
// long as the table, as the literals below do.
struct code_text {
  int code;
  const char *text;
};
// The codes have gaps, so a code is not an index: the row at index 3 holds code 4. text_of
// searches for this reason.
constexpr code_text STANDARDS[] = {{0, "b/g mixed"}, {1, "b"},         {2, "a"},
                                   {4, "g"},         {6, "n"},         {7, "g/n mixed"},
                                   {8, "a/n mixed"}, {9, "b/g/n mixed"}};
// The getters show these texts and _SetWPABeaconSecurityProperties accepts them, so changing one
// changes what clients read and what they must send.
constexpr code_text ENCRYPTIONS[] = {{0, "None"},
                                     {1, "WEP Encryption"},
                                     {2, "TKIP Encryption"},
                                     {3, "AES Encryption"},
                                     {4, "TKIPAES Encryption"}};
// Codes outside the table, such as the 0 and 2 that _SetBasBeaconSecurityProperties stores, are
// shown as "Others".
constexpr code_text AUTHENTICATIONS[] = {{3, "PSK Authentication"},
                                         {5, "2PSK Authentication"},
                                         {6, "2 Authentication"},
                                         {8, "WPA2 Authentication"}};
// SetConfig takes the first of these found in the text: longer names come before the names
// they contain.
constexpr code_text ENC_WORDS[] = {{1, "WEP"}, {0, "None"}, {4, "TKIPAES"}, {2, "TKIP"}, {3, "AES"}};
// "WPA2PSK" contains "2PSK" and gives 5, "WPAPSK" gets as far as "PSK" and gives 3, and "WPA2"
// gives 8. With "2" in front, the first and last of these would both become 6.
constexpr code_text AUTH_WORDS[] = {{5, "2PSK"}, {3, "PSK"}, {8, "WPA2"}, {6, "2"}};

// Gives the text of the first row with this code, or other when no row has it, so the result is
// never null as long as other is not.
template <size_t N>
const char *text_of(const code_text (&table)[N], int code, const char *other) {
  for (const auto &e : table)
    if (e.code == code) return e.text;
  return other;
}
// The whole text must match, case included. code is written only on a match, so callers must not
// use it after false.
template <size_t N>
bool code_of_exact(const code_text (&table)[N], const std::string &text, int32_t &code) {
  for (const auto &e : table)
    if (text == e.text) {
      code = e.code;
      return true;
    }
  return false;
}
// The order of the table decides, not the position in the text: "AES or TKIP" gives 2, because the
// TKIP row is tried before the AES one.
template <size_t N>
bool code_of_word(const code_text (&table)[N], const std::string &text, int32_t &code) {
  for (const auto &e : table)
    if (text.find(e.text) != std::string::npos) {
      code = e.code;
      return true;
    }
  return false;
}

// "RX packets:123 ..." -> "123".
std::string get_value(const std::string &text, const char *label) {
  size_t p = text.find(label);
  if (p == std::string::npos) return {};
  p += std::strlen(label);
  // The value ends at a space or line end, or with the text itself: "RX bytes:4096 (4.0 KB)" gives
  // "4096" for the label "RX bytes:". A label that is not found has already given an empty string.
  size_t e = text.find_first_of(" \n\r", p);
  return text.substr(p, e == std::string::npos ? e : e - p);
}
}  // namespace

int _WLANConfigurationSetEnable(int sock, const std::string &body, int index) {
  std::string v;
  int32_t flag = 0;
  // The text is fetched first and converted second; either failure answers 402 before a batch
  // exists.
  if (!lan_arg(body, "NewEnable", v, NUM_FIELD) || !parse_flag(v, flag)) return lan_fault(sock, 402);
  StoreBatch b;
  b.number(WL_ENABLE, flag);
  return answer_set(sock, index, b.commit());
}

int _WLANConfigurationGetInfo(int sock, const std::string &, int index) {
  StoreHandle st;
  // Read once and used for both NewEnable and NewStatus, so the two cannot disagree within one
  // answer. Any value but 0 counts as "Up".
  int32_t enable = st.number(WL_ENABLE, 0);
  unsigned char mac[6];
  st.bytes(WL_BSSID, mac, 6);
  char bssid[32];
  std::snprintf(bssid, sizeof bssid, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
                mac[3], mac[4], mac[5]);
  OutArgs out = {
      {"NewEnable", std::to_string(enable)},
      {"NewStatus", enable ? "Up" : "Disabled"},
      {"NewMaxBitRate", std::to_string(st.number(WL_RATE, 0))},
      {"NewChannel", std::to_string(st.number(WL_CHANNEL, 0))},
      {"NewSSID", read_whole(st, WL_SSID)},
      {"NewBeaconType", "BasicandWPA"},
      {"NewMACAddressControlEnabled", std::to_string(st.number(MAC_CONTROL, 0))},
      {"NewStandard", text_of(STANDARDS, st.number(WL_STANDARD, 0), "Unknown")},
      {"NewBSSID", bssid},
      {"NewBasicEncryptionModes", text_of(ENCRYPTIONS, st.number(WL_ENC, 0), "Others")},
      {"NewBasicAuthenticationMode", text_of(AUTHENTICATIONS, st.number(WL_AUTH, 0), "Others")}};
  return send_action_response(sock, index, out);
}

// Works in three stages: fetch all six arguments, convert them, then store. A missing or
// unconvertible one ends the action with 402 before the batch is made, so a refused request
// changes no setting.
int _SetConfig(int sock, const std::string &body, int index) {
  std::string enc, auth, rate, channel, ssid, control;
  if (!lan_arg(body, "NewBasicEncryptionModes", enc, MODE_FIELD) ||
      !lan_arg(body, "NewBasicAuthenticationMode", auth, MODE_FIELD) ||
      !lan_arg(body, "NewMaxBitRate", rate, NUM_FIELD) ||
      !lan_arg(body, "NewChannel", channel, NUM_FIELD) ||
      !lan_arg(body, "NewSSID", ssid, SSID_FIELD) ||
      !lan_arg(body, "NewMACAddressControlEnabled", control, NUM_FIELD))
    return lan_fault(sock, 402);
  int32_t enc_code = 0, auth_code = 0, mac_control = 0;
  long long r = 0, ch = 0;
  // Encryption and authentication are looked up by contained word, so short forms such as "TKIP"
  // pass here. The upper limit of the rate is the largest int32_t, so the casts below lose
  // nothing. The channel is held to 0 to 255, with no check against what the radio offers.
  if (!code_of_word(ENC_WORDS, enc, enc_code) || !code_of_word(AUTH_WORDS, auth, auth_code) ||
      !parse_decimal(rate, 0, 0x7fffffff, r) || !parse_decimal(channel, 0, 255, ch) ||
      !parse_flag(control, mac_control))
    return lan_fault(sock, 402);
  // The six items share one commit, so the client gets one answer for all of them.
  StoreBatch b;
  b.number(WL_ENC, enc_code);
  b.number(WL_AUTH, auth_code);
  b.text(WL_SSID, ssid);
  b.number(WL_RATE, static_cast<int32_t>(r));
  b.number(MAC_CONTROL, mac_control);
  b.number(WL_CHANNEL, static_cast<int32_t>(ch));
  return answer_set(sock, index, b.commit());
}

// All four WEP keys, the pre-shared key and the passphrase must be present, even when a client
// wants to change just one of them.
int _SetSecurityKeys(int sock, const std::string &body, int index) {
  static const char *const tags[5] = {"NewWEPKey0", "NewWEPKey1", "NewWEPKey2", "NewWEPKey3",
                                      "NewPreSharedKey"};
  std::string keys[5], passphrase;
  for (int k = 0; k < 5; ++k)
    if (!lan_arg(body, tags[k], keys[k], KEY_FIELD)) return lan_fault(sock, 402);
  // The passphrase is required but not stored; _GetSecurityKeys answers "none" for it.
  if (!lan_arg(body, "NewKeyPassphrase", passphrase, KEY_FIELD)) return lan_fault(sock, 402);
  StoreBatch b;
  // The WEP keys lie 0x200 apart: key 0 at 0x191800, key 2 at 0x191C00, key 3 at 0x191E00.
  // _GetSecurityKeys uses the same step, so the two loops must change together.
  for (unsigned k = 0; k < 4; ++k) b.text_z(WL_WEP_KEY + 0x200 * k, keys[k]);
  // Index 4 is the pre-shared key because of its place in tags; the order of that array must stay.
  b.text_z(WL_PSK, keys[4]);
  return answer_set(sock, index, b.commit(), EmptyForm::PAIR);
}

int _GetSecurityKeys(int sock, const std::string &, int index) {
  StoreHandle st;
  OutArgs out;
  static const char *const tags[4] = {"NewWEPKey0", "NewWEPKey1", "NewWEPKey2", "NewWEPKey3"};
  for (unsigned k = 0; k < 4; ++k) out.push_back({tags[k], read_whole(st, WL_WEP_KEY + 0x200 * k)});
  out.push_back({"NewPreSharedKey", read_whole(st, WL_PSK)});
  out.push_back({"NewKeyPassphrase", "none"});
  return send_action_response(sock, index, out);
}

int _SetDefaultWEPKeyIndex(int sock, const std::string &body, int index) {
  std::string v;
  long long k = 0;
  if (!lan_arg(body, "NewDefaultWEPKeyIndex", v, NUM_FIELD) || !parse_decimal(v, 0, 4, k))
    return lan_fault(sock, 402);
  StoreBatch b;
  b.number(WL_KEY_INDEX, static_cast<int32_t>(k));
  return answer_set(sock, index, b.commit());
}

int _GetDefaultWEPKeyIndex(int sock, const std::string &, int index) {
  StoreHandle st;
  return send_action_response(
      sock, index, {{"NewDefaultWEPKeyIndex", std::to_string(st.number(WL_KEY_INDEX, 0))}});
}

int _SetBasBeaconSecurityProperties(int sock, const std::string &body, int index) {
  std::string enc, auth;
  if (!lan_arg(body, "NewBasicEncryptionModes", enc, MODE_FIELD) ||
      !lan_arg(body, "NewBasicAuthenticationMode", auth, MODE_FIELD))
    return lan_fault(sock, 402);
  int32_t e, a;
  // The encryption text alone picks both codes. The authentication text must be present, but its
  // value plays no part.
  if (enc == "WEP Encryption") {
    e = 1;
    a = 2;
  } else if (enc == "None") {
    e = 0;
    a = 0;
  } else {
    return lan_fault(sock, 402);
  }
  StoreBatch b;
  b.number(WL_ENC, e);
  b.number(WL_AUTH, a);
  return answer_set(sock, index, b.commit());
}

int _GetBasBeaconSecurityProperties(int sock, const std::string &, int index) {
  StoreHandle st;
  // Codes 2 to 4 are the TKIP and AES settings, which this action reports as "Others";
  // _GetWPABeaconSecurityProperties names them.
  int32_t e = st.number(WL_ENC, 0);
  return send_action_response(
      sock, index,
      {{"NewBasicEncryptionModes", e == 1 ? "WEP Encryption" : e == 0 ? "None" : "Others"},
       {"NewBasicAuthenticationMode", "None"}});
}

int _SetWPABeaconSecurityProperties(int sock, const std::string &body, int index) {
  std::string enc, auth;
  if (!lan_arg(body, "NewWPAEncryptionModes", enc, MODE_FIELD) ||
      !lan_arg(body, "NewWPAAuthenticationMode", auth, MODE_FIELD))
    return lan_fault(sock, 402);
  int32_t e, a;
  // Exact lookup: "TKIP Encryption" is accepted and "TKIP" gets 402, though _SetConfig would take
  // it. e and a start without a value, so the return on failure must stay ahead of the batch.
  if (!code_of_exact(ENCRYPTIONS, enc, e) || !code_of_exact(AUTHENTICATIONS, auth, a))
    return lan_fault(sock, 402);
  // These are the same two items that _SetConfig and _SetBasBeaconSecurityProperties write, so the
  // latest of the three actions decides.
  StoreBatch b;
  b.number(WL_ENC, e);
  b.number(WL_AUTH, a);
  return answer_set(sock, index, b.commit());
}

int _GetWPABeaconSecurityProperties(int sock, const std::string &, int index) {
  StoreHandle st;
  return send_action_response(
      sock, index,
      {{"NewWPAEncryptionModes", text_of(ENCRYPTIONS, st.number(WL_ENC, 0), "Others")},
       {"NewWPAAuthenticationMode", text_of(AUTHENTICATIONS, st.number(WL_AUTH, 0), "Others")}});
}

// Takes the counters from the text ifconfig prints for ra0. If the tool fails, the action still
// succeeds and sends four empty values instead of a fault.
int _WLANConfigurationGetStatistics(int sock, const std::string &, int index) {
  std::string out;
  if (run_tool({"ifconfig", "ra0"}, &out, 8192) != 0) {
    std::printf("cannot open file \n");
    // Drops whatever a failed run may have left, so no figure is taken from partial output.
    out.clear();
  }
  return send_action_response(sock, index,
                              {{"NewTotalBytesSent", get_value(out, "TX bytes:")},
                               {"NewTotalBytesReceived", get_value(out, "RX bytes:")},
                               {"NewTotalPacketsSent", get_value(out, "TX packets:")},
                               {"NewTotalPacketsReceived", get_value(out, "RX packets:")}});
}
