// Local commands from the gateway's other processes over a System V message queue: value
// and instance changes, bootstrap, logging and periodic-inform settings.
#pragma once

#include <sys/types.h>

#include "msgq_key.h"

// Loopback port held open while the queue is served.
extern int cli_port;

int init_CLI();
void *func_CLI(void *);
// Makes the queue under the key of MSGQ_KEY_DIR/MSGQ_KEY_FILE: open_command_queue.
int creat_msgq();
// The agent's command queue under `key`, made by this call (owner only). An existing queue of
// the agent's user is removed and made again; one of another user is refused. -1, logged, when
// there is none to use.
int open_command_queue(key_t key);
// One message into `text` (MSGQ_TEXT_SIZE + 1 bytes, NUL-terminated); 0, or -1 for a failed
// receive or a message too long (dropped).
int read_msg(int qid, char *text);
// Applies one command under tree_lock; 0 or -1.
int process_mq(const char *text);
