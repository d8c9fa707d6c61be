// KervUPnP start-up and the per-connection request routing.
#pragma once

#include <netinet/in.h>

// Serves one accepted connection: reads one request, answers it and closes the socket.
void process_doing(int fd, in_addr peer);
// Sends a description file from the XML directory; 1 when the file was opened, else 0.
int send_xml(int fd, const char *name);
// The whole program; returns the exit status.
int kervupnp_main(int argc, char **argv);
