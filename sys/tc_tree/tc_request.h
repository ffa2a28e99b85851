// The requests of a tree's dumps, and how their replies become records:
// shared by the whole read and by the read again of the parts a batch
// touched.
#pragma once

#include <libmnl/libmnl.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "dump_socket.h"
#include "messages.h"
#include "records.h"

// A header and a tcmsg; requests carry no attributes. One part asked for (a GET without NLM_F_DUMP) names it by handle, and
// a filter by its priority and protocol in tcm_info too.
struct tc_request {
  alignas(nlmsghdr) std::array<char, 64> bytes{};
  nlmsghdr *header;

  tc_request(std::uint16_t type, int ifindex, tc_handle parent, std::uint32_t info = 0,
               tc_handle handle = 0, bool dump = true) {
    header = mnl_nlmsg_put_header(bytes.data());
    header->nlmsg_type = type;
    header->nlmsg_flags = NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0);
    auto *t = static_cast<tcmsg *>(mnl_nlmsg_put_extra_header(header, sizeof(tcmsg)));
    t->tcm_family = AF_UNSPEC;
    t->tcm_ifindex = ifindex;
    t->tcm_parent = parent;
    t->tcm_info = info;
    t->tcm_handle = handle;
  }
};

template <typename Record>
struct collect {
  std::uint16_t type;  // the reply type that carries a record
  int ifindex;
  bool (*parse)(const nlmsghdr *, Record &, std::string &);
  std::vector<Record> *out;
};

// The qdisc dump answers with every device's qdiscs; the others are
// dropped here.
template <typename Record>
inline bool take_reply(const nlmsghdr *n, void *data, std::string &error) {
  const auto *c = static_cast<const collect<Record> *>(data);
  if (n->nlmsg_type != c->type || reply_ifindex(n) != c->ifindex) {
    return true;
  }
  Record r;
  if (!c->parse(n, r, error)) {
    return false;
  }
  c->out->push_back(std::move(r));
  return true;
}

template <typename Record>
inline bool run_dump(dump_socket &s, std::uint16_t request_type, std::uint16_t reply_type, int ifindex,
              tc_handle parent, bool (*parse)(const nlmsghdr *, Record &, std::string &),
              std::vector<Record> &out, std::string &error, std::uint32_t info = 0) {
  tc_request request(request_type, ifindex, parent, info);
  collect<Record> c{reply_type, ifindex, parse, &out};
  return s.dump(request.header, take_reply<Record>, &c, error);
}


// The one part the request names, appended to `out`. `found` is false
// when the kernel has no such part (ENOENT); false for any other failure.
template <typename Record>
inline bool ask_part(dump_socket &s, tc_request &request, std::uint16_t reply_type, int ifindex,
                     bool (*parse)(const nlmsghdr *, Record &, std::string &),
                     std::vector<Record> &out, bool &found, std::string &error) {
  collect<Record> c{reply_type, ifindex, parse, &out};
  const std::size_t before = out.size();
  found = true;
  if (s.ask(request.header, take_reply<Record>, &c, error)) {
    found = out.size() > before;
    return true;
  }
  if (s.answer() == ENOENT) {
    found = false;
    error.clear();
    return true;
  }
  return false;
}
