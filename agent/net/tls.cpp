#include "tls.h"

#include <dlfcn.h>
#include <unistd.h>

#include "cfstore.h"
#include "tls_module.h"

struct tls_state {
  const tls_module_api *api = nullptr;
  tls_module_conn *conn = nullptr;
};

namespace {

std::mutex module_lock;  // guards everything below
const tls_module_api *loaded = nullptr;
std::string load_failure;  // why the module could not be loaded, once tried
std::string ca_setting, client_setting, key_setting;

// The module's file: beside the store library the program runs with, in the build tree as when
// installed. Found through the store library's own address, not a search: neither the search
// path nor a sanitizer's dlopen wrapper (which would search from its own library) can change
// which file is loaded. The bare name, searched as the program's libraries are, only when the
// store library's place cannot be told.
std::string module_file() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(&open_cfstore), &info) != 0 && info.dli_fname != nullptr) {
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    if (slash != std::string::npos) {
      path.replace(slash + 1, std::string::npos, TLS_MODULE_FILE);
      if (access(path.c_str(), F_OK) == 0) return path;
    }
  }
  return TLS_MODULE_FILE;
}

// The module, loaded at the first call and kept for the process; nullptr with the reason in
// `why` when it cannot be. Called with module_lock held.
const tls_module_api *module(std::string *why) {
  if (loaded != nullptr) return loaded;
  if (!load_failure.empty()) {
    *why = load_failure;
    return nullptr;
  }
  void *handle = dlopen(module_file().c_str(), RTLD_NOW | RTLD_LOCAL);
  const tls_module_api *api = nullptr;
  if (handle != nullptr) {
    auto entry = reinterpret_cast<tls_module_entry>(dlsym(handle, TLS_MODULE_ENTRY));
    if (entry != nullptr) api = entry();
    if (api == nullptr || api->version != TLS_MODULE_VERSION) {
      load_failure = std::string("TLS is not available: ") + TLS_MODULE_FILE +
                     " is not the module this program was built with";
      dlclose(handle);
      *why = load_failure;
      return nullptr;
    }
  } else {
    const char *err = dlerror();
    load_failure = std::string("TLS is not available: ") + (err != nullptr ? err : TLS_MODULE_FILE);
    *why = load_failure;
    return nullptr;
  }
  api->configure(ca_setting.c_str(), client_setting.c_str(), key_setting.c_str());
  loaded = api;
  return loaded;
}

}  // namespace

void tls_configure(const std::string &ca_path, const std::string &client_pem,
                   const std::string &key_pem) {
  std::lock_guard<std::mutex> g(module_lock);
  ca_setting = ca_path;
  client_setting = client_pem;
  key_setting = key_pem;
  if (loaded != nullptr) loaded->configure(ca_path.c_str(), client_pem.c_str(), key_pem.c_str());
}

void tls_forget_sessions() {
  std::lock_guard<std::mutex> g(module_lock);
  if (loaded != nullptr) loaded->forget_sessions();
}

std::unique_ptr<tls_conn> tls_conn::open(int fd, const std::string &host, int port, int timeout_ms,
                                         std::string *why) {
  const tls_module_api *api;
  {
    std::lock_guard<std::mutex> g(module_lock);
    api = module(why);
  }
  if (api == nullptr) return nullptr;
  std::unique_ptr<tls_conn> conn(new tls_conn());
  conn->state_ = std::make_unique<tls_state>();
  conn->state_->api = api;
  char reason[512] = "";
  tls_module_conn *c = api->open(fd, host.c_str(), port, timeout_ms, reason, sizeof reason);
  if (c == nullptr) {
    *why = reason;
    return nullptr;
  }
  conn->state_->conn = c;
  conn->resumed_ = api->resumed(c) != 0;
  conn->summary_ = api->summary(c);
  return conn;
}

tls_conn::~tls_conn() {
  if (state_ && state_->conn != nullptr) {
    std::lock_guard<std::mutex> g(lock_);
    state_->api->close(state_->conn);
    state_->conn = nullptr;
  }
}

long tls_conn::read(char *buf, size_t size) {
  std::lock_guard<std::mutex> g(lock_);
  return state_->api->read(state_->conn, buf, size);
}

long tls_conn::write(const char *buf, size_t size) {
  std::lock_guard<std::mutex> g(lock_);
  return state_->api->write(state_->conn, buf, size);
}

bool tls_conn::pending() {
  std::lock_guard<std::mutex> g(lock_);
  return state_->api->pending(state_->conn) != 0;
}
