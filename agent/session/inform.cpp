/*
 * Builds the Inform message that opens a session and handles the ACS's answer to it. init_inform
 * first copies the device identity, the queued events and the parameter values into one
 * inform_info, then writes that copy as XML under the envelope the caller has already created in
 * xmlroot. Events and changed parameters are marked as reported while they are collected, and
 * process_inform_resp removes the marked events once the Inform is accepted. header_id_val ties
 * the two halves together: it names the request awaiting an answer, and both answer handlers check
 * it. process_soap_fault repeats a refused Inform or gives up, depending on the fault code and the
 * retry count.
 */
#include "inform.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "TRF_param.h"
#include "changed_param.h"
#include "cpe_req_list.h"
#include "dev_func.h"
#include "event.h"
#include "event_loop.h"
#include "global_res.h"
#include "logger.h"
#include "soap_fault.h"
#include "soapgen.h"
#include "text_util.h"

namespace {

// The parameters every Inform carries, below the model's root, in the order they are sent.
// With TR-098 the WAN address parameter that the device names follows them. TR-181 has no WAN
// address among its forced-inform parameters (the ACS reaches the device through
// ConnectionRequestURL), so with it the Inform carries none and the device is not asked.
constexpr const char *kTr098Fixed[] = {
    "DeviceInfo.SpecVersion",
    "DeviceInfo.HardwareVersion",
    "DeviceInfo.SoftwareVersion",
    "DeviceInfo.ProvisioningCode",
    "ManagementServer.ConnectionRequestURL",
    "ManagementServer.ParameterKey",
};
// Differs from the TR-098 list in its first entry, which sits directly below the root and not
// under DeviceInfo.
constexpr const char *kTr181Fixed[] = {
    "RootDataModelVersion",
    "DeviceInfo.HardwareVersion",
    "DeviceInfo.SoftwareVersion",
    "DeviceInfo.ProvisioningCode",
    "ManagementServer.ConnectionRequestURL",
    "ManagementServer.ParameterKey",
};

// The span refers to one of the static arrays above and owns nothing, so copies are cheap and stay
// valid.
struct fixed_list {
  std::span<const char *const> names;
  bool wan_address = false;  // followed by the parameter wan_dev_func names
};

// Without a loaded model the list is empty, which fixed_names treats as a failure and not as an
// Inform without parameters.
fixed_list fixed_for(root_model model) {
  switch (model) {
    case root_model::tr098: return {kTr098Fixed, true};
    case root_model::tr181: return {kTr181Fixed, false};
    case root_model::none: break;
  }
  return {};
}

constexpr int WAN_NAME_SIZE = 104;

// Each size includes the terminator, so a code keeps at most 64 characters and a command key 32;
// longer text is cut when copied in.
struct event_entry {
  char code[65];
  char command_key[33];
};

// A private copy of everything the message will say. The XML is generated from it alone, so no
// list or tree lock is needed by then.
struct inform_info {
  char Manufacturer[65] = {};
  char OUI[7] = {};
  char ProductClass[65] = {};
  char SerialNumber[65] = {};
  std::vector<event_entry> event;
  int MaxEnvelopes = 1;
  int RetryCount = 0;
  std::vector<param_value> para_list;
};

// N comes from the destination field, so OUI is read through a 7-byte buffer and keeps 6
// characters. The device function must not write more than N bytes. The field is overwritten only
// on success.
template <size_t N>
bool read_identity(const char *func, char (&out)[N]) {
  char buf[N] = {};
  if (call_dev_func(func, 0, buf, nullptr) != 0) return false;
  buf[N - 1] = '\0';
  memcpy(out, buf, N);
  return true;
}

bool get_deviceid_struct(inform_info *info) {
  if (!read_identity(manu_dev_func, info->Manufacturer) || !read_identity(oui_dev_func, info->OUI) ||
      !read_identity(class_dev_func, info->ProductClass) ||
      !read_identity(serial_dev_func, info->SerialNumber)) {
    LOG(LM_SESSION, 1, "Invoke dev_func failed.\n");
    LOG(LM_SESSION, 1, "Invoke get_deviceid_struct failed.\n");
    return false;
  }
  return true;
}

// Holds a list mutex for one scope, so no early return or failed allocation leaves it held.
class hold {
 public:
  // Takes a reference, so the mutex must outlive the object; copying is ruled out because two
  // owners would unlock it twice.
  explicit hold(pthread_mutex_t &m) : m_(m) { pthread_mutex_lock(&m_); }
  ~hold() { pthread_mutex_unlock(&m_); }
  hold(const hold &) = delete;
  hold &operator=(const hold &) = delete;

 private:
  pthread_mutex_t &m_;
};

// Copies the events to report and marks every event of the list as reported.
bool copy_events(inform_info *info) {
  // Held over both passes, so the count still fits when the entries are copied.
  hold events(event_list_lock);
  size_t count = 0;
  for (event_node *e = event_list_head.next; e != nullptr && e != &event_list_head; e = e->next)
    if (strcmp(e->event_code, "M RETRY CONNECT") != 0) ++count;
  // The only allocation here comes before the first mark is set, so a shortage leaves every event
  // unreported.
  try {
    info->event.reserve(count);
  } catch (const std::bad_alloc &) {
    LOG(LM_SESSION, 1, "Malloc memory for info.event._ptr failed!\n");
    return false;
  }
  // Events already marked are copied as well: one whose earlier Inform went unanswered is still in
  // the list and has to be sent again.
  for (event_node *e = event_list_head.next; e != nullptr && e != &event_list_head; e = e->next) {
    if (strcmp(e->event_code, "M RETRY CONNECT") != 0) {
      event_entry entry{};
      copy_cut(entry.code, e->event_code);
      copy_cut(entry.command_key, e->command_key);
      info->event.push_back(entry);  // within the room reserved above
    }
    // The retry entry is marked too although it is not sent, so an accepted Inform removes it with
    // the others. An event queued after this pass keeps its 0 and survives that removal.
    e->reported = 1;
  }
  return true;
}

// Asks the device library for the full name of the WAN address parameter. The function writes into
// a buffer of WAN_NAME_SIZE bytes, and the last byte is then forced to a terminator.
bool wan_parameter_name(char (&name)[WAN_NAME_SIZE]) {
  dev_library lib;
  auto *fn = lib.ok() ? lib.function<dev_pointer_fn>(wan_dev_func) : nullptr;
  if (fn == nullptr) {
    LOG(LM_EVENT, 1, "Invoke del_dll_func failed.\n");
    return false;
  }
  if (fn(name) != 0) {
    LOG(LM_EVENT, 1, "Call dll device func failed.\n");
    LOG(LM_EVENT, 1, "Invoke del_dll_func failed.\n");
    return false;
  }
  name[WAN_NAME_SIZE - 1] = '\0';
  LOG(LM_EVENT, 4, "Call dll device func success.\n");
  return true;
}

// The full names of the Inform's fixed parameters for the loaded model, in order.
bool fixed_names(std::vector<std::string> &out) {
  fixed_list list = fixed_for(loaded_model());
  if (list.names.empty()) {
    LOG(LM_SESSION, 1, "No data model loaded: no Inform parameters\n");
    return false;
  }
  try {
    // The entries hold names relative to the root, and model_path completes them. The WAN name
    // below is stored as the device gives it.
    for (const char *sub : list.names) out.push_back(model_path(sub));
    if (list.wan_address) {
      char wan[WAN_NAME_SIZE] = {};
      if (!wan_parameter_name(wan)) return false;
      out.emplace_back(wan);
    }
  } catch (const std::bad_alloc &) {
    LOG(LM_SESSION, 1, "Malloc memory for info.para_list._ptr failed!\n");
    return false;
  }
  return true;
}

// Keeps a fixed parameter that has also changed from being listed twice. A plain scan will do, as
// the fixed list has six or seven names.
bool is_fixed(const char *name, const std::vector<std::string> &fixed) {
  for (const std::string &f : fixed)
    if (f == name) return true;
  return false;
}

// Reads the values of `list` from `from` on; the tree is held so that objects cannot be
// added or deleted under the search.
bool read_values(std::vector<param_value> &list, size_t from, bool fixed) {
  // Taken once for the whole batch, because get_para_val searches the tree and uses the node it
  // finds without locking anything itself.
  hold tree(tree_lock);
  for (size_t i = from; i < list.size(); ++i) {
    if (get_para_val(&list[i]) != 0) {
      if (fixed) LOG(LM_SESSION, 1, "Get_parameter's type and value failed! i=%d\n", static_cast<int>(i));
      else LOG(LM_SESSION, 1, "Get_parameter's type and value failed!\n");
      return false;
    }
  }
  return true;
}

// Fills para_list with the fixed parameters first and the changed ones after them. The changed
// names are walked twice, once to learn how much room to reserve and once to take them, and the
// list lock is released in between while the fixed values are read.
bool collect_parameters(inform_info *info, const std::vector<std::string> &fixed) {
  int changed = 0;
  {
    hold names(changed_param_name_list_lock);
    for (param_list_node *n = changed_param_name_list_head.next; n != &changed_param_name_list_head;
         n = n->next)
      if (!is_fixed(n->name, fixed)) ++changed;
  }
  LOG(LM_SESSION, 4, "param_size = %d\n", changed);

  try {
    info->para_list.assign(fixed.size(), param_value{});
    // Room for all entries is reserved before any name is marked. The count may be higher than
    // needed, since a name with two nodes is counted twice.
    info->para_list.reserve(fixed.size() + static_cast<size_t>(changed));
  } catch (const std::bad_alloc &) {
    LOG(LM_SESSION, 1, "Malloc memory for info.para_list._ptr failed!\n");
    return false;
  }
  for (size_t i = 0; i < fixed.size(); ++i) copy_cut(info->para_list[i].name, fixed[i].c_str());
  // A missing or unreadable fixed parameter fails the whole collection, and so does a changed one
  // further down.
  if (!read_values(info->para_list, 0, true)) return false;
  if (changed == 0) return true;

  // The names are taken under the lock; the values are read after it, so a device call
  // never runs while the other threads wait to report a change. A name changed again while
  // an Inform that carried it went unanswered has two nodes: it is listed once, and both
  // are marked so that the answer clears both.
  try {
    std::unordered_set<std::string> listed;
    hold names(changed_param_name_list_lock);
    // Counts nodes taken, not entries listed. With the nodes A, B, A and changed = 3 all three are
    // marked while only A and B are listed. The bound also leaves nodes added since the first
    // count for a later Inform.
    size_t added = 0;
    for (param_list_node *n = changed_param_name_list_head.next;
         n != &changed_param_name_list_head && added < static_cast<size_t>(changed); n = n->next) {
      if (is_fixed(n->name, fixed)) continue;
      n->reported = 1;
      ++added;
      if (!listed.insert(n->name).second) continue;
      param_value pv{};
      // The name is copied because the node may be removed once the lock is released.
      copy_cut(pv.name, n->name);
      info->para_list.push_back(pv);  // within the room reserved above
    }
  } catch (const std::bad_alloc &) {
    LOG(LM_SESSION, 1, "Malloc memory for info.para_list._ptr failed!\n");
    return false;
  }
  // Starts behind the fixed entries, whose values are already there: with six of them and two
  // changed names, only indexes 6 and 7 are read.
  return read_values(info->para_list, fixed.size(), false);
}

bool process_inform(inform_info *info) {
  if (!get_deviceid_struct(info)) return false;
  // The number of repeats so far goes into the message. It is raised by process_soap_fault and
  // returns to 0 when an Inform is accepted.
  info->RetryCount = inform_retry;
  info->MaxEnvelopes = 1;
  if (!copy_events(info)) return false;

  std::vector<std::string> fixed;
  if (!fixed_names(fixed)) return false;
  if (!collect_parameters(info, fixed)) return false;
  LOG(LM_SESSION, 4, "Invoke process_inform success!\n");
  return true;
}

// Returns the new element, or null if it or its text could not be created. Empty text gives an
// element without content, which is a success. A partly built element stays attached to its parent
// and is freed with the tree.
mxml_node_t *add_text(mxml_node_t *parent, const char *name, const char *text) {
  mxml_node_t *e = mxmlNewElement(parent, name);
  if (e != nullptr && text[0] != '\0' && mxmlNewOpaque(e, text) == nullptr) return nullptr;
  return e;
}

mxml_node_t *add_int(mxml_node_t *parent, const char *name, int value) {
  mxml_node_t *e = mxmlNewElement(parent, name);
  if (e != nullptr && mxmlNewInteger(e, value) == nullptr) return nullptr;
  return e;
}

// The chain stops at the first null, so a failed element is never used as a parent.
bool gen_deviceid(const inform_info &info, mxml_node_t *method) {
  mxml_node_t *id = mxmlNewElement(method, "DeviceId");
  return id && add_text(id, "Manufacturer", info.Manufacturer) && add_text(id, "OUI", info.OUI) &&
         add_text(id, "ProductClass", info.ProductClass) &&
         add_text(id, "SerialNumber", info.SerialNumber);
}

// A SOAP-encoded array element of `count` items of `item_type` (e.g. "cwmp:EventStruct").
mxml_node_t *add_array(mxml_node_t *parent, const char *name, const char *item_type, size_t count) {
  mxml_node_t *e = mxmlNewElement(parent, name);
  if (e == nullptr) return nullptr;
  // Large enough for the longer of the two item types used here: 25 characters, two brackets and
  // at most 20 digits.
  char type[64];
  // Two events, for example, give "cwmp:EventStruct[2]". The count must equal the number of
  // children added afterwards, so callers take it from the vector they then loop over.
  snprintf(type, sizeof type, "%s[%zu]", item_type, count);
  mxmlElementSetAttr(e, "xsi:type", "SOAP-ENC:Array");
  mxmlElementSetAttr(e, "SOAP-ENC:arrayType", type);
  return e;
}

bool gen_event(const inform_info &info, mxml_node_t *method) {
  mxml_node_t *ev = add_array(method, "Event", "cwmp:EventStruct", info.event.size());
  if (ev == nullptr) return false;
  for (const event_entry &e : info.event) {
    mxml_node_t *s = mxmlNewElement(ev, "EventStruct");
    if (!s || !add_text(s, "EventCode", e.code) || !add_text(s, "CommandKey", e.command_key))
      return false;
  }
  return true;
}

bool gen_value(mxml_node_t *pvs, const param_value &pv) {
  mxml_node_t *v = mxmlNewElement(pvs, "Value");
  if (v == nullptr) return false;
  // The value field holds either the bytes of an int or text, depending on the type letter. Both
  // readings are prepared here. memcpy avoids an unaligned access, and the spare zero byte ends
  // text that fills the whole field.
  int number = 0;
  memcpy(&number, pv.value, sizeof number);
  char text[sizeof pv.value + 1] = {};
  memcpy(text, pv.value, sizeof pv.value);
  switch (pv.type) {
    // Whatever non-zero number the device gives is sent as 1.
    case 'b': mxmlElementSetAttr(v, "xsi:type", "xsd:boolean"); return mxmlNewInteger(v, number ? 1 : 0);
    case 'i': mxmlElementSetAttr(v, "xsi:type", "xsd:int"); return mxmlNewInteger(v, number);
    case 'u':
      mxmlElementSetAttr(v, "xsi:type", "xsd:unsignedInt");
      // The same 32 bits read as unsigned: a stored -1 goes out as 4294967295.
      return mxmlNewOpaquef(v, "%u", static_cast<unsigned>(number));
    case 'd': mxmlElementSetAttr(v, "xsi:type", "xsd:dateTime"); break;
    case 's': mxmlElementSetAttr(v, "xsi:type", "xsd:string"); break;
    // One parameter of an unknown type makes the whole Inform fail, since the false result passes
    // up through gen_para_list.
    default: {
      char letter[2] = {pv.type, '\0'};
      LOG(LM_SESSION, 1, "Don't support this Data type: %s\n", letter);
      return false;
    }
  }
  // Reached by the two text types only. An empty string needs no child node and counts as success.
  return text[0] == '\0' || mxmlNewOpaque(v, text) != nullptr;
}

bool gen_para_list(const inform_info &info, mxml_node_t *method) {
  mxml_node_t *list =
      add_array(method, "ParameterList", "cwmp:ParameterValueStruct", info.para_list.size());
  if (list == nullptr) return false;
  for (const param_value &pv : info.para_list) {
    mxml_node_t *s = mxmlNewElement(list, "ParameterValueStruct");
    if (!s || !add_text(s, "Name", pv.name) || !gen_value(s, pv)) return false;
  }
  return true;
}

// Adds the arguments to the Inform element in the order in which they are sent. A failure leaves
// the parts already built in the tree, and the caller has to abandon the message.
int gen_inform_argument(const inform_info &info, mxml_node_t *method) {
  char now[TIME_TEXT_SIZE] = {};
  // Each part is built only when the ones before it succeeded.
  if (!gen_deviceid(info, method)) {
    LOG(LM_SESSION, 1, "generate deviceid failed\n");
  } else if (!gen_event(info, method)) {
    LOG(LM_SESSION, 1, "generate event failed\n");
  } else if (!add_int(method, "MaxEnvelopes", info.MaxEnvelopes)) {
    LOG(LM_SESSION, 1, "generate agent max envelope failed\n");
  } else if (format_time(time(nullptr), now, sizeof now) != 0 ||
             !add_text(method, "CurrentTime", now)) {
    LOG(LM_SESSION, 1, "generate current time failed\n");
  } else if (!add_int(method, "RetryCount", info.RetryCount)) {
    LOG(LM_SESSION, 1, "generate retry count failed\n");
  } else if (!gen_para_list(info, method)) {
    LOG(LM_SESSION, 1, "generate parameter list failed\n");
  } else {
    return 0;
  }
  // Every failed branch above ends here after logging which part it was.
  LOG(LM_SESSION, 1, "Generate inform method failed\n");
  return -1;
}

}  // namespace

// Looks the parameter up by pv->name and fills in its type and value. The caller must hold
// tree_lock, as read_values does, because the node found is used after the search.
int get_para_val(param_value *pv) {
  tr_node found = param_search(pv->name);
  if (found.param == nullptr) {
    LOG(LM_SESSION, 1, "Do not find match parameter\n");
    return -1;
  }
  pv->type = found.param->type;
  // Zeroed so that an int or a short text leaves no stray bytes behind it. It must not be smaller
  // than pv->value, as the copy below takes that field's full size.
  char value[260] = {};
  int r = call_dev_func(found.param->dev_func, 0, value, found.param->parent->locate);
  // Only -1 counts as a failure here; any other result keeps what the device wrote.
  if (r == -1) {
    LOG(LM_SESSION, 1, "Get parameter value from dev_func failed.\n");
    return -1;
  }
  value[sizeof value - 1] = '\0';
  memcpy(pv->value, value, sizeof pv->value);
  return 0;
}

// Needs the envelope in xmlroot to exist already. A result of 0 means there is a message to send,
// which may be a Fault in place of the Inform when the data could not be collected. In that case
// inform_flag is not set, so the handler schedules another try when the session ends.
int init_inform() {
  inform_info info;
  bool collected = false;
  try {
    collected = process_inform(&info);
  } catch (const std::bad_alloc &) {
    // A shortage where the steps above name none (a device reply, a log line).
    LOG(LM_SESSION, 1, "Malloc memory for info.para_list._ptr failed!\n");
  }
  if (!collected) {
    // The Fault stands alone: an ID left from an earlier message would tie it to that one.
    have_soap_head = 0;
    header_id_val[0] = '\0';
    return gen_method_fault(xmlroot.get(), "Inform", 9002) != nullptr ? 0 : -1;
  }
  // This is the text that process_inform_resp and process_soap_fault compare with to tell that an
  // Inform is outstanding.
  snprintf(header_id_val, sizeof header_id_val, "%s", "inform");
  have_soap_head = 1;
  mxml_node_t *method = gen_soap_frame("Inform");
  if (method == nullptr) {
    LOG(LM_SESSION, 1, "Generate soap frame fail.\n");
    LOG(LM_SESSION, 1, "Generate inform method failed\n");
    return -1;
  }
  if (gen_inform_argument(info, method) != 0) return -1;
  LOG(LM_SESSION, 4, "Generate Inform method Success.\n");
  return 0;
}

// Accepts the answer only while an Inform is outstanding. Everything the Inform carried is settled
// at the end, after the last check that can fail, so a rejected answer leaves the events queued
// for the next attempt.
int process_inform_resp(mxml_node_t *method) {
  // 0 stands for "not given" during the search and is turned into 1 further down.
  ACS_MAX_ENVELOPES = 0;
  if (strcmp(header_id_val, "inform") != 0) {
    LOG(LM_SESSION, 1, "ID value is error in inform response\n");
    LOG(LM_SESSION, 1, "process inform response failed\n");
    return -1;
  }
  have_soap_head = 0;
  // Cleared so that a second InformResponse no longer matches and is refused.
  header_id_val[0] = '\0';
  if (method == nullptr) {
    LOG(LM_SESSION, 1, "process inform response failed\n");
    return -1;
  }
  // MaxEnvelopes is looked for down the chain of first children.
  for (mxml_node_t *n = xml_first_child_element(method); n != nullptr; n = xml_first_child_element(n)) {
    if (!xml_name_contains(n, "MaxEnvelopes")) continue;
    const char *v = xml_value(n);
    if (v == nullptr) {
      LOG(LM_SESSION, 1, "No maxenvelopes in informresponse.\n");
      LOG(LM_SESSION, 1, "process inform response failed\n");
      return -1;
    }
    // Text that is not a number gives 0, which the test below raises to 1, as it does a negative
    // value.
    ACS_MAX_ENVELOPES = atoi(v);
    break;
  }
  if (ACS_MAX_ENVELOPES <= 0) ACS_MAX_ENVELOPES = 1;
  LOG(LM_SESSION, 4, " ACS_MAX_ENVELOPES : %d\n", ACS_MAX_ENVELOPES);
  inform_retry = 0;
  // From here on the handler may send held requests, and the end of the session no longer
  // schedules a retry by itself.
  inform_flag = 1;
  modify_event_list();
  LOG(LM_SESSION, 4, "Invoke modify_event_list successful.\n");
  flush_changed_param_list();
  LOG(LM_SESSION, 4, "Invoke flush_changed_param_list successful.\n");
  return 0;
}

// Returns 0 when the session can go on and -1 when it must end. Code 8005 leads to a repeat of the
// request named in header_id_val, within the retry limit; with other codes nothing is repeated.
int process_soap_fault(mxml_node_t *method) {
  mxml_node_t *code_node = method ? xml_find_element(method, method, "FaultCode", MXML_DESCEND) : nullptr;
  if (code_node == nullptr) {
    LOG(LM_SESSION, 1, "Can't FInd Fault Code\n");
    return -1;
  }
  const char *v = xml_value(code_node);
  if (v == nullptr) {
    LOG(LM_SESSION, 1, "Fault Code is NULL\n");
    return -1;
  }
  int code = atoi(v);
  LOG(LM_SESSION, 4, "Fault Code: %d\n", code);
  if (code == 8005) {
    if (strcmp(header_id_val, "inform") == 0) {
      LOG(LM_SESSION, 4, "Inform fault response\n");
      // With a limit of 3, the first two faults raise inform_retry to 1 and 2 and build a new
      // Inform each; at the third, 2 + 1 < 3 fails, the count returns to 0 and the session ends.
      // That makes three Informs in all.
      if (inform_retry + 1 < get_max_try_time()) {
        ++inform_retry;
        // The new Inform is only built here. The handler sends it after this call returns 0, and
        // as inform_flag is still 0 no held request goes out in its place.
        return init_inform() == 0 ? 0 : -1;
      }
      LOG(LM_SESSION, 1, "Retry times is full\n ");
      inform_retry = 0;
      return -1;
    }
    if (strcmp(header_id_val, "transfercomplete") == 0) {
      LOG(LM_SESSION, 4, "Transfer complete fault response");
      req_node *node = search_req_node("TransferComplete");
      if (node == nullptr) {
        LOG(LM_SESSION, 1, "Can't Find TransferComplete node\n");
        return -1;
      }
      // The request stays in the list to be sent again. Its count is compared before it is raised,
      // so with a limit of 3 three faults are counted and the fourth removes the request.
      if (node->retry < get_max_try_time()) {
        ++node->retry;
      } else {
        LOG(LM_SESSION, 4, "Transfer request Retry times full\n");
        del_req(node);
        settle_transfer_complete();
        LOG(LM_SESSION, 4, "Delete transfer success\n");
      }
      return 0;
    }
    LOG(LM_SESSION, 1, "UNKNOW SOAP Header\n");
    return -1;
  }
  LOG(LM_SESSION, 4, "header_id_val:%s\n", header_id_val);
  // A TransferComplete refused with any other code is dropped at once, without using up its
  // retries. A fault for any other request is only logged and the session continues.
  if (strcmp(header_id_val, "transfercomplete") == 0) {
    LOG(LM_SESSION, 4, "Transfer complete fault response");
    req_node *node = search_req_node("TransferComplete");
    if (node == nullptr) {
      LOG(LM_SESSION, 1, "Can't Find TransferComplete node\n");
      return -1;
    }
    del_req(node);
    settle_transfer_complete();
    LOG(LM_SESSION, 4, "Delete transfer success\n");
  }
  return 0;
}
