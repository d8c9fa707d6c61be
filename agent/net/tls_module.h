// The entry points of the TLS module (libcaldrix_tls.so). The agent loads the module, and with
// it the TLS library, at its first TLS connection: a gateway whose ACS and file servers speak
// plain HTTP never maps, relocates or initialises it. Plain C types only, so the module and
// the program share no object layout but this table.
#pragma once

#include <cstddef>

extern "C" {

struct tls_module_conn;  // one connection: the module's objects

inline constexpr unsigned TLS_MODULE_VERSION = 1;
inline constexpr char TLS_MODULE_FILE[] = "libcaldrix_tls.so";
inline constexpr char TLS_MODULE_ENTRY[] = "caldrix_tls_module";

struct tls_module_api {
  unsigned version;  // TLS_MODULE_VERSION
  // As tls_configure: a later connection uses the new settings.
  void (*configure)(const char *ca_path, const char *client_pem, const char *key_pem);
  void (*forget_sessions)();
  // Handshake within timeout_ms; nullptr with the reason in why (NUL-terminated, cut to
  // why_size) on failure.
  tls_module_conn *(*open)(int fd, const char *host, int port, int timeout_ms, char *why,
                           size_t why_size);
  // One close_notify, no wait for the answer, then the connection's objects are freed.
  void (*close)(tls_module_conn *conn);
  // As tls_conn's read and write (the caller serialises calls on one connection).
  long (*read)(tls_module_conn *conn, char *buf, size_t size);
  long (*write)(tls_module_conn *conn, const char *buf, size_t size);
  int (*pending)(tls_module_conn *conn);
  int (*resumed)(const tls_module_conn *conn);
  const char *(*summary)(const tls_module_conn *conn);  // protocol and cipher
};

typedef const tls_module_api *(*tls_module_entry)();

}  // extern "C"
