// Stands in for a program of the gateway that reboots it through the reference device: the
// first run calls the reboot function, which must start this program again in place; the
// second run writes what it found into the state directory.
//   reboot_helper LIBRARY STATE_DIR [ARGS...]
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  std::string mark = std::string(argv[2]) + "/first-run";
  std::ifstream seen(mark);
  int fd = -1;
  if (!(seen >> fd)) {
    // A descriptor without close-on-exec, which a reboot must not hand on; numbered high so
    // that nothing the second run opens takes its number again.
    fd = dup2(open("/dev/null", O_RDONLY), 100);
    std::ofstream(mark) << fd << "\n";
    void *lib = dlopen(argv[1], RTLD_NOW);
    if (lib == nullptr) return 3;
    auto reboot = reinterpret_cast<int (*)()>(dlsym(lib, "gw_reboot"));
    if (reboot == nullptr) return 4;
    reboot();
    return 5;  // only when the restart failed
  }
  std::ofstream out(std::string(argv[2]) + "/second-run");
  out << "fd_closed=" << (fcntl(fd, F_GETFD) == -1 ? 1 : 0) << "\n";
  for (int i = 0; i < argc; ++i) out << "arg=" << argv[i] << "\n";
  return 0;
}
