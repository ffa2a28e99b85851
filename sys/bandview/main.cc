// bandview: polls the traffic classes of one device three times a second
// and redraws their rates once a second.
#include "collect.h"
#include "display.h"
#include "lists.h"
#include "loop.h"
#include "options.h"
#include "reader.h"

int main(int argc, char **argv) {
  block_termination_signals();
  parse_args(argc, argv);
  init_classes_list();
  // A configuration error has been printed; the monitor goes on with what
  // was read before it.
  read_cfg(cfg_file.c_str());
  if (kbytes) {
    do_it_in_kbytes();
  }
  index_classes_list();
  return run_monitor();
}
