// A small model on a purpose-built device library (tests/device/fixtures/dev_values.cpp), and
// a way to play one ACS request through the dispatcher and read the answer.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <semaphore.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "TRF_param.h"
#include "cpe_task_list.h"
#include "dev_func.h"
#include "event.h"
#include "global_res.h"
#include "method_handlers.h"
#include "qbuf.h"
#include "soaparser.h"
#include "soapgen.h"
#include "test_util.h"

// The library's state, as dev_values.cpp lays it out.
struct fx_device {
  char s[256];
  char d[256];
  char bin[256];
  char wo[256];
  char pk[256];
  int i;
  unsigned u;
  int b;
  int writes;
  int refusals;
  int pk_writes;
};

// Parameters of one object load in the order P1, Pn, ..., P2 of the file; the comments give
// the order in the tree.
inline std::string methods_model(const std::string &lib) {
  return "<!--Param.xml-->\n<TR069><functions><lib name=\"" + lib +
         "\"/><paramkey name=\"fx_pk\"/></functions><tree>"
         "<obj name=\"InternetGatewayDevice\" rw=\"0\">"
         // tree order: S, RO, Bin, D, B, U, I
         "<param name=\"S\" type=\"s\" rw=\"2\" dev_func=\"fx_s\"/>"
         "<param name=\"I\" type=\"i\" rw=\"2\" dev_func=\"fx_i\"/>"
         "<param name=\"U\" type=\"u\" rw=\"2\" dev_func=\"fx_u\"/>"
         "<param name=\"B\" type=\"b\" rw=\"2\" dev_func=\"fx_b\"/>"
         "<param name=\"D\" type=\"d\" rw=\"2\" dev_func=\"fx_d\"/>"
         "<param name=\"Bin\" type=\"B\" rw=\"2\" dev_func=\"fx_bin\"/>"
         "<param name=\"RO\" type=\"s\" rw=\"0\" dev_func=\"fx_s\"/>"
         // tree order: Secret, Flag
         "<obj name=\"Sec\" rw=\"0\">"
         "<param name=\"Secret\" type=\"s\" rw=\"1\" dev_func=\"fx_wo\"/>"
         "<param name=\"Flag\" type=\"b\" rw=\"1\" dev_func=\"fx_b\"/>"
         "</obj>"
         // tree order: Refuse, Odd, ReadFails, Boot, Diag, Reboot, Broken
         "<obj name=\"Dev\" rw=\"0\">"
         "<param name=\"Refuse\" type=\"s\" rw=\"2\" dev_func=\"fx_refuse\"/>"
         "<param name=\"Broken\" type=\"s\" rw=\"2\" dev_func=\"fx_broken\"/>"
         "<param name=\"Reboot\" type=\"s\" rw=\"2\" dev_func=\"fx_reboot\"/>"
         "<param name=\"Diag\" type=\"s\" rw=\"2\" dev_func=\"fx_diag\"/>"
         "<param name=\"Boot\" type=\"s\" rw=\"2\" dev_func=\"fx_bootstrap\"/>"
         "<param name=\"ReadFails\" type=\"s\" rw=\"0\" dev_func=\"fx_read_fails\"/>"
         "<param name=\"Odd\" type=\"x\" rw=\"2\" dev_func=\"fx_s\"/>"
         "</obj>"
         "<obj name=\"Table\" rw=\"2\" max=\"4\" obj_dev_func=\"fx_s\" obj_instance_func=\"fx_instances\">"
         "<obj name=\"0\" rw=\"1\"><param name=\"V\" type=\"u\" rw=\"2\" dev_func=\"fx_u\"/></obj>"
         "</obj>"
         "</obj></tree></TR069>";
}

struct value_row {
  std::string name, type, value;
  bool operator==(const value_row &o) const = default;
};
inline std::ostream &operator<<(std::ostream &os, const value_row &r) {
  return os << "{" << r.name << ", " << r.type << ", " << r.value << "}";
}

class MethodTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedStore store{dir};
  void *lib = nullptr;
  fx_device *dev = nullptr;
  std::vector<char> buf = std::vector<char>(QBUF_DATA_SIZE);

  void SetUp() override {
    snprintf(param_conf_path, sizeof param_conf_path, "%s", dir.file("param.xml").c_str());
    snprintf(attri_conf_path, sizeof attri_conf_path, "%s", dir.file("attri.conf").c_str());
    snprintf(log_file_path, sizeof log_file_path, "%s", dir.file("cpe.log").c_str());
    snprintf(log_file_bak, sizeof log_file_bak, "%s", dir.file("cpe.log.bak").c_str());
    def_level = 4;
    log_out_mode = 1;
    ASSERT_EQ(init_logger(), 0);
    xml_init();
    ASSERT_EQ(install_method_handlers(), 0);
    // Held here so that what the library keeps lives for the whole test.
    lib = dlopen(FIXTURE_VALUES, RTLD_NOW);
    ASSERT_NE(lib, nullptr) << dlerror();
    dev = static_cast<fx_device *>(dlsym(lib, "fx_dev"));
    ASSERT_NE(dev, nullptr);
    write_file(dir.file("param.xml"), methods_model(FIXTURE_VALUES));
    ASSERT_EQ(init_object_tree(), 0) << log();
    init_task_list();
    ASSERT_EQ(init_event_list(), 0);
    sem_init(&SEM_INFORM, 0, 0);
    have_soap_head = 0;
    cpe_env_num = 0;
  }
  void TearDown() override {
    xmltop.reset();
    xmlroot.reset();
    destroy_task_list();
    while (event_list_head.next != nullptr && event_list_head.next != &event_list_head)
      del_event(event_list_head.next->event_code);
    sem_destroy(&SEM_INFORM);
    reset_object_tree();
    release_dev_library();
    if (lib != nullptr) dlclose(lib);
    exit_logger();
    log_out_mode = 0;
  }
  std::string log() const { return read_file(dir.file("cpe.log")); }

  // Plays one request (the method element's XML, any prefixes) and answers what the agent
  // would send; rc gets the dispatcher's result.
  std::string call(const std::string &method, int *rc = nullptr, const std::string &pre = "soap") {
    std::string text = "<" + pre + ":Envelope xmlns:" + pre +
                       "=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                       "xmlns:cwmp=\"urn:dslforum-org:cwmp-1-0\" "
                       "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                       "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                       "xmlns:" + pre + "enc=\"http://schemas.xmlsoap.org/soap/encoding/\">\n"
                       "\t<" + pre + ":Header><cwmp:ID " + pre + ":mustUnderstand=\"1\">t-1</cwmp:ID></" + pre +
                       ":Header>\n\t<" + pre + ":Body>\n" + method + "\n\t</" + pre + ":Body>\n</" + pre +
                       ":Envelope>\n";
    if (text.size() >= buf.size()) return "<request too big for the test>";
    memcpy(buf.data(), text.c_str(), text.size() + 1);
    EXPECT_EQ(get_head_method(buf.data(), buf.size()), 0);
    EXPECT_NE(gen_xml_header(), nullptr);
    process_soap_head(p[0].header);
    int r = process_method(p[0].method);
    if (rc != nullptr) *rc = r;
    std::string out = serialise(xmlroot.get(), 1 << 22);
    xmltop.reset();
    xmlroot.reset();
    return out;
  }

  static std::vector<value_row> values(const std::string &answer) {
    static const std::regex re(
        "<Name>([^<]*)</Name><Value xsi:type=\"([^\"]*)\"(?: ?/>|>([^<]*)</Value>)");
    std::vector<value_row> rows;
    for (auto it = std::sregex_iterator(answer.begin(), answer.end(), re); it != std::sregex_iterator(); ++it)
      rows.push_back({(*it)[1], (*it)[2], (*it)[3]});
    return rows;
  }
  static std::string first(const std::string &answer, const std::string &element) {
    std::smatch m;
    std::regex re("<" + element + ">([^<]*)</" + element + ">");
    return std::regex_search(answer, m, re) ? m[1].str() : "<none>";
  }
  static std::vector<std::pair<std::string, std::string>> param_faults(const std::string &answer,
                                                                       const std::string &element) {
    std::regex re("<" + element + "><ParameterName(?: ?/>|>([^<]*)</ParameterName>)<FaultCode>([0-9]+)</FaultCode>");
    std::vector<std::pair<std::string, std::string>> out;
    for (auto it = std::sregex_iterator(answer.begin(), answer.end(), re); it != std::sregex_iterator(); ++it)
      out.emplace_back((*it)[1], (*it)[2]);
    return out;
  }
  static std::vector<std::string> task_names() {
    std::vector<std::string> names;
    for (task_node *n = cpe_task_list_head.next; n != nullptr && n != &cpe_task_list_head; n = n->next)
      names.push_back(n->name);
    return names;
  }
  static std::vector<std::string> event_codes() {
    std::vector<std::string> codes;
    for (event_node *n = event_list_head.next; n != nullptr && n != &event_list_head; n = n->next)
      codes.push_back(n->event_code);
    return codes;
  }
};
