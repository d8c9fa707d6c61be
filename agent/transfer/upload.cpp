// The Upload exchange: the device's configuration file or log, sent with one POST (Basic when
// a user name is set) and, after a Digest challenge, a second POST with the Digest answer.
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "TRF_param.h"
#include "auth.h"
#include "base64.h"
#include "dev_func.h"
#include "file_server.h"
#include "logger.h"
#include "transfer.h"
#include "transfer_exchange.h"

namespace {

// Longest header post() accepts, tighter than the 20480 bytes the reader can hold: a body starting
// at 13660 passes, one starting at 13661 is turned into -9011.
constexpr size_t kResponseMax = 13660;

// Sends one request and reads the answer's header: its status (0 when the answer is not
// HTTP), or a fault code (negative).
int post(const file_server &server, const std::string &request, std::string *head) {
  // Each call opens its own connection and drops it on return, so the Digest retry never runs on
  // the connection of the first request. Fault codes come back negative to keep them apart from
  // HTTP statuses in the one int; dev_upload flips the sign.
  std::unique_ptr<net_stream> conn = connect_file_server(server);
  if (!conn) {
    LOG(LM_SESSION, 1, "Upload connect auth Unsuccessfully!\n");
    return -9002;
  }
  if (conn->send_all(request.data(), request.size(), 20) != 0) {
    LOG(LM_SESSION, 1, "Send unsuccessfully!\n");
    return -9002;
  }
  auto buf = std::make_unique<char[]>(FILE_SERVER_HEADER_MAX + 1);
  size_t body_at = 0;
  // An upload server gets a little longer than a download server: it may store first.
  transfer_pace pace(request.size());
  // The pace was created after the request went out, so sending time does not count. A request of
  // 10500 bytes adds 10500 / 4096 = 2 s to the base, 122 s in all, and each single receive may
  // wait 15 + 5 = 20 s.
  long held = read_response_head(*conn, buf.get(), &body_at, file_server_timeout + 5, &pace);
  // transfer_pace has already logged which rule was broken, so nothing is logged here.
  if (held == -5) return -9011;
  if (held == -4) {
    LOG(LM_SESSION, 1, "Receive error (maybe timeout)!\n");
    return -9011;
  }
  if (held == -1) {
    LOG(LM_SESSION, 1, "Recv data from file server unsuccessfully!\n");
    return -9011;
  }
  if (held == -2 || body_at > kResponseMax) {
    LOG(LM_SESSION, 1, "Upload file unsuccessfully\n.");
    return -9011;
  }
  // Keeps the header only; body bytes that arrived with it are dropped. On the failures above
  // *head keeps its earlier content.
  head->assign(buf.get(), body_at);
  int status = response_status(*head);
  return status < 0 ? 0 : status;  // not HTTP: an answer that is no success
}

}  // namespace

bool upload_file_type_ok(const char *file_type) {
  return strcmp(file_type, "1 Vendor Configuration File") == 0 ||
         strcmp(file_type, "2 Vendor Log File") == 0;
}

int dev_upload_func(char *buffer, const char *name) {
  // The function pointer comes from this library object, so the object has to outlive the call
  // below.
  dev_library lib;
  auto *fn = lib.ok() ? lib.function<dev_buffer_fn>(name) : nullptr;
  if (fn == nullptr) return -1;
  int rc = fn(buffer, UPLOAD_CONTENT_SIZE);
  // A positive result is a failure too, since dev_upload accepts nothing but 0.
  if (rc != 0) LOG(LM_SESSION, 1, "call vendor upload function fail!\n");
  return rc;
}

std::unique_ptr<char[]> base64en(const char *text) {
  size_t len = strlen(text);
  // The nothrow form makes a failed allocation reach the null check below instead of throwing.
  std::unique_ptr<char[]> out(new (std::nothrow) char[base64_enc_size(len)]);
  if (!out) {
    LOG(LM_SESSION, 1, "Unable allocate memory for base64!\n");
    return nullptr;
  }
  if (Base64Enc(out.get(), base64_enc_size(len), reinterpret_cast<const unsigned char *>(text),
                len) < 0)
    return nullptr;
  return out;
}

std::string upload_first_request(const char *host, const char *path, const char *basic,
                                 std::string_view content) {
  std::string req = std::string("POST ") + path + " HTTP/1.1\r\nHost: " + host +
                    "\r\nUser-Agent: Mozilla/5.0\r\nConnection:keep-alive\r\n"
                    "Content-Type: text/plain\r\nContent-Length:" +
                    std::to_string(content.size()) + "\r\n";
  if (basic != nullptr) req += std::string("Authorization: Basic ") + basic + "\r\n";
  req += "\r\n";
  req += content;
  // This last line end is not counted in Content-Length: for the content "abc" the header says 3
  // and five bytes follow it.
  req += "\r\n";
  return req;
}

// `auth_line` is a whole header line without its line end; the "\r\n\r\n" added after it ends both
// that line and the header.
std::string upload_digest_request(const char *host, const char *path, const char *auth_line,
                                  std::string_view content) {
  std::string req = std::string("POST ") + path + " HTTP/1.1\r\nHost: " + host +
                    "\r\nUser-Agent: gSOAP/2.7\r\nConnection:keep-alive\r\n"
                    "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                    std::to_string(content.size()) + "\r\n" + auth_line + "\r\n\r\n";
  req += content;
  return req;
}

// Collects the content before it looks at the URL, so a device failure is reported ahead of a bad
// URL. The first POST may settle the matter; only a 401 leads to the second, which is final.
// `username` and `password` must not be null, but may be empty.
int dev_upload(const char *file_type, const char *url, const char *username, const char *password) {
  // The extra zero byte stays beyond the size given to the device function, so text that fills all
  // 10240 bytes is still terminated.
  auto content = std::make_unique<char[]>(UPLOAD_CONTENT_SIZE + 1);
  memset(content.get(), 0, UPLOAD_CONTENT_SIZE + 1);
  if (strcmp(file_type, "1 Vendor Configuration File") == 0) {
    if (dev_upload_func(content.get(), get_upfig) != 0) {
      LOG(LM_SESSION, 1, "Get device config file fail!\n");
      return 9002;
    }
  } else if (strcmp(file_type, "2 Vendor Log File") == 0) {
    if (dev_upload_func(content.get(), get_uplog) != 0) {
      LOG(LM_SESSION, 1, "Get device syslog fail!\n");
      return 9002;
    }
  } else {
    LOG(LM_SESSION, 1, "FileType is unvalid\n");
    return 9003;
  }
  // The device writes text; a file that fills the buffer is cut at its end.
  std::string_view text(content.get(), strnlen(content.get(), UPLOAD_CONTENT_SIZE));

  if (int rc = check_file_server_url(url); rc != 0) return rc;
  file_server server;
  if (split_file_server_url(url, &server) != 0) return 9002;

  std::unique_ptr<char[]> basic;
  // Without a user name the first request carries no Authorization line, yet a Digest challenge is
  // still answered further down.
  if (username[0] != '\0') {
    std::string pair = std::string(username) + ":" + password;
    basic = base64en(pair.c_str());
    // Wiped before the result is tested, so the early return does not leave the plain pair behind.
    explicit_bzero(pair.data(), pair.size());
    if (!basic) {
      LOG(LM_SESSION, 1, "encode basic64_cert into base64 fail!\n");
      return 9002;
    }
  }
  const std::string host = file_server_host(server);
  std::string request = upload_first_request(host.c_str(), server.path, basic.get(), text);
  if (basic) explicit_bzero(basic.get(), strlen(basic.get()));
  std::string head;
  int status = post(server, request, &head);
  // The request holds the encoded credentials; wiping it before the status is examined covers each
  // return below.
  explicit_bzero(request.data(), request.size());
  if (status < 0) return -status;
  if (status == 200) {
    LOG(LM_SESSION, 4, "Upload success and http code is 200 OK!\n");
    return 0;
  }
  if (status != 401) {
    LOG(LM_SESSION, 1, "Upload file unsuccessfully, status %d\n", status);
    return 9011;
  }
  char line[AUTH_INFO_SIZE] = {};
  // Needs the header of the first answer, so it has to run before the second post() replaces
  // `head`. A challenge other than Digest becomes 9012, any other failure here 9002.
  int d = file_server_digest(head.c_str(), url, username, password, "POST", line, sizeof line);
  if (d == -2) return 9012;
  if (d != 0) return 9002;
  request = upload_digest_request(host.c_str(), server.path, line, text);
  explicit_bzero(line, sizeof line);
  status = post(server, request, &head);
  explicit_bzero(request.data(), request.size());
  if (status < 0) return -status;
  if (status == 200) {
    LOG(LM_SESSION, 4, "Upload success and http code is 200 OK!\n");
    return 0;
  }
  // A second 401 means the Digest answer was refused; there is no further retry.
  if (status == 401) {
    LOG(LM_SESSION, 1, "Digest authentication unsccessfully!\n");
    return 9012;
  }
  LOG(LM_SESSION, 1, "Upload file unsuccessfully!, status %d\n", status);
  return 9011;
}

// Both times are wall-clock seconds and are set whatever the outcome, so a failed upload has a
// completion time as well.
int trf_upload(const TR_upload *args, int *start_time, int *complete_time) {
  *start_time = static_cast<int>(time(nullptr));
  int rc = dev_upload(args->file_type, args->url, args->username, args->password);
  *complete_time = static_cast<int>(time(nullptr));
  return rc;
}
