/*
 * Exercises the storage of parameter attributes, a notification level and an access list, which
 * live in the parameter tree, in a binary file and in a copy of that file in the store. The file
 * is a 4-byte count followed by 332-byte records, and the count decides how many records are
 * valid, not the file length. A test normally loads the tree, changes attributes through
 * handle_conf, then compares the file, the tree and the store. An entry is needed while a
 * parameter differs from its defaults, notification 0 and list "Subscriber". The tree and the two
 * configuration paths are globals, so the fixture sets the paths before a test and resets the tree
 * after it.
 */
#include "param_attri.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cfstore.h"
#include "init.h"
#include "logger.h"
#include "test_util.h"

namespace {

// The library path points nowhere, yet the tests expect init_object_tree to return 0 with this
// model. Object "0" under WANDevice is the template from which rows such as WANDevice.1. are made.
const char *kModel = R"(<!--Param.xml-->
<TR069><functions><lib name="/nonexistent/lib.so"/></functions><tree>
<obj name="InternetGatewayDevice" rw="0">
  <param name="Top" type="s" rw="2" dev_func="f"/>
  <obj name="WANDevice" rw="1" max="20">
    <obj name="0" rw="0">
      <param name="A" type="s" rw="2" dev_func="fa"/>
      <param name="B" type="u" rw="2" dev_func="fb"/>
    </obj>
  </obj>
</obj></tree></TR069>)";

// Builds one record as it lies in the file. The braces zero the fields first, so the unused tails
// of the text arrays hold no stray bytes when file_image copies the struct raw.
TR_param_attr entry(const std::string &name, int noti, const char *acl = "Subscriber") {
  TR_param_attr e {};
  snprintf(e.name, sizeof e.name, "%s", name.c_str());
  e.noti = noti;
  snprintf(e.access_list, sizeof e.access_list, "%s", acl);
  return e;
}

// The count is passed separately from the records so that a test can make them disagree, for
// example a count of 3 in front of two records. Both parts are written in the machine's own
// layout, as the code under test reads them.
std::string file_image(int count, const std::vector<TR_param_attr> &entries) {
  std::string s(reinterpret_cast<const char *>(&count), 4);
  for (const TR_param_attr &e : entries) s.append(reinterpret_cast<const char *>(&e), sizeof e);
  return s;
}

// The members depend on their order: dir is built first and destroyed last, so the directory
// outlives the store and the log that were set up in it.
class AttriTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedStore store{dir};
  ScopedLog scoped_log{dir};
  std::string path;

  void SetUp() override {
    path = dir.file("attri.conf");
    snprintf(attri_conf_path, sizeof attri_conf_path, "%s", path.c_str());
    snprintf(param_conf_path, sizeof param_conf_path, "%s", dir.file("param.xml").c_str());
    ASSERT_TRUE(scoped_log.ok());
  }
  void TearDown() override {
    reset_object_tree();
  }
  std::string log() { return read_file(dir.file("cpe.log")); }
  // Returns nothing when the read reports a negative length, which is how tests see that a piece
  // is absent. The result is cut to the length read, so zero bytes inside a piece survive; the
  // 4096-byte buffer leaves room to notice a piece longer than 1024.
  std::optional<std::string> item(unsigned csid) {
    int h = open_cfstore(0, 0);
    std::string buf(4096, '\0');
    int n = read_cfstore(h, csid, buf.data(), static_cast<int>(buf.size()), 0);
    close_cfstore(h);
    if (n < 0) return std::nullopt;
    buf.resize(n);
    return buf;
  }
  void put_item(unsigned csid, const std::string &v) {
    int h = open_cfstore(0, 0);
    write_cfstore(h, csid, v.data(), static_cast<int>(v.size()), 0);
    close_cfstore(h);
  }
  // Reads the entries back through the code under test and checks that the reported count equals
  // the number delivered. The count starts at -1 so that a value left unset cannot pass for an
  // empty file.
  std::vector<TR_param_attr> entries() {
    int count = -1;
    std::vector<TR_param_attr> all;
    EXPECT_EQ(read_attr_conf(ATTR_ALL, &count, &all), 0);
    EXPECT_EQ(count, static_cast<int>(all.size()));
    return all;
  }
  // The rows are added after init_object_tree, so entries for them that are already in the file
  // find no parameter during the start.
  void load_tree() {
    write_file(dir.file("param.xml"), kModel);
    ASSERT_EQ(init_object_tree(), 0) << log();
    tr_obj *wan = param_search("InternetGatewayDevice.WANDevice.").obj;
    // Row 11 is there because its path begins with the same characters as row 1; a prefix match
    // that ignored the closing dot would confuse the two.
    for (int n : {1, 2, 11}) ASSERT_EQ(add_object_tree(n, wan), 0);
  }
  // Sends one change through handle_conf, as a request would. Without a batch the file has been
  // updated when the call returns; with one, the file waits for commit. The name must exist in the
  // tree.
  int set_attr(const char *name, int noti_change, int noti, int acl_change, const char *acl,
               attr_batch *batch = nullptr) {
    TR_set_para_attr_struct req {};
    snprintf(req.name, sizeof req.name, "%s", name);
    req.NotificationChange = noti_change;
    req.Notification = noti;
    req.AccessListChange = acl_change;
    snprintf(req.AccessList, sizeof req.AccessList, "%s", acl);
    tr_param *p = param_search(name).param;
    EXPECT_NE(p, nullptr) << name;
    return handle_conf(name, p, &req, batch);
  }
};

TEST_F(AttriTest, FirstStartCreatesFourZeroBytesAndTheirStoreCopy) {
  // Creation writes just the first piece, so an item already stored under the next number has to
  // survive.
  put_item(ATTRI_STORE_CSID + 1, "stale");
  write_file(dir.file("param.xml"), kModel);
  ASSERT_EQ(init_object_tree(), 0) << log();
  // Four zero bytes are a count of 0 with no records after it.
  EXPECT_EQ(read_file(path), std::string(4, '\0'));
  EXPECT_EQ(item(ATTRI_STORE_CSID), std::string(4, '\0'));
  EXPECT_EQ(item(ATTRI_STORE_CSID + 1), "stale") << "no end mark at creation";
  EXPECT_NE(log().find("doesn't exit, create it\n"), std::string::npos);
  // A second start finds the file and leaves it alone.
  ASSERT_EQ(init_object_tree(), 0);
  EXPECT_NE(log().find("has been created.\n"), std::string::npos);
  EXPECT_EQ(read_file(path), std::string(4, '\0'));
}

TEST_F(AttriTest, NotificationChangesAddAndRemoveEntries) {
  load_tree();
  const char *a1 = "InternetGatewayDevice.WANDevice.1.A";
  ASSERT_EQ(set_attr(a1, 1, 2, 0, ""), 0);
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_STREQ(entries()[0].name, a1);
  EXPECT_EQ(entries()[0].noti, 2);
  // One entry makes 4 + 332 = 336 bytes, which fits in a single 1024-byte piece, so the first
  // store item equals the whole file.
  EXPECT_EQ(read_file(path).size(), 4 + 332u);
  EXPECT_EQ(item(ATTRI_STORE_CSID), read_file(path));

  // Passive: the entry changes in place.
  ASSERT_EQ(set_attr(a1, 1, 1, 0, ""), 0);
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_EQ(entries()[0].noti, 1);

  // Back to 0: one entry fewer in the count, the file keeps its length.
  ASSERT_EQ(set_attr(a1, 1, 0, 0, ""), 0);
  // The entry disappears because the count drops to 0, while its 332 bytes stay in the file as
  // unused space.
  EXPECT_TRUE(entries().empty());
  EXPECT_EQ(read_file(path).size(), 4 + 332u);
  EXPECT_EQ(param_search(a1).param->noti, 0);

  // Nothing to change: no entry, no rewrite.
  std::string before = read_file(path);
  ASSERT_EQ(set_attr(a1, 1, 0, 0, ""), 0);
  // The change flags decide: the notification 2 is ignored because its flag is 0, and the list is
  // set to the value it already has.
  ASSERT_EQ(set_attr(a1, 0, 2, 1, "Subscriber"), 0);
  ASSERT_EQ(set_attr(a1, 0, 2, 0, "ignored"), 0);
  EXPECT_EQ(read_file(path), before);
  EXPECT_EQ(param_search(a1).param->noti, 0) << "NotificationChange 0 leaves the notification";
}

TEST_F(AttriTest, AccessListChangesAreKept) {
  load_tree();
  const char *b2 = "InternetGatewayDevice.WANDevice.2.B";
  // An empty list differs from "Subscriber", so it needs an entry even though the notification is
  // still 0.
  ASSERT_EQ(set_attr(b2, 0, 0, 1, ""), 0);
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_STREQ(entries()[0].access_list, "");
  EXPECT_STREQ(param_search(b2).param->access_list, "");
  // Notification on and off again: the entry stays while the list differs from the default.
  ASSERT_EQ(set_attr(b2, 1, 2, 0, ""), 0);
  ASSERT_EQ(set_attr(b2, 1, 0, 0, ""), 0);
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_EQ(entries()[0].noti, 0);
  EXPECT_STREQ(entries()[0].access_list, "");
  // An overlong list is cut to the 65 characters the parameter holds.
  std::string longacl(67, 'x');
  ASSERT_EQ(set_attr(b2, 0, 0, 1, longacl.c_str()), 0);
  EXPECT_EQ(std::string(entries()[0].access_list), std::string(65, 'x'));
  EXPECT_EQ(std::string(param_search(b2).param->access_list), std::string(65, 'x'));
}

TEST_F(AttriTest, AppendAfterRemovalKeepsEveryEntry) {
  load_tree();
  const char *names[] = {"InternetGatewayDevice.WANDevice.1.A", "InternetGatewayDevice.WANDevice.1.B",
                         "InternetGatewayDevice.WANDevice.2.A"};
  ASSERT_EQ(set_attr(names[0], 1, 2, 0, ""), 0);
  ASSERT_EQ(set_attr(names[1], 1, 1, 0, ""), 0);
  ASSERT_EQ(set_attr(names[0], 1, 0, 0, ""), 0);  // leaves a stale record past the count
  // The append has to go by the count, not by the file length. The file is 4 + 2 * 332 = 668 bytes
  // long but holds one valid entry, so the new record belongs in slot 1. Written at the end, it
  // would lie beyond the new count of 2, and the stale record would be read in its place.
  ASSERT_EQ(set_attr(names[2], 1, 2, 0, ""), 0);
  std::vector<TR_param_attr> all = entries();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_STREQ(all[0].name, names[1]);
  EXPECT_STREQ(all[1].name, names[2]);
  // A found name gives its index, counted from 0, and -2 means that the file was read but has no
  // such entry. A file that cannot be read gives -1 instead.
  EXPECT_EQ(param_in_attri_conf(names[2]), 1);
  EXPECT_EQ(param_in_attri_conf(names[0]), -2);
}

// A request's changes gathered in a batch leave the same entries, in the same order, as the
// same changes made one at a time, and the batch replaces the file once.
TEST_F(AttriTest, BatchLeavesWhatSingleChangesLeave) {
  struct step {
    const char *name;
    int noti_change, noti, acl_change;
    const char *acl;
  };
  const std::string w = "InternetGatewayDevice.WANDevice.";
  // The steps mix the cases that affect order: 1.B is removed and appended again, so it ends up
  // last, and 2.B goes back to notification 0 but stays because its list is empty. Setting 11.A to
  // 0 removes one of its two records.
  const std::vector<step> steps = {
      {"1.A", 1, 2, 0, ""}, {"1.B", 1, 1, 0, ""},  {"2.A", 1, 2, 0, ""}, {"1.A", 1, 1, 0, ""},
      {"1.B", 1, 0, 0, ""}, {"1.B", 1, 2, 0, ""},  {"2.A", 0, 0, 1, ""}, {"11.A", 1, 0, 0, ""},
      {"2.B", 1, 2, 0, ""}, {"2.B", 1, 0, 0, ""},
  };
  // Found in the file at start: a damaged one repeats an entry.
  const std::vector<TR_param_attr> start = {entry(w + "11.A", 2), entry(w + "2.B", 1, ""),
                                            entry(w + "11.A", 1)};
  std::vector<TR_param_attr> single, batched;
  // Inside the lambda, batched is the flag and hides the vector of the same name. Both runs begin
  // from the same file and tree, so a difference in the result can come just from the batching.
  auto run = [&](bool batched, std::vector<TR_param_attr> &out) {
    reset_object_tree();
    // The tree is loaded over an empty file, and the damaged one is put in place afterwards. The
    // rows do not exist during the start, so the loop below copies the attributes into the tree by
    // hand.
    write_file(path, file_image(0, {}));
    load_tree();
    write_file(path, file_image(3, start));
    for (const TR_param_attr &e : {start[1], start[0]}) {  // the first of the two 11.A counts
      tr_param *p = param_search(e.name).param;
      ASSERT_NE(p, nullptr);
      p->noti = e.noti;
      snprintf(p->access_list, sizeof p->access_list, "%s", e.access_list);
    }
    attr_batch batch;
    for (const step &s : steps)
      EXPECT_EQ(set_attr((w + s.name).c_str(), s.noti_change, s.noti, s.acl_change, s.acl,
                         batched ? &batch : nullptr), 0) << s.name;
    // The inode number tells a replacement from a rewrite in place: a new file moved over the old
    // one has a different number.
    struct stat before {};
    stat(path.c_str(), &before);
    if (batched) {
      EXPECT_EQ(read_file(path), file_image(3, start)) << "nothing written before commit";
    }
    // In the single run nothing was gathered, so this also checks that committing an empty batch
    // succeeds.
    EXPECT_EQ(batch.commit(), 0);
    struct stat after {};
    stat(path.c_str(), &after);
    if (batched) {
      EXPECT_NE(before.st_ino, after.st_ino) << "replaced whole";
    }
    // Five entries take 4 + 5 * 332 = 1664 bytes, more than one piece, so the comparison stops at
    // the first 1024.
    EXPECT_EQ(item(ATTRI_STORE_CSID), read_file(path).substr(0, 1024));
    out = entries();
  };
  run(false, single);
  run(true, batched);
  ASSERT_EQ(single.size(), batched.size());
  for (size_t i = 0; i < single.size(); ++i) {
    EXPECT_STREQ(single[i].name, batched[i].name) << i;
    EXPECT_EQ(single[i].noti, batched[i].noti) << single[i].name;
    EXPECT_STREQ(single[i].access_list, batched[i].access_list) << single[i].name;
  }
  // One entry each for 1.A, 1.B, 2.A and 2.B, plus the 11.A record that is left.
  EXPECT_EQ(single.size(), 5u);

  // A batch without changes writes nothing.
  std::string before = read_file(path);
  attr_batch idle;
  // The last run left 1.A at notification 1, so asking for 1 again is no change.
  EXPECT_EQ(set_attr((w + "1.A").c_str(), 1, 1, 0, "", &idle), 0);
  EXPECT_EQ(idle.commit(), 0);
  EXPECT_EQ(read_file(path), before);
}

TEST_F(AttriTest, DeletingAnInstanceRemovesOnlyItsEntries) {
  load_tree();
  const char *names[] = {"InternetGatewayDevice.WANDevice.1.A", "InternetGatewayDevice.WANDevice.11.A",
                         "InternetGatewayDevice.WANDevice.1.B", "InternetGatewayDevice.Top",
                         "InternetGatewayDevice.WANDevice.2.B"};
  // Five entries make 1664 bytes, so the store holds two pieces before the deletion. The three
  // that remain take 1000 bytes, one piece, and the second has to go.
  for (const char *n : names) ASSERT_EQ(set_attr(n, 1, 2, 0, ""), 0);
  put_item(ATTRI_STORE_CSID + 5, "old");
  tr_obj *one = param_search("InternetGatewayDevice.WANDevice.1.").obj;
  ASSERT_EQ(del_attri_conf("InternetGatewayDevice.WANDevice.1.", one), 0);
  std::vector<TR_param_attr> all = entries();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_STREQ(all[0].name, names[1]);
  EXPECT_STREQ(all[1].name, names[3]);
  EXPECT_STREQ(all[2].name, names[4]);
  EXPECT_EQ(read_file(path).size(), 4 + 3 * 332u) << "the file is rewritten to its new length";
  EXPECT_EQ(item(ATTRI_STORE_CSID), read_file(path));
  EXPECT_FALSE(item(ATTRI_STORE_CSID + 1)) << "end mark";
  // Nothing below an instance: the file stays as it is.
  std::string before = read_file(path);
  ASSERT_EQ(del_attri_conf("InternetGatewayDevice.WANDevice.2.", nullptr), 0);
  ASSERT_EQ(del_attri_conf("InternetGatewayDevice.WANDevice.7.", nullptr), 0);
  // Three entries were left and 2.B belongs to row 2, so two remain; row 7 has none to remove.
  EXPECT_EQ(entries().size(), 1u + 1u);
  EXPECT_NE(log().find("doesn't need delete any path"), std::string::npos);
}

TEST_F(AttriTest, StoreCopyIsCutInto1024BytePiecesWithAnEndMark) {
  struct Case {
    size_t size;
    std::vector<size_t> pieces;
  } cases[] = {{2000, {1024, 976}}, {1024, {1024}}, {4, {4}}, {2049, {1024, 1024, 1}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    // Four old items are one more than the longest case needs, so even 2049 bytes, cut into 1024,
    // 1024 and 1, leave an old item where the end mark belongs.
    for (unsigned k = 0; k < 4; ++k) put_item(ATTRI_STORE_CSID + k, "previous");
    std::string data(c.size, '\0');
    // These bytes are no valid count with records, and the copy must still succeed: it works on
    // raw bytes and does not parse the file.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    write_file(path, data);
    ASSERT_EQ(attri_conf_to_store(), 0);
    size_t off = 0;
    for (size_t k = 0; k < c.pieces.size(); ++k) {
      EXPECT_EQ(item(ATTRI_STORE_CSID + k), data.substr(off, c.pieces[k]));
      off += c.pieces[k];
    }
    EXPECT_FALSE(item(ATTRI_STORE_CSID + c.pieces.size()));
  }
  unlink(path.c_str());
  EXPECT_EQ(attri_conf_to_store(), -1);
  EXPECT_NE(log().find("  CSID\n"), std::string::npos);
}

TEST_F(AttriTest, DamagedFilesAreRefusedAndLeftAsTheyAre) {
  TR_param_attr e = entry("InternetGatewayDevice.Top", 2);
  std::string one = file_image(1, {e});
  // The truncated case promises one record but has 100 of its 332 bytes. The huge count would mean
  // about 713 GB of records, and the expected message shows that the refusal comes from the
  // records running out.
  struct Case {
    const char *what;
    std::string data;
    const char *log;
  } cases[] = {
      {"empty", "", "Can not read the number of attributes form the config file\n"},
      {"short count", std::string(3, '\0'), "Can not read the number of attributes form the config file\n"},
      {"truncated mid-record", one.substr(0, 4 + 100), "Can not read attribute form attr_conf\n"},
      {"count beyond the records", file_image(3, {e, e}), "Can not read attribute form attr_conf\n"},
      {"negative count", file_image(-1, {e}), "Can not read the number of attributes form the config file\n"},
      {"huge count", file_image(0x7fffffff, {e}), "Can not read attribute form attr_conf\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    write_file(path, c.data);
    // Recognisable starting values: after a failed read, the count must still be 99 and the vector
    // must still have its one element.
    int count = 99;
    std::vector<TR_param_attr> all(1);
    EXPECT_EQ(read_attr_conf(ATTR_ALL, &count, &all), -1);
    EXPECT_EQ(count, 99);
    EXPECT_EQ(all.size(), 1u) << "nothing is kept";
    EXPECT_NE(log().find(c.log), std::string::npos);
    EXPECT_EQ(param_in_attri_conf("InternetGatewayDevice.Top"), -1);
    EXPECT_EQ(edit_attri_conf(ATTR_APPEND, &e, 0), -1);
    EXPECT_EQ(read_file(path), c.data);
    // The start fails on it without touching it.
    write_file(dir.file("param.xml"), kModel);
    EXPECT_EQ(init_object_tree(), -1);
    EXPECT_EQ(read_file(path), c.data);
  }
  unlink(path.c_str());
  int count = 0;
  EXPECT_EQ(read_attr_conf(ATTR_COUNT_ONLY, &count, nullptr), -1);
  EXPECT_NE(log().find("open attr_conf file failed\n"), std::string::npos);
}

TEST_F(AttriTest, EntriesAreLaidOverTheTreeAtStart) {
  // Both entries name the same parameter and are applied in file order, so the later one wins. The
  // extra bytes after the second record lie beyond the count and do no harm.
  write_file(path, file_image(2, {entry("InternetGatewayDevice.Top", 2, "Custom"),
                                   entry("InternetGatewayDevice.Top", 1, "")}) + "trailing");
  write_file(dir.file("param.xml"), kModel);
  ASSERT_EQ(init_object_tree(), 0) << log();
  const tr_param *top = param_search("InternetGatewayDevice.Top").param;
  EXPECT_EQ(top->noti, 1);
  EXPECT_STREQ(top->access_list, "");

  // An entry naming a parameter the tree does not have (a row gone, the other model's root) is
  // passed over, and kept for when the parameter is back; the others still apply.
  std::string missing = file_image(2, {entry("InternetGatewayDevice.WANDevice.1.A", 2),
                                       entry("InternetGatewayDevice.Top", 2, "Subscriber")});
  write_file(path, missing);
  ASSERT_EQ(init_object_tree(), 0) << log();
  EXPECT_NE(log().find("Do not find match parameter"), std::string::npos);
  EXPECT_EQ(param_search("InternetGatewayDevice.Top").param->noti, 2);
  EXPECT_EQ(read_file(path), missing);
}

TEST_F(AttriTest, EditOperationsCheckTheirArguments) {
  write_file(path, file_image(1, {entry("InternetGatewayDevice.Top", 2)}));
  std::string before = read_file(path);
  TR_param_attr e = entry("X", 1);
  EXPECT_EQ(edit_attri_conf(7, &e, 0), -1);
  EXPECT_NE(log().find("Invalid operation!\n"), std::string::npos);
  // The file has one entry, so 0 is the sole valid index; 1, just past the end, is refused like -1
  // and 3. Removal needs no entry, hence the null pointer.
  EXPECT_EQ(edit_attri_conf(ATTR_REMOVE, nullptr, 1), -1);
  EXPECT_EQ(edit_attri_conf(ATTR_REMOVE, nullptr, -1), -1);
  EXPECT_EQ(edit_attri_conf(ATTR_CHANGE, &e, 3), -1);
  EXPECT_EQ(read_file(path), before);
  ASSERT_EQ(edit_attri_conf(ATTR_CHANGE, &e, 0), 0);
  EXPECT_STREQ(entries()[0].name, "InternetGatewayDevice.Top") << "a change keeps the name";
  EXPECT_EQ(entries()[0].noti, 1);
}

}  // namespace
