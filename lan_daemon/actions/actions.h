// SOAP control: the dispatch table, the dispatcher and the handlers' shared response forms.
#pragma once

#include <string>
#include <utility>
#include <vector>

constexpr int SOAP_SERVICES = 23;
constexpr int SOAP_SLOTS = 30;

// (socket, envelope text, slot index = service * 30 + slot) -> 0 answered, 1 fault.
using action_handler = int (*)(int sock, const std::string &body, int index);

struct soap_slot {
  const char *name;
  action_handler handler;
};
extern const soap_slot IGD_soap_tab[SOAP_SERVICES][SOAP_SLOTS];

// Dispatches one control request: `head` ends with its blank line, `body` is the envelope.
void soap_main(int sock, const std::string &head, const std::string &body);

// Response forms.
using OutArgs = std::vector<std::pair<const char *, std::string>>;
enum class EmptyForm { PAIR, SELF_CLOSED };
const char *action_name(int index);
const char *service_name(int index);
// "<m:NAMEResponse xmlns:m=...>" outputs (escaped) "</m:NAMEResponse>", status 200. The
// namespace is the service's own type unless `urn` names another.
int send_action_response(int sock, int index, const OutArgs &out, const std::string &urn = "");
int send_empty_response(int sock, int index, EmptyForm form, const std::string &urn = "");
