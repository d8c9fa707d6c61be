/*
 * Builds the tree of data model objects and parameters from the parameter file and finds nodes in
 * it by path. In the tree `next` links siblings, `next_layer` leads to the first child and
 * `params` holds an object's parameters; a table's first child is a template named "0", with the
 * instances chained behind it. init_object_tree runs the steps in the order they depend on each
 * other: load the file, list the device's instances, then lay the stored attributes over the
 * result. The tree, the loaded model and the device function names are global state, and
 * reset_object_tree clears them together before each load.
 */
#include "TRF_param.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "dev_func.h"
#include "conf_paths.h"
#include "logger.h"
#include "param_attri.h"
#include "xml_util.h"

// The only object that is not on the heap: all others hang below it through owning pointers, so
// clearing its links frees the tree. Its address also marks it as the root while loading.
tr_obj root;

// These buffers are filled by get_dev_func_name through the func_globals table. One that stays
// empty was not named in the parameter file.
char dev_lib_path[DEV_LIB_PATH_SIZE];
char first_install_func[DEV_FUNC_NAME_SIZE];
char manu_dev_func[DEV_FUNC_NAME_SIZE];
char oui_dev_func[DEV_FUNC_NAME_SIZE];
char class_dev_func[DEV_FUNC_NAME_SIZE];
char serial_dev_func[DEV_FUNC_NAME_SIZE];
char pk_dev_func[DEV_FUNC_NAME_SIZE];
char get_upfig[DEV_FUNC_NAME_SIZE];
char get_uplog[DEV_FUNC_NAME_SIZE];
char dev_sysflashsizeget_func[DEV_FUNC_NAME_SIZE];
char dev_killallapps_func[DEV_FUNC_NAME_SIZE];
char dev_parseimagedata_func[DEV_FUNC_NAME_SIZE];
char dev_writestreamtoflash_func[DEV_FUNC_NAME_SIZE];
char dev_writestreamtoflash_web_func[DEV_FUNC_NAME_SIZE];
char dev_flashimage_func[DEV_FUNC_NAME_SIZE];
char dev_reboot_func[DEV_FUNC_NAME_SIZE];
char ca_cert_path[DEV_LIB_PATH_SIZE];
char client_cert_path[DEV_LIB_PATH_SIZE];
char client_key_path[DEV_LIB_PATH_SIZE];
char wan_dev_func[DEV_FUNC_NAME_SIZE];
char dev_sys_cmd[DEV_FUNC_NAME_SIZE];
char dev_factoryreset_func[DEV_FUNC_NAME_SIZE];
char dev_diagnostic_func[DEV_FUNC_NAME_SIZE];

// Long sibling chains and parameter lists are unwound in a loop: a recursive release would
// need one stack frame per node.
tr_param::~tr_param() {
  while (next) next = std::move(next->next);
}

// next_layer is left to its own destructor, which takes one stack frame per nesting level;
// MAX_OBJECT_DEPTH keeps that small.
tr_obj::~tr_obj() {
  while (next) next = std::move(next->next);
  while (params) params = std::move(params->next);
}

namespace {

// Ties an element name of the parameter file to the buffer that receives its "name" attribute.
// `size` must be the real size of that buffer, since both copying and clearing rely on it.
struct func_global {
  const char *element;
  char *global;
  int size = DEV_FUNC_NAME_SIZE;
};

const func_global func_globals[] = {
    {"lib", dev_lib_path, DEV_LIB_PATH_SIZE},
    {"install", first_install_func},
    {"manu", manu_dev_func},
    {"oui", oui_dev_func},
    {"class", class_dev_func},
    {"serial", serial_dev_func},
    {"paramkey", pk_dev_func},
    {"upfig", get_upfig},
    {"uplog", get_uplog},
    {"downsys", dev_sysflashsizeget_func},
    {"downkil", dev_killallapps_func},
    {"downpar", dev_parseimagedata_func},
    {"taskwst", dev_writestreamtoflash_func},
    {"taskweb", dev_writestreamtoflash_web_func},
    {"taskfla", dev_flashimage_func},
    {"taskreb", dev_reboot_func},
    {"ca_cert", ca_cert_path, DEV_LIB_PATH_SIZE},
    {"cl_cert", client_cert_path, DEV_LIB_PATH_SIZE},
    {"cl_key", client_key_path, DEV_LIB_PATH_SIZE},
    {"wandev", wan_dev_func},
    {"trcmd", dev_sys_cmd},
    {"factory_reset", dev_factoryreset_func},
    {"diagnostic", dev_diagnostic_func},
};

// Objects nest at most this deep; deeper input is refused before the recursion that builds,
// copies or frees a level could exhaust the stack.
constexpr int MAX_OBJECT_DEPTH = 64;
// Largest instance list a table may ask the device for.
constexpr int MAX_TABLE_INSTANCES = 65536;

// The roots the agent knows the paths of (the Inform's parameters, ManagementServer).
struct known_root {
  const char *name;
  root_model model;
};
constexpr known_root kKnownRoots[] = {
    {"InternetGatewayDevice", root_model::tr098},
    {"Device", root_model::tr181},
};
// Stays `none` until a load has succeeded completely. model_root is empty until then, which makes
// param_search refuse every path but a null one.
root_model g_model = root_model::none;

const char PARAM_BEGIN[] = "<!--Param.xml";
const char PARAM_END[] = "</TR069>";

// Decimal text as the loader reads numbers: leading digits count, anything else gives 0.
int decimal(const char *text) {
  // "12ab" gives 12, while "ab" and a missing attribute give 0. Values beyond the int range are
  // clamped instead of wrapping.
  if (text == nullptr) return 0;
  long v = strtol(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

bool element_is(mxml_node_t *node, const char *name) {
  const char *el = node != nullptr ? mxmlGetElement(node) : nullptr;
  return el != nullptr && strcmp(el, name) == 0;
}

// Copies `src` into a fixed field when it fits (length below `size`).
bool copy_field(char *dst, size_t size, const char *src) {
  // strnlen stops at `size`, so an overlong source is refused without being read to its end, and
  // `dst` is left untouched.
  size_t len = strnlen(src, size);
  if (len >= size) return false;
  memcpy(dst, src, len);
  dst[len] = '\0';
  return true;
}

// `locate` lists the instance numbers on the way down to an object, outermost first: below
// Table.2.Sub.3 it starts 2, 3. A 0 marks a free slot, so 0 itself can't be stored, and a number
// that finds no free slot is dropped.
void set_locate(tr_obj *obj, int number) {
  if (number == 0) return;
  for (int &slot : obj->locate) {
    if (slot == 0) {
      slot = number;
      return;
    }
  }
}

// Everything that does not begin with a capital letter counts, not only digits. Names without
// leading digits do no harm, because decimal turns them into 0 and set_locate ignores that.
bool is_instance_name(const char *name) { return name[0] < 'A' || name[0] > 'Z'; }

// Inserts after the first node of the list, or as the first node of an empty list.
void insert_param(tr_obj *obj, std::unique_ptr<tr_param> p) {
  if (!obj->params) {
    obj->params = std::move(p);
    return;
  }
  // Parameters read as A, B, C, D end up as A, D, C, B. Copying that list into an instance goes
  // through here again and gives A, B, C, D, so template and instance differ in order; code must
  // not rely on the position of a parameter.
  p->next = std::move(obj->params->next);
  obj->params->next = std::move(p);
}

// "rw" and "name" are required, while "max" and the two function names may be missing. A missing
// "max" is 0, which means that fetch_instances lists nothing for the table.
bool populate_object(mxml_node_t *el, tr_obj *obj, tr_obj *parent) {
  obj->max = decimal(xml_attr(el, "max"));
  const char *rw = xml_attr(el, "rw");
  if (rw == nullptr) {
    LOG(LM_PARAM, 1, "parameter config file doesn't have writable content!\n");
    return false;
  }
  obj->rw = decimal(rw);
  const char *name = xml_attr(el, "name");
  if (name == nullptr) {
    LOG(LM_PARAM, 1, "parameter configfile lose object name!\n");
    return false;
  }
  if (!copy_field(obj->name, sizeof obj->name, name)) {
    LOG(LM_PARAM, 1, "Object name length must <= %d object name %s!\n",
        TR_OBJ_NAME_SIZE - 1, name);
    return false;
  }
  if (obj == &root) {
    memset(obj->locate, 0, sizeof obj->locate);
    LOG(LM_PARAM, 4, "object name is :%s\n", obj->name);
  } else {
    // The parent's numbers are copied before the object adds its own, so parents have to be
    // populated before their children.
    if (parent != nullptr) memcpy(obj->locate, parent->locate, sizeof obj->locate);
    if (is_instance_name(obj->name)) set_locate(obj, decimal(obj->name));
  }
  const char *add = xml_attr(el, "obj_dev_func");
  if (add != nullptr && !copy_field(obj->obj_dev_func, sizeof obj->obj_dev_func, add)) {
    LOG(LM_PARAM, 1, "Add Object dev func name length must <= %d object name %s!\n",
        TR_OBJ_FUNC_SIZE - 1, obj->name);
    return false;
  }
  const char *list = xml_attr(el, "obj_instance_func");
  if (list != nullptr &&
      !copy_field(obj->obj_instance_func, sizeof obj->obj_instance_func, list)) {
    LOG(LM_PARAM, 1, "Get Object dev func name length must <= %d object name %s!\n",
        TR_OBJ_FUNC_SIZE - 1, obj->name);
    return false;
  }
  return true;
}

// "name", "type", "rw" and "dev_func" are required. Without "noti" the value is 0, and without
// "noti_rw" it is 1. Only the first character of the type is kept.
bool populate_param(mxml_node_t *el, tr_param *p) {
  const char *name = xml_attr(el, "name");
  if (name == nullptr) {
    LOG(LM_PARAM, 1, "paramter configfile lose parameter name!\n");
    return false;
  }
  if (!copy_field(p->name, sizeof p->name, name)) {
    LOG(LM_PARAM, 1, "Parameter name length must <= %d parameter name %s!\n",
        TR_PARAM_NAME_SIZE - 1, name);
    return false;
  }
  const char *type = xml_attr(el, "type");
  if (type == nullptr) {
    LOG(LM_PARAM, 1, "paramter configfile lose parameter type!\n");
    return false;
  }
  p->type = type[0];
  const char *rw = xml_attr(el, "rw");
  if (rw == nullptr) {
    LOG(LM_PARAM, 1, "paramter configfile lose parameter writable!\n");
    return false;
  }
  p->rw = decimal(rw);
  const char *func = xml_attr(el, "dev_func");
  if (func == nullptr) {
    LOG(LM_PARAM, 1, "paramter configfile lose parameter dev_func!\n");
    return false;
  }
  if (!copy_field(p->dev_func, sizeof p->dev_func, func)) {
    LOG(LM_PARAM, 1, "Param dev_funv name length must <= %d parameter name %s!\n",
        TR_PARAM_FUNC_SIZE - 1, p->name);
    return false;
  }
  const char *noti = xml_attr(el, "noti");
  p->noti = noti != nullptr ? decimal(noti) : 0;
  const char *noti_rw = xml_attr(el, "noti_rw");
  p->noti_rw = noti_rw != nullptr ? decimal(noti_rw) : 1;
  return true;
}

// Builds `obj` from `el` and, chained through `next`, one object from each following sibling
// element. Children are built depth first. Reading goes on after a faulty node so that every
// fault is reported; the result is then false.
bool create_param_tree(mxml_node_t *el, tr_obj *obj, tr_obj *parent, int depth) {
  // Siblings are handled by the loop below, so only real nesting uses stack and counts towards the
  // limit.
  if (depth > MAX_OBJECT_DEPTH) {
    LOG(LM_PARAM, 1, "Object nesting deeper than %d levels!\n", MAX_OBJECT_DEPTH);
    return false;
  }
  bool ok = true;
  bool first = true;
  for (;;) {
    bool this_ok = true;
    obj->parent = parent;
    if (!populate_object(el, obj, parent)) {
      LOG(LM_PARAM, 1, "Populate TRF object fault!\n");
      this_ok = false;
    }
    for (mxml_node_t *child = xml_first_child_element(el); child != nullptr;
         child = xml_next_element(child)) {
      if (element_is(child, "param")) {
        std::unique_ptr<tr_param> p(new (std::nothrow) tr_param);
        if (!p) {
          LOG(LM_PARAM, 1, "malloc parameter memory failed!\n");
          this_ok = false;
          break;
        }
        // The default access list; apply_attr_conf replaces it for parameters that have a stored
        // entry.
        snprintf(p->access_list, sizeof p->access_list, "%s", "Subscriber");
        p->parent = obj;
        if (!populate_param(child, p.get())) {
          LOG(LM_PARAM, 1, "Populate TRF parameter fault!\n");
          this_ok = false;
        }
        // A parameter that failed to populate is linked all the same. The load fails as a whole
        // through this_ok, and the node is freed with the tree.
        insert_param(obj, std::move(p));
      } else if (element_is(child, "obj")) {
        // The call builds this child and all elements after it as one sibling chain, hence the
        // break below. In the file the parameters of an object must therefore stand before its
        // first child object.
        obj->next_layer.reset(new (std::nothrow) tr_obj);
        if (!obj->next_layer) {
          LOG(LM_PARAM, 1, "malloc object child memory failed\n");
          this_ok = false;
        } else if (!create_param_tree(child, obj->next_layer.get(), obj, depth + 1)) {
          LOG(LM_PARAM, 1, "create parameter tree fail!\n");
          this_ok = false;
        }
        break;
      } else {
        break;
      }
    }
    if (!this_ok) {
      if (!first) LOG(LM_PARAM, 1, "create parameter tree fail!\n");
      ok = false;
    }
    mxml_node_t *sibling = xml_next_element(el);
    if (sibling == nullptr) break;
    obj->next.reset(new (std::nothrow) tr_obj);
    if (!obj->next) {
      LOG(LM_PARAM, 1, "malloc object next layer memory failed\n");
      return false;
    }
    // From here on `obj` and `el` mean the next sibling; `parent` and `depth` stay the same for
    // the whole chain.
    obj = obj->next.get();
    el = sibling;
    first = false;
  }
  return ok;
}

// Copies `src` (and, unless it is a template, its following siblings) with their parameters
// and subtrees below `parent`. `number` is the new instance's number, 0 below it.
int add_sub_object(const tr_obj *src, tr_obj *dst, tr_obj *parent, int number, int depth) {
  // The caller provides `dst` already allocated and, on -1, has to free it: it may then hold part
  // of a copy.
  if (depth > MAX_OBJECT_DEPTH) return -1;
  for (;;) {
    // The top copy is still called "0" after this; add_object_tree gives it its number as a name
    // before linking it.
    memcpy(dst->name, src->name, sizeof dst->name);
    dst->rw = src->rw;
    dst->max = src->max;
    memcpy(dst->obj_dev_func, src->obj_dev_func, sizeof dst->obj_dev_func);
    memcpy(dst->obj_instance_func, src->obj_instance_func, sizeof dst->obj_instance_func);
    dst->parent = parent;
    dst->next.reset();
    dst->next_layer.reset();
    dst->params.reset();
    // Taken from the new parent, not from `src`: below a template the source lacks the number of
    // the instance being created.
    memcpy(dst->locate, parent->locate, sizeof dst->locate);
    if (number != 0) {
      LOG(LM_PARAM, 4, "Instance number is %d\n", number);
      // For a table at Table.2.Sub, whose locate starts with 2, a new instance 3 gets 2, 3.
      // Everything copied below it inherits both numbers.
      set_locate(dst, number);
    } else if (src->name[0] != '0' && is_instance_name(src->name)) {
      // A fixed instance inside the template keeps its own number, as when it was loaded.
      set_locate(dst, decimal(src->name));
    }
    for (const tr_param *sp = src->params.get(); sp != nullptr; sp = sp->next.get()) {
      std::unique_ptr<tr_param> p(new (std::nothrow) tr_param);
      if (!p) {
        LOG(LM_PARAM, 1, "malloc memory param_tmp fail!\n");
        return -1;
      }
      memcpy(p->name, sp->name, sizeof p->name);
      p->type = sp->type;
      p->rw = sp->rw;
      p->noti = sp->noti;
      p->noti_rw = sp->noti_rw;
      memcpy(p->dev_func, sp->dev_func, sizeof p->dev_func);
      memcpy(p->access_list, sp->access_list, sizeof p->access_list);
      p->parent = dst;
      insert_param(dst, std::move(p));
    }
    if (src->next_layer) {
      dst->next_layer.reset(new (std::nothrow) tr_obj);
      if (!dst->next_layer) {
        LOG(LM_PARAM, 1, "malloc memory trobj_tmp fail!\n");
        return -1;
      }
      // A nested table brings only its own "0" template along, so in a new instance it starts
      // without rows.
      if (add_sub_object(src->next_layer.get(), dst->next_layer.get(), dst, 0, depth + 1) != 0) {
        LOG(LM_PARAM, 1, "add sub object fail!\n");
        return -1;
      }
    }
    // The siblings of a template are its instances: never copied.
    if (src->name[0] == '0' || !src->next || number != 0) return 0;
    dst->next.reset(new (std::nothrow) tr_obj);
    if (!dst->next) {
      LOG(LM_PARAM, 1, "malloc memory obj_tmp fail!\n");
      return -1;
    }
    src = src->next.get();
    dst = dst->next.get();
  }
}

// Looks at the ancestors only, not at `obj` itself. Tables below a template are not listed,
// because their locate lacks the number of the outer instance and the device could not tell which
// row is meant.
bool inside_template(const tr_obj *obj) {
  for (const tr_obj *p = obj->parent; p != nullptr; p = p->parent) {
    if (p->name[0] == '0') return true;
  }
  return false;
}

// Asks the device for the instances of one listed table and adds them.
bool fetch_instances(tr_obj *table) {
  if (table->max <= 0) return true;  // nothing can be listed
  // Keeps a large "max" in the file from turning into a huge allocation.
  if (table->max > MAX_TABLE_INSTANCES) {
    LOG(LM_PARAM, 1, "get instance_num fail!\n");
    return false;
  }
  // The trailing () sets all slots to 0, and 0 means "no instance" in the loop below. The device
  // function therefore needs to write only the numbers that exist.
  std::unique_ptr<int[]> numbers(new (std::nothrow) int[table->max]());
  if (!numbers) {
    LOG(LM_PARAM, 1, "get instance_num fail!\n");
    return false;
  }
  if (dev_object_func(table->obj_instance_func, numbers.get(), table->locate, table->max) != 0) {
    LOG(LM_PARAM, 1, "call vendor device func fail!\n");
    LOG(LM_PARAM, 1, "get instance_num fail!\n");
    return false;
  }
  bool ok = true;
  for (int i = 0; i < table->max; ++i) {
    if (numbers[i] == 0) continue;
    // A repeated or negative number is refused by add_object_tree. The remaining numbers are still
    // added, but the table is reported as failed.
    if (add_object_tree(numbers[i], table) != 0) {
      LOG(LM_PARAM, 1, "add object %d fail!\n", numbers[i]);
      ok = false;
    }
  }
  return ok;
}

int multi_obj(tr_obj *obj, int depth) {
  bool ok = true;
  for (tr_obj *o = obj; o != nullptr; o = o->next.get()) {
    // A read-only table (rw 0) that names its list function has its rows listed too: the ACS
    // may neither add nor delete them, yet they are there.
    bool listed = o->rw == 2 || (o->rw == 0 && o->obj_instance_func[0] != '\0' && o->next_layer &&
                                 strcmp(o->next_layer->name, "0") == 0);
    // Objects whose name starts with a digit are templates or instances, not tables, and are left
    // out.
    if (listed && !isdigit(static_cast<unsigned char>(o->name[0])) && !inside_template(o)) {
      if (!fetch_instances(o)) ok = false;
    }
    // This comes after the listing on purpose: the new instances already hang in next_layer, so
    // the tables nested in them are visited in the same pass, now with complete locate numbers.
    // The depth limit equals the loader's, so all loaded levels are reached.
    if (o->next_layer && depth < MAX_OBJECT_DEPTH &&
        multi_obj(o->next_layer.get(), depth + 1) != 0) {
      LOG(LM_PARAM, 1, "add object fail!\n");
      ok = false;
    }
  }
  return ok ? 0 : -1;
}

void clear_func_globals() {
  for (const func_global &g : func_globals) memset(g.global, 0, static_cast<size_t>(g.size));
}

// Lays the entries of attri.conf over the tree. An entry naming a parameter the tree does not
// have (a row the device no longer lists, a model with the other root) is passed over and kept
// in the file: it applies again when the parameter comes back.
int apply_attr_conf() {
  int count = 0;
  std::vector<TR_param_attr> entries;
  if (read_attr_conf(ATTR_ALL, &count, &entries) != 0) {
    LOG(LM_PARAM, 1, "Can not read the config file\n");
    return -1;
  }
  for (const TR_param_attr &e : entries) {
    tr_param *p = param_search(e.name).param;
    if (p == nullptr) {
      LOG(LM_PARAM, 1, "Do not find match parameter\n");
      continue;
    }
    p->noti = e.noti;
    // The list is cleared first and at most size - 1 bytes are copied, so it stays terminated and
    // no rest of the default remains.
    memset(p->access_list, 0, sizeof p->access_list);
    memcpy(p->access_list, e.access_list, strnlen(e.access_list, sizeof p->access_list - 1));
  }
  return 0;
}

}  // namespace

root_model loaded_model() { return g_model; }

const char *model_root() { return g_model == root_model::none ? "" : root.name; }

// With the root Device, "Info.Name" becomes "Device.Info.Name". Before a model is loaded the
// result starts with a dot, and param_search finds nothing for it.
std::string model_path(std::string_view sub) {
  std::string path = model_root();
  path += '.';
  path += sub;
  return path;
}

// Pointers to nodes held elsewhere are invalid after this, except those to `root` itself. The
// device function names go too, since they come from the same file as the tree.
void reset_object_tree() {
  g_model = root_model::none;
  root.next.reset();
  root.next_layer.reset();
  root.params.reset();
  memset(root.name, 0, sizeof root.name);
  root.rw = 0;
  root.max = 0;
  memset(root.locate, 0, sizeof root.locate);
  root.parent = nullptr;
  memset(root.obj_dev_func, 0, sizeof root.obj_dev_func);
  memset(root.obj_instance_func, 0, sizeof root.obj_instance_func);
  clear_func_globals();
}

// `global` is written only when the whole name fits with its terminator; otherwise it keeps its
// content and the result is -1.
int get_attr_value(mxml_node_t *element, char *global, int size) {
  const char *name = xml_attr(element, "name");
  if (name == nullptr) {
    LOG(LM_PARAM, 1, "Find Name node in the xml tree fail\n");
    LOG(LM_PARAM, 1, "get attr value fail\n");
    return -1;
  }
  if (size <= 0 || !copy_field(global, static_cast<size_t>(size), name)) {
    LOG(LM_PARAM, 1, "Input func name characters number must < %d\n", size);
    LOG(LM_PARAM, 1, "get attr value fail\n");
    return -1;
  }
  return 0;
}

// Starts at the first "lib" element and goes through the siblings after it, so "lib" has to come
// first in its group. An element that func_globals does not list fails the load.
int get_dev_func_name(mxml_node_t *tree) {
  mxml_node_t *lib = mxmlFindElement(tree, tree, "lib", nullptr, nullptr, MXML_DESCEND);
  if (lib == nullptr) {
    LOG(LM_PARAM, 1, "Find Lib node in the xml tree fail\n");
    return -1;
  }
  for (mxml_node_t *el = lib; el != nullptr; el = xml_next_element(el)) {
    const func_global *match = nullptr;
    for (const func_global &g : func_globals) {
      if (element_is(el, g.element)) match = &g;
    }
    if (match == nullptr) {
      LOG(LM_PARAM, 1, "name %s is wrong!\n", mxmlGetElement(el));
      return -1;
    }
    if (get_attr_value(el, match->global, match->size) != 0) return -1;
  }
  return 0;
}

int load_param_xml(const char *text, size_t size) {
  reset_object_tree();
  xml_init();
  // A null text becomes an empty view, which lacks the markers and ends in the load failure below.
  std::string_view all(text != nullptr ? text : "", text != nullptr ? size : 0);
  size_t begin = all.find(PARAM_BEGIN);
  // Without the opening marker the search for the end is skipped and `end` is npos too, so one
  // test covers both. Text before the first and after the second marker is ignored.
  size_t end = begin == std::string_view::npos ? begin : all.find(PARAM_END, begin);
  xml_tree tree;
  if (end != std::string_view::npos) {
    end += sizeof PARAM_END - 1;
    std::string_view region = all.substr(begin, end - begin);
    // Mini-XML wants one root: the cut region, which opens with its comment, gets a wrapper.
    // Text between elements goes, as do the contents of elements.
    std::string copy = "<param_xml>";
    // The wrapper tags take 11 and 12 characters, 23 in all, so this reservation is enough for the
    // whole copy.
    copy.reserve(region.size() + 32);
    for (size_t i = 0; i < region.size(); ++i) {
      copy += region[i];
      if (region[i] == '>') {
        while (i + 1 < region.size() && region[i + 1] != '<') ++i;
      }
    }
    copy += "</param_xml>";
    // c_str() would end at an embedded NUL and the parser would see only part of the region, so
    // such input leaves `tree` empty and fails.
    if (region.find('\0') == std::string_view::npos) tree = xml_load_opaque(copy.c_str());
  }
  if (!tree) {
    LOG(LM_PARAM, 1, "load string to xml tree fail!\n");
    LOG(LM_PARAM, 1, "load param.xml file failed\n");
    return -1;
  }
  mxml_node_t *obj = mxmlFindElement(tree.get(), tree.get(), "obj", nullptr, nullptr,
                                     MXML_DESCEND);
  if (obj == nullptr) {
    LOG(LM_PARAM, 1, "Find OBJ node in the xml tree fail\n");
    return -1;
  }
  if (!create_param_tree(obj, &root, nullptr, 0)) {
    LOG(LM_PARAM, 1, "build object structure failed\n");
    return -1;
  }
  root_model model = root_model::none;
  for (const known_root &k : kKnownRoots)
    if (strcmp(root.name, k.name) == 0) model = k.model;
  if (model == root_model::none) {
    LOG(LM_PARAM, 1, "root object %s is not a known data model (InternetGatewayDevice or Device)\n",
        root.name);
    reset_object_tree();
    return -1;
  }
  // Runs before g_model is set, so a fault in the function names also keeps param_search from
  // accepting paths.
  if (get_dev_func_name(tree.get()) != 0) return -1;
  g_model = model;
  return 0;
}

namespace {

// Code the agent runs and the file that names it: anyone who can change them runs as the agent.
bool writable_by_others(const struct stat &st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// Refuses only a relative path or a file with group or other write permission; a missing library
// is left for the calls to report. It has to run before the instances are listed, because that
// already calls into the library.
bool device_library_acceptable() {
  if (dev_lib_path[0] == '\0') return true;  // each call reports the missing library
  // What a relative path means would depend on the working directory of the process.
  if (dev_lib_path[0] != '/') {
    LOG(LM_PARAM, 1, "device library %s refused: not an absolute path\n", dev_lib_path);
    return false;
  }
  struct stat st {};
  if (stat(dev_lib_path, &st) != 0) return true;  // the loader reports a missing file per call
  if (writable_by_others(st)) {
    LOG(LM_PARAM, 1, "device library %s refused: writable by group or others\n", dev_lib_path);
    return false;
  }
  return true;
}

}  // namespace

int init_object_tree() {
  struct file_closer {
    void operator()(FILE *f) const { fclose(f); }
  };
  std::unique_ptr<FILE, file_closer> f(fopen(param_conf_path, "rb"));
  if (!f) {
    LOG(LM_PARAM, 1, "open param.xml file failed\n");
    return -1;
  }
  struct stat st {};
  // Checks the open file instead of its path, so size and permissions belong to the very file that
  // is read.
  if (fstat(fileno(f.get()), &st) != 0 || st.st_size < 0) {
    LOG(LM_PARAM, 1, "open param.xml file failed\n");
    return -1;
  }
  // Mode 0644 passes, while 0664 and 0646 are refused.
  if (writable_by_others(st)) {
    LOG(LM_PARAM, 1, "%s refused: writable by group or others\n", param_conf_path);
    return -1;
  }
  size_t size = static_cast<size_t>(st.st_size);
  std::unique_ptr<char[]> buf(new (std::nothrow) char[size + 1]);
  if (!buf) {
    LOG(LM_PARAM, 1, "open param.xml file failed\n");
    return -1;
  }
  // The buffer gets no terminator; load_param_xml goes by the count actually read, so a short read
  // is logged and then judged by whether the end marker is still there.
  size_t got = fread(buf.get(), 1, size, f.get());
  if (got != size) LOG(LM_PARAM, 1, "lose some.%d %d", static_cast<int>(got), static_cast<int>(size));
  f.reset();
  if (load_param_xml(buf.get(), got) != 0) return -1;
  buf.reset();
  if (!device_library_acceptable()) return -1;
  // Counting the instances of every table calls the device library many times: the process's
  // reference, taken here once, serves them and every later call.
  if (dev_lib_path[0] != '\0' && access(dev_lib_path, F_OK) == 0) hold_dev_library();
  // Must come before the stored attributes are applied: their entries can name parameters of
  // instances, which exist only after this step.
  if (init_multi_obj(&root) != 0) {
    LOG(LM_PARAM, 1, "init multi object fail!\n");
    return -1;
  }
  if (init_attr() != 0) {
    LOG(LM_PARAM, 1, "initial attr_conf file failed\n");
    return -1;
  }
  return apply_attr_conf();
}

// A path that ends in a dot names an object, any other a parameter, and the matching half of the
// result is set. Both halves are null when nothing is found; a null path gives the root.
tr_node param_search(const char *path) {
  if (path == nullptr) return {&root, nullptr};
  size_t len = strnlen(path, PARAM_PATH_BUF_SIZE);
  if (len >= PARAM_PATH_BUF_SIZE) {
    LOG(LM_PARAM, 1, "parameter path longer than %d characters\n", PARAM_PATH_BUF_SIZE - 1);
    return {};
  }
  if (len == 0) {
    LOG(LM_PARAM, 1, "Find params failed!\n");
    return {};
  }
  char work[PARAM_PATH_BUF_SIZE];
  memcpy(work, path, len + 1);

  const char *root_name = model_root();
  size_t root_len = strlen(root_name);
  char *dot = strchr(work, '.');
  size_t first_len = dot != nullptr ? static_cast<size_t>(dot - work) : len;
  // Comparing the lengths first keeps "Dev.X" or "DeviceX.Y" from matching the root Device. An
  // empty root name means that no model is loaded.
  if (root_len == 0 || first_len != root_len || memcmp(work, root_name, first_len) != 0) {
    LOG(LM_PARAM, 1, "Device is not match\n");
    return {};
  }
  // With double dots refused, only the last component can be empty.
  if (work[0] == '.' || strstr(work, "..") != nullptr) {
    LOG(LM_PARAM, 1, "wrong parameter path\n");
    return {};
  }
  if (dot == nullptr) return {};
  bool object = work[len - 1] == '.';

  // Split into components; an object path leaves an empty last one.
  const char *parts[PARAM_PATH_BUF_SIZE / 2 + 1];
  size_t count = 0;
  // "Device.Table.1.Name" gives Table, 1 and Name; "Device.Table.1." gives Table, 1 and an empty
  // part. Each part but the last takes at least one character and a dot, so an array of half the
  // buffer size plus one is enough.
  for (char *p = dot + 1;;) {
    parts[count++] = p;
    char *d = strchr(p, '.');
    if (d == nullptr) break;
    *d = '\0';
    p = d + 1;
  }
  if (count == 1) {
    if (object) return {&root, nullptr};
    for (tr_param *p = root.params.get(); p != nullptr; p = p->next.get()) {
      if (strcmp(p->name, parts[0]) == 0) return {nullptr, p};
    }
    LOG(LM_PARAM, 1, "parameter in full is not found\n");
    return {};
  }
  tr_obj *matched = nullptr;
  tr_obj *chain = root.next_layer.get();
  // Walks all parts but the last, which is the parameter name or the empty end of an object path.
  // As count is at least 2 here, the loop runs and `matched` is set when it ends normally.
  for (size_t i = 0; i + 1 < count; ++i) {
    tr_obj *found = nullptr;
    for (tr_obj *o = chain; o != nullptr; o = o->next.get()) {
      // The template is skipped, so no path can reach it or the parameters in it.
      if (strcmp(o->name, parts[i]) == 0 && strcmp(o->name, "0") != 0) {
        found = o;
        break;
      }
    }
    if (found == nullptr) {
      LOG(LM_PARAM, 1, "layer search parameter path error\n");
      return {};
    }
    matched = found;
    chain = found->next_layer.get();
  }
  if (object) {
    LOG(LM_PARAM, 4, "object search success\n");
    return {matched, nullptr};
  }
  for (tr_param *p = matched->params.get(); p != nullptr; p = p->next.get()) {
    if (strcmp(p->name, parts[count - 1]) == 0) {
      LOG(LM_PARAM, 4, "parameter in full path has find\n");
      return {nullptr, p};
    }
  }
  LOG(LM_PARAM, 1, "parameter in full path is not found\n");
  return {};
}

// Appends a copy of the template as instance `number`. With children 0, 1 and 3, adding 2 gives 0,
// 1, 3, 2: the chain follows the order of adding, not the numbers. Adding 3 again returns -1 and
// changes nothing.
int add_object_tree(int number, tr_obj *table) {
  if (table == nullptr) return -1;
  tr_obj *tmpl = table->next_layer.get();
  if (tmpl == nullptr || strcmp(tmpl->name, "0") != 0) {
    LOG(LM_PARAM, 1, "config file fault first name is '0'!\n");
    return -1;
  }
  if (number <= 0) {
    // 0 is the template's name; instance numbers start at 1.
    LOG(LM_PARAM, 1, "Instance number %d is not valid!\n", number);
    return -1;
  }
  // Ends on the empty link after the last instance, where the new one is hooked in, and checks for
  // duplicates on the way.
  std::unique_ptr<tr_obj> *tail = &tmpl->next;
  for (; *tail; tail = &(*tail)->next) {
    if (decimal((*tail)->name) == number) {
      LOG(LM_PARAM, 1, "This instance number is eixst in tree:%d!\n", number);
      return -1;
    }
  }
  std::unique_ptr<tr_obj> inst(new (std::nothrow) tr_obj);
  if (!inst) {
    LOG(LM_PARAM, 1, "malloc memory obj_tmp fail!\n");
    return -1;
  }
  // Filled completely before it is linked, so a failed copy leaves the tree as it was.
  if (add_sub_object(tmpl, inst.get(), table, number, 0) != 0) {
    LOG(LM_PARAM, 1, "call add sub object fail!\n");
    return -1;
  }
  snprintf(inst->name, sizeof inst->name, "%d", number);
  *tail = std::move(inst);
  return 0;
}

// `instance` must be a direct child of `table`, otherwise nothing happens. It is freed here, so
// the caller's pointer is invalid afterwards. The template is not meant to be passed:
// add_object_tree needs it at the head of the chain.
void del_object(tr_obj *table, tr_obj *instance) {
  if (table == nullptr || instance == nullptr) return;
  std::unique_ptr<tr_obj> *slot = &table->next_layer;
  while (*slot && slot->get() != instance) slot = &(*slot)->next;
  if (!*slot) return;
  // The victim leaves the chain and its `next` goes back into the slot; still attached, the later
  // instances would be freed along with it.
  std::unique_ptr<tr_obj> victim = std::move(*slot);
  *slot = std::move(victim->next);
  tr_free_obj(std::move(victim->next_layer));
  LOG(LM_PARAM, 4, "have deleted object!\n");
}

// Frees the object with its subtree and also the siblings chained behind it, so a single object
// has to be unlinked first. Null is allowed.
void tr_free_obj(std::unique_ptr<tr_obj> obj) { obj.reset(); }

int init_multi_obj(tr_obj *obj) { return obj != nullptr ? multi_obj(obj, 0) : 0; }
