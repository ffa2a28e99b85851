#include "update_image.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "address.h"
#include "batch.h"
#include "class_ids.h"
#include "hash_plan.h"
#include "u32_ids.h"

namespace {

constexpr std::string_view u32_word = " u32";
constexpr std::string_view handle_word = " handle ";
constexpr std::string_view flowid_word = " flowid ";

// The batch renderer writes every step into memory, one line each; the
// recorder keeps each step's key in the image of the tree it builds and,
// once the renderer is done, hands the lines out to the keys in the same
// order. Without an IFB image its steps pass.
class recorder final : public plan_sink {
 public:
  recorder(const char *dev, tree_image &device, tree_image *ifb) : device_(device) {
    if (ifb) ifb_.emplace(*ifb);
    out_ = open_memstream(&buffer_, &size_);
    if (!out_) out_of_memory();
    renderer_ = std::make_unique<batch_writer>(out_, dev);
  }
  ~recorder() override {
    if (out_) std::fclose(out_);
    std::free(buffer_);
  }
  recorder(const recorder &) = delete;
  recorder &operator=(const recorder &) = delete;

  void step(const progress_step &) override {}

  void step(const qdisc_step &s) override {
    tree *t = of(s.tree);
    if (!t || s.op != qdisc_op::add_leaf) return;
    by_minor(t->image.leaves, s.minor).que = s.que;
    render(s, {slot::leaf, t, s.minor});
  }

  void step(const class_step &s) override {
    tree *t = of(s.tree);
    if (!t) return;
    class_image &c = by_minor(t->image.classes, s.minor);
    c.present = true;
    c.parent = s.parent_minor;
    c.prio = s.prio;
    if (s.kind != class_kind::root) ++by_minor(t->image.classes, s.parent_minor).children;
    render(s, {slot::klass, t, s.minor});
  }

  void step(const filter_step &s) override {
    tree *t = of(s.tree);
    if (!t) return;
    filter_step placed = s;
    t->image.filters.push_back(t->filters.place(placed.place));
    t->image.filters.back().flowid_minor = s.flowid_minor;
    render(placed, {slot::filter, t, t->image.filters.size() - 1});
  }

  void step(const police_step &s) override {
    police_step placed = s;
    device_.image.police.push_back(device_.police.place(placed.place));
    render(placed, {slot::police, &device_, device_.image.police.size() - 1});
  }

  void step(const u32_table_step &s) override {
    tree *t = of(s.tree);
    if (!t) return;
    std::vector<table_image> &tables = s.ingress ? t->image.police_tables : t->image.filter_tables;
    fresh_list &list = s.ingress ? t->police : t->filters;
    list.name_root(s.prio);
    tables.push_back({list.next_seq(), s.prio, s.table, {}});
    render(s, {s.ingress ? slot::police_table : slot::filter_table, t, tables.size() - 1});
  }

  void step(const u32_link_step &s) override {
    tree *t = of(s.tree);
    if (!t) return;
    u32_link_step placed = s;
    std::vector<filter_image> &list = s.ingress ? t->image.police : t->image.filters;
    list.push_back((s.ingress ? t->police : t->filters).place(placed.place));
    list.back().link_target = s.target;
    render(placed, {s.ingress ? slot::police : slot::filter, t, list.size() - 1});
  }

  // With --upload-ifb the device's ingress holds the redirects to the IFB,
  // nodes of the police rules' list: the IPv4 one names that list's first
  // priority, an update adds or removes the IPv6 one, and a list rebuilt
  // whole must get them back. The IFB device itself stays as it is.
  void step(const upload_step &s) override {
    if (s.op != upload_op::redirect && s.op != upload_op::redirect6) return;
    upload_step placed = s;
    device_.image.police.push_back(device_.police.place(placed.place));
    render(placed, {slot::police, &device_, device_.image.police.size() - 1});
  }

  // Gives every recorded step its line.
  void finish() {
    renderer_.reset();
    std::fclose(out_);
    out_ = nullptr;
    std::string_view text(buffer_, size_);
    for (const slot &s : slots_) {
      const std::size_t end = text.find('\n');
      line_of(s) = text.substr(0, end);
      text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
  }

 private:
  // One tree's image with its two u32 lists as a fresh apply makes them.
  struct tree {
    explicit tree(tree_image &image) : image(image) {}
    tree_image &image;
    fresh_list filters{image.filter_roots};
    fresh_list police{image.police_roots};
  };

  tree *of(target_tree t) {
    if (t == target_tree::device) return &device_;
    return ifb_ ? &*ifb_ : nullptr;
  }

  struct slot {
    enum kind_t { leaf, klass, filter, police, filter_table, police_table } kind;
    tree *in;
    std::size_t index;
  };

  static std::string &line_of(const slot &s) {
    tree_image &image = s.in->image;
    switch (s.kind) {
      case slot::leaf:
        return image.leaves[s.index].line;
      case slot::klass:
        return image.classes[s.index].line;
      case slot::filter:
        return image.filters[s.index].line;
      case slot::filter_table:
        return image.filter_tables[s.index].line;
      case slot::police_table:
        return image.police_tables[s.index].line;
      case slot::police:
        break;
    }
    return image.police[s.index].line;
  }

  template <typename Step>
  void render(const Step &s, slot where) {
    renderer_->step(s);
    slots_.push_back(where);
  }

  tree device_;
  std::optional<tree> ifb_;
  char *buffer_ = nullptr;
  std::size_t size_ = 0;
  FILE *out_ = nullptr;
  std::unique_ptr<plan_sink> renderer_;
  std::vector<slot> slots_;
};

}  // namespace

fresh_list::prio_ids &fresh_list::ids_of(unsigned int prio) {
  const auto [at, made] = prios_.try_emplace(prio);
  if (made) {
    at->second.table = root_table_made(roots_.size());
    roots_.push_back({prio, at->second.table});
  }
  return at->second;
}

filter_image fresh_list::place(u32_place &p) {
  filter_image f;
  f.seq = seq_++;
  f.explicit_handle = p.node != 0;
  prio_ids &ids = ids_of(p.prio);
  if (!f.explicit_handle) {
    p.table = ids.table;
    p.bucket = 0;
    p.node = ids.last_node = next_node_id(ids.last_node);
  }
  f.prio = p.prio;
  f.table = p.table;
  f.bucket = p.bucket;
  f.node = p.node;
  return f;
}

std::string_view filter_image::head() const {
  const std::string_view l = line;
  return l.substr(0, l.find(u32_word) + u32_word.size());
}

std::string_view filter_image::matches() const {
  return std::string_view(line).substr(head().size());
}

std::string_view filter_image::matches_without_flowid() const {
  const std::string_view m = matches();
  return m.substr(0, m.rfind(flowid_word));
}

std::string filter_image::line_without_handle() const {
  const std::size_t at = line.find(handle_word);
  const std::size_t end = line.find(u32_word, at);
  return line.substr(0, at) + line.substr(end);
}

namespace {

void record(const char *dev, const plan_arguments &args, bool hashed, tree_image &device,
            tree_image *ifb) {
  device.classes.reserve(last_minor_needed() + 1);
  if (ifb) ifb->classes.reserve(last_minor_needed() + 1);
  recorder r(dev, device, ifb);
  if (hashed)
    write_hashed_plan(r, args);
  else
    write_plan(r, args);
  r.finish();
}

}  // namespace

tree_image image_of_lists(const char *dev, const plan_arguments &args, bool hashed) {
  tree_image image;
  record(dev, args, hashed, image, nullptr);
  return image;
}

void images_of_lists(const char *dev, const plan_arguments &args, bool hashed, tree_image &device,
                     tree_image &ifb) {
  record(dev, args, hashed, device, args.upload_ifb ? &ifb : nullptr);
}
