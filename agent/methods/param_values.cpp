#include "param_values.h"

#include <semaphore.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "TRF_param.h"
#include "cpe_task_list.h"
#include "dev_func.h"
#include "event.h"
#include "event_loop.h"
#include "global_res.h"
#include "logger.h"
#include "rpc_args.h"
#include "soap_fault.h"
#include "soapgen.h"
#include "xml_util.h"

namespace {

constexpr int kValueBufSize = DEV_TEXT_SIZE;
constexpr size_t kParameterKeyMax = 32;

// ---------------------------------------------------------------------------------------------
// GetParameterValues

const char *value_xsi_type(char type) {
  switch (type) {
    case 's': return "xsd:string";
    case 'd': return "xsd:dateTime";
    // "xsd:base64" is no XML Schema type; the SOAP encoding names it base64.
    case 'B': return "SOAP-ENC:base64";
    case 'i': return "xsd:int";
    case 'b': return "xsd:boolean";
    case 'u': return "xsd:unsignedInt";
    default: return nullptr;
  }
}

bool is_text_type(char type) { return type == 's' || type == 'd' || type == 'B'; }

// The response list is built detached and joins the envelope only when every name succeeded,
// so a fault never leaves a half-built response behind.
struct gpv_builder {
  xml_tree list{mxmlNewElement(MXML_NO_PARENT, "ParameterList")};
  int param_num = 0;
  answer_budget budget = send_buffer_budget();
};

// One ParameterValueStruct. A write-only parameter met inside a requested object is answered
// with an empty value; one named directly cannot be read (9002).
int gen_param_struct(gpv_builder &b, tr_param *param, const std::string &full_name, bool inside_object) {
  const char *xsi_type = value_xsi_type(param->type);
  if (xsi_type == nullptr) {
    LOG(LM_SESSION, 1, "Don't support this data type\n");
    return 9002;
  }
  constexpr std::string_view kFrame =
      "<ParameterValueStruct><Name></Name><Value xsi:type=\"\"></Value></ParameterValueStruct>";
  if (!b.budget.add(kFrame.size() + full_name.size() + strlen(xsi_type))) return 9004;

  std::string text;
  if (param->rw == 1) {
    if (!inside_object) {
      LOG(LM_SESSION, 1, "Unreadable\n");
      return 9002;
    }
    // An empty text is a valid value only of the string-like types.
    if (param->type != 's' && param->type != 'B') xsi_type = "xsd:string";
  } else if (is_text_type(param->type)) {
    char buf[kValueBufSize] = {};
    int rc = call_dev_func(param->dev_func, 0, buf, param->parent->locate);
    if (rc != 0) {
      LOG(LM_SESSION, 1, "get parameter %s value failed\n", full_name.c_str());
      return 9002;
    }
    text.assign(buf, strnlen(buf, sizeof buf));
  } else {
    int value = 0;
    int rc = call_dev_func(param->dev_func, 0, &value, param->parent->locate);
    if (rc != 0) {
      LOG(LM_SESSION, 1, "get parameter %s value failed\n", full_name.c_str());
      return 9002;
    }
    char num[16];
    if (param->type == 'u') snprintf(num, sizeof num, "%u", static_cast<unsigned>(value));
    else snprintf(num, sizeof num, "%d", value);
    text = num;
  }
  if (!b.budget.add(text.size())) return 9004;

  mxml_node_t *pvs = mxmlNewElement(b.list.get(), "ParameterValueStruct");
  mxml_node_t *name = pvs ? mxmlNewElement(pvs, "Name") : nullptr;
  mxml_node_t *value = pvs ? mxmlNewElement(pvs, "Value") : nullptr;
  bool ok = name != nullptr && value != nullptr && mxmlNewOpaque(name, full_name.c_str()) != nullptr;
  if (ok) {
    mxmlElementSetAttr(value, "xsi:type", xsi_type);
    if (!text.empty()) ok = mxmlNewOpaque(value, text.c_str()) != nullptr;
  }
  if (!ok) {
    LOG(LM_SESSION, 1, "get parameter %s value failed\n", full_name.c_str());
    return 9002;
  }
  ++b.param_num;
  return 0;
}

int add_object_params(gpv_builder &b, tr_obj *obj, const std::string &path) {
  for (tr_param *p = obj->params.get(); p != nullptr; p = p->next.get()) {
    int rc = gen_param_struct(b, p, path + p->name, true);
    if (rc != 0) return rc;
  }
  return 0;
}

// The object chain starting at `obj` and everything below it, in the order of the recursive
// walk: the parameters of each object of the chain in chain order, then the subtrees of the
// chain from its last object back to its first. Table templates ("0") are left out.
int get_partialpath_value(gpv_builder &b, tr_obj *obj, const std::string &prefix) {
  std::vector<tr_obj *> chain;
  for (tr_obj *o = obj; o != nullptr; o = o->next.get()) {
    if (o->name[0] != '0') chain.push_back(o);
  }
  for (tr_obj *o : chain) {
    int rc = add_object_params(b, o, prefix + o->name + ".");
    if (rc != 0) return rc;
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    int rc = get_partialpath_value(b, (*it)->next_layer.get(), prefix + (*it)->name + ".");
    if (rc != 0) return rc;
  }
  return 0;
}

// The structures of one requested name (null for the root). 0, 9002, 9004 or 9005.
int gen_param_node(gpv_builder &b, const char *name) {
  size_t len = name != nullptr ? strnlen(name, PARAM_PATH_BUF_SIZE) : 0;
  if (len >= PARAM_PATH_BUF_SIZE) {
    LOG(LM_SESSION, 1, "Find parameter: name longer than %d characters failed\n", PARAM_PATH_BUF_SIZE - 1);
    return 9005;
  }
  if (len == 0) name = nullptr;  // an empty name stands for the whole model
  if (name == nullptr || name[len - 1] == '.') {
    LOG(LM_SESSION, 4, "Partial name : %s\n", name != nullptr ? name : "");
    tr_node found = param_search(name);
    if (found.obj == nullptr) {
      LOG(LM_SESSION, 1, "Find Object failed\n");
      return 9005;
    }
    std::string prefix = name != nullptr ? name : model_path("");
    int rc = add_object_params(b, found.obj, prefix);
    if (rc != 0) return rc;
    return get_partialpath_value(b, found.obj->next_layer.get(), prefix);
  }
  LOG(LM_SESSION, 4, "Full parameter name : %s\n", name);
  tr_node found = param_search(name);
  if (found.param == nullptr) {
    LOG(LM_SESSION, 1, "Find parameter: %s failed\n", name);
    return 9005;
  }
  return gen_param_struct(b, found.param, name, false);
}

// ---------------------------------------------------------------------------------------------
// SetParameterValues

struct type_row {
  const char *name;
  char code;
};
const type_row kTypes[] = {
    {"string", 's'}, {"base64", 'B'}, {"dateTime", 'd'},
    {"int", 'i'},    {"unsignedInt", 'u'}, {"boolean", 'b'},
};

struct set_entry {
  mxml_node_t *name_el = nullptr;
  mxml_node_t *value_el = nullptr;
  const char *name = nullptr;  // the Name text without surrounding blanks; null when none
  std::string name_text;
  tr_param *param = nullptr;
  int fault = 0;
  // The value as it goes to the device: text for "s", "d", "B"; the number for the others.
  std::string text;
  int number = 0;
  // What the device held before the write, for undoing it.
  bool saved = false;
  std::string old_text;
  int old_number = 0;
};

struct set_request {
  std::vector<set_entry> entries;
  bool have_pk = false;
  std::string pk;
  bool error = false;
  int status = 0;
};

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// xsd:dateTime as ACSes write it: date "T" time, an optional fraction, an optional "Z" or
// offset; the date and time part must also convert to seconds.
bool valid_datetime(const std::string &s) {
  auto digits_at = [&](size_t pos, size_t n) {
    if (pos + n > s.size()) return false;
    for (size_t i = pos; i < pos + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
    }
    return true;
  };
  if (s.size() < 19 || !digits_at(0, 4) || s[4] != '-' || !digits_at(5, 2) || s[7] != '-' ||
      !digits_at(8, 2) || s[10] != 'T' || !digits_at(11, 2) || s[13] != ':' || !digits_at(14, 2) ||
      s[16] != ':' || !digits_at(17, 2))
    return false;
  size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return false;
  }
  if (i < s.size()) {
    if (s[i] == 'Z') {
      ++i;
    } else if (s[i] == '+' || s[i] == '-') {
      if (!digits_at(i + 1, 2) || i + 3 >= s.size() || s[i + 3] != ':' || !digits_at(i + 4, 2)) return false;
      i += 6;
    } else {
      return false;
    }
  }
  return i == s.size() && strtimetosec(s.c_str()) != -1;
}

// Converts and checks the value of an entry whose name and type already passed. 0 or 9007.
int convert_value(set_entry &e) {
  const char *raw = xml_value(e.value_el);
  char type = e.param->type;
  if (type == 's' || type == 'B') {
    e.text = raw != nullptr ? raw : "";
    return 0;
  }
  if (raw == nullptr) return 9007;
  // Blanks around a number, boolean or date carry no meaning in XML Schema.
  std::string_view v = trim_blanks(raw);
  switch (type) {
    case 'd':
      e.text.assign(v);
      return valid_datetime(e.text) ? 0 : 9007;
    case 'b': {
      int b = parse_xsd_boolean(v);
      if (b < 0) return 9007;
      e.number = b;
      return 0;
    }
    case 'i': {
      std::string_view digits = v.substr(0, 1) == "-" ? v.substr(1) : v;
      if (!all_digits(digits) || digits.size() > 10) return 9007;
      long long n = strtoll(std::string(v).c_str(), nullptr, 10);
      if (n < INT_MIN || n > INT_MAX) return 9007;
      e.number = static_cast<int>(n);
      return 0;
    }
    case 'u': {
      if (!all_digits(v) || v.size() > 10) return 9007;
      unsigned long long n = strtoull(std::string(v).c_str(), nullptr, 10);
      if (n > UINT32_MAX) return 9007;
      e.number = static_cast<int>(static_cast<uint32_t>(n));
      return 0;
    }
    default:
      return 9007;
  }
}

// Everything that can be checked before the first write. 0 or the entry's fault code.
int validate_entry(set_entry &e) {
  if (e.name == nullptr || e.name[0] == '\0') return 9005;
  size_t len = strnlen(e.name, PARAM_PATH_BUF_SIZE);
  if (len >= PARAM_PATH_BUF_SIZE) return 9005;  // longer than any name the tree can hold
  if (e.name[len - 1] == '.') return 9005;
  tr_node found = param_search(e.name);
  if (found.param == nullptr) return 9005;
  e.param = found.param;
  const char *type_attr = xml_attr(e.value_el, ":type");
  if (type_attr == nullptr) return 9006;
  const char *colon = strchr(type_attr, ':');
  if (colon == nullptr) return 9006;
  const type_row *row = nullptr;
  for (const type_row &t : kTypes) {
    if (strcmp(t.name, colon + 1) == 0) row = &t;
  }
  if (row == nullptr) {
    LOG(LM_SESSION, 1, "Don't support this data type\n");
    return 9006;
  }
  if (row->code != e.param->type) return 9006;
  if (e.param->rw == 0) return 9008;
  return convert_value(e);
}

void *device_value(set_entry &e, bool old) {
  if (is_text_type(e.param->type)) {
    return const_cast<char *>(old ? e.old_text.c_str() : e.text.c_str());
  }
  return old ? &e.old_number : &e.number;
}

// Reads what the device holds now, so that a later refusal can put it back. A write-only
// parameter cannot be read and is not restored.
void save_old_value(set_entry &e) {
  if (e.param->rw == 1) return;
  int rc;
  if (is_text_type(e.param->type)) {
    char buf[kValueBufSize] = {};
    rc = call_dev_func(e.param->dev_func, 0, buf, e.param->parent->locate);
    e.old_text.assign(buf, strnlen(buf, sizeof buf));
  } else {
    rc = call_dev_func(e.param->dev_func, 0, &e.old_number, e.param->parent->locate);
  }
  e.saved = rc == 0;
  if (!e.saved) LOG(LM_SESSION, 1, "read of %s before writing failed; it cannot be undone\n", e.name);
}

void undo_writes(std::vector<set_entry> &entries, size_t written) {
  for (size_t i = written; i-- > 0;) {
    set_entry &e = entries[i];
    if (!e.saved) continue;
    int rc = call_dev_func(e.param->dev_func, 1, device_value(e, true), e.param->parent->locate);
    if (rc < 0) LOG(LM_SESSION, 1, "restoring %s failed (%d)\n", e.name, rc);
  }
}

// Writes every entry in order. A refusal undoes the writes of this request that came before
// it, so that a fault leaves the device as it was. The follow-up work that the device asked
// for (reboot, diagnostics, a new bootstrap) is queued only once every write succeeded.
void write_entries(set_request &r) {
  constexpr size_t none = SIZE_MAX;
  size_t reboot = none, diagnostics = none;
  bool bootstrap = false;
  for (size_t i = 0; i < r.entries.size(); ++i) {
    set_entry &e = r.entries[i];
    save_old_value(e);
    int rc = call_dev_func(e.param->dev_func, 1, device_value(e, false), e.param->parent->locate);
    switch (rc) {
      case 0: break;
      case 1: if (reboot == none) reboot = i; break;
      case 2: if (diagnostics == none) diagnostics = i; break;
      case 3: bootstrap = true; break;
      default: e.fault = rc == -2 ? 9007 : 9002;
    }
    if (e.fault != 0) {
      r.error = true;
      undo_writes(r.entries, i);
      return;
    }
  }
  for (auto [index, kind] : {std::pair{diagnostics, "dev_diagnostic"}, std::pair{reboot, "dev_reboot"}}) {
    if (index == none) continue;
    if (add_task_list(kind) != 0) {
      LOG(LM_SESSION, 1, "add task list error\n");
      r.entries[index].fault = 9002;
      r.error = true;
      undo_writes(r.entries, r.entries.size());
      return;
    }
  }
  if (reboot != none) r.status = 1;
  if (bootstrap && add_event("0 BOOTSTRAP", "") == 0) sem_post(&SEM_INFORM);
}

// The number between "[" and "]" of the list's array type; -1 when it cannot be read.
long declared_count(mxml_node_t *list) {
  const char *type = xml_attr(list, ":arrayType");
  const char *open = type != nullptr ? strchr(type, '[') : nullptr;
  const char *close = open != nullptr ? strchr(open, ']') : nullptr;
  if (close == nullptr) return -1;
  std::string_view digits(open + 1, static_cast<size_t>(close - open - 1));
  if (!all_digits(digits) || digits.size() > 9) return -1;
  return strtol(std::string(digits).c_str(), nullptr, 10);
}

// Reads the request. 0, -1 when it cannot be read, or 9003 for a list that carries fewer
// entries than it declares.
int read_set_request(mxml_node_t *method, set_request &r) {
  if (xml_first_child_element(method) == nullptr) return -1;
  long count = -1;
  mxml_node_t *list = nullptr;
  for (mxml_node_t *c = xml_first_child_element(method); c != nullptr; c = xml_next_element(c)) {
    if (local_name_is(c, "ParameterKey")) {
      const char *v = xml_value(c);
      r.have_pk = true;
      r.pk = v != nullptr ? v : "";
    } else if (local_name_is(c, "ParameterList")) {
      list = c;
      count = declared_count(c);
      if (count < 0) return -1;
    }
  }
  if (list == nullptr) return -1;
  if (count == 0) return 0;
  // Entries are taken as they are found, never allocated from the declared number.
  for (mxml_node_t *c = xml_first_child_element(list); c != nullptr; c = xml_next_element(c)) {
    if (!local_name_is(c, "ParameterValueStruct")) continue;
    if (static_cast<long>(r.entries.size()) == count) {
      LOG(LM_SESSION, 1, "more ParameterValueStruct elements than the array type declares\n");
      return -1;
    }
    set_entry e;
    for (mxml_node_t *f = xml_first_child_element(c); f != nullptr; f = xml_next_element(f)) {
      if (local_name_is(f, "Name")) e.name_el = f;
      else if (local_name_is(f, "Value")) e.value_el = f;
    }
    const char *raw = e.name_el != nullptr ? xml_value(e.name_el) : nullptr;
    if (raw != nullptr) e.name_text.assign(trim_blanks(raw));
    r.entries.push_back(std::move(e));
  }
  for (set_entry &e : r.entries) {
    if (e.name_el != nullptr && xml_value(e.name_el) != nullptr) e.name = e.name_text.c_str();
  }
  if (static_cast<long>(r.entries.size()) < count) {
    LOG(LM_SESSION, 1, "fewer ParameterValueStruct elements than the array type declares\n");
    return 9003;
  }
  return 0;
}

int set_fault(set_request &r) {
  mxml_node_t *fault = gen_method_fault(xmlroot.get(), "SetParameterValues", 9003);
  if (fault == nullptr) return -1;
  answer_budget budget = send_buffer_budget();
  constexpr std::string_view kFrame =
      "<SetParameterValuesFault><ParameterName></ParameterName><FaultCode>9000</FaultCode>"
      "<FaultString></FaultString></SetParameterValuesFault>";
  for (const set_entry &e : r.entries) {
    if (e.fault == 0) continue;
    const char *name = e.name != nullptr ? e.name : "";
    if (!budget.add(kFrame.size() + strlen(name) + 20)) {
      // The list of faults alone would not fit the send buffer.
      discard_envelope(fault);
      return gen_method_fault(xmlroot.get(), "SetParameterValues", 9004) != nullptr ? 0 : -1;
    }
    if (gen_para_fault(fault, "SetParameterValues", name, e.fault) == nullptr) {
      discard_envelope(fault);
      return -1;
    }
  }
  LOG(LM_SESSION, 4, "Gen fault response success\n");
  return 0;
}

}  // namespace

int process_get_param_val(mxml_node_t *method) {
  gpv_builder b;
  if (!b.list) {
    LOG(LM_SESSION, 1, "generate parameter list node failed\n");
    return -1;
  }
  mxml_node_t *names = child_named(method, "ParameterNames");
  int rc = 0;
  for (mxml_node_t *c = xml_first_child_element(names); c != nullptr && rc == 0; c = xml_next_element(c)) {
    if (!local_name_is(c, "string")) continue;
    const char *raw = xml_value(c);
    std::string name(raw != nullptr ? trim_blanks(raw) : std::string_view());
    rc = gen_param_node(b, name.empty() ? nullptr : name.c_str());
    if (rc != 0) LOG(LM_SESSION, 1, "generate parameter value node failed\n");
  }
  if (rc != 0) {
    b.list.reset();
    return gen_method_fault(xmlroot.get(), "GetParameterValues", rc) != nullptr ? 0 : -1;
  }
  mxml_node_t *response = gen_soap_frame("GetParameterValuesResponse");
  if (response == nullptr) return -1;
  mxml_node_t *list = b.list.release();
  mxmlAdd(response, MXML_ADD_AFTER, MXML_ADD_TO_PARENT, list);
  char array_type[64];
  snprintf(array_type, sizeof array_type, "cwmp:ParameterValueStruct[%d]", b.param_num);
  mxmlElementSetAttr(list, "xsi:type", "SOAP-ENC:Array");
  mxmlElementSetAttr(list, "SOAP-ENC:arrayType", array_type);
  return 0;
}

int process_set_param_val(mxml_node_t *method) {
  set_request r;
  int rc = read_set_request(method, r);
  if (rc < 0) return -1;
  if (rc != 0) {
    return gen_method_fault(xmlroot.get(), "SetParameterValues", rc) != nullptr ? 0 : -1;
  }
  // The ParameterKey is refused whole rather than cut: TR-069 holds it to 32 characters.
  if (r.have_pk && r.pk.size() > kParameterKeyMax) {
    LOG(LM_SESSION, 1, "ParameterKey longer than %zu characters\n", kParameterKeyMax);
    r.error = true;
  }
  for (set_entry &e : r.entries) {
    e.fault = validate_entry(e);
    if (e.fault != 0) r.error = true;
  }
  if (!r.error) write_entries(r);
  if (!r.error && r.have_pk) call_dev_func(pk_dev_func, 1, const_cast<char *>(r.pk.c_str()), nullptr);
  // The periodic-inform settings the ACS wrote hold from the timer's next instant on. The ACS
  // made the change itself, so it is no value change to report back to it.
  if (!r.error) {
    for (const set_entry &e : r.entries) apply_periodic_param(e.name, e.param);
  }
  LOG(LM_SESSION, 4, "param struct num : %zu\n", r.entries.size());
  if (r.error) return set_fault(r);
  mxml_node_t *response = gen_soap_frame("SetParameterValuesResponse");
  if (response == nullptr) return -1;
  mxml_node_t *status = mxmlNewElement(response, "Status");
  if (status == nullptr || mxmlNewInteger(status, r.status) == nullptr) {
    discard_envelope(response);
    return -1;
  }
  LOG(LM_SESSION, 4, "generate response success\n");
  return 0;
}
