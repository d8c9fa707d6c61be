// Start-up steps of subsystems that are not built yet. Each answers success, so the agent
// starts, keeps its fixed start-up order and waits in its event loop.
#include "startup_steps.h"

#include <semaphore.h>

#include <cerrno>

#include "global_res.h"

int init_event_list() { return 0; }
int init_changed_param_name_list() { return 0; }
int init_object_tree() { return 0; }
int init_stun_conf() { return 0; }
int init_dldiag_info() { return 0; }
int init_uldiag_info() { return 0; }
int init_udpdiag_info() { return 0; }
int init_iv() { return 0; }
int init_timer() { return 0; }
int init_request() { return 0; }
int init_unfinished_task() { return 0; }
int init_download_phase2() { return 0; }
int init_CLI() { return 0; }
int init_CRS() { return 0; }
int init_stun() { return 0; }

int init_event() {
  // One connection at a time: wait until none exists, then for a reason to open one.
  // Nothing raises events yet, so the loop stays idle.
  for (;;) {
    while (sem_wait(&SEM_CONNECTED) != 0 && errno == EINTR) {
    }
    while (sem_wait(&SEM_INFORM) != 0 && errno == EINTR) {
    }
    sem_post(&SEM_CONNECTED);
  }
}
