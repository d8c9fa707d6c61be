// param.xml loader: any bytes must load or fail cleanly, and whatever tree results must survive
// searches, instance copies and deletion.
#include <cstddef>
#include <cstdint>
#include <string>

#include "TRF_param.h"
#include "logger.h"

namespace {

// Adds and removes an instance of every table found, a bounded number of them.
void exercise(tr_obj *obj, const std::string &path, int *budget) {
  for (tr_obj *o = obj; o != nullptr && *budget > 0; o = o->next.get()) {
    --*budget;
    std::string here = path + o->name + ".";
    param_search(here.c_str());
    for (tr_param *p = o->params.get(); p != nullptr && *budget > 0; p = p->next.get(), --*budget) {
      param_search((here + p->name).c_str());
    }
    if (o->next_layer && o->next_layer->name[0] == '0' && o->next_layer->name[1] == '\0' &&
        add_object_tree(7, o) == 0) {
      tr_obj *inst = nullptr;
      for (tr_obj *c = o->next_layer.get(); c != nullptr; c = c->next.get()) inst = c;
      del_object(o, inst);
    }
    exercise(o->next_layer.get(), here, budget);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  def_level = 0;  // no logger here: keep the console quiet
  if (load_param_xml(reinterpret_cast<const char *>(data), size) == 0) {
    int budget = 2000;
    exercise(root.next_layer.get(), "InternetGatewayDevice.", &budget);
    param_search("InternetGatewayDevice.");
    param_search("InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1.");
  }
  reset_object_tree();
  return 0;
}
