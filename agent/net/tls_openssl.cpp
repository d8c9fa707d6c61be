// The TLS module: OpenSSL behind the table of tls_module.h. Built as libcaldrix_tls.so, loaded
// by tls.cpp at the first TLS connection.
#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "tls.h"  // TLS_WANT_READ, TLS_WANT_WRITE
#include "tls_module.h"

// Runs TLS client connections over a file descriptor it is given and hands its functions out
// through one constant table. open_conn wraps handshake, which builds the shared context on first
// use from the paths configure stored, offers the server's kept session, sets up the name or
// address check and drives SSL_connect to a deadline. The connection object then serves read_conn
// and write_conn until close_conn frees it. Context, settings and sessions are shared by the
// process under config_lock; a connection object has no lock of its own.
struct tls_module_conn {
  SSL *ssl = nullptr;
  std::string key;  // host:port, where a new session is kept
  bool resumed = false;
  std::string summary;
  // This body runs before the members are destroyed, so the key that the SSL object's ex_data
  // points to is still alive during SSL_free.
  ~tls_module_conn() {
    if (ssl != nullptr) SSL_free(ssl);
  }
};

namespace {

std::mutex config_lock;  // guards everything below
std::string ca_setting, client_setting, key_setting;
SSL_CTX *context = nullptr;  // made at the first connection, kept for the process
// The last session of each server (the ACS, a few file servers), offered on the next connection.
std::map<std::string, SSL_SESSION *> sessions;
constexpr size_t kMaxSessions = 8;
int key_index = -1;  // ex_data slot of the SSL object's host:port

// The monotonic clock keeps deadlines right when the wall clock is set.
long long now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The newest OpenSSL error as text, without the queue's older entries.
std::string ssl_error_text() {
  // Reading to the end also empties this thread's queue, so nothing stale is left for the next
  // call.
  unsigned long e, last = 0;
  while ((e = ERR_get_error()) != 0) last = e;
  // The queue is empty when the peer just closed or a system call failed, as those need not add an
  // entry.
  if (last == 0) return "connection closed or failed";
  char buf[256];
  ERR_error_string_n(last, buf, sizeof buf);
  return buf;
}

// A TLS 1.3 server sends its tickets after the handshake: sessions are kept as they arrive.
int keep_session(SSL *ssl, SSL_SESSION *session) {
  const auto *key = static_cast<const std::string *>(SSL_get_ex_data(ssl, key_index));
  if (key == nullptr) return 0;
  // The mutex is not recursive and OpenSSL calls this from inside its own functions, so
  // SSL_connect and SSL_read_ex must run without config_lock held.
  std::lock_guard<std::mutex> g(config_lock);
  auto it = sessions.find(*key);
  if (it != sessions.end()) {
    SSL_SESSION_free(it->second);
    it->second = session;
  } else {
    // Only a new key can push an entry out. The map is sorted by key, so with eight servers kept a
    // ninth replaces the one whose host:port sorts first, whatever its age.
    if (sessions.size() >= kMaxSessions) {
      SSL_SESSION_free(sessions.begin()->second);
      sessions.erase(sessions.begin());
    }
    sessions.emplace(*key, session);
  }
  return 1;  // the map owns the reference
}

// Called with config_lock held.
SSL_CTX *make_context(std::string *why) {
  SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) {
    *why = "no TLS context: " + ssl_error_text();
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // OpenSSL keeps no copy of its own: new sessions only go to the callback, and the map is the one
  // place they are looked up.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx, keep_session);
  bool trusted;
  if (ca_setting.empty()) {
    trusted = SSL_CTX_set_default_verify_paths(ctx) == 1;
  } else {
    // OpenSSL takes a file and a directory through different arguments. A path that stat cannot
    // find is passed as a file, so that loading it fails and gives the reason.
    struct stat st{};
    bool dir = stat(ca_setting.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    trusted = SSL_CTX_load_verify_locations(ctx, dir ? nullptr : ca_setting.c_str(),
                                            dir ? ca_setting.c_str() : nullptr) == 1;
  }
  if (!trusted) {
    *why = "the CA certificates cannot be loaded from " +
           (ca_setting.empty() ? std::string("the system store") : ca_setting) + ": " +
           ssl_error_text();
    SSL_CTX_free(ctx);
    return nullptr;
  }
  if (!client_setting.empty()) {
    // Without a key path of its own, the private key is expected in the same PEM file as the
    // certificate.
    const std::string &key = key_setting.empty() ? client_setting : key_setting;
    struct stat st{};
    if (stat(key.c_str(), &st) != 0) {
      *why = "the client key file " + key + " cannot be read";
      SSL_CTX_free(ctx);
      return nullptr;
    }
    // A private key that others may read is no secret any more: it is not used.
    if ((st.st_mode & 077) != 0) {
      *why = "the client key file " + key + " is readable by group or others; not used";
      SSL_CTX_free(ctx);
      return nullptr;
    }
    if (SSL_CTX_use_certificate_chain_file(ctx, client_setting.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1) {
      *why = "the client certificate and key in " + client_setting + " cannot be used: " +
             ssl_error_text();
      SSL_CTX_free(ctx);
      return nullptr;
    }
  }
  return ctx;
}

// Waits for `events` on fd until the deadline: true when ready.
bool wait_fd(int fd, short events, long long deadline) {
  for (;;) {
    // Computed anew on each pass, so a signal does not lengthen the wait: with a deadline of 5000
    // and an interruption at 4200, the next poll gets 800 ms.
    long long left = deadline - now_ms();
    if (left <= 0) return false;
    pollfd pfd{fd, events, 0};
    int rc = poll(&pfd, 1, static_cast<int>(left));
    // An error or hang-up on the socket also counts as ready; the SSL call that follows reports
    // it.
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

void configure(const char *ca_path, const char *client_pem, const char *key_pem) {
  // Takes effect at the next handshake, which rebuilds the context. Open connections go on, since
  // each SSL object holds its own reference to the old one. Unset paths come as empty strings, not
  // as null.
  std::lock_guard<std::mutex> g(config_lock);
  ca_setting = ca_path;
  client_setting = client_pem;
  key_setting = key_pem;
  if (context != nullptr) {
    SSL_CTX_free(context);
    context = nullptr;
  }
}

void forget_sessions() {
  std::lock_guard<std::mutex> g(config_lock);
  // This drops the map's reference only; a connection that was offered the session holds another.
  for (auto &entry : sessions) SSL_SESSION_free(entry.second);
  sessions.clear();
}

void put_why(char *why, size_t why_size, const std::string &text) {
  if (why == nullptr || why_size == 0) return;
  // One byte is kept for the terminator: "out of memory" in a buffer of 8 becomes "out of " and a
  // NUL.
  size_t n = std::min(text.size(), why_size - 1);
  memcpy(why, text.data(), n);
  why[n] = '\0';
}

// The handshake; nullptr with the reason in `why`.
std::unique_ptr<tls_module_conn> handshake(int fd, const std::string &host, int port,
                                           int timeout_ms, std::string *why) {
  auto conn = std::make_unique<tls_module_conn>();
  tls_module_conn &st = *conn;
  st.key = host + ":" + std::to_string(port);
  {
    std::lock_guard<std::mutex> g(config_lock);
    if (key_index < 0) key_index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    // A failed build leaves the pointer null, so the next connection tries again with the settings
    // of that time.
    if (context == nullptr) context = make_context(why);
    if (context == nullptr) return nullptr;
    st.ssl = SSL_new(context);
    if (st.ssl == nullptr) {
      *why = "no TLS object: " + ssl_error_text();
      return nullptr;
    }
    auto it = sessions.find(st.key);
    // Done under the lock because keep_session or forget_sessions could otherwise free the session
    // here. SSL_set_session takes its own reference.
    if (it != sessions.end()) SSL_set_session(st.ssl, it->second);
  }
  SSL *ssl = st.ssl;
  // The SSL object stores only this address. It stays valid because the connection lives on the
  // heap and is never moved, only its pointer is.
  SSL_set_ex_data(ssl, key_index, &st.key);
  unsigned char probe[sizeof(in6_addr)];
  bool literal = inet_pton(AF_INET, host.c_str(), probe) == 1 ||
                 inet_pton(AF_INET6, host.c_str(), probe) == 1;
  X509_VERIFY_PARAM *param = SSL_get0_param(ssl);
  if (literal) {
    // An address is checked against the certificate's IP entries; no SNI for it (RFC 6066).
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
      *why = "the address " + host + " cannot be checked";
      return nullptr;
    }
  } else {
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // The first call sets the name the certificate must match, the second sends it as SNI so the
    // server can choose its certificate.
    if (SSL_set1_host(ssl, host.c_str()) != 1 || SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) {
      *why = "the host name " + host + " cannot be checked";
      return nullptr;
    }
  }
  // On a blocking socket SSL_connect could wait past the deadline. The flag stays set afterwards,
  // which is why reads and writes can answer TLS_WANT_READ or TLS_WANT_WRITE. SSL_set_fd does not
  // take ownership: closing fd is left to the caller.
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 || SSL_set_fd(ssl, fd) != 1) {
    *why = "the socket cannot be used";
    return nullptr;
  }
  // One deadline spans all round trips, not each wait.
  const long long deadline = now_ms() + timeout_ms;
  // SSL_get_error also looks at the error queue, so an old entry would turn a plain "want read"
  // into a failure.
  ERR_clear_error();
  for (;;) {
    int rc = SSL_connect(ssl);
    if (rc == 1) break;
    int err = SSL_get_error(ssl, rc);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      if (wait_fd(fd, err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) continue;
      *why = "the handshake timed out";
      return nullptr;
    }
    // A rejected certificate gets its own message, which says more than the general handshake
    // error.
    long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK)
      *why = std::string("certificate verification failed: ") +
             X509_verify_cert_error_string(verify);
    else
      *why = ssl_error_text();
    return nullptr;
  }
  st.resumed = SSL_session_reused(ssl) == 1;
  st.summary = std::string(SSL_get_version(ssl)) + " " + SSL_get_cipher_name(ssl);
  return conn;
}

tls_module_conn *open_conn(int fd, const char *host, int port, int timeout_ms, char *why,
                           size_t why_size) {
  std::string reason;
  // Running out of memory is turned into a reason here, so this exception does not pass through
  // the function table.
  try {
    auto conn = handshake(fd, host != nullptr ? host : "", port, timeout_ms, &reason);
    if (conn) return conn.release();  // the program hands it back to close_conn
  } catch (const std::bad_alloc &) {
    reason = "out of memory";
  }
  put_why(why, why_size, reason);
  return nullptr;
}

void close_conn(tls_module_conn *conn) {
  if (conn == nullptr) return;
  // Frees the object on return, after the shutdown. The close_notify goes out through the socket,
  // so fd must still be open.
  std::unique_ptr<tls_module_conn> owned(conn);
  if (owned->ssl != nullptr) SSL_shutdown(owned->ssl);  // best effort: one close_notify
}

long read_conn(tls_module_conn *conn, char *buf, size_t size) {
  ERR_clear_error();
  size_t got = 0;
  int rc = SSL_read_ex(conn->ssl, buf, size, &got);
  if (rc == 1) return static_cast<long>(got);
  // Zero means the peer ended the stream with a close_notify; a connection cut without one gives
  // -1. A read may also need to write, so both waits are possible.
  switch (SSL_get_error(conn->ssl, rc)) {
    case SSL_ERROR_WANT_READ: return TLS_WANT_READ;
    case SSL_ERROR_WANT_WRITE: return TLS_WANT_WRITE;
    case SSL_ERROR_ZERO_RETURN: return 0;
    default: return -1;
  }
}

// Partial writes are not enabled, so success means the whole buffer was taken. After a WANT result
// the call must be repeated with the same buffer and size.
long write_conn(tls_module_conn *conn, const char *buf, size_t size) {
  ERR_clear_error();
  size_t put = 0;
  int rc = SSL_write_ex(conn->ssl, buf, size, &put);
  if (rc == 1) return static_cast<long>(put);
  switch (SSL_get_error(conn->ssl, rc)) {
    case SSL_ERROR_WANT_READ: return TLS_WANT_READ;
    case SSL_ERROR_WANT_WRITE: return TLS_WANT_WRITE;
    default: return -1;
  }
}

// Bytes already decrypted no longer make the socket readable, so a caller that polls must ask here
// first or may wait for data it already has.
int pending_conn(tls_module_conn *conn) { return SSL_pending(conn->ssl) > 0 ? 1 : 0; }
int resumed_conn(const tls_module_conn *conn) { return conn->resumed ? 1 : 0; }
// The text belongs to the connection and is gone after close_conn.
const char *summary_conn(const tls_module_conn *conn) { return conn->summary.c_str(); }

// The entries are matched by position, so their order must follow the struct in tls_module.h.
constexpr tls_module_api kApi = {TLS_MODULE_VERSION, configure,  forget_sessions,
                                 open_conn,          close_conn, read_conn,
                                 write_conn,         pending_conn, resumed_conn,
                                 summary_conn};

}  // namespace

// C linkage keeps the symbol name unmangled for lookup by name, and default visibility exports it
// even from a build that hides symbols.
extern "C" __attribute__((visibility("default"))) const tls_module_api *caldrix_tls_module() {
  return &kApi;
}
