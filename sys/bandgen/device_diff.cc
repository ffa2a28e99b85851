#include "device_diff.h"

#include <net/if.h>
#include <unistd.h>

#include <cstdarg>
#include <future>
#include <map>
#include <string>

#include "dump_socket.h"
#include "kernel_image.h"
#include "lists.h"
#include "numbering.h"
#include "reader.h"
#include "shards.h"
#include "snapshot.h"
#include "touched.h"
#include "tree.h"
#include "update_diff.h"
#include "update_summary.h"
#include "upload_ifb.h"

namespace {

constexpr const char *no_device_format = "bandgen: no device %s\n";
constexpr const char *netlink_format = "bandgen: cannot read the tree of %s: %s\n";
constexpr const char *unreadable_format =
    "bandgen: the configuration %s has errors (see above): nothing compared\n";
constexpr const char *police_note_format =
    "bandgen: note: %s holds none of the file's %zu police rules (a kernel without the police "
    "action); not compared\n";
constexpr const char *full_apply_format =
    "bandgen: %s: %zu of %zu parts differ%s: only a full apply makes the file's tree\n";
constexpr const char *kept_note_format = "bandgen: note: %s: the tree is read whole\n";
constexpr const char *unkept_note_format = "bandgen: note: %s: the tree read is not kept\n";
constexpr const char *repair_line_format = "bandgen: differs: %s\n";
constexpr const char *not_ours_text = ", the root or a list is not the file's";

// A repair rewrites more than a rebuild would past this share of parts.
constexpr std::size_t repair_most_parts_percent = 50;

__attribute__((format(printf, 1, 2))) std::string format_line(const char *format, ...) {
  va_list args;
  va_start(args, format);
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// The device's tree is one HTB's, or with shards one per shard.
struct file_trees {
  std::vector<tree_image> device;
  tree_image ifb;
};

bool read_file(const output_request &r, const config_reader &read, file_trees &out, FILE *note) {
  const int error = read(r.cfg_file);
  bool ok = error == read_clean;
  if (!ok) std::fprintf(note, unreadable_format, r.cfg_file);
  const std::uint64_t needed = last_minor_needed();
  if (ok && needed > last_minor) {
    std::fputs(minor_overflow_message(needed).c_str(), note);
    ok = false;
  }
  const plan_order order = r.hashed ? plan_order::tree_then_filters : plan_order::client_by_client;
  if (ok && r.shards) {
    const shard_plan shards = plan_shards(r.shards, r.shards_kept);
    const std::string pin =
        program_pin(r.pin_dir ? std::string(r.pin_dir) : default_pin_dir(r.dev));
    images_of_shards(r.plan(order, &shards, pin.c_str()), r.hashed, out.device, out.ifb);
  } else if (ok) {
    out.device.resize(1);
    images_of_lists(r.plan(order), r.hashed, out.device.front(), out.ifb);
  }
  free_classes_list();
  return ok;
}

// The device's interface index, or why there is none (a line for the
// note).
std::string device_index(const std::string &dev, unsigned int &ifindex) {
  ifindex = if_nametoindex(dev.c_str());
  if (!ifindex) return format_line(no_device_format, dev.c_str());
  return {};
}

// One tree to read: the device's or the IFB's.
struct device_tree {
  const std::string name;
  tc_tree &tree;
  unsigned int &ifindex;
  bool kept = false;  // the kept tree holds datagrams of this device
};

// The trees of --diff from the tree a repair kept (--tree), made what the
// kernel holds now where the batch (--touched) names parts. The kept tree
// is replayed before the batch is read: bandshape-apply hands the batch
// over standard input once it has run. A device the kept tree does not
// know (made again since, with another index) or a batch line that names
// its tree at large is read whole; so are both where the files cannot be
// read, after the note in `note`.
std::string renew_trees(const output_request &r, dump_socket &s, std::vector<device_tree> &trees,
                        std::string &note) {
  std::string error;
  std::vector<char> kept;
  if (!read_snapshot(r.tree_file, kept, error)) {
    note = format_line(kept_note_format, error.c_str());
    return {};
  }
  for (device_tree &d : trees)
    if (!replay_datagrams(kept, d.ifindex, static_cast<int>(d.ifindex), d.tree, d.kept, error))
      return format_line(netlink_format, d.name.c_str(), error.c_str());
  std::map<std::string, touched_parts> touched;
  if (r.touched_file) {
    std::vector<char> batch;
    if (!read_snapshot(r.touched_file, batch, error)) {
      note = format_line(kept_note_format, error.c_str());
      for (device_tree &d : trees) d.kept = false;
      return {};
    }
    touched = touched_by_batch(std::string_view(batch.data(), batch.size()));
  }
  static const touched_parts none;
  for (device_tree &d : trees) {
    const auto named = touched.find(d.name);
    const touched_parts &t = named == touched.end() ? none : named->second;
    if (t.whole) d.kept = false;
    if (d.kept && !read_touched(s, static_cast<int>(d.ifindex), t, d.tree, error))
      return format_line(netlink_format, d.name.c_str(), error.c_str());
  }
  return {};
}

// Each tree not renewed from a kept one dumped whole; with `record`,
// what the dumps received is appended there.
std::string dump_trees(dump_socket &s, std::vector<device_tree> &trees,
                       std::vector<char> *record) {
  std::string error;
  for (device_tree &d : trees) {
    if (d.kept) continue;
    if (record) s.record_to(record, d.ifindex);
    const bool read = read_tree(s, static_cast<int>(d.ifindex), d.tree, error);
    s.record_to(nullptr, 0);
    if (!read) return format_line(netlink_format, d.name.c_str(), error.c_str());
  }
  return {};
}

// Both trees compared: the device's and, with --upload-ifb, the IFB's.
// The kernel's images point into the file's.
struct comparison {
  file_trees file;
  // With shards, mq, clsact and the steering first, then each shard's HTB.
  tree_comparison frame;
  std::vector<tree_comparison> device;
  tree_comparison ifb;
  std::string ifb_name;

  std::vector<const tree_comparison *> all() const {
    std::vector<const tree_comparison *> out{&frame};
    for (const tree_comparison &t : device) out.push_back(&t);
    out.push_back(&ifb);
    return out;
  }
};

bool compare(const output_request &r, const config_reader &read, comparison &out, FILE *note) {
  file_trees &file = out.file;
  unsigned int dev_index = 0, ifb_index = 0;
  tc_tree device, ifb;
  if (r.upload_ifb) out.ifb_name = upload_device_name(r.dev).value_or("");
  // The kernel's trees are read while the file is planned: at 60,000
  // clients the dumps take as long as the plan, and neither needs the
  // other. The reading thread only writes what it returns, so that the
  // file's errors still come first and alone.
  std::string kept_note;
  std::future<std::string> reading = std::async(std::launch::async, [&]() -> std::string {
    std::string error;
    dump_socket s;
    if (!s.open(error)) return format_line(netlink_format, r.dev, error.c_str());
    std::vector<device_tree> trees;
    if (r.upload_ifb) trees.push_back({out.ifb_name, ifb, ifb_index});
    trees.push_back({r.dev, device, dev_index});
    for (device_tree &d : trees)
      if (std::string failed = device_index(d.name, d.ifindex); !failed.empty()) return failed;
    const bool diff = r.what == output_request::form::diff;
    if (r.tree_file && diff)
      if (std::string failed = renew_trees(r, s, trees, kept_note); !failed.empty()) return failed;
    std::vector<char> record;
    const bool keep = r.tree_file && !diff;
    if (std::string failed = dump_trees(s, trees, keep ? &record : nullptr); !failed.empty())
      return failed;
    if (keep && !write_snapshot(r.tree_file, record, error)) {
      unlink(r.tree_file);
      kept_note = format_line(unkept_note_format, error.c_str());
    }
    return {};
  });
  const bool planned = read_file(r, read, file, note);
  const std::string failed = reading.get();
  if (!planned) return false;
  std::fputs(kept_note.c_str(), note);
  psched_clock clock;
  std::string error;
  if (!read_psched(clock, error)) {
    std::fprintf(note, "bandgen: %s\n", error.c_str());
    return false;
  }
  if (!failed.empty()) {
    std::fputs(failed.c_str(), note);
    return false;
  }
  out.device.resize(file.device.size());
  if (r.shards) {
    compare_shard_frame(device, r.shards, out.frame);
    for (unsigned int shard = 0; shard < r.shards; ++shard) {
      const kernel_view k{device,
                          clock,
                          ifb_index,
                          shard_major(shard),
                          TC_H_MAKE(root_qdisc_handle, shard + 1),
                          shard == 0 ? clsact_ingress : 0};
      compare_tree(k, file.device[shard], "", out.device[shard]);
    }
  } else {
    compare_tree({device, clock, ifb_index}, file.device.front(), "", out.device.front());
  }
  if (r.upload_ifb) compare_tree({ifb, clock, 0}, file.ifb, out.ifb_name + " ", out.ifb);
  if (out.device.front().police_not_held)
    std::fprintf(note, police_note_format, r.dev, out.device.front().police_not_held);
  return true;
}

// The leaves the kernel holds in the shards other than `shard`.
shard_moves moves_into(const comparison &c, std::size_t shard) {
  shard_moves moves;
  for (std::size_t other = 0; other < c.device.size(); ++other) {
    if (other == shard) continue;
    const std::vector<leaf_image> &leaves = c.device[other].kernel.leaves;
    for (unsigned int m = 0; m < leaves.size(); ++m)
      if (!leaves[m].step.que.empty()) {
        if (moves.elsewhere.size() <= m) moves.elsewhere.resize(m + 1);
        moves.elsewhere[m] = true;
      }
  }
  return moves;
}

}  // namespace

int write_diff(FILE *out, FILE *note, const output_request &r, const config_reader &read) {
  comparison c;
  if (!compare(r, read, c, note)) return diff_failed;
  bool differs = false;
  for (const tree_comparison *t : c.all())
    for (const std::string &line : t->differences) {
      std::fprintf(out, "%s\n", line.c_str());
      differs = true;
    }
  return differs ? diff_differs : diff_equal;
}

int write_repair(FILE *out, FILE *note, const output_request &r, const config_reader &read) {
  comparison c;
  if (!compare(r, read, c, note)) return diff_failed;
  std::vector<qdisc_step> deferred;
  // What the batch repairs, named.
  for (const tree_comparison *t : c.all())
    for (const std::string &line : t->differences)
      std::fprintf(note, repair_line_format, line.c_str());
  for (const tree_comparison *t : c.all()) {
    const bool most = t->differing * 100 > t->parts * repair_most_parts_percent;
    if (t->repairable && !most) continue;
    std::fprintf(note, full_apply_format, t == &c.ifb ? c.ifb_name.c_str() : r.dev, t->differing,
                 t->parts, t->repairable ? "" : not_ours_text);
    return diff_full_apply;
  }
  update_counts device;
  for (std::size_t shard = 0; shard < c.device.size(); ++shard) {
    shard_moves moves = moves_into(c, shard);
    device += write_update_batch(out, r.dev, c.device[shard].kernel, c.file.device[shard], &moves);
    deferred.insert(deferred.end(), moves.deferred.begin(), moves.deferred.end());
  }
  device += write_moved_leaves(out, r.dev, shard_moves{{}, deferred});
  if (r.summary) write_update_summary(note, r.dev, device);
  if (r.upload_ifb) {
    const update_counts ifb = write_update_batch(out, r.dev, c.ifb.kernel, c.file.ifb);
    if (r.summary) write_update_summary(note, c.ifb_name.c_str(), ifb);
  }
  return diff_equal;
}
