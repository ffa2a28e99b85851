#include "address.h"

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

// The reader accepts blanks and tabs on either side of the "/" and the
// checker reads such an entry as one network, so the address is joined
// across them here too: "10.0.0.0 / 24 80" is 10.0.0.0/24 with the port 80,
// not 10.0.0.0 with the ports 0 and 80. Returns where the ports begin.
const char *take_address(const char *p, std::string &out) {
  const char *end = token_end(p);
  out.assign(p, end);
  const char *slash = std::strchr(out.c_str(), '/');
  if (!slash) {
    const char *after = skip_blanks(end);
    if (*after != '/') return end;
    out += '/';
    end = after + 1;
  } else if (slash[1] != '\0') {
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
  std::unique_ptr<address> split(new (std::nothrow) address);
  if (!split) out_of_memory();
  try {
    const char *p = skip_delimiters(addr);
    if (*p) p = take_address(p, split->address);
    std::unique_ptr<port_list> *tail = &split->ports;
    for (p = skip_delimiters(p); *p; p = skip_delimiters(p)) {
      const char *end = token_end(p);
      tail->reset(new (std::nothrow) port_list);
      if (!*tail) out_of_memory();
      (*tail)->port_nr = c_atoi(p, end);
      tail = &(*tail)->next_port;
      p = end;
    }
  } catch (const std::bad_alloc &) {
    out_of_memory();
  }
  return split.release();
}

void destroy_address_struct(address *addr) { delete addr; }
