/*
 * Builds the IFB's tree image by running the ordinary planner into a sink that records steps
 * instead of printing them. Each upload step kept is filed in the image by minor or in list order,
 * together with the exact batch line that would add it, rendered by the same function as the real
 * batch. The lines pass through one growing memory stream, from which each step takes only the
 * part it has just written. Steps must arrive in plan order, since filter places are handed out as
 * they come.
 */
#include "upload_image.h"

#include <cstdio>
#include <cstdlib>
#include <string>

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
  // Closing comes first because the stream may still update buffer_ until then; the buffer belongs
  // to the caller of open_memstream and is freed afterwards.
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
        // Parent 0 marks the class directly under the qdisc; the default and client classes below
        // are recorded under minor 1 and counted as its children.
        klass(s, 0);
        break;
      case upload_op::default_class:
      case upload_op::client_class:
        klass(s, 1);
        ++by_minor(image_.classes, 1).children;
        break;
      case upload_op::add_leaf:
        by_minor(image_.leaves, s.minor).que = s.que;
        by_minor(image_.leaves, s.minor).line = line_of(s);
        break;
      case upload_op::filter: {
        // A copy, because the step is const and place() works on the place itself. The line is
        // rendered from that copy afterwards, so whatever place() sets there shows in it.
        upload_step placed = s;
        image_.filters.push_back(list_.place(placed.place));
        image_.filters.back().flowid_minor = s.minor;
        image_.filters.back().line = line_of(placed);
        break;
      }
      case upload_op::table:
        list_.name_root(s.table.prio);
        image_.filter_tables.push_back({list_.next_seq(), s.table.prio, s.table.table, line_of(s)});
        break;
      case upload_op::link: {
        upload_step placed = s;
        image_.filters.push_back(list_.place(placed.link.place));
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
  void klass(const upload_step &s, unsigned int parent) {
    class_image &c = by_minor(image_.classes, s.minor);
    c.present = true;
    c.parent = parent;
    c.line = line_of(s);
  }

  // The inner scope ends the line_writer before the stream is flushed, and buffer_ and size_ are
  // only valid after the flush. The buffer may move as it grows, so the offset taken_ is kept
  // rather than a pointer. If the first line is 40 bytes with its newline, 39 are returned and the
  // next line starts at 40.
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

  const char *const dev_;
  const std::string ifb_;
  tree_image &image_;
  char *buffer_ = nullptr;
  std::size_t size_ = 0;
  std::size_t taken_ = 0;
  FILE *out_ = nullptr;
  // Initialised from image_, so it has to stay declared after it.
  fresh_list list_{image_.filter_roots};
};

}  // namespace

tree_image upload_image_of_lists(const char *dev, const plan_arguments &args, bool hashed) {
  tree_image image;
  // Minors index from 0, hence one slot more than the highest minor.
  image.classes.reserve(last_minor_needed() + 1);
  {
    // The recorder holds a reference to the image, so its scope closes before the image is
    // returned.
    upload_recorder r(dev, image);
    if (hashed)
      write_hashed_plan(r, args);
    else
      write_plan(r, args);
  }
  return image;
}
