/*
 * Tests adding and deleting object instances through the request handlers, against a device whose
 * answers the tests choose. call() gives a request text to process_addobj or process_delobj; the
 * handler checks name and key, asks the device, updates the object tree, passes on the
 * ParameterKey and leaves a response or a fault in xmlroot. The handlers return 0 in both cases,
 * so a refusal shows in fault_code() and not in the result. Tests that make several calls reset
 * xmlroot between them.
 */
#include "objects.h"

#include <gtest/gtest.h>

#include <string>

#include "methods_fixture.h"

namespace {

std::string add_object(const std::string &name, const std::string &key = "k1") {
  return "<cwmp:AddObject><ObjectName>" + name + "</ObjectName><ParameterKey>" + key +
         "</ParameterKey></cwmp:AddObject>";
}

std::string delete_object(const std::string &name, const std::string &key = "k1") {
  return "<cwmp:DeleteObject><ObjectName>" + name + "</ObjectName><ParameterKey>" + key +
         "</ParameterKey></cwmp:DeleteObject>";
}

class ObjectsTest : public MethodsTest {
 protected:
  // Looks the table up afresh at each call, so no pointer is kept while the tree changes.
  tr_obj *table() { return param_search("InternetGatewayDevice.Table.").obj; }
};

TEST_F(ObjectsTest, AddObjectCreatesTheInstanceTheDeviceNumbered) {
  // The device picks the instance number and the agent takes it over: 4 goes into the response and
  // into the path in the tree.
  dev->add_number = 4;
  ASSERT_EQ(call(process_addobj, add_object("InternetGatewayDevice.Table.", "key-7")), 0);
  std::string r = response();
  EXPECT_NE(r.find("<cwmp:AddObjectResponse><InstanceNumber>4</InstanceNumber><Status>0</Status>"
                   "</cwmp:AddObjectResponse>"), std::string::npos) << r;
  EXPECT_TRUE(schema_valid(r));
  EXPECT_EQ(dev->obj_operation, 0);
  EXPECT_STREQ(dev->pk_text, "key-7");
  tr_node inst = param_search("InternetGatewayDevice.Table.4.P");
  ASSERT_NE(inst.param, nullptr);
  // The nested table of the new instance knows its parent's number.
  tr_obj *sub = param_search("InternetGatewayDevice.Table.4.Sub.").obj;
  ASSERT_NE(sub, nullptr);
  dev->add_number = 2;
  xmlroot.reset();
  ASSERT_EQ(call(process_addobj, add_object("InternetGatewayDevice.Table.4.Sub.")), 0);
  // obj_locate gives the device the instance numbers on the path. Its first entry is 4, the parent
  // instance, while 2 is the number of the new one below it.
  EXPECT_EQ(dev->obj_locate[0], 4);
  EXPECT_NE(param_search("InternetGatewayDevice.Table.4.Sub.2.S").param, nullptr);
  EXPECT_TRUE(tasks().empty());
}

TEST_F(ObjectsTest, AddObjectFaults) {
  struct Case {
    std::string request;
    int code;
  };
  // The root's 22 characters, 240 more and a dot make 263, above the limit of 256. Likewise the
  // key of 33 characters below is one longer than a ParameterKey may be.
  const std::string long_name = "InternetGatewayDevice." + std::string(240, 'x') + ".";
  const Case cases[] = {
      {"<cwmp:AddObject></cwmp:AddObject>", 9005},
      {"<cwmp:AddObject><ObjectName>InternetGatewayDevice.Table.</ObjectName></cwmp:AddObject>", 9005},
      {add_object(""), 9005},
      {add_object("InternetGatewayDevice.Table"), 9005},           // not a partial name
      {add_object("InternetGatewayDevice.Nothing."), 9005},
      {add_object("InternetGatewayDevice.Fixed.1."), 9005},       // an instance
      {add_object("InternetGatewayDevice.Table.0."), 9005},       // the template
      {add_object(long_name), 9005},                              // longer than 256
      {add_object("InternetGatewayDevice.RO."), 9001},
      {add_object("InternetGatewayDevice.Box."), 9001},
      {add_object("InternetGatewayDevice.Bare."), 9002},          // no template
      {add_object("InternetGatewayDevice.Table.", std::string(33, 'k')), 9007},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.request.substr(0, 120));
    xmlroot.reset();
    ASSERT_EQ(call(process_addobj, c.request), 0);
    EXPECT_EQ(fault_code(), c.code) << response();
  }
  // Nothing reached the device and nothing changed.
  EXPECT_EQ(dev->obj_calls, 0);
  EXPECT_EQ(dev->pk_calls, 0);
  // next_layer is the template, the first node below the table; when nothing follows it, the table
  // has no instance.
  EXPECT_EQ(table()->next_layer->next, nullptr);
}

TEST_F(ObjectsTest, AddObjectAtTheLimitNeverCallsTheDevice) {
  // Three instances fill the table. The limit has to be tested before the device is asked, or the
  // device would hold an instance that the agent cannot record.
  ASSERT_EQ(add_object_tree(1, table()), 0);
  ASSERT_EQ(add_object_tree(2, table()), 0);
  ASSERT_EQ(add_object_tree(3, table()), 0);
  ASSERT_EQ(call(process_addobj, add_object("InternetGatewayDevice.Table.")), 0);
  EXPECT_EQ(fault_code(), 9004);
  EXPECT_EQ(dev->obj_calls, 0);
}

// obj_result and pk_result are the device's answers for the object and for the key: 0 is done, 1
// is done but needs a reboot, and the other values tried are faults. Status repeats the object's
// answer, while a 1 from either one queues the reboot. In the case 0, 5, -2 the add itself has
// succeeded, so instance 5 is in the tree although 9007 is answered.
TEST_F(ObjectsTest, DeviceResults) {
  struct Case {
    int obj_result;
    int add_number;
    int pk_result;
    int fault;           // 0: a response
    int status;
    bool reboot_task;
    bool in_tree;
  };
  const Case cases[] = {
      {0, 5, 0, 0, 0, false, true},
      {1, 5, 0, 0, 1, true, true},     // the device needs a reboot
      {0, 5, 1, 0, 0, true, true},     // the key needs a reboot; Status stays 0
      {1, 5, 1, 0, 1, true, true},     // one reboot task for both
      {-1, 5, 0, 9002, 0, false, false},
      {7, 5, 0, 9002, 0, false, false},
      {0, 5, -2, 9007, 0, false, true},  // the instance stays: the device made it
      {0, 5, 9, 9002, 0, false, true},
      {0, 0, 0, 9002, 0, false, false},  // no usable number from the device
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.obj_result << "/" << c.pk_result);
    // Tree and task list start anew for each case, otherwise instance 5 or a reboot task of the
    // case before would still be there. The 5 in replace is the length of "@LIB@", the mark in the
    // model that FIXTURE_METHODS takes the place of.
    reset_object_tree();
    std::string model = kMethodsModel;
    model.replace(model.find("@LIB@"), 5, FIXTURE_METHODS);
    ASSERT_EQ(load_param_xml(model.c_str(), model.size()), 0);
    init_task_list();
    dev->obj_result = c.obj_result;
    dev->add_number = c.add_number;
    dev->pk_result = c.pk_result;
    xmlroot.reset();
    ASSERT_EQ(call(process_addobj, add_object("InternetGatewayDevice.Table.")), 0);
    EXPECT_EQ(fault_code(), c.fault) << response();
    if (c.fault == 0) {
      EXPECT_NE(response().find("<Status>" + std::to_string(c.status) + "</Status>"),
                std::string::npos);
    }
    // The whole list is compared, so a second dev_reboot would fail the case where object and key
    // both ask for one.
    EXPECT_EQ(tasks(), c.reboot_task ? std::vector<std::string>{"dev_reboot"} : std::vector<std::string>{});
    EXPECT_EQ(param_search("InternetGatewayDevice.Table.5.").obj != nullptr, c.in_tree);
  }
}

TEST_F(ObjectsTest, DeleteObjectRemovesTheInstanceAndItsAttributesOnly) {
  // Instances 1 and 11 are used because their names start alike. Matching attributes by "Table.1."
  // with its dot spares "Table.11.P"; without the dot that entry would go as well.
  ASSERT_EQ(add_object_tree(1, table()), 0);
  ASSERT_EQ(add_object_tree(11, table()), 0);
  for (const char *name : {"InternetGatewayDevice.Table.1.P", "InternetGatewayDevice.Table.11.P",
                           "InternetGatewayDevice.Top"}) {
    TR_param_attr e {};
    snprintf(e.name, sizeof e.name, "%s", name);
    e.noti = 1;
    snprintf(e.access_list, sizeof e.access_list, "Subscriber");
    ASSERT_EQ(edit_attri_conf(ATTR_APPEND, &e, 0), 0);
  }
  // A different namespace prefix and white space between the elements must make no difference to
  // the handler.
  ASSERT_EQ(call(process_delobj, "<x:DeleteObject xmlns:x=\"urn:dslforum-org:cwmp-1-0\">\n  "
                                 "<ObjectName>InternetGatewayDevice.Table.1.</ObjectName>\n  "
                                 "<ParameterKey>del</ParameterKey>\n</x:DeleteObject>"),
            0);
  std::string r = response();
  EXPECT_NE(r.find("<cwmp:DeleteObjectResponse><Status>0</Status></cwmp:DeleteObjectResponse>"),
            std::string::npos) << r;
  EXPECT_TRUE(schema_valid(r));
  EXPECT_EQ(dev->obj_operation, 1);
  EXPECT_EQ(dev->obj_number, 1);
  EXPECT_EQ(dev->obj_locate[0], 1);  // the instance's own numbers
  EXPECT_STREQ(dev->pk_text, "del");
  EXPECT_EQ(param_search("InternetGatewayDevice.Table.1.").obj, nullptr);
  EXPECT_NE(param_search("InternetGatewayDevice.Table.11.").obj, nullptr);
  std::vector<TR_param_attr> left = attr_entries();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_STREQ(left[0].name, "InternetGatewayDevice.Table.11.P");
  EXPECT_STREQ(left[1].name, "InternetGatewayDevice.Top");
}

TEST_F(ObjectsTest, DeleteObjectOfATwoDigitInstanceFindsItsTable) {
  // Getting from the instance to its table means cutting the whole "12." off the name. Cutting a
  // single digit would leave "Table.1", which is not the table.
  ASSERT_EQ(add_object_tree(12, table()), 0);
  dev->obj_result = 1;
  ASSERT_EQ(call(process_delobj, delete_object("InternetGatewayDevice.Table.12.")), 0);
  EXPECT_NE(response().find("<Status>1</Status>"), std::string::npos) << response();
  EXPECT_EQ(tasks(), std::vector<std::string>{"dev_reboot"});
  EXPECT_EQ(table()->next_layer->next, nullptr);
}

TEST_F(ObjectsTest, DeleteObjectFaults) {
  // With instance 2 in place, "Table.2" can fail only for its missing dot, and "Table.3." fails
  // because there is no such instance.
  ASSERT_EQ(add_object_tree(2, table()), 0);
  struct Case {
    std::string request;
    int code;
  };
  const Case cases[] = {
      {"<cwmp:DeleteObject/>", 9005},
      {delete_object(""), 9005},
      {delete_object("InternetGatewayDevice.Table."), 9005},   // the table itself
      {delete_object("InternetGatewayDevice.Table.2"), 9005},  // no trailing dot
      {delete_object("InternetGatewayDevice.Table.3."), 9005},
      {delete_object("InternetGatewayDevice."), 9005},
      {delete_object("InternetGatewayDevice.Fixed.1."), 9001},
      {delete_object("InternetGatewayDevice.Table.2.", std::string(33, 'k')), 9007},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.request);
    xmlroot.reset();
    ASSERT_EQ(call(process_delobj, c.request), 0);
    EXPECT_EQ(fault_code(), c.code) << response();
  }
  // The overlong key came with the name of a deletable instance, so zero device calls also show
  // that the key is checked before the device is asked to remove anything.
  EXPECT_EQ(dev->obj_calls, 0);
  EXPECT_NE(param_search("InternetGatewayDevice.Table.2.").obj, nullptr);

  // The device refuses: the instance stays. The device removes it but refuses the key: the
  // key's fault is answered.
  dev->obj_result = -1;
  xmlroot.reset();
  ASSERT_EQ(call(process_delobj, delete_object("InternetGatewayDevice.Table.2.")), 0);
  EXPECT_EQ(fault_code(), 9002);
  EXPECT_NE(param_search("InternetGatewayDevice.Table.2.").obj, nullptr);
  // Instance 2 is still there after the refusal, so the same request serves again. Now the removal
  // succeeds, and the device's -2 for the key becomes fault 9007.
  dev->obj_result = 0;
  dev->pk_result = -2;
  xmlroot.reset();
  ASSERT_EQ(call(process_delobj, delete_object("InternetGatewayDevice.Table.2.")), 0);
  EXPECT_EQ(fault_code(), 9007);
}

}  // namespace
