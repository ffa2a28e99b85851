// The plan of tc commands behind every bandgen output: one walk over the
// lists gives typed steps (qdiscs, classes, filters with their match
// clauses, police rules, hash tables and links, progress points) with the
// class ids, effective bursts, filter rules and u32 priorities already
// decided, each naming the tree it builds: the device's or, with upload
// shaping, its IFB's. The script, the batch form, the hashed layout and the
// update are renderers and placers of these steps; the words and blanks of
// each form are the renderer's business.
//
// The walk streams: a step lives for the call that renders it, and nothing
// per client is kept beyond the client being planned.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "address.h"
#include "u32_ids.h"

// The tree a step builds: the shaped device's, or that of its IFB device
// (upload shaping, plan_arguments::upload_ifb), which has an HTB root with
// classes, leaf queues and u32 filters of its own and no ingress qdisc.
enum class target_tree : unsigned char { device, ifb };

struct q_client;

// Points where the script reports progress (and the batch says nothing).
enum class progress {
  deleting_old,       // before the old root and ingress qdiscs go
  adding_root_qdisc,  // before the ingress and HTB root qdiscs
  adding_root_class,  // before the root class
  adding_default,     // before the default class and its leaf queue
  default_done,       // after the default class's leaf queue
  class_opened,       // a configured class: `name` and `que`
  client_opened,      // a client: `name`
  class_closed,       // after a class's last client
};

struct progress_step {
  progress point;
  std::string_view name{};
  std::string_view que{};
};

enum class qdisc_op {
  delete_root,     // what an earlier run left; fails harmlessly on a fresh device
  delete_ingress,  // likewise
  delete_clsact,   // likewise, with shards: `qdisc del ingress` leaves clsact
  add_ingress,     // handle ffff:
  add_htb_root,    // handle 1:, default class `minor`
  add_leaf,        // the leaf queue of class `major`:`minor`, handle `minor`:, `que`
  // With shards (plan_arguments::shards) in place of add_ingress and
  // add_htb_root: clsact (handle ffff:, whose ingress list the police
  // rules then take), mq at the root, shard `shard`'s HTB `major`: under
  // mq's class 1:`shard`+1 with default class `minor`, and the steering
  // program on clsact egress.
  add_clsact,
  add_mq_root,
  add_shard_htb,
  add_steering,
};

struct qdisc_step {
  qdisc_op op;
  unsigned int minor = 0;
  std::string_view que{};
  // The default class's leaf, not a client's.
  bool default_leaf = false;
  target_tree tree = target_tree::device;
  unsigned int major = 1;  // the HTB's handle (shards.h)
  unsigned int shard = 0;
  const char *pin = nullptr;  // add_steering: the pinned program's path
};

// `upload_class`: a class of the file on the IFB, its clients' parent
// there (plan_arguments::upload_classes).
enum class class_kind { root, default_class, configured, client, upload_class };

struct class_step;
// Whether the step's rates are in kbit/s rather than tc's kbps: the
// client and upload classes of the IFB, as the police rules had them.
inline bool rates_in_kbit(const class_step &s);

// An HTB class. Rates are in tc's kbps (kbit/s divided by 8); the root's
// are unsigned, the others the signed quotients of the configuration's.
// A client's class on the IFB has its upload rate and ceiling, in kbit/s
// as the police rule it stands in for had it, and no priority; so has an
// upload_class.
struct class_step {
  class_kind kind;
  unsigned int parent_minor = 0;  // 0 for the root class, whose parent is 1:
  unsigned int minor = 0;
  std::int64_t rate = 0;
  std::int64_t ceil = 0;
  int burst = 0;
  int prio = 0;  // not written for the root and default classes
  target_tree tree = target_tree::device;
  // The class is there already, made earlier in the same plan, and takes
  // these values (plan_arguments::open_default).
  bool change = false;
  // The HTB the class is in: 1: or a shard's (shards.h).
  unsigned int major = 1;
};

inline bool rates_in_kbit(const class_step &s) {
  return s.kind == class_kind::upload_class ||
         (s.tree == target_tree::ifb && s.kind == class_kind::client);
}

// The filter's protocol: IPv4, IPv6, or ARP (control_plan.h), which is no
// IP at all and which u32 matches from the start of its header all the same.
enum class ip_protocol : unsigned char { ip, ipv6, arp };

// Where a u32 node goes. The default layout sets only the priority and
// lets the kernel choose the handle; a layout with hash tables sets the
// table, bucket and node as well (0 means "not given"), as does an update
// for the node it names.
struct u32_place {
  unsigned int prio = 1;
  // IPv6 filters stand in priorities of their own: a u32 priority holds
  // one protocol, and an IPv6 packet then never walks an IPv4 filter.
  ip_protocol protocol = ip_protocol::ip;
  unsigned int table = 0;
  unsigned int bucket = 0;
  unsigned int node = 0;
  // The table:bucket the filter is added to (its "ht"), when not the root.
  unsigned int ht_table = 0;
  unsigned int ht_bucket = 0;
  // The HTB whose list the node is in, and whose class a filter names: 1:
  // or a shard's. Not read for the ingress list.
  unsigned int qdisc = 1;
};

// `word`: the 32 bits at byte `at` of the network header, under `mask`
// ("match u32 WORD MASK at AT"), for the control filters.
enum class match_kind { ip_dst, ip_src, ip_dport, ip_sport, mark, word };

// Left mostly uninitialised by default: a filter step is built for every
// one of a million lines, and only its first clause_count clauses are read.
struct match_clause {
  match_kind kind;
  std::string_view address;  // ip_dst, ip_src
  int value;                 // ports and the mark
  // word: the bits, their mask and offset; set (and so zeroed) only for
  // the few control filters' clauses, all of the others leave them.
  std::uint32_t word = 0;
  std::uint32_t mask = 0;
  int at = 0;
};

// Which filter rule of a client made the line: a client selected by its
// mark alone, by source entries only, by destination entries only, or by
// both. The script writes the first two with blanks of their own.
// `control`: no client's, but a control filter of control_plan.h.
enum class filter_rule { mark_only, source_only, destination_only, both, control };

// The index of the client's destination or source entry a line was
// written from, when it was written from none of that kind.
inline constexpr std::int32_t no_entry = -1;

// A u32 filter on the HTB root steering into class 1:`flowid_minor`. The
// clauses are in line order; an address of the file that the rules leave
// out as a wildcard has no clause, so a line may begin with a port. On the
// IFB a filter stands in for a police rule: the rule's address as the
// source.
struct filter_step {
  filter_rule rule;
  target_tree tree = target_tree::device;
  u32_place place;
  std::array<match_clause, 5> clauses;
  std::size_t clause_count = 0;
  unsigned int flowid_minor = 0;
  // The entries of the client the line comes from, which CHECK names in
  // its findings; no renderer writes them.
  std::int32_t dst_entry = no_entry;
  std::int32_t src_entry = no_entry;
};

// Ingress policing of one address of a client, as a source: packets above
// `rate_kbit` are dropped.
struct police_step {
  u32_place place;
  std::string_view address;
  int rate_kbit = 0;
  int burst = 0;
  std::int32_t dst_entry = no_entry;  // the entry of `address`, as in filter_step
};

// A u32 hash table of `divisor` buckets with the id `table`, in the list
// of the HTB root or (`ingress`) of the ingress qdisc. The default layout
// makes none; the hashed layout places its filters in them.
struct u32_table_step {
  bool ingress = false;
  ip_protocol protocol = ip_protocol::ip;
  unsigned int prio = 1;
  unsigned int table = 0;
  unsigned int divisor = 256;
  target_tree tree = target_tree::device;  // the IFB's: never `ingress`
  unsigned int qdisc = 1;                  // as u32_place::qdisc
};

// A u32 node that sends a packet on into table `target`, into the bucket
// that `hash_mask` picks out of the 32 bits at `hash_offset` of the IP
// header. It matches the address `field` on `prefix`, or every packet
// when `prefix` is empty.
struct u32_link_step {
  bool ingress = false;
  u32_place place;
  match_kind field = match_kind::ip_dst;
  std::string_view prefix;
  std::uint32_t hash_mask = 0;
  unsigned int hash_offset = 0;
  unsigned int target = 0;
  target_tree tree = target_tree::device;  // the IFB's: never `ingress`
};

// What only upload shaping on an IFB device (bandgen --upload-ifb) has:
// the IFB device itself and the redirects of the shaped device's ingress
// traffic to it. The IFB's own tree (its HTB root, the root, default and
// client classes with the download tree's ids, leaf queues and filters)
// is planned as the ordinary steps aimed at target_tree::ifb;
// upload_plan.h plans both.
enum class upload_op {
  // Stops the apply, before anything is touched, when a device of the
  // IFB's name is there that is not an IFB device made by bandshape (it
  // bears upload_device_mark): only bandshape's own IFB is ever deleted.
  check_device,
  delete_device,  // what an earlier run left; fails harmlessly
  add_device,     // the IFB device, marked and up
  redirect,       // the shaped device's ingress IP traffic to the IFB, at
                  // `place` (its node named in an update's image)
  redirect6,      // and its IPv6 traffic, at `place` (the first IPv6
                  // priority; its node named in an update's image)
};

struct upload_step {
  upload_op op;
  u32_place place{};
};

class plan_sink {
 public:
  virtual ~plan_sink() = default;
  virtual void step(const progress_step &s) = 0;
  virtual void step(const qdisc_step &s) = 0;
  virtual void step(const class_step &s) = 0;
  virtual void step(const filter_step &s) = 0;
  virtual void step(const police_step &s) = 0;
  virtual void step(const u32_table_step &s) = 0;
  virtual void step(const u32_link_step &s) = 0;
  // Only planned with plan_arguments::upload_ifb.
  virtual void step(const upload_step &) {}
};

enum class plan_order {
  // Each client's filters and leaf queue right after its class, the
  // script's order.
  client_by_client,
  // Every qdisc and class first, then every filter and police rule in the
  // same order: the kernel binds each new class to the filters already
  // present, so classes added before any filter cost it no such walk.
  tree_then_filters,
};

class kept_tables;

struct plan_arguments {
  unsigned int root_class_rate = 0;   // kbit/s
  unsigned int root_class_limit = 0;  // kbit/s
  plan_order order = plan_order::client_by_client;
  // Upload limits shaped on an IFB device rather than policed on ingress.
  bool upload_ifb = false;
  // The device's default class made with the root class's rate and
  // ceiling, so that while a full apply runs the traffic whose filters
  // are not in place yet is not held to the default class's rate; the
  // caller ends the plan with close_default().
  bool open_default = false;
  // With upload_ifb: the IFB's default class held to the default class's
  // rate, as the device's is, so that an address no client claims is
  // shaped on upload as on download.
  bool upload_default = false;
  // ARP and IPv6 neighbour and router discovery in a class of their own
  // (control_plan.h), on the device and on the IFB.
  bool control = false;
  // The tree split over shards under mq; null for one HTB.
  const struct shard_plan *shards = nullptr;
  // Where the steering program is pinned (shards only).
  const char *steer_pin = nullptr;
  // bandgen --hashed --ids: the table numbers the hashed layout keeps, and
  // takes its own in their stead; null: numbered as the file comes.
  kept_tables *tables = nullptr;
  // With upload_ifb: each class of the file with upload-limited clients a
  // class of the IFB as well, their parent (upload_plan.h).
  bool upload_classes = false;
};

// Plans the shaping of the lists into `sink`.
void write_plan(plan_sink &sink, const plan_arguments &args);

// One client's filter and police steps in line order, by the rules that
// write_plan follows, before their placement: a step's u32_place says
// only its protocol. write_plan places them; CHECK plays them out.
class client_filter_sink {
 public:
  virtual void filter(filter_step &s) = 0;
  virtual void police(police_step &s) = 0;

 protected:
  ~client_filter_sink() = default;
};

// The entries of the client being planned, split once; the steps'
// addresses point into them until the next client. The storage is kept
// from client to client for its capacity only.
struct client_entries {
  std::vector<entry_split> dst, src;
  std::size_t dst_count = 0, src_count = 0;
};

// Plans the filters of `c`, whose class is 1:`minor`, into `sink`.
void plan_client_filters(const q_client &c, unsigned int minor, client_entries &entries,
                         client_filter_sink &sink);

// With args.open_default, the last step of the whole plan (the hashed
// layout's IPv6 pass included): the default class changed to its own rate
// and ceiling, once every filter is in place.
void close_default(plan_sink &sink, const plan_arguments &args);

// How many filters on the HTB root and how many police rules (or IFB
// filters in their stead) the lists make, without planning them, IPv4 and
// IPv6 together. The count stops
// after the first client that takes either past `stop_past`, when all a
// caller wants to know is whether they fit.
struct filter_counts {
  std::uint64_t filters = 0;
  std::uint64_t police = 0;
};
filter_counts count_filters(std::uint64_t stop_past = UINT64_MAX);
