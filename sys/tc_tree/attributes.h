// Attribute tables for the tc messages: one walk of a message or a nest
// that skips the types it does not know and validates the ones it does,
// each against the rule of its table.
#pragma once

#include <libmnl/libmnl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "records.h"

// What an attribute of one type must be: a libmnl type, or an unspecified
// payload of at least `least` bytes (a kernel structure, which a later
// kernel may lengthen).
struct attribute_rule {
  mnl_attr_data_type type = MNL_TYPE_UNSPEC;
  std::size_t least = 0;
};

template <std::size_t Max>
using attribute_rules = std::array<attribute_rule, Max + 1>;

template <std::size_t Max>
struct attribute_table {
  std::array<const nlattr *, Max + 1> at{};
  const nlattr *operator[](std::size_t type) const { return at[type]; }
  int bad_type = -1;  // the first known attribute that failed its rule
};

namespace attributes_detail {

struct walk {
  const nlattr **table;
  const attribute_rule *rules;
  unsigned int max;
  int *bad_type;
};

inline int take(const nlattr *attr, void *data) {
  const auto *w = static_cast<const walk *>(data);
  if (mnl_attr_type_valid(attr, static_cast<std::uint16_t>(w->max)) < 0) {
    return MNL_CB_OK;
  }
  const unsigned int type = mnl_attr_get_type(attr);
  const attribute_rule &rule = w->rules[type];
  const bool ok = rule.type == MNL_TYPE_UNSPEC ? mnl_attr_get_payload_len(attr) >= rule.least
                                               : mnl_attr_validate(attr, rule.type) == 0;
  if (!ok) {
    *w->bad_type = static_cast<int>(type);
    return MNL_CB_ERROR;
  }
  w->table[type] = attr;
  return MNL_CB_OK;
}

}  // namespace attributes_detail

// The attributes of a message after its fixed header of `offset` bytes.
// False when one breaks its rule or the attributes overrun the message.
template <std::size_t Max>
bool parse_attributes(const nlmsghdr *n, std::size_t offset, const attribute_rules<Max> &rules,
                      attribute_table<Max> &table) {
  attributes_detail::walk w{table.at.data(), rules.data(), Max, &table.bad_type};
  return mnl_attr_parse(n, static_cast<unsigned int>(offset), attributes_detail::take, &w) >=
         MNL_CB_STOP;
}

// The attributes nested in `nest`.
template <std::size_t Max>
bool parse_nested(const nlattr *nest, const attribute_rules<Max> &rules,
                  attribute_table<Max> &table) {
  attributes_detail::walk w{table.at.data(), rules.data(), Max, &table.bad_type};
  return mnl_attr_parse_nested(nest, attributes_detail::take, &w) >= MNL_CB_STOP;
}

// Payloads are only 4-byte aligned: copied, not cast. The rule of the
// attribute has checked that there are sizeof(T) bytes.
template <typename T>
T payload_as(const nlattr *attr) {
  T v;
  std::memcpy(&v, mnl_attr_get_payload(attr), sizeof v);
  return v;
}

// The payload of `attr` as sent.
inline raw_options raw_payload(const nlattr *attr) {
  const auto *p = static_cast<const std::uint8_t *>(mnl_attr_get_payload(attr));
  return raw_options(p, p + mnl_attr_get_payload_len(attr));
}
