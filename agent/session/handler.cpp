#include "handler.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <cstring>
#include <string>
#include <string_view>

#include "auth.h"
#include "comm.h"
#include "cpe_req_list.h"
#include "cpe_task_list.h"
#include "global_res.h"
#include "httparser.h"
#include "httpgen.h"
#include "inform.h"
#include "logger.h"
#include "qbuf.h"
#include "soaparser.h"
#include "soapgen.h"

namespace {

constexpr int NO_PARSE_YET = 10;

qbuf *sbuf = nullptr;  // send buffer being filled
qbuf *rbuf = nullptr;  // received buffer being held
int last_parse = NO_PARSE_YET;
size_t current_len = 0;  // length of the text in rbuf
bool retry_posted = false;     // this session has already scheduled its successor
int auth_challenges = 0;       // 401 answers in this session
// The body of the last request sent, so that a challenged request can go again as it was.
std::string last_body;
bool have_last_request = false;
// Monotonic instants after which the session, and the message being received, are given up.
struct timespec session_deadline {};
struct timespec message_deadline {};

struct timespec seconds_from_now(int seconds) {
  struct timespec t {};
  clock_gettime(CLOCK_MONOTONIC, &t);
  t.tv_sec += seconds > 0 ? seconds : 0;
  return t;
}

// Length the message must reach before parsing it again can tell more (0: its header block
// is not whole yet).
size_t awaited_len = 0;

// A 401 that answers credentials says nothing a parser could not read, yet the operator must
// see that the ACS turned the user name or password down. The password never goes in the line.
void log_refused_credentials() {
  const char *scheme = http_auth_tried == 1 ? "Basic" : "Digest";
  LOG(LM_SESSION, 1,
      "ACS %s refused the %s credentials (HTTP 401): check the ACS user name and password\n",
      acs_host.c_str(), scheme);
}

// Whether the text from `from` to `to` completes a blank line (the header block's end).
bool blank_line_in(const char *text, size_t from, size_t to) {
  size_t start = from > 3 ? from - 3 : 0;
  std::string_view part(text + start, to - start);
  return part.find("\n\n") != std::string_view::npos ||
         part.find("\n\r\n") != std::string_view::npos;
}

bool before(const struct timespec &a, const struct timespec &b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

void schedule_retry() {
  if (retry_posted) return;
  retry_posted = true;
  post_retry();
}

void give_back(qbuf *&buf) {
  if (buf != nullptr) empty_qbuf_list.append_buf_fn(&empty_qbuf_list, buf);
  buf = nullptr;
}

void send_prepared() {
  save_send_data();
  sem_post(&SEM_SEND);
  LOG(LM_SESSION, 4, "Post SEM_SEND to send thread\n");
}

void reset_session_state() {
  ACS_MAX_ENVELOPES = 1;
  cpe_env_num = 0;
  inform_flag = 0;
  hold_req_val = 0;
  reset_session_cookies();
  nonce_count = 0;
  cpereqnode = nullptr;
  sbuf = nullptr;
  rbuf = nullptr;
  last_parse = NO_PARSE_YET;
  current_len = 0;
  awaited_len = 0;
  retry_posted = false;
  auth_challenges = 0;
  last_body.clear();
  have_last_request = false;
  session_deadline = seconds_from_now(session_time_limit);
}

// Sends the last request again with the headers built anew (now with credentials).
bool resend_last_request() {
  qbuf *buf = empty_qbuf_list.get_buf_fn(&empty_qbuf_list);
  if (buf == nullptr) return false;
  if (resend_to_sendbuf(last_body, buf->data, sizeof buf->data) < 0) {
    give_back(buf);
    return false;
  }
  send_qbuf_list.append_buf_fn(&send_qbuf_list, buf);
  sem_post(&SEM_SEND);
  LOG(LM_SESSION, 4, "Post SEM_SEND to send thread\n");
  return true;
}

// Waits for the next received piece until the session's limit, or the message's while one is
// arriving. A peer that trickles bytes, each within the receive wait, ends here with the
// retry instead of holding the only connection.
void wait_received() {
  bool in_message = last_parse == HTTP_INCOMPLETE && rbuf != nullptr;
  bool message_first = in_message && before(message_deadline, session_deadline);
  const struct timespec &until = message_first ? message_deadline : session_deadline;
  int rc;
  while ((rc = sem_clockwait(&SEM_RECV, CLOCK_MONOTONIC, &until)) != 0 && errno == EINTR) {
  }
  if (rc == 0) return;
  if (message_first)
    LOG(LM_SESSION, 1, "message not whole within %d s, session ends\n", comm_message_timeout);
  else
    LOG(LM_SESSION, 1, "session longer than %d s, session ends\n", session_time_limit);
  give_back(rbuf);
  schedule_retry();
  handle_termination();
}

bool requests_may_go() { return req_num > 0 && hold_req_val == 0 && inform_flag == 1; }

// Processes one received message with a body; false when the session must end.
bool handle_head_method() {
  if (get_head_method(rbuf->data, sizeof rbuf->data) != 0) {
    LOG(LM_SESSION, 1, "get_head_method: can't get memory avliable");
    give_back(rbuf);
    return false;
  }
  give_back(rbuf);
  LOG(LM_SESSION, 4, "Release buf successful\n");
  // A received message carries one envelope: the first pair of p; the second ends the table.
  bool ok = gen_xml_header() != nullptr;
  if (ok) {
    cpe_env_num = 0;
    LOG(LM_SESSION, 4, "Procrss soap head\n");
    process_soap_head(p[0].header);
    LOG(LM_SESSION, 4, "Process method\n");
    if (process_method(p[0].method) != 0) {
      LOG(LM_SESSION, 1, "Process method error\n");
      ok = false;
    }
  }
  if (ok) {
    LOG(LM_SESSION, 4, "Process data package end, NOW start check cpe request list\n");
    req_num = count_req_list(&cpe_req_list_head);
    LOG(LM_SESSION, 4, "Hold request number = %d\n", req_num);
    if (requests_may_go()) handle_hold_req();
    else send_prepared();
  }
  LOG(LM_SESSION, 4, "Now delete the xmltop\n");
  xmltop.reset();
  return ok;
}

void *handle_recv_data(void *) {
  reset_session_state();
  init_task_list();
  LOG(LM_SESSION, 4, "Send Inform \n");
  if (gen_xml_header() == nullptr || init_inform() != 0) {
    LOG(LM_SESSION, 1, "Trigger Inform Failed\n");
    xmlroot.reset();
    schedule_retry();
    handle_termination();
  }
  save_send_data();
  sem_post(&SEM_SEND);

  for (;;) {
    LOG(LM_SESSION, 4, "WAITTING SEM_RECV ........\n");
    wait_received();
    LOG(LM_SESSION, 4, "GET SEM_RECV Successful\n");
    qbuf *buf = recv_qbuf_list.get_buf_fn(&recv_qbuf_list);
    if (buf == nullptr) {
      LOG(LM_SESSION, 1, "Recv buffer is NULL\n");
      give_back(rbuf);
      handle_termination();
    }
    if (buf->len == 0) {
      give_back(buf);
      if (last_parse == HTTP_INCOMPLETE && http_close_delimited == 1 && rbuf != nullptr) {
        // The body ran to the close and is whole now; the session ends with the connection.
        int rc = parse_http_header_at_close(rbuf->data, current_len);
        if (rc == HTTP_OK && settle_nul_bytes(rbuf->data, current_len) == 0) {
          handle_head_method();
        } else {
          give_back(rbuf);
        }
        handle_termination();
      }
      LOG(LM_SESSION, 1, "Need to retry\n");
      give_back(rbuf);
      schedule_retry();
      handle_termination();
    }
    size_t piece_from = 0;  // where the newest piece begins in rbuf
    if (last_parse == HTTP_INCOMPLETE && rbuf != nullptr) {
      piece_from = current_len;
      // The pieces of one message are joined in the first buffer; one that would not fit is
      // refused like any message that cannot be used.
      size_t add = buf->len < static_cast<size_t>(QBUF_DATA_SIZE) ? buf->len : QBUF_DATA_SIZE - 1;
      bool fits = current_len + add < static_cast<size_t>(QBUF_DATA_SIZE);
      if (fits) {
        memcpy(rbuf->data + current_len, buf->data, add + 1);
        current_len += add;
      }
      give_back(buf);
      if (!fits) {
        LOG(LM_SESSION, 1, "HTTP PARSER ERROR\n");
        give_back(rbuf);
        handle_termination();
      }
    } else {
      give_back(rbuf);
      rbuf = buf;
      current_len = rbuf->len < static_cast<size_t>(QBUF_DATA_SIZE) ? rbuf->len : QBUF_DATA_SIZE - 1;
      message_deadline = seconds_from_now(comm_message_timeout);
    }
    LOG(LM_SESSION, 4, "Recv %zu bytes, %zu of the message so far\n", current_len - piece_from,
        current_len);
    // A piece that cannot make the message whole is not parsed again: a peer sending many
    // small pieces would otherwise make every one cost a scan of all received before.
    if (last_parse == HTTP_INCOMPLETE && piece_from > 0 &&
        (awaited_len > 0 ? current_len < awaited_len
                         : !blank_line_in(rbuf->data, piece_from, current_len) &&
                               current_len <= HTTP_MAX_HEADER_BLOCK)) {
      LOG(LM_SESSION, 4, "Data is not full\n");
      continue;
    }

    LOG(LM_SESSION, 4, "Start Parse http header\n");
    last_parse = parse_http_header(rbuf->data, current_len);
    awaited_len = last_parse == HTTP_INCOMPLETE ? http_awaited_len : 0;
    if (last_parse != HTTP_INCOMPLETE) {
      // The whole message, once: a piece alone may begin inside a cookie line, where the
      // redaction could not see what the text is.
      LOG(LM_SESSION, 4, "Recv Data : %s\n",
          redact_message(std::string_view(rbuf->data, current_len)).c_str());
    }
    switch (last_parse) {
      case HTTP_OK:
        if (settle_nul_bytes(rbuf->data, current_len) != 0 ||
            (http_chunked == 1 && dechunk_http_body(rbuf->data, &current_len) != 0)) {
          LOG(LM_SESSION, 1, "HTTP PARSER ERROR\n");
          give_back(rbuf);
          handle_termination();
        }
        if (!handle_head_method()) handle_termination();
        break;
      case HTTP_AUTH:
        LOG(LM_SESSION, 4, "NEED AUTH\n");
        give_back(rbuf);
        // Basic credentials challenged again, or Digest ones that answered a challenge of this
        // session (a Digest nonce left from an earlier session may just have gone stale).
        if (http_auth_tried == 1 || (http_auth_tried == 2 && auth_challenges >= 1))
          log_refused_credentials();
        // Some ACSes bind the nonce to the connection: the first challenge of a session is
        // answered at once on it while the ACS keeps it open.
        if (++auth_challenges == 1 && http_conn_close == 0 && have_last_request &&
            recv_thread_running()) {
          LOG(LM_SESSION, 4, "answering the challenge on the same connection\n");
          if (resend_last_request()) {
            last_parse = NO_PARSE_YET;
            break;
          }
        }
        schedule_retry();
        LOG(LM_SESSION, 4, "POST SEM INFORM \n");
        handle_termination();
      case HTTP_REDIRECT:
        give_back(rbuf);
        if (int r = post_redirect(http_location); r == 0) {
          LOG(LM_SESSION, 4, "ACS redirects the session (%d of %d)\n", redirect_count, MAX_REDIRECTS);
          retry_posted = true;
        } else if (r == -1) {
          LOG(LM_SESSION, 1, "too many redirects, session ends\n");
        }
        handle_termination();
      case HTTP_EMPTY:
        LOG(LM_SESSION, 4, "HTTP data is NULL\n");
        give_back(rbuf);
        LOG(LM_SESSION, 4, "Release buf successful\n");
        req_num = count_req_list(&cpe_req_list_head);
        LOG(LM_SESSION, 4, "Hold request number = %d\n", req_num);
        if (!requests_may_go()) handle_termination();  // the normal end of a session
        handle_hold_req();
        break;
      case HTTP_INCOMPLETE:
        LOG(LM_SESSION, 4, "Data is not full\n");
        break;
      case HTTP_UNPARSEABLE:
        LOG(LM_SESSION, 1, "HTTP PARSER ERROR\n");
        // A 401 without a challenge to a request with credentials: refused for good.
        if (http_auth_tried != 0) log_refused_credentials();
        give_back(rbuf);
        handle_termination();
      default:  // 307, other statuses, non-text content, bad headers
        give_back(rbuf);
        handle_termination();
    }
  }
}

}  // namespace

int (*handler_thread_create)(pthread_t *, const pthread_attr_t *, void *(*)(void *),
                             void *) = pthread_create;

int init_handler() {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    LOG(LM_SESSION, 1, "pthread_attr_init failed .\n");
    return -1;
  }
  LOG(LM_SESSION, 4, "pthread_attr_init success.\n");
  if (pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) != 0) {
    LOG(LM_SESSION, 1, "pthread_attr_setdetachstate Failed.\n");
    pthread_attr_destroy(&attr);
    return -1;
  }
  LOG(LM_SESSION, 4, "pthread_attr_setdetachstate success.\n");
  pthread_t p_handler;
  int err = handler_thread_create(&p_handler, &attr, handle_recv_data, nullptr);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    if (err == EAGAIN)
      LOG(LM_SESSION, 1, "pthread_create(p_handler) failed, show cause: ? too much thread numbers.\n");
    else if (err == EINVAL)
      LOG(LM_SESSION, 1, "pthread_create(p_handler) failed, show cause: ? thread id illegality.\n");
    else
      LOG(LM_SESSION, 1, "pthread_create(p_handler) failed, show cause: ? unknown.\n");
    return -1;
  }
  LOG(LM_SESSION, 4, "Init handler successful\n");
  return 0;
}

void save_send_data() {
  for (int attempt = 0; attempt < 3 && sbuf == nullptr; ++attempt) {
    sbuf = empty_qbuf_list.get_buf_fn(&empty_qbuf_list);
    if (sbuf == nullptr) {
      LOG(LM_SESSION, 1, "empty buffer is NULL\n");
      sleep(1);
    }
  }
  if (sbuf == nullptr) {
    xmlroot.reset();
    LOG(LM_SESSION, 1, "Can't get empty buffer\n");
    handle_termination();
  }
  LOG(LM_SESSION, 4, "Get empty buf successful\n");
  int len = save_to_sendbuf(std::move(xmlroot), sbuf->data, sizeof sbuf->data);
  if (len == -1) {
    LOG(LM_SESSION, 1, "savd send data error\n");
    give_back(sbuf);
    handle_termination();
  }
  const char *body = strstr(sbuf->data, "\r\n\r\n");
  last_body.assign(body != nullptr ? body + 4 : "");
  have_last_request = true;
  cpe_env_num = 0;
  send_qbuf_list.append_buf_fn(&send_qbuf_list, sbuf);
  sbuf = nullptr;
  LOG(LM_SESSION, 4, "Insert send_qbuf successful \n");
}

void handle_hold_req() {
  req_node *next = cpe_req_list_head.next;
  for (;;) {
    if (cpe_env_num == 0) {
      if (gen_xml_header() == nullptr) {
        LOG(LM_SESSION, 1, "Generate xml root failed\n");
        handle_termination();
      }
      LOG(LM_SESSION, 4, "Generate xml header successs \n");
    }
    while (static_cast<int>(cpe_env_num) < ACS_MAX_ENVELOPES && req_num > 0 &&
           next != &cpe_req_list_head) {
      cpereqnode = next;
      next = next->next;
      if (insert_request(cpereqnode) != 0) {
        LOG(LM_SESSION, 1, "Insert request to xml failed\n");
        handle_termination();
      }
      LOG(LM_SESSION, 4, "Insert request to xml successful\n");
      ++cpe_env_num;
      --req_num;
    }
    send_prepared();
    // Further messages follow at once, without waiting for the answers to earlier ones.
    if (req_num <= 0 || next == &cpe_req_list_head) return;
  }
}

void handle_termination() {
  // A session that ends before its Inform was acknowledged is tried again, whatever ended it.
  if (inform_flag == 0) schedule_retry();
  LOG(LM_SESSION, 4, "Start exec task\n");
  exec_task();
  LOG(LM_SESSION, 4, "Exec task successful\n");
  empty_qbuf_list.queue_display(&empty_qbuf_list);
  send_qbuf_list.queue_display(&send_qbuf_list);
  recv_qbuf_list.queue_display(&recv_qbuf_list);
  // Each thread gets up to a second to act on its stop signal; the next session can start as
  // soon as they have, rather than after a fixed wait.
  post_signal(p_send, SIGABRT);
  if (!wait_send_idle(1000)) LOG(LM_SESSION, 4, "The send thread is still sending\n");
  signal_recv_thread(SIGABRT);
  if (!wait_recv_ended(1000)) LOG(LM_SESSION, 4, "The receive thread has not ended\n");
  LOG(LM_SESSION, 4, "Post signal SIG_ABORT to p_send p_recv\n");
  sem_post(&SEM_SEND);
  sem_post(&SEM_HANDLER_ABORT);
  LOG(LM_SESSION, 4, "Handler thread will closed\n");
  pthread_exit(nullptr);
}
