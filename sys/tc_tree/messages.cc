/*
 * Formats handles in hexadecimal as tc does, and takes the interface index from a reply's tcmsg
 * when there is one.
 */
#include "messages.h"

#include <cstdio>

#include "tcmsg_header.h"

std::string handle_text(tc_handle h) {
  char text[16];
  if (tc_minor(h) == 0) {
    std::snprintf(text, sizeof text, "%x:", h >> 16);
  } else {
    std::snprintf(text, sizeof text, "%x:%x", h >> 16, tc_minor(h));
  }
  return text;
}

int reply_ifindex(const nlmsghdr *n) {
  const auto t = tc_header(n);
  return t ? t->tcm_ifindex : -1;
}
