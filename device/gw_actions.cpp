// Device actions, simulated without touching the host: a reboot restarts the calling program in
// place, a factory reset restores the store's factory settings, flashing keeps the image in a
// file beside the store, and firewall commands are logged instead of run.
//
// Image format (all numbers little-endian), for firmware, web content and configuration files:
//   offset 0   8 bytes   magic "GWDEVIMG"
//   offset 8   4 bytes   class: 1 firmware, 2 web content, 3 configuration file
//   offset 12 32 bytes   version text, NUL-padded (the SoftwareVersion a firmware image brings)
//   offset 44  4 bytes   payload length
//   offset 48  4 bytes   CRC-32 (IEEE 802.3) of the payload
//   offset 52            payload; for a configuration file, lines "CSID TYPE VALUE" as the
//                        store's text form writes them
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gwdevice.h"

namespace {

constexpr char IMAGE_MAGIC[8] = {'G', 'W', 'D', 'E', 'V', 'I', 'M', 'G'};
constexpr size_t IMAGE_HEADER = 52;
constexpr size_t VERSION_SIZE = 32;
constexpr uint32_t FLASH_SIZE = 8 * 1024 * 1024;

enum image_class : uint32_t { IMAGE_INVALID = 0, IMAGE_FIRMWARE = 1, IMAGE_WEB = 2, IMAGE_CONFIG = 3 };

uint32_t crc32(const unsigned char *p, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

uint32_t le32(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

struct image {
  uint32_t cls = IMAGE_INVALID;
  std::string version;
  const unsigned char *payload = nullptr;
  size_t payload_size = 0;
};

// The image's class when it is whole and intact, else IMAGE_INVALID.
image check_image(const void *data, long length) {
  image img;
  if (data == nullptr || length < static_cast<long>(IMAGE_HEADER)) return img;
  const auto *p = static_cast<const unsigned char *>(data);
  if (memcmp(p, IMAGE_MAGIC, sizeof IMAGE_MAGIC) != 0) return img;
  uint32_t cls = le32(p + 8);
  uint32_t size = le32(p + 44);
  if (cls < IMAGE_FIRMWARE || cls > IMAGE_CONFIG) return img;
  if (size != static_cast<unsigned long>(length) - IMAGE_HEADER) return img;
  if (crc32(p + IMAGE_HEADER, size) != le32(p + 48)) return img;
  const char *ver = reinterpret_cast<const char *>(p + 12);
  size_t vlen = strnlen(ver, VERSION_SIZE);
  if (vlen == VERSION_SIZE) return img;
  for (size_t i = 0; i < vlen; ++i) {
    if (ver[i] < 0x20 || ver[i] > 0x7e) return img;
  }
  img.cls = cls;
  img.version.assign(ver, vlen);
  img.payload = p + IMAGE_HEADER;
  img.payload_size = size;
  return img;
}

std::string firmware_path() { return gw::store_dir() + "/gwdevice-firmware.img"; }
std::string web_path() { return gw::store_dir() + "/gwdevice-web.img"; }

// Replaces `path` with `data` in one step: a crash leaves the old file or the new one.
bool write_file_atomically(const std::string &path, const void *data, size_t size) {
  std::string tmp = path + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const auto *p = static_cast<const unsigned char *>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, p + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bool ok = done == size && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

std::vector<unsigned char> read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>());
}

// The firmware image in flash, when it is intact.
bool installed_firmware(std::string *version) {
  std::vector<unsigned char> data = read_file(firmware_path());
  image img = check_image(data.data(), static_cast<long>(data.size()));
  if (img.cls != IMAGE_FIRMWARE) return false;
  *version = img.version;
  return true;
}

// At boot: a firmware image flashed since the last boot brings its software version.
void boot_pending_firmware() {
  gw::store s;
  if (!s.ok() || s.number(gw::CSID_FLASH_PENDING).value_or(0) == 0) return;
  std::string version;
  if (installed_firmware(&version)) {
    s.put_text(gw::CSID_SOFTWARE_VERSION, version);
    gw::device_log("booting firmware %s", version.c_str());
  } else {
    gw::device_log("flashed firmware image is damaged; keeping the running version");
  }
  s.erase(gw::CSID_FLASH_PENDING);
}

// Factory settings: GWDEVICE_DEFAULTS, else share/cfstore/defaults of the prefix this library
// is installed under (P/lib/caldrix/libgwdevice.so).
std::string defaults_path() {
  const char *env = getenv("GWDEVICE_DEFAULTS");
  if (env != nullptr && env[0] != '\0') return env;
  Dl_info info {};
  if (dladdr(reinterpret_cast<void *>(&defaults_path), &info) == 0 || info.dli_fname == nullptr) {
    return "";
  }
  std::string lib = info.dli_fname;
  for (int up = 0; up < 3; ++up) {
    size_t slash = lib.rfind('/');
    if (slash == std::string::npos) return "";
    lib.resize(slash);
  }
  return lib + "/share/cfstore/defaults";
}

// The agent's own state copies (attri.conf, dl.conf) mirror files the device does not own.
bool agent_state_copy(unsigned csid) { return csid >= 0x300030 && csid <= 0x3001FF; }

int collect_settings(unsigned csid, const void *, int, void *ctx) {
  // Settings only: status items belong to the components that publish them.
  if ((csid & 0x80000000u) == 0 && !agent_state_copy(csid)) {
    static_cast<std::vector<unsigned> *>(ctx)->push_back(csid);
  }
  return 0;
}

// Applies configuration lines in one store transaction: all of them or none.
bool apply_config(std::string_view text, const std::vector<unsigned> &erase_first) {
  std::vector<gw::config_item> items;
  int bad = 0;
  if (!gw::parse_config_lines(text, &items, &bad)) {
    gw::device_log("configuration line %d is not valid; nothing applied", bad);
    return false;
  }
  std::vector<cfstore_item> batch;
  for (unsigned csid : erase_first) batch.push_back({csid, nullptr, 0, CFSTORE_MODE_ERASE});
  static const unsigned char empty = 0;
  for (const gw::config_item &it : items) {
    batch.push_back({it.csid, it.value.empty() ? &empty : it.value.data(),
                     static_cast<int>(it.value.size()), 0});
  }
  gw::store s;
  return s.ok() && cfstore_write_batch(s.handle(), batch.data(), static_cast<int>(batch.size())) == 0;
}

// The program's own command line, as it was started.
std::vector<std::string> own_command_line() {
  std::vector<unsigned char> raw = read_file("/proc/self/cmdline");
  std::vector<std::string> args;
  std::string cur;
  for (unsigned char c : raw) {
    if (c == '\0') {
      args.push_back(cur);
      cur.clear();
    } else {
      cur += static_cast<char>(c);
    }
  }
  if (!cur.empty()) args.push_back(cur);
  return args;
}

// One line from the end of `text` that fits `size` bytes, cut at a line start.
std::string tail_fitting(const std::string &text, size_t size) {
  if (text.size() < size) return text;
  std::string t = text.substr(text.size() - (size - 1));
  size_t nl = t.find('\n');
  return nl == std::string::npos ? std::string() : t.substr(nl + 1);
}

}  // namespace

// 0 once for a fresh store (the first start of a new or factory-reset gateway), 1 afterwards.
GW_EXPORT int gw_first_install() {
  gw::store s;
  if (!s.ok()) return -1;
  if (s.number(gw::CSID_INSTALLED).value_or(0) != 0) return 1;
  if (!s.put_number(gw::CSID_INSTALLED, 1)) return -1;
  s.put_text(gw::CSID_FIRST_USE_DATE, gw::now_text());
  gw::device_log("first start of this gateway");
  return 0;
}

// Restarts the calling program in place with its command line: the gateway reboots. Open
// descriptors do not survive, as nothing survives a real reboot; a flashed firmware boots.
GW_EXPORT int gw_reboot() {
  gw::device_log("reboot");
  boot_pending_firmware();
  std::vector<std::string> args = own_command_line();
  if (args.empty()) return -1;
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  fflush(nullptr);
  syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  execv("/proc/self/exe", argv.data());
  gw::device_log("reboot failed: %s", strerror(errno));
  return -1;
}

// Restores the factory settings: every setting goes and the defaults come back, in one store
// transaction; status items and the agent's state copies stay. The store file itself is kept. The running firmware's
// version survives, as a real reset keeps the firmware.
GW_EXPORT int gw_factory_reset() {
  std::string path = defaults_path();
  std::ifstream in(path, std::ios::binary);
  if (path.empty() || !in) {
    gw::device_log("factory reset failed: no factory settings at %s", path.c_str());
    return -1;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::vector<unsigned> settings;
  {
    gw::store s;
    if (!s.ok() || cfstore_foreach(s.handle(), collect_settings, &settings) != 0) return -1;
  }
  if (!apply_config(text.str(), settings)) {
    gw::device_log("factory reset failed");
    return -1;
  }
  std::string version;
  if (installed_firmware(&version)) {
    gw::store s;
    s.put_text(gw::CSID_SOFTWARE_VERSION, version);
  }
  gw::device_log("factory reset");
  return 0;
}

GW_EXPORT int gw_stop_apps() {
  gw::device_log("applications stopped for a download");
  return 0;
}

GW_EXPORT int gw_flash_size(void *) { return static_cast<int>(FLASH_SIZE); }

// kind: 0 firmware, 1 web content, 2 configuration file. Answers the image's class, 0 when the
// image is not a valid one of that kind.
GW_EXPORT int gw_check_image(char *data, int length, int kind) {
  image img = check_image(data, length);
  if (kind < 0 || kind > 2 || img.cls != static_cast<uint32_t>(kind) + 1) return IMAGE_INVALID;
  return static_cast<int>(img.cls);
}

GW_EXPORT int gw_flash_image(char *data, int length) {
  image img = check_image(data, length);
  if (img.cls != IMAGE_FIRMWARE || !write_file_atomically(firmware_path(), data, length)) return -1;
  gw::store s;
  if (!s.put_number(gw::CSID_FLASH_PENDING, 1)) return -1;
  gw::device_log("firmware %s flashed; it runs after the next restart", img.version.c_str());
  return 0;
}

GW_EXPORT int gw_write_web(char *data, int length) {
  image img = check_image(data, length);
  if (img.cls != IMAGE_WEB || !write_file_atomically(web_path(), data, length)) return -1;
  gw::device_log("web content %s written", img.version.c_str());
  return 0;
}

GW_EXPORT int gw_write_config(char *data, int length) {
  image img = check_image(data, length);
  if (img.cls != IMAGE_CONFIG) return -1;
  std::string_view text(reinterpret_cast<const char *>(img.payload), img.payload_size);
  if (!apply_config(text, {})) return -1;
  gw::device_log("configuration file %s applied", img.version.c_str());
  return 0;
}

// The configuration file for Upload: the gateway's settings in the store's text form, without
// passwords and keys, and without the agent's own state copies.
GW_EXPORT int gw_config_file(char *buffer, int size) {
  if (buffer == nullptr || size <= 0) return -1;
  std::vector<unsigned> settings;
  gw::store s;
  if (!s.ok() || cfstore_foreach(s.handle(), collect_settings, &settings) != 0) return -1;
  std::string out = "# gateway configuration, " + gw::now_text() + "\n";
  for (unsigned csid : settings) {
    if (gw::is_secret_item(csid)) continue;
    auto v = s.get(csid);
    if (!v) continue;
    std::string line = gw::config_line(csid, *v) + "\n";
    if (out.size() + line.size() >= static_cast<size_t>(size)) break;
    out += line;
  }
  if (out.size() >= static_cast<size_t>(size)) return -1;  // not even the first line fits
  memcpy(buffer, out.c_str(), out.size() + 1);
  return 0;
}

// The log file for Upload: the newest lines of the device log that fit.
GW_EXPORT int gw_log_file(char *buffer, int size) {
  if (buffer == nullptr || size <= 0) return -1;
  std::vector<unsigned char> raw = read_file(gw::device_log_path());
  std::string text = tail_fitting(std::string(raw.begin(), raw.end()), static_cast<size_t>(size));
  memcpy(buffer, text.c_str(), text.size() + 1);
  return 0;
}

// The agent's firewall command: recorded in the device log, never run on this host.
GW_EXPORT int gw_system_command(void *command) {
  if (command == nullptr) return -1;
  gw::device_log("firewall: %.400s", static_cast<const char *>(command));
  return 0;
}

GW_EXPORT int gw_diagnostics() {
  gw::run_diagnostics();
  return 0;
}

namespace gw {

// The reference device sends no test traffic: a requested test completes at once, with its
// times set and no bytes moved.
void run_diagnostics() {
  store s;
  if (!s.ok()) return;
  for (unsigned state : {CSID_DL_STATE, CSID_UL_STATE}) {
    if (s.text(state).value_or("") != "Requested") continue;
    bool download = state == CSID_DL_STATE;
    unsigned results = download ? CSID_DL_RESULTS : CSID_UL_RESULTS;
    char url[256] = {};
    param_call(param_index(download ? "InternetGatewayDevice.DownloadDiagnostics.DownloadURL"
                                    : "InternetGatewayDevice.UploadDiagnostics.UploadURL"),
               0, url, nullptr, sizeof url);
    std::string now = now_text();
    for (unsigned k = 0; k < 3; ++k) s.put_text(results + k, now);  // ROM, BOM, EOM
    s.put_number(results + 3, 0);
    if (download) s.put_number(results + 4, 0);
    s.put_text(state, url[0] == '\0' ? "Error_InitConnectionFailed" : "Completed");
    device_log("%s diagnostics run", download ? "download" : "upload");
  }
}

}  // namespace gw
