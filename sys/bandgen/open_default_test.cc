// bandgen --open-default: the same output as without it but for the
// default class, made with the root class's rates, and one more line at the
// very end that gives it its own, in every form and layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_lists.h"
#include "written.h"

namespace {

class OpenDefault : public testing::Test {
 protected:
  fresh_lists lists;
};

struct open_case {
  const char *name;
  output_request::form form;
  bool upload_ifb;
  bool hashed;
  int clients;  // past 2,048 filters the batch puts every class first
};

// The default class's line in `text` (the device's: the IFB's has the
// root's ceiling), without its newline.
std::string default_line(const std::string &text) {
  const std::size_t at = text.find(" classid 1:0x10 htb rate 8kbps ceil 8kbps ");
  if (at == std::string::npos) return {};
  const std::size_t start = text.rfind('\n', at) + 1;
  return text.substr(start, text.find('\n', at) - start);
}

void replace_once(std::string &text, const std::string &from, const std::string &to) {
  const std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

TEST_F(OpenDefault, ChangesOnlyTheDefaultClassAndEndsWithIt) {
  const open_case cases[] = {
      {"script", output_request::form::script, false, false, 3},
      {"batch", output_request::form::batch, false, false, 3},
      {"batch, classes first", output_request::form::batch, false, false, 2100},
      {"script, upload-ifb", output_request::form::script, true, false, 3},
      {"batch, upload-ifb", output_request::form::batch, true, false, 3},
      {"hashed script", output_request::form::script, false, true, 300},
      {"hashed batch, dual stack, upload-ifb", output_request::form::batch, true, true, 300},
  };
  for (const open_case &c : cases) {
    SCOPED_TRACE(c.name);
    free_classes_list();
    init_classes_list();
    default_bandwidth = 64;
    add_class("lan", {1024, 2048, 0, 1});
    std::vector<std::string> entries;
    for (int i = 0; i < c.clients; ++i) {
      entries.push_back("10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".0/24");
      entries.push_back("fd00:" + std::to_string(i) + "::/48");
    }
    for (int i = 0; i < c.clients; ++i)
      add_client(
          {.name = "c", .dst = {entries[2 * i].c_str(), entries[2 * i + 1].c_str()}, .upload = 64});

    output_request r = shaping(c.form, c.upload_ifb, c.hashed);
    const std::string closed = written(r);
    r.open_default = true;
    const std::string open = written(r);

    const std::string line = default_line(closed);
    ASSERT_FALSE(line.empty());
    std::string opened = line;
    replace_once(opened, "rate 8kbps ceil 8kbps", "rate 256kbps ceil 512kbps");
    std::string change = line;
    replace_once(change, "class add ", "class change ");
    std::string expected = closed;
    replace_once(expected, line + "\n", opened + "\n");
    expected += change + "\n";
    EXPECT_EQ(open, expected);
  }
}

}  // namespace
