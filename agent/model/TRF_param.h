// The managed object tree, built from param.xml and rooted at its top object
// ("InternetGatewayDevice" or "Device"), and the names of the device functions that param.xml
// configures.
//
// A parent owns its parameter list and its child chain, and every node owns its `next` chain;
// `parent` links never own. The tree functions do not lock: callers hold tree_lock.
#pragma once

#include <mxml.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

inline constexpr int TR_OBJ_NAME_SIZE = 28;       // at most 27 characters
inline constexpr int TR_OBJ_FUNC_SIZE = 30;       // at most 29 characters
inline constexpr int TR_PARAM_NAME_SIZE = 60;     // at most 59 characters
inline constexpr int TR_PARAM_FUNC_SIZE = 150;    // at most 149 characters
inline constexpr int TR_ACCESS_LIST_SIZE = 66;    // at most 65 characters
inline constexpr int TR_LOCATE_SLOTS = 4;
inline constexpr int DEV_FUNC_NAME_SIZE = 50;     // at most 49 characters
inline constexpr int DEV_LIB_PATH_SIZE = 256;     // an absolute install path: at most 255
inline constexpr int PARAM_PATH_BUF_SIZE = 256;   // work buffer of param_search

struct tr_obj;

struct tr_param {
  char name[TR_PARAM_NAME_SIZE] = {};
  char type = 0;     // 's', 'u', 'i', 'b', 'd' or 'B'; anything else fails every value operation
  int rw = 0;        // 0 read-only, 1 write-only, 2 read-write
  int noti = 0;      // 0 off, 1 passive, 2 active
  int noti_rw = 1;   // 1: the ACS may change the notification
  char dev_func[TR_PARAM_FUNC_SIZE] = {};
  char access_list[TR_ACCESS_LIST_SIZE] = {};
  std::unique_ptr<tr_param> next;
  tr_obj *parent = nullptr;

  tr_param() = default;
  tr_param(const tr_param &) = delete;
  tr_param &operator=(const tr_param &) = delete;
  ~tr_param();
};

struct tr_obj {
  char name[TR_OBJ_NAME_SIZE] = {};  // plain name, "0" for a template, or an instance number
  int rw = 0;                        // 0 fixed; 1 or 2 writable; 2 also: instances fetched at start
  int max = 0;                       // maximum number of instances of a table
  int locate[TR_LOCATE_SLOTS] = {};  // instance numbers on the path, outermost first; 0 = empty
  std::unique_ptr<tr_param> params;
  tr_obj *parent = nullptr;
  std::unique_ptr<tr_obj> next_layer;  // first child
  std::unique_ptr<tr_obj> next;        // next sibling
  char obj_dev_func[TR_OBJ_FUNC_SIZE] = {};
  char obj_instance_func[TR_OBJ_FUNC_SIZE] = {};

  tr_obj() = default;
  tr_obj(const tr_obj &) = delete;
  tr_obj &operator=(const tr_obj &) = delete;
  ~tr_obj();
};

// What param_search found: an object for a path ending in ".", else a parameter; both null
// when nothing matches.
struct tr_node {
  tr_obj *obj = nullptr;
  tr_param *param = nullptr;
  explicit operator bool() const { return obj != nullptr || param != nullptr; }
};

extern tr_obj root;

// The data models the agent manages, told apart by the name of the root object.
enum class root_model { none, tr098, tr181 };

// Which model is loaded; none before a load or after a failed one.
root_model loaded_model();
// The loaded model's root object name: "InternetGatewayDevice" or "Device"; empty when none is
// loaded. Every path the agent names itself starts with it.
const char *model_root();
// `sub` ("ManagementServer.NATDetected", or empty for the root object) under the loaded root,
// e.g. "Device.ManagementServer.NATDetected" or "Device.".
std::string model_path(std::string_view sub);

// Device-function names from the list that starts with the "lib" element.
extern char dev_lib_path[DEV_LIB_PATH_SIZE];
extern char first_install_func[DEV_FUNC_NAME_SIZE];
extern char manu_dev_func[DEV_FUNC_NAME_SIZE];
extern char oui_dev_func[DEV_FUNC_NAME_SIZE];
extern char class_dev_func[DEV_FUNC_NAME_SIZE];
extern char serial_dev_func[DEV_FUNC_NAME_SIZE];
extern char pk_dev_func[DEV_FUNC_NAME_SIZE];
extern char get_upfig[DEV_FUNC_NAME_SIZE];
extern char get_uplog[DEV_FUNC_NAME_SIZE];
extern char dev_sysflashsizeget_func[DEV_FUNC_NAME_SIZE];
extern char dev_killallapps_func[DEV_FUNC_NAME_SIZE];
extern char dev_parseimagedata_func[DEV_FUNC_NAME_SIZE];
extern char dev_writestreamtoflash_func[DEV_FUNC_NAME_SIZE];
extern char dev_writestreamtoflash_web_func[DEV_FUNC_NAME_SIZE];
extern char dev_flashimage_func[DEV_FUNC_NAME_SIZE];
extern char dev_reboot_func[DEV_FUNC_NAME_SIZE];
// TLS trust and identity: file paths, as long as the library's.
extern char ca_cert_path[DEV_LIB_PATH_SIZE];
extern char client_cert_path[DEV_LIB_PATH_SIZE];
extern char client_key_path[DEV_LIB_PATH_SIZE];
extern char wan_dev_func[DEV_FUNC_NAME_SIZE];
extern char dev_sys_cmd[DEV_FUNC_NAME_SIZE];
extern char dev_factoryreset_func[DEV_FUNC_NAME_SIZE];
extern char dev_diagnostic_func[DEV_FUNC_NAME_SIZE];

// Builds the tree from the file at param_conf_path, fetches the device's table instances and
// lays the saved attributes over it. 0, or -1 after logging why (the start then fails).
int init_object_tree();

// The parsing half of init_object_tree: builds `root` and the device-function names from the
// text of a param.xml file (`size` bytes, any content). 0 or -1.
int load_param_xml(const char *text, size_t size);

// Frees the whole tree and clears the device-function names.
void reset_object_tree();

// Resolves a dotted path: a trailing "." names an object, anything else a parameter. A null
// path yields root.
tr_node param_search(const char *path);

// Creates instance `number` of `table` from its "0" template. 0 or -1 (tree unchanged).
int add_object_tree(int number, tr_obj *table);

// Unlinks `instance` from `table`'s child chain and frees it with its subtree.
void del_object(tr_obj *table, tr_obj *instance);

// Frees an object with its parameters, its children and its following siblings.
void tr_free_obj(std::unique_ptr<tr_obj> obj);

// Reads the device-function list of a parsed param.xml into the globals. 0 or -1.
int get_dev_func_name(mxml_node_t *tree);
// Copies the "name" attribute of `element` into a global of `size` bytes. 0 or -1.
int get_attr_value(mxml_node_t *element, char *global, int size = DEV_FUNC_NAME_SIZE);

// Fetches the instances of every table with rw 2 at or after `obj`. 0 or -1.
int init_multi_obj(tr_obj *obj);
