// Pure parts of diskprep: size arithmetic, swap sizes, name checks and the partition survey; and
// the mounted-partition check against this process's mount table.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "mounts.h"
#include "names.h"
#include "sizes.h"
#include "survey.h"

using namespace diskprep;

TEST(CapacityScale, Table) {
    struct Case { uint64_t a, b, want; } cases[] = {
        {0, 4096, 0},
        {1000, 4096, 4000},                 // b > 1024: a * (b / 1024)
        {3, 1000, 2},                       // both small: (a * b) / 1024
        {5000, 512, 2048},                  // a > 1024: b * (a / 1024) = 512 * 4
        {1024, 1024, 1024},
        {0xFFFFFFFFull, 4096, 0xFFFFFFFFull * 4},  // beyond 32 bits
        {1ull << 40, 65536, (1ull << 40) * 64},
    };
    for (const auto &c : cases)
        EXPECT_EQ(capacity_scale(c.a, c.b), c.want) << c.a << " x " << c.b;
}

TEST(SwapSize, FromCapacityText) {
    struct Case { const char *text; int mib; } cases[] = {
        {"", 0},        {"0", 0},         {"32768", 0},     {"33791", 0},
        {"33792", 256}, {"102400", 256},  {"103423", 256},  {"103424", 512},
        {"999999999999", 512},            {"abc", 0},       {"-50000", 0},
        {" 40000", 256}, {"40000kB", 256}, {"99999999999999999999999", 512},
    };
    for (const auto &c : cases)
        EXPECT_EQ(swap_size_for_capacity(capacity_from_text(c.text)), c.mib) << c.text;
}

TEST(Names, DiskAndEntry) {
    struct Case { const char *name; bool disk, entry; const char *of; int number; } cases[] = {
        {"sda", true, true, "sda", 0},     {"sdz", true, true, "sdz", 0},
        {"sdb1", false, true, "sdb", 1},   {"sdb9", false, true, "sdb", 9},
        {"sdb10", false, true, "sdb", 10}, {"sdb15", false, true, "sdb", 15},
        {"sdb16", false, false, "", 0},    {"sdb0", false, false, "", 0},
        {"sdb01", false, false, "", 0},    {"sdb123", false, false, "", 0},
        {"sd", false, false, "", 0},       {"", false, false, "", 0},
        {"hda", false, false, "", 0},      {"sdA", false, false, "", 0},
        {"sdbb", false, false, "", 0},     {"sd;", false, false, "", 0},
        {"sdb;r", false, false, "", 0},    {"sdb 1", false, false, "", 0},
        {"../a", false, false, "", 0},     {"sdb1\n", false, false, "", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(valid_disk_name(c.name), c.disk) << c.name;
        EXPECT_EQ(valid_entry_name(c.name), c.entry) << c.name;
        if (c.entry) {
            EXPECT_EQ(entry_disk(c.name), c.of);
            EXPECT_EQ(entry_partition(c.name), c.number);
        }
    }
}

namespace {

const char *kPartitions =
    "major minor  #blocks  name\n"
    "\n"
    " 254        0  262144000 vda\n"
    "   8       16    1048576 sdb\n"
    "   8       17     524288 sdb1\n"
    "   8       18     262144 sdb2\n"
    "   8       20     262144 sdb4\n"
    "   8       32    1048576 sdc\n"
    "   8       33     786432 sdc1\n"
    "   8       34     262144 sdc2\n"
    "   8       48    1048576 sdd\n"
    "   8       49    1048576 sdd1\n"
    "   8       64    1048576 sde\n"
    "   8       65      10000 sde1\n"
    "   8       74      10000 sde10\n"
    "   8       80    1048576 sdf\n";

const char *kListing =
    "Disk /dev/sdb: 1 GiB, 1073741824 bytes, 2097152 sectors\n"
    "Device     Boot   Start     End Sectors  Size Id Type\n"
    "/dev/sdb1          2048 1050623 1048576  512M 83 Linux\n"
    "/dev/sdb2       1050624 1574911  524288  256M 83 Linux\n"
    "/dev/sdb4       1574912 2097151  522240  255M 82 Linux swap / Solaris\n"
    "\n"
    "Disk /dev/sdc: 1 GiB, 1073741824 bytes, 2097152 sectors\n"
    "/dev/sdc1          2048 1574911 1572864  768M 83 Linux\n"
    "/dev/sdc2       1574912 2097151  522240  255M 82 Linux swap / Solaris\n"
    "Disk /dev/sdd: 1 GiB, 1073741824 bytes, 2097152 sectors\n"
    "/dev/sdd1          2048 2097151 2095104 1023M 83 Linux\n";

}  // namespace

TEST(Survey, CannedTexts) {
    struct Case { const char *disk; int count; int decision; const char *flags; } cases[] = {
        // two data partitions and a swap partition: several partitions
        {"sdb", 3, 1, "124"},
        // data plus swap partition: single, and sdb's swap line does not count here
        {"sdc", 2, 0, "12"},
        {"sdd", 2, 0, "1"},
        // partition 10 counts but cannot be flagged
        {"sde", 3, 1, "1"},
        // a blank disk
        {"sdf", 1, 0, ""},
        // a disk that is not there
        {"sdg", 0, 0, ""},
    };
    for (const auto &c : cases) {
        SurveyResult r = survey_texts(c.disk, kPartitions, kListing);
        EXPECT_EQ(r.count, c.count) << c.disk;
        EXPECT_EQ(survey_decision(r), c.decision) << c.disk;
        std::string flags;
        for (int i = 0; i < 10; ++i)
            if (r.nodes[static_cast<size_t>(i)])
                flags += static_cast<char>('0' + i);
        EXPECT_EQ(flags, c.flags) << c.disk;
    }
}

TEST(Survey, OwnNames) {
    int n = -5;
    EXPECT_TRUE(own_name("sdb", "sdb", &n));
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(own_name("sdb", "sdb12", &n));
    EXPECT_EQ(n, 12);
    EXPECT_FALSE(own_name("sdb", "sdba", &n));
    EXPECT_FALSE(own_name("sdb", "sdb1x", &n));
    EXPECT_FALSE(own_name("sdb", "sd", &n));
    EXPECT_FALSE(own_name("", "sdb", &n));
    EXPECT_TRUE(own_name("sdb", "sdb99999999999999", &n));
    EXPECT_EQ(n, -1);
}

TEST(Survey, TruncatedAndOddInput) {
    // no final line feed, tabs, an overlong line, lines without a name field
    std::string parts = "major minor\n\n 8 16 1048576\tsdb\n 8 17 5 sdb1\n   8\n" +
                        std::string(4000, 'x') + " sdb2\n 8 18 5 sdb2";
    SurveyResult r = survey_texts("sdb", parts, "/dev/sdb2 swap");
    EXPECT_EQ(r.count, 2);
    EXPECT_EQ(r.nodes[1], 1);
    EXPECT_EQ(r.nodes[2], 1);
}

// A partition node whose device number is that of a mounted file system makes its disk mounted,
// even when sysfs does not show the partition inside the disk (another driver presents it).
TEST(Mounted, PartitionNodesByDeviceNumber) {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    unsigned maj = 0, min = 0;
    bool have = false;
    while (!have && std::getline(in, line)) {
        char field[64] = {};
        have = std::sscanf(line.c_str(), "%*s %*s %63s", field) == 1 && std::sscanf(field, "%u:%u", &maj, &min) == 2;
    }
    ASSERT_TRUE(have);
    char tmpl[] = "/tmp/diskprep-nodes-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    std::string disk = dir + "/sdq";
    // A disk number no mount uses (the last loop minor), and its third partition's node naming
    // the mounted file system.
    if (mknod(disk.c_str(), S_IFBLK | 0600, makedev(7, 1048575)) != 0) {
        std::filesystem::remove_all(dir);
        GTEST_SKIP() << "making device nodes needs root";
    }
    EXPECT_FALSE(device_mounted(disk, true));
    ASSERT_EQ(mknod((disk + "3").c_str(), S_IFBLK | 0600, makedev(maj, min)), 0);
    EXPECT_TRUE(device_mounted(disk, true));
    EXPECT_FALSE(device_mounted(disk, false)) << "the disk itself is not mounted";
    EXPECT_TRUE(device_mounted(disk + "3", false));
    std::filesystem::remove_all(dir);
}
