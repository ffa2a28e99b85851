// One rtnetlink reply of a tc dump read into its record. Each parser takes
// a whole message (header, tcmsg, attributes), so that the unit tests feed
// it bytes and the dump feeds it the kernel's replies. A parser that
// returns false has put the reason into `error`.
#pragma once

#include <libmnl/libmnl.h>

#include <string>

#include "records.h"

// RTM_NEWQDISC.
bool parse_qdisc(const nlmsghdr *n, qdisc_record &out, std::string &error);
// RTM_NEWTCLASS.
bool parse_class(const nlmsghdr *n, class_record &out, std::string &error);
// RTM_NEWTFILTER.
bool parse_filter(const nlmsghdr *n, filter_record &out, std::string &error);

// The ifindex a reply is about, or -1 when the message is too short to
// say (the parsers then refuse it too).
int reply_ifindex(const nlmsghdr *n);

// A handle as tc writes it: "1:10", and "1:" for a qdisc's (minor 0).
std::string handle_text(tc_handle h);
