#include "transfer_methods.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cpe_req_list.h"
#include "dl_conf.h"
#include "methods_fixture.h"

namespace {

std::string download_xml(const std::string &type, const std::string &url, const std::string &size,
                         const std::string &delay, const std::string &extra = "") {
  return "<cwmp:Download><CommandKey>key-1</CommandKey><FileType>" + type + "</FileType><URL>" +
         url + "</URL><Username>u</Username><Password>pw</Password><FileSize>" + size +
         "</FileSize><TargetFileName>fw.bin</TargetFileName><DelaySeconds>" + delay +
         "</DelaySeconds><SuccessURL></SuccessURL><FailureURL></FailureURL>" + extra +
         "</cwmp:Download>";
}

class TransferMethodsTest : public MethodsTest {
 protected:
  void SetUp() override {
    MethodsTest::SetUp();
    snprintf(dl_conf_path, sizeof dl_conf_path, "%s", dir.file("dl.conf").c_str());
    snprintf(task_conf_path, sizeof task_conf_path, "%s", dir.file("tasklist_conf.conf").c_str());
    init_request();
  }
  void TearDown() override {
    init_request();
    MethodsTest::TearDown();
  }
};

TEST_F(TransferMethodsTest, DownloadsRefusedAtOnce) {
  const std::string url = "http://127.0.0.1:9/fw.bin";
  struct Case {
    const char *name;
    std::string request;
    int code;
  } cases[] = {
      {"file type outside the three", download_xml("4 Tone File", url, "1000", "0"), 9003},
      {"bare 4", download_xml("4", url, "10", "0"), 9003},
      {"user info in the URL", download_xml("1", "http://me:secret@127.0.0.1/fw", "1000", "0"), 9003},
      {"URL longer than its field", download_xml("1", "http://h/" + std::string(250, 'a'), "1000", "0"), 9003},
      {"FileSize not a number", download_xml("1", url, "12x", "0"), 9003},
      {"negative DelaySeconds", download_xml("1", url, "1000", "-1"), 9003},
      // At once (under 100 bytes and 10 seconds): refused before anything is fetched.
      {"FileSize 0", download_xml("3 Vendor Configuration File", url, "0", "0"), 9002},
      {"https", download_xml("1", "https://127.0.0.1/fw", "50", "9"), 9002},
  };
  for (const Case &c : cases) {
    xmlroot.reset();
    ASSERT_EQ(call(process_dl, c.request), 0) << c.name;
    EXPECT_EQ(fault_code(), c.code) << c.name;
    EXPECT_TRUE(schema_valid(response())) << c.name;
    EXPECT_TRUE(tasks().empty()) << c.name;
  }
  EXPECT_FALSE(file_exists(dl_conf_path));
  EXPECT_EQ(read_file(dir.file("cpe.log")).find("secret"), std::string::npos);
}

TEST_F(TransferMethodsTest, DeferredDownloadAnswersStatusOneAndKeepsTheArguments) {
  for (auto [size, delay] : {std::pair{"100", "0"}, std::pair{"99", "10"}}) {
    init_task_list();
    xmlroot.reset();
    ASSERT_EQ(call(process_dl, download_xml("2", "http://127.0.0.1:9/w", size, delay)), 0);
    std::string r = response();
    EXPECT_NE(r.find("<Status>1</Status>"), std::string::npos) << r;
    EXPECT_NE(r.find("<StartTime>0001-01-01T00:00:00Z</StartTime>"), std::string::npos) << r;
    EXPECT_NE(r.find("<CompleteTime>0001-01-01T00:00:00Z</CompleteTime>"), std::string::npos);
    EXPECT_TRUE(schema_valid(r)) << r;
    EXPECT_EQ(tasks(), std::vector<std::string>{"trf_download"});
    EXPECT_EQ(download_at_once_flag, 0);
  }
  TR_download stored{};
  ASSERT_EQ(flag_dl_conf(dl_conf_path), 0);
  ASSERT_EQ(read_dl_conf(dl_conf_path, &stored, sizeof stored), 0);
  EXPECT_STREQ(stored.command_key, "key-1");
  EXPECT_STREQ(stored.url, "http://127.0.0.1:9/w");
  EXPECT_STREQ(stored.password, "pw");
  EXPECT_STREQ(stored.target_file_name, "fw.bin");
  EXPECT_EQ(stored.file_size, 99u);
  EXPECT_EQ(stored.delay_seconds, 10u);
}

TEST_F(TransferMethodsTest, ASecondTransferWaitsForTheFirst) {
  const std::string dl = download_xml("1", "http://127.0.0.1:9/fw", "1000", "0");
  const std::string ul =
      "<cwmp:Upload><CommandKey>u</CommandKey><FileType>2 Vendor Log File</FileType>"
      "<URL>http://127.0.0.1:9/up</URL><Username></Username><Password></Password>"
      "<DelaySeconds>0</DelaySeconds></cwmp:Upload>";
  ASSERT_EQ(call(process_dl, dl), 0);
  EXPECT_EQ(fault_code(), 0);
  ASSERT_EQ(call(process_ul, ul), 0);
  EXPECT_EQ(fault_code(), 0);
  for (auto [handler, xml] : {std::pair{&process_dl, dl}, std::pair{&process_ul, ul}}) {
    xmlroot.reset();
    ASSERT_EQ(call(handler, xml), 0);
    EXPECT_EQ(fault_code(), 9004);
  }
  // A result still waiting for the ACS holds off new transfers too.
  init_task_list();
  ASSERT_EQ(add_req("TransferComplete", std::make_unique<transfer_complete>()), 0);
  for (auto [handler, xml] : {std::pair{&process_dl, dl}, std::pair{&process_ul, ul}}) {
    xmlroot.reset();
    ASSERT_EQ(call(handler, xml), 0);
    EXPECT_EQ(fault_code(), 9004);
  }
  EXPECT_TRUE(tasks().empty());
}

TEST_F(TransferMethodsTest, UploadTypesAndAnswer) {
  struct Case {
    const char *type;
    int code;
  } cases[] = {{"1 Vendor Configuration File", 0}, {"2 Vendor Log File", 0}, {"1", 9003},
               {"3 Vendor Configuration File", 9003}, {"", 9003}};
  for (const Case &c : cases) {
    init_task_list();
    xmlroot.reset();
    std::string xml = std::string("<cwmp:Upload><CommandKey>k</CommandKey><FileType>") + c.type +
                      "</FileType><URL>http://127.0.0.1:9/up</URL><DelaySeconds>5</DelaySeconds>"
                      "</cwmp:Upload>";
    ASSERT_EQ(call(process_ul, xml), 0) << c.type;
    EXPECT_EQ(fault_code(), c.code) << c.type;
    std::string r = response();
    EXPECT_TRUE(schema_valid(r)) << r;
    if (c.code == 0) {
      EXPECT_NE(r.find("<Status>1</Status>"), std::string::npos) << r;
      EXPECT_NE(r.find("<StartTime>0001-01-01T00:00:00Z</StartTime>"), std::string::npos) << r;
      EXPECT_EQ(tasks(), std::vector<std::string>{"trf_upload"});
    } else {
      EXPECT_TRUE(tasks().empty());
    }
  }
}

}  // namespace
