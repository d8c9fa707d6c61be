// The Download exchange with the file server. The body goes into a private temporary file
// (0600, unlinked at once, cut off at FileSize) so that an 8 MB image costs no anonymous
// memory; the image check and the flashing both read that file through one mapping.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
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

int download_at_once_flag = 0;
// Start of the fetched file, or null when none is held. It stays valid until
// release_download_image runs, which the next dev_download_file does first.
char *imageptr = nullptr;
int dl_len = 0;
// The positive result of the image parser, or 0 when no image has been accepted.
int imagetype = 0;

namespace {

constexpr uint32_t kFlashLimit = 8000000;
constexpr size_t kBodyChunk = 64 * 1024;

// The fetched file: its unlinked temporary file and the mapping imageptr points into.
int image_fd = -1;
void *image_map = nullptr;
size_t image_map_len = 0;
// Gives imageptr a non-null address for an empty body, since mmap refuses a length of zero.
char empty_image[1] = {};

// A TMPDIR that is not an absolute path is ignored. O_EXCL together with O_TMPFILE also stops the
// unnamed file from being linked to a name later.
int open_private_file() {
  const char *dir = getenv("TMPDIR");
  if (dir == nullptr || *dir != '/') dir = "/tmp";
  int fd = open(dir, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // File systems without unnamed files: a fresh name, removed at once.
  std::string tmpl = std::string(dir) + "/dl-XXXXXX";
  // mkostemp fills in the X's within tmpl itself, so the unlink below removes the very file it
  // created.
  fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd >= 0) unlink(tmpl.c_str());
  return fd;
}

bool write_all(int fd, const char *p, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, p, len);
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// Takes body bytes into the image file, refusing any byte past FileSize.
struct body_sink {
  int fd;
  uint32_t limit;
  size_t taken = 0;
  // 0 taken; 9002 over FileSize or not written.
  int take(const char *p, size_t n) {
    // taken never exceeds limit, so the subtraction cannot wrap. With a limit of 1000 and 900
    // taken, 100 more bytes pass and 101 are refused before any of them is written.
    if (n > limit - taken) {
      LOG(LM_SESSION, 1, "Failed on over size image\n");
      return 9002;
    }
    if (!write_all(fd, p, n)) {
      LOG(LM_SESSION, 1, "Can't keep the downloaded file\n");
      return 9002;
    }
    taken += n;
    return 0;
  }
};

// The request of one attempt; `auth` is the whole Authorization line or empty.
std::string build_request(const file_server &server, const std::string &auth) {
  // "Connection: close" asks the server to end the stream after the body, which is how fetch
  // recognises the end of the file.
  std::string req = "GET " + std::string(server.path) + " HTTP/1.1\r\nHost: " +
                    file_server_host(server) +
                    "\r\nAccept: */*\r\nUser-Agent: Mozilla/4.0\r\nPragma: no-cache\r\n"
                    "Cache-Control: no-cache\r\nConnection: close\r\n";
  if (!auth.empty()) req += auth + "\r\n";
  req += "\r\n";
  return req;
}

// The attempt decides how failures are reported: a 401 on the first may lead to a second try, on
// digest it is final as 9012, and some receive errors change from 9010 to 9002.
enum class attempt { first, digest };

// One GET: 0 with the body in the image file, 401 when the first attempt was challenged
// (`head` then holds the 401's header), or a fault code.
int fetch(const TR_download *args, const file_server &server, const std::string &auth,
          attempt which, bool with_credentials, std::string *head) {
  std::unique_ptr<net_stream> conn = connect_file_server(server);
  if (!conn) {
    LOG(LM_SESSION, 1, "Download connect auth Unsuccessfully\n");
    return 9002;
  }
  std::string request = build_request(server, auth);
  bool sent = conn->send_all(request.data(), request.size(), 15) == 0;
  // The request may carry credentials, so it is wiped before the send result is examined.
  explicit_bzero(request.data(), request.size());
  if (!sent) {
    LOG(LM_SESSION, 1, "Send unsuccessfully\n");
    return 9002;
  }
  auto buf = std::make_unique<char[]>(kBodyChunk + 1);
  size_t body_at = 0;
  transfer_pace pace(args->file_size);
  long held = read_response_head(*conn, buf.get(), &body_at, file_server_timeout, &pace);
  if (held == -5) return 9010;
  if (held == -4) {
    LOG(LM_SESSION, 1, "Receive error (maybe timeout).\n");
    return 9010;
  }
  if (held == -1) {
    LOG(LM_SESSION, 1, "Recv data from file server unsuccessfully\n");
    return which == attempt::digest ? 9002 : 9010;
  }
  if (held == -2) {
    LOG(LM_SESSION, 1, "Can't find the begining of data.\n");
    return 9010;
  }
  int status = response_status(std::string_view(buf.get(), body_at));
  // Without credentials there is nothing to answer the challenge with, so a 401 then falls through
  // to the general status check and gives 9010.
  if (status == 401 && which == attempt::first && with_credentials) {
    head->assign(buf.get(), body_at);
    return 401;
  }
  if (status == 401 && which == attempt::digest) {
    LOG(LM_SESSION, 1, "Digest authentication unsccessfully.\n");
    return 9012;
  }
  if (status != 200) {
    LOG(LM_SESSION, 1, "Download file unsuccessfully, status %d\n", status);
    return 9010;
  }
  // This comes after the status checks, so a failed connection or a refused login leaves the
  // applications running.
  if (strcmp(args->file_type, "1 Firmware Upgrade Image") == 0) dev_func(dev_killallapps_func);

  int file = open_private_file();
  if (file < 0) {
    LOG(LM_SESSION, 1, "Failed to allocate memory for the image. size required : [%u].\n",
        args->file_size);
    return 9002;
  }
  // Stored before any body byte arrives, so that release_download_image can close the file if the
  // transfer fails.
  image_fd = file;
  body_sink sink{file, args->file_size};
  // Reading the header may already have brought in part of the body. With held at 1500 and body_at
  // at 300, the first 1200 body bytes come from here.
  int rc = sink.take(buf.get() + body_at, static_cast<size_t>(held) - body_at);
  while (rc == 0) {
    long n = conn->recv_some(buf.get(), kBodyChunk, file_server_timeout);
    if (n == 0) break;
    // Only received bytes are counted against the pace; a transfer that it rejects ends with 9010.
    if (n > 0 && !pace.take(static_cast<size_t>(n))) {
      rc = 9010;
      break;
    }
    if (n == -4) {
      LOG(LM_SESSION, 1, "Receive error (maybe timeout).\r\n");
      rc = 9010;
    } else if (n < 0) {
      LOG(LM_SESSION, 1, "Recv data from file server unsuccessfully\r\n");
      rc = which == attempt::digest ? 9002 : 9010;
    } else {
      rc = sink.take(buf.get(), static_cast<size_t>(n));
    }
  }
  if (rc != 0) return rc;
  // The cast fits, because dev_download_file has already refused a file_size above 8000000 and the
  // sink takes no more than file_size.
  dl_len = static_cast<int>(sink.taken);
  return 0;
}

// Accepts the full type name or its bare number and returns the kind handed to the image parser,
// or -1 for an unknown type.
int file_kind(const char *type) {
  if (strcmp(type, "1 Firmware Upgrade Image") == 0 || strcmp(type, "1") == 0) return 0;
  if (strcmp(type, "2 Web Content") == 0 || strcmp(type, "2") == 0) return 1;
  if (strcmp(type, "3 Vendor Configuration File") == 0 || strcmp(type, "3") == 0) return 2;
  return -1;
}

}  // namespace

bool download_file_type_ok(const char *file_type) { return file_kind(file_type) >= 0; }

// Can be called repeatedly, since each resource is tested first and reset afterwards. Copies of
// imageptr held elsewhere dangle after this call.
void release_download_image() {
  if (image_map != nullptr) munmap(image_map, image_map_len);
  if (image_fd >= 0) close(image_fd);
  image_map = nullptr;
  image_map_len = 0;
  image_fd = -1;
  imageptr = nullptr;
  dl_len = 0;
}

// Checks everything that needs no network, fetches with Basic credentials if there are any,
// repeats once with Digest after a 401, then maps and parses the file. On success the image stays
// held for the caller; on failure nothing is held and a fault code is returned.
int dev_download_file(const TR_download *args) {
  release_download_image();
  imagetype = 0;
  if (args->file_size == 0) {
    LOG(LM_SESSION, 1, "The file size is 0\n");
    return 9002;
  }
  {
    // Looks up the three device functions before the transfer, so a library without the image
    // parser is noticed before anything is fetched.
    dev_library lib;
    if (!lib.ok() || lib.symbol(dev_sysflashsizeget_func) == nullptr ||
        lib.symbol(dev_killallapps_func) == nullptr ||
        lib.symbol(dev_parseimagedata_func) == nullptr)
      return 9002;
  }
  dev_pointer_func(dev_sysflashsizeget_func, nullptr);
  // A file_size of 8000001 is refused as over by 1, while exactly 8000000 passes.
  if (args->file_size > kFlashLimit) {
    LOG(LM_SESSION, 1, "File Size is over by %u\n", args->file_size - kFlashLimit);
    return 9001;
  }
  int kind = file_kind(args->file_type);
  if (kind < 0) {
    LOG(LM_SESSION, 1, "The invalid file type : %s\n", args->file_type);
    return 9003;
  }
  if (int rc = check_file_server_url(args->url); rc != 0) return rc;
  file_server server;
  if (split_file_server_url(args->url, &server) != 0) return 9002;

  // Basic credentials go with the first request only when both parts are set.
  bool with_credentials = args->username[0] != '\0' && args->password[0] != '\0';
  std::string auth;
  if (with_credentials) {
    char line[AUTH_INFO_SIZE] = {};
    std::string pair = std::string(args->username) + ":" + args->password;
    char encoded[base64_enc_size(sizeof args->username + sizeof args->password)] = {};
    int rc = Base64Enc(encoded, sizeof encoded, reinterpret_cast<const unsigned char *>(pair.data()),
                       pair.size());
    explicit_bzero(pair.data(), pair.size());
    // snprintf returns the length the full line would need, so a result of sizeof line or more
    // means the header was cut and must not be sent.
    if (rc < 0 || snprintf(line, sizeof line, "Authorization: Basic %s", encoded) >=
                      static_cast<int>(sizeof line)) {
      explicit_bzero(encoded, sizeof encoded);
      return 9002;
    }
    explicit_bzero(encoded, sizeof encoded);
    auth = line;
    explicit_bzero(line, sizeof line);
  }
  std::string head;
  int rc = fetch(args, server, auth, attempt::first, with_credentials, &head);
  // Cleared whatever the outcome; a Digest attempt builds its own line from the challenge in head.
  explicit_bzero(auth.data(), auth.size());
  if (rc == 401) {
    release_download_image();
    char line[AUTH_INFO_SIZE] = {};
    int d = file_server_digest(head.c_str(), args->url, args->username, args->password, "GET", line,
                               sizeof line);
    // A result of -2 ends the exchange as a failed login, 9012; other failures to build the Digest
    // line give 9002.
    if (d == -2) {
      LOG(LM_SESSION, 1, "Basic authentication unsuccessfully\n");
      return 9012;
    }
    if (d != 0) return 9002;
    auth = line;
    explicit_bzero(line, sizeof line);
    rc = fetch(args, server, auth, attempt::digest, true, &head);
    explicit_bzero(auth.data(), auth.size());
  }
  if (rc != 0) {
    release_download_image();
    return rc;
  }
  if (dl_len > 0) {
    // The private mapping is writable, but changes made through imageptr stay in memory and never
    // reach the temporary file.
    image_map = mmap(nullptr, static_cast<size_t>(dl_len), PROT_READ | PROT_WRITE, MAP_PRIVATE,
                     image_fd, 0);
    if (image_map == MAP_FAILED) {
      // MAP_FAILED is not null, so without this reset the release below would try to unmap it.
      image_map = nullptr;
      release_download_image();
      LOG(LM_SESSION, 1, "Can't map the downloaded file\n");
      return 9002;
    }
    image_map_len = static_cast<size_t>(dl_len);
    imageptr = static_cast<char *>(image_map);
  } else {
    imageptr = empty_image;
  }
  // The parser has the last word: a result of 0 or less discards the file and returns 9010, even
  // though the transfer itself succeeded.
  imagetype = dev_parse_func(dev_parseimagedata_func, imageptr, dl_len, kind);
  if (imagetype <= 0) {
    LOG(LM_SESSION, 1, "Invalid file\n");
    imagetype = 0;
    release_download_image();
    return 9010;
  }
  LOG(LM_SESSION, 4, "Download %d bytes success\n", dl_len);
  return 0;
}

int trf_download(const TR_download *args, int *start_time, int *complete_time) {
  *start_time = static_cast<int>(time(nullptr));
  // The completion time is taken whether or not this succeeds, so both times are set for a failed
  // download too.
  int rc = dev_download_file(args);
  *complete_time = static_cast<int>(time(nullptr));
  return rc;
}
