// Test helpers: configurations built straight through the list operations,
// and the generator's output captured as text.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lists.h"

struct rates {
  int bandwidth, limit, burst, priority;
};

inline void add_class(const char *name, rates r, const char *que = nullptr) {
  open_next_class();
  init_clients_list();
  set_class_name(name);
  insert_in_class(FIELD_BANDWIDTH, r.bandwidth);
  insert_in_class(FIELD_LIMIT, r.limit);
  insert_in_class(FIELD_BURST, r.burst);
  insert_in_class(FIELD_PRIORITY, r.priority);
  if (que) insert_in_class_str(FIELD_QUE, que);
}

struct client_spec {
  const char *name = "c";
  rates r{64, 128, 0, 1};
  std::vector<const char *> dst{};
  std::vector<const char *> src{};
  int mark = 0;
  int upload = 0;
};

inline void add_client(const client_spec &c) {
  open_next_client();
  set_client_name(c.name);
  insert_in_client(FIELD_BANDWIDTH, c.r.bandwidth);
  insert_in_client(FIELD_LIMIT, c.r.limit);
  insert_in_client(FIELD_BURST, c.r.burst);
  insert_in_client(FIELD_PRIORITY, c.r.priority);
  if (c.mark) insert_in_client(FIELD_MARK, c.mark);
  if (c.upload) insert_in_client(FIELD_UPLOAD, c.upload);
  for (const char *d : c.dst) insert_dst_in_client(d);
  for (const char *s : c.src) insert_src_in_client(s);
}

// What `write` (a callable taking a FILE *) writes, in memory.
template <typename Writer>
std::string captured(Writer write) {
  char *text = nullptr;
  std::size_t size = 0;
  FILE *out = open_memstream(&text, &size);
  write(out);
  std::fclose(out);
  std::string result(text, size);
  std::free(text);
  return result;
}

// "10.<net>.<i / 256>.<i % 256>/32"
inline std::string host_address(int net, int i) {
  char out[32];
  std::snprintf(out, sizeof out, "10.%d.%d.%d/32", net, i / 256 % 256, i % 256);
  return out;
}

// 2,050 one-address clients with an upload limit: the 2,049th filter and
// police rule open priority 2 in their own lists.
inline void clients_past_one_block() {
  add_class("k", {8, 8, 1, 1});
  for (int i = 0; i < 2050; ++i) add_client({.dst = {host_address(0, i).c_str()}, .upload = 64});
}

// A fresh, empty configuration for every test.
struct fresh_lists {
  fresh_lists() {
    init_classes_list();
    default_bandwidth = 0;
  }
  ~fresh_lists() {
    free_classes_list();
    default_bandwidth = 0;
  }
};
