// caldrix-msg WORD...: sends the words, joined by single spaces, as one command to the
// running agent's queue. Exit 0 sent, 1 no agent queue, 2 text too long or missing,
// 3 the queue did not take it.
#include <sys/ipc.h>
#include <sys/msg.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "msgq_key.h"

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: caldrix-msg COMMAND [ARGUMENT...]\n");
    return 2;
  }
  std::string text = argv[1];
  for (int i = 2; i < argc; ++i) {
    text += ' ';
    text += argv[i];
  }
  if (text.size() > static_cast<size_t>(MSGQ_TEXT_SIZE)) {
    fprintf(stderr, "caldrix-msg: command of %zu bytes, at most %d\n", text.size(),
            MSGQ_TEXT_SIZE);
    return 2;
  }
  std::string path = std::string(MSGQ_KEY_DIR) + MSGQ_KEY_FILE;
  key_t key = ftok(path.c_str(), MSGQ_PROJECT_ID);
  int qid = key == -1 ? -1 : msgget(key, 0);
  if (qid < 0) {
    fprintf(stderr, "caldrix-msg: no agent queue (%s)\n", strerror(errno));
    return 1;
  }
  struct {
    long mtype;
    char mtext[MSGQ_TEXT_SIZE];
  } msg{};
  msg.mtype = 1;
  memcpy(msg.mtext, text.data(), text.size());
  // Never wait on a full queue: a stuck agent must not hang its callers.
  if (msgsnd(qid, &msg, text.size(), IPC_NOWAIT) != 0) {
    fprintf(stderr, "caldrix-msg: %s\n", strerror(errno));
    return 3;
  }
  return 0;
}
