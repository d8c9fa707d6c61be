// ManagementServer: the remote-management items the agent turns into agent.conf at its start.
// Texts with a line break would split a line of that file, so they are refused.
#include <cstdio>
#include <string>

#include "actions.h"
#include "msgq_send.h"
#include "lan_handlers.h"
#include "lan_util.h"
#include "tools.h"

namespace {
constexpr unsigned ACS_URL = 0x300005, ACS_PASSWORD = 0x300007, CR_USER = 0x300012,
                   CR_PASSWORD = 0x300013, PERIODIC_ENABLE = 0x300020,
                   PERIODIC_INTERVAL = 0x300021, PARAMETER_KEY = 0x80300110;

// One text argument written to one item.
int set_text(int sock, const std::string &body, int index, const char *tag, size_t field,
             unsigned csid) {
  std::string v;
  if (!lan_arg(body, tag, v, field) || has_line_break(v)) return lan_fault(sock, 402);
  StoreBatch b;
  b.text(csid, v);
  return answer_set(sock, index, b.commit());
}
}  // namespace

int _ManagementServerGetInfo(int sock, const std::string &, int index) {
  StoreHandle st;
  if (!st.ok()) std::printf("open cfstore fail!\n");
  int32_t enable = st.number(PERIODIC_ENABLE, 1);
  int32_t interval = st.number(PERIODIC_INTERVAL, 900);
  OutArgs out = {{"NewURL", read_whole(st, ACS_URL)},
                 {"NewPeriodicInformEnable", std::to_string(enable)},
                 {"NewPeriodicInformInterval", std::to_string(interval)},
                 {"NewPeriodicInformTime", "00010101T00:00:00"},
                 {"NewParameterKey", read_whole(st, PARAMETER_KEY)},
                 {"NewParameterHash", "hash"},
                 {"NewConnectionRequestURL", ""},
                 {"NewConnectionRequestUsername", read_whole(st, CR_USER)},
                 {"NewUpgradesManaged", "1"}};
  return send_action_response(sock, index, out);
}

int _SetManagementServerURL(int sock, const std::string &body, int index) {
  return set_text(sock, body, index, "NewURL", URL_FIELD, ACS_URL);
}

int _SetManagementServerPassword(int sock, const std::string &body, int index) {
  return set_text(sock, body, index, "NewPassword", TEXT_FIELD, ACS_PASSWORD);
}

int _SetPeriodicInform(int sock, const std::string &body, int index) {
  std::string en, iv;
  if (!lan_arg(body, "NewPeriodicInformEnable", en, NUM_FIELD) ||
      !lan_arg(body, "NewPeriodicInformInterval", iv, NUM_FIELD))
    return lan_fault(sock, 402);
  int32_t enable = 0;
  long long interval = 0;
  if (!parse_flag(en, enable) || !parse_decimal(iv, 1, 0x7fffffff, interval))
    return lan_fault(sock, 402);
  StoreBatch b;
  b.number(PERIODIC_ENABLE, enable);
  b.number(PERIODIC_INTERVAL, static_cast<int32_t>(interval));
  bool written = b.commit();
  if (written) {
    // The agent's timer takes the new settings at once (and reports them to its ACS) when it
    // is told, as the platform tells it of every such change; without a running agent the
    // store alone carries them to its next start.
    int rc = send_agent_command("8 " + std::to_string(enable));
    if (rc == 0) rc = send_agent_command("5 " + std::to_string(interval));
    if (rc != 0) std::printf("periodic inform settings stored, agent not told (%d)\n", rc);
  }
  return answer_set(sock, index, written);
}

int _SetConnectionRequestAuthentication(int sock, const std::string &body, int index) {
  std::string user, pw;
  if (!lan_arg(body, "NewConnectionRequestUsername", user, TEXT_FIELD) ||
      !lan_arg(body, "NewConnectionRequestPassword", pw, TEXT_FIELD) || has_line_break(user) ||
      has_line_break(pw))
    return lan_fault(sock, 402);
  StoreBatch b;
  b.text(CR_USER, user);
  b.text(CR_PASSWORD, pw);
  return answer_set(sock, index, b.commit());
}

// Upgrades stay managed by the ACS; the request is acknowledged and changes nothing.
int _SetUpgradeManagement(int sock, const std::string &, int index) {
  return send_empty_response(sock, index, EmptyForm::SELF_CLOSED);
}
