// The generated configurations that the benchmark programs read. `make
// bench` writes them into $BANDSHAPE_BENCH_DATA before it starts the
// programs; run by hand, a program makes the ones it misses with
// gen_config.py from this folder, under /tmp/bandshape-bench.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lists.h"
#include "reader.h"

namespace bench {

inline std::string data_dir() {
  const char *dir = std::getenv("BANDSHAPE_BENCH_DATA");
  return dir && *dir ? dir : "/tmp/bandshape-bench";
}

// The path of the configuration of `clients` clients with `entries` entries
// each, from gen_config.py's defaults otherwise (seed 1). Empty when it
// could not be made.
inline std::string config(int clients, int entries = 2) {
  const std::string dir = data_dir();
  const std::string path =
      dir + "/clients-" + std::to_string(clients) + "-e" + std::to_string(entries) + ".cfg";
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return path;
  std::string here = __FILE__;
  here.erase(here.find_last_of('/') + 1);
  // Written beside and renamed, so that a run cut short leaves no half file
  // for the next run to trust.
  const std::string command = "mkdir -p '" + dir + "' && python3 '" + here +
                              "gen_config.py' --clients " + std::to_string(clients) +
                              " --entries " + std::to_string(entries) + " -o '" + path +
                              ".part' && mv '" + path + ".part' '" + path + "'";
  const int status = std::system(command.c_str());
  if (status != 0 || stat(path.c_str(), &st) != 0) return {};
  return path;
}

// Reads `path` into fresh lists; false when the reader reported an error,
// which would make every figure taken afterwards meaningless.
inline bool load(const std::string &path) {
  reader_reset();
  init_classes_list();
  return !path.empty() && read_cfg(path.c_str()) == 0;
}

inline int count_clients() {
  int n = 0;
  for (const q_class *c = classes_list.get(); c; c = c->next.get())
    for (const q_client *k = c->clients_list.get(); k; k = k->next.get()) ++n;
  return n;
}

}  // namespace bench
