/*
 * Keeps a circular, doubly linked queue of deferred device work and runs it from the front.
 * add_task_list places a task by its kind, and exec_task passes it to a handler that also frees
 * the node. Transfer outcomes become a TransferComplete request with two events. Two files carry
 * work over a restart: the task list file holds only the kinds, while dl.conf holds one download,
 * under flag 0 as arguments still to run and under flag 1 as a result to report.
 * init_unfinished_task and init_download_phase2 pick these up again.
 */
#include "cpe_task_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <new>

#include "TRF_param.h"
#include "cpe_req_list.h"
#include "dev_func.h"
#include "dl_conf.h"
#include "event.h"
#include "factory_reset.h"
#include "global_res.h"
#include "conf_paths.h"
#include "logger.h"
#include "text_util.h"
#include "transfer_exchange.h"
#include "soap_fault.h"

// The sentinel of the ring carries no task. Its links are null until ensure_head has run; after
// that an empty list is a sentinel that points to itself.
task_node cpe_task_list_head;

namespace {

// These names are also what the task list file stores, and one unknown name there makes
// read_task_from_file drop the whole list. A new kind needs an entry here, a branch in exec_task
// and, if it is to be resumed after a restart, one in init_unfinished_task.
constexpr const char *kKinds[] = {"dev_diagnostic", "trf_download", "dev_reboot", "trf_upload",
                                  "factory_reset"};

bool known_kind(const char *kind) {
  for (const char *k : kKinds)
    if (strcmp(k, kind) == 0) return true;
  return false;
}

void ensure_head() {
  if (cpe_task_list_head.next == nullptr)
    cpe_task_list_head.next = cpe_task_list_head.prev = &cpe_task_list_head;
}

// One insertion serves every position because the list is a ring: giving the sentinel as `at`
// appends, and giving the sentinel's next prepends, also when the list is empty.
void link_before(task_node *node, task_node *at) {
  node->next = at;
  node->prev = at->prev;
  at->prev->next = node;
  at->prev = node;
}

void unlink_node(task_node *node) {
  node->prev->next = node->next;
  node->next->prev = node->prev;
  // Null links mark the node as being in no list, which is what release tests before it unlinks.
  node->next = node->prev = nullptr;
}

// Unlinks and frees a node with its data.
void release(task_node *node) {
  if (node == nullptr) return;
  if (node->next != nullptr) unlink_node(node);
  // This also frees the download or upload record the node owns, so a handler must move the
  // arguments out, or be done with them, before it releases the node.
  delete node;
}

task_node *first() {
  ensure_head();
  return cpe_task_list_head.next == &cpe_task_list_head ? nullptr : cpe_task_list_head.next;
}

void raise_and_wake(const char *code, const char *key) {
  // The semaphore is posted only when the event was queued, so nobody is woken for an event that
  // is not there.
  if (add_event(code, key) == 0) sem_post(&SEM_INFORM);
}

// The result of a transfer: CommandKey, fault code with its text, and the two times; null
// when it cannot be built.
std::unique_ptr<transfer_complete> transfer_result(const char *command_key, int fault, int start,
                                                   int complete) {
  auto record = std::unique_ptr<transfer_complete>(new (std::nothrow) transfer_complete{});
  if (!record) {
    LOG(LM_SESSION, 1, "Unable allocate memory for transfer\n");
    return nullptr;
  }
  copy_cut(record->command_key, command_key);
  record->fault_code = fault;
  // Fault 0 skips the lookup and leaves the text as initialised. A fault code without a known text
  // gives no record at all.
  if (fault != 0 && get_fault_string(fault, record->fault_string, sizeof record->fault_string) != 0) {
    LOG(LM_SESSION, 1, "Unknow this fault code\n");
    return nullptr;
  }
  record->start_time = start;
  record->complete_time = complete;
  return record;
}

// Queues the TransferComplete of a result with the events of its Inform ("7 TRANSFER
// COMPLETE" and "M Download" or "M Upload", both with the CommandKey); -1 when it cannot.
int queue_transfer_report(const char *method_event, std::unique_ptr<transfer_complete> record) {
  char key[sizeof record->command_key];
  // The key is copied out first because the record is moved into add_req, and both events still
  // need it.
  copy_cut(key, record->command_key);
  if (add_req("TransferComplete", std::move(record)) != 0) return -1;
  if (add_event("7 TRANSFER COMPLETE", key) != 0 || add_event(method_event, key) != 0) return -1;
  sem_post(&SEM_INFORM);
  return 0;
}

int report_transfer(const char *method_event, const char *command_key, int fault, int start,
                    int complete) {
  auto record = transfer_result(command_key, fault, start, complete);
  if (!record) return -1;
  return queue_transfer_report(method_event, std::move(record));
}

// A failed download is reported. Its result replaces the pending download in dl.conf first,
// as a successful one's does: the queued request lives in memory only, and a stop before the
// ACS has answered it must not lose the report. -3 when reported, -1 when it could not be.
int report_failed_download(const TR_download *args, int fault, int start, int complete) {
  auto record = transfer_result(args->command_key, fault, start, complete);
  if (!record) return -1;
  // A failed save is only logged, since the report can still go out from memory during this run.
  if (write_dl_conf(dl_conf_path, 1, record.get()) != 0)
    LOG(LM_SESSION, 1, "Write transfer to dl_conf failed\n");
  if (queue_transfer_report("M Download", std::move(record)) != 0) return -1;
  // Any value but 0 tells handle_download that no restart is under way and that it still has to
  // release the node.
  return -3;
}

// The ACS has the result kept in dl.conf: the file can go.
void dl_result_delivered() {
  // The flag is read again because add_task_list may have stored a new pending download under flag
  // 0 in the meantime, and that one must not be erased.
  if (flag_dl_conf(dl_conf_path) == 1) empty_dl_conf(dl_conf_path);
}

}  // namespace

void init_task_list() {
  ensure_head();
  while (task_node *n = first()) release(n);
}

int add_task_list(const char *kind, std::unique_ptr<TR_download> download,
                  std::unique_ptr<TR_upload> upload) {
  ensure_head();
  if (!known_kind(kind)) {
    LOG(LM_SESSION, 1, "%s can't add to tasklist.\n", kind);
    return -1;
  }
  task_node *reboot = nullptr, *up = nullptr;
  for (task_node *n = cpe_task_list_head.next; n != &cpe_task_list_head; n = n->next) {
    if (strcmp(n->name, kind) == 0) {
      LOG(LM_SESSION, 4, "node %s already exists in task_list.\n", kind);
      // A second task of the same kind counts as success but is not queued. The first keeps its
      // place and its record, and the record passed in is destroyed.
      return 0;
    }
    if (strcmp(n->name, "dev_reboot") == 0) reboot = n;
    if (strcmp(n->name, "trf_upload") == 0) up = n;
  }
  auto *node = new (std::nothrow) task_node;
  if (node == nullptr) {
    LOG(LM_SESSION, 1, "Can't allocate enough memory for cpe_task_list\n");
    return -1;
  }
  copy_cut(node->name, kind);
  task_node *end = &cpe_task_list_head;
  // The order kept is upload first, then an at-once download, then other work as it arrived, and
  // the reboot last so that it does not cut off the rest. With upload, diagnostic and reboot
  // queued, a deferred download goes between diagnostic and reboot, while an at-once download goes
  // right after the upload.
  task_node *before_reboot = reboot ? reboot : end;
  if (strcmp(kind, "trf_upload") == 0) {
    node->upload = std::move(upload);
    link_before(node, cpe_task_list_head.next);
  } else if (strcmp(kind, "dev_reboot") == 0) {
    link_before(node, end);
  } else if (strcmp(kind, "trf_download") == 0) {
    node->download = std::move(download);
    if (download_at_once_flag == 0) {
      // A deferred download must survive a restart before it has run.
      if (!node->download || write_dl_conf(dl_conf_path, 0, node->download.get()) != 0) {
        LOG(LM_SESSION, 1, "Write dl to dl_conf failed.\n");
        delete node;
        return -1;
      }
      link_before(node, before_reboot);
    } else {
      link_before(node, up ? up->next : cpe_task_list_head.next);
    }
  } else {  // dev_diagnostic, factory_reset
    link_before(node, before_reboot);
  }
  LOG(LM_SESSION, 4, "Add %s to task list success\n", kind);
  return 0;
}

bool task_queued(const char *kind) {
  ensure_head();
  for (task_node *n = cpe_task_list_head.next; n != &cpe_task_list_head; n = n->next)
    if (strcmp(n->name, kind) == 0) return true;
  return false;
}

int count_task_list(const task_node *head) {
  // This function takes a const head and cannot set up the ring, so a head not yet linked to
  // itself counts as empty.
  if (head->next == nullptr) return 0;
  int n = 0;
  for (const task_node *t = head->next; t != head; t = t->next) ++n;
  return n;
}

int destroy_task_list() {
  if (first() == nullptr) {
    LOG(LM_SESSION, 1, "tasklist is empty\n");
    return -1;
  }
  init_task_list();
  return 0;
}

// Saving drains the list in memory, whether it succeeds or fails, so it belongs after the last use
// of any queued node. The file is a 32-bit count followed by 268-byte records: two tasks take 4 +
// 2 * 268 = 540 bytes. Only the names are stored, not the transfer records.
int write_task_to_file() {
  int fd = open(task_conf_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    LOG(LM_SESSION, 1, "Can't open %s\n", task_conf_path);
    init_task_list();
    return -1;
  }
  int32_t count = count_task_list(&cpe_task_list_head);
  // Opening with O_TRUNC has already emptied the file, so no older tasks remain in it. The -1 here
  // means only that there was nothing to save.
  if (count == 0) {
    close(fd);
    return -1;
  }
  if (write(fd, &count, sizeof count) != static_cast<ssize_t>(sizeof count)) {
    LOG(LM_SESSION, 1, "Can't write the task num to file\n");
    init_task_list();
    if (ftruncate(fd, 0) != 0) LOG(LM_SESSION, 1, "Change task file size to 0 failure\n");
    close(fd);
    return -1;
  }
  while (task_node *n = first()) {
    task_record rec{};
    copy_cut(rec.name, n->name);
    release(n);
    if (write(fd, &rec, sizeof rec) != static_cast<ssize_t>(sizeof rec)) {
      LOG(LM_SESSION, 1, "Can't write the task to file\n");
      // The count at the front now promises more records than were written, so the file is cut to
      // nothing rather than left half filled.
      if (ftruncate(fd, 0) != 0) LOG(LM_SESSION, 1, "Change task file size to 0 failure\n");
      init_task_list();
      close(fd);
      return -1;
    }
  }
  fsync(fd);
  close(fd);
  return 0;
}

// Gives 0 when a count was read and the list rebuilt, possibly empty; 2 when no count could be
// read, as with a new file; and -1 on other failures. The file is opened for writing too, because
// an unreadable one is truncated.
int read_task_from_file() {
  int fd = open(task_conf_path, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    LOG(LM_SESSION, 1, "Can't open %s\n", task_conf_path);
    fd = open(task_conf_path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
  }
  int32_t count = 0;
  if (read(fd, &count, sizeof count) != static_cast<ssize_t>(sizeof count)) {
    LOG(LM_SESSION, 4, "Can't read task num from %s\n", task_conf_path);
    int r = ftruncate(fd, 0) == 0 ? 2 : -1;
    close(fd);
    return r;
  }
  init_task_list();
  if (count <= 0) {
    close(fd);
    return 0;
  }
  for (int32_t i = 0; i < count; ++i) {
    task_record rec{};
    bool ok = read(fd, &rec, sizeof rec) == static_cast<ssize_t>(sizeof rec);
    if (!ok) LOG(LM_SESSION, 1, "Can't read task from file\n");
    // The name comes from disk, so its end is forced before strcmp and the log read it as a
    // string.
    rec.name[sizeof rec.name - 1] = '\0';
    if (ok && !known_kind(rec.name)) {
      LOG(LM_SESSION, 1, "Can't add %s to tasklist\n", rec.name);
      ok = false;
    }
    task_node *node = ok ? new (std::nothrow) task_node : nullptr;
    if (node == nullptr) {
      init_task_list();
      if (ftruncate(fd, 0) != 0) LOG(LM_SESSION, 1, "Change task file size to 0 failure\n");
      close(fd);
      return -1;
    }
    copy_cut(node->name, rec.name);
    // Appending keeps the saved order. add_task_list would not serve here, since it refuses a
    // deferred download that comes without its record.
    link_before(node, &cpe_task_list_head);
  }
  close(fd);
  return 0;
}

int handle_reboot(task_node *node) {
  dev_library lib;
  auto *reboot = lib.ok() ? lib.function<dev_void_fn>(dev_reboot_func) : nullptr;
  release(node);
  // With -1 exec_task goes on to the next task; the node is already freed by then.
  if (reboot == nullptr) return -1;
  reboot();
  return 0;
}

int handle_diagnostic(task_node *node) {
  dev_library lib;
  auto *diagnose = lib.ok() ? lib.function<dev_void_fn>(dev_diagnostic_func) : nullptr;
  release(node);
  if (diagnose == nullptr) {
    // The completion event is raised even when the device offers no diagnostic function, so that
    // the request still gets its answer.
    raise_and_wake("8 DIAGNOSTICS COMPLETE", "");
    return -1;
  }
  int result = diagnose();
  if (add_event("8 DIAGNOSTICS COMPLETE", "") != 0) return -1;
  sem_post(&SEM_INFORM);
  return result == 0 ? 0 : -1;
}

int handle_factoryreset(task_node *node) {
  {
    dev_library lib;
    auto *reset = lib.ok() ? lib.function<dev_void_fn>(dev_factoryreset_func) : nullptr;
    release(node);
    if (reset == nullptr) return -1;
    reset();
  }
  // The marker is written after the reset has run and before the reboot. If it cannot be written,
  // the function returns without restarting.
  if (write_fr_conf(fr_conf_path, 1) != 0) return -1;
  // The remaining tasks are saved for the next start. The result is not checked, because an empty
  // list also returns -1.
  write_task_to_file();
  dev_func(dev_reboot_func);
  return 0;
}

int handle_upload(task_node *node) {
  // The arguments are moved out first because release deletes the node together with what it owns.
  std::unique_ptr<TR_upload> args = std::move(node->upload);
  release(node);
  if (!args) return -1;
  int start = 0, complete = 0;
  int fault = trf_upload(args.get(), &start, &complete);
  // A transfer fault goes into the report and not into the return value: 0 means the outcome was
  // queued, even for a failed upload.
  return report_transfer("M Upload", args->command_key, fault, start, complete);
}

// `args` may belong to `node`, so the node has to live until the transfer and its record are
// finished. It is released here only on the way to the reboot; on every other return it stays with
// the caller. A null node is allowed and is used when a download resumes without a queued task.
int handle_download_task(const TR_download *args, task_node *node) {
  dev_library lib;
  auto *cfg = lib.ok() ? lib.function<dev_buffer_fn>(dev_writestreamtoflash_func) : nullptr;
  auto *web = lib.ok() ? lib.function<dev_buffer_fn>(dev_writestreamtoflash_web_func) : nullptr;
  auto *image = lib.ok() ? lib.function<dev_buffer_fn>(dev_flashimage_func) : nullptr;
  auto *reboot = lib.ok() ? lib.function<dev_void_fn>(dev_reboot_func) : nullptr;
  if (cfg == nullptr || web == nullptr || image == nullptr || reboot == nullptr) {
    // Without the device functions the download cannot end well: it is reported, not kept.
    int now = static_cast<int>(time(nullptr));
    // No transfer took place, so the current time serves as both start and completion.
    report_failed_download(args, 9002, now, now);
    return -1;
  }

  int start = 0, complete = 0;
  int fault = trf_download(args, &start, &complete);
  if (fault != 0) return report_failed_download(args, fault, start, complete);
  transfer_complete record{};
  copy_cut(record.command_key, args->command_key);
  record.start_time = start;
  record.complete_time = complete;
  auto failed = [&record] {
    record.fault_code = 9002;
    copy_cut(record.fault_string, "Internal error");
  };
  if (imagetype == 3 || imagetype == 2) {
    // Here the write comes before the record, so a single save already holds its outcome. Type 3
    // goes through cfg and type 2 through web.
    if ((imagetype == 3 ? cfg : web)(imageptr, dl_len) != 0) failed();
    if (write_dl_conf(dl_conf_path, 1, &record) != 0) {
      LOG(LM_SESSION, 1, "Write transfer to dl_conf failed\n");
      return -1;
    }
  } else if (imagetype == 1) {
    // The result must be on record before the image replaces the running system.
    if (write_dl_conf(dl_conf_path, 1, &record) != 0) {
      LOG(LM_SESSION, 1, "Write transfer to dl_conf failed\n");
      return -1;
    }
    if (image(imageptr, dl_len) != 0) {
      // The record saved before the write says fault 0, so a failed write needs a second save that
      // replaces it with fault 9002.
      failed();
      if (write_dl_conf(dl_conf_path, 1, &record) != 0) {
        LOG(LM_SESSION, 1, "Write transfer to dl_conf failed\n");
        return -1;
      }
    }
  } else if (write_dl_conf(dl_conf_path, 1, &record) != 0) {
    // A class the device did not name: nothing to write, but the result is kept so that the
    // download is reported once and not run again at every start.
    LOG(LM_SESSION, 1, "Write transfer to dl_conf failed\n");
    return -1;
  }
  // The image is let go only now, because the device functions above read it through imageptr.
  release_download_image();
  LOG(LM_SESSION, 4, "Success download then will reboot system\n");
  // The node must be gone before the list is saved, or the finished download would be stored as a
  // pending task.
  release(node);
  write_task_to_file();
  reboot();
  return 0;
}

int handle_download(task_node *node) {
  if (download_at_once_flag == 0) {
    if (!node->download) {
      LOG(LM_SESSION, 1, "download task error");
      release(node);
      return -1;
    }
    if (handle_download_task(node->download.get(), node) == 0) return 0;
    LOG(LM_SESSION, 1, "handle_download_task failed");
    release(node);
    return -1;
  }
  // Fetched during the session: write it to flash and restart.
  dev_library lib;
  auto *cfg = lib.ok() ? lib.function<dev_buffer_fn>(dev_writestreamtoflash_func) : nullptr;
  auto *web = lib.ok() ? lib.function<dev_buffer_fn>(dev_writestreamtoflash_web_func) : nullptr;
  auto *image = lib.ok() ? lib.function<dev_buffer_fn>(dev_flashimage_func) : nullptr;
  auto *reboot = lib.ok() ? lib.function<dev_void_fn>(dev_reboot_func) : nullptr;
  // The at-once path does not use the node's record, as the image is already in memory. Releasing
  // the node first also keeps this download out of the list saved below.
  release(node);
  if (cfg == nullptr || web == nullptr || image == nullptr || reboot == nullptr) {
    release_download_image();
    return -1;
  }
  // The list is saved before the flash is written, so the remaining tasks are on disk by the time
  // the system is being replaced.
  write_task_to_file();
  int r = 0;
  switch (imagetype) {
    case 3: r = cfg(imageptr, dl_len); break;
    case 2: r = web(imageptr, dl_len); break;
    case 1: r = image(imageptr, dl_len); break;
    default: break;
  }
  if (r != 0) LOG(LM_SESSION, 1, "Write to flash faild\n");
  release_download_image();
  LOG(LM_SESSION, 4, "reboot system\n");
  reboot();
  return 0;
}

int exec_task() {
  // The count taken here limits the pass to as many tasks as were queued at its start. Each round
  // takes the front node, and because every branch frees it, the next one moves up.
  int count = count_task_list(&cpe_task_list_head);
  if (count == 0) {
    LOG(LM_SESSION, 4, "The cpe_task_list is NULL\n");
    return 1;
  }
  for (int i = 0; i < count; ++i) {
    task_node *n = first();
    if (n == nullptr) break;
    if (strcmp(n->name, "trf_upload") == 0) {
      // The result is ignored because an upload does not restart the device, so the tasks behind
      // it can still run.
      handle_upload(n);
      continue;
    }
    int r = -1;
    if (strcmp(n->name, "dev_diagnostic") == 0) r = handle_diagnostic(n);
    else if (strcmp(n->name, "trf_download") == 0) r = handle_download(n);
    else if (strcmp(n->name, "dev_reboot") == 0) r = handle_reboot(n);
    else if (strcmp(n->name, "factory_reset") == 0) r = handle_factoryreset(n);
    else release(n);
    // The first handler that returns 0 ends the pass, while a failed one lets the next task have
    // its turn.
    if (r == 0) return 0;
  }
  return 0;
}

namespace {

// Creates a missing dl.conf empty. 0 when it was missing and is now there, 1 when it
// exists, -1 when it cannot be created.
int ensure_dl_conf() {
  if (access(dl_conf_path, F_OK) == 0) return 1;
  int fd = open(dl_conf_path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    LOG(LM_SESSION, 1, "Can't create file %s\n", dl_conf_path);
    return -1;
  }
  close(fd);
  return 0;
}

// Runs the download kept under flag 0 again from the start.
int resume_download(task_node *node) {
  // The arguments are read from dl.conf into a record held here, because a node restored from the
  // task list file carries nothing but its name.
  auto args = std::unique_ptr<TR_download>(new (std::nothrow) TR_download{});
  if (!args || read_dl_conf(dl_conf_path, args.get(), sizeof *args) != 0) {
    LOG(LM_SESSION, 1, "Invode read_dl_conf() failed\n");
    return -1;
  }
  download_at_once_flag = 0;
  return handle_download_task(args.get(), node);
}

}  // namespace

int init_download_phase1(task_node *node) {
  int exists = ensure_dl_conf();
  if (exists <= 0) return exists;
  int flag = flag_dl_conf(dl_conf_path);
  if (flag == -1) LOG(LM_SESSION, 1, "Invoke flag_dl_conf() failed\n");
  // Flag 1 marks a finished download whose result is left to init_download_phase2. The -1 makes
  // init_unfinished_task drop the node.
  if (flag != 0) return -1;
  return resume_download(node);
}

int init_download_phase2() {
  // The hook is set before the first return, so that it is in place for a kept result and also for
  // the report of a resumed download that fails.
  transfer_complete_settled = dl_result_delivered;
  int exists = ensure_dl_conf();
  if (exists <= 0) return exists;
  int flag = flag_dl_conf(dl_conf_path);
  if (flag == -2) return 0;
  if (flag == -1) {
    // This start stops, but the file is emptied so that the next one goes on.
    LOG(LM_SESSION, 1, "Invoke flag_dl_conf() failed\n");
    empty_dl_conf(dl_conf_path);
    return -1;
  }
  if (flag == 0) {
    // An accepted download that never ran (the agent stopped before its session ended):
    // it runs now; its failure is reported in the first session.
    LOG(LM_SESSION, 4, "Resume the pending download\n");
    // There is no queued task behind this download, and release accepts the null node. The result
    // is not passed on, so a failed download does not stop the start.
    resume_download(nullptr);
    return 0;
  }
  // A download that ended in a reboot: its result is reported in the first session, and
  // stays in dl.conf until the ACS has answered the TransferComplete.
  auto record = std::unique_ptr<transfer_complete>(new (std::nothrow) transfer_complete{});
  if (!record || read_dl_conf(dl_conf_path, record.get(), sizeof *record) != 0) {
    LOG(LM_SESSION, 1, "Invode read_dl_conf() failed\n");
    return -1;
  }
  char key[sizeof record->command_key];
  // As in queue_transfer_report, the key must be copied before the record is moved away.
  copy_cut(key, record->command_key);
  if (add_req("TransferComplete", std::move(record)) != 0) {
    LOG(LM_SESSION, 1, "Add TransferComplete request failed\n");
    return -1;
  }
  if (add_event("7 TRANSFER COMPLETE", key) != 0 || add_event("M Download", key) != 0) {
    LOG(LM_SESSION, 1, "Add Transfer Complete node in event_list failed\n");
    return -1;
  }
  return 0;
}

// A nonzero result of read_task_from_file is passed on as it is, 1 means the file held an empty
// list, and 0 covers the rest. The first task whose handler returns 0 ends the loop.
int init_unfinished_task() {
  int r = read_task_from_file();
  if (r != 0) return r;
  int count = count_task_list(&cpe_task_list_head);
  if (count == 0) {
    LOG(LM_SESSION, 4, "The cpe_task_list is NULL\n");
    // This start stops, but the file is emptied so that the next one goes on.
    if (truncate(task_conf_path, 0) != 0) LOG(LM_SESSION, 1, "Change task file size to 0 failure\n");
    return 1;
  }
  for (int i = 0; i < count; ++i) {
    task_node *n = first();
    if (n == nullptr) break;
    if (strcmp(n->name, "dev_diagnostic") == 0) {
      if (handle_diagnostic(n) == 0) return 0;
    } else if (strcmp(n->name, "trf_download") == 0) {
      if (init_download_phase1(n) == 0) return 0;
      // Unlike the other two handlers, init_download_phase1 leaves the node in the list when it
      // fails, so it is released here.
      release(n);
    } else if (strcmp(n->name, "factory_reset") == 0) {
      if (handle_factoryreset(n) == 0) return 0;
    } else {
      release(n);
      write_task_to_file();
    }
  }
  return 0;
}
