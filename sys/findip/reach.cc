#include "reach.h"

#include <optional>

namespace {

// One entry as its own filter lines use it.
struct entry_facts {
  bool wildcard;                       // "0.0.0.0..." (or ::) in a line with a port
  std::optional<address_block> block;  // empty: tc refuses the address
  bool ported;                         // the entry lists ports
  bool port_ok;                        // at least one of them tc takes
  bool ipv6 = false;                   // then `block6` stands for `block`
  std::optional<ip6_prefix> block6;
  // tc takes the address part of a line that matches a port.
  bool usable_with_port() const { return wildcard || has_block(); }
  bool has_block() const { return ipv6 ? block6.has_value() : block.has_value(); }
};

entry_facts facts_of(const std::string &text) {
  if (ip6_entry(text)) {
    // The reader let only addresses inet_pton takes through.
    const ip6_parse p = parse_ip6_entry(text);
    entry_facts f{p.any, std::nullopt, false, false, true, std::nullopt};
    if (p.fault == ip6_fault::none) {
      f.block6 = p.prefix;
    }
    std::string_view rest = p.rest;
    for (std::string_view port = take_port(rest); !port.empty(); port = take_port(rest)) {
      f.ported = true;
      f.port_ok = f.port_ok || port_value(port).has_value();
    }
    return f;
  }
  const entry_view v = split_entry(text);
  entry_facts f{wildcard_address(v.address), block_of(v), false, false, false, std::nullopt};
  std::string_view rest = v.rest;
  for (std::string_view p = take_port(rest); !p.empty(); p = take_port(rest)) {
    f.ported = true;
    f.port_ok = f.port_ok || port_value(p).has_value();
  }
  return f;
}

// Scratch of reach_of: a million clients must not cost a million pairs of
// allocations.
struct client_facts {
  std::vector<entry_facts> src, dst;
};

entry_reach reach(const entry_facts &f, bool any) {
  if (f.ipv6) {
    return any ? entry_reach{entry_reach::kind::any6, {}, {}}
               : entry_reach{entry_reach::kind::block6, {}, *f.block6};
  }
  if (any) {
    return {entry_reach::kind::any, {}, {}};
  }
  return {entry_reach::kind::block, *f.block, {}};
}

// A client with entries of one kind only: one line per port, or one line.
entry_reach alone(const entry_facts &f) {
  if (!f.ported) {
    return f.has_block() ? reach(f, false) : entry_reach{};
  }
  if (!f.port_ok || !f.usable_with_port()) {
    return {};
  }
  return reach(f, f.wildcard);
}

// What the entries of the other kind offer the pairs of a client with both:
// a ported partner makes every line of the pair match a port (the wildcard
// then applies), a partner without ports leaves that to this entry.
struct partners {
  bool ported = false;      // a ported entry whose lines tc takes
  bool plain = false;       // an entry without ports that tc takes as written
  bool plain_wild = false;  // one without ports that is usable beside a port
};

// Only entries of one IP version pair up into lines.
partners partners_of(const std::vector<entry_facts> &other, bool ipv6) {
  partners p;
  for (const entry_facts &f : other) {
    if (f.ipv6 != ipv6) {
      continue;
    }
    if (f.ported) {
      p.ported = p.ported || (f.port_ok && f.usable_with_port());
    } else {
      p.plain = p.plain || f.has_block();
      p.plain_wild = p.plain_wild || f.usable_with_port();
    }
  }
  return p;
}

entry_reach paired(const entry_facts &f, const partners &p) {
  if (f.ported) {
    if (!f.port_ok || !f.usable_with_port() || !(p.ported || p.plain_wild)) {
      return {};
    }
    return reach(f, f.wildcard);
  }
  // Beside a ported partner the line matches a port; beside a plain one
  // it is written with no wildcard test at all.
  if (p.ported && f.usable_with_port()) {
    return reach(f, f.wildcard);
  }
  if (p.plain && f.has_block()) {
    return reach(f, false);
  }
  return {};
}

void facts_of(const std::vector<std::string> &entries, std::vector<entry_facts> &out) {
  out.clear();
  for (const std::string &e : entries) {
    out.push_back(facts_of(e));
  }
}

}  // namespace

void reach_of(const q_client &client, client_reach &r) {
  static client_facts scratch;
  std::vector<entry_facts> &src = scratch.src, &dst = scratch.dst;
  facts_of(client.src, src);
  facts_of(client.dst, dst);
  r.src.clear();
  r.dst.clear();
  if (src.empty() || dst.empty()) {
    for (const entry_facts &f : src) {
      r.src.push_back(alone(f));
    }
    for (const entry_facts &f : dst) {
      r.dst.push_back(alone(f));
    }
    return;
  }
  const partners for_src[] = {partners_of(dst, false), partners_of(dst, true)};
  const partners for_dst[] = {partners_of(src, false), partners_of(src, true)};
  for (const entry_facts &f : src) {
    r.src.push_back(paired(f, for_src[f.ipv6]));
  }
  for (const entry_facts &f : dst) {
    r.dst.push_back(paired(f, for_dst[f.ipv6]));
  }
}

client_reach reach_of(const q_client &client) {
  client_reach r;
  reach_of(client, r);
  return r;
}
