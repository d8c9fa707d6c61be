// caldrix-msg WORD...: sends the words, joined by single spaces, as one command to the
// running agent's queue. Exit 0 sent, 1 no agent queue, 2 text too long or missing,
// 3 the queue did not take it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "msgq_key.h"
#include "msgq_send.h"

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
  switch (send_agent_command(text)) {
    case 0: break;
    case 1:
      fprintf(stderr, "caldrix-msg: no agent queue (%s)\n", strerror(errno));
      return 1;
    default:
      fprintf(stderr, "caldrix-msg: %s\n", strerror(errno));
      return 3;
  }
  return 0;
}
