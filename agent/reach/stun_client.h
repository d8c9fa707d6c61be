// The STUN client (TR-111): keeps the NAT binding towards the STUN server open, learns the
// public address for UDP connection requests and receives those requests on its socket.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "stun_conf.h"

inline constexpr int STUN_HEADER_SIZE = 20;
inline constexpr int STUN_TID_SIZE = 16;
inline constexpr int STUN_RECV_SIZE = 2048;
inline constexpr int STUN_REQUEST_SIZE = 20 + 24 + 4 + 4 + 256 + 24;

enum stun_type : uint16_t {
  BINDING_REQUEST = 0x0001,
  BINDING_RESPONSE = 0x0101,
  BINDING_ERROR_RESPONSE = 0x0111,
};

enum stun_attr : uint16_t {
  MAPPED_ADDRESS = 0x0001,
  SOURCE_ADDRESS = 0x0004,
  CHANGED_ADDRESS = 0x0005,
  USERNAME = 0x0006,
  MESSAGE_INTEGRITY = 0x0008,
  ERROR_CODE = 0x0009,
  UNKNOWN_ATTRIBUTES = 0x000A,
  REFLECTED_FROM = 0x000B,
  CONNECTION_REQUEST_BINDING = 0xC001,
  BINDING_CHANGE = 0xC002,
};

// The value TR-111 gives CONNECTION-REQUEST-BINDING.
inline constexpr char CONNECTION_REQUEST_BINDING_VALUE[] = "dslforum.org/TR-111 ";

// What one received datagram is.
struct stun_msg {
  int kind = 0;  // 0 STUN message, 1 UDP connection request
  uint16_t type = 0;
  unsigned char tid[STUN_TID_SIZE] = {};
  bool has_mapped = false;
  uint32_t mapped_ip = 0;  // host order
  uint16_t mapped_port = 0;
  bool has_integrity = false;
  bool has_error = false;
  int error_class = 0;
  int error_number = 0;
};

// State of the client thread.
struct stun_state {
  stun_conf conf{};  // read at the thread's start
  sockaddr_in server{};
  sockaddr_in local{};
  bool want_binding_change = false;
  bool want_integrity = false;
  int unanswered = 0;
  long pause = 30;  // seconds of the next error pause
  unsigned char tid[STUN_TID_SIZE] = {};
};

// Waits of the client in seconds with 0 or less read as 1.
int stun_wait_seconds(int configured);

// Builds the Binding Request for the state's flags and transaction ID; its length.
size_t build_binding_request(const stun_state &st, unsigned char *out, size_t size);
// Classifies and checks one datagram; 0, or -1 when it is neither a valid STUN message nor a
// UDP connection request (a request is not validated here).
int parse_msg(const unsigned char *data, size_t len, stun_msg *msg);
// The effect of a matching STUN message: 0 nothing more, 1 send again at once, -1 failure
// (the message is not an answer). `data` is the whole datagram (for MESSAGE-INTEGRITY).
int handle_stun_response(stun_state &st, const stun_msg &msg, const unsigned char *data,
                         size_t len);
// Records the public address: 1 when the address text changed, 0 unchanged, -1 failure.
int set_stun_value(stun_state &st, uint32_t ip, uint16_t port, int nat);
// The next pause after one has been taken: doubled, never past what an int holds.
long next_pause(long pause);

int init_stun();
void *stun_client(void *);
