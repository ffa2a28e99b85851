// The u32 keys tc writes for the match clauses bandgen writes, so that a
// filter of the plan can be compared with a filter of the kernel key by
// key. Found by adding filters with tc and reading them back:
// - an IPv4 address is tc's reading of the text (groups in strtoul's base
//   0, a short form filled with zeros), cut to its prefix; /0 still makes
//   a key (of mask 0), an IPv6 /0 none;
// - an IPv6 prefix makes one key per 32-bit word it touches;
// - ports are 16-bit halves of the word after the IP header (dport the
//   lower, sport the upper), and two clauses on one word (sport and dport)
//   become one key;
// - a mark is no key but the filter's mark attribute;
// - every key's offmask is 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records.h"

enum class u32_match_kind {
  ip_dst,     // match ip dst ADDRESS/LENGTH
  ip_src,     // match ip src ADDRESS/LENGTH
  ip_dport,   // match ip dport N 0xffff
  ip_sport,   // match ip sport N 0xffff
  ip6_dst,    // match ip6 dst ADDRESS/LENGTH
  ip6_src,    // match ip6 src ADDRESS/LENGTH
  ip6_dport,  // match ip6 dport N 0xffff
  ip6_sport,  // match ip6 sport N 0xffff
  mark,       // match mark N 0xffff
  word,       // match u32 N MASK at AT, as in "match u32 0 0"
};

struct u32_match {
  u32_match_kind kind;
  std::string_view address;     // the address clauses: the text tc is given
  std::uint32_t value = 0;      // the port, the mark, the word
  std::uint32_t mask = 0xffff;  // the mark's and the word's mask
  int at = 0;                   // the word's offset
};

// What a filter's clauses amount to in the kernel: the selector's keys and
// the mark.
struct u32_matches {
  std::vector<u32_key> keys;
  std::optional<u32_mark> mark;
};

// Adds one clause to `out` as tc does. False, with tc's reason in words,
// for a clause tc refuses (an address or prefix it cannot read, a port
// above 65535, a second value for bits a key already holds).
bool add_match(const u32_match &m, u32_matches &out, std::string &error);
