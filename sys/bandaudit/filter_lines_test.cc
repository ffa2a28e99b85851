// CHECK's filter lines are the plan's filter steps: on every shipped and
// worked example and on a generated ISP file, the lines CHECK plays out are
// the steps that bandgen renders, as many, in the same order, with the same
// class and the same entries; and each client has as many police lines as
// the plan has police steps for it.
#include "filter_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "check_support.h"
#include "format.h"
#include "reader.h"

namespace {

// A filter line as both sides name it.
struct named_line {
  unsigned int flowid;
  std::int32_t dst_entry, src_entry;
  bool ipv6;
  bool operator==(const named_line &) const = default;
};

void PrintTo(const named_line &l, std::ostream *os) {
  *os << "1:" << std::hex << l.flowid << std::dec << " dst " << l.dst_entry << " src "
      << l.src_entry << (l.ipv6 ? " ipv6" : "");
}

struct filter_lists {
  std::vector<named_line> lines;
  std::map<unsigned int, std::size_t> police, police6;  // per client minor
};

// The plan as bandgen's script takes it; a police step belongs to the
// client whose class came last.
class recorder final : public plan_sink {
 public:
  filter_lists seen;

  void step(const progress_step &) override {}
  void step(const qdisc_step &) override {}
  void step(const class_step &s) override {
    if (s.kind == class_kind::client) client_ = s.minor;
  }
  void step(const filter_step &s) override {
    seen.lines.push_back(
        {s.flowid_minor, s.dst_entry, s.src_entry, s.place.protocol == ip_protocol::ipv6});
  }
  void step(const police_step &s) override {
    ++seen.police[client_];
    if (s.place.protocol == ip_protocol::ipv6) ++seen.police6[client_];
  }
  void step(const u32_table_step &) override { ADD_FAILURE() << "a table step"; }
  void step(const u32_link_step &) override { ADD_FAILURE() << "a link step"; }

 private:
  unsigned int client_ = 0;
};

filter_lists planned() {
  recorder r;
  write_plan(r, {100000, 100000, plan_order::client_by_client});
  return r.seen;
}

// What CHECK plays out, by its own walk of the lists.
filter_lists checked() {
  filter_lists seen;
  client_filter_lines written;
  const source_lines none{};
  walk(
      none, [](const class_view &) {},
      [&](const client_view &c) {
        written.plan(c.c, c.minor);
        for (const filter_line &f : written.lines())
          seen.lines.push_back({f.flowid_minor, f.dst_entry, f.src_entry, f.ipv6});
        if (written.police()) seen.police[c.minor] = written.police();
        if (written.ipv6_police()) seen.police6[c.minor] = written.ipv6_police();
      });
  return seen;
}

void quiet(const char *, int) {}
[[noreturn]] void fatal(const char *message) { throw std::runtime_error(message); }

// A reading with its errors unprinted and its fatal conditions thrown: a
// file the reader stops in is checked as far as it was read, and so is
// compared as far.
class read_lists {
 public:
  read_lists()
      : messages_(set_reader_message_handler(quiet)), fatal_(set_reader_fatal_handler(fatal)) {
    reader_reset();
  }
  ~read_lists() {
    reader_reset();
    set_reader_message_handler(messages_);
    set_reader_fatal_handler(fatal_);
  }
  read_lists(const read_lists &) = delete;
  read_lists &operator=(const read_lists &) = delete;

 private:
  reader_message_handler messages_;
  reader_fatal_handler fatal_;
};

void expect_checked_as_planned(const std::string &what) {
  const filter_lists plan = planned(), check = checked();
  EXPECT_EQ(check.lines.size(), plan.lines.size()) << what;
  const auto differ =
      std::mismatch(check.lines.begin(), check.lines.end(), plan.lines.begin(), plan.lines.end());
  if (differ.first != check.lines.end() && differ.second != plan.lines.end()) {
    ADD_FAILURE() << what << ": line " << differ.first - check.lines.begin() << " is "
                  << testing::PrintToString(*differ.first) << " in CHECK and "
                  << testing::PrintToString(*differ.second) << " in the plan";
  }
  EXPECT_EQ(check.police, plan.police) << what;
  EXPECT_EQ(check.police6, plan.police6) << what;
}

std::vector<std::string> example_files() {
  std::vector<std::string> out;
  const std::filesystem::path source = BANDSHAPE_SOURCE_DIR;
  for (const char *dir :
       {"examples", "tests/data/bandgen", "tests/data/bandaudit", "tests/data/reader"}) {
    for (const auto &e : std::filesystem::directory_iterator(source / dir))
      if (e.path().extension() == ".cfg") out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FilterLinesArePlanSteps, OnTheShippedAndWorkedExamples) {
  const std::vector<std::string> files = example_files();
  ASSERT_GT(files.size(), 10u);
  for (const std::string &path : files) {
    const read_lists reading;
    try {
      read_cfg(path.c_str());
    } catch (const std::runtime_error &) {
      // A fatal condition (a match too long to scan) ends the reading too.
    }
    expect_checked_as_planned(path);
  }
}

// Subscribers of every shape the rules tell apart: destinations with and
// without ports, wildcards, sources, both kinds with pairs of each IP
// version and unpaired ones, marks with and without entries, upload limits,
// and entries tc refuses (an octal 08, a port above 65535).
std::string isp_file(int clients) {
  std::string text = "class default { bandwidth 1024; };\n";
  for (int i = 0; i < clients; ++i) {
    if (i % 400 == 0) {
      if (i) text += "};\n";
      text += format("class plan-%d {\n  bandwidth 900000; limit 900000; burst 0; priority 1;\n",
                     i / 400);
    }
    const int a = i / 256 % 256, b = i % 256;
    text += format("  client sub-%d {\n    bandwidth 2048; limit 8192; burst 0; priority 5;\n", i);
    switch (i % 7) {
      case 0:
        text += format(
            "    upload 1024;\n    dst {\n      10.16.%d.%d/32;\n      100.64.%d.%d/32 "
            "80,443;\n      2001:db8:%x:%x00::/56;\n    };\n",
            a, b, a, b, a, b);
        break;
      case 1:
        text += format(
            "    dst {\n      172.16.%d.%d/29;\n      2001:db8:%x:%x00::/56 443;\n    "
            "};\n    src {\n      192.168.%d.%d/32;\n      0.0.0.0/0 53;\n      ::/0 "
            "25, 587;\n    };\n",
            a, b / 8 * 8, a, b, a, b);
        break;
      case 2:
        text += format(
            "    mark %d;\n    src {\n      192.168.%d.%d/32 22,2222;\n      0.0.0.0/0 "
            "53;\n    };\n",
            1 + i % 100, a, b);
        break;
      case 3:
        text += format("    mark %d;\n", 1 + i % 65535);
        break;
      case 4:
        text += format(
            "    mark 3;\n    dst {\n      0.0.0.0/0 53;\n      10.17.%d.%d/32;\n    "
            "};\n    src {\n      192.168.%d.%d/32 1194 70000;\n    };\n",
            a, b, a, b);
        break;
      case 5:
        text += format(
            "    dst {\n      2001:db8:%x::%x 443;\n      10.18.%d.0/24;\n    };\n    "
            "src {\n      2001:db8:ffff::/48;\n    };\n",
            a, b, a);
        break;
      default:
        text += format(
            "    upload 512;\n    dst {\n      10.19.%d.08/32 80;\n      "
            "10.19.%d.%d / 32;\n    };\n",
            a, a, b);
        break;
    }
    text += "  };\n";
  }
  return text + "};\n";
}

TEST(FilterLinesArePlanSteps, OnAGeneratedIspFile) {
  const std::string text = isp_file(3000);
  const read_lists reading;
  FILE *in = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(read_cfg_stream(in, "isp.cfg"), read_clean);
  std::fclose(in);
  expect_checked_as_planned("the generated ISP file");
  // Past one u32 priority of filters, and every client read.
  EXPECT_GT(planned().lines.size(), 2 * filters_per_prio);
  std::size_t clients = 0;
  for (const q_class *q = classes_list.get(); q; q = q->next.get())
    for (const q_client *c = q->clients_list.get(); c; c = c->next.get()) ++clients;
  EXPECT_EQ(clients, 3000u);
}

}  // namespace
