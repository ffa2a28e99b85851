/*
 * Owns the configuration as linked lists of classes and their clients, and builds them by
 * appending. crt_class and crt_client mark the newest nodes, which the setters write to without a
 * null check, so a class or client must be opened first. For each new class, init_clients_list has
 * to run before its first client is opened. Only the two open functions can return 0, when a node
 * cannot be allocated.
 */
#include "lists.h"

#include <new>

std::unique_ptr<q_class> classes_list;
// Neither cursor owns its node; ownership runs from classes_list through the links.
q_class *crt_class = nullptr;
q_client *crt_client = nullptr;
int default_bandwidth = 0;

// A list of 60,000 clients must not be released by 60,000 nested
// destructor calls: unlink each successor before it dies.
q_client::~q_client() {
  while (next) next = std::move(next->next);
}

q_class::~q_class() {
  while (clients_list) clients_list = std::move(clients_list->next);
  while (next) next = std::move(next->next);
}

int init_classes_list() {
  classes_list.reset();
  crt_class = nullptr;
  return 1;
}

int open_next_class() {
  std::unique_ptr<q_class> q(new (std::nothrow) q_class);
  if (!q) return 0;
  // Kept before the move below, which leaves q null.
  q_class *added = q.get();
  if (crt_class)
    crt_class->next = std::move(q);
  else
    classes_list = std::move(q);
  crt_class = added;
  return 1;
}

int init_clients_list() {
  if (crt_class) crt_class->clients_list.reset();
  // Otherwise the next client would be appended behind the last client of the previous class.
  crt_client = nullptr;
  return 1;
}

// Also resets the queue to the default, so a FIELD_QUE value must be set after the name or it is
// lost.
int set_class_name(const char *name) {
  crt_class->name = name;
  crt_class->que = default_que;
  return 1;
}

// A code without a case here, such as FIELD_MARK, changes nothing and still returns 1.
int insert_in_class(int param, int value) {
  switch (param) {
    case FIELD_BANDWIDTH: crt_class->bandwidth = value; break;
    case FIELD_LIMIT: crt_class->limit = value; break;
    case FIELD_BURST: crt_class->burst = value; break;
    case FIELD_PRIORITY: crt_class->priority = value; break;
    default: break;
  }
  return 1;
}

int insert_in_class_str(int param, const char *value) {
  if (param == FIELD_QUE) crt_class->que = value;
  return 1;
}

int open_next_client() {
  std::unique_ptr<q_client> c(new (std::nothrow) q_client);
  if (!c) return 0;
  q_client *added = c.get();
  if (crt_client)
    crt_client->next = std::move(c);
  else
    crt_class->clients_list = std::move(c);
  crt_client = added;
  return 1;
}

int set_client_name(const char *name) {
  crt_client->name = name;
  return 1;
}

int insert_in_client(int param, int value) {
  switch (param) {
    case FIELD_BANDWIDTH: crt_client->bandwidth = value; break;
    case FIELD_LIMIT: crt_client->limit = value; break;
    case FIELD_BURST: crt_client->burst = value; break;
    case FIELD_PRIORITY: crt_client->priority = value; break;
    case FIELD_MARK: crt_client->mark = value; break;
    case FIELD_UPLOAD: crt_client->upload = value; break;
    case FIELD_ID: crt_client->id = value; break;
    default: break;
  }
  return 1;
}

int insert_in_client_str(int param, const char *value) {
  if (param == FIELD_QUE) crt_client->que = value;
  return 1;
}

// The text is copied into the vector, so the caller may reuse its buffer.
int insert_dst_in_client(const char *dst) {
  crt_client->dst.emplace_back(dst);
  crt_client->dst_nr = static_cast<int>(crt_client->dst.size());
  return 1;
}

int insert_src_in_client(const char *src) {
  crt_client->src.emplace_back(src);
  crt_client->src_nr = static_cast<int>(crt_client->src.size());
  return 1;
}

int set_default_bandwidth(int db) {
  default_bandwidth = db;
  return 1;
}

// The cursors would dangle once the nodes are gone, so both are cleared; default_bandwidth keeps
// its value.
int free_classes_list() {
  classes_list.reset();
  crt_class = nullptr;
  crt_client = nullptr;
  return 1;
}
