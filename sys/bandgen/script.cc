#include "script.h"

#include "burst.h"
#include "filters.h"
#include "lists.h"
#include "numbering.h"

// Every byte below is what scripts and the people who diff them have always
// seen, odd blanks included: the blank after some line feeds indents the
// next line, and the client heading's carriage return and blanks let each
// progress message overwrite the previous one.
namespace {

constexpr const char *header_format =
    "#!/bin/sh\n"
    "\n"
    "\n"
    "DEV=%s\n"
    "TC=/sbin/tc\n"
    "U32=\"filter add dev $DEV protocol ip parent 1:0 prio 1 u32\"\n"
    "U32u=\"filter add dev $DEV protocol ip parent ffff: prio 1 u32\"\n"
    "\n"
    "\n"
    "echo Delete previous root qdisc\n"
    "$TC qdisc del dev $DEV root >/dev/null 2>&1\n"
    "$TC qdisc del dev $DEV ingress  >/dev/null 2>&1\n"
    "\n"
    "echo Add root qdisc\n"
    "$TC qdisc add dev $DEV handle ffff: ingress;  >/dev/null 2>&1\n"
    "$TC qdisc add dev $DEV root handle 1: htb default 10\n"
    "echo Add root class\n";

constexpr const char *root_class_format =
    "$TC class add dev $DEV parent 1: classid 1:1 htb rate %ukbps ceil %ukbps burst %dk quantum "
    "1536\n";
constexpr const char *default_heading = "echo Add default class\n";
constexpr const char *default_class_format =
    "$TC class add dev $DEV parent 1:1 classid 1:0x%x htb rate %dkbps ceil %dkbps burst %dk "
    "quantum 1536\n";
constexpr const char *default_qdisc_format =
    "$TC qdisc add dev $DEV parent 1:0x%x handle 0x%x: pfifo limit 5\n\n";

constexpr const char *class_heading_format = " echo \"\"\n echo Add class %s, que %s\n ";
constexpr const char *class_format =
    " $TC class add dev $DEV parent 1:1 classid 1:0x%x htb rate %dkbps ceil %dkbps burst %dk prio "
    "%d quantum 1536\n";
constexpr const char *class_end = "\n echo \"\"\n";

constexpr const char *client_heading_format =
    "      echo -e -n \"\r\" Add client %s\"                 \"\n";
constexpr const char *client_format =
    "   $TC class add dev $DEV parent 1:0x%x classid 1:0x%x htb rate %dkbps ceil %dkbps burst %dk "
    "prio %d quantum 1536\n";
constexpr const char *leaf_qdisc_format =
    "    $TC qdisc add dev $DEV parent 1:0x%x handle 0x%x: %s\n";

constexpr const char *mark_only_format = "    $TC ${U32} match mark %d 0xffff flowid 1:0x%x\n";
constexpr const char *bare_start_text = "    $TC ${U32}";
constexpr const char *dst_start_format = "    $TC ${U32} match ip dst %s";
constexpr const char *src_start_format = "    $TC ${U32} match ip src %s";
constexpr const char *src_start_before_port_format = "    $TC ${U32} match ip src %s ";
constexpr const char *end_format = " flowid 1:0x%x\n";
constexpr const char *end_with_blank_format = " flowid 1:0x%x\n ";
constexpr const char *police_format =
    "    $TC ${U32u} match ip src %s police rate %dkbit burst %dk drop flowid :1 \n";

class script_filters final : public filter_writer {
 public:
  using filter_writer::filter_writer;
  void mark_only(int mark, unsigned int minor) override {
    std::fprintf(out, mark_only_format, mark, minor);
  }
  void bare_start() override { std::fputs(bare_start_text, out); }
  void dst_start(const char *addr) override { std::fprintf(out, dst_start_format, addr); }
  void src_start(const char *addr) override { std::fprintf(out, src_start_format, addr); }
  void src_start_before_port(const char *addr) override {
    std::fprintf(out, src_start_before_port_format, addr);
  }
  void end(unsigned int minor) override { std::fprintf(out, end_format, minor); }
  void end_with_blank(unsigned int minor) override {
    std::fprintf(out, end_with_blank_format, minor);
  }
  void police(const char *addr, int upload, int burst) override {
    std::fprintf(out, police_format, addr, upload, burst);
  }
};

struct script_tree {
  FILE *out;
  script_filters filters{out};
  const char *class_que = nullptr;

  void open_class(const q_class &q, unsigned int minor) {
    class_que = q.que.c_str();
    std::fprintf(out, class_heading_format, q.name.c_str(), class_que);
    std::fprintf(out, class_format, minor, q.bandwidth / 8, q.limit / 8,
                 effective_burst(q.burst, q.limit), q.priority);
  }
  void client(const q_client &c, unsigned int class_minor, unsigned int minor) {
    std::fprintf(out, client_heading_format, c.name.c_str());
    std::fprintf(out, client_format, class_minor, minor, c.bandwidth / 8, c.limit / 8,
                 effective_burst(c.burst, c.limit), c.priority);
    write_filters(filters, c, minor);
    std::fprintf(out, leaf_qdisc_format, minor, minor, class_que);
  }
  void close_class(const q_class &) { std::fputs(class_end, out); }
};

}  // namespace

unsigned int write_script(FILE *out, const char *dev, unsigned int root_class_rate,
                          unsigned int root_class_limit) {
  // Printed with %d as it always was, so a negative class burst shows as
  // such (it still wins the unsigned comparison).
  const int max_burts = static_cast<int>(get_max_burst());
  std::fprintf(out, header_format, dev);
  std::fprintf(out, root_class_format, root_class_rate / 8, root_class_limit / 8, max_burts);
  std::fputs(default_heading, out);
  std::fprintf(out, default_class_format, default_class_minor, default_bandwidth / 8,
               default_bandwidth / 8, max_burts);
  std::fprintf(out, default_qdisc_format, default_class_minor, default_class_minor);
  script_tree tree{out};
  walk_numbered(tree);
  return 0;
}

unsigned int gen_script(const char *dev, unsigned int root_class_rate,
                        unsigned int root_class_limit) {
  return write_script(stdout, dev, root_class_rate, root_class_limit);
}
