#include "filter_lines.h"

namespace {

// An address clause's text, "address/length", as tc reads it into the
// line's block of its IP version.
void read_address(std::string_view text, filter_line &f, address_block &block, ip6_prefix &block6) {
  if (!f.ipv6) {
    const std::optional<address_block> b = tc_prefix(text);
    if (b) {
      block = *b;
    } else {
      f.accepted = false;
    }
    return;
  }
  const ip6_parse p = parse_ip6_entry(text);
  if (p.fault == ip6_fault::none) {
    block6 = p.prefix;
  } else {
    f.accepted = false;
  }
}

void port(int written, std::int32_t &into, bool &accepted) {
  const std::optional<std::uint32_t> p = tc_port(written);
  if (p) {
    into = static_cast<std::int32_t>(*p);
  } else {
    accepted = false;
  }
}

}  // namespace

filter_line tc_line(const filter_step &step) {
  filter_line f;
  f.ipv6 = step.place.protocol == ip_protocol::ipv6;
  f.dst_entry = step.dst_entry;
  f.src_entry = step.src_entry;
  f.flowid_minor = step.flowid_minor;
  for (std::size_t i = 0; i < step.clause_count; ++i) {
    const match_clause &c = step.clauses[i];
    switch (c.kind) {
      case match_kind::ip_dst:
        read_address(c.address, f, f.dst, f.dst6);
        break;
      case match_kind::ip_src:
        read_address(c.address, f, f.src, f.src6);
        break;
      case match_kind::ip_dport:
        port(c.value, f.dport, f.accepted);
        break;
      case match_kind::ip_sport:
        port(c.value, f.sport, f.accepted);
        break;
      case match_kind::mark:
        f.mark = c.value;
        f.accepted = f.accepted && c.value <= largest_mark;
        break;
    }
  }
  return f;
}

void client_filter_lines::plan(const q_client &client, unsigned int minor) {
  lines_.clear();
  ipv6_lines_ = police_ = ipv6_police_ = 0;
  struct sink final : client_filter_sink {
    client_filter_lines &to;
    explicit sink(client_filter_lines &t) : to(t) {}
    void filter(filter_step &s) override {
      to.lines_.push_back(tc_line(s));
      to.ipv6_lines_ += to.lines_.back().ipv6;
    }
    void police(police_step &s) override {
      ++to.police_;
      to.ipv6_police_ += s.place.protocol == ip_protocol::ipv6;
    }
  } into(*this);
  plan_client_filters(client, minor, entries_, into);
}
