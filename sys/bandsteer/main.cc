// bandsteer: the steering program of a sharded tree (bandgen --shards K)
// and its map, pinned where the tree's tc line finds the program.
//   bandsteer load   [--pin-dir DIR] [--ids FILE] <device> <shards> <cfg_file>
//   bandsteer update [--pin-dir DIR] [--ids FILE] <device> <shards> <cfg_file>
// With --ids the classes go to the shards kept in bandgen's id file
// (shard_keep.h), as bandgen --ids FILE --shards K puts them; the file is
// only read.
//   bandsteer show   [--pin-dir DIR] <device>
//   bandsteer remove [--pin-dir DIR] <device>
#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bpf_object.h"
#include "device.h"
#include "id_file.h"
#include "lists.h"
#include "number.h"
#include "reader.h"
#include "shards.h"
#include "steer_map.h"
#include "steer_program.h"

namespace {

constexpr const char *usage_text =
    "Usage: bandsteer load|update [--pin-dir DIR] [--ids FILE] <device> <shards> <cfg_file>\n"
    "   or: bandsteer show|remove [--pin-dir DIR] <device>\n";
constexpr const char *error_format = "bandsteer: %s\n";
constexpr const char *loaded_format = "bandsteer: %s: %zu prefixes over %u shards, pinned in %s\n";
constexpr const char *synced_format =
    "bandsteer: %s: %llu prefixes added, %llu moved, %llu removed, %llu kept\n";
constexpr const char *entry_format = "%s/%u %u\n";
constexpr const char *program_name = "bs_steer";
constexpr const char *map_name = "bs_prefixes";

// The pointers lead into argv and own nothing.
struct request {
  std::string command;
  std::string pin_dir;
  const char *dev = nullptr;
  unsigned int shards = 0;
  const char *cfg = nullptr;
  const char *id_file = nullptr;
};

// False stands for any command line that does not fit, and main then prints the usage.
bool parse(int argc, char **argv, request &r) {
  if (argc < 3) return false;
  r.command = argv[1];
  const bool with_file = r.command == "load" || r.command == "update";
  int i = 2;
  // Takes options in pairs until a word is not one it can accept. `load --ids F eth0 4 tree.cfg`
  // stops at i = 4 with three words left. An option given twice, a pin directory that is not
  // absolute, or --ids with show stops the loop as well; its words then stay in the count, and the
  // test of `rest` refuses the line.
  for (; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--pin-dir") == 0 && r.pin_dir.empty() && argv[i + 1][0] == '/')
      r.pin_dir = argv[i + 1];
    else if (std::strcmp(argv[i], "--ids") == 0 && !r.id_file && with_file)
      r.id_file = argv[i + 1];
    else
      break;
  }
  const int rest = argc - i;
  if (!with_file && !(r.command == "show" || r.command == "remove")) return false;
  if (rest != (with_file ? 3 : 1)) return false;
  r.dev = argv[i];
  // Checked before default_pin_dir makes a path from the name.
  if (!safe_device_name(r.dev)) return false;
  if (r.pin_dir.empty()) r.pin_dir = default_pin_dir(r.dev);
  if (!with_file) return true;
  // The word must be all number before it is converted, and the range is tested while the value is
  // still signed.
  if (!plain_decimal(argv[i + 1])) return false;
  const int k = c_atoi(argv[i + 1]);
  if (k < 1 || k > static_cast<int>(max_shards)) return false;
  r.shards = static_cast<unsigned int>(k);
  r.cfg = argv[i + 2];
  return true;
}

int fail(const std::string &message) {
  std::fprintf(stderr, error_format, message.c_str());
  return 1;
}

// Every directory of `dir` that is not there yet.
bpf_status make_dirs(const std::string &dir) {
  // Starts at 1 to pass over the leading slash. /a/b makes /a, then /a/b, the end of the string
  // counting as a slash. A directory that is already there keeps its mode.
  for (std::size_t at = 1; at <= dir.size(); ++at) {
    if (at < dir.size() && dir[at] != '/') continue;
    const std::string part = dir.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      return "cannot make " + part + ": " + std::strerror(errno);
  }
  return {};
}

// The prefixes of the file, or empty with `error` set.
std::vector<steer_prefix> prefixes_of(const request &r, std::string &error) {
  init_classes_list();
  if (read_cfg(r.cfg) != read_clean) {
    error = std::string("cannot use ") + r.cfg;
    free_classes_list();
    return {};
  }
  id_assignment ids;
  if (r.id_file && !read_id_file(r.id_file, ids, error)) {
    free_classes_list();
    return {};
  }
  // Without --ids the assignment is empty, and no class has a kept shard.
  std::vector<steer_prefix> prefixes = plan_shards(r.shards, &ids.shards()).prefixes;
  free_classes_list();
  return prefixes;
}

// The new map is filled and the program accepted by the kernel before the old pins are touched, so
// a bad file or a refused program leaves them as they were.
int load(const request &r) {
  std::string error;
  const std::vector<steer_prefix> prefixes = prefixes_of(r, error);
  if (!error.empty()) return fail(error);
  bpf_fd map, program;
  if (bpf_status s = create_lpm_map(map_name, sizeof(steer_key), sizeof(std::uint32_t),
                                    steer_map_capacity, map);
      !s.empty())
    return fail(s);
  sync_counts counts;
  if (bpf_status s = sync_map(map, prefixes, counts); !s.empty()) return fail(s);
  // The program is built around the map's descriptor, so the map has to exist and be open here.
  if (bpf_status s = load_sched_cls(program_name, steer_program(map.get(), default_shard), program);
      !s.empty())
    return fail(s);
  if (bpf_status s = make_dirs(r.pin_dir); !s.empty()) return fail(s);
  // The program attached now keeps its map; the new pins replace the old.
  for (const std::string &pin : {program_pin(r.pin_dir), map_pin(r.pin_dir)}) unlink(pin.c_str());
  if (bpf_status s = pin_object(map, map_pin(r.pin_dir)); !s.empty()) return fail(s);
  if (bpf_status s = pin_object(program, program_pin(r.pin_dir)); !s.empty()) return fail(s);
  std::printf(loaded_format, r.dev, prefixes.size(), r.shards, r.pin_dir.c_str());
  return 0;
}

// Changes only the map behind the pin, so a program using that map follows the new prefixes
// without being loaded again. The file is read in full first; one that cannot be used changes
// nothing.
int update(const request &r) {
  std::string error;
  const std::vector<steer_prefix> prefixes = prefixes_of(r, error);
  if (!error.empty()) return fail(error);
  bpf_fd map;
  if (bpf_status s = open_pinned(map_pin(r.pin_dir), map); !s.empty()) return fail(s);
  sync_counts c;
  if (bpf_status s = sync_map(map, prefixes, c); !s.empty()) return fail(s);
  std::printf(synced_format, r.dev, static_cast<unsigned long long>(c.added),
              static_cast<unsigned long long>(c.moved), static_cast<unsigned long long>(c.removed),
              static_cast<unsigned long long>(c.kept));
  return 0;
}

int show(const request &r) {
  bpf_fd map;
  if (bpf_status s = open_pinned(map_pin(r.pin_dir), map); !s.empty()) return fail(s);
  for (const steer_prefix &p : read_map(map)) {
    char text[64];
    const bool v4 = p.len >= 96 && p.addr[10] == 0xff && p.addr[11] == 0xff &&
                    std::all_of(p.addr.begin(), p.addr.begin() + 10, [](auto b) { return !b; });
    if (v4)
      inet_ntop(AF_INET, p.addr.data() + 12, text, sizeof text);
    else
      inet_ntop(AF_INET6, p.addr.data(), text, sizeof text);
    std::printf(entry_format, text, v4 ? p.len - 96 : p.len, p.shard);
  }
  return 0;
}

int remove_pins(const request &r) {
  // A pin that is not there is no failure, so the command can be repeated.
  for (const std::string &pin : {program_pin(r.pin_dir), map_pin(r.pin_dir)})
    if (unlink(pin.c_str()) != 0 && errno != ENOENT)
      return fail("cannot remove " + pin + ": " + std::strerror(errno));
  // rmdir takes only an empty directory, so one that holds anything else stays, and that is not
  // reported.
  rmdir(r.pin_dir.c_str());
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  request r;
  // A command line that does not fit exits with 2, a command that fails with 1.
  if (!parse(argc, argv, r)) {
    std::fputs(usage_text, stderr);
    return 2;
  }
  if (r.command == "load") return load(r);
  if (r.command == "update") return update(r);
  if (r.command == "show") return show(r);
  // parse lets four commands through, so what is left here is remove.
  return remove_pins(r);
}
