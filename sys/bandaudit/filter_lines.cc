#include "filter_lines.h"

namespace {

void port(int written, std::int32_t &into, bool &accepted) {
  const std::optional<std::uint32_t> p = tc_port(written);
  if (p) {
    into = static_cast<std::int32_t>(*p);
  } else {
    accepted = false;
  }
}

}  // namespace

// An address clause's text is "address/length", read into the block of the
// line's IP version.
void client_filter_lines::read(std::string_view text, bool ipv6, address_reading &into) {
  into.text = text;
  if (!ipv6) {
    const std::optional<address_block> b = tc_prefix(text);
    into.accepted = b.has_value();
    into.block = b.value_or(address_block{});
    return;
  }
  const ip6_parse p = parse_ip6_entry(text);
  into.accepted = p.fault == ip6_fault::none;
  into.block6 = p.prefix;
}

void client_filter_lines::add(const filter_step &step) {
  filter_line &f = lines_.emplace_back();
  f.ipv6 = step.place.protocol == ip_protocol::ipv6;
  f.dst_entry = step.dst_entry;
  f.src_entry = step.src_entry;
  f.flowid_minor = step.flowid_minor;
  for (std::size_t i = 0; i < step.clause_count; ++i) {
    const match_clause &c = step.clauses[i];
    switch (c.kind) {
      case match_kind::ip_dst:
      case match_kind::ip_src: {
        const bool dst = c.kind == match_kind::ip_dst;
        // Every address clause comes from an entry of its side.
        const auto entry = static_cast<std::size_t>(dst ? step.dst_entry : step.src_entry);
        address_reading &r = (dst ? dst_read_ : src_read_).at(entry);
        if (r.text.data() != c.address.data() || r.text.size() != c.address.size()) {
          read(c.address, f.ipv6, r);
        }
        f.accepted = f.accepted && r.accepted;
        if (r.accepted && f.ipv6) {
          (dst ? f.dst6 : f.src6) = r.block6;
        } else if (r.accepted) {
          (dst ? f.dst : f.src) = r.block;
        }
        break;
      }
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
      case match_kind::word:
        // Only the control filters have these, and they are no client's.
        break;
    }
  }
  ipv6_lines_ += f.ipv6;
}

void client_filter_lines::plan(const q_client &client, unsigned int minor) {
  lines_.clear();
  ipv6_lines_ = police_ = ipv6_police_ = 0;
  // The split storage is this client's now: its texts lie where the last
  // client's did.
  dst_read_.assign(client.dst.size(), {});
  src_read_.assign(client.src.size(), {});
  struct sink final : client_filter_sink {
    client_filter_lines &to;
    explicit sink(client_filter_lines &t) : to(t) {}
    void filter(filter_step &s) override { to.add(s); }
    void police(police_step &s) override {
      ++to.police_;
      to.ipv6_police_ += s.place.protocol == ip_protocol::ipv6;
    }
  } into(*this);
  plan_client_filters(client, minor, entries_, into);
}
