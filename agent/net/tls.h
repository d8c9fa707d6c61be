// TLS beside the socket layer, behind one small interface: handshake over a connected socket,
// read, write, the peer's verification, close. OpenSSL backs it, in a module of its own
// (tls_openssl.cpp, libcaldrix_tls.so) that is loaded at the first TLS connection: nothing
// else sees an OpenSSL type, and a program that never speaks TLS never loads the library. When
// the module cannot be loaded, every TLS connection fails with the reason.
//
// Policy: TLS 1.2 at least, no renegotiation, no compression, SNI for host names. The chain is
// checked against the CA file or directory set with tls_configure (the system store when it is
// empty) and the URL's host name or IP address against the certificate. There is no way to
// turn the checks off.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

// Where trust and the client's identity come from; set once at start. `ca_path` a PEM file or a
// hashed directory ("" the system store); `client_pem` a PEM file with the client certificate
// and, unless `key_pem` names another file, its key ("" no client certificate). A key file that
// group or others may read is not used: every TLS connection then fails, with the reason.
void tls_configure(const std::string &ca_path, const std::string &client_pem,
                   const std::string &key_pem = "");

struct tls_state;  // the library's objects

class tls_conn {
 public:
  // Handshake on the connected socket `fd` (left non-blocking) with the server named `host`
  // (a name or an address text) within `timeout_ms`. A session kept from an earlier
  // connection to `host`:`port` is offered again. nullptr on failure, with the reason (the
  // verification error's text, never key material) in `why`.
  static std::unique_ptr<tls_conn> open(int fd, const std::string &host, int port, int timeout_ms,
                                        std::string *why);
  ~tls_conn();
  tls_conn(const tls_conn &) = delete;
  tls_conn &operator=(const tls_conn &) = delete;

  // Bytes moved (> 0); 0 when the peer closed; TLS_WANT_READ / TLS_WANT_WRITE when the
  // socket must become readable / writable first; -1 on error. One lock guards the TLS
  // object, so a reading and a writing thread may share the connection; neither call blocks.
  long read(char *buf, size_t size);
  long write(const char *buf, size_t size);
  // Decrypted bytes waiting: a read answers at once, whatever the socket says.
  bool pending();
  // Whether the handshake resumed a kept session; the protocol and cipher, for the log.
  bool resumed() const { return resumed_; }
  const std::string &summary() const { return summary_; }

 private:
  tls_conn() = default;
  std::unique_ptr<tls_state> state_;
  std::mutex lock_;
  bool resumed_ = false;
  std::string summary_;
};

inline constexpr long TLS_WANT_READ = -2;
inline constexpr long TLS_WANT_WRITE = -3;

// Forgets the kept sessions (tests).
void tls_forget_sessions();
