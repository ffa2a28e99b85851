// Builds configurations for the checker's tests through the list
// operations, as the reader would, without a file.
#pragma once

#include <initializer_list>

#include "lists.h"

namespace test_lists {

// Empties the lists and forgets the default bandwidth.
inline void clear() {
  init_classes_list();
  init_clients_list();
  set_default_bandwidth(0);
}

inline void add_class(const char *name, int bandwidth, int limit) {
  open_next_class();
  init_clients_list();
  set_class_name(name);
  insert_in_class(FIELD_BANDWIDTH, bandwidth);
  insert_in_class(FIELD_LIMIT, limit);
}

// Adds a client to the class added last.
inline void add_client(const char *name, int bandwidth, int limit,
                       std::initializer_list<const char *> src,
                       std::initializer_list<const char *> dst) {
  open_next_client();
  set_client_name(name);
  insert_in_client(FIELD_BANDWIDTH, bandwidth);
  insert_in_client(FIELD_LIMIT, limit);
  for (const char *e : src) insert_src_in_client(e);
  for (const char *e : dst) insert_dst_in_client(e);
}

}  // namespace test_lists
