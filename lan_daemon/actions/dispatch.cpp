/*
 * Turns one SOAP control request into one handler call and builds the XML answers that handlers
 * send. soap_main takes the service from the request path and the action from that service's row
 * in IGD_soap_tab, and checks credentials for protected actions before the call. The handler
 * receives service * 30 + slot as one index, which the response builders split again to find the
 * names. model_lock is released before the handler runs, because handlers lock it themselves and
 * std::mutex is not recursive.
 */
#include "actions.h"

#include <cstring>
#include <mutex>

#include "auth.h"
#include "http.h"
#include "model.h"

// Index 62 is service 2, slot 2. A bad index or an unused slot gives "", never null, so the result
// can be appended to a string directly.
const char *action_name(int index) {
  if (index < 0 || index >= SOAP_SERVICES * SOAP_SLOTS) return "";
  const char *n = IGD_soap_tab[index / SOAP_SLOTS][index % SOAP_SLOTS].name;
  return n ? n : "";
}

const char *service_name(int index) {
  // The order must match the rows of IGD_soap_tab, since index / SOAP_SLOTS selects from both.
  static const char *const names[SOAP_SERVICES] = {
      "Layer3Forwarding",          "DeviceInfo",         "DeviceConfig",
      "LANConfigSecurity",         "ManagementServer",   "Time",
      "UserInterface",             "WANCommonInterfaceConfig",
      "WANDSLInterfaceConfig",     "WANEthernetInterfaceConfig",
      "WANDSLConnectionManagement", "WANDSLDiagnostics", "WANPOSTLinkConfig",
      "WANDSLLinkConfig",          "WANCableLinkConfig", "WANEthernetLinkConfig",
      "WANIPConnection",           "WANPPPConnection",   "LANHostConfigManagement",
      "LANEthernetInterfaceConfig", "WLANConfiguration", "LANUSBInterfaceConfig",
      "Hosts"};
  if (index < 0 || index >= SOAP_SERVICES * SOAP_SLOTS) return "";
  return names[index / SOAP_SLOTS];
}

namespace {
const char *env_head(int index) {
  // Service 4 is ManagementServer, which has an envelope head of its own.
  return index / SOAP_SLOTS == 4 ? soap_env_head_ms : soap_env_head;
}
std::string own_urn(int index) {
  return std::string("urn:dslforum-org:service:") + service_name(index) + ":1";
}
// The envelope head and the response element's start tag up to its namespace (the closing quote
// and the rest of the tag follow).
std::string start_tag(int index, const std::string &urn) {
  return std::string(env_head(index)) + "<m:" + action_name(index) + "Response xmlns:m=\"" + urn;
}
}  // namespace

int send_action_response(int sock, int index, const OutArgs &out, const std::string &urn) {
  std::string body = start_tag(index, urn.empty() ? own_urn(index) : urn) + "\">";
  for (const auto &o : out) {
    body += "<";
    body += o.first;
    body += ">";
    // Only values are escaped; the element names go out as the handler wrote them.
    body += xml_escape(o.second);
    body += "</";
    body += o.first;
    body += ">";
  }
  body += std::string("</m:") + action_name(index) + "Response>";
  body += soap_env_tail;
  soap_response(sock, 200, body);
  return 0;
}

// start_tag stops inside the namespace attribute, so each form begins with the closing quote.
int send_empty_response(int sock, int index, EmptyForm form, const std::string &urn) {
  std::string body = start_tag(index, urn.empty() ? own_urn(index) : urn);
  switch (form) {
    case EmptyForm::PAIR: body += std::string("\"></m:") + action_name(index) + "Response>"; break;
    case EmptyForm::SELF_CLOSED: body += "\"/>"; break;
  }
  body += soap_env_tail;
  soap_response(sock, 200, body);
  return 0;
}

void soap_main(int sock, const std::string &head, const std::string &body) {
  size_t p = head.find("p/service/");
  if (p == std::string::npos) {
    soap_error(sock, 401);
    return;
  }
  // Skips the 10 characters of "p/service/"; the service name runs to the next space or line end.
  p += 10;
  size_t e = head.find_first_of(" \r\n", p);
  std::string svc = head.substr(p, e == std::string::npos ? std::string::npos : e - p);
  if (svc.empty()) {
    soap_error(sock, 401);
    return;
  }
  int service = -1;
  {
    std::lock_guard<std::mutex> g(model_lock);
    for (size_t i = 0; i < serviceList.size(); ++i)
      if (serviceList[i].name.compare(0, svc.size(), svc) == 0) {
        service = static_cast<int>(i);
        break;
      }
  }
  // Services added at run time share the handlers of the built-in one of the same name.
  if (service >= SOAP_SERVICES) {
    std::lock_guard<std::mutex> g(model_lock);
    std::string name = serviceList[static_cast<size_t>(service)].name;
    service = -1;
    for (int i = 0; i < SOAP_SERVICES; ++i)
      if (serviceList[static_cast<size_t>(i)].name == name) service = i;
  }
  if (service < 0) {
    soap_error(sock, 401);
    return;
  }
  // A row ends at its first slot without a name. The name is searched for anywhere in the head, so
  // slot order decides when several would match.
  for (int slot = 0; slot < SOAP_SLOTS && IGD_soap_tab[service][slot].name; ++slot) {
    const char *name = IGD_soap_tab[service][slot].name;
    if (head.find(name) == std::string::npos) continue;
    if (is_protected_action(name)) {
      AuthResult r = digest_check(head);
      if (r != AuthResult::OK) {
        send_all(sock, unauthorized_response(r == AuthResult::STALE));
        return;
      }
    }
    IGD_soap_tab[service][slot].handler(sock, body, service * SOAP_SLOTS + slot);
    return;
  }
  soap_error(sock, 401);
}
