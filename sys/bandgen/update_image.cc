#include "update_image.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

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
// recorder keeps each step's key and, once the renderer is done, hands the
// lines out to the keys in the same order.
class recorder final : public plan_sink {
 public:
  recorder(const char *dev, tree_image &image) : image_(image) {
    out_ = open_memstream(&buffer_, &size_);
    if (!out_) out_of_memory();
    renderer_ = make_batch_renderer(out_, dev);
  }
  ~recorder() override {
    if (out_) std::fclose(out_);
    std::free(buffer_);
  }
  recorder(const recorder &) = delete;
  recorder &operator=(const recorder &) = delete;

  void step(const progress_step &) override {}

  void step(const qdisc_step &s) override {
    if (s.op != qdisc_op::add_leaf) return;
    by_minor(image_.leaves, s.minor).que = s.que;
    render(s, {slot::leaf, s.minor});
  }

  void step(const class_step &s) override {
    class_image &c = by_minor(image_.classes, s.minor);
    c.present = true;
    c.parent = s.parent_minor;
    c.prio = s.prio;
    if (s.kind == class_kind::client) ++by_minor(image_.classes, s.parent_minor).children;
    render(s, {slot::klass, s.minor});
  }

  void step(const filter_step &s) override {
    filter_step placed = s;
    image_.filters.push_back(filters_.place(placed.place));
    image_.filters.back().flowid_minor = s.flowid_minor;
    render(placed, {slot::filter, image_.filters.size() - 1});
  }

  void step(const police_step &s) override {
    police_step placed = s;
    image_.police.push_back(police_.place(placed.place));
    render(placed, {slot::police, image_.police.size() - 1});
  }

  void step(const u32_table_step &s) override {
    std::vector<table_image> &tables = s.ingress ? image_.police_tables : image_.filter_tables;
    fresh_list &list = s.ingress ? police_ : filters_;
    list.name_root(s.prio);
    tables.push_back({list.next_seq(), s.prio, s.table, {}});
    render(s, {s.ingress ? slot::police_table : slot::filter_table, tables.size() - 1});
  }

  void step(const u32_link_step &s) override {
    u32_link_step placed = s;
    std::vector<filter_image> &list = s.ingress ? image_.police : image_.filters;
    list.push_back((s.ingress ? police_ : filters_).place(placed.place));
    list.back().link_target = s.target;
    render(placed, {s.ingress ? slot::police : slot::filter, list.size() - 1});
  }

  // With --upload-ifb the device's ingress holds the redirects to the IFB,
  // nodes of the police rules' list: the IPv4 one names that list's first
  // priority, an update adds or removes the IPv6 one, and a list rebuilt
  // whole must get them back. The IFB's own tree is recorded apart.
  void step(const upload_step &s) override {
    if (s.op != upload_op::redirect && s.op != upload_op::redirect6) return;
    upload_step placed = s;
    image_.police.push_back(police_.place(placed.place));
    render(placed, {slot::police, image_.police.size() - 1});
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
  struct slot {
    enum kind_t { leaf, klass, filter, police, filter_table, police_table } kind;
    std::size_t index;
  };

  std::string &line_of(const slot &s) {
    switch (s.kind) {
      case slot::leaf:
        return image_.leaves[s.index].line;
      case slot::klass:
        return image_.classes[s.index].line;
      case slot::filter:
        return image_.filters[s.index].line;
      case slot::filter_table:
        return image_.filter_tables[s.index].line;
      case slot::police_table:
        return image_.police_tables[s.index].line;
      case slot::police:
        break;
    }
    return image_.police[s.index].line;
  }

  template <typename Step>
  void render(const Step &s, slot where) {
    renderer_->step(s);
    slots_.push_back(where);
  }

  tree_image &image_;
  fresh_list filters_{image_.filter_roots};
  fresh_list police_{image_.police_roots};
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

tree_image image_of_lists(const char *dev, const plan_arguments &args, bool hashed) {
  tree_image image;
  image.classes.reserve(last_minor_needed() + 1);
  recorder r(dev, image);
  if (hashed)
    write_hashed_plan(r, args);
  else
    write_plan(r, args);
  r.finish();
  return image;
}
