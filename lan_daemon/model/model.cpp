#include "model.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "store.h"

char WAN_IF[12];
char LAN_IF[12];
std::mutex model_lock;
std::vector<ServiceEntry> serviceList;
std::vector<DeviceRecord> DeviceList;
std::vector<CDeviceEntry> C_DeviceList;
std::vector<AdvEntry> UPNP_DEVICE_ARRAY;

namespace {
const char *const builtin_services[BUILTIN_SERVICES] = {
    "Layer3Forwarding",          "DeviceInfo",         "DeviceConfig",
    "LANConfigSecurity",         "ManagementServer",   "Time",
    "UserInterface",             "WANCommonInterfaceConfig",
    "WANDSLInterfaceConfig",     "WANEthernetInterfaceConfig",
    "WANDSLConnectionManagement", "WANDSLDiagnostics", "WANPOSTLinkConfig",
    "WANDSLLinkConfig",          "WANCableLinkConfig", "WANEthernetLinkConfig",
    "WANIPConnection",           "WANPPPConnection",   "LANHostConfigManagement",
    "LANEthernetInterfaceConfig", "WLANConfiguration", "LANUSBInterfaceConfig",
    "Hosts"};
}  // namespace

namespace {
// One IPv4 address of an interface, by ioctl `request` (SIOCGIFADDR, SIOCGIFNETMASK).
int if_ipv4(const char *ifname, unsigned long request, in_addr *out) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  ifreq ifr{};
  std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", ifname);
  int rc = ioctl(fd, request, &ifr);
  close(fd);
  // Both answers come in the same place of the request (ifr_addr and ifr_netmask share it).
  if (rc < 0 || ifr.ifr_addr.sa_family != AF_INET) return -1;
  sockaddr_in sin;
  std::memcpy(&sin, &ifr.ifr_addr, sizeof sin);
  *out = sin.sin_addr;
  return 0;
}
}  // namespace

int get_if_addr(const char *ifname, in_addr *out) { return if_ipv4(ifname, SIOCGIFADDR, out); }

int get_if_netmask(const char *ifname, in_addr *out) { return if_ipv4(ifname, SIOCGIFNETMASK, out); }

uint32_t get_current_time() {
  FILE *f = std::fopen("/proc/uptime", "r");
  if (f) {
    unsigned long s = 0, h = 0, s2 = 0, h2 = 0;
    int n = std::fscanf(f, "%lu.%lu %lu.%lu", &s, &h, &s2, &h2);
    std::fclose(f);
    if (n >= 2) return static_cast<uint32_t>(s * 10 + h / 10);
  }
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<uint32_t>((tv.tv_sec - 943920000) * 10 + tv.tv_usec / 100000);
}

std::string xml_escape(const std::string &s) {
  std::string o;
  o.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': o += "&amp;"; break;
      case '<': o += "&lt;"; break;
      case '>': o += "&gt;"; break;
      case '"': o += "&quot;"; break;
      case '\'': o += "&apos;"; break;
      default: o += c;
    }
  }
  return o;
}

void init_model() {
  serviceList.clear();
  for (const char *n : builtin_services) serviceList.push_back({n, 1});
  DeviceList.clear();
  DeviceList.push_back({1, "InternetGatewayDevice", {0, 1, 2, 3, 4}, {}, ""});
  DeviceList.push_back({1, "LANDevice", {18, 19, 20}, {}, ""});
  DeviceList.push_back({1, "WANDevice", {7, 8, 9, 10}, {3}, ""});
  DeviceList.push_back({1, "WANConnectionDevice", {15, 16}, {}, ""});
  C_DeviceList.clear();
  C_DeviceList.push_back({"WANConnectionDevice:1", "Unconfigured", "Unconfigured"});
}

void new_upnp_uuid() {
  unsigned char mac[6] = {};
  {
    StoreHandle st;
    st.bytes(0x8000F371, mac, 6);
  }
  in_addr lan{};
  get_if_addr(LAN_IF, &lan);
  const auto *ip = reinterpret_cast<const unsigned char *>(&lan.s_addr);
  for (size_t i = 0; i < DeviceList.size(); ++i) {
    char buf[64];
    std::snprintf(buf, sizeof buf,
                  "uuid:%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-000%d%02X%02X%02X%02X", mac[0],
                  mac[1], mac[2], mac[3], mac[4], mac[5], 0, 0, 0, 0, static_cast<int>(i), ip[0],
                  ip[1], ip[2], ip[3]);
    DeviceList[i].UDN = buf;
  }
  new_Device_Array();
}

void new_Device_Array() {
  UPNP_DEVICE_ARRAY.clear();
  for (size_t d = 0; d < DeviceList.size(); ++d) {
    const DeviceRecord &dev = DeviceList[d];
    for (int s : dev.services) {
      if (UPNP_DEVICE_ARRAY.size() >= static_cast<size_t>(MAX_UPNP_ELM_CAP)) return;
      const ServiceEntry &svc = serviceList[static_cast<size_t>(s)];
      UPNP_DEVICE_ARRAY.push_back({static_cast<int>(d),
                                   "urn:dslforum-org:device:" + dev.name + ":" +
                                       std::to_string(dev.instance),
                                   "urn:dslforum-org:service:" + svc.name + ":" +
                                       std::to_string(svc.instance),
                                   dev.UDN});
    }
  }
}

int Add_Device(const std::string &name) {
  if (DeviceList.size() >= static_cast<size_t>(MAX_DEVICE_CAP) || name.size() > 31) return -1;
  int inst = 1;
  for (const auto &d : DeviceList)
    if (d.name == name) ++inst;
  DeviceList.push_back({inst, name, {}, {}, ""});
  new_upnp_uuid();
  return static_cast<int>(DeviceList.size() - 1);
}

int Add_Service(const std::string &svc, const std::string &dev, int dev_instance) {
  if (serviceList.size() >= static_cast<size_t>(MAX_SERVICE_CAP) || svc.size() > 31) return -1;
  DeviceRecord *target = nullptr;
  for (auto &d : DeviceList)
    if (d.name == dev && d.instance == dev_instance) {
      target = &d;
      break;
    }
  if (target && (target->services.size() >= static_cast<size_t>(MAX_DEV_SERVICES) ||
                 UPNP_DEVICE_ARRAY.size() >= static_cast<size_t>(MAX_UPNP_ELM_CAP)))
    return -1;
  int inst = 1;
  for (const auto &s : serviceList)
    if (s.name == svc) ++inst;
  serviceList.push_back({svc, inst});
  int num = static_cast<int>(serviceList.size() - 1);
  if (!target) return 0;
  target->services.push_back(num);
  new_Device_Array();
  return num;
}

int Add_C_Device(const std::string &dest, const std::string &link) {
  if (C_DeviceList.size() >= static_cast<size_t>(MAX_C_DEVICE_CAP) ||
      DeviceList.size() >= static_cast<size_t>(MAX_DEVICE_CAP) || DeviceList.size() < 3 ||
      DeviceList[2].children.size() >= static_cast<size_t>(MAX_DEV_CHILDREN))
    return -1;
  int d = Add_Device("WANConnectionDevice");
  if (d < 0) return -1;
  DeviceRecord &dev = DeviceList[static_cast<size_t>(d)];
  if (Add_Service("WANDSLLinkConfig", dev.name, dev.instance) <= 0) {
    // Nothing else refers to the new device yet; take it back rather than leave it half made.
    DeviceList.pop_back();
    new_upnp_uuid();
    return -1;
  }
  C_DeviceList.push_back({dev.name + ":" + std::to_string(dev.instance), dest.substr(0, 49),
                          link.substr(0, 19)});
  DeviceList[2].children.push_back(d);
  return static_cast<int>(C_DeviceList.size() - 1);
}

std::vector<AdvEntry> adv_snapshot() {
  std::lock_guard<std::mutex> g(model_lock);
  return UPNP_DEVICE_ARRAY;
}

std::string root_udn() {
  std::lock_guard<std::mutex> g(model_lock);
  return UPNP_DEVICE_ARRAY.empty() ? std::string() : UPNP_DEVICE_ARRAY[0].udn;
}

namespace {
struct DescTexts {
  std::string friendly, model_name, model_number, manufacturer, description, url;
};

void addServices(const DeviceRecord &dev, const std::string &base, std::string &out) {
  out += "<serviceList>\r\n";
  char buf[1024];
  for (int s : dev.services) {
    const ServiceEntry &svc = serviceList[static_cast<size_t>(s)];
    const char *n = svc.name.c_str();
    std::snprintf(buf, sizeof buf,
                  "<service>\r\n<serviceType>urn:dslforum-org:service:%s:%d</serviceType>\r\n"
                  "<serviceId>urn:dslforum-org:serviceId:%s%d</serviceId>\r\n"
                  "<controlURL>/upnp/service/%s</controlURL>\r\n<eventSubURL>/%s</eventSubURL>\r\n"
                  "<SCPDURL>%s%s.xml</SCPDURL>\r\n</service>\r\n",
                  n, svc.instance, n, svc.instance, n, n, base.c_str(), n);
    out += buf;
  }
  out += "</serviceList>\r\n";
}

// Returns the number of the last device written in this subtree.
int addDevice(int num, const DescTexts &t, const std::string &base, std::string &out, int depth) {
  const DeviceRecord &dev = DeviceList[static_cast<size_t>(num)];
  out += "<device>\r\n<deviceType>urn:dslforum-org:device:" + dev.name + ":" +
         std::to_string(dev.instance) + "</deviceType>\r\n<friendlyName>" + t.model_name +
         "</friendlyName>\r\n<manufacturer> " + t.manufacturer +
         " </manufacturer>\r\n<manufacturerURL>http://" + t.url +
         "</manufacturerURL>\r\n<modelDescription>Residential Gateway</modelDescription>\r\n"
         "<modelName>Residential Gateway Device</modelName>\r\n<UDN>" +
         dev.UDN + "</UDN>\r\n";
  addServices(dev, base, out);
  int last = num;
  if (!dev.children.empty() && depth < MAX_DEVICE_CAP) {
    out += "<deviceList>\r\n";
    for (int c : dev.children)
      if (c > 0 && static_cast<size_t>(c) < DeviceList.size())
        last = std::max(last, addDevice(c, t, base, out, depth + 1));
    out += "</deviceList>\r\n";
  }
  out += "</device>\r\n";
  return last;
}
}  // namespace

std::string CDS_Get_DESC() {
  in_addr lan{};
  get_if_addr(LAN_IF, &lan);
  const auto *ip = reinterpret_cast<const unsigned char *>(&lan.s_addr);
  char pres[40], base[40];
  std::snprintf(pres, sizeof pres, "http://%d.%d.%d.%d:%d/", ip[0], ip[1], ip[2], ip[3], 80);
  std::snprintf(base, sizeof base, "http://%d.%d.%d.%d:%d/", ip[0], ip[1], ip[2], ip[3],
                HTTP_PORT);
  DescTexts t;
  {
    StoreHandle st;
    if (!st.ok()) std::printf("open cfstore fail!\n");
    t.friendly = st.text(0x80004231, 50);
    t.model_name = st.text(0x80004232, 50);
    t.model_number = st.text(0x80004233, 50);
    t.manufacturer = st.text(0x80004234, 50);
    t.description = st.text(0x80004235, 50);
    t.url = st.text(0x80004236, 50);
  }
  if (t.model_name.empty()) t.model_name = DEFAULT_MODEL_TEXT;
  if (t.description.empty()) t.description = DEFAULT_MODEL_TEXT;
  for (std::string *s : {&t.friendly, &t.model_name, &t.model_number, &t.manufacturer,
                         &t.description, &t.url})
    *s = xml_escape(*s);

  std::lock_guard<std::mutex> g(model_lock);
  std::string out =
      "<?xml version=\"1.0\"?>\r\n<root xmlns=\"urn:dslforum-org:device-1-0\">\r\n"
      "<specVersion>\r\n<major>1</major>\r\n<minor>0</minor>\r\n</specVersion>\r\n<device>\r\n"
      "<deviceType>urn:dslforum-org:device:InternetGatewayDevice:1</deviceType>\r\n"
      "<friendlyName>" + t.friendly + "</friendlyName>\r\n<manufacturer>" + t.manufacturer +
      "</manufacturer>\r\n<manufacturerURL>http://" + t.url +
      "</manufacturerURL>\r\n<modelDescription>" + t.description +
      "</modelDescription>\r\n<modelName>" + t.model_name + "</modelName>\r\n<modelNumber>" +
      t.model_number + "</modelNumber>\r\n<UDN>" +
      (DeviceList.empty() ? std::string() : DeviceList[0].UDN) + "</UDN>\r\n<presentationURL>" +
      pres + "</presentationURL>\r\n";
  if (!DeviceList.empty()) addServices(DeviceList[0], base, out);
  out += "<deviceList>\r\n";
  for (size_t d = 1; d < DeviceList.size();) {
    int last = addDevice(static_cast<int>(d), t, base, out, 0);
    d = static_cast<size_t>(last) + 1;
  }
  out += "</deviceList>\r\n</device>\r\n</root>\r\n";
  return out;
}
