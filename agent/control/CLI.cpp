/*
 * Runs a detached thread that takes text commands off a System V message queue and applies them to
 * the running agent. init_CLI starts func_CLI, which binds a loopback port, makes the queue and
 * then loops: read_msg takes one message, process_mq splits it into words and apply acts on the
 * first word. The data model calls run under tree_lock, and SEM_INFORM is posted when a command
 * calls for an Inform. Outcomes are only logged, so a sender gets no reply.
 */
#include "CLI.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "TRF_param.h"
#include "changed_param.h"
#include "event.h"
#include "event_loop.h"
#include "global_res.h"
#include "logger.h"

// Read when func_CLI binds, so a different port has to be set before init_CLI.
int cli_port = 1234;

namespace {

// Big enough for any message the kernel allows by default, so a long one is taken off the
// queue and dropped instead of blocking every later command.
constexpr size_t RECV_ROOM = 65536;

// msgrcv requires the long type in front; the size it is given covers mtext alone.
struct msg_in {
  long mtype;
  char mtext[RECV_ROOM];
};

// Only spaces separate words, and a run of them yields no empty word: "2  a b " gives "2", "a",
// "b".
std::vector<std::string> split_words(const char *text) {
  std::vector<std::string> words;
  const char *p = text;
  while (*p != '\0') {
    while (*p == ' ') ++p;
    // Without this check, trailing spaces would add an empty last word, which command 7 would take
    // as an object path.
    if (*p == '\0') break;
    const char *start = p;
    while (*p != '\0' && *p != ' ') ++p;
    words.emplace_back(start, static_cast<size_t>(p - start));
  }
  return words;
}

// Text with no leading number gives 0, so "8 off" passes 0 to set_g_period_enable.
int number(const std::string &w) { return atoi(w.c_str()); }

// Reports a single parameter. Of val_changed's results, -1 is a failure and 2 alone wakes the
// SEM_INFORM waiter; anything else succeeds quietly.
int report_changed(const char *name) {
  const char *names[] = {name};
  int r = val_changed(names, 1);
  if (r == -1) {
    LOG(LM_CLI, 1, "call val_changed() failed.\n");
    return -1;
  }
  if (r == 2) sem_post(&SEM_INFORM);
  return 0;
}

// Only queues the event; the caller posts SEM_INFORM once this has succeeded.
int ACL_changed() {
  if (add_event("0 BOOTSTRAP", "") != 0) {
    LOG(LM_CLI, 1, "Add BOOTSTRAP node in event_list failed\n");
    return -1;
  }
  LOG(LM_CLI, 4, "Add BOOTSTRAP node in event_list success\n");
  return 0;
}

// The caller must hold tree_lock. Too few arguments give -1 before anything is changed, while
// surplus words after commands 3, 4, 5, 8 and 9 are ignored.
int apply(const std::vector<std::string> &w) {
  const std::string cmd = w.empty() ? std::string() : w[0];
  const size_t args = w.empty() ? 0 : w.size() - 1;
  if (cmd == "1") {
    if (ACL_changed() != 0) {
      LOG(LM_CLI, 1, "call ACL_changed() failed.\n");
      return -1;
    }
    LOG(LM_CLI, 4, "call ACL_changed() success.\n");
    sem_post(&SEM_INFORM);
    return 0;
  }
  if (cmd == "2") {
    if (args == 0) return -1;
    // These pointers borrow from w, which stays unchanged until val_changed returns.
    std::vector<const char *> names;
    for (size_t i = 1; i < w.size(); ++i) names.push_back(w[i].c_str());
    int r = val_changed(names.data(), static_cast<int>(names.size()));
    if (r == -1) {
      LOG(LM_CLI, 1, "call val_changed() failed.\n");
      return -1;
    }
    if (r == 2) sem_post(&SEM_INFORM);
    return 0;
  }
  if (cmd == "3") {
    if (args < 4) return -1;
    if (set_logger(number(w[1]), number(w[2]), number(w[3]), number(w[4])) != 0) {
      LOG(LM_CLI, 1, "call set_logger() failed.\n");
      return -1;
    }
    LOG(LM_CLI, 4, "call set_logger() success.\n");
    return 0;
  }
  if (cmd == "4") {
    if (args < 1) return -1;
    set_max_try_time(number(w[1]));
    return 0;
  }
  if (cmd == "5") {
    if (args < 1) return -1;
    // The value and its change flag are set before the report, and they stay set even when the
    // report returns -1.
    set_g_period_iv(number(w[1]));
    // The periodic instants are reference + k x interval: a new interval moves them at once.
    set_flag_periodtime_change(1);
    return report_changed(model_path("ManagementServer.PeriodicInformInterval").c_str());
  }
  if (cmd == "6") {
    if (args < 2) return -1;
    struct pair {
      std::string path;
      int number;
    };
    std::vector<pair> pairs;
    // Words are taken two at a time and an unpaired last one is dropped: "6 a 2 b" has four words,
    // so i = 1 gives (a, 2) and i = 3 ends the loop.
    for (size_t i = 1; i + 1 < w.size(); i += 2) {
      LOG(LM_CLI, 4, "name = %s\n", w[i].c_str());
      LOG(LM_CLI, 4, "instance_num = %d\n", number(w[i + 1]));
      pairs.push_back({w[i], number(w[i + 1])});
    }
    // Stops at the first failure; objects added by earlier pairs remain.
    for (const pair &p : pairs) {
      if (add_multi_obj(p.path.c_str(), p.number) != 0) {
        LOG(LM_CLI, 1, "Add object %s failed\n", p.path.c_str());
        return -1;
      }
    }
    return 0;
  }
  if (cmd == "7") {
    if (args < 1) return -1;
    for (size_t i = 1; i < w.size(); ++i) {
      if (del_multi_obj(w[i].c_str()) != 0) {
        LOG(LM_CLI, 1, "Del object %s failed\n", w[i].c_str());
        return -1;
      }
    }
    return 0;
  }
  if (cmd == "8") {
    if (args < 1) return -1;
    set_g_period_enable(number(w[1]));
    set_flag_periodtime_change(1);
    return report_changed(model_path("ManagementServer.PeriodicInformEnable").c_str());
  }
  if (cmd == "9") {
    if (args < 1) return -1;
    set_g_period_time(number(w[1]));
    set_flag_periodtime_change(1);
    return report_changed(model_path("ManagementServer.PeriodicInformTime").c_str());
  }
  // An empty or all-space message also ends here, since cmd is then empty.
  LOG(LM_CLI, 1, "Receive wrong MQ string.\n");
  return -1;
}

}  // namespace

int process_mq(const char *text) {
  std::vector<std::string> words = split_words(text);
  // Splitting touches no shared data and stays outside the lock. The lock then spans the whole
  // command, so other holders of tree_lock never see it half applied.
  pthread_mutex_lock(&tree_lock);
  int r = apply(words);
  pthread_mutex_unlock(&tree_lock);
  return r;
}

int open_command_queue(key_t key) {
  // -1 is what ftok returns when the key file cannot be examined.
  if (key == -1) {
    LOG(LM_CLI, 1, "msgget failed.\n");
    return -1;
  }
  // The queue is made here and nowhere else: one that exists already was made by someone else
  // (who could then read or send commands) or left by an earlier run of the agent.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int qid = msgget(key, IPC_CREAT | IPC_EXCL | MSGQ_MODE);
    if (qid >= 0) return qid;
    if (errno != EEXIST) break;
    qid = msgget(key, 0);
    msqid_ds ds{};
    if (qid < 0 || msgctl(qid, IPC_STAT, &ds) != 0) continue;  // gone in between: try again
    // Both ids must match: an owner can be changed with IPC_SET but the creator cannot, so a queue
    // another user made and handed over is refused too.
    if (ds.msg_perm.uid != geteuid() || ds.msg_perm.cuid != geteuid()) {
      LOG(LM_CLI, 1, "The message queue exists and belongs to user %u: refused.\n",
          static_cast<unsigned>(ds.msg_perm.uid));
      return -1;
    }
    LOG(LM_CLI, 1, "The message queue exists (mode %03o): removed and made again.\n",
        static_cast<unsigned>(ds.msg_perm.mode & 0777));
    // EIDRM and EINVAL mean the queue has already gone, which is the result wanted, so the loop
    // goes on to create it.
    if (msgctl(qid, IPC_RMID, nullptr) != 0 && errno != EIDRM && errno != EINVAL) break;
  }
  LOG(LM_CLI, 1, "msgget failed.\n");
  return -1;
}

int creat_msgq() {
  char path[sizeof MSGQ_KEY_DIR + sizeof MSGQ_KEY_FILE];
  snprintf(path, sizeof path, "%s%s", MSGQ_KEY_DIR, MSGQ_KEY_FILE);
  LOG(LM_CLI, 4, "filenm:%s\n", path);
  return open_command_queue(ftok(path, MSGQ_PROJECT_ID));
}

int read_msg(int qid, char *text) {
  // Static storage also keeps these 64 KiB off the thread's stack.
  static msg_in msg;  // only the CLI thread receives
  memset(text, 0, MSGQ_TEXT_SIZE + 1);
  // Blocks until a message arrives; type 0 takes the oldest of any type. MSG_NOERROR cuts one
  // larger than mtext, where msgrcv would otherwise fail and leave it at the head of the queue.
  ssize_t n = msgrcv(qid, &msg, sizeof msg.mtext, 0, MSG_NOERROR);
  if (n < 0) {
    LOG(LM_CLI, 1, "msgrcv failed.\n");
    // A queue removed under the agent would otherwise spin here.
    if (errno == EIDRM || errno == EINVAL) sleep(1);
    return -1;
  }
  // The sender need not terminate its text, so the search is bounded by n. Bytes after a first NUL
  // are ignored: "1", NUL, "xyz" is the command "1".
  size_t len = strnlen(msg.mtext, static_cast<size_t>(n));
  if (len > static_cast<size_t>(MSGQ_TEXT_SIZE)) {
    LOG(LM_CLI, 1, "Message of %zu bytes is too long, dropped.\n", len);
    return -1;
  }
  memcpy(text, msg.mtext, len);
  text[len] = '\0';
  LOG(LM_CLI, 4, "text = %s\n", text);
  return 0;
}

void *func_CLI(void *) {
  LOG(LM_CLI, 4, "Thread p_CLI is running.\n");
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    LOG(LM_CLI, 1, "Create socket failed.\n");
    return nullptr;
  }
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // carries no traffic: never reachable from outside
  addr.sin_port = htons(static_cast<uint16_t>(cli_port));
  // Retries every 3 seconds without limit. The port must be held before creat_msgq runs: a second
  // agent of the same user waits here instead of removing the queue that the first one is serving.
  while (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    LOG(LM_CLI, 1, "Bind sockfd failed.\n");
    sleep(3);
  }
  if (listen(fd, 1) != 0) {
    LOG(LM_CLI, 1, "Listen sockfd failed.\n");
    close(fd);
    return nullptr;
  }
  LOG(LM_CLI, 4, "listen ok.\n");
  int qid = creat_msgq();
  if (qid < 0) {
    LOG(LM_CLI, 1, "Creat message queue failed.\n");
    close(fd);
    return nullptr;
  }
  char text[MSGQ_TEXT_SIZE + 1];
  while (true) {
    if (read_msg(qid, text) != 0) {
      LOG(LM_CLI, 1, "Read message queue failed.\n");
      continue;
    }
    if (process_mq(text) == 0)
      LOG(LM_CLI, 4, "Invoke process_mq() success\n");
    else
      LOG(LM_CLI, 1, "Invoke process_mq() failed\n");
  }
}

// 0 means only that the thread was created. Failures inside func_CLI end that thread and reach the
// log, not this caller.
int init_CLI() {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    LOG(LM_CLI, 1, "Thread attribute creation failed\n");
    return -1;
  }
  if (pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) != 0) {
    LOG(LM_CLI, 1, "Set detached attribute failed\n");
    pthread_attr_destroy(&attr);
    return -1;
  }
  pthread_t p_CLI;
  int rc = pthread_create(&p_CLI, &attr, func_CLI, nullptr);
  // The attributes are needed only during pthread_create, so they are released whether or not it
  // succeeded.
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    LOG(LM_CLI, 1, "Create thread p_CLI failed\n");
    return -1;
  }
  return 0;
}
