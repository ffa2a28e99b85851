// The rtnetlink exchange of one poll, kept small so that tests can feed
// reply bytes to the same path the kernel's replies take. It knows nothing
// of what a message means: each data message goes to the callback it is
// given, as libmnl's own callbacks do.
#pragma once

#include <libmnl/libmnl.h>

#include <cstddef>
#include <cstdint>

// Runs `on_message` (with `data`) over every data message of one datagram
// of dump replies. An NLMSG_ERROR reply is reported as
// "RTNETLINK answers: ...". Returns MNL_CB_OK when more datagrams follow,
// MNL_CB_STOP at the end of the dump, MNL_CB_ERROR when the dump must stop.
int feed_replies(const void *buf, std::size_t len, unsigned seq, unsigned portid,
                 mnl_cb_t on_message, void *data);

// Dumps the traffic classes of the qdisc `qdisc` of one device over a
// socket of its own and feeds every reply to feed_replies with
// `on_message`; `sent`, when given, is called as soon as the request has
// gone out. 0 after a complete dump; -1 after a failure, whose messages
// are already on standard error. The qdisc is named because a dump that
// names none makes the kernel walk every qdisc of the device (a leaf
// queue per client) again for each datagram: seconds at 60,000 clients.
int dump_classes(unsigned ifindex, std::uint32_t qdisc, mnl_cb_t on_message, void *data,
                 void (*sent)() = nullptr);
