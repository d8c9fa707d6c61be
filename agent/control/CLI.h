// Local commands from the gateway's other processes over a System V message queue: value
// and instance changes, bootstrap, logging and periodic-inform settings.
#pragma once

#include "msgq_key.h"

// Loopback port held open while the queue is served.
extern int cli_port;

int init_CLI();
void *func_CLI(void *);
// Gets or creates the queue; its id or -1.
int creat_msgq();
// One message into `text` (MSGQ_TEXT_SIZE + 1 bytes, NUL-terminated); 0, or -1 for a failed
// receive or a message too long (dropped).
int read_msg(int qid, char *text);
// Applies one command under tree_lock; 0 or -1.
int process_mq(const char *text);
