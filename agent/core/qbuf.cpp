/*
 * Keeps message buffers in mutex-guarded FIFO queues, built as circular lists around a sentinel
 * head. A list must go through init_list_member first, and buf_queue_create then fills it. Moving
 * a message between queues relinks its node and copies no data. A buffer taken out with get_buf
 * belongs to no queue until it is appended again.
 */
#include "qbuf.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "logger.h"

qbuf_list empty_qbuf_list;
qbuf_list send_qbuf_list;
qbuf_list recv_qbuf_list;

namespace {

// Owner of every buffer; the queues only link them.
std::mutex storage_lock;
std::vector<std::unique_ptr<qbuf>> storage;

// The caller holds the list's mutex. head.prev is the tail, and on an empty list it is the head
// itself, so the same four writes serve both cases.
void link_tail(qbuf_list *list, qbuf *buf) {
  buf->prev = list->head.prev;
  buf->next = &list->head;
  list->head.prev->next = buf;
  list->head.prev = buf;
}

// The sentinel gives a linked node two neighbours, so the ends of the list need no special case.
void unlink_node(qbuf_link *node) {
  node->prev->next = node->next;
  node->next->prev = node->prev;
  node->next = node->prev = nullptr;
}

}  // namespace

char *qbuf_get_data(qbuf *buf) { return buf->data; }

void qbuf_copy_to_data(qbuf *buf, const char *text) {
  // Takes at most 133999 bytes, which leaves room for the terminator; buf->len is not updated.
  size_t n = strnlen(text, QBUF_DATA_SIZE - 1);
  memcpy(buf->data, text, n);
  buf->data[n] = '\0';
}

void qbuf_copy_from_data(const qbuf *buf, char *dst, size_t dst_size) {
  if (dst_size == 0) return;
  size_t n = strnlen(buf->data, std::min(dst_size - 1, static_cast<size_t>(QBUF_DATA_SIZE - 1)));
  memcpy(dst, buf->data, n);
  dst[n] = '\0';
}

int init_list_member(qbuf_list *list) {
  if (pthread_mutex_init(&list->mutex, nullptr) != 0) return -1;
  list->queue_create = buf_queue_create;
  list->queue_destroy = buf_queue_destroy;
  list->reset_lock = buf_queue_reset_lock;
  list->get_buf_fn = get_buf;
  list->append_buf_fn = append_buf;
  list->node_num = get_qbuf_node_num;
  list->node_move = qbuf_node_move;
  list->queue_display = buf_queue_display;
  list->count = 0;
  list->head.next = list->head.prev = &list->head;
  return 0;
}

int buf_queue_create(qbuf_list *list, int n) {
  if (n < 0) return -1;
  for (int i = 0; i < n; ++i) {
    std::unique_ptr<qbuf> buf(new (std::nothrow) qbuf);
    if (!buf) return -1;
    buf->data[0] = '\0';
    buf->get_data = qbuf_get_data;
    buf->copy_to_data = qbuf_copy_to_data;
    buf->copy_from_data = qbuf_copy_from_data;
    // The raw pointer is kept because the move empties buf. Storage takes ownership before the
    // buffer is linked, so a failed push_back frees it without any queue having seen it.
    qbuf *raw = buf.get();
    {
      std::lock_guard<std::mutex> hold(storage_lock);
      try {
        storage.push_back(std::move(buf));
      } catch (const std::bad_alloc &) {
        return -1;
      }
    }
    append_buf(list, raw);
  }
  return 0;
}

int buf_queue_destroy(qbuf_list *list) {
  pthread_mutex_lock(&list->mutex);
  while (list->count > 0 && list->head.next != &list->head) {
    auto *buf = static_cast<qbuf *>(list->head.next);
    unlink_node(buf);
    --list->count;
    // Taken while the list's mutex is held. buf_queue_create releases storage_lock before it
    // appends, so the two locks are not nested the other way round.
    std::lock_guard<std::mutex> hold(storage_lock);
    std::erase_if(storage, [buf](const std::unique_ptr<qbuf> &p) { return p.get() == buf; });
  }
  list->count = 0;
  pthread_mutex_unlock(&list->mutex);
  return pthread_mutex_destroy(&list->mutex);
}

int buf_queue_reset_lock(qbuf_list *list) {
  // A thread of an earlier session may have been stopped while holding the mutex.
  pthread_mutex_trylock(&list->mutex);
  pthread_mutex_unlock(&list->mutex);
  pthread_mutex_destroy(&list->mutex);
  return pthread_mutex_init(&list->mutex, nullptr) == 0 ? 0 : -1;
}

// Does not wait: an empty list gives null at once.
qbuf *get_buf(qbuf_list *list) {
  pthread_mutex_lock(&list->mutex);
  qbuf *buf = nullptr;
  if (list->count > 0 && list->head.next != &list->head) {
    buf = static_cast<qbuf *>(list->head.next);
    unlink_node(buf);
    --list->count;
  }
  pthread_mutex_unlock(&list->mutex);
  return buf;
}

void append_buf(qbuf_list *list, qbuf *buf) {
  pthread_mutex_lock(&list->mutex);
  link_tail(list, buf);
  ++list->count;
  pthread_mutex_unlock(&list->mutex);
}

int get_qbuf_node_num(qbuf_list *list) {
  pthread_mutex_lock(&list->mutex);
  int n = list->count;
  pthread_mutex_unlock(&list->mutex);
  return n;
}

int qbuf_node_move(qbuf_list *from, qbuf_list *to) {
  // Each call locks just its own list, so the two mutexes are never held together; in between, the
  // buffer is counted in neither queue.
  qbuf *buf = from->get_buf_fn(from);
  if (buf == nullptr) return -1;
  to->append_buf_fn(to, buf);
  return 0;
}

void buf_queue_display(qbuf_list *list) {
  // The transport threads may append while the handler shows the queue: walk it under its lock.
  int n = 0;
  pthread_mutex_lock(&list->mutex);
  for (qbuf_link *p = list->head.next; p != nullptr && p != &list->head; p = p->next) ++n;
  pthread_mutex_unlock(&list->mutex);
  LOG(LM_QBUF, 4, "\n******Nodes in list begin******\n");
  LOG(LM_QBUF, 4, "node count : %d\n", n);
  LOG(LM_QBUF, 4, "****** Nodes in list end ******\n");
}
