/*
 * Turns the command line into global settings, derives the agent's file paths and brings its parts
 * up in a fixed order. cpe_agent_main parses the options, runs init_cpe, resumes unfinished tasks,
 * walks its own table of steps and ends with init_event. init_cpe needs the paths before the
 * logger and the logger before logged_steps, whose results go to the log. The first failure ends
 * the start with -1, and steps already done are not undone here.
 */
#include "init.h"

#include <dirent.h>
#include <syslog.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agent_conf.h"
#include "changed_param.h"
#include "dev_func.h"
#include "cpe_task_list.h"
#include "cpe_req_list.h"
#include "TRF_param.h"
#include "event.h"
#include "event_loop.h"
#include "global_res.h"
#include "logger.h"
#include "method_handlers.h"
#include "qbuf.h"
#include "startup_steps.h"
#include "tls.h"
#include "transfer.h"
#include "xml_util.h"

namespace {

// The longest file names formed in each directory; a directory must leave room for them.
constexpr size_t LONGEST_CONF_NAME = sizeof "tasklist_conf.conf" - 1;
constexpr size_t LONGEST_LOG_NAME = sizeof "cpe.log.bak" - 1;
// The name is 18 characters and the terminator one more, so a configuration directory may be up to
// PATH_BUF_SIZE - 19 long. The log directory gets a looser limit because its longest name has 11.
constexpr size_t CONF_DIR_MAX = PATH_BUF_SIZE - 1 - LONGEST_CONF_NAME;
constexpr size_t LOG_DIR_MAX = PATH_BUF_SIZE - 1 - LONGEST_LOG_NAME;

// Set when an option's directory did not fit its buffer; the buffer is then left empty.
bool conf_dir_overlong = false;
bool log_dir_overlong = false;

// Copies the directory whole or not at all: a cut path could name a different, existing directory.
// The caller turns a false result into the overlong flag, because the emptied buffer alone would
// look like an option that was not given.
bool copy_dir(char (&dst)[PATH_BUF_SIZE], const char *src) {
  size_t n = strlen(src);
  if (n >= PATH_BUF_SIZE) {
    dst[0] = '\0';
    return false;
  }
  memcpy(dst, src, n + 1);
  return true;
}

// Clamps instead of wrapping when the value leaves the range of int: "3000000000" gives
// 2147483647. Text without leading digits gives 0.
int option_number(const char *text) {
  long long v = strtoll(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// Both slashes are required. The leading one makes the path absolute, and form_path joins
// directory and name without adding a separator, so "/etc" with "dl.conf" would become
// "/etcdl.conf".
bool is_dir_form(const char *dir) {
  size_t n = strlen(dir);
  return n > 0 && dir[0] == '/' && dir[n - 1] == '/';
}

bool dir_opens(const char *dir) {
  DIR *d = opendir(dir);
  if (d == nullptr) {
    printf("can not open directory: %s\n", dir);
    return false;
  }
  closedir(d);
  return true;
}

void form_path(char (&dst)[PATH_BUF_SIZE], const char *dir, const char *name) {
  snprintf(dst, sizeof dst, "%s%s", dir, name);
}

// Writes a failure to the agent's log at level 1 and to syslog. The two texts are separate
// arguments and pass through "%s", so a percent sign in them is never read as a format.
void report(const char *agent_line, const char *syslog_line) {
  LOG(LM_MAIN, 1, "%s", agent_line);
  syslog(LOG_INFO, "%s", syslog_line);
}

void success(const char *agent_line, const char *syslog_line) {
  syslog(LOG_INFO, "%s", syslog_line);
  LOG(LM_MAIN, 4, "%s", agent_line);
}

}  // namespace

int parse_command_line(int argc, char **argv) {
  // Every setting goes back to its default before parsing, so a second call does not inherit
  // options from the first.
  def_level = 4;
  log_out_mode = 0;
  log_size = 30;
  log_module = 0;
  memset(conf_dir, 0, sizeof conf_dir);
  memset(log_dir, 0, sizeof log_dir);
  conf_dir_overlong = log_dir_overlong = false;

  opterr = 0;
  optind = 0;  // full re-initialisation of the parser, so it can run more than once
  int opt;
  // The leading ':' makes getopt return ':' for a missing argument instead of '?', which lets the
  // two cases be handled apart; opterr at 0 keeps getopt from printing its own message.
  while ((opt = getopt(argc, argv, ":F:M:P:L:S:")) != -1) {
    switch (opt) {
      // A repeated option replaces both the directory and its flag, so the last one given counts.
      case 'F': conf_dir_overlong = !copy_dir(conf_dir, optarg); break;
      case 'P': log_dir_overlong = !copy_dir(log_dir, optarg); break;
      case 'L': def_level = option_number(optarg); break;
      case 'M': log_out_mode = option_number(optarg); break;
      case 'S': log_size = option_number(optarg); break;
      case ':':
        printf("Option requires a argument\n");
        return -1;
      default: break;  // unknown options are ignored
    }
  }
  // Runs after the loop so that the order of -F and -P does not matter. An overlong -P does not
  // fall back to the configuration directory, because its flag is set. When the fallback applies,
  // the flag is copied along with the path and still describes the buffer.
  if (log_dir[0] == '\0' && !log_dir_overlong) {
    memcpy(log_dir, conf_dir, sizeof log_dir);
    log_dir_overlong = conf_dir_overlong;
  }
  return 0;
}

// Checks both directories and only then fills the path globals, so a failed check leaves the
// derived paths untouched. Messages go to printf because the logger starts later and depends on
// these paths.
int init_conf_path() {
  // The flag has to be looked at before the form check: an overlong directory left an empty
  // buffer, which would otherwise be reported as not being of the form /dir/.
  if (conf_dir_overlong || strlen(conf_dir) > CONF_DIR_MAX) {
    printf("the path of configure file directory is too long: at most %zu characters.\n",
           CONF_DIR_MAX);
    return -1;
  }
  if (!is_dir_form(conf_dir)) {
    printf("the path of configure file directory should be /dir/.\n");
    return -1;
  }
  if (!dir_opens(conf_dir)) return -1;
  if (log_dir_overlong || strlen(log_dir) > LOG_DIR_MAX) {
    printf("the path of log file directory is too long: at most %zu characters.\n", LOG_DIR_MAX);
    return -1;
  }
  if (!is_dir_form(log_dir)) {
    printf("the path of log file directory should be /dir/.\n");
    return -1;
  }
  if (!dir_opens(log_dir)) return -1;

  // The length limits checked above guarantee that none of these names is cut by the snprintf in
  // form_path. A new file with a longer name needs LONGEST_CONF_NAME or LONGEST_LOG_NAME adjusted
  // as well.
  form_path(dl_conf_path, conf_dir, "dl.conf");
  form_path(attri_conf_path, conf_dir, "attri.conf");
  form_path(log_file_path, log_dir, "cpe.log");
  form_path(log_file_bak, log_dir, "cpe.log.bak");
  form_path(param_conf_path, conf_dir, "param.xml");
  form_path(agent_conf_path, conf_dir, "agent.conf");
  form_path(fr_conf_path, conf_dir, "fr.conf");
  form_path(task_conf_path, conf_dir, "tasklist_conf.conf");
  form_path(stun_conf_path, conf_dir, "stun.conf");
  // The device library shows the STUN settings from stun.conf: it finds the directory here.
  // Set before any thread runs, so no getenv races with it.
  if (setenv("CALDRIX_CONF_DIR", conf_dir, 1) != 0) return -1;
  return 0;
}

namespace {

// One row of the start-up table. The run functions take no arguments, which is why the small
// wrappers below bind each semaphore or list to its initialiser.
struct init_step {
  int (*run)();
  const char *fail;
  const char *ok;  // nullptr: nothing logged on success
};

int make_mutex_tree_lock() { return pthread_mutex_init(&tree_lock, nullptr) == 0 ? 0 : -1; }
// A count of 0 makes the first wait block until someone posts. The middle 0 keeps the semaphore
// between the threads of this process.
int sem_zero(sem_t *s) { return sem_init(s, 0, 0) == 0 ? 0 : -1; }
int make_sem_send() { return sem_zero(&SEM_SEND); }
int make_sem_recv() { return sem_zero(&SEM_RECV); }
int make_sem_inform() { return sem_zero(&SEM_INFORM); }
// Unlike the others this one starts at 1, so the first wait goes through without a post.
int make_sem_connected() { return sem_init(&SEM_CONNECTED, 0, 1) == 0 ? 0 : -1; }
int make_sem_handler_abort() { return sem_zero(&SEM_HANDLER_ABORT); }
int init_empty_list() { return init_list_member(&empty_qbuf_list); }
int init_send_list() { return init_list_member(&send_qbuf_list); }
int init_recv_list() { return init_list_member(&recv_qbuf_list); }
// A library that cannot be held is not fatal: each call then opens it on its own.
int keep_device_library() {
  if (hold_dev_library() != 0) LOG(LM_INIT, 1, "device library not held open\n");
  return 0;
}
int create_buffers() { return empty_qbuf_list.queue_create(&empty_qbuf_list, QBUF_COUNT); }
// Trust for https: the CA file or directory param.xml names, else the system's store.
int configure_tls() {
  tls_configure(ca_cert_path, client_cert_path, client_key_path);
  // Without a client certificate the last two arguments are empty strings, and the line ends after
  // the trust source.
  LOG(LM_INIT, 4, "TLS trusts %s%s%s\n", ca_cert_path[0] != '\0' ? ca_cert_path : "the system store",
      client_cert_path[0] != '\0' ? "; client certificate " : "", client_cert_path);
  return 0;
}

// Steps after the logger, in their fixed order; the first failure ends the start.
const init_step logged_steps[] = {
    {init_event_list, "Initialize event_list_head failed\n", nullptr},
    {init_changed_param_name_list, "Initialize changed_param_name_list_head failed\n", nullptr},
    {make_mutex_tree_lock, "Init Mutex tree_lock failed.\n", "Init tree_lock success.\n"},
    {make_sem_send, "Semaphore SEM_SEND initialization failed\n", nullptr},
    {make_sem_recv, "Semaphore SEM_RECV initialization failed\n", nullptr},
    {make_sem_inform, "Semaphore SEM_INFORM initialization failed\n", nullptr},
    {make_sem_connected, "Semaphore SEM_CONNECTED initialization failed\n", nullptr},
    {make_sem_handler_abort, "Semaphore SEM_HANDLER_ABORT initialization failed\n", nullptr},
    {init_object_tree, "initialize object tree failed\n", "Invoke init_object_tree() success.\n"},
    {keep_device_library, "", nullptr},
    {configure_tls, "", nullptr},
    {init_agent_conf, "Initialize agent_conf failed.\n", "Initialize agent_conf success.\n"},
    {init_stun_conf, "Init stun_conf failed.\n", "Init stun_conf success.\n"},
    {init_dldiag_info, "Initialize dldiag_info failed.\n", "Initialize dldiag_info success.\n"},
    {init_uldiag_info, "Initialize uldiag_info failed.\n", "Initialize uldiag_info success.\n"},
    {init_udpdiag_info, "Initialize udpdiag_info failed.\n", "Initialize udpdiag_info success.\n"},
    {init_iv, "Invoke init_iv() failed.\n", "Invoke init_iv() success.\n"},
    {init_timer, "Initialize thread p_timer failed\n", "Invoke init_timer() success.\n"},
    {init_try_time, "Invoke init_try_time() failed\n", "Invoke init_try_time() success\n"},
    {init_empty_list, "Initialize empty_qbuf_head failed\n", "Initialize empty_qbuf_head success\n"},
    {init_send_list, "Initialize send_qbuf_head failed\n", "Initialize send_qbuf_head success\n"},
    {init_recv_list, "Initialize recv_qbuf_head failed\n", "Initialize recv_qbuf_head success\n"},
    {create_buffers, "Initialize empty_qbuf_head failed.\n", "Initialize empty_qbuf_head success.\n"},
    {init_request, "Initialize cpe_req_list_head failed\n", "Initialize cpe_req_list_head success\n"},
};

}  // namespace

// The paths and the logger come up outside the table, since a step's outcome can be logged only
// once the logger runs; until then failures are printed.
int init_cpe() {
  if (init_conf_path() != 0) {
    printf("Invoke init_conf_path() failed\n");
    return -1;
  }
  if (init_logger() != 0) {
    printf("initialize logger failed\n");
    return -1;
  }
  xml_init();
  if (install_method_handlers() != 0) return -1;
  // Table order is start order: the list steps, for instance, precede create_buffers, which works
  // on empty_qbuf_list. A new step belongs after whatever it uses.
  for (const init_step &step : logged_steps) {
    if (step.run() != 0) {
      LOG(LM_INIT, 1, "%s", step.fail);
      return -1;
    }
    if (step.ok != nullptr) LOG(LM_INIT, 4, "%s", step.ok);
  }
  return 0;
}

int cpe_agent_main(int argc, char **argv) {
  if (parse_command_line(argc, argv) != 0) return -1;
  // Opened before init_cpe, so that a failure in there already reaches syslog under this name.
  openlog("Caldrix", 0, LOG_USER);

  if (init_cpe() != 0) {
    report("Initialize global variables failed\n", "init_cpe fail.\n");
    return -1;
  }
  success("Initialize global variables success\n", "init_cpe success.\n");

  // Both 0 and 2 let the start go on, 2 with a note that the task number could not be read. Any
  // other value ends it.
  int tasks = init_unfinished_task();
  if (tasks == 0) {
    success("Initialize for unfinished task success\n", "init_unfinished_task success.");
  } else if (tasks == 2) {
    LOG(LM_MAIN, 4, "Can't get task num\n");
    syslog(LOG_INFO, "%s", "init_unfinished_task can't get task num.\n");
  } else {
    report("Initialize for unfinished task failed\n", "init_unfinished_task fail.\n");
    return -1;
  }

  // Differs from init_step in carrying separate texts for the agent's log and for syslog, as
  // report and success expect them.
  struct main_step {
    int (*run)();
    const char *fail_log, *fail_sys, *ok_log, *ok_sys;
  };
  static const main_step steps[] = {
      {init_download_phase2, "Initialize for download phase2 failed\n",
       "init_download_phase2 fail.\n", "Initialize for download phase2 success\n",
       "init_download_phase2 success.\n"},
      {init_CLI, "Invoke CLI module failed\n", "init_CLI fail.\n", "Invoke CLI module success\n",
       "init_CLI success.\n"},
      {init_CRS, "Invoke init_CRS() failed\n", "init_CRS fail.\n", "Invoke init_CRS() success\n",
       "init_CRS success.\n"},
      {init_stun, "Invoke init_stun() failed\n", "init_stun fail.\n",
       "Invoke init_stun() success\n", "init_stun success.\n"},
  };
  for (const main_step &s : steps) {
    if (s.run() != 0) {
      report(s.fail_log, s.fail_sys);
      return -1;
    }
    success(s.ok_log, s.ok_sys);
  }

  // Comes last, once every step in the table has succeeded.
  if (init_event() != 0) {
    report("Invoke event module failed\n", "init_event fail.\n");
    return -1;
  }
  success("Invoke event module success\n", "init_event success.\n");
  return 0;
}
