// The six message buffers and the three FIFO queues they travel through.
#pragma once

#include <pthread.h>
#include <cstddef>

inline constexpr int QBUF_DATA_SIZE = 134000;
inline constexpr int QBUF_COUNT = 6;

struct qbuf_link {
  qbuf_link *next = nullptr;
  qbuf_link *prev = nullptr;
};

struct qbuf : qbuf_link {
  char data[QBUF_DATA_SIZE];
  // Bytes received into data (the receive thread sets it): a message may hold a NUL byte,
  // so its length is not where its text stops. 0: the connection gave nothing more.
  size_t len = 0;
  char *(*get_data)(qbuf *buf);
  void (*copy_to_data)(qbuf *buf, const char *text);              // cut to the buffer
  void (*copy_from_data)(const qbuf *buf, char *dst, size_t dst_size);  // cut to dst
};

struct qbuf_list {
  int count = 0;
  qbuf_link head;  // sentinel of the circular list
  pthread_mutex_t mutex;
  int (*queue_create)(qbuf_list *list, int n);
  int (*queue_destroy)(qbuf_list *list);
  int (*reset_lock)(qbuf_list *list);
  qbuf *(*get_buf_fn)(qbuf_list *list);
  void (*append_buf_fn)(qbuf_list *list, qbuf *buf);
  int (*node_num)(qbuf_list *list);
  int (*node_move)(qbuf_list *from, qbuf_list *to);
  void (*queue_display)(qbuf_list *list);
};

extern qbuf_list empty_qbuf_list;
extern qbuf_list send_qbuf_list;
extern qbuf_list recv_qbuf_list;

int init_list_member(qbuf_list *list);
int buf_queue_create(qbuf_list *list, int n);
int buf_queue_destroy(qbuf_list *list);
int buf_queue_reset_lock(qbuf_list *list);
qbuf *get_buf(qbuf_list *list);
void append_buf(qbuf_list *list, qbuf *buf);
int get_qbuf_node_num(qbuf_list *list);
int qbuf_node_move(qbuf_list *from, qbuf_list *to);
void buf_queue_display(qbuf_list *list);

char *qbuf_get_data(qbuf *buf);
void qbuf_copy_to_data(qbuf *buf, const char *text);
void qbuf_copy_from_data(const qbuf *buf, char *dst, size_t dst_size);
