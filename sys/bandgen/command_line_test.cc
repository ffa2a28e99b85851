/*
 * Tests of how bandgen's command line becomes a gen_arguments. The rate tests pin the number read
 * from a text and the warning for a text that isn't plain. The ParseArguments tests go through
 * parsed(), which puts a program name before the words and calls parse_arguments; an empty
 * optional means the words were refused. Accepted lines are checked with ASSERT_TRUE before any
 * field is read, since reading an empty optional is undefined.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Reading stops at the first character that is no digit, so "2048kbit" gives 2048 and "0x10" gives
// 0. A value outside signed 32 bits is held at the nearer end before it is taken as unsigned:
// "4294967295" would fit unsigned but still gives 2147483647, and "-99999999999" becomes
// -2147483648, then 2147483648.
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

// A text is plain when it is digits alone and its value fits signed 32 bits. Leading zeros are
// accepted, while a sign, a space, a unit or an empty text draws the warning.
TEST(RateWarning, OnlyForWhatIsNotAPlainDecimalNumber) {
  // 2147483647 is the largest value that stays silent; one more is in the table below, because it
  // is read as a different number than written.
  for (const char *plain : {"2048", "0", "007", "2147483647"})
    EXPECT_EQ(rate_warning("root class rate", plain), "") << plain;
  struct {
    const char *text;
    const char *line;
  } cases[] = {
      {"10mbit",
       "bandgen: warning: root class rate \"10mbit\" is not a plain decimal number; read as 10 "
       "kbit/s\n"},
      {"abc",
       "bandgen: warning: root class rate \"abc\" is not a plain decimal number; read as 0 "
       "kbit/s\n"},
      {"-8",
       "bandgen: warning: root class rate \"-8\" is not a plain decimal number; read as "
       "4294967288 kbit/s\n"},
      {"",
       "bandgen: warning: root class rate \"\" is not a plain decimal number; read as 0 kbit/s\n"},
      {" 12",
       "bandgen: warning: root class rate \" 12\" is not a plain decimal number; read as 12 "
       "kbit/s\n"},
      {"+12",
       "bandgen: warning: root class rate \"+12\" is not a plain decimal number; read as 12 "
       "kbit/s\n"},
      {"2147483648",
       "bandgen: warning: root class rate \"2147483648\" is not a plain decimal number; read as "
       "2147483647 kbit/s\n"},
      {"1\n2",
       "bandgen: warning: root class rate \"1\\x0a2\" is not a plain decimal number; read as 1 "
       "kbit/s\n"},
  };
  // The newline in "1\n2" has to come out as \x0a, or the warning would break over two lines.
  for (const auto &c : cases) EXPECT_EQ(rate_warning("root class rate", c.text), c.line) << c.text;
}

// The vector is a copy that dies on return, yet the pointers in the result stay good because the
// tests pass string literals. Unlike the argv of main, this array has no null pointer after the
// last word, so the parser must go by argc.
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
  // Only the limit warns, as 2048 is plain; -8 wraps to 4294967296 - 8.
  EXPECT_EQ(rate_warnings(*script),
            "bandgen: warning: root class limit \"-8\" is not a plain decimal number; read as "
            "4294967288 kbit/s\n");

  auto batch = parsed({"--batch", "eth1", "1", "2", "b.cfg"});
  ASSERT_TRUE(batch);
  EXPECT_TRUE(batch->batch);
  EXPECT_STREQ(batch->dev, "eth1");
  EXPECT_EQ(batch->root_class_limit, 2u);
  EXPECT_STREQ(batch->cfg_file, "b.cfg");

  // With four words the first is the device, whatever it says.
  auto four = parsed({"--batch", "2048", "4096", "a.cfg"});
  // The word count decides before the spelling does. The parser accepts "--batch" as a device
  // here, though safe_device_name refuses a name that begins with "-".
  ASSERT_TRUE(four);
  EXPECT_FALSE(four->batch);
  EXPECT_STREQ(four->dev, "--batch");
}

TEST(ParseArguments, HashedWithOrWithoutBatchInEitherOrder) {
  auto hashed = parsed({"--hashed", "eth0", "1", "2", "a.cfg"});
  ASSERT_TRUE(hashed);
  EXPECT_TRUE(hashed->hashed);
  EXPECT_FALSE(hashed->batch);
  EXPECT_STREQ(hashed->dev, "eth0");
  for (auto words : {std::vector<const char *>{"--hashed", "--batch", "eth0", "1", "2", "a.cfg"},
                     std::vector<const char *>{"--batch", "--hashed", "eth0", "1", "2", "a.cfg"}}) {
    auto both = parsed(words);
    ASSERT_TRUE(both);
    EXPECT_TRUE(both->hashed);
    EXPECT_TRUE(both->batch);
    EXPECT_STREQ(both->cfg_file, "a.cfg");
  }
  EXPECT_FALSE(parsed({"--hashed", "--hashed", "eth0", "1", "2", "a.cfg"}));
  EXPECT_FALSE(parsed({"--batch", "--batch", "eth0", "1", "2", "a.cfg"}));
  // Five words are left after the option where a form takes four; the second "eth0" is not
  // skipped.
  EXPECT_FALSE(parsed({"--hashed", "eth0", "eth0", "1", "2", "a.cfg"}));
  EXPECT_FALSE(parsed({"--hashed", "--batch", "--hashed", "eth0", "1", "2", "a.cfg"}));
}

TEST(ParseArguments, OpenDefaultWithEveryOtherOptionButNotWithTheUpdate) {
  auto all =
      parsed({"--open-default", "--batch", "--upload-ifb", "--hashed", "eth0", "1", "2", "a.cfg"});
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->open_default && all->batch && all->upload_ifb && all->hashed);
  EXPECT_STREQ(all->cfg_file, "a.cfg");
  auto script = parsed({"--open-default", "eth0", "1", "2", "a.cfg"});
  ASSERT_TRUE(script);
  EXPECT_TRUE(script->open_default);
  EXPECT_FALSE(script->batch);
  EXPECT_FALSE(parsed({"--open-default", "--open-default", "eth0", "1", "2", "a.cfg"}));
  // The same option is accepted in front of the plain form above, so it is the pairing with
  // --update that is refused.
  EXPECT_FALSE(parsed({"--update", "old.cfg", "--open-default", "eth0", "1", "2", "new.cfg"}));
}

// The options an ISP's apply turns on, with every other option and with
// the forms that read the device; the upload default concerns the IFB only.
TEST(ParseArguments, ControlAndUploadDefault) {
  auto all = parsed({"--control", "--open-default", "--batch", "--upload-ifb", "--hashed",
                     "--upload-default", "eth0", "1", "2", "a.cfg"});
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->control && all->upload_default && all->open_default && all->batch &&
              all->upload_ifb && all->hashed);
  EXPECT_STREQ(all->cfg_file, "a.cfg");
  // Both forms that read the device must take the upload default, not only the shaping itself.
  for (const char *form : {"--diff", "--repair"}) {
    auto read =
        parsed({form, "--upload-ifb", "--control", "--upload-default", "eth0", "1", "2", "a.cfg"});
    ASSERT_TRUE(read) << form;
    EXPECT_TRUE(read->control && read->upload_default);
  }
  auto update = parsed({"--update", "old.cfg", "--control", "eth0", "1", "2", "new.cfg"});
  ASSERT_TRUE(update);
  EXPECT_TRUE(update->control);
  EXPECT_STREQ(update->update_from, "old.cfg");
  // Refused for want of --upload-ifb.
  EXPECT_FALSE(parsed({"--upload-default", "eth0", "1", "2", "a.cfg"}));
  EXPECT_FALSE(parsed({"--control", "--control", "eth0", "1", "2", "a.cfg"}));
  // --upload-ifb is given here, so the repeated option is the one reason left for the refusal.
  EXPECT_FALSE(parsed({"--control", "--upload-ifb", "--upload-default", "--upload-default", "eth0",
                       "1", "2", "a.cfg"}));
}

// Every option at once, --upload-classes among them; like the upload
// default it concerns the IFB only.
TEST(ParseArguments, UploadClasses) {
  auto all = parsed({"--control", "--open-default", "--batch", "--upload-ifb", "--hashed",
                     "--upload-default", "--upload-classes", "eth0", "1", "2", "a.cfg"});
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->upload_classes && all->upload_default && all->control && all->hashed);
  EXPECT_STREQ(all->cfg_file, "a.cfg");
  auto update = parsed(
      {"--update", "old.cfg", "--upload-ifb", "--upload-classes", "eth0", "1", "2", "new.cfg"});
  ASSERT_TRUE(update);
  EXPECT_TRUE(update->upload_classes);
  auto repair = parsed({"--repair", "--summary", "--upload-ifb", "--upload-classes", "--control",
                        "--upload-default", "--hashed", "eth0", "1", "2", "a.cfg"});
  ASSERT_TRUE(repair);
  EXPECT_TRUE(repair->repair && repair->upload_classes);
  // Without --upload-ifb the option is refused; the next case supplies it, so that only the repeat
  // can be at fault.
  EXPECT_FALSE(parsed({"--upload-classes", "eth0", "1", "2", "a.cfg"}));
  EXPECT_FALSE(
      parsed({"--upload-ifb", "--upload-classes", "--upload-classes", "eth0", "1", "2", "a.cfg"}));
}

TEST(ParseArguments, AnyOtherCountIsAUsageError) {
  // With no words, argc is 1 and only the program name is there.
  EXPECT_FALSE(parsed({}));
  EXPECT_FALSE(parsed({"eth0", "1", "2"}));
  // Five words are accepted only when they begin with an option; "eth0" is none.
  EXPECT_FALSE(parsed({"eth0", "1", "2", "a.cfg", "extra"}));
  EXPECT_FALSE(parsed({"--batch", "eth0", "1", "2", "a.cfg", "extra"}));
  // With argc 0 there isn't even a program name, and argv must not be read at all.
  EXPECT_FALSE(parse_arguments(0, nullptr));
}

TEST(ParseArguments, UpdateAndIdsForms) {
  auto update = parsed({"--update", "old.cfg", "eth0", "1", "2", "new.cfg"});
  ASSERT_TRUE(update);
  EXPECT_STREQ(update->update_from, "old.cfg");
  EXPECT_FALSE(update->batch);
  EXPECT_STREQ(update->dev, "eth0");
  EXPECT_STREQ(update->cfg_file, "new.cfg");
  // The update is a batch already; and four words stay the script.
  EXPECT_FALSE(parsed({"--update", "old.cfg", "--batch", "eth0", "1", "2", "new.cfg"}));
  // Once --update has taken its file, only three of the four words needed remain.
  EXPECT_FALSE(parsed({"--update", "old.cfg", "eth0", "1", "2"}));
  auto four = parsed({"--update", "old.cfg", "1", "2"});
  ASSERT_TRUE(four);
  EXPECT_STREQ(four->dev, "--update");
  // The old file's name was read as a rate here, so update_from must stay null.
  EXPECT_FALSE(four->update_from);

  auto ids = parsed({"--ids", "a.cfg"});
  ASSERT_TRUE(ids);
  EXPECT_TRUE(ids->ids);
  EXPECT_STREQ(ids->cfg_file, "a.cfg");
  // A single word after --ids is the configuration to list, not an id file.
  EXPECT_FALSE(ids->id_file);
}

// What follows --ids depends on the count: one word is the configuration, two are the id file and
// the configuration, and with more the id file goes with one of the other forms.
TEST(ParseArguments, IdFileLeadsEveryForm) {
  auto listing = parsed({"--ids", "kept", "a.cfg"});
  ASSERT_TRUE(listing);
  EXPECT_TRUE(listing->ids);
  EXPECT_STREQ(listing->id_file, "kept");
  EXPECT_STREQ(listing->cfg_file, "a.cfg");
  // The fourth list has --ids after --update, so the id file need not come first.
  const std::vector<std::vector<const char *>> forms = {
      {"--ids", "kept", "eth0", "1", "2", "a.cfg"},
      {"--ids", "kept", "--batch", "--hashed", "eth0", "1", "2", "a.cfg"},
      {"--ids", "kept", "--update", "old.cfg", "--upload-ifb", "eth0", "1", "2", "a.cfg"},
      {"--update", "old.cfg", "--ids", "kept", "eth0", "1", "2", "a.cfg"},
      {"--ids", "kept", "--repair", "eth0", "1", "2", "a.cfg"},
      {"--ids", "kept", "--diff", "--hashed", "eth0", "1", "2", "a.cfg"},
  };
  for (const auto &words : forms) {
    auto args = parsed(words);
    ASSERT_TRUE(args) << words.size();
    EXPECT_STREQ(args->id_file, "kept");
    EXPECT_STREQ(args->dev, "eth0");
    EXPECT_STREQ(args->cfg_file, "a.cfg");
    // The ids flag marks the listing alone; with a device form only id_file is set.
    EXPECT_FALSE(args->ids);
  }
  EXPECT_FALSE(parsed({"--ids", "kept", "--ids", "other", "eth0", "1", "2", "a.cfg"}));
  EXPECT_FALSE(parsed({"--ids", "kept", "--ids", "other", "a.cfg"}));
  // After the id file three words remain, which is neither the listing nor a device form.
  EXPECT_FALSE(parsed({"--ids", "kept", "eth0", "1", "2"}));
}

// Only an update's batch has a summary: with --repair or --update, never
// with the shaping itself or --diff.
TEST(ParseArguments, SummaryOnlyWithTheRepairOrTheUpdate) {
  auto repair =
      parsed({"--repair", "--summary", "--hashed", "--upload-ifb", "eth0", "1", "2", "a.cfg"});
  ASSERT_TRUE(repair);
  EXPECT_TRUE(repair->summary && repair->repair && repair->hashed && repair->upload_ifb);
  auto update = parsed({"--update", "old.cfg", "--summary", "eth0", "1", "2", "new.cfg"});
  ASSERT_TRUE(update);
  EXPECT_TRUE(update->summary);
  EXPECT_STREQ(update->update_from, "old.cfg");
  EXPECT_FALSE(parsed({"--summary", "eth0", "1", "2", "a.cfg"}));
  EXPECT_FALSE(parsed({"--summary", "--batch", "eth0", "1", "2", "a.cfg"}));
  EXPECT_FALSE(parsed({"--summary", "--diff", "eth0", "1", "2", "a.cfg"}));
  // --repair would allow a summary, so it is the repeat that is refused.
  EXPECT_FALSE(parsed({"--summary", "--summary", "--repair", "eth0", "1", "2", "a.cfg"}));
}

}  // namespace

// This test stands after the unnamed namespace but can still call parsed(), which is visible to
// the end of the file.
TEST(ParseArguments, ShardsTakeACountAndGoWithTheFreshApplyForms) {
  auto all = parsed({"--batch", "--shards", "8", "--hashed", "--pin-dir", "/run/bpf",
                     "--upload-ifb", "--open-default", "eth0", "1", "2", "a.cfg"});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->shards, 8u);
  EXPECT_STREQ(all->pin_dir, "/run/bpf");
  EXPECT_TRUE(all->batch && all->hashed && all->upload_ifb && all->open_default);
  EXPECT_STREQ(all->dev, "eth0");
  // Each list has one fault. In the one without a count, "eth0" is taken as the count. In the
  // --diff one the fault is --batch, since --diff with --shards is accepted in the last test.
  const std::vector<std::vector<const char *>> refused{
      {"--shards", "0", "eth0", "1", "2", "a.cfg"},
      {"--shards", "15", "eth0", "1", "2", "a.cfg"},
      {"--shards", "4x", "eth0", "1", "2", "a.cfg"},
      {"--shards", "4", "--shards", "4", "eth0", "1", "2", "a.cfg"},
      {"--pin-dir", "/run/bpf", "eth0", "1", "2", "a.cfg"},              // without shards
      {"--shards", "4", "--pin-dir", "bpf", "eth0", "1", "2", "a.cfg"},  // not absolute
      {"--shards", "eth0", "1", "2", "a.cfg"},                           // no count
      {"--update", "old.cfg", "--shards", "4", "eth0", "1", "2", "new.cfg"},
      {"--diff", "--batch", "--shards", "4", "eth0", "1", "2", "a.cfg"},
      {"--rebalance", "eth0", "1", "2", "a.cfg"},  // without shards
      {"--rebalance", "--shards", "4", "--rebalance", "eth0", "1", "2", "a.cfg"},
  };
  // The label is the second word, so each list needs at least two. "4" and "eth0" each label two
  // lists, which the failure message alone won't tell apart.
  for (const auto &words : refused) EXPECT_FALSE(parsed(words)) << words[1];
  // Every option at once still fits.
  auto most =
      parsed({"--ids", "ids", "--batch", "--shards", "8", "--hashed", "--pin-dir", "/run/bpf",
              "--upload-ifb", "--open-default", "--rebalance", "eth0", "1", "2", "a.cfg"});
  // Fifteen words follow the program name here, so any limit on argc must leave room for them.
  ASSERT_TRUE(most);
  EXPECT_TRUE(most->rebalance && most->open_default && most->batch);
  EXPECT_STREQ(most->id_file, "ids");
}

// Unlike --update, these two forms accept --shards, and --diff takes --pin-dir with it.
TEST(ParseArguments, TheDiffAndTheRepairReadAShardedTree) {
  auto repair = parsed({"--repair", "--summary", "--shards", "2", "eth0", "1", "2", "a.cfg"});
  ASSERT_TRUE(repair);
  EXPECT_TRUE(repair->repair && repair->summary);
  EXPECT_EQ(repair->shards, 2u);
  auto diff = parsed({"--diff", "--shards", "4", "--pin-dir", "/run/bpf", "--hashed",
                      "--upload-ifb", "eth0", "1", "2", "a.cfg"});
  ASSERT_TRUE(diff);
  EXPECT_TRUE(diff->diff && diff->hashed && diff->upload_ifb);
  EXPECT_EQ(diff->shards, 4u);
  EXPECT_STREQ(diff->pin_dir, "/run/bpf");
}
