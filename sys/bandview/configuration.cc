/*
 * Turns freshly read lists into something the monitor can use (ids, units, index) and swaps in a
 * new reading while it runs. A reload copies the rate histories out by id, empties the index,
 * lists and reader, reads the file, repeats the preparation used at start, then puts back the
 * histories that still match. The stamps, the read count and the last warning live here between
 * calls, so following does nothing until a first preparation has taken the stamps.
 */
#include "configuration.h"

#include <sys/stat.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "class_ids.h"
#include "collect.h"
#include "display.h"
#include "id_file.h"
#include "lists.h"
#include "reader.h"

namespace {

constexpr const char *id_file_format = "bandview: class ids %s\n";
constexpr const char *reread_format = "bandview: read %s again%s\n";
constexpr const char *fits_again_format = "bandview: the kernel's tree fits %s again\n";

// What tells a replaced or rewritten file: its inode, size and time.
struct stamp {
  dev_t dev = 0;
  ino_t ino = 0;
  // No real file has size -1, so the stamp of a missing file differs from that of any existing
  // one, and a file that appears or vanishes counts as a change.
  off_t size = -1;
  timespec mtime{};
  bool operator==(const stamp &o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

stamp stamp_of(const std::string &path) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return {};
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

bool regular(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

stamp config_stamp, ids_stamp;
bool stamped = false;
std::uint64_t reads = 0;
std::string last_misfits;

void take_stamps(const monitor_options &o) {
  config_stamp = stamp_of(o.config_file);
  ids_stamp = stamp_of(o.id_file);
  stamped = true;
}

// The rate history of every entry by its id, with its names.
struct kept_history {
  std::string class_name, client_name;
  _bandview qs;
};

// Copies by value, since the lists are freed before the histories are put back. Clients take their
// class name from `current`, which relies on the walk opening a class before its clients.
std::unordered_map<unsigned int, kept_history> histories() {
  std::unordered_map<unsigned int, kept_history> kept;
  struct walker {
    std::unordered_map<unsigned int, kept_history> &kept;
    const q_class *current = nullptr;
    void open_class(const q_class &q, unsigned int m) {
      current = &q;
      kept[m] = {q.name, {}, q.qs};
    }
    void client(const q_client &c, unsigned int, unsigned int m) {
      kept[m] = {current->name, c.name, c.qs};
    }
    void close_class(const q_class &) {}
  } w{kept};
  walk_numbered(w);
  return kept;
}

void restore(const std::unordered_map<unsigned int, kept_history> &kept) {
  struct walker {
    const std::unordered_map<unsigned int, kept_history> &kept;
    const q_class *current = nullptr;
    void put(_bandview &qs, unsigned int m, const std::string &cls, const std::string &client) {
      const auto k = kept.find(m);
      // The id alone is not enough: if 0x21 passes from one client to another, the names differ
      // and the newcomer keeps its own fresh history.
      if (k != kept.end() && k->second.class_name == cls && k->second.client_name == client)
        qs = k->second.qs;
    }
    void open_class(q_class &q, unsigned int m) {
      current = &q;
      put(q.qs, m, q.name, {});
    }
    void client(q_client &c, unsigned int, unsigned int m) { put(c.qs, m, current->name, c.name); }
    void close_class(q_class &) {}
  } w{kept};
  walk_numbered(w);
}

}  // namespace

bool number_by_ids(const monitor_options &o) {
  if (o.id_file.empty() && !id_assignment::lists_ask_ids()) return true;
  id_assignment ids;
  std::string error;
  if ((!o.id_file.empty() && !read_id_file(o.id_file, ids, error)) || !ids.number_lists(error)) {
    // The format ends the line itself, so one newline already in the message is dropped.
    if (error.ends_with('\n')) error.pop_back();
    std::fprintf(stderr, id_file_format, error.c_str());
    return false;
  }
  return true;
}

// Call once for each reading of the lists: do_it_in_kbytes divides in place, and a second pass
// would turn 800 into 100 and then 12. A failed numbering still gets its index and stamps.
bool prepare_configuration(const monitor_options &o) {
  const bool numbered = number_by_ids(o);
  // The machine-readable outputs are in base units whatever --kbytes says.
  if (o.kbytes && !o.machine_output()) do_it_in_kbytes();
  index_classes_list(o.upload);
  take_stamps(o);
  ++reads;
  return numbered;
}

void follow_configuration(const monitor_options &o) {
  // While the file is absent or not a regular one, the present lists stay in use.
  if (!stamped || !regular(o.config_file)) return;
  if (stamp_of(o.config_file) == config_stamp && stamp_of(o.id_file) == ids_stamp) return;
  const auto kept = histories();
  clear_classes_index();
  free_classes_list();
  reader_reset();
  init_classes_list();
  const bool clean = read_cfg(o.config_file.c_str()) == read_clean;
  prepare_configuration(o);
  restore(kept);
  std::fprintf(stderr, reread_format, o.config_file.c_str(),
               clean ? "" : ", with the errors above");
}

std::uint64_t configuration_reads() { return reads; }

void tell_misfits(const monitor_options &o) {
  std::string now = misfit_warning(misfits());
  if (now == last_misfits) return;
  if (now.empty())
    std::fprintf(stderr, fits_again_format, o.config_file.c_str());
  else
    std::fputs(now.c_str(), stderr);
  // Remembered even when empty, so that the same warning is printed again if it comes back after a
  // good spell.
  last_misfits = std::move(now);
}
