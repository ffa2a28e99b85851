/*
 * Turns the arguments of a check into an audit_request. The last argument is the configuration
 * file, and the ones from argv[2] up to it are options, read left to right. The first mistake
 * fills r.problem, which ends the loop, so the caller must look at problem before it uses the
 * rest.
 */
#include <string_view>

#include "command_line.h"
#include "format.h"
#include "shards.h"

namespace {

// A rate in kbit/s as bandgen's root arguments take it: plain digits.
bool rate_value(std::string_view text, long long &value) {
  // Ten digits reach 9999999999, so the sum below cannot overflow; the last line then holds the
  // value to 32 bits.
  if (text.empty() || text.size() > 10) {
    return false;
  }
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
    value = value * 10 + (c - '0');
  }
  return value <= 4294967295LL;
}

}  // namespace

audit_request parse_check_command_line(int argc, char *const *argv) {
  audit_request r;
  r.what = audit_request::form::check;
  r.cfg_file = r.check.cfg_file = argv[argc - 1];
  const std::string_view last = argv[argc - 1];
  // A file name spelt like an option is taken for a misplaced option.
  if (last == "--strict" || last == "--shards" || last == "--ids" || last.starts_with("--rate") ||
      last.starts_with("--limit")) {
    r.problem = "the configuration file comes last";
  }
  for (int i = 2; i < argc - 1 && r.problem.empty(); ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--strict") {
      r.check.strict = true;
      continue;
    }
    if (arg == "--ids") {
      // argv[argc - 1] is the file, so a value must stand before it; a second --ids is refused
      // too.
      if (i + 1 < argc - 1 && !r.check.id_file) {
        r.check.id_file = argv[++i];
      } else {
        r.problem = "--ids wants the file of bandgen --ids";
      }
      continue;
    }
    if (arg == "--shards") {
      long long k = 0;
      if (i + 1 < argc - 1 && rate_value(argv[i + 1], k) && k >= 1 && k <= max_shards) {
        r.check.shards = static_cast<unsigned int>(k);
        ++i;
      } else {
        r.problem = format("--shards wants a count from 1 to %u", max_shards);
      }
      continue;
    }
    std::optional<long long> *into = nullptr;
    std::string_view name, value;
    for (auto [option, field] : {std::pair{std::string_view("--rate"), &r.check.limits.rate},
                                 std::pair{std::string_view("--limit"), &r.check.limits.limit}}) {
      if (arg == option) {
        into = field, name = option;
        // Without a value the empty text stays, rate_value refuses it and the message leaves out
        // ", not".
        if (i + 1 < argc - 1) {
          value = argv[++i];
        }
      } else if (arg.starts_with(option) && arg.size() > option.size() &&
                 arg[option.size()] == '=') {
        into = field, name = option, value = arg.substr(option.size() + 1);
      }
      if (into) {
        break;
      }
    }
    long long n = 0;
    if (!into) {
      r.problem = "unknown option '" + std::string(arg) + "'";
    } else if (!rate_value(value, n)) {
      r.problem = std::string(name) + " wants a rate in kbit/s" +
                  (value.empty() ? std::string() : ", not '" + std::string(value) + "'");
    } else {
      *into = n;
    }
  }
  return r;
}
