/*
 * Reads and changes the notification setting and access list of parameters. A Set request is
 * parsed and checked struct by struct into a vector, and only when all have passed are they
 * applied through one attr_batch. A Get request starts from an empty response and appends a
 * structure per parameter, while attr_list tracks the room left in the send buffer. In both, a
 * name ending in "." covers the parameters that walk_object visits below that object, and an empty
 * name stands for the whole model. A Get that fails midway replaces its half-built response with a
 * fault.
 */
#include "param_attrs.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "TRF_param.h"
#include "logger.h"
#include "param_attri.h"
#include "qbuf.h"
#include "rpc_args.h"
#include "soap_fault.h"
#include "soapgen.h"
#include "xml_util.h"

namespace {

constexpr size_t kNameMax = sizeof(TR_set_para_attr_struct{}.name) - 1;  // 259

bool is_partial(std::string_view name) { return !name.empty() && name.back() == '.'; }

// -------- SetParameterAttributes

struct set_request {
  TR_set_para_attr_struct args {};
  tr_obj *obj = nullptr;      // partial path
  tr_param *param = nullptr;  // full name
};

// 0 when no parameter at or below `obj` forbids notification changes, else 9009.
int partial_path_notirw(tr_obj *obj, const std::string &path) {
  // The callback returns false for a parameter whose noti_rw is not 1, and one such parameter
  // refuses the whole path.
  bool ok = walk_object(obj, path, [](const std::string &, tr_param *p) { return p->noti_rw == 1; });
  return ok ? 0 : 9009;
}

// Reads and checks one SetParameterAttributesStruct; 0 or the fault code.
int parse_set_param_attr_struct(mxml_node_t *s, set_request *out) {
  mxml_node_t *name = child_named(s, "Name");
  mxml_node_t *nc = child_named(s, "NotificationChange");
  mxml_node_t *no = child_named(s, "Notification");
  mxml_node_t *ac = child_named(s, "AccessListChange");
  mxml_node_t *al = child_named(s, "AccessList");
  // All five elements must be present, even those whose change flag turns out to be false.
  if (name == nullptr || nc == nullptr || no == nullptr || ac == nullptr || al == nullptr) return 9003;

  std::string whole_model;
  std::string_view text = arg_text(name);
  // An empty name is replaced by the model's root path. whole_model is declared outside this block
  // because text goes on pointing into it.
  if (text.empty()) {
    whole_model = model_path("");
    text = whole_model;
  }
  // Checked before the copy because copy_arg cuts silently: a name of 260 characters would lose
  // its last one and could match something else.
  if (text.size() > kNameMax) {
    LOG(LM_SESSION, 1, "Error parameter name.\n");
    return 9005;
  }
  copy_arg(out->args.name, text);
  if (is_partial(text)) {
    LOG(LM_SESSION, 4, "This is a partial path name:%s\n", out->args.name);
    out->obj = param_search(out->args.name).obj;
    if (out->obj == nullptr) {
      LOG(LM_SESSION, 1, "Error parameter name.\n");
      return 9005;
    }
    if (partial_path_notirw(out->obj, out->args.name) != 0) return 9009;
  } else {
    LOG(LM_SESSION, 4, "It is a full name:%s\n", out->args.name);
    out->param = param_search(out->args.name).param;
    if (out->param == nullptr) {
      LOG(LM_SESSION, 1, "Error parameter name.\n");
      return 9005;
    }
    LOG(LM_SESSION, 4, "Find out parameter:%s\n", out->args.name);
    if (out->param->noti_rw != 1) return 9009;
  }

  std::string nc_text(arg_text(nc));
  int change = parse_xsd_boolean(nc_text);
  if (change < 0) {
    LOG(LM_SESSION, 1, "Error value of NotificationChange: %s\n", nc_text.c_str());
    return 9003;
  }
  out->args.NotificationChange = change;
  // Notification is read only when a change is asked for; otherwise its text is ignored, whatever
  // it holds. Accepted values are 0, 1 and 2, so "3" ends in 9003.
  if (change == 1) {
    long long v = decimal_at_most(arg_text(no), 2);
    if (v < 0) {
      LOG(LM_SESSION, 1, "Error value of Notification: %.40s\n", std::string(arg_text(no)).c_str());
      return 9003;
    }
    out->args.Notification = static_cast<int>(v);
  }

  std::string ac_text(arg_text(ac));
  change = parse_xsd_boolean(ac_text);
  if (change < 0) {
    LOG(LM_SESSION, 1, "Accelist_change error: %s.\n", ac_text.c_str());
    return 9003;
  }
  out->args.AccessListChange = change;
  if (change == 1) {
    // "Subscriber" is the one entity CWMP defines; the parameter keeps it or an empty list.
    out->args.AccessList[0] = '\0';
    // Each item must be "Subscriber" once blanks are trimmed. Repeated items write the same text
    // again, and an AccessList without items leaves the empty string, which clears the list.
    for (mxml_node_t *item = xml_first_child_element(al); item != nullptr; item = xml_next_element(item)) {
      if (trim_blanks(arg_text(item)) != "Subscriber") {
        LOG(LM_SESSION, 1, "Accelist_change error: %.70s.\n", std::string(arg_text(item)).c_str());
        return 9003;
      }
      snprintf(out->args.AccessList, sizeof out->args.AccessList, "Subscriber");
    }
  }
  return 0;
}

int set_attr_fault(int code) {
  if (gen_method_fault(xmlroot.get(), "SetParameterAttributes", code) == nullptr) return -1;
  LOG(LM_SESSION, 4, "Generate fault code already.\n");
  return 0;
}

int set_attr_response() {
  if (gen_soap_frame("SetParameterAttributesResponse") == nullptr) {
    LOG(LM_SESSION, 1, "Generate SetParameterAttributesResponse error\n");
    return -1;
  }
  return 0;
}

// Applies every parsed struct with handle_conf; false on the first failure. attri.conf is
// written once for the whole request, also after a failure, so that it holds what the tree does.
bool get_setattr_struct(std::vector<set_request> &requests) {
  attr_batch batch;
  bool ok = true;
  for (set_request &r : requests) {
    const TR_set_para_attr_struct *args = &r.args;
    // After a successful parse exactly one of param and obj is set, so a null param means that obj
    // holds the partial path.
    if (r.param != nullptr) {
      ok = handle_conf(r.args.name, r.param, args, &batch) == 0;
    } else {
      ok = walk_object(r.obj, r.args.name, [args, &batch](const std::string &full, tr_param *p) {
        return handle_conf(full.c_str(), p, args, &batch) == 0;
      });
    }
    if (!ok) break;
  }
  // commit stands on the left of && so that it runs even when ok is already false; the result is
  // true only if both the changes and the write succeeded.
  return batch.commit() == 0 && ok;
}

// -------- GetParameterAttributes

// Bytes one ParameterAttributeStruct takes in the serialised message.
size_t attr_struct_size(const std::string &name, int noti, const char *access_list) {
  // The size is computed from the literal markup, so it must be kept in step with
  // gen_para_attr_struct. For the name "A.B", notification 0 and an empty access list it is 95 + 3
  // + 1 + 49 = 148 bytes.
  static const size_t fixed =
      strlen("<ParameterAttributeStruct><Name></Name><Notification></Notification>"
             "</ParameterAttributeStruct>");
  // An empty access list is an array without items, which Mini-XML closes as "... />".
  size_t acl = access_list[0] == '\0'
                   ? strlen("<AccessList SOAP-ENC:arrayType=\"xsd:string[0]\" />")
                   : strlen("<AccessList SOAP-ENC:arrayType=\"xsd:string[1]\"><string></string>"
                            "</AccessList>") + xml_escaped_len(access_list);
  return fixed + xml_escaped_len(name) + std::to_string(noti).size() + acl;
}

mxml_node_t *gen_para_attr_struct(mxml_node_t *list, const std::string &name, int noti,
                                  const char *access_list) {
  mxml_node_t *s = mxmlNewElement(list, "ParameterAttributeStruct");
  if (s == nullptr) return nullptr;
  mxml_node_t *n = mxmlNewElement(s, "Name");
  mxml_node_t *no = mxmlNewElement(s, "Notification");
  mxml_node_t *al = mxmlNewElement(s, "AccessList");
  bool empty = access_list[0] == '\0';
  mxml_node_t *item = al != nullptr && !empty ? mxmlNewElement(al, "string") : nullptr;
  // The creation results are tested together here. The text nodes are made inside the condition,
  // so the first failure stops the chain.
  bool ok = n != nullptr && mxmlNewOpaque(n, name.c_str()) != nullptr && no != nullptr &&
            mxmlNewInteger(no, noti) != nullptr && al != nullptr &&
            (empty || (item != nullptr && mxmlNewOpaque(item, access_list) != nullptr));
  if (!ok) {
    // Deleting the structure also frees the children made so far and takes it out of the list, so
    // no partial entry remains.
    mxmlDelete(s);
    return nullptr;
  }
  mxmlElementSetAttr(al, "SOAP-ENC:arrayType", empty ? "xsd:string[0]" : "xsd:string[1]");
  return s;
}

// The response under construction, with the room the send buffer leaves for it.
struct attr_list {
  mxml_node_t *list = nullptr;
  int count = 0;
  size_t room = 0;  // bytes still free for structures
  // 0 while all goes well, a positive CWMP fault code to answer with, or -1 when the tree could
  // not be built and no answer is produced.
  int fault = 0;    // set when a structure could not be added
};

bool add_struct(attr_list &out, const std::string &name, tr_param *p) {
  size_t need = attr_struct_size(name, p->noti, p->access_list);
  // Tested before the nodes are created, so an oversized answer is given up without building the
  // structure that would not fit.
  if (need > out.room) {
    // The answer cannot fit the send buffer whatever follows: stop building it.
    LOG(LM_SESSION, 1, "GetParameterAttributesResponse exceeds %d bytes\n", QBUF_DATA_SIZE);
    out.fault = 9004;
    return false;
  }
  if (gen_para_attr_struct(out.list, name, p->noti, p->access_list) == nullptr) {
    LOG(LM_SESSION, 1,
        "Generate <ParameterAttributeStrcut>...</ParameterAttributeStruct> unsuccessfully\n");
    out.fault = -1;
    return false;
  }
  out.room -= need;
  ++out.count;
  return true;
}

// Replaces the response's method element by a fault in the same body.
int get_attr_fault(mxml_node_t *method, int code) {
  // The parent has to be fetched first, since method no longer exists after the delete. The
  // response's children go with it, including the ParameterList that attr_list points to, so the
  // caller must return without touching them.
  mxml_node_t *body = mxmlGetParent(method);
  mxmlDelete(method);
  if (gen_cwmp_fault(gen_soap_fault(body), code, "GetParameterAttributes") == nullptr) {
    LOG(LM_SESSION, 1, "Generate parameter name fault code failed.\n");
    return -1;
  }
  return 0;
}

// mxmlSaveString returns the full length of the document even when the buffer is too small, so a
// one-byte buffer is enough to measure the tree. A result of 0 or less counts as size 0.
size_t serialised_size(mxml_node_t *tree) {
  char probe[1];
  int n = mxmlSaveString(tree, probe, sizeof probe, MXML_NO_CALLBACK);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

}  // namespace

int process_set_para_attr(mxml_node_t *method) {
  mxml_node_t *list = child_named(method, "ParameterList");
  if (list == nullptr) {
    LOG(LM_SESSION, 4, "Can't find ParameterList node\n");
    return set_attr_response();
  }
  mxml_node_t *first = child_named(list, "SetParameterAttributesStruct");
  if (first == nullptr) {
    LOG(LM_SESSION, 4,
        "The ParameterList of SetParameterAttributes request has no parameters in this envelope\n");
    return set_attr_response();
  }
  // As many structs as the message holds; its declared array size is not trusted.
  std::vector<set_request> requests;
  // One entry per sibling element from the first struct onwards. The parsing loop below walks the
  // same siblings, which keeps index i within the vector.
  for (mxml_node_t *s = first; s != nullptr; s = xml_next_element(s)) requests.emplace_back();
  LOG(LM_SESSION, 4, "The num of SetParameterAttributesStruct is :%zu\n", requests.size());
  size_t i = 0;
  for (mxml_node_t *s = first; s != nullptr; s = xml_next_element(s), ++i) {
    int code = parse_set_param_attr_struct(s, &requests[i]);
    // Nothing has been applied at this point: if the third of three structs is wrong, the first
    // two leave no trace either.
    if (code != 0) return set_attr_fault(code);
  }
  if (!get_setattr_struct(requests)) return set_attr_fault(9002);
  return set_attr_response();
}

int process_get_para_attr(mxml_node_t *method) {
  // The frame is created before the arguments are looked at, so a request without arguments or
  // without ParameterNames is answered with an empty response.
  mxml_node_t *resp = gen_soap_frame("GetParameterAttributesResponse");
  if (resp == nullptr) {
    LOG(LM_SESSION, 1, "Generate SOAP part unsuccessfully\n");
    LOG(LM_SESSION, 1, "Generate GetParameterAttributesResponse method name unsuccessfully\n");
    return -1;
  }
  if (xml_first_child_element(method) == nullptr) {
    LOG(LM_SESSION, 4,
        "This GetParameterAttributes request have no arguments nodes, only have method node\n");
    return 0;
  }
  mxml_node_t *names = child_named(method, "ParameterNames");
  if (names == nullptr) {
    LOG(LM_SESSION, 4,
        "Not find <ParameterNames> node in GetParameterAttributes request soap envelope\n");
    return 0;
  }
  attr_list out;
  out.list = mxmlNewElement(resp, "ParameterList");
  if (out.list == nullptr) {
    LOG(LM_SESSION, 1, "Generate <ParameterList> node unsuccessfully\n");
    return -1;
  }
  // What the send buffer leaves once the frame and the list's array type are written.
  size_t frame = serialised_size(xmlroot.get()) +
                 strlen(" SOAP-ENC:arrayType=\"cwmp:ParameterAttributeStruct[2147483647]\"");
  // The comparison comes first because the subtraction is unsigned and would wrap to a huge value.
  // With room 0, the first structure already leads to fault 9004.
  out.room = frame < static_cast<size_t>(QBUF_DATA_SIZE) ? QBUF_DATA_SIZE - frame : 0;

  for (mxml_node_t *n = xml_first_child_element(names); n != nullptr; n = xml_next_element(n)) {
    std::string name(arg_text(n));
    if (name.empty()) {
      LOG(LM_SESSION, 4, "An empty string\n");
      name = model_path("");
    }
    if (is_partial(name)) {
      LOG(LM_SESSION, 4, "This partial path name is :%.300s\n", name.c_str());
      // A name that would not fit a path buffer is not searched for; it gets the same 9005 as an
      // unknown one.
      tr_obj *obj = name.size() < PARAM_PATH_BUF_SIZE ? param_search(name.c_str()).obj : nullptr;
      if (obj == nullptr) {
        LOG(LM_SESSION, 1, "Not find parameter:%.300s\n", name.c_str());
        return get_attr_fault(resp, 9005);
      }
      // The return value is not needed: add_struct records a failure in out.fault, which is
      // checked after both branches.
      walk_object(obj, name, [&out](const std::string &full, tr_param *p) {
        return add_struct(out, full, p);
      });
    } else {
      LOG(LM_SESSION, 4, "This is a full parameter name\n");
      tr_param *p = name.size() < PARAM_PATH_BUF_SIZE ? param_search(name.c_str()).param : nullptr;
      if (p == nullptr) {
        LOG(LM_SESSION, 1, "Can't find parameter:%.300s\n", name.c_str());
        return get_attr_fault(resp, 9005);
      }
      // Names are not compared with earlier ones, so a parameter requested twice is listed and
      // counted twice.
      add_struct(out, name, p);
    }
    // -1 is handled first because it is not a fault code and must not reach get_attr_fault.
    if (out.fault == -1) return -1;
    if (out.fault != 0) return get_attr_fault(resp, out.fault);
  }
  char type[64];
  // The count is known only now that all names have been walked; three structures give
  // "cwmp:ParameterAttributeStruct[3]".
  snprintf(type, sizeof type, "cwmp:ParameterAttributeStruct[%d]", out.count);
  mxmlElementSetAttr(out.list, "SOAP-ENC:arrayType", type);
  return 0;
}
