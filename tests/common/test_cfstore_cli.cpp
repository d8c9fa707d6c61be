// Tests of the cfstore tool, run as a user runs it.
#include "cfstore.h"
#include "cfstore_test_util.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace cfs_test;

namespace {

// What one run of the tool left behind. The tests tell four exit codes apart: 0 for success, 1 for
// an item that is not there, 2 for bad input and 3 for a store that cannot be used.
struct Result {
    int code;
    std::string out, err;
};

// Fixture behind every test here. gtest builds a new object for each test, so each one starts with
// its own store. Tests seed or inspect that store with the helpers put() and get() and act on it
// through run(), so a mistake the tool makes both in writing and in reading back cannot cancel
// itself out.
class Cli : public ::testing::Test {
protected:
    // Runs the tool with `args` and `input` on stdin; CFSTORE_PATH is the
    // test's store unless the test pointed it elsewhere.
    Result run(const std::vector<std::string> &args, const std::string &input = "") {
        // Plain files rather than pipes: the child can print any amount without blocking on a full
        // pipe, and the parent can simply wait for it before reading. They share the directory
        // with the store, so a test must not use these three names itself.
        const std::string in = store.dir() + "/stdin", out = store.dir() + "/stdout", err = store.dir() + "/stderr";
        write_file(in, input);
        pid_t pid = fork();
        if (pid == 0) {
            // The array order matters: index 0, 1 and 2 are the descriptor numbers that the loop
            // below assigns as stdin, stdout and stderr.
            int fds[3] = {open(in.c_str(), O_RDONLY), open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
                          open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)};
            for (int i = 0; i < 3; ++i)
                dup2(fds[i], i);
            // argv[0] is the program path by convention. execv takes non-const pointers but does
            // not change the strings, so the casts are harmless, and `args` outlives the call in
            // the child's copy of memory.
            std::vector<char *> argv{const_cast<char *>(CFSTORE_CLI_PATH)};
            for (const auto &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            // execv finds the end of the list by this null pointer.
            argv.push_back(nullptr);
            execv(CFSTORE_CLI_PATH, argv.data());
            // Reached only when execv failed. 127 differs from every code the tests expect, so a
            // missing binary shows up as a failure. _exit rather than exit keeps the child from
            // running the test program's exit handlers and flushing its copied output buffers.
            _exit(127);
        }
        // Braced initialisers are evaluated left to right, so the wait finishes before either
        // output file is read. With the calls in another order the files could still be
        // incomplete.
        Result r{wait_child(pid), read_file(out), read_file(err)};
        std::filesystem::remove(in);
        std::filesystem::remove(out);
        std::filesystem::remove(err);
        return r;
    }

    // Used as the check that nothing was written: a store without items must dump successfully and
    // print nothing.
    Result dump() { return run({"dump"}); }

    // Tests may call use() to switch to another database file in the middle of a test; later runs
    // and helper calls then work on that one.
    TempStore store;
};

// Copies the number in the machine's own byte order, which is the order u32 items must have in the
// store. On a little-endian machine 86400 (0x00015180) becomes 80 51 01 00.
Bytes u32_bytes(std::uint32_t v) {
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

// ---- set and get, per type ----

struct TypeCase {
    // Becomes part of the gtest name, so it must be unique within the list and hold only letters,
    // digits and underscores.
    const char *name;
    const char *type;
    // Passed as a single argument with no shell in between, so blanks and empty strings reach the
    // tool unchanged.
    const char *input;
    Bytes stored;
    const char *shown;  // what get prints (without the line feed)
};

class CliTypes : public Cli, public ::testing::WithParamInterface<TypeCase> {};

// Checks the stored bytes and the printed form separately. `--as` follows the operands in the
// first run and precedes the command in the second, so both positions are covered.
TEST_P(CliTypes, SetStoresTheBytesAndGetShowsThem) {
    const auto &c = GetParam();
    Result set = run({"set", "0x00300021", c.input, "--as", c.type});
    ASSERT_EQ(set.code, 0) << set.err;
    // get() yields nullopt for an absent item, so for the two empty cases this also proves that an
    // item of length zero exists.
    EXPECT_EQ(get(0x00300021), c.stored);
    Result got = run({"--as", c.type, "get", "3145761"});  // the same CSID in decimal
    ASSERT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(got.out, std::string(c.shown) + "\n");
}

// Several inputs come back in a normal form: 0xFFFFFFFF prints as 4294967295, and MAC addresses
// print in lower case with colons whatever the input used.
INSTANTIATE_TEST_SUITE_P(
    Types, CliTypes,
    ::testing::Values(TypeCase{"text", "text", "http://127.0.0.1:7547/acs", bytes("http://127.0.0.1:7547/acs"),
                               "http://127.0.0.1:7547/acs"},
                      TypeCase{"text_with_blanks", "text", "  two  spaces ", bytes("  two  spaces "), "  two  spaces "},
                      TypeCase{"empty_text", "text", "", Bytes{}, ""},
                      TypeCase{"u32_decimal", "u32", "86400", u32_bytes(86400), "86400"},
                      TypeCase{"u32_hex", "u32", "0xFFFFFFFF", u32_bytes(0xFFFFFFFF), "4294967295"},
                      TypeCase{"u32_zero", "u32", "0", u32_bytes(0), "0"},
                      TypeCase{"ip", "ip", "192.168.1.1", Bytes{192, 168, 1, 1}, "192.168.1.1"},
                      TypeCase{"ip_mask", "ip", "255.255.255.0", Bytes{255, 255, 255, 0}, "255.255.255.0"},
                      TypeCase{"mac_colons", "mac", "02:10:18:AB:cd:0F", Bytes{2, 0x10, 0x18, 0xab, 0xcd, 0x0f},
                               "02:10:18:ab:cd:0f"},
                      TypeCase{"mac_dashes", "mac", "02-00-00-00-00-01", Bytes{2, 0, 0, 0, 0, 1}, "02:00:00:00:00:01"},
                      TypeCase{"hex", "hex", "00FF1000", Bytes{0, 0xff, 0x10, 0}, "00ff1000"},
                      TypeCase{"empty_hex", "hex", "", Bytes{}, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- bad input: exit 2, a message naming the problem, nothing written ----

struct BadInputCase {
    const char *name;
    // The whole command line after the program name; empty for the case that gives no command.
    std::vector<std::string> args;
    const char *message;
};

class CliBadInput : public Cli, public ::testing::WithParamInterface<BadInputCase> {};

// The store starts empty, so an empty dump afterwards proves that the refused command left no item
// behind.
TEST_P(CliBadInput, IsRefusedAndWritesNothing) {
    Result r = run(GetParam().args);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    Result d = dump();
    EXPECT_EQ(d.code, 0) << d.err;
    EXPECT_EQ(d.out, "");
}

// 4294967296 is 2^32, one more than a CSID or a u32 can hold. The operands -1 must reach the CSID
// and number checks instead of being taken for unknown options. Three-part addresses and leading
// zeros are refused here, although the C library's inet_aton accepts both.
INSTANTIATE_TEST_SUITE_P(
    Inputs, CliBadInput,
    ::testing::Values(
        BadInputCase{"csid_word", {"set", "acs", "x"}, "bad CSID \"acs\""},
        BadInputCase{"csid_too_big", {"set", "0x100000000", "x"}, "bad CSID"},
        BadInputCase{"csid_decimal_too_big", {"set", "4294967296", "x"}, "bad CSID"},
        BadInputCase{"csid_negative", {"set", "-1", "x"}, "bad CSID"},
        BadInputCase{"csid_bare_0x", {"set", "0x", "x"}, "bad CSID"},
        BadInputCase{"u32_negative", {"set", "1", "-1", "--as", "u32"}, "bad number"},
        BadInputCase{"u32_plus", {"set", "1", "+1", "--as", "u32"}, "bad number"},
        BadInputCase{"u32_too_big", {"set", "1", "4294967296", "--as", "u32"}, "bad number"},
        BadInputCase{"u32_junk", {"set", "1", "12x", "--as", "u32"}, "bad number"},
        BadInputCase{"u32_blank", {"set", "1", " 12", "--as", "u32"}, "bad number"},
        BadInputCase{"u32_empty", {"set", "1", "", "--as", "u32"}, "bad number"},
        BadInputCase{"ip_three_parts", {"set", "0x10005", "255.255.255", "--as", "ip"}, "bad IPv4 address"},
        BadInputCase{"ip_five_parts", {"set", "1", "1.2.3.4.5", "--as", "ip"}, "bad IPv4 address"},
        BadInputCase{"ip_part_too_big", {"set", "1", "192.168.1.256", "--as", "ip"}, "bad IPv4 address"},
        BadInputCase{"ip_empty_part", {"set", "1", "192..1.1", "--as", "ip"}, "bad IPv4 address"},
        BadInputCase{"ip_leading_zero", {"set", "1", "192.168.01.1", "--as", "ip"}, "bad IPv4 address"},
        BadInputCase{"ip_trailing_dot", {"set", "1", "1.2.3.4.", "--as", "ip"}, "bad IPv4 address"},
        BadInputCase{"ip_name", {"set", "1", "localhost", "--as", "ip"}, "bad IPv4 address"},
        BadInputCase{"mac_five_parts", {"set", "1", "02:00:00:00:00", "--as", "mac"}, "bad MAC address"},
        BadInputCase{"mac_bad_digit", {"set", "1", "02:00:00:00:00:0g", "--as", "mac"}, "bad MAC address"},
        BadInputCase{"mac_one_digit_parts", {"set", "1", "2:0:0:0:0:1", "--as", "mac"}, "bad MAC address"},
        BadInputCase{"mac_mixed_separators", {"set", "1", "02:00-00:00:00:01", "--as", "mac"}, "bad MAC address"},
        BadInputCase{"hex_odd", {"set", "1", "abc", "--as", "hex"}, "odd number of digits"},
        BadInputCase{"hex_not_hex", {"set", "1", "zz", "--as", "hex"}, "not a hex digit"},
        BadInputCase{"unknown_type", {"set", "1", "x", "--as", "float"}, "unknown type \"float\""},
        BadInputCase{"unknown_command", {"put", "1", "x"}, "unknown command \"put\""},
        BadInputCase{"unknown_option", {"set", "1", "x", "--force"}, "unknown option"},
        BadInputCase{"missing_value", {"set", "1"}, "usage: cfstore set"},
        BadInputCase{"extra_operand", {"erase", "1", "2"}, "usage: cfstore erase"},
        BadInputCase{"as_on_erase", {"erase", "1", "--as", "u32"}, "--as applies"},
        BadInputCase{"no_command", {}, "no command"},
        BadInputCase{"db_without_path", {"list", "--db"}, "--db needs"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- get, erase, list ----

TEST_F(Cli, GetOfAbsentItemExitsOne) {
    Result r = run({"get", "0x00300005"});
    EXPECT_EQ(r.code, 1);
    // Empty output keeps an absent item apart from an empty value, for which get prints a bare
    // line feed.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("0x00300005 not found"), std::string::npos) << r.err;
}

TEST_F(Cli, GetAsWrongTypeIsRefused) {
    // put() stores bare bytes without a type, so the mismatch can only show on reading: an IPv4
    // address needs four bytes and this item has three.
    ASSERT_EQ(put(0x10004, bytes("abc")), 0);
    Result r = run({"get", "0x10004", "--as", "ip"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("3 bytes"), std::string::npos) << r.err;
}

TEST_F(Cli, EraseRemovesTheItem) {
    ASSERT_EQ(put(0x00300014, bytes("key")), 0);
    EXPECT_EQ(run({"erase", "0x00300014"}).code, 0);
    EXPECT_EQ(get(0x00300014), std::nullopt);
    // Erasing an item that is already gone succeeds, unlike get, which exits with 1.
    EXPECT_EQ(run({"erase", "0x00300014"}).code, 0);
}

TEST_F(Cli, ListShowsLengthsButNeverValues) {
    // The higher CSID is stored first, yet the list below must start with the lower one. The order
    // is unsigned too: read as a signed number, 0x80300105 would be negative and come first.
    ASSERT_EQ(put(0x80300105, bytes("SN0001")), 0);
    ASSERT_EQ(put(0x00300007, bytes("hunter2-password")), 0);
    Result r = run({"list"});
    ASSERT_EQ(r.code, 0) << r.err;
    // Comparing the complete output, not searching in it, is what rules out a leaked value.
    EXPECT_EQ(r.out, "0x00300007 16\n0x80300105 6\n");
}

TEST_F(Cli, DbOptionOverridesTheEnvironmentAnywhere) {
    const std::string other = store.dir() + "/other.db";
    // The option is given once before the command as two arguments and once at the end in the
    // `--db=` form; both must reach the same file.
    ASSERT_EQ(run({"--db", other, "set", "5", "before"}).code, 0);
    ASSERT_EQ(run({"set", "6", "after", "--db=" + other}).code, 0);
    EXPECT_EQ(run({"list"}).out, "");  // CFSTORE_PATH's store untouched
    EXPECT_EQ(run({"list", "--db", other}).out, "0x00000005 6\n0x00000006 5\n");
}

TEST_F(Cli, UnusableStoreExitsThree) {
    write_file(store.db(), "this is not a database, but a note\n");
    // Reading, writing and listing must all fail alike, with a message that starts with the path
    // of the store.
    for (const auto &args : std::vector<std::vector<std::string>>{{"get", "1"}, {"set", "1", "x"}, {"list"}}) {
        Result r = run(args);
        EXPECT_EQ(r.code, 3) << args[0];
        EXPECT_NE(r.err.find("cfstore: " + store.db()), std::string::npos) << r.err;
    }
    // Even the failed set must leave the foreign file as it was, neither overwritten nor
    // recreated.
    EXPECT_EQ(read_file(store.db()), "this is not a database, but a note\n");
}

TEST_F(Cli, HelpPrintsUsage) {
    Result r = run({"--help"});
    EXPECT_EQ(r.code, 0);
    // rfind with position 0 can match only at the very start, so this is a starts-with test.
    EXPECT_EQ(r.out.rfind("usage: cfstore", 0), 0u) << r.out;
}

// ---- dump and load ----

TEST_F(Cli, DumpLoadDumpIsByteExact) {
    // Values chosen to strain a format of one item per line: a line feed would split the record, a
    // trailing carriage return could pass for part of the line ending, and blanks at the edges,
    // zero bytes and an empty value are easily lost.
    const std::vector<std::pair<unsigned int, Bytes>> items = {
        {0x00000001, bytes("plain text")},
        {0x00000002, Bytes{}},
        {0x00000003, bytes("trailing ")},
        {0x00000004, bytes(" leading")},
        {0x00000005, bytes("two\nlines")},
        {0x00000006, Bytes{'a', 0, 'b'}},
        {0x00000007, bytes("# not a comment")},
        {0x00000008, bytes("caf\xc3\xa9")},
        {0x00000009, bytes("tab\there")},
        {0x0000000A, bytes("\r")},
        {0x00300011, u32_bytes(7547)},
        {0xFFFFFFFF, bytes("last")},
    };
    for (const auto &[csid, value] : items)
        ASSERT_EQ(put(csid, value), 0);
    Result first = dump();
    ASSERT_EQ(first.code, 0) << first.err;
    EXPECT_NE(first.out.find("0x00000001 text plain text\n"), std::string::npos) << first.out;
    // An empty value is written as hex with nothing after the type, not even a separating blank.
    EXPECT_NE(first.out.find("0x00000002 hex\n"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("0x00000007 text # not a comment\n"), std::string::npos) << first.out;
    // Edge blanks would not survive an editor: such values are dumped as hex.
    EXPECT_NE(first.out.find("0x00000003 hex 747261696c696e6720\n"), std::string::npos) << first.out;

    // The switch comes after the first dump and before the load, so whatever is found below can
    // only have come from the loaded text.
    store.use(store.dir() + "/fresh.db");
    Result load = run({"load", "-"}, first.out);
    ASSERT_EQ(load.code, 0) << load.err;
    for (const auto &[csid, value] : items)
        EXPECT_EQ(get(csid), value) << std::hex << csid;
    // The items are equal by now; this also requires that order and choice of text or hex do not
    // depend on how the items got into the store.
    EXPECT_EQ(dump().out, first.out);
}

TEST_F(Cli, LoadAcceptsCommentsBlankLinesAndEveryType) {
    const std::string file = store.dir() + "/items";
    // The first address line ends in CR LF, and the CR must not count as part of the address.
    // CSIDs may be decimal here as well: 3145761 is 0x00300021.
    write_file(file,
               "# LAN\n"
               "\n"
               "0x00010004 ip 192.168.1.1\r\n"
               "   \n"
               "  # indented comment\n"
               "0x8000F341 mac 02:10:18:00:00:01\n"
               "3145761 u32 3600\n"
               "0x00300006 text  lead\n"
               "0x00300031 hex 0001\n"
               "0x00300014 text\n"
               "0x00300012 text last line without line feed");
    Result r = run({"load", file});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(get(0x00010004), (Bytes{192, 168, 1, 1}));
    EXPECT_EQ(get(0x8000F341), (Bytes{2, 0x10, 0x18, 0, 0, 1}));
    EXPECT_EQ(get(0x00300021), u32_bytes(3600));
    EXPECT_EQ(get(0x00300006), bytes(" lead"));  // one separator, the rest is the value
    EXPECT_EQ(get(0x00300031), (Bytes{0, 1}));
    // A text line without a value stores an empty item; it is not an error.
    EXPECT_EQ(get(0x00300014), Bytes{});
    EXPECT_EQ(get(0x00300012), bytes("last line without line feed"));
}

struct BadLoadCase {
    const char *name;
    // Inserted as the third line of the file, without its line feed.
    const char *bad_line;
    const char *message;
};

class CliBadLoad : public Cli, public ::testing::WithParamInterface<BadLoadCase> {};

// The bad line stands between two good ones. The valid line before it must not be stored either,
// so a load takes effect completely or not at all.
TEST_P(CliBadLoad, OneBadLineWritesNothing) {
    const std::string file = store.dir() + "/items";
    write_file(file, std::string("# header\n0x00010004 ip 192.168.1.1\n") + GetParam().bad_line +
                         "\n0x00010005 ip 255.255.255.0\n");
    Result r = run({"load", file});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(file + ":3: " + GetParam().message), std::string::npos) << r.err;
    EXPECT_EQ(dump().out, "");
}

INSTANTIATE_TEST_SUITE_P(Lines, CliBadLoad,
                         ::testing::Values(BadLoadCase{"bad_csid", "0x0030000G text x", "bad CSID"},
                                           BadLoadCase{"unknown_type", "0x00300005 string x", "unknown type"},
                                           BadLoadCase{"missing_type", "0x00300005", "expected 'CSID TYPE VALUE'"},
                                           BadLoadCase{"bad_ip", "0x00010004 ip 192.168.1", "bad IPv4 address"},
                                           BadLoadCase{"bad_mac", "0x8000F341 mac 02:10:18:00:00", "bad MAC address"},
                                           BadLoadCase{"bad_hex", "0x00300031 hex 0g", "bad hex value"},
                                           BadLoadCase{"bad_u32", "0x00300021 u32 -5", "bad number"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Cli, LoadOfMissingFileIsBadInput) {
    Result r = run({"load", store.dir() + "/nonexistent"});
    // A missing input file counts as bad input (2), not as an unusable store (3).
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("cannot open"), std::string::npos) << r.err;
}

TEST_F(Cli, FactoryDefaultsLoad) {
    Result r = run({"load", CFSTORE_DEFAULTS_PATH});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(run({"get", "0x00010004", "--as", "ip"}).out, "192.168.1.1\n");
    EXPECT_EQ(run({"get", "0x00010005", "--as", "ip"}).out, "255.255.255.0\n");
    // Numbers the programs read as 4-byte integers are 4 bytes long.
    for (const char *csid : {"0x00300020", "0x00300021", "0x00300011", "0x00190200", "0x00010003"})
        EXPECT_EQ(run({"get", csid, "--as", "u32"}).code, 0) << csid;
    // get refuses a value whose length does not fit the type, so exit 0 here means that each of
    // these items is six bytes long.
    for (const char *csid : {"0x8000F341", "0x8000F3A1", "0x0001000F", "0x8000F371"})
        EXPECT_EQ(run({"get", csid, "--as", "mac"}).code, 0) << csid;
    // The agent reads the periodic-inform enable as a 4-byte number.
    Handle h;
    // Starts at 0 so that a read that fills in nothing cannot pass for the expected 1.
    std::uint32_t enable = 0;
    // Goes through the library call instead of the tool, which shows that a number loaded as text
    // arrives as a native integer. The return value 4 is the length read.
    EXPECT_EQ(read_cfstore(h, 0x00300020, &enable, 4, 0x8000), 4);
    EXPECT_EQ(enable, 1u);
    // Loading twice is harmless and the dump form reads back the same.
    EXPECT_EQ(run({"load", CFSTORE_DEFAULTS_PATH}).code, 0);
    // Taken before the switch to the copy, since dump() reads whichever store is current.
    Result d = dump();
    store.use(store.dir() + "/copy.db");
    ASSERT_EQ(run({"load", "-"}, d.out).code, 0);
    EXPECT_EQ(dump().out, d.out);
}

}  // namespace
