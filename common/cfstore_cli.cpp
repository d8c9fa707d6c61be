// cfstore: read, write, list, dump and load configuration-store items by hand.
//
// Exit codes: 0 ok, 1 item absent (get), 2 usage or bad input, 3 store failure.
// Input is checked completely before the store is opened, so bad input never
// writes anything.

#include "cfstore.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// These values are the process exit codes that the usage text promises, so changing a number
// changes what calling scripts see.
enum Exit { kOk = 0, kAbsent = 1, kUsage = 2, kStore = 3 };

using Bytes = std::vector<unsigned char>;

// Types exist only on the command line and in dump files. The store keeps bare bytes, so the same
// four-byte item can be read as u32, ip, hex or text.
enum class Type { Text, U32, Ip, Mac, Hex };

const char kUsageText[] =
    "usage: cfstore [--db PATH] COMMAND [ARGS]\n"
    "\n"
    "  get CSID [--as TYPE]        print an item (default type text)\n"
    "  set CSID VALUE [--as TYPE]  write an item\n"
    "  erase CSID                  remove an item\n"
    "  list                        CSID and length of every item (no values)\n"
    "  dump                        every item as 'CSID TYPE VALUE', for load\n"
    "  load FILE                   write the items of a dump file ('-': stdin),\n"
    "                              all or none\n"
    "\n"
    "TYPE: text (bytes as given), u32 (32-bit number, decimal or 0x-hex),\n"
    "      ip (dotted IPv4), mac (aa:bb:cc:dd:ee:ff), hex (raw bytes).\n"
    "CSID: 0x-hex or decimal, 32 bits. The store is CFSTORE_PATH, or --db PATH,\n"
    "      or " CFSTORE_DEFAULT_PATH ".\n"
    "Exit: 0 ok, 1 item absent, 2 usage or bad input, 3 store failure.\n";

void complain(const std::string &msg) { std::fprintf(stderr, "cfstore: %s\n", msg.c_str()); }

// Returns 0 to 15, or -1 for any other character. Callers test for the negative result before they
// combine digits into a byte or number.
int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decimal or 0x-hex, no sign, no blanks, at most 32 bits.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
    unsigned base = 10;
    // A prefix counts only when something follows it: a bare "0x" stays in base 10 and is then
    // refused at the 'x'.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty())
        return std::nullopt;
    // The 64-bit accumulator leaves room for one step beyond 32 bits: `v` is at most 4294967295
    // before each digit, so multiplying by 16 and adding 15 cannot wrap. "0x1F" runs 1, then 1 *
    // 16 + 15 = 31, while "4294967296" is refused at its last digit.
    std::uint64_t v = 0;
    for (char c : s) {
        int d = hex_digit(c);
        // hex_digit() also accepts a to f in decimal input, so the comparison with `base` is what
        // refuses "12a".
        if (d < 0 || static_cast<unsigned>(d) >= base)
            return std::nullopt;
        v = v * base + static_cast<unsigned>(d);
        if (v > UINT32_MAX)
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

// Names must match exactly, in lower case. An empty result leaves the wording of the error to the
// caller, which knows whether the name came from an option or from a file line.
std::optional<Type> parse_type(std::string_view s) {
    if (s == "text")
        return Type::Text;
    if (s == "u32")
        return Type::U32;
    if (s == "ip")
        return Type::Ip;
    if (s == "mac")
        return Type::Mac;
    if (s == "hex")
        return Type::Hex;
    return std::nullopt;
}

std::string in_quotes(std::string_view s) {
    // Appended piece by piece: GCC 12 at -O3 takes `"\"" + std::string(s)` for an overlapping
    // copy (a false -Wrestrict).
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    out.append(s);
    out += '"';
    return out;
}

// Converts a value given as text into the item's bytes. On error, `err` names
// the problem; text and hex values are not echoed since they may be secrets.
bool encode(Type type, std::string_view value, Bytes &out, std::string &err) {
    // The ip, mac and hex cases append to `out`, and the ip case judges success by its final size,
    // so leftovers from an earlier value must go first.
    out.clear();
    switch (type) {
    case Type::Text:
        out.assign(value.begin(), value.end());
        return true;
    case Type::U32: {
        auto v = parse_u32(value);
        if (!v) {
            err = "bad number " + in_quotes(value) + ": expected decimal or 0x-hex from 0 to 4294967295";
            return false;
        }
        out.resize(4);
        std::memcpy(out.data(), &*v, 4);  // native byte order, as the programs read it
        return true;
    }
    case Type::Ip: {
        std::size_t pos = 0;
        for (int part = 0; part < 4; ++part) {
            std::size_t end = value.find('.', pos);
            // The first three parts must be followed by a dot and the last must not. "1.2.3"
            // breaks at its third part with two bytes stored, and "1.2.3.4.5" breaks at its fourth
            // with three, so both miss the size of 4 tested after the loop.
            if ((part < 3) != (end != std::string_view::npos))
                break;
            std::string_view field = value.substr(pos, end == std::string_view::npos ? end : end - pos);
            // 1-3 digits, no leading zero: "010" would be octal to some readers.
            bool digits = !field.empty() && field.size() <= 3 && field.find_first_not_of("0123456789") == field.npos &&
                          !(field.size() > 1 && field[0] == '0');
            // stoul() sees one to three digits here, so it can neither throw nor overflow. 256
            // stands for a malformed field, which makes one range check cover both kinds of error.
            unsigned n = digits ? static_cast<unsigned>(std::stoul(std::string(field))) : 256;
            if (n > 255)
                break;
            out.push_back(static_cast<unsigned char>(n));
            // After the last part `end` is npos and this wraps to 0, which does no harm because
            // the loop ends there.
            pos = end + 1;
        }
        if (out.size() == 4)
            return true;
        err = "bad IPv4 address " + in_quotes(value) + ": expected four decimal parts 0-255, like 192.168.1.1";
        return false;
    }
    case Type::Mac: {
        // The length is settled first because the separator and all digit positions are read by
        // fixed index. Part i has its digits at 3 * i and 3 * i + 1 and its separator at 3 * i +
        // 2; for the last part that would be index 17, past the end, so i == 5 skips the test. The
        // first separator sets the one required throughout, so ':' and '-' cannot be mixed.
        bool ok = value.size() == 17;
        char sep = ok ? value[2] : 0;
        ok = ok && (sep == ':' || sep == '-');
        for (std::size_t i = 0; ok && i < 6; ++i) {
            int hi = hex_digit(value[3 * i]), lo = hex_digit(value[3 * i + 1]);
            ok = hi >= 0 && lo >= 0 && (i == 5 || value[3 * i + 2] == sep);
            out.push_back(static_cast<unsigned char>(hi * 16 + lo));
        }
        if (ok)
            return true;
        err = "bad MAC address " + in_quotes(value) + ": expected six two-digit hex parts, like 02:00:00:00:00:01";
        return false;
    }
    case Type::Hex:
        // With an even length, value[i + 1] in the loop below is always inside the string. An
        // empty value passes and gives an empty item.
        if (value.size() % 2) {
            err = "bad hex value: odd number of digits";
            return false;
        }
        for (std::size_t i = 0; i < value.size(); i += 2) {
            int hi = hex_digit(value[i]), lo = hex_digit(value[i + 1]);
            if (hi < 0 || lo < 0) {
                // Positions are counted from 1 for the reader. In "0x12" the first pair has a good
                // high digit and a bad low one, so the message names position 2; this also shows
                // that a 0x prefix is not accepted here.
                err = "bad hex value: not a hex digit at position " + std::to_string(hi < 0 ? i + 1 : i + 2);
                return false;
            }
            out.push_back(static_cast<unsigned char>(hi * 16 + lo));
        }
        return true;
    }
    return false;
}

// Writes the high half of each byte first, so encode() with the hex type restores the same bytes:
// 0x0A becomes "0a".
std::string to_hex(const Bytes &b) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// Formats an item's bytes for `get`; false when they do not fit the type.
bool decode(Type type, const Bytes &b, std::string &out) {
    // The longest results are a MAC address with 17 characters and an IPv4 address with 15, each
    // plus the terminating NUL.
    char buf[32];
    switch (type) {
    case Type::Text:
        out.assign(b.begin(), b.end());
        return true;
    case Type::U32: {
        if (b.size() != 4)
            return false;
        std::uint32_t v;
        // Mirrors the copy in encode(), so a number written on this machine reads back unchanged.
        // Output is decimal even if the value was entered in hex.
        std::memcpy(&v, b.data(), 4);
        out = std::to_string(v);
        return true;
    }
    case Type::Ip:
        if (b.size() != 4)
            return false;
        std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
        out = buf;
        return true;
    case Type::Mac:
        if (b.size() != 6)
            return false;
        std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
        out = buf;
        return true;
    case Type::Hex:
        out = to_hex(b);
        return true;
    }
    return false;
}

// Always ten characters, such as 0x00000005 for 5, a form parse_u32() reads back.
std::string csid_text(std::uint32_t csid) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", csid);
    return buf;
}

// One dump line. Text only where load gives back exactly the same bytes and a
// reader sees them plainly: printable ASCII without edge blanks.
std::string dump_line(std::uint32_t csid, const Bytes &b) {
    // The emptiness test has to come first, because front() and back() are undefined on an empty
    // vector.
    bool text = !b.empty() && b.front() != ' ' && b.back() != ' ';
    for (unsigned char c : b)
        text = text && c >= 0x20 && c <= 0x7e;
    std::string out = csid_text(csid);
    if (text) {
        out += " text ";
        out.append(b.begin(), b.end());
        return out;
    }
    out += " hex";
    // An empty value ends the line right after the type. cmd_load() then finds no separator behind
    // "hex", takes an empty value and stores an empty item again.
    if (!b.empty()) {
        out += ' ';
        out += to_hex(b);
    }
    return out;
}

// Owns a copy of the bytes, since the pointer handed to a cfstore_foreach() callback is valid only
// during that call.
struct Item {
    std::uint32_t csid;
    Bytes value;
};

// Callback for cfstore_foreach(); `ctx` must point to a vector of Item. Returning 1 stops the
// walk, which cfstore_foreach() reports as 1, and cmd_walk() treats that like any other failure.
int collect(unsigned int csid, const void *value, int length, void *ctx) {
    auto *items = static_cast<std::vector<Item> *>(ctx);
    try {
        const auto *p = static_cast<const unsigned char *>(value);
        items->push_back({csid, Bytes(p, p + length)});
        return 0;
    } catch (...) {  // must not unwind through the library
        return 1;
    }
}

// Opens the store for the lifetime of one command.
class Store {
public:
    Store() : h_(open_cfstore(0, 0)) {}
    // Copying is disabled because two objects with the same handle would both close it.
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;
    ~Store() {
        if (h_ > 0)
            close_cfstore(h_);
    }
    // Must be checked before handle() is used: a failed open leaves -1, which the destructor also
    // knows not to close.
    bool ok() const { return h_ > 0; }
    int handle() const { return h_; }

private:
    int h_;
};

// The library has already said why a store operation failed.
int store_failure(const std::string &what) {
    complain(what);
    return kStore;
}

// Writes by length, so text items containing NUL bytes come out whole. Callers may ignore the
// result because a failed write also sets the stream's error flag, which finish_output() checks.
bool write_out(const std::string &s) { return std::fwrite(s.data(), 1, s.size(), stdout) == s.size(); }

int finish_output() {
    // Output is buffered, so a full disk or similar error may show up only at the flush. Checking
    // ferror() as well catches writes that failed earlier, and together they keep a truncated dump
    // from ending with exit code 0.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        complain(std::string("cannot write the output: ") + std::strerror(errno));
        return kStore;
    }
    return kOk;
}

int cmd_get(std::uint32_t csid, Type type) {
    Store store;
    if (!store.ok())
        return store_failure("cannot open the store");
    // Sized to the largest value a write accepts, so the item is not cut short and `n` is its real
    // length, which decode() relies on for its size checks.
    Bytes buf(CFSTORE_MAX_VALUE);
    int n = read_cfstore(store.handle(), csid, buf.data(), CFSTORE_MAX_VALUE, 0);
    // CFSTORE_ABSENT is itself negative, so it has to be tested before the general n < 0 check;
    // otherwise a missing item would exit with 3 instead of 1.
    if (n == CFSTORE_ABSENT) {
        complain("item " + csid_text(csid) + " not found");
        return kAbsent;
    }
    if (n < 0)
        return store_failure("cannot read item " + csid_text(csid));
    buf.resize(static_cast<std::size_t>(n));
    std::string text;
    // A size mismatch, such as --as ip on a six-byte item, exits with 2 because the requested type
    // is at fault and not the store.
    if (!decode(type, buf, text)) {
        complain("item " + csid_text(csid) + " holds " + std::to_string(n) +
                 " bytes, which is not that type (try --as hex)");
        return kUsage;
    }
    write_out(text + "\n");
    return finish_output();
}

// Serves both set and erase, which differ only in the fields of `item`. The data pointer is
// borrowed and must stay valid until this returns; `what` completes a message that starts with
// "cannot".
int cmd_write(const cfstore_item &item, const std::string &what) {
    Store store;
    if (!store.ok())
        return store_failure("cannot open the store");
    if (write_cfstore(store.handle(), item.csid, item.data, item.length, item.mode) != 0)
        return store_failure("cannot " + what);
    return kOk;
}

// With `values` it prints dump lines, otherwise the CSID and length only. Everything is collected
// before the first line is printed, so a walk that fails halfway produces an error and no partial
// list.
int cmd_walk(bool values) {
    Store store;
    if (!store.ok())
        return store_failure("cannot open the store");
    std::vector<Item> items;
    if (cfstore_foreach(store.handle(), collect, &items) != 0)
        return store_failure("cannot list the items");
    for (const Item &it : items)
        write_out((values ? dump_line(it.csid, it.value) : csid_text(it.csid) + " " + std::to_string(it.value.size())) +
                  "\n");
    return finish_output();
}

int cmd_load(const std::string &file) {
    std::string name = file == "-" ? "<stdin>" : file;
    std::string data;
    if (file == "-") {
        data.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::error_code ec;
        // On Linux, opening a directory for reading can succeed and only the reads fail, so
        // directories are turned away by name for a clear message.
        if (std::filesystem::is_directory(file, ec)) {
            complain(name + ": is a directory");
            return kUsage;
        }
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            complain(name + ": cannot open: " + std::strerror(errno));
            return kUsage;
        }
        data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) {
            complain(name + ": cannot read: " + std::strerror(errno));
            return kUsage;
        }
    }
    // Check every line before writing anything.
    std::vector<Item> items;
    int errors = 0;
    std::size_t pos = 0;
    // The counter advances in the loop header, so lines skipped with `continue` still count and
    // messages match the numbers an editor shows. A last line without a line feed moves `pos` to
    // the end and is still processed.
    for (int lineno = 1; pos < data.size(); ++lineno) {
        std::size_t eol = data.find('\n', pos);
        // The views cut from here on point into `data`, which must not change while the loop runs.
        std::string_view line(data);
        line = line.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
        pos = eol == std::string::npos ? data.size() : eol + 1;
        if (!line.empty() && line.back() == '\r')  // a file edited on another system
            line.remove_suffix(1);
        std::size_t start = line.find_first_not_of(" \t");
        if (start == line.npos || line[start] == '#')
            continue;
        // Reports a problem and lets the loop go on, so one run names every bad line instead of
        // only the first.
        auto bad = [&](const std::string &why) {
            complain(name + ":" + std::to_string(lineno) + ": " + why);
            ++errors;
        };
        line.remove_prefix(start);
        std::size_t end = line.find_first_of(" \t");
        std::string_view csid_word = line.substr(0, end);
        // `type_start` is npos both when the CSID stands alone and when only blanks follow it;
        // either way there is no type and the line is refused.
        std::size_t type_start = end == line.npos ? line.npos : line.find_first_not_of(" \t", end);
        if (type_start == line.npos) {
            bad("expected 'CSID TYPE VALUE'");
            continue;
        }
        std::size_t type_end = line.find_first_of(" \t", type_start);
        std::string_view type_word = line.substr(type_start, type_end == line.npos ? line.npos : type_end - type_start);
        // The value is the rest of the line after one separator, blanks included.
        std::string_view value = type_end == line.npos ? std::string_view() : line.substr(type_end + 1);
        auto csid = parse_u32(csid_word);
        auto type = parse_type(type_word);
        std::string err;
        // encode() fills this item directly, but it joins the list only after all checks pass. For
        // the line "0x10 text a b" the CSID is 16 and the value is the three bytes "a b".
        Item item{};
        if (!csid)
            bad("bad CSID " + in_quotes(csid_word) + ": expected 0x-hex or decimal, 32 bits");
        else if (!type)
            bad("unknown type " + in_quotes(type_word) + ": expected text, u32, ip, mac or hex");
        else if (!encode(*type, value, item.value, err))
            bad(err);
        else if (item.value.size() > CFSTORE_MAX_VALUE)
            bad("value longer than " + std::to_string(CFSTORE_MAX_VALUE) + " bytes");
        else {
            item.csid = *csid;
            // Duplicate CSIDs are kept in file order. The batch is applied in that order, so the
            // last line for a CSID decides its value.
            items.push_back(std::move(item));
        }
    }
    if (errors) {
        complain(name + ": " + std::to_string(errors) + " bad line(s); nothing written");
        return kUsage;
    }
    // A file with nothing but comments and blank lines succeeds without opening the store, so it
    // does not create one either.
    if (items.empty())
        return kOk;
    // The batch entries only borrow pointers into `items`, which must therefore stay unchanged
    // until the write is done.
    std::vector<cfstore_item> batch;
    batch.reserve(items.size());
    // data() of an empty vector may be null, and the store refuses null data except to erase. The
    // address of this byte with length 0 stores an empty value instead.
    static const unsigned char empty = 0;
    for (const Item &it : items)
        batch.push_back({it.csid, it.value.empty() ? &empty : it.value.data(), static_cast<int>(it.value.size()), 0});
    Store store;
    if (!store.ok())
        return store_failure("cannot open the store");
    if (cfstore_write_batch(store.handle(), batch.data(), static_cast<int>(batch.size())) != 0)
        return store_failure(name + ": nothing written");
    return kOk;
}

// For mistakes in the command line itself; the result is meant to be returned directly as the exit
// code.
int usage_error(const std::string &msg) {
    complain(msg);
    std::fputs("Try 'cfstore --help'.\n", stderr);
    return kUsage;
}

int run(int argc, char **argv) {
    std::vector<std::string> args;
    std::optional<std::string> db, as;
    // Options are recognised before and after the command until "--" appears. After it, words
    // starting with "--" are plain operands, which is how set can store such a value. Words with a
    // single dash, such as "-" for load or "-5", are operands anyway, except -h. If --db or --as
    // is repeated, the last one wins.
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (options && a == "--") {
            options = false;
        } else if (options && (a == "--help" || a == "-h")) {
            std::fputs(kUsageText, stdout);
            return finish_output();
        } else if (options && (a == "--db" || a == "--as")) {
            if (i + 1 >= argc)
                return usage_error(a + " needs a value");
            (a == "--db" ? db : as) = argv[++i];
        } else if (options && (a.rfind("--db=", 0) == 0 || a.rfind("--as=", 0) == 0)) {
            (a[2] == 'd' ? db : as) = a.substr(5);
        } else if (options && a.size() > 2 && a[0] == '-' && a[1] == '-') {
            return usage_error("unknown option " + in_quotes(a));
        } else {
            args.push_back(a);
        }
    }
    if (args.empty())
        return usage_error("no command given");
    const std::string &cmd = args[0];
    if (db) {
        if (db->empty())
            return usage_error("--db needs a path");
        // Has to happen before a command creates its Store, because open_cfstore() reads the
        // variable at each open. The final 1 lets --db override a value already in the
        // environment.
        setenv("CFSTORE_PATH", db->c_str(), 1);
    }
    Type type = Type::Text;
    // Keeping `as` optional tells a given "--as text" from the default, so "list --as text" is
    // refused rather than ignored.
    if (as) {
        if (cmd != "get" && cmd != "set")
            return usage_error("--as applies to get and set only");
        auto t = parse_type(*as);
        if (!t)
            return usage_error("unknown type " + in_quotes(*as) + ": expected text, u32, ip, mac or hex");
        type = *t;
    }
    // `operands` counts the words after the command name, hence the + 1 when it is compared with
    // args.size().
    struct Shape {
        const char *name;
        std::size_t operands;
        const char *synopsis;
    };
    static const Shape shapes[] = {
        {"get", 1, "get CSID [--as TYPE]"}, {"set", 2, "set CSID VALUE [--as TYPE]"},
        {"erase", 1, "erase CSID"},         {"list", 0, "list"},
        {"dump", 0, "dump"},                {"load", 1, "load FILE"},
    };
    const Shape *shape = nullptr;
    for (const Shape &s : shapes)
        if (cmd == s.name)
            shape = &s;
    if (!shape)
        return usage_error("unknown command " + in_quotes(cmd));
    // Once this passes, args[1] and args[2] can be used below without further checks. It also
    // catches an unquoted value with blanks: "set 1 a b" has four words where three are expected.
    if (args.size() != shape->operands + 1)
        return usage_error(std::string("usage: cfstore ") + shape->synopsis);

    // Filled only for get, set and erase, the only branches that dereference it.
    std::optional<std::uint32_t> csid;
    if (cmd == "get" || cmd == "set" || cmd == "erase") {
        csid = parse_u32(args[1]);
        if (!csid)
            return usage_error("bad CSID " + in_quotes(args[1]) + ": expected 0x-hex or decimal, 32 bits");
    }
    if (cmd == "get")
        return cmd_get(*csid, type);
    if (cmd == "set") {
        Bytes value;
        std::string err;
        if (!encode(type, args[2], value, err))
            return usage_error(err);
        // As in cmd_load(), an empty value needs a non-null pointer to be stored.
        static const unsigned char empty = 0;
        return cmd_write({*csid, value.empty() ? &empty : value.data(), static_cast<int>(value.size()), 0},
                         "write item " + csid_text(*csid));
    }
    if (cmd == "erase")
        return cmd_write({*csid, nullptr, 0, CFSTORE_MODE_ERASE}, "erase item " + csid_text(*csid));
    if (cmd == "list" || cmd == "dump")
        return cmd_walk(cmd == "dump");
    // The table above has already refused unknown names, so only load is left. A command added to
    // the table without its own branch would end up here.
    return cmd_load(args[1]);
}

}  // namespace

// Turns exceptions such as running out of memory into a message and exit code 3 instead of an
// abort.
int main(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        complain(e.what());
    } catch (...) {
        complain("unexpected failure");
    }
    return kStore;
}
