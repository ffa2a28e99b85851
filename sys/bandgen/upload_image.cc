#include "upload_image.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>

#include "address.h"
#include "class_ids.h"
#include "hash_plan.h"
#include "line_writer.h"
#include "upload_ifb.h"

namespace {

// Keeps the IFB's steps, each with its batch line, and lets the device's
// own steps pass: the device's image is recorded apart.
class upload_recorder final : public plan_sink {
 public:
  upload_recorder(const char *dev, tree_image &image)
      : dev_(dev), ifb_(upload_device_name(dev).value()), image_(image) {
    out_ = open_memstream(&buffer_, &size_);
    if (!out_) out_of_memory();
  }
  ~upload_recorder() override {
    std::fclose(out_);
    std::free(buffer_);
  }
  upload_recorder(const upload_recorder &) = delete;
  upload_recorder &operator=(const upload_recorder &) = delete;

  void step(const progress_step &) override {}
  void step(const qdisc_step &) override {}
  void step(const class_step &) override {}
  void step(const filter_step &) override {}
  void step(const police_step &) override {}
  void step(const u32_table_step &) override {}
  void step(const u32_link_step &) override {}

  void step(const upload_step &s) override {
    switch (s.op) {
      case upload_op::root_class:
        klass(s, 0);
        break;
      case upload_op::default_class:
      case upload_op::client_class:
        klass(s, 1);
        ++at(image_.classes, 1).children;
        break;
      case upload_op::add_leaf:
        at(image_.leaves, s.minor).que = s.que;
        at(image_.leaves, s.minor).line = line_of(s);
        break;
      case upload_op::filter: {
        upload_step placed = s;
        root(s.place.prio);
        image_.filters.push_back(place(placed.place));
        image_.filters.back().flowid_minor = s.minor;
        image_.filters.back().line = line_of(placed);
        break;
      }
      case upload_op::table:
        root(s.table.prio);
        image_.filter_tables.push_back({seq_++, s.table.prio, s.table.table, line_of(s)});
        break;
      case upload_op::link: {
        upload_step placed = s;
        root(s.link.place.prio);
        image_.filters.push_back(place(placed.link.place));
        image_.filters.back().link_target = s.link.target;
        image_.filters.back().line = line_of(placed);
        break;
      }
      // The device, its redirect and the IFB's root qdisc stay as they are.
      case upload_op::delete_device:
      case upload_op::add_device:
      case upload_op::redirect:
      case upload_op::redirect6:
      case upload_op::add_htb_root:
        break;
    }
  }

 private:
  // The kernel names a priority's root list when the priority is made:
  // 800: for the first, and so on in the order they are made (the IPv4
  // and IPv6 priorities interleave in the default layout's order).
  struct prio_ids {
    unsigned int table = 0;
    unsigned int last_node = 0;
  };
  prio_ids &root(unsigned int prio) {
    const auto [at, made] = prios_.try_emplace(prio);
    if (made) {
      std::vector<root_image> &roots = image_.filter_roots;
      at->second.table = static_cast<unsigned int>(0x800 + roots.size());
      roots.push_back({prio, at->second.table});
    }
    return at->second;
  }

  void klass(const upload_step &s, unsigned int parent) {
    class_image &c = at(image_.classes, s.minor);
    c.present = true;
    c.parent = parent;
    c.line = line_of(s);
  }

  std::string line_of(const upload_step &s) {
    {
      line_writer out(out_);
      render_upload_batch(out, dev_, ifb_, s);
    }
    std::fflush(out_);
    std::string text(buffer_ + taken_, size_ - taken_);
    taken_ = size_;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  template <typename T>
  static T &at(std::vector<T> &v, unsigned int minor) {
    if (v.size() <= minor) v.resize(minor + 1);
    return v[minor];
  }

  // A node the layout leaves to the kernel gets the kernel's handle on a
  // fresh IFB tree, written into the step so that its line names it: its
  // priority's root list, the id after the priority's last node (from 800).
  filter_image place(u32_place &p) {
    filter_image f;
    f.seq = seq_++;
    f.explicit_handle = p.node != 0;
    prio_ids &ids = root(p.prio);
    if (!f.explicit_handle) {
      p.table = ids.table;
      p.bucket = 0;
      p.node = ids.last_node ? ids.last_node + 1 : 0x800;
    }
    ids.last_node = p.node;
    f.prio = p.prio;
    f.table = p.table;
    f.bucket = p.bucket;
    f.node = p.node;
    return f;
  }

  const char *const dev_;
  const std::string ifb_;
  tree_image &image_;
  char *buffer_ = nullptr;
  std::size_t size_ = 0;
  std::size_t seq_ = 0;
  std::size_t taken_ = 0;
  FILE *out_ = nullptr;
  std::unordered_map<unsigned int, prio_ids> prios_;
};

}  // namespace

tree_image upload_image_of_lists(const char *dev, const plan_arguments &args, bool hashed) {
  tree_image image;
  image.classes.reserve(last_minor_needed() + 1);
  {
    upload_recorder r(dev, image);
    if (hashed)
      write_hashed_plan(r, args);
    else
      write_plan(r, args);
  }
  return image;
}
