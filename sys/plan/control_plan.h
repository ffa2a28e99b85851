// Control traffic past the default class (bandgen --control). ARP and IPv6
// neighbour and router discovery (ICMPv6 types 133 to 137) are what keeps
// every subscriber reachable: sent through the default class, a flood
// towards an unassigned address of a subscriber range fills it and the
// router's neighbour solicitations are lost with the flood. So they go to
// a class of their own, 1:0x11 beside the default class, with priority 0,
// a small guaranteed rate and the root's ceiling, classified by u32
// filters of their own before the IPv6 ones.
//
// A class rather than HTB's direct path (flowid 1:0): the direct queue
// passes unshaped and unseen, where a class is held to the root's ceiling,
// has a leaf queue of its own and counters that bandview shows.
//
// ARP never reaches the IFB (the redirects take IP and IPv6 alone), so the
// IFB has the class and the discovery filters only.
#pragma once

#include <cstdint>

#include "plan.h"
#include "u32_ids.h"

inline constexpr unsigned int control_class_minor = 0x11;
inline constexpr const char *control_que = "pfifo limit 100";
// ARP and discovery in priorities just below the first IPv6 one, so that
// discovery is classified before every IPv6 filter of a client.
inline constexpr unsigned int control_arp_prio = ipv6_first_prio - 2;
inline constexpr unsigned int control_nd_prio = ipv6_first_prio - 1;
// The first and last ICMPv6 types of router and neighbour discovery.
inline constexpr int first_nd_type = 133;
inline constexpr int last_nd_type = 137;

// The guaranteed rate, in kbit/s: a hundredth of the root's, and no less
// than tc's smallest useful one.
std::int64_t control_rate_kbit(unsigned int root_class_rate);

// The class and its leaf queue on `tree`, with args.control.
void plan_control_class(plan_sink &sink, const plan_arguments &args, int max_burst,
                        target_tree tree);
// Its filters on the device (ARP and discovery) and, with upload_ifb, on
// the IFB (discovery), with args.control: made after every other filter,
// so that the kernel names the other priorities' root lists as without.
void plan_control_filters(plan_sink &sink, const plan_arguments &args);
