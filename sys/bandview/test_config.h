// Builds configurations for the unit tests through the reader's own list
// operations, and puts the monitor back to its start between tests.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>

#include "collect.h"
#include "lists.h"

namespace test_config {

struct client_spec {
  const char *name;
  int bandwidth = 0;
  int limit = 0;
};

inline void add_class(const char *name, std::initializer_list<client_spec> clients = {},
                      int bandwidth = 0, int limit = 0) {
  open_next_class();
  init_clients_list();
  set_class_name(name);
  insert_in_class(FIELD_BANDWIDTH, bandwidth);
  insert_in_class(FIELD_LIMIT, limit);
  for (const client_spec &c : clients) {
    open_next_client();
    set_client_name(c.name);
    insert_in_client(FIELD_BANDWIDTH, c.bandwidth);
    insert_in_client(FIELD_LIMIT, c.limit);
  }
}

inline q_class *nth_class(int n) {
  q_class *q = classes_list.get();
  while (q && n--) {
    q = q->next.get();
  }
  return q;
}

inline q_client *nth_client(int cls, int n) {
  q_client *c = nth_class(cls)->clients_list.get();
  while (c && n--) {
    c = c->next.get();
  }
  return c;
}

// Empty lists and history before and after every test.
class monitor_test : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    clear_classes_index();
    free_classes_list();
    init_classes_list();
    set_default_bandwidth(0);
    reset_collection();
  }
};

}  // namespace test_config
