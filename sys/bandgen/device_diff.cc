#include "device_diff.h"

#include <net/if.h>

#include <string>

#include "dump_socket.h"
#include "kernel_image.h"
#include "lists.h"
#include "numbering.h"
#include "reader.h"
#include "shards.h"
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
constexpr const char *repair_line_format = "bandgen: differs: %s\n";
constexpr const char *not_ours_text = ", the root or a list is not the file's";

// A repair rewrites more than a rebuild would past this share of parts.
constexpr std::size_t repair_most_parts_percent = 50;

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
    const shard_plan shards = plan_shards(r.shards);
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

bool read_device(dump_socket &s, const std::string &dev, tc_tree &tree, unsigned int &ifindex,
                 FILE *note) {
  ifindex = if_nametoindex(dev.c_str());
  if (!ifindex) {
    std::fprintf(note, no_device_format, dev.c_str());
    return false;
  }
  std::string error;
  if (!read_tree(s, static_cast<int>(ifindex), tree, error)) {
    std::fprintf(note, netlink_format, dev.c_str(), error.c_str());
    return false;
  }
  return true;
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
  if (!read_file(r, read, file, note)) return false;
  psched_clock clock;
  std::string error;
  if (!read_psched(clock, error)) {
    std::fprintf(note, "bandgen: %s\n", error.c_str());
    return false;
  }
  dump_socket s;
  if (!s.open(error)) {
    std::fprintf(note, netlink_format, r.dev, error.c_str());
    return false;
  }
  unsigned int dev_index = 0, ifb_index = 0;
  tc_tree device, ifb;
  if (r.upload_ifb) {
    out.ifb_name = upload_device_name(r.dev).value_or("");
    if (!read_device(s, out.ifb_name, ifb, ifb_index, note)) return false;
  }
  if (!read_device(s, r.dev, device, dev_index, note)) return false;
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
  std::vector<const tree_image *> held, file;
  for (std::size_t shard = 0; shard < c.device.size(); ++shard) {
    held.push_back(&c.device[shard].kernel);
    file.push_back(&c.file.device[shard]);
  }
  const update_counts device = write_shards_update(out, r.dev, held, file);
  if (r.summary) write_update_summary(note, r.dev, device);
  if (r.upload_ifb) {
    const update_counts ifb = write_update_batch(out, r.dev, c.ifb.kernel, c.file.ifb);
    if (r.summary) write_update_summary(note, c.ifb_name.c_str(), ifb);
  }
  return diff_equal;
}
