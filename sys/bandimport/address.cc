/*
 * Turns a cell of comma-separated addresses into one reading per non-blank piece, so a bad piece
 * does not hide the others. read_prefixes splits and trims; read_one parses, then checks family,
 * length and host bits, stopping at the first problem. Bytes stay in network order, as inet_pton
 * stores them, which lets covers and the ordering work with memcmp.
 */
#include "address.h"

#include <arpa/inet.h>

#include <cstring>

#include "cell_text.h"
#include "format.h"

namespace {

int address_bits(family f) { return f == family::ipv4 ? 32 : 128; }

// A prefix length: decimal digits, no leading zero (tc reads it as octal).
int length_of(std::string_view digits, int most) {
  // Three digits at most keep n within 999, so the sum cannot overflow. "0" passes; "08" and an
  // empty text give -1.
  if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) return -1;
  int n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n <= most ? n : -1;
}

// ::ffff:a.b.c.d, byte by byte (the bytes need not be aligned as an
// in6_addr).
bool ipv4_mapped(const prefix &p) {
  static constexpr std::uint8_t head[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(p.bytes.data(), head, sizeof head) == 0;
}

prefix network_of(prefix p) {
  for (int bit = p.length; bit < address_bits(p.kind); ++bit) {
    p.bytes[bit / 8] &= static_cast<std::uint8_t>(~(0x80 >> (bit % 8)));
  }
  return p;
}

prefix_reading read_one(std::string_view piece, cell_families allowed) {
  prefix_reading r;
  r.piece = std::string(piece);
  const std::size_t slash = piece.find('/');
  const std::string address(piece.substr(0, slash));
  prefix &p = r.value;
  if (inet_pton(AF_INET, address.c_str(), p.bytes.data()) == 1) {
    p.kind = family::ipv4;
  } else if (inet_pton(AF_INET6, address.c_str(), p.bytes.data()) == 1) {
    p.kind = family::ipv6;
  } else {
    r.problem = "is not an IPv4 or IPv6 address";
    return r;
  }
  if (allowed == cell_families::ipv4 && p.kind != family::ipv4) {
    r.problem = "is an IPv6 address in the IPv4 column";
    return r;
  }
  if (allowed == cell_families::ipv6 && p.kind != family::ipv6) {
    r.problem = "is an IPv4 address in the IPv6 column";
    return r;
  }
  // This comes before the length is read, so ::ffff:0:0/96 is refused here too.
  if (p.kind == family::ipv6 && ipv4_mapped(p)) {
    // Its filter would take IPv6 packets alone, and no IPv4 packet carries it.
    r.problem = "is an IPv4-mapped IPv6 address: give the IPv4 address in its own column";
    return r;
  }
  const int most = address_bits(p.kind);
  p.length = most;
  if (slash != std::string_view::npos) {
    p.length = length_of(piece.substr(slash + 1), most);
    if (p.length < 0) {
      r.problem =
          format("has no prefix length from 0 to %d (written without a leading zero)", most);
      return r;
    }
  }
  if (const prefix network = network_of(p); !(network == p)) {
    r.problem = "has bits set past its prefix length: tc would take the network " + network.text() +
                " instead";
    return r;
  }
  r.ok = true;
  return r;
}

}  // namespace

std::string prefix::text() const {
  char buffer[INET6_ADDRSTRLEN];
  inet_ntop(kind == family::ipv4 ? AF_INET : AF_INET6, bytes.data(), buffer, sizeof buffer);
  return format("%s/%d", buffer, length);
}

bool prefix::covers(const prefix &other) const {
  if (kind != other.kind || length > other.length) return false;
  const int whole = length / 8;
  if (std::memcmp(bytes.data(), other.bytes.data(), whole) != 0) return false;
  const int rest = length % 8;
  // Returning here also keeps a /128 from reading bytes[16], past the end of the array.
  if (rest == 0) return true;
  // The cast drops what the shift pushes above the byte: a /23 has rest 7, and 0xff << 1 becomes
  // 0xfe, so third bytes 0 and 1 match.
  const auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
  return (bytes[whole] & mask) == (other.bytes[whole] & mask);
}

bool operator<(const prefix &a, const prefix &b) {
  if (a.kind != b.kind) return a.kind < b.kind;
  // All 16 bytes are compared, so the unused twelve of an IPv4 prefix must stay zero.
  if (const int c = std::memcmp(a.bytes.data(), b.bytes.data(), a.bytes.size())) return c < 0;
  return a.length < b.length;
}

std::vector<prefix_reading> read_prefixes(std::string_view cell, cell_families allowed) {
  std::vector<prefix_reading> out;
  while (!cell.empty()) {
    const std::size_t comma = cell.find(',');
    const std::string_view piece = trimmed(cell.substr(0, comma));
    if (!piece.empty()) out.push_back(read_one(piece, allowed));
    // Without this break, npos + 1 would wrap to 0, nothing would be removed and the last piece
    // would be read forever.
    if (comma == std::string_view::npos) break;
    cell.remove_prefix(comma + 1);
  }
  return out;
}
