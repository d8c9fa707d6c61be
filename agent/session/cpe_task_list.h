// Work that cannot be done while a session is open (reboot, factory reset, diagnostics,
// downloads, uploads), queued by the method handlers and carried out when the session ends.
// The kinds still pending when the device restarts are kept in tasklist_conf.conf.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>

#include "transfer.h"

inline constexpr int TASK_NAME_SIZE = 256;

struct task_node {
  char name[TASK_NAME_SIZE] = {};
  std::unique_ptr<TR_download> download;  // "trf_download" (may be empty)
  std::unique_ptr<TR_upload> upload;      // "trf_upload"
  task_node *next = nullptr;
  task_node *prev = nullptr;
};

// One record of tasklist_conf.conf.
struct task_record {
  char name[256];
  char zeros[12];
};
static_assert(sizeof(task_record) == 268, "tasklist_conf.conf records are 268 bytes");
static_assert(std::is_trivially_copyable_v<task_record>);

extern task_node cpe_task_list_head;

void init_task_list();
// Queues a task of one of the five kinds. The task takes the record that belongs to its kind
// (a download or an upload), if any. 0 or -1.
int add_task_list(const char *kind, std::unique_ptr<TR_download> download = nullptr,
                  std::unique_ptr<TR_upload> upload = nullptr);
int count_task_list(const task_node *head);
// Whether a task of this kind is queued.
bool task_queued(const char *kind);
int destroy_task_list();
int write_task_to_file();
int read_task_from_file();
int exec_task();
int init_unfinished_task();

int handle_reboot(task_node *node);
int handle_diagnostic(task_node *node);
int handle_upload(task_node *node);
int handle_factoryreset(task_node *node);
int handle_download(task_node *node);
int handle_download_task(const TR_download *args, task_node *node);
// Resumes the download kept in dl.conf at start; 0 when it ran (or nothing was pending).
int init_download_phase1(task_node *node);
// Start-up: a download result kept in dl.conf becomes a TransferComplete request with its
// events (the file keeps it until the ACS has answered); a download accepted but never run
// runs now. 0, or -1 for a damaged dl.conf (emptied, so the next start goes on).
int init_download_phase2();
