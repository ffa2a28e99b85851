// One destination or source entry split into its address and its ports.
// The plan splits each entry of a client once, while it plans that client;
// the stored entry is never touched.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct port_list {
  int port_nr = 0;
  std::unique_ptr<port_list> next_port;

  ~port_list();
};

struct address {
  // The first token of the entry, kept whole however long it is (the usual
  // dotted quad with its prefix length is at most 18 characters).
  std::string address;
  // Ports in entry order, duplicates kept; null when the entry has none.
  std::unique_ptr<port_list> ports;
};

// Splits `addr`. Never returns null: without memory the program ends
// through out_of_memory().
address *parse_addr(const char *addr);
void destroy_address_struct(address *addr);

// Owns a split entry for the span of one use.
struct address_deleter {
  void operator()(address *addr) const { destroy_address_struct(addr); }
};
using address_ptr = std::unique_ptr<address, address_deleter>;

// The same split into storage that is reused from entry to entry, which
// the plan uses: a file of 60,000 clients then costs no allocation per
// entry once the first few have set the capacities.
struct entry_split {
  std::string address;
  std::vector<int> ports;  // entry order, duplicates kept
  // An IPv6 entry: `address` then always carries its prefix length (/128
  // when the file gives none), and `any6` says the address is ::.
  bool ipv6 = false;
  bool any6 = false;
};
void split_entry(const char *addr, entry_split &out);

// "Could not allocate memory" through perror, then exit with errno.
[[noreturn]] void out_of_memory();
