// Download transfers and the start-up step that reports a download finished before a reboot.
// The file-server exchange is not built yet: a transfer that reaches it is reported as failed
// with 9002 through the normal TransferComplete path.
#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <new>

#include "cpe_req_list.h"
#include "dl_conf.h"
#include "event.h"
#include "conf_paths.h"
#include "logger.h"
#include "text_util.h"
#include "transfer.h"

int download_at_once_flag = 0;
char *imageptr = nullptr;
int dl_len = 0;
int imagetype = 0;

int trf_download(const TR_download * /*args*/, int *start_time, int *complete_time) {
  *start_time = static_cast<int>(time(nullptr));
  LOG(LM_SESSION, 1, "Download is not supported yet\n");
  *complete_time = static_cast<int>(time(nullptr));
  return 9002;
}

int init_download_phase2() {
  if (access(dl_conf_path, F_OK) != 0) {
    int fd = open(dl_conf_path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    close(fd);
    return 0;
  }
  int flag = flag_dl_conf(dl_conf_path);
  if (flag == -2) return 0;
  if (flag == -1) {
    LOG(LM_SESSION, 1, "Invoke flag_dl_conf() failed\n");
    return -1;
  }
  if (flag != 1) return 0;
  // A download that ended in a reboot: its result is reported in the first session.
  auto record = std::unique_ptr<transfer_complete>(new (std::nothrow) transfer_complete{});
  if (!record || read_dl_conf(dl_conf_path, record.get(), sizeof *record) != 0) {
    LOG(LM_SESSION, 1, "Invode read_dl_conf() failed\n");
    return -1;
  }
  char key[sizeof record->command_key];
  copy_cut(key, record->command_key);
  if (add_req("TransferComplete", std::move(record)) != 0) {
    LOG(LM_SESSION, 1, "Add TransferComplete request failed\n");
    return -1;
  }
  if (add_event("7 TRANSFER COMPLETE", key) != 0) {
    LOG(LM_SESSION, 1, "Add Transfer Complete node in event_list failed\n");
    return -1;
  }
  return 0;
}
