#include "soaparser.h"

#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "global_res.h"
#include "httparser.h"
#include "logger.h"
#include "soap_fault.h"
#include "soapgen.h"

xml_tree xmltop;
soap_pair p[2];
uint16_t hold_req_val = 0;

// Every method of CWMP the agent answers. The handlers come with their modules, which set them
// at start-up; until a row has one, the method is answered with Fault 9000 like any unknown
// method. FactoryReset's handler takes no method element and is reached through a wrapper that
// drops it.
method_entry method_table[] = {
    {"InformResponse", "process_inform_resp", nullptr, false, false},
    {"Download", "process_dl", nullptr, false, true},
    {"SetParameterValues", "process_set_param_val", nullptr, true, true},
    {"GetParameterValues", "process_get_param_val", nullptr, true, true},
    {"Reboot", "process_reboot", nullptr, false, true},
    {"GetRPCMethods", "process_getrpc", nullptr, false, true},
    {"GetParameterNames", "process_getparamname", nullptr, true, true},
    {"SetParameterAttributes", "process_set_para_attr", nullptr, true, true},
    {"GetParameterAttributes", "process_get_para_attr", nullptr, true, true},
    {"AddObject", "process_addobj", nullptr, true, true},
    {"DeleteObject", "process_delobj", nullptr, true, true},
    {"TransferCompleteResponse", "process_tran_comp_resp", nullptr, false, false},
    {"Upload", "process_ul", nullptr, false, true},
    {"FactoryReset", "process_factoryreset", nullptr, false, true},
    {"ScheduleInform", "process_schedule_inform", nullptr, false, true},
    {"Fault", "process_soap_fault", nullptr, false, false},
};
const size_t method_table_size = sizeof method_table / sizeof method_table[0];

namespace {

constexpr char kDeclaration[] = "<?xml version=\"1.0\" ?>";

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Counts what the XML library would build from the message, without building it: its
// attribute insertion is quadratic in the attributes of one element, and every element
// costs a node. A message over either limit is refused before it is loaded.
bool within_parse_limits(const char *text) {
  int elements = 0;
  const char *c = text;
  while ((c = strchr(c, '<')) != nullptr) {
    const char *stop = nullptr;
    if (strncmp(c, "<!--", 4) == 0) stop = strstr(c + 4, "-->");
    else if (strncmp(c, "<![CDATA[", 9) == 0) stop = strstr(c + 9, "]]>");
    else if (c[1] == '?' || c[1] == '!' || c[1] == '/') stop = strchr(c + 1, '>');
    if (c[1] == '?' || c[1] == '!' || c[1] == '/') {
      if (stop == nullptr) return true;  // unterminated: the loader refuses it anyway
      c = stop + 1;
      continue;
    }
    if (++elements > MAX_MESSAGE_ELEMENTS) {
      LOG(LM_SESSION, 1, "message refused: more than %d elements\n", MAX_MESSAGE_ELEMENTS);
      return false;
    }
    ++c;
    while (*c != '\0' && !is_space(*c) && *c != '>' && *c != '/') ++c;  // the element name
    int attributes = 0;
    for (;;) {
      while (is_space(*c)) ++c;
      if (*c == '\0' || *c == '>' || *c == '/' || *c == '<') break;
      if (++attributes > MAX_ELEMENT_ATTRIBUTES) {
        LOG(LM_SESSION, 1, "message refused: an element with more than %d attributes\n",
            MAX_ELEMENT_ATTRIBUTES);
        return false;
      }
      while (*c != '\0' && !is_space(*c) && *c != '=' && *c != '>' && *c != '/' && *c != '<') ++c;
      while (is_space(*c)) ++c;
      if (*c != '=') continue;
      ++c;
      while (is_space(*c)) ++c;
      if (*c == '"' || *c == '\'') {
        const char *close = strchr(c + 1, *c);
        if (close == nullptr) return true;
        c = close + 1;
      } else {
        while (*c != '\0' && !is_space(*c) && *c != '>') ++c;
      }
    }
  }
  return true;
}

struct tree_guard {
  tree_guard() { pthread_mutex_lock(&tree_lock); }
  ~tree_guard() { pthread_mutex_unlock(&tree_lock); }
  tree_guard(const tree_guard &) = delete;
  tree_guard &operator=(const tree_guard &) = delete;
};

}  // namespace

int filter(char *text) {
  if (text == nullptr) return -1;
  size_t len = strlen(text);
  const char *first = static_cast<const char *>(memchr(text, '<', len));
  const char *last = static_cast<const char *>(memrchr(text, '>', len));
  if (first == nullptr || last == nullptr || last < first) return -1;
  size_t begin = static_cast<size_t>(first - text);
  size_t end = static_cast<size_t>(last - text) + 1;  // one past the last '>'
  // The result is never longer than the input, so it is built in place.
  size_t out = 0;
  size_t i = begin;
  while (i < end) {
    char c = text[i];
    text[out++] = c;
    ++i;
    if (c != '>') continue;
    const char *lt = static_cast<const char *>(memchr(text + i, '<', end - i));
    size_t run_end = lt != nullptr ? static_cast<size_t>(lt - text) : end;
    bool all_blank = true;
    for (size_t k = i; k < run_end && all_blank; ++k) all_blank = is_blank(text[k]);
    if (all_blank) {
      i = run_end;  // layout between tags goes; a value keeps its blanks
    } else {
      memmove(text + out, text + i, run_end - i);
      out += run_end - i;
      i = run_end;
    }
  }
  text[out] = '\0';
  printf("str:%s\n", redact_message(std::string_view(text, out)).c_str());
  return 0;
}

int get_head_method(char *text, size_t size) {
  p[0] = soap_pair{};
  p[1] = soap_pair{};
  if (text == nullptr || size == 0) return -1;
  size_t len = strnlen(text, size);
  if (len == size) return -1;  // not a terminated text
  // Counted before anything else is done with the text, so a refused message costs little.
  if (!within_parse_limits(text)) return -1;
  if (strstr(text, "<?xml") == nullptr) {
    const char *lt = strchr(text, '<');
    if (lt == nullptr) {
      LOG(LM_SESSION, 1, "XML FORMAT ERROR: Can't Find <?xml>\n");
      return -1;
    }
    size_t from = static_cast<size_t>(lt - text);
    size_t decl = sizeof kDeclaration - 1;
    size_t new_len = decl + (len - from);
    if (new_len + 1 > size) {
      LOG(LM_SESSION, 1, "XML FORMAT ERROR: no room for the XML declaration\n");
      return -1;
    }
    memmove(text + decl, text + from, len - from + 1);
    memcpy(text, kDeclaration, decl);
  }
  if (filter(text) != 0) {
    LOG(LM_SESSION, 1, "filter() failed.\n");
    return -1;
  }
  xmltop = xml_load_opaque_contained(text);
  if (!xmltop) {
    LOG(LM_SESSION, 1, "mxmlloadstring: unable get enough memory\n");
    return -1;
  }
  mxml_node_t *top = xmltop.get();
  mxml_node_t *env = xml_find_element(top, top, ":Envelope", MXML_DESCEND);
  if (env == nullptr) return 0;
  mxml_node_t *n = mxmlGetFirstChild(env);
  while (n != nullptr) {
    if (mxmlGetType(n) != MXML_ELEMENT) {
      n = mxmlGetNextSibling(n);
    } else if (xml_name_contains(n, ":Header")) {
      LOG(LM_SESSION, 4, "Find Header!\n");
      p[0].header = n;
      n = mxmlGetNextSibling(n);
    } else if (xml_name_contains(n, ":Body")) {
      LOG(LM_SESSION, 4, "Find Body\n");
      n = mxmlGetFirstChild(n);
    } else if (xml_name_contains(n, ":")) {
      p[0].method = n;
      break;
    } else {
      n = mxmlGetFirstChild(n);
    }
  }
  return 0;
}

void process_soap_head(mxml_node_t *header) {
  header_id_val[0] = '\0';
  hold_req_val = 0;
  if (header == nullptr) {
    have_soap_head = 0;
    return;
  }
  have_soap_head = 1;
  LOG(LM_SESSION, 4, "Have SOAP Header\n");
  for (mxml_node_t *e = xml_first_child_element(header); e != nullptr; e = xml_next_element(e)) {
    const char *value = xml_value(e);
    if (value == nullptr) continue;
    if (xml_name_contains(e, ":ID")) {
      // The field holds 256 characters; a longer ID is cut there.
      if (strlen(value) >= HEADER_ID_SIZE)
        LOG(LM_SESSION, 1, "cwmp:ID longer than %d characters cut\n", HEADER_ID_SIZE - 1);
      snprintf(header_id_val, sizeof header_id_val, "%s", value);
    } else if (xml_name_contains(e, ":HoldRequests")) {
      // xsd:boolean: "true" and "false" as well as the numbers.
      std::string_view v(value);
      while (!v.empty() && is_blank(v.front())) v.remove_prefix(1);
      if (v.substr(0, 4) == "true") hold_req_val = 1;
      else hold_req_val = static_cast<uint16_t>(strtol(value, nullptr, 10));
    }
  }
}

int set_method_handler(const char *name, int (*handler)(mxml_node_t *method)) {
  for (size_t i = 0; i < method_table_size; ++i) {
    if (strcmp(method_table[i].name, name) == 0) {
      method_table[i].handler = handler;
      return 0;
    }
  }
  return -1;
}

int process_method(mxml_node_t *method) {
  if (method == nullptr || mxmlGetType(method) != MXML_ELEMENT) return -1;
  const char *element = mxmlGetElement(method);
  const char *colon = element ? strchr(element, ':') : nullptr;
  if (colon == nullptr) return -1;
  const char *name = colon + 1;
  // Log and fault texts carry at most METHOD_NAME_MAX characters of the name.
  char shown[METHOD_NAME_MAX + 1];
  snprintf(shown, sizeof shown, "%s", name);
  LOG(LM_SESSION, 4, "Method name : %s\n", shown);
  syslog(LOG_USER | LOG_INFO, "Process method name = %s\n", shown);

  const method_entry *row = nullptr;
  for (size_t i = 0; i < method_table_size; ++i) {
    if (strcmp(method_table[i].name, name) == 0) row = &method_table[i];
  }
  int rc;
  bool counts = true;
  if (row != nullptr && row->handler != nullptr) {
    if (strcmp(row->name, "SetParameterValues") == 0) LOG(LM_SESSION, 4, "PROCESS set parameter value\n");
    counts = row->counts;
    if (row->tree_lock) {
      tree_guard hold;
      rc = row->handler(method);
    } else {
      rc = row->handler(method);
    }
  } else {
    LOG(LM_SESSION, 4, "CPE can't support this RPC method at present, will generate soap fault\n");
    rc = gen_method_fault(xmlroot.get(), shown, 9000) != nullptr ? 0 : -1;
  }
  if (rc == 0 && counts) ++cpe_env_num;
  return rc == 0 ? 0 : -1;
}
