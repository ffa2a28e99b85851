#include "address.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "number.h"

namespace {

constexpr const char *out_of_memory_message = "Could not allocate memory\n";

bool delimiter(char c) {
  return c == ' ' || c == ',' || c == '\t' || c == '\r' || c == '\n' || c == ';';
}
bool blank(char c) { return c == ' ' || c == '\t'; }

const char *skip_delimiters(const char *p) {
  while (*p && delimiter(*p)) ++p;
  return p;
}
const char *token_end(const char *p) {
  while (*p && !delimiter(*p)) ++p;
  return p;
}
const char *skip_blanks(const char *p) {
  while (blank(*p)) ++p;
  return p;
}

// A client with 1,000 destination and 1,000 source entries splits two
// million times; handing back the same few records and port nodes keeps
// that from costing two million allocations and frees. At most a few
// records are in use at once (one destination, one source).
struct spares {
  std::array<std::unique_ptr<address>, 4> records;
  std::size_t record_count = 0;
  std::unique_ptr<port_list> ports;
};

spares &spare() {
  static spares pool;
  return pool;
}

std::unique_ptr<address> take_record() {
  spares &pool = spare();
  if (pool.record_count > 0) return std::move(pool.records[--pool.record_count]);
  std::unique_ptr<address> record(new (std::nothrow) address);
  if (!record) out_of_memory();
  return record;
}

std::unique_ptr<port_list> take_port() {
  spares &pool = spare();
  std::unique_ptr<port_list> node = std::move(pool.ports);
  if (node) {
    pool.ports = std::move(node->next_port);
    return node;
  }
  node.reset(new (std::nothrow) port_list);
  if (!node) out_of_memory();
  return node;
}

// The reader accepts blanks and tabs on either side of the "/" and the
// checker reads such an entry as one network, so the address is joined
// across them here too: "10.0.0.0 / 24 80" is 10.0.0.0/24 with the port 80,
// not 10.0.0.0 with the ports 0 and 80. Returns where the ports begin.
const char *take_address(const char *p, std::string &out) {
  const char *end = token_end(p);
  out.assign(p, end);
  const char *slash = static_cast<const char *>(std::memchr(p, '/', end - p));
  if (!slash) {
    const char *after = skip_blanks(end);
    if (*after != '/') return end;
    out += '/';
    end = after + 1;
  } else if (slash + 1 != end) {
    return end;
  }
  const char *prefix = skip_blanks(end);
  const char *prefix_end = token_end(prefix);
  if (prefix == end && prefix == prefix_end) return end;
  out.append(prefix, prefix_end);
  return prefix_end;
}

}  // namespace

// Long port lists are released in a loop, not by one nested call per port.
port_list::~port_list() {
  while (next_port) next_port = std::move(next_port->next_port);
}

void out_of_memory() {
  int error = errno ? errno : ENOMEM;
  std::perror(out_of_memory_message);
  std::exit(error);
}

address *parse_addr(const char *addr) {
  std::unique_ptr<address> split = take_record();
  try {
    const char *p = skip_delimiters(addr);
    if (*p) p = take_address(p, split->address);
    std::unique_ptr<port_list> *tail = &split->ports;
    for (p = skip_delimiters(p); *p; p = skip_delimiters(p)) {
      const char *end = token_end(p);
      *tail = take_port();
      (*tail)->port_nr = c_atoi(p, end);
      tail = &(*tail)->next_port;
      p = end;
    }
  } catch (const std::bad_alloc &) {
    out_of_memory();
  }
  return split.release();
}

void destroy_address_struct(address *addr) {
  if (!addr) return;
  spares &pool = spare();
  if (addr->ports) {
    port_list *last = addr->ports.get();
    while (last->next_port) last = last->next_port.get();
    last->next_port = std::move(pool.ports);
    pool.ports = std::move(addr->ports);
  }
  if (pool.record_count == pool.records.size()) {
    delete addr;
    return;
  }
  addr->address.clear();
  pool.records[pool.record_count++].reset(addr);
}
