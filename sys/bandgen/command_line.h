// bandgen's command line: <device> <root_class_rate> <root_class_limit>
// <cfg_file>, optionally preceded by --batch, --hashed, --upload-ifb and
// --open-default, --control, --upload-default and --upload-classes (those
// two with --upload-ifb), --shards K, --pin-dir DIR and --rebalance (those
// two with --shards; in any order, each once), or by --update <old_cfg>,
// --diff or --repair (then --hashed, --upload-ifb, --control,
// --upload-default and --upload-classes only, and
// --summary with --update or --repair), any of these optionally preceded
// by --ids <id_file>; or --ids [<id_file>] <cfg_file>; or --help, or
// --version.
#pragma once

#include <optional>
#include <string>

struct gen_arguments {
  // What was asked for: --help or --version (the first of them, wherever it
  // stands) rather than a script.
  enum class request { shape, help, version };
  request what = request::shape;
  bool batch = false;
  bool hashed = false;
  // --upload-ifb: upload limits shaped on an IFB device, not policed.
  bool upload_ifb = false;
  // --open-default: plan_arguments::open_default.
  bool open_default = false;
  // --upload-default (with --upload-ifb): plan_arguments::upload_default.
  bool upload_default = false;
  // --control: plan_arguments::control.
  bool control = false;
  // --upload-classes (with --upload-ifb): plan_arguments::upload_classes.
  bool upload_classes = false;
  const char *dev = nullptr;
  unsigned int root_class_rate = 0;
  unsigned int root_class_limit = 0;
  const char *cfg_file = nullptr;
  // The two rates as written, for the warnings.
  const char *rate_text = nullptr;
  const char *limit_text = nullptr;
  // --update <old_cfg>: the batch from the tree of this configuration.
  const char *update_from = nullptr;
  // --diff: what differs between the device's tree and the file's;
  // --repair: the batch that turns the one into the other.
  bool diff = false;
  bool repair = false;
  // --summary: with --update or --repair, what the batch touches on
  // standard error (update_summary.h).
  bool summary = false;
  // --ids <cfg_file>: the class id of every class and client.
  bool ids = false;
  // --shards K: the tree split over K HTBs under mq (shards.h); 0 for one.
  unsigned int shards = 0;
  // --pin-dir DIR: where bandsteer pinned the steering program.
  const char *pin_dir = nullptr;
  // --rebalance (with --shards): the shards balanced anew, not kept from
  // the id file.
  bool rebalance = false;
  // --ids <id_file>: the class ids kept in this file (id_assignment.h).
  const char *id_file = nullptr;
  // --tree FILE: with --repair, the kernel's tree as read is kept there;
  // with --diff, it is read from there, and --touched BATCH names the
  // parts read again from the kernel (the lines run since).
  const char *tree_file = nullptr;
  const char *touched_file = nullptr;
};

// Empty when the arguments fit neither form; the caller prints the usage.
std::optional<gen_arguments> parse_arguments(int argc, char **argv);

// The usage line on standard output, with the name the program was run by.
void print_usage(const char *program);
// The --help text and the --version line, on standard output.
void print_help();
void print_version();

// A root rate argument read as atoi reads it, then taken as unsigned 32-bit
// (-8 becomes 4294967288).
unsigned int root_rate_argument(const char *text);

// The warning line (with its newline) for a rate argument that is not a
// plain decimal number, saying what it was read as; empty for a plain one.
// `what` names the argument.
std::string rate_warning(const char *what, const char *text);

// The warnings for both rate arguments, in command-line order.
std::string rate_warnings(const gen_arguments &args);
