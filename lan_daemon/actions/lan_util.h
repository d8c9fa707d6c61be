// What the device and LAN-side handlers share: argument reading with field bounds, whole-item
// reads, all-or-nothing store writes and the answer of a Set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "actions.h"
#include "store.h"

// Field bounds of arguments (value plus terminator).
constexpr size_t ADDR_FIELD = 24;
constexpr size_t NUM_FIELD = 16;
constexpr size_t TEXT_FIELD = 50;
constexpr size_t URL_FIELD = 257;  // the ACS URL may be 256 characters long
constexpr size_t KEY_FIELD = 128;

// Argument `tag` of the envelope; false when it is missing or does not fit `field`.
bool lan_arg(const std::string &body, const char *tag, std::string &out, size_t field);
// Sends fault `code`; returns 1, the result of a handler that faulted.
int lan_fault(int sock, int code);
// A value that would break a line-based settings file.
bool has_line_break(const std::string &s);
// 0 or 1, nothing else.
bool parse_flag(const std::string &s, int32_t &v);
// A text item whatever its length, cut at its first NUL.
std::string read_whole(const StoreHandle &st, unsigned csid);
// An address item in dotted form.
std::string read_dotted(const StoreHandle &st, unsigned csid);

// The answer of a Set that wrote (or tried to write): the empty form, or 501 when the store
// refused the write.
int answer_set(int sock, int index, bool written, EmptyForm form = EmptyForm::SELF_CLOSED);

// Runs "reboot" (found through PATH); called only after the answer went out.
void run_reboot();
