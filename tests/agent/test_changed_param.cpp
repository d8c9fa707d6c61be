#include "changed_param.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TRF_param.h"
#include "event.h"
#include "init.h"
#include "logger.h"
#include "param_attri.h"
#include "loopback_util.h"
#include "test_util.h"

namespace {

const std::string kModel = R"(<!--Param.xml--><TR069><functions><lib name="/nonexistent.so"/></functions><tree>
<obj name="InternetGatewayDevice" rw="0">
  <param name="Quiet" type="s" rw="2" dev_func="f" noti="0"/>
  <param name="Passive" type="s" rw="2" dev_func="f" noti="1"/>
  <param name="Active" type="s" rw="2" dev_func="f" noti="2"/>
  <param name="Odd" type="s" rw="2" dev_func="f" noti="7"/>
  <obj name="Table" rw="1" max="20">
    <obj name="0" rw="1"><param name="V" type="s" rw="2" dev_func="f" noti="1"/></obj>
  </obj>
</obj></tree></TR069>)";

std::vector<std::string> names() {
  std::vector<std::string> out;
  pthread_mutex_lock(&changed_param_name_list_lock);
  for (param_list_node *n = changed_param_name_list_head.next; n != &changed_param_name_list_head;
       n = n->next)
    out.push_back(std::string(n->name) + (n->reported ? "*" : ""));
  pthread_mutex_unlock(&changed_param_name_list_lock);
  return out;
}

class ChangedParamTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedStore store{dir};
  ScopedLog log{dir};

  void SetUp() override {
    snprintf(attri_conf_path, sizeof attri_conf_path, "%s", dir.file("attri.conf").c_str());
    ASSERT_TRUE(log.ok());
    ASSERT_EQ(load_param_xml(kModel.data(), kModel.size()), 0);
    ASSERT_EQ(init_attr(), 0);
    ASSERT_EQ(init_event_list(), 0);
    ASSERT_EQ(init_changed_param_name_list(), 0);
  }
  void TearDown() override {
    init_changed_param_name_list();
    init_event_list();
    reset_object_tree();
  }
  int report(std::vector<const char *> list) {
    return val_changed(list.data(), static_cast<int>(list.size()));
  }
};

TEST_F(ChangedParamTest, OutcomeFollowsTheHighestNotification) {
  struct Case {
    std::vector<const char *> report;
    int outcome;
    std::vector<std::string> listed;
    bool event;
  } cases[] = {
      {{"InternetGatewayDevice.Quiet"}, 0, {}, false},
      {{"InternetGatewayDevice.Passive"}, 1, {"InternetGatewayDevice.Passive"}, true},
      {{"InternetGatewayDevice.Active", "InternetGatewayDevice.Quiet"}, 2, {"InternetGatewayDevice.Active"}, true},
      {{"InternetGatewayDevice.Odd", "InternetGatewayDevice.Passive"}, 1, {"InternetGatewayDevice.Passive"}, true},
      // An unknown name fails the report; what came before it stays, no event is raised.
      {{"InternetGatewayDevice.Passive", "InternetGatewayDevice.Nope"}, -1, {"InternetGatewayDevice.Passive"}, false},
      {{"InternetGatewayDevice.Passive", "InternetGatewayDevice.Passive"}, 1, {"InternetGatewayDevice.Passive"}, true},
  };
  for (const Case &c : cases) {
    init_changed_param_name_list();
    init_event_list();
    EXPECT_EQ(report(c.report), c.outcome) << c.report[0];
    EXPECT_EQ(names(), c.listed) << c.report[0];
    EXPECT_EQ(has_event("4 VALUE CHANGE"), c.event) << c.report[0];
  }
}

TEST_F(ChangedParamTest, ANameInFlightIsListedAgainAndSurvivesTheFlush) {
  ASSERT_EQ(report({"InternetGatewayDevice.Passive"}), 1);
  // The Inform that carries it marks it reported.
  changed_param_name_list_head.next->reported = 1;
  ASSERT_EQ(report({"InternetGatewayDevice.Passive"}), 1);
  EXPECT_EQ(names(), (std::vector<std::string>{"InternetGatewayDevice.Passive*", "InternetGatewayDevice.Passive"}));
  flush_changed_param_list();
  EXPECT_EQ(names(), (std::vector<std::string>{"InternetGatewayDevice.Passive"}));
}

TEST_F(ChangedParamTest, InstancesComeAndGoWithTheirAttributes) {
  ASSERT_EQ(add_multi_obj("InternetGatewayDevice.Table.", 12), 0);
  ASSERT_EQ(add_multi_obj("InternetGatewayDevice.Table.", 1), 0);
  EXPECT_EQ(add_multi_obj("InternetGatewayDevice.Table.", 12), -1) << "the number exists";
  EXPECT_EQ(add_multi_obj("InternetGatewayDevice.Nope.", 1), -1);
  ASSERT_TRUE(param_search("InternetGatewayDevice.Table.12.V").param);

  TR_param_attr e12{}, e1{};
  strcpy(e12.name, "InternetGatewayDevice.Table.12.V");
  strcpy(e1.name, "InternetGatewayDevice.Table.1.V");
  e12.noti = e1.noti = 2;
  ASSERT_EQ(edit_attri_conf(ATTR_APPEND, &e12, 0), 0);
  ASSERT_EQ(edit_attri_conf(ATTR_APPEND, &e1, 0), 0);

  EXPECT_EQ(del_multi_obj("InternetGatewayDevice."), -1) << "not an instance";
  EXPECT_EQ(del_multi_obj("InternetGatewayDevice.Table.99."), -1);
  ASSERT_EQ(del_multi_obj("InternetGatewayDevice.Table.12."), 0);
  EXPECT_FALSE(param_search("InternetGatewayDevice.Table.12.").obj);
  EXPECT_TRUE(param_search("InternetGatewayDevice.Table.1.").obj);
  EXPECT_EQ(param_in_attri_conf("InternetGatewayDevice.Table.12.V"), -2);
  EXPECT_GE(param_in_attri_conf("InternetGatewayDevice.Table.1.V"), 0);
  EXPECT_NE(log.text().find("object is not a instance of multi object\n"), std::string::npos);
}

}  // namespace
