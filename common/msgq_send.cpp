/*
 * Derives the queue key from a fixed path and project number, then posts the text as one message
 * whose length excludes any terminator.
 */
#include "msgq_send.h"

#include <sys/ipc.h>
#include <sys/msg.h>

#include <cstring>

#include "msgq_key.h"

int send_agent_command(const std::string &text) {
  if (text.size() > static_cast<size_t>(MSGQ_TEXT_SIZE)) return 2;
  std::string path = std::string(MSGQ_KEY_DIR) + MSGQ_KEY_FILE;
  key_t key = ftok(path.c_str(), MSGQ_PROJECT_ID);
  // With flags of 0, msgget only finds an existing queue and never creates one.
  int qid = key == -1 ? -1 : msgget(key, 0);
  if (qid < 0) return 1;
  struct {
    long mtype;
    char mtext[MSGQ_TEXT_SIZE];
  } msg{};
  msg.mtype = 1;
  memcpy(msg.mtext, text.data(), text.size());
  // A stuck agent must not hang its callers.
  return msgsnd(qid, &msg, text.size(), IPC_NOWAIT) == 0 ? 0 : 3;
}
