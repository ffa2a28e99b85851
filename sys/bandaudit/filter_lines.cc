/*
 * Expands one client's dst, src and mark into the list of filter lines they stand for. Each entry
 * is parsed once into a split; the splits are then combined into one line per port, or per pair of
 * ports where both sides have them. writer starts each line with its mark and entry numbers, and
 * address and port fill in the rest. A line tc would refuse stays in the list with accepted set to
 * false, so counts and indexes still include it.
 */
#include "filter_lines.h"

#include <optional>
#include <string>

namespace {

struct split {
  bool wildcard;
  // Empty when tc refuses the address or prefix. Likewise, an empty optional among the ports is a
  // port that tc refuses: it still takes up a line.
  std::optional<address_block> block;
  std::vector<std::optional<std::uint32_t>> ports;  // empty when none
  bool ipv6 = false;
  ip6_prefix block6{};
};

split split_of(const std::string &text) {
  if (ip6_entry(text)) {
    const ip6_parse p = parse_ip6_entry(text);
    // An IPv6 entry leaves `block` empty, which does not mean refused here: address tests ipv6
    // before it looks at `block`.
    split s{p.any, std::nullopt, {}, true, p.prefix};
    std::string_view rest = p.rest;
    for (std::string_view port = take_port(rest); !port.empty(); port = take_port(rest)) {
      s.ports.push_back(port_value(port));
    }
    return s;
  }
  const entry_view v = split_entry(text);
  split s{wildcard_address(v.address), block_of(v), {}, false, {}};
  std::string_view rest = v.rest;
  for (std::string_view p = take_port(rest); !p.empty(); p = take_port(rest)) {
    s.ports.push_back(port_value(p));
  }
  return s;
}

// A mask of 0 ignores every bit, so this block contains all addresses.
constexpr address_block any{0, 0};

// The address part of a line: dropped for a wildcard where the line
// matches a port, written as it stands otherwise.
void address(const split &e, bool with_port, address_block &into, bool &accepted) {
  // Tested before the block, so a wildcard whose prefix tc would refuse does not spoil the line:
  // the text is left out of it.
  if (with_port && e.wildcard) {
    into = any;
  } else if (e.block) {
    into = *e.block;
  } else {
    // This only ever clears the flag, as port does, so a refusal for one reason is not undone by a
    // good value elsewhere.
    accepted = false;
  }
}

// The same for either version: an IPv6 entry fills the IPv6 field and
// makes the line an IPv6 one.
void address(const split &e, bool with_port, filter_line &f, bool dst) {
  if (!e.ipv6) {
    address(e, with_port, dst ? f.dst : f.src, f.accepted);
    return;
  }
  f.ipv6 = true;
  (dst ? f.dst6 : f.src6) = with_port && e.wildcard ? ip6_prefix{{}, 0} : e.block6;
}

void port(const std::optional<std::uint32_t> &p, std::int32_t &into, bool &accepted) {
  if (p) {
    into = static_cast<std::int32_t>(*p);
  } else {
    accepted = false;
  }
}

class writer {
 public:
  writer(const q_client &c, std::vector<filter_line> &out) : c_(c), out_(out) {}

  // The reference points into the vector and may dangle after the next call, so a line must be
  // filled in before another is started.
  filter_line &line(std::int32_t dst_entry, std::int32_t src_entry) {
    filter_line &f = out_.emplace_back();
    f.dst = f.src = any;
    f.dst_entry = dst_entry;
    f.src_entry = src_entry;
    if (c_.mark > 0) {
      f.mark = c_.mark;
      // Assigned, not cleared, so it has to run before address and port, whose refusals it would
      // otherwise overwrite.
      f.accepted = c_.mark <= largest_mark;
    }
    return f;
  }

 private:
  const q_client &c_;
  std::vector<filter_line> &out_;
};

void source_only(writer &w, const std::vector<split> &src) {
  for (std::size_t i = 0; i < src.size(); ++i) {
    const split &s = src[i];
    const auto n = static_cast<std::int32_t>(i);
    // The two branches exclude each other: an entry without ports gives one line, an entry with
    // three ports gives three and no line without a port.
    if (s.ports.empty()) {
      filter_line &f = w.line(no_match, n);
      address(s, false, f, false);
    }
    for (const auto &p : s.ports) {
      filter_line &f = w.line(no_match, n);
      address(s, true, f, false);
      port(p, f.sport, f.accepted);
    }
  }
}

// Mirror of source_only, with the ports going to dport.
void destination_only(writer &w, const std::vector<split> &dst) {
  for (std::size_t i = 0; i < dst.size(); ++i) {
    const split &d = dst[i];
    const auto n = static_cast<std::int32_t>(i);
    if (d.ports.empty()) {
      filter_line &f = w.line(n, no_match);
      address(d, false, f, true);
    }
    for (const auto &p : d.ports) {
      filter_line &f = w.line(n, no_match);
      address(d, true, f, true);
      port(p, f.dport, f.accepted);
    }
  }
}

void one_pair(writer &w, const split &d, const split &s, std::int32_t dn, std::int32_t sn) {
  // A port on either side counts for both addresses: a wildcard dst is dropped even when only the
  // src entry has ports.
  const bool with_port = !d.ports.empty() || !s.ports.empty();
  auto pair_line = [&]() -> filter_line & {
    filter_line &f = w.line(dn, sn);
    address(d, with_port, f, true);
    address(s, with_port, f, false);
    return f;
  };
  // Ports multiply: two on the dst side and three on the src side give six lines, with the src
  // port changing fastest.
  if (!d.ports.empty() && !s.ports.empty()) {
    for (const auto &dp : d.ports) {
      for (const auto &sp : s.ports) {
        filter_line &f = pair_line();
        port(dp, f.dport, f.accepted);
        port(sp, f.sport, f.accepted);
      }
    }
  } else if (!d.ports.empty()) {
    for (const auto &dp : d.ports) {
      filter_line &f = pair_line();
      port(dp, f.dport, f.accepted);
    }
  } else if (!s.ports.empty()) {
    for (const auto &sp : s.ports) {
      filter_line &f = pair_line();
      port(sp, f.sport, f.accepted);
    }
  } else {
    pair_line();
  }
}

// Parsing up front means a list of a thousand entries is read once, not once for every partner it
// is paired with.
std::vector<split> splits_of(const std::vector<std::string> &entries) {
  std::vector<split> out;
  out.reserve(entries.size());
  for (const std::string &e : entries) {
    out.push_back(split_of(e));
  }
  return out;
}

}  // namespace

void filter_lines_of(const q_client &client, std::vector<filter_line> &out) {
  out.clear();
  writer w(client, out);
  const std::vector<split> dst = splits_of(client.dst), src = splits_of(client.src);
  if (dst.empty() && src.empty()) {
    // Without entries, only a mark above 0 gives a filter; otherwise the client ends up with none.
    if (client.mark > 0) {
      w.line(no_match, no_match);
    }
  } else if (dst.empty()) {
    source_only(w, src);
  } else if (src.empty()) {
    destination_only(w, dst);
  } else {
    // The dst entry is the outer loop, and this order matters to callers that play first match
    // over the lines.
    for (std::size_t i = 0; i < dst.size(); ++i) {
      for (std::size_t j = 0; j < src.size(); ++j) {
        if (dst[i].ipv6 != src[j].ipv6) {
          continue;
        }
        one_pair(w, dst[i], src[j], static_cast<std::int32_t>(i), static_cast<std::int32_t>(j));
      }
    }
  }
}

// Police filters go one per dst entry, whatever its ports, and only for a client that has an
// upload rate and no src entries. `ipv6` may be null; if given, it receives the IPv6 part of the
// returned count, so callers subtract it to get the IPv4 part.
std::size_t police_lines_of(const q_client &client, std::size_t *ipv6) {
  const std::size_t n = client.upload > 0 && client.src.empty() ? client.dst.size() : 0;
  if (ipv6) {
    *ipv6 = 0;
    for (std::size_t i = 0; i < n; ++i) {
      *ipv6 += ip6_entry(client.dst[i]) ? 1 : 0;
    }
  }
  return n;
}
