// Class statistics collection: one poll of a device's traffic classes per
// tick, each kernel class credited to the class, client or default class
// that owns its class id, keeping a short rate history in their records.
#pragma once

#include <libmnl/libmnl.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "class_message.h"
#include "lists.h"
#include "rates.h"

// The default class (minor 0x10). Its bandwidth and limit are never used:
// the display shows default_bandwidth.
struct q_default {
  int bandwidth = 0;
  int limit = 0;
  _bandview qs{};
  // The kernel has reported the class (the control class, which only
  // bandgen --control makes).
  bool seen = false;
};

extern q_default default_class;
// The control class (minor 0x11, control_plan.h), shown once the kernel
// reports it.
extern q_default control_class;
// History slot of the current tick, 0 to 8.
extern int counter;
// 0 during the first poll, which only records the counters as a base.
extern int first;

// Maps minor numbers to records in the numbering the shaping script uses.
// Built once after the configuration is read; the lists must not change
// shape afterwards without building it again. With `upload` the classes
// are those of the IFB's tree, where a client hangs off the root class or
// (bandgen --upload-classes) off its class's.
void index_classes_list(bool upload = false);

// A class of the kernel's tree that does not fit the file: a minor the
// file gives no entry (`expected_parent` 0), or one whose parent is not
// the file's. Such a class is credited to nobody and reported as unowned.
struct misfit {
  unsigned int major, minor;
  unsigned int parent_major, parent_minor;
  unsigned int expected_parent;
};
// The misfits of the current dump, in the kernel's order.
const std::vector<misfit> &misfits();
// The warning lines for them (empty when every class fits), which the
// monitor prints when they change from one dump to the next.
std::string misfit_warning(const std::vector<misfit> &m);
// Drops the index; call before the lists are released.
void clear_classes_index();

// Times the poll whose classes are credited next. The exchange calls it
// once the dump request has gone out: the kernel writes the first reply
// datagram while it takes the request, so the counters are read by then,
// after any wait for the kernel's lock, and a process held up before it
// reads the replies reads counters of that time.
void begin_poll();

void update_classes_list(int id0, int id1, unsigned long long sent, unsigned int pkts);

// Credits one class read from the dump (a class_consumer's `take`, whose
// data is the poll's own state).
void credit_class(const _qclass &qc, void *poll);

// Reads one datagram of dump replies and credits its classes; the result
// is feed_replies'.
int credit_replies(const void *buf, std::size_t len, unsigned seq, unsigned portid);

// The index itself: the record that owns each minor (a device-wide number), nullptr
// where none does. Its order is the lists' order.
const std::vector<_bandview *> &indexed_records();
// The history that the polls credit for a minor: the record's own, or
// while a device_collection is active that collection's; nullptr where no
// record owns the minor.
const _bandview *credited_history(int minor);

// While on, every poll also keeps what the kernel said of each class, for
// the machine-readable outputs; the screen does without.
void keep_reported_classes(bool on);
// Starts the record of a new dump: what the previous one reported is
// forgotten. qclass_list calls it; so do tests that feed replies.
void begin_dump();
// What the machine-readable outputs keep of a reported class: its parent
// and its counters, not the screen's figures beside them, so that keeping
// 60,000 classes a tick copies half as much.
struct reported_figures {
  int parent_id[2];
  class_counters counters;
};
// A class of the dump that no entry owns, with its own id.
struct unowned_class {
  int class_id[2];
  reported_figures figures;
};
// What the current dump said of the class whose minor (under major 1) an
// entry owns; nullptr when the kernel did not report it.
const reported_figures *reported_class(int minor);
// Classes of the current dump that no entry owns (the root, other qdiscs'
// classes, minors nobody configured), in the kernel's order.
const std::vector<unowned_class> &unowned_classes();

// What the polls of a second device keep, whose class ids are the
// interface's (the IFB device of bandgen --upload-ifb): a history for each
// indexed minor, the tick counter, the clock and what the kernel reported.
// While an `active` of it lives, the polls and the walk of the records
// (for_each_record) see it instead of the interface's, and the screen's
// figures stay as they were. Made after index_classes_list; one thread.
class device_collection {
 public:
  device_collection();
  ~device_collection();
  device_collection(const device_collection &) = delete;
  device_collection &operator=(const device_collection &) = delete;

  class active {
   public:
    explicit active(device_collection &c) : c_(c) { c_.swap_with_live(); }
    ~active() { c_.swap_with_live(); }
    active(const active &) = delete;
    active &operator=(const active &) = delete;

   private:
    device_collection &c_;
  };

 private:
  void swap_with_live();
  struct state;
  std::unique_ptr<state> state_;
};

// The HTB each indexed minor was last reported under: 1, or with a
// sharded tree its shard's (shards.h); 1 for a minor never reported.
int class_major(int minor);
// A sharded tree's default classes, one a shard, each as the kernel names
// it, with the history the polls credit it and what the last dump said
// (nullptr when it did not report it). Empty for one HTB, whose default
// class is the record of default_class_minor.
struct shard_default_record {
  int major, minor;
  const _bandview *qs;
  const reported_figures *kernel;
};
std::vector<shard_default_record> shard_defaults();

// One dump of the classes of the qdisc `qdisc`, each reply message handed
// to `on_message` with `data`, `sent` (when given) called once the request
// is out: dump_classes for a device, or what a test feeds instead.
using class_dump =
    std::function<int(std::uint32_t qdisc, mnl_cb_t on_message, void *data, void (*sent)())>;
// One poll through `dump`: the root qdisc's classes, then with mq at the
// root each shard's HTB's. 0 after a complete poll, which advances
// `counter`; 1 after a failure.
int poll_classes(const class_dump &dump);

// One poll of the classes of `dev`. 0 after a complete dump, which advances
// `counter`; 1 after a failure, whose messages are already on standard error.
int qclass_list(const char *dev);

// Back to the state before the first poll (counter, first, default class,
// index, the time of the last poll), for tests.
void reset_collection();
