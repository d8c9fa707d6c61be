/*
 * Answers three ACS requests whose effect comes after the response. Reboot stores the command key
 * in the agent configuration and queues a task, and FactoryReset just queues one. ScheduleInform
 * checks its arguments, keeps them in sch_inform, builds the response and hands a private copy to
 * a detached thread, which sleeps, adds the event and posts SEM_INFORM. Argument errors are
 * answered with a fault envelope in xmlroot, which counts as a produced answer and so returns 0.
 */
#include "device_control.h"

#include <pthread.h>
#include <semaphore.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string_view>

#include "rpc_args.h"
#include "agent_conf.h"
#include "cpe_task_list.h"
#include "event.h"
#include "global_res.h"
#include "logger.h"
#include "soap_fault.h"
#include "soapgen.h"
#include "xml_util.h"

sch_inform_record sch_inform;

namespace {

constexpr size_t kCommandKeyMax = 32;
constexpr long long kDelayMax = 2147483647;  // the delay is an int

int fault(const char *method, int code) {
  return gen_method_fault(xmlroot.get(), method, code) != nullptr ? 0 : -1;
}

int empty_response(const char *name) { return gen_soap_frame(name) != nullptr ? 0 : -1; }

// Sleeps whole seconds; a signal that interrupts the wait does not shorten it.
void sleep_seconds(int seconds) {
  timespec left {seconds, 0};
  while (left.tv_sec > 0 || left.tv_nsec > 0) {
    timespec rest {};
    if (nanosleep(&left, &rest) == 0) break;
    if (errno != EINTR) break;
    // nanosleep leaves the unslept time in rest when a signal interrupts it; the loop goes on with
    // that remainder instead of starting the whole delay again.
    left = rest;
  }
}

// Body of the delay thread. It takes ownership of the record at once, so the copy is freed on
// every return path. A delay of 0 skips the sleep and raises the event immediately.
void *func_delay_seconds(void *arg) {
  std::unique_ptr<sch_inform_record> record(static_cast<sch_inform_record *>(arg));
  if (record->delay > 0) sleep_seconds(record->delay);
  LOG(LM_SESSION, 4, "time wait %d seconds success!\n", record->delay);
  // The event is listed before the semaphore is posted, so whoever the post wakes can already find
  // the reason for the Inform. If it cannot be added, no Inform is triggered.
  if (add_event("M ScheduleInform", record->command_key) != 0) {
    LOG(LM_SESSION, 1, "Add M ScheduleInform node in event list failed\n");
    return nullptr;
  }
  LOG(LM_SESSION, 4, "POST INFORM\n");
  sem_post(&SEM_INFORM);
  return nullptr;
}

// Reads DelaySeconds and CommandKey; 0 or -1 (the request is then refused with 9003).
int get_argument_val(mxml_node_t *method, sch_inform_record *out) {
  if (xml_first_child_element(method) == nullptr) {
    LOG(LM_SESSION, 1, "empty method body\n");
    return -1;
  }
  mxml_node_t *delay = nullptr;
  mxml_node_t *key = nullptr;
  // Takes the first element of each name, in either order, and stops as soon as both are found.
  for (mxml_node_t *e = xml_first_child_element(method); e != nullptr && (delay == nullptr || key == nullptr);
       e = xml_next_element(e)) {
    if (delay == nullptr && local_name_is(e, "DelaySeconds")) delay = e;
    else if (key == nullptr && local_name_is(e, "CommandKey")) key = e;
  }
  if (delay == nullptr || key == nullptr) {
    LOG(LM_SESSION, 1, "Only have one argument or none in ACS request\n");
    return -1;
  }
  if (arg_text(delay).empty()) {
    LOG(LM_SESSION, 1, "argument DelaySeconds is empty\n");
    return -1;
  }
  // The limit keeps the later cast to int lossless: "2147483647" is accepted, while "2147483648"
  // and "-1" come back as -1 and are refused.
  long long seconds = decimal_at_most(arg_text(delay), kDelayMax);
  if (seconds < 0) {
    LOG(LM_SESSION, 1, "ScheduleInform request argument is invalid!\n");
    return -1;
  }
  std::string_view command_key = arg_text(key);
  if (command_key.size() > kCommandKeyMax) {
    LOG(LM_SESSION, 1, "CommandKey longer than %zu characters\n", kCommandKeyMax);
    return -1;
  }
  out->delay = static_cast<int>(seconds);
  memset(out->command_key, 0, sizeof out->command_key);
  copy_arg(out->command_key, command_key);
  return 0;
}

}  // namespace

int process_reboot(mxml_node_t *method) {
  static const char kMethod[] = "Reboot";
  mxml_node_t *key = child_named(method, "CommandKey");
  if (key == nullptr) return fault(kMethod, 9002);
  std::string_view command_key = arg_text(key);
  if (command_key.size() > kCommandKeyMax) {
    LOG(LM_SESSION, 1, "CommandKey longer than %zu characters\n", kCommandKeyMax);
    return fault(kMethod, 9003);
  }
  // The whole configuration is read, two fields are changed and all of it is written back, so the
  // other settings keep their values.
  agent_conf conf {};
  if (get_agent_conf(&conf) != 0) return fault(kMethod, 9002);
  memset(conf.reboot_cmd_key, 0, sizeof conf.reboot_cmd_key);
  copy_arg(conf.reboot_cmd_key, command_key);
  conf.flag_reboot = 1;
  // The key and the flag are stored before the task is queued, so a queued reboot has its command
  // key on record.
  if (set_agent_conf(&conf) != 0) return fault(kMethod, 9002);
  if (add_task_list("dev_reboot") != 0) return fault(kMethod, 9002);
  return empty_response("RebootResponse");
}

int process_factoryreset() {
  if (add_task_list("factory_reset") != 0) {
    LOG(LM_SESSION, 1, "Add task list failed, factory_reset\n");
    return -1;
  }
  LOG(LM_SESSION, 4, "Add task list success.\n");
  if (empty_response("FactoryResetResponse") != 0) return -1;
  LOG(LM_SESSION, 4, "Generate response success\n");
  return 0;
}

int process_schedule_inform(mxml_node_t *method) {
  sch_inform_record args;
  if (get_argument_val(method, &args) != 0) {
    LOG(LM_SESSION, 1, "parse schedule inform argument fail!\n");
    return fault("ScheduleInform", 9003);
  }
  // Assigned only after every argument was accepted, so a refused request leaves the previous
  // record as it was.
  sch_inform = args;
  if (empty_response("ScheduleInformResponse") != 0) {
    LOG(LM_SESSION, 1, "Generate Schedule inform respose fail!\n");
    return 0;
  }
  LOG(LM_SESSION, 4, "Delay seconds time is :%d\n", sch_inform.delay);
  if (process_delay_time(&sch_inform) != 0) {
    LOG(LM_SESSION, 1, "time wait fail!\n");
    return -1;
  }
  return 0;
}

int process_delay_time(const sch_inform_record *record) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    LOG(LM_SESSION, 1, "Thread attribute creation failed\n");
    return -1;
  }
  // Nothing joins this thread, so it must be detached for its resources to be released when it
  // ends.
  if (pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) != 0) {
    LOG(LM_SESSION, 1, "Set detached attribute failed\n");
    pthread_attr_destroy(&attr);
    return -1;
  }
  // The thread outlives this call and sch_inform can be overwritten by the next request, so it
  // gets a heap copy of its own.
  std::unique_ptr<sch_inform_record> copy(new (std::nothrow) sch_inform_record(*record));
  pthread_t thread;
  // A failed allocation is reported as EAGAIN and takes the same path as a thread that could not
  // be created; unless the creation succeeds, copy still owns the record and frees it.
  int rc = copy ? pthread_create(&thread, &attr, func_delay_seconds, copy.get()) : EAGAIN;
  pthread_attr_destroy(&attr);
  if (rc == 0) {
    copy.release();  // the thread owns it now
    return 0;
  }
  // The ACS has its answer already; only the Inform will not come.
  if (rc == EAGAIN)
    LOG(LM_SESSION, 1, "pthread_create(p_send) failure, show cause: ? too much thread numbers.\n");
  else if (rc == EINVAL)
    LOG(LM_SESSION, 1, "pthread_create(p_send) failure, show cause: ? thread id illegality.\n");
  else
    LOG(LM_SESSION, 1, "pthread_create(p_send) failure, show cause: ? unknown.\n");
  return 0;
}
