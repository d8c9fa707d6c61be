// The session handler: the thread that conducts one CWMP session over an open connection.
#pragma once

#include <pthread.h>

// Starts the handler thread, detached. 0 or -1.
int init_handler();
// How init_handler creates its thread (pthread_create); tests put a failing one in place.
extern int (*handler_thread_create)(pthread_t *, const pthread_attr_t *, void *(*)(void *),
                                    void *);
// Serialises xmlroot into a free buffer and queues it for sending (the caller posts SEM_SEND).
void save_send_data();
// Sends the agent's pending requests.
void handle_hold_req();
// Runs the deferred tasks, stops the transport threads and ends the calling thread.
[[noreturn]] void handle_termination();
