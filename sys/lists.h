// In-memory form of one configuration: classes in file order, each with its
// clients in file order, plus the default class's bandwidth. Built once by
// the reader through the operations below, then only walked.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Live statistics of one class, client or the default class; the monitor
// owns the contents, the reader only clears it.
struct _bandview {
  std::uint64_t sent;
  std::uint64_t receive;
  std::uint32_t pkts;
  float bps[9];
  float pps[3];
  float upload[9];
};

struct q_client {
  std::string name;
  // Entries are kept as written (address, prefix, optional ports); the
  // counts always equal the sizes of the vectors.
  int dst_nr = 0;
  int src_nr = 0;
  std::vector<std::string> dst;
  std::vector<std::string> src;
  int bandwidth = 0;
  int limit = 0;
  int burst = 0;
  int priority = 0;
  int ttl = 0;
  int mark = 0;
  int upload = 0;
  // An `id N;` statement: the minor the file asks for (a billing system's
  // own subscriber number), -1 for none. The reader keeps any number; the
  // numbering and CHECK decide what it may be.
  int id = -1;
  // The client's own leaf queue (tc words, kind first); empty: its class's.
  std::string que;
  // The line of the file that opened the client, for messages about it.
  int line = 0;
  // Its class id 1:minor when an id assignment numbered the lists
  // (id_assignment.h); 0 while they are numbered by position.
  unsigned int minor = 0;
  // The u32 place (priority << 16 | node) of each of its filter lines and
  // police rules, in the order they are planned, when the lists keep their
  // filter places (filter_places.h); empty while the kernel chooses them.
  std::vector<std::uint32_t> filter_places, police_places;
  _bandview qs{};
  std::unique_ptr<q_client> next;

  q_client() = default;
  q_client(const q_client &) = delete;
  q_client &operator=(const q_client &) = delete;
  ~q_client();
};

struct q_class {
  std::string name;
  std::string que;
  int bandwidth = 0;
  int limit = 0;
  int burst = 0;
  int priority = 0;
  int line = 0;            // the line that opened the class
  unsigned int minor = 0;  // as q_client::minor
  std::unique_ptr<q_client> clients_list;
  _bandview qs{};
  std::unique_ptr<q_class> next;

  q_class() = default;
  q_class(const q_class &) = delete;
  q_class &operator=(const q_class &) = delete;
  ~q_class();
};

// Field codes of insert_in_class, insert_in_class_str and insert_in_client.
enum field_code : int {
  FIELD_BANDWIDTH = 1000,
  FIELD_LIMIT = 101,
  FIELD_BURST = 102,
  FIELD_PRIORITY = 103,
  FIELD_QUE = 104,
  FIELD_MARK = 105,
  FIELD_UPLOAD = 106,
  FIELD_ID = 107,
};

inline constexpr const char *default_que = "pfifo limit 5";

extern std::unique_ptr<q_class> classes_list;
extern q_class *crt_class;
extern q_client *crt_client;
extern int default_bandwidth;

int init_classes_list();
int open_next_class();
int init_clients_list();
int set_class_name(const char *name);
int insert_in_class(int param, int value);
int insert_in_class_str(int param, const char *value);
int open_next_client();
int set_client_name(const char *name);
int insert_in_client(int param, int value);
int insert_in_client_str(int param, const char *value);
int insert_dst_in_client(const char *dst);
int insert_src_in_client(const char *src);
int set_default_bandwidth(int db);
int free_classes_list();
