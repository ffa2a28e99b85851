#include "batch.h"

#include <string>

#include "burst.h"
#include "filters.h"
#include "lists.h"
#include "numbering.h"

namespace {

constexpr const char *header_format =
    "qdisc del dev %1$s root\n"
    "qdisc del dev %1$s ingress\n"
    "qdisc add dev %1$s handle ffff: ingress\n"
    "qdisc add dev %1$s root handle 1: htb default 10\n";
constexpr const char *root_class_format =
    "class add dev %s parent 1: classid 1:1 htb rate %ukbps ceil %ukbps burst %dk quantum 1536\n";
constexpr const char *default_class_format =
    "class add dev %s parent 1:1 classid 1:0x%x htb rate %dkbps ceil %dkbps burst %dk quantum "
    "1536\n";
constexpr const char *default_qdisc_format =
    "qdisc add dev %s parent 1:0x%x handle 0x%x: pfifo limit 5\n";
constexpr const char *class_format =
    "class add dev %s parent 1:1 classid 1:0x%x htb rate %dkbps ceil %dkbps burst %dk prio %d "
    "quantum 1536\n";
constexpr const char *client_format =
    "class add dev %s parent 1:0x%x classid 1:0x%x htb rate %dkbps ceil %dkbps burst %dk prio %d "
    "quantum 1536\n";
constexpr const char *leaf_qdisc_format = "qdisc add dev %s parent 1:0x%x handle 0x%x: %s\n";

constexpr const char *u32_format = "filter add dev %s protocol ip parent 1:0 prio 1 u32";
constexpr const char *u32u_format = "filter add dev %s protocol ip parent ffff: prio 1 u32";
constexpr const char *mark_only_format = "%s match mark %d 0xffff flowid 1:0x%x\n";
constexpr const char *dst_start_format = "%s match ip dst %s";
constexpr const char *src_start_format = "%s match ip src %s";
constexpr const char *end_format = " flowid 1:0x%x\n";
constexpr const char *police_format =
    "%s match ip src %s police rate %dkbit burst %dk drop flowid :1\n";

std::string with_device(const char *format, const char *dev) {
  int size = std::snprintf(nullptr, 0, format, dev);
  std::string text(static_cast<std::size_t>(size), '\0');
  std::snprintf(text.data(), text.size() + 1, format, dev);
  return text;
}

// tc splits batch lines at white space, so the script's extra blanks would
// do no harm; the batch lines simply leave them out where a line ends.
class batch_filters final : public filter_writer {
 public:
  batch_filters(FILE *out, const char *dev)
      : filter_writer(out),
        u32(with_device(u32_format, dev)),
        u32u(with_device(u32u_format, dev)) {}
  void mark_only(int mark, unsigned int minor) override {
    std::fprintf(out, mark_only_format, u32.c_str(), mark, minor);
  }
  void bare_start() override { std::fputs(u32.c_str(), out); }
  void dst_start(const char *addr) override {
    std::fprintf(out, dst_start_format, u32.c_str(), addr);
  }
  void src_start(const char *addr) override {
    std::fprintf(out, src_start_format, u32.c_str(), addr);
  }
  void src_start_before_port(const char *addr) override { src_start(addr); }
  void end(unsigned int minor) override { std::fprintf(out, end_format, minor); }
  void end_with_blank(unsigned int minor) override { end(minor); }
  void police(const char *addr, int upload, int burst) override {
    std::fprintf(out, police_format, u32u.c_str(), addr, upload, burst);
  }

 private:
  const std::string u32;
  const std::string u32u;
};

struct batch_tree {
  FILE *out;
  const char *dev;
  batch_filters filters{out, dev};
  const char *class_que = nullptr;

  void open_class(const q_class &q, unsigned int minor) {
    class_que = q.que.c_str();
    std::fprintf(out, class_format, dev, minor, q.bandwidth / 8, q.limit / 8,
                 effective_burst(q.burst, q.limit), q.priority);
  }
  void client(const q_client &c, unsigned int class_minor, unsigned int minor) {
    std::fprintf(out, client_format, dev, class_minor, minor, c.bandwidth / 8, c.limit / 8,
                 effective_burst(c.burst, c.limit), c.priority);
    write_filters(filters, c, minor);
    std::fprintf(out, leaf_qdisc_format, dev, minor, minor, class_que);
  }
  void close_class(const q_class &) {}
};

}  // namespace

unsigned int write_batch(FILE *out, const char *dev, unsigned int root_class_rate,
                         unsigned int root_class_limit) {
  const int max_burts = static_cast<int>(get_max_burst());
  std::fprintf(out, header_format, dev);
  std::fprintf(out, root_class_format, dev, root_class_rate / 8, root_class_limit / 8, max_burts);
  std::fprintf(out, default_class_format, dev, default_class_minor, default_bandwidth / 8,
               default_bandwidth / 8, max_burts);
  std::fprintf(out, default_qdisc_format, dev, default_class_minor, default_class_minor);
  batch_tree tree{out, dev};
  walk_numbered(tree);
  return 0;
}
