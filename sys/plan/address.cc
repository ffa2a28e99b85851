#include "address.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "ip6_entry.h"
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

std::unique_ptr<address> new_record() {
  std::unique_ptr<address> record(new (std::nothrow) address);
  if (!record) out_of_memory();
  return record;
}

std::unique_ptr<port_list> new_port() {
  std::unique_ptr<port_list> node(new (std::nothrow) port_list);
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

// The reader has checked the address; one without a length is one address.
void ipv6_address(entry_split &out) {
  out.ipv6 = true;
  const std::size_t slash = out.address.find('/');
  if (slash == std::string::npos) out.address += "/128";
  std::array<std::uint8_t, 16> bytes{};
  const std::string_view bare = std::string_view(out.address).substr(0, out.address.find('/'));
  out.any6 = parse_ip6_address(bare, bytes) &&
             std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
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

void split_entry(const char *addr, entry_split &out) {
  out.address.clear();
  out.ports.clear();
  out.ipv6 = out.any6 = false;
  try {
    const char *p = skip_delimiters(addr);
    if (*p) p = take_address(p, out.address);
    if (out.address.find(':') != std::string::npos) ipv6_address(out);
    for (p = skip_delimiters(p); *p; p = skip_delimiters(p)) {
      const char *end = token_end(p);
      out.ports.push_back(c_atoi(p, end));
      p = end;
    }
  } catch (const std::bad_alloc &) {
    out_of_memory();
  }
}

address *parse_addr(const char *addr) {
  entry_split parts;
  split_entry(addr, parts);
  std::unique_ptr<address> split = new_record();
  try {
    split->address = std::move(parts.address);
    std::unique_ptr<port_list> *tail = &split->ports;
    for (int port : parts.ports) {
      *tail = new_port();
      (*tail)->port_nr = port;
      tail = &(*tail)->next_port;
    }
  } catch (const std::bad_alloc &) {
    out_of_memory();
  }
  return split.release();
}

void destroy_address_struct(address *addr) { delete addr; }
