#include "command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(RootRateArgument, ReadLikeAtoiThenUnsigned) {
  struct {
    const char *text;
    unsigned int expected;
  } cases[] = {
      {"2048", 2048u},
      {"-8", 4294967288u},
      {"2048kbit", 2048u},
      {"abc", 0u},
      {"", 0u},
      {"  +12", 12u},
      {"\t-0", 0u},
      {"99999999999", 2147483647u},
      {"-99999999999", 2147483648u},
      {"4294967295", 2147483647u},
      {"0x10", 0u},
  };
  for (const auto &c : cases) EXPECT_EQ(root_rate_argument(c.text), c.expected) << c.text;
}

std::optional<gen_arguments> parsed(std::vector<const char *> words) {
  words.insert(words.begin(), "bandgen");
  return parse_arguments(static_cast<int>(words.size()), const_cast<char **>(words.data()));
}

TEST(ParseArguments, ScriptAndBatchForms) {
  auto script = parsed({"eth0", "2048", "-8", "a.cfg"});
  ASSERT_TRUE(script);
  EXPECT_FALSE(script->batch);
  EXPECT_STREQ(script->dev, "eth0");
  EXPECT_EQ(script->root_class_rate, 2048u);
  EXPECT_EQ(script->root_class_limit, 4294967288u);
  EXPECT_STREQ(script->cfg_file, "a.cfg");

  auto batch = parsed({"--batch", "eth1", "1", "2", "b.cfg"});
  ASSERT_TRUE(batch);
  EXPECT_TRUE(batch->batch);
  EXPECT_STREQ(batch->dev, "eth1");
  EXPECT_EQ(batch->root_class_limit, 2u);
  EXPECT_STREQ(batch->cfg_file, "b.cfg");

  // With four words the first is the device, whatever it says.
  auto four = parsed({"--batch", "2048", "4096", "a.cfg"});
  ASSERT_TRUE(four);
  EXPECT_FALSE(four->batch);
  EXPECT_STREQ(four->dev, "--batch");
}

TEST(ParseArguments, AnyOtherCountIsAUsageError) {
  EXPECT_FALSE(parsed({}));
  EXPECT_FALSE(parsed({"eth0", "1", "2"}));
  EXPECT_FALSE(parsed({"eth0", "1", "2", "a.cfg", "extra"}));
  EXPECT_FALSE(parsed({"--batch", "eth0", "1", "2", "a.cfg", "extra"}));
  EXPECT_FALSE(parse_arguments(0, nullptr));
}

}  // namespace
