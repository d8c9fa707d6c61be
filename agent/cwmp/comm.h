// The TCP connection of one session to the ACS: URL splitting, socket primitives, the send
// and receive threads over the buffer queues, their stop signal and the retry schedule.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "connect.h"
#include "url.h"

inline constexpr int ACS_IP_SIZE = ADDR_TEXT_SIZE;
inline constexpr int HTTP_PORT_SIZE = 64;
inline constexpr int ACS_PATH_SIZE = URL_SIZE;

// Connection state, reset for every connection by init_comm_modules_res.
extern int sockfd;
extern int conn_mode_flag;  // 0 "http://", 1 "https://", -1 no scheme
extern int conn_mode;       // 0 plain TCP, 1 TLS
extern int no_port_flag;
extern char acs_ip[ACS_IP_SIZE];  // the address connected to (IPv6 without brackets)
extern char http_port[HTTP_PORT_SIZE];
extern char acs_path[ACS_PATH_SIZE];
// Every address of the ACS host, in the order they are tried, and the host as the URL names it
// (the name the ACS's certificate is checked against).
extern std::vector<net_address> acs_addrs;
extern std::string acs_host;
// The store item where the agent keeps the local address of its last connection to the ACS:
// the device builds ConnectionRequestURL from it, so the ACS is given an address of the family
// it was reached over.
inline constexpr unsigned CSID_ACS_LOCAL_ADDRESS = 0x80300120;
// Written by both transport threads and the SIGABRT handler, so lock-free atomics.
extern std::atomic<int> stop_flag;
extern std::atomic<int> recv_thread_flag;
extern pthread_t p_send;
extern pthread_t p_recv;
extern sem_t sem_recv_GO;
extern sem_t sem_goodbye_pthread;

extern int retry_interval;  // seconds the event loop waits before the retried session

// An ACS redirect: the next session opens at this URL instead of the configured one (once),
// and a session is redirected at most MAX_REDIRECTS times in a row.
inline constexpr int MAX_REDIRECTS = 5;
extern char redirect_url[URL_SIZE];
extern int redirect_count;

// Waits of the transport threads in seconds (60 and 30); tests shorten them.
extern int comm_recv_timeout;
extern int comm_send_timeout;
// Absolute limits in seconds: one received message from its first piece (60), and a whole
// session from its start (300). A peer sending a byte now and then meets these, not the
// receive wait. Tests shorten them.
extern int comm_message_timeout;
extern int session_time_limit;
// The longest wait before a retried session, whatever the retry count.
inline constexpr int RETRY_WAIT_MAX = 5120;

// Splits `url` into address, port text, path and scheme and resolves its host (either family;
// the address is the first one to try). `name` is written only when `want_name` is non-zero.
// Every output has its size; a piece that does not fit, or a URL that split_url refuses, is
// refused. 0 or -1.
int dev_get_acs_ip_path(const char *url, char *name, size_t name_size, char *ip, size_t ip_size,
                        char *port, size_t port_size, char *path, size_t path_size, int *scheme,
                        int want_name, int *no_port);

// Sends the whole text within `timeout` seconds: 0; -1 send error or only part accepted;
// -2 mode 1 without a TLS connection; -3 socket not reported writable; -4 never writable
// within the timeout. Mode 1 goes through the ACS connection's TLS.
int sock_send(int fd, const char *text, int timeout, int mode);
// One receive of at most `size` bytes into `buf` (which holds size + 1), NUL-terminated:
// the byte count (0: peer closed); -1 error; -2 mode 1 without a TLS connection; -3 not
// readable; -4 timeout.
int sock_recv(int fd, char *buf, int size, int timeout, int mode);

int init_comm_modules_res();
void destroy_comm_modules_res();
int init_comm();
// Connects to the first of `addrs` that answers within the connect time, at `port`: the
// socket, or -1.
int init_socket_http_mode(std::vector<net_address> addrs, int port);
// Connects sockfd to the ACS (acs_addrs at `port`) and sets acs_ip to the address used; for
// "https://" puts verified TLS over it (mode 1).
int connect_auth(int port, int *scheme, int *mode, int *no_port);
// The Host header's value: the address connected to, an IPv6 one in brackets with the port
// when the URL names one.
std::string acs_host_header();
int set_abort_signal_cb();
int start_thread();
int start_comm();

int my_pow(int base, int exponent);
int get_random_time(int low, int high);
int post_retry();
// Opens the session again at once at `url` (an http or https URL): 0; -1 when the session was
// already redirected MAX_REDIRECTS times or the URL does not fit; -2 (logged) when it would
// leave https for http.
int post_redirect(const char *url);
// Ends a connection opened by start_comm whose session handler never ran: stops and releases
// both transport threads as the handler's end does, so SEM_CONNECTED comes back.
void abort_comm();
// Whether the receive thread of the connection still runs (the ACS has not closed it).
bool recv_thread_running();
// Sends `sig` to the receive thread while it still runs; 0 when it has already ended.
int signal_recv_thread(int sig);
// Wait up to `ms` milliseconds until the send thread is not inside a send / until the receive
// thread has ended; whether it is so.
bool wait_send_idle(long ms);
bool wait_recv_ended(long ms);
