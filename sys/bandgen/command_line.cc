#include "command_line.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "device.h"
#include "format.h"
#include "number.h"
#include "shards.h"

namespace {

constexpr const char *usage_format =
    "Usage: %s <device> <root_class_rate> <root_class_limit> <cfg_file>\n";
constexpr const char *batch_option = "--batch";
constexpr const char *upload_ifb_option = "--upload-ifb";
constexpr const char *open_default_option = "--open-default";
constexpr const char *help_option = "--help";
constexpr const char *version_option = "--version";
// The macro must expand to a string literal.
constexpr const char *version = BANDSHAPE_VERSION;

constexpr const char *help_text =
    "Usage: bandgen <device> <root_class_rate> <root_class_limit> <cfg_file>\n"
    "   or: bandgen [--batch] [--hashed] [--upload-ifb] [--open-default] <device> "
    "<root_class_rate> <root_class_limit> <cfg_file>\n"
    "   or: bandgen --update <old_cfg> [--hashed] [--upload-ifb] <device> <root_class_rate> "
    "<root_class_limit> <cfg_file>\n"
    "   or: bandgen --ids <cfg_file>\n"
    "Write the tc commands that build the HTB tree of <cfg_file> on <device>: a\n"
    "shell script on standard output, or with --batch a file for tc -batch.\n"
    "Nothing is run.\n"
    "\n"
    "  <device>            network device: 1 to 15 letters, digits, '.', '_', '-',\n"
    "                      '+' or '@', not beginning with '-'\n"
    "  <root_class_rate>   guaranteed rate of the root class, in kbit/s\n"
    "  <root_class_limit>  ceiling of the root class, in kbit/s\n"
    "  <cfg_file>          the configuration (see bandshape.conf(5))\n"
    "\n"
    "  --batch             write a tc batch file instead of a script\n"
    "  --hashed            lay the filters out in u32 hash tables\n"
    "  --upload-ifb        shape upload limits on an IFB device instead of policing\n"
    "  --open-default      make the default class with the root class's rates and\n"
    "                      give it its own by the last command, so that traffic\n"
    "                      is not held to them while the tree is being built\n"
    "  --update <old_cfg>  a tc batch that turns the tree of <old_cfg> into this one\n"
    "  --ids <cfg_file>    print the class id of every class and client, with its line\n"
    "  --help              show this help and exit\n"
    "  --version           show the version and exit\n"
    "\n"
    "Exit status: 0 when the output was written; 1 for a wrong argument count,\n"
    "an unusable device name, too many classes, a configuration error, a\n"
    "configuration path that cannot be opened or a write error; 2 when the\n"
    "configuration cannot be read at all.\n";
constexpr const char *rate_warning_format =
    "bandgen: warning: %s \"%s\" is not a plain decimal number; read as %u kbit/s\n";

constexpr const char *update_option = "--update";
constexpr const char *ids_option = "--ids";
constexpr const char *hashed_option = "--hashed";
// --diff and --repair are told in bandgen(8); the help text stays as
// tests/data/bandgen/help.out pins it.
constexpr const char *diff_option = "--diff";
constexpr const char *repair_option = "--repair";
constexpr const char *summary_option = "--summary";
// Told in bandgen(8) too, and taken by --update, --diff and --repair.
constexpr const char *upload_default_option = "--upload-default";
constexpr const char *control_option = "--control";
constexpr const char *upload_classes_option = "--upload-classes";
// --shards K and --pin-dir DIR are told in bandgen(8) likewise.
constexpr const char *shards_option = "--shards";
constexpr const char *pin_dir_option = "--pin-dir";
// --tree FILE and --touched BATCH, told in bandgen(8): what bandshape-apply
// hands from its repair to its check.
constexpr const char *tree_option = "--tree";
constexpr const char *touched_option = "--touched";
constexpr const char *rebalance_option = "--rebalance";

// Takes the option at argv[i] that has a value, and its value; false for
// another word, a repeat or a value out of range.
bool take_valued_option(char **argv, int &i, int end, gen_arguments &args) {
  for (const auto &[name, value] : {std::pair{tree_option, &args.tree_file},
                                    std::pair{touched_option, &args.touched_file}}) {
    if (std::strcmp(argv[i], name) != 0) continue;
    if (i + 1 >= end || *value) return false;
    *value = argv[++i];
    return true;
  }
  const bool shards = std::strcmp(argv[i], shards_option) == 0;
  if (!shards && std::strcmp(argv[i], pin_dir_option) != 0) return false;
  if (i + 1 >= end) return false;
  const char *value = argv[++i];
  if (!shards) {
    if (args.pin_dir || value[0] != '/') return false;
    args.pin_dir = value;
    return true;
  }
  if (args.shards || !plain_decimal(value)) return false;
  const int k = c_atoi(value);
  if (k < 1 || k > static_cast<int>(max_shards)) return false;
  args.shards = static_cast<unsigned int>(k);
  return true;
}

// Sets the option `word` names; false for any other word or a repeat.
bool take_option(const char *word, gen_arguments &args) {
  bool *flag = nullptr;
  if (std::strcmp(word, batch_option) == 0)
    flag = &args.batch;
  else if (std::strcmp(word, hashed_option) == 0)
    flag = &args.hashed;
  else if (std::strcmp(word, upload_ifb_option) == 0)
    flag = &args.upload_ifb;
  else if (std::strcmp(word, open_default_option) == 0)
    flag = &args.open_default;
  else if (std::strcmp(word, diff_option) == 0)
    flag = &args.diff;
  else if (std::strcmp(word, repair_option) == 0)
    flag = &args.repair;
  else if (std::strcmp(word, summary_option) == 0)
    flag = &args.summary;
  else if (std::strcmp(word, upload_default_option) == 0)
    flag = &args.upload_default;
  else if (std::strcmp(word, control_option) == 0)
    flag = &args.control;
  else if (std::strcmp(word, upload_classes_option) == 0)
    flag = &args.upload_classes;
  else if (std::strcmp(word, rebalance_option) == 0)
    flag = &args.rebalance;
  if (!flag || *flag) return false;
  *flag = true;
  return true;
}

std::optional<gen_arguments> parse_words(int argc, char **argv) {
  gen_arguments args;
  // No argument is ever a device or a file called --help or --version.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], help_option) == 0) {
      args.what = gen_arguments::request::help;
      return args;
    }
    if (std::strcmp(argv[i], version_option) == 0) {
      args.what = gen_arguments::request::version;
      return args;
    }
  }
  // --update <old_cfg> leads and the rest is read as without it; its
  // output is always a batch, so --batch does not go with it, nor
  // --open-default: an update leaves the default class as it is.
  if (argc >= 7 && std::strcmp(argv[1], update_option) == 0) {
    std::optional<gen_arguments> rest = parse_words(argc - 2, argv + 2);
    // An update reads and writes a tree of one HTB: not a sharded one.
    if (!rest || rest->batch || rest->open_default || rest->update_from || rest->ids ||
        rest->shards)
      return std::nullopt;
    rest->update_from = argv[2];
    return rest;
  }
  if (argc == 3 && std::strcmp(argv[1], ids_option) == 0) {
    args.ids = true;
    args.dev = "-";
    args.cfg_file = argv[2];
    return args;
  }
  if (argc == 4 && std::strcmp(argv[1], ids_option) == 0) {
    args.ids = true;
    args.dev = "-";
    args.id_file = argv[2];
    args.cfg_file = argv[3];
    return args;
  }
  // --ids <id_file> leads any other form.
  if (argc >= 7 && std::strcmp(argv[1], ids_option) == 0) {
    std::optional<gen_arguments> rest = parse_words(argc - 2, argv + 2);
    if (!rest || rest->id_file || rest->ids) return std::nullopt;
    rest->id_file = argv[2];
    return rest;
  }
  // Four words are always the script, whatever the first one says, so that
  // the plain form stays as tests/data/bandgen/office.sh pins it.
  if (argc < 5 || argc > 21) return std::nullopt;
  const int first = argc - 4;
  for (int i = 1; i < first; ++i)
    if (!take_option(argv[i], args) && !take_valued_option(argv, i, first, args))
      return std::nullopt;
  if ((args.pin_dir || args.rebalance) && !args.shards) return std::nullopt;
  args.dev = argv[first];
  args.rate_text = argv[first + 1];
  args.limit_text = argv[first + 2];
  args.root_class_rate = root_rate_argument(args.rate_text);
  args.root_class_limit = root_rate_argument(args.limit_text);
  args.cfg_file = argv[first + 3];
  // Both read the device and write no shaping of their own.
  if ((args.diff || args.repair) && (args.batch || (args.diff && args.repair))) return std::nullopt;
  // A kept tree is written by a repair and read by a comparison alone.
  if (args.tree_file && !args.diff && !args.repair) return std::nullopt;
  if (args.touched_file && (!args.diff || !args.tree_file)) return std::nullopt;
  // They change the IFB's tree only.
  if ((args.upload_default || args.upload_classes) && !args.upload_ifb) return std::nullopt;
  // The control class stands in the one HTB's tree; the shards have none.
  if (args.control && args.shards) return std::nullopt;
  return args;
}

}  // namespace

unsigned int root_rate_argument(const char *text) {
  return static_cast<unsigned int>(c_atoi(text));
}

std::optional<gen_arguments> parse_arguments(int argc, char **argv) {
  std::optional<gen_arguments> args = parse_words(argc, argv);
  // Only an update's batch has a summary.
  if (args && args->summary && !args->repair && !args->update_from) return std::nullopt;
  return args;
}

void print_usage(const char *program) { std::printf(usage_format, program); }

void print_help() { std::fputs(help_text, stdout); }

void print_version() { std::printf("bandgen %s\n", version); }

std::string rate_warning(const char *what, const char *text) {
  if (plain_decimal(text)) return {};
  const std::string shown = printable_text(text);
  const unsigned int value = root_rate_argument(text);
  return format(rate_warning_format, what, shown.c_str(), value);
}

std::string rate_warnings(const gen_arguments &args) {
  return rate_warning("root class rate", args.rate_text) +
         rate_warning("root class limit", args.limit_text);
}
