/*
 * Reads a device's qdiscs, classes and filters from the kernel and finds them again by id.
 * read_tree dumps the qdiscs first, because their kinds, parents and handles decide which class
 * and filter dumps follow, and ends with index. The indexes hold positions in the public vectors,
 * so index has to run again after a vector changes and before the next lookup.
 */
#include "tree.h"

#include <linux/pkt_sched.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <array>
#include <cstdio>

#include "messages.h"
#include "tc_request.h"

namespace {

// Returns a pointer to the mapped value, so that a missing key (null) can't be mistaken for
// position 0.
template <typename Map>
typename Map::mapped_type const *found(const Map &m, const typename Map::key_type &key) {
  const auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}

}  // namespace

bool dump_qdiscs(dump_socket &s, int ifindex, std::vector<qdisc_record> &out, std::string &error) {
  return run_dump(s, RTM_GETQDISC, RTM_NEWQDISC, ifindex, 0, parse_qdisc, out, error);
}

bool dump_classes(dump_socket &s, int ifindex, tc_handle qdisc, std::vector<class_record> &out,
                  std::string &error) {
  return run_dump(s, RTM_GETTCLASS, RTM_NEWTCLASS, ifindex, qdisc, parse_class, out, error);
}

bool dump_filters(dump_socket &s, int ifindex, tc_handle parent, std::vector<filter_record> &out,
                  std::string &error) {
  return run_dump(s, RTM_GETTFILTER, RTM_NEWTFILTER, ifindex, parent, parse_filter, out, error);
}

bool read_tree(dump_socket &s, int ifindex, tc_tree &out, std::string &error) {
  // The dumps append, so old records have to go first. After a failure out holds what was read up
  // to then, not indexed.
  out = tc_tree{};
  if (!dump_qdiscs(s, ifindex, out.qdiscs, error)) {
    return false;
  }
  for (const qdisc_record &q : out.qdiscs) {
    // With several HTBs, as under mq, the classes of all of them end up in the one vector.
    if (q.kind == "htb" && !dump_classes(s, ifindex, q.handle, out.classes, error)) {
      return false;
    }
  }
  for (const qdisc_record &q : out.qdiscs) {
    // clsact holds two lists, each named by its own parent; a dump of
    // ffff: alone finds neither.
    if (q.kind == "clsact") {
      for (const tc_handle list : {tc_handle{clsact_ingress}, tc_handle{clsact_egress}})
        if (!dump_filters(s, ifindex, list, out.filters, error)) return false;
      // clsact has the same parent as ingress, TC_H_INGRESS, and would otherwise pass the test
      // below and be dumped again by its handle.
      continue;
    }
    // One condition for all three cases, so an HTB at the root is dumped once, not twice.
    if (q.parent == TC_H_ROOT || q.parent == TC_H_INGRESS || q.kind == "htb") {
      if (!dump_filters(s, ifindex, q.handle, out.filters, error)) {
        return false;
      }
    }
  }
  return out.index(error);
}

// Starts from empty maps, so it can be run again on the same tree. It stops at the first duplicate
// and then leaves the maps partly filled.
bool tc_tree::index(std::string &error) {
  qdisc_at_.clear();
  class_at_.clear();
  filter_at_.clear();
  qdisc_at_.reserve(qdiscs.size());
  class_at_.reserve(classes.size());
  filter_at_.reserve(filters.size());
  for (std::size_t i = 0; i < qdiscs.size(); ++i) {
    // The kernel's own qdiscs (mq's children on queues without a shard, a
    // class's default leaf) all have handle 0: none is looked up by it.
    if (qdiscs[i].handle == 0) continue;
    // emplace doesn't overwrite: for a key already present, second is false, and that is the
    // duplicate check.
    if (!qdisc_at_.emplace(qdiscs[i].handle, i).second) {
      error = "qdisc " + handle_text(qdiscs[i].handle) + " reported twice";
      return false;
    }
  }
  for (std::size_t i = 0; i < classes.size(); ++i) {
    if (!class_at_.emplace(classes[i].classid, i).second) {
      error = "class " + handle_text(classes[i].classid) + " reported twice";
      return false;
    }
  }
  for (std::size_t i = 0; i < filters.size(); ++i) {
    const filter_record &f = filters[i];
    if (!filter_at_.emplace(place_of(f.parent, f.chain, f.prio, f.handle), i).second) {
      char text[96];
      // The handle is printed as u32 table, bucket and node whatever the filter's kind: 0x80000800
      // reads 800:0:800.
      std::snprintf(text, sizeof text, "filter %x:%x:%x of priority %u on %s reported twice",
                    u32_table(f.handle), u32_bucket(f.handle), u32_node_id(f.handle), f.prio,
                    handle_text(f.parent).c_str());
      error = text;
      return false;
    }
  }
  return true;
}

// The pointer leads into the vector and lasts only until that vector changes. Handle 0 gives null,
// as index skips it.
const qdisc_record *tc_tree::qdisc(tc_handle handle) const {
  const std::size_t *at = found(qdisc_at_, handle);
  return at ? &qdiscs[*at] : nullptr;
}

const class_record *tc_tree::tc_class(tc_handle classid) const {
  const std::size_t *at = found(class_at_, classid);
  return at ? &classes[*at] : nullptr;
}

// Packs three fields side by side: the major from bit 48, the chain from bit 16, the priority in
// the low 16 bits. Parent 1:0, chain 1 and priority 1 give 0x0001000000010001.
tc_tree::filter_place tc_tree::place_of(tc_handle parent, std::uint32_t chain, unsigned int prio,
                                        std::uint32_t handle) {
  return {(std::uint64_t{parent >> 16} << 48) | (std::uint64_t{chain & 0xffffffffU} << 16) |
              (prio & 0xffff),
          handle};
}

const filter_record *tc_tree::filter(tc_handle parent, unsigned int prio, std::uint32_t handle,
                                     std::uint32_t chain) const {
  // place_of takes the chain second, while this method takes it last; all are integers, so a swap
  // would still compile.
  const std::size_t *at = found(filter_at_, place_of(parent, chain, prio, handle));
  return at ? &filters[*at] : nullptr;
}
