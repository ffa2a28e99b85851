// One device's tc tree read from the kernel: every qdisc of the device,
// the classes of its HTB qdiscs and the filters on its root and its
// ingress qdisc, each kind
// in a vector in the kernel's order and indexed by id, so that a
// comparison with the plan looks every step up in constant time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "dump_socket.h"
#include "records.h"

struct tc_tree {
  std::vector<qdisc_record> qdiscs;
  std::vector<class_record> classes;
  std::vector<filter_record> filters;

  // Builds the indexes below from the vectors. False, naming it, when an
  // id comes twice (the kernel never sends that).
  bool index(std::string &error);

  const qdisc_record *qdisc(tc_handle handle) const;
  const class_record *tc_class(tc_handle classid) const;
  // The filter `handle` of priority `prio` on the qdisc `parent`; handle 0
  // is the priority's list itself.
  const filter_record *filter(tc_handle parent, unsigned int prio, std::uint32_t handle,
                              std::uint32_t chain = 0) const;

 private:
  std::unordered_map<tc_handle, std::size_t> qdisc_at_;
  std::unordered_map<tc_handle, std::size_t> class_at_;
  struct filter_place {
    std::uint64_t where;  // the qdisc's major, the chain, the priority
    std::uint32_t handle;
    bool operator==(const filter_place &) const = default;
  };
  struct place_hash {
    std::size_t operator()(const filter_place &p) const {
      return std::hash<std::uint64_t>()(p.where * 0x9e3779b97f4a7c15ULL ^ p.handle);
    }
  };
  static filter_place place_of(tc_handle parent, std::uint32_t chain, unsigned int prio,
                               std::uint32_t handle);
  std::unordered_map<filter_place, std::size_t, place_hash> filter_at_;
};

// The two lists of clsact, as a filter's parent names them.
inline constexpr tc_handle clsact_ingress = 0xfffffff2U;
inline constexpr tc_handle clsact_egress = 0xfffffff3U;

// The three dumps, each appending to `out`. ifindex is the device's.
bool dump_qdiscs(dump_socket &s, int ifindex, std::vector<qdisc_record> &out, std::string &error);
// The classes of the qdisc `qdisc`, or with 0 those of every qdisc. Named,
// the qdisc is looked up by its handle; unnamed, the kernel walks all the
// device's qdiscs (a leaf queue per client) again for every datagram of
// the reply, which at 60,000 clients costs seconds.
bool dump_classes(dump_socket &s, int ifindex, tc_handle qdisc, std::vector<class_record> &out,
                  std::string &error);
// The filters of every priority and chain on the qdisc `parent`.
bool dump_filters(dump_socket &s, int ifindex, tc_handle parent, std::vector<filter_record> &out,
                  std::string &error);

// The whole tree of one device, indexed: its qdiscs, the classes of its
// HTB qdiscs (the only classes a plan makes; a class of another kind's
// qdisc, under a leaf swapped by hand, is told by that leaf), and the
// filters of its root qdisc, of every HTB (a sharded tree's under mq) and
// of its ingress qdisc or both lists of clsact, those it has. Filters on
// other qdiscs (a leaf's) are not read.
bool read_tree(dump_socket &s, int ifindex, tc_tree &out, std::string &error);
