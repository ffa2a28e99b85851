// The actions of a filter: the police rule and the mirred redirect that
// bandgen writes, each read from its nest of attributes.
#pragma once

#include <libmnl/libmnl.h>

#include <vector>

#include "records.h"

// A nest of TCA_POLICE_* attributes (TCA_U32_POLICE, or the options of a
// police action). On failure `bad_type` names the attribute.
bool read_police(const nlattr *nest, police_action &out, int &bad_type);

// A TCA_U32_ACT nest: one nest per action, typed by its order.
bool read_actions(const nlattr *nest, std::vector<action_record> &out, int &bad_type);
