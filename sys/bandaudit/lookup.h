// Address lookup: which clients' source or destination entries contain an
// IPv4 or IPv6 address, judged the way the kernel's u32 filters judge the same
// entries (CIDR: the leading prefix-length bits decide).
#pragma once

#include <cstdint>

#include "lists.h"
#include "lookup_index.h"

// Prints a match report for every entry of every client that contains the
// address text `ip`, source entries before destination entries, in
// configuration order. An entry contains what the filter lines bandgen
// writes from it take in the kernel: nothing when tc refuses them, any
// address when a wildcard address stands in a line that matches a port
// (its own or, for a client with both kinds of entries, its partner's).
// Always returns 0.
int ip_check_cfg(const char *ip);
// The same from an index of the lists, built once for many addresses.
int ip_check_cfg(const lookup_index &index, const char *ip);

// Nonzero when the address text `ip` (an IPv6 address when inet_pton takes
// it as one, else read with inet_addr, so text that is no address stands
// for 255.255.255.255) lies in the entry text `net` (IPv6 addresses lie in
// IPv6 entries alone, IPv4 ones in IPv4 entries)
// ("address/prefix", optionally followed by ports) of a client with entries
// of one kind: read as tc reads it (a prefix with a leading 0 is octal),
// any address for a wildcard with a port tc takes, none when tc takes no
// port of it.
int find_ip(const char *net, const char *ip);

// The block that the dotted address `h` with prefix length `m` covers, in
// host byte order: `n` the network (h with the bits below the prefix
// cleared), `fh` and `lh` its first and last addresses. Returns 0, leaving
// the outputs alone, when the entry covers no address: `h` is refused by
// inet_aton, or `m` lies outside 0 to 32.
int nnet_addr(std::uint32_t &n, std::uint32_t &fh, std::uint32_t &lh, const char *h, int m);

// 1 when the address `h` (network byte order, as inet_addr gives it) lies
// in the block of network `net` that runs from `fh` to `lh` (host byte
// order, as nnet_addr gives them), else 0.
int is_in_net(std::uint32_t h, std::uint32_t net, std::uint32_t fh, std::uint32_t lh);

// Prints the match report of the address text `ip` for client `c` of
// class `q`: the address, the class, the client and all of its entries.
void entry_info(const q_class &q, const q_client &c, const char *ip);
