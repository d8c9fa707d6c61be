// A small tree over the purpose-built device library, a received request and the response the
// handler built: what the tests of the ACS method handlers share.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TRF_param.h"
#include "conf_paths.h"
#include "cpe_task_list.h"
#include "param_attri.h"
#include "soaparser.h"
#include "soapgen.h"
#include "test_util.h"

struct methods_control {
  int obj_result;
  int add_number;
  int pk_result;
  int obj_calls;
  int obj_operation;
  int obj_number;
  int obj_locate[4];
  int pk_calls;
  char pk_text[64];
};

// Top, Locked (noti_rw 0), Box.{A,B}, Fixed.1.X, Table (max 3) with Sub (max 2) in each
// instance, Bare (writable, no template), RO (a table that is not writable).
inline const char *kMethodsModel = R"(<!--Param.xml-->
<TR069><functions><lib name="@LIB@"/><paramkey name="mx_pk"/></functions><tree>
<obj name="InternetGatewayDevice" rw="0">
  <param name="Top" type="s" rw="2" dev_func="mx_text"/>
  <param name="Locked" type="s" rw="2" noti="2" noti_rw="0" dev_func="mx_text"/>
  <obj name="Box" rw="0">
    <param name="A" type="s" rw="2" dev_func="mx_text"/>
    <param name="B" type="u" rw="2" dev_func="mx_text"/>
  </obj>
  <obj name="Fixed" rw="0">
    <obj name="1" rw="0"><param name="X" type="s" rw="2" dev_func="mx_text"/></obj>
  </obj>
  <obj name="Table" rw="1" max="3" obj_dev_func="mx_obj">
    <obj name="0" rw="0">
      <param name="P" type="s" rw="2" dev_func="mx_text"/>
      <param name="Q" type="s" rw="2" dev_func="mx_text"/>
      <obj name="Sub" rw="1" max="2" obj_dev_func="mx_obj">
        <obj name="0" rw="0"><param name="S" type="s" rw="2" dev_func="mx_text"/></obj>
      </obj>
    </obj>
  </obj>
  <obj name="Bare" rw="1" max="2" obj_dev_func="mx_obj"/>
  <obj name="RO" rw="0" max="2" obj_dev_func="mx_obj">
    <obj name="0" rw="0"><param name="R" type="s" rw="2" dev_func="mx_text"/></obj>
  </obj>
</obj></tree></TR069>)";

class MethodsTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedStore store{dir};
  ScopedLog scoped_log{dir};
  void *lib = nullptr;
  methods_control *dev = nullptr;

  void SetUp() override {
    ASSERT_TRUE(scoped_log.ok());
    snprintf(attri_conf_path, sizeof attri_conf_path, "%s", dir.file("attri.conf").c_str());
    snprintf(agent_conf_path, sizeof agent_conf_path, "%s", dir.file("agent.conf").c_str());
    snprintf(fr_conf_path, sizeof fr_conf_path, "%s", dir.file("fr.conf").c_str());
    // Held open so the library's counters live across the agent's open-use-close calls.
    lib = dlopen(FIXTURE_METHODS, RTLD_NOW);
    ASSERT_NE(lib, nullptr);
    dev = static_cast<methods_control *>(dlsym(lib, "mx_control"));
    ASSERT_NE(dev, nullptr);
    memset(dev, 0, sizeof *dev);
    std::string model = kMethodsModel;
    model.replace(model.find("@LIB@"), 5, FIXTURE_METHODS);
    ASSERT_EQ(load_param_xml(model.c_str(), model.size()), 0);
    ASSERT_EQ(init_attr(), 0);
    init_task_list();
    have_soap_head = 0;
  }
  void TearDown() override {
    destroy_task_list();
    xmltop.reset();
    xmlroot.reset();
    reset_object_tree();
    if (lib != nullptr) dlclose(lib);
  }

  // Runs `handler` on the method element `body` (the XML of the method, any prefixes) and
  // answers the handler's result; the response is then in response().
  template <typename Handler>
  int call(Handler handler, const std::string &method_xml) {
    std::string text =
        "<soap-env:Envelope xmlns:soap-env=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:cwmp=\"urn:dslforum-org:cwmp-1-0\"><soap-env:Body>" + method_xml +
        "</soap-env:Body></soap-env:Envelope>";
    received.assign(text.begin(), text.end());
    received.resize(text.size() + 256, '\0');
    EXPECT_EQ(get_head_method(received.data(), received.size()), 0);
    EXPECT_NE(p[0].method, nullptr);
    EXPECT_NE(gen_xml_header(), nullptr);
    return handler(p[0].method);
  }
  std::string response(size_t size = 200000) { return serialise(xmlroot.get(), size); }
  // The FaultCode of a fault response; 0 for any other message.
  int fault_code() {
    std::string r = response();
    size_t at = r.find("<FaultCode>");
    return at == std::string::npos ? 0 : atoi(r.c_str() + at + 11);
  }
  std::vector<TR_param_attr> attr_entries() {
    int count = -1;
    std::vector<TR_param_attr> all;
    EXPECT_EQ(read_attr_conf(ATTR_ALL, &count, &all), 0);
    return all;
  }
  std::vector<std::string> tasks() {
    std::vector<std::string> out;
    for (task_node *n = cpe_task_list_head.next; n != nullptr && n != &cpe_task_list_head; n = n->next)
      out.push_back(n->name);
    return out;
  }

 private:
  std::vector<char> received;
};
