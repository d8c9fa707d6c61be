// The daemon's device and service model: service list, device list, connection devices,
// the advertisement list used by SSDP, and the description document.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Bounds of the model; additions past them are refused.
constexpr int MAX_SERVICE_CAP = 100;
constexpr int MAX_DEVICE_CAP = 10;
constexpr int MAX_C_DEVICE_CAP = 10;
constexpr int MAX_UPNP_ELM_CAP = 50;
constexpr int MAX_DEV_SERVICES = 19;
constexpr int MAX_DEV_CHILDREN = 9;
constexpr int BUILTIN_SERVICES = 23;

constexpr int HTTP_PORT = 8080;
constexpr const char *ID_SERVER = "/desc.xml";
constexpr const char *ID_DESRCIPTION = "IGD-HTTP/1.1 UPNP/1.0 UPNP-DEVICE-HOST/1.0";
// Used when the model-name or model-description item is empty.
constexpr const char *DEFAULT_MODEL_TEXT = "Internet Gateway Device UPnP";

struct ServiceEntry {
  std::string name;  // at most 31 characters
  int instance = 1;
};

struct DeviceRecord {
  int instance = 1;
  std::string name;
  std::vector<int> services;  // service numbers
  std::vector<int> children;  // device numbers
  std::string UDN;
};

struct CDeviceEntry {
  std::string ref;   // "WANConnectionDevice:2"
  std::string dest;  // DSL destination address
  std::string link;  // link type
};

struct AdvEntry {
  int device = 0;
  std::string devtype;
  std::string servtype;
  std::string udn;
};

// Interface names from the command line, at most 11 characters each.
extern char WAN_IF[12];
extern char LAN_IF[12];

// Guards every piece of the model below and the row tables.
extern std::mutex model_lock;
extern std::vector<ServiceEntry> serviceList;
extern std::vector<DeviceRecord> DeviceList;
extern std::vector<CDeviceEntry> C_DeviceList;
extern std::vector<AdvEntry> UPNP_DEVICE_ARRAY;

// IPv4 address of an interface. Returns 0 and fills `out`, or -1 when there is no socket,
// no such interface or no address.
int get_if_addr(const char *ifname, in_addr *out);
// IPv4 netmask of an interface, as get_if_addr.
int get_if_netmask(const char *ifname, in_addr *out);
// Clock in tenths of a second.
uint32_t get_current_time();

// Escapes &, <, >, " and ' for element text.
std::string xml_escape(const std::string &s);

// Model building; the caller holds model_lock.
void init_model();  // the built-in services and devices
void new_upnp_uuid();
void new_Device_Array();
int Add_Device(const std::string &name);                  // new number, or -1
int Add_Service(const std::string &svc, const std::string &dev, int dev_instance);  // 0 none, -1 full
int Add_C_Device(const std::string &dest, const std::string &link);  // entry number, or -1

// Copies for readers that work outside the lock.
std::vector<AdvEntry> adv_snapshot();
std::string root_udn();

// The description document, built under the lock with the store texts escaped.
std::string CDS_Get_DESC();
