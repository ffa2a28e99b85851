/*
 * Holds the help and usage texts and turns argv into an import_command. A first pass looks only
 * for --help and --version; a second takes the options and the one path in any order; the rules
 * between options are checked last, when all of them are known. Nothing is opened or printed here:
 * a mistake comes back as form::wrong with its text in `problem`.
 */
#include "command_line.h"

#include <string_view>

#include "rate.h"

const char *const import_usage =
    "usage: bandimport [--nodes FILE | --class-rate MBPS [--class-ceil MBPS]] "
    "[--default-rate MBPS] [--name-with-id] [--ids] [--sqm] [--verbose] <csv_file>\n"
    "       bandimport --export <cfg_file>";

const char *const import_help =
    "Usage: bandimport [options] <csv_file>\n"
    "       bandimport --export <cfg_file>\n"
    "Write a bandshape configuration (see bandshape.conf(5)) on standard output\n"
    "from a subscriber list: a device list with the columns Circuit ID, Circuit\n"
    "Name, Parent Node, IPv4, IPv6, Download Min Mbps, Upload Min Mbps, Download\n"
    "Max Mbps and Upload Max Mbps (other columns ignored; the devices of a circuit\n"
    "become one client), or a client list with the columns name, class, download\n"
    "rate, download ceil, upload rate, upload ceil and addresses (kbit/s).\n"
    "With --export, the reverse: the clients of a configuration as a device list\n"
    "on standard output, one row per circuit. A path of - reads standard input.\n"
    "\n"
    "  --nodes FILE         the classes' rates: a CSV with the columns Node,\n"
    "                       Download Min Mbps and Download Max Mbps, or a JSON\n"
    "                       object of nodes with those rates\n"
    "  --class-rate MBPS    without --nodes, every class's bandwidth (otherwise\n"
    "                       the sum of its clients')\n"
    "  --class-ceil MBPS    with --class-rate, every class's limit (default: the rate)\n"
    "  --default-rate MBPS  the default class's bandwidth (default 10)\n"
    "  --name-with-id       name each client NAME-ID, for lists that repeat names\n"
    "  --ids                write each circuit id as the client's id, so that it\n"
    "                       keeps its class id (a plain decimal up to 65534,\n"
    "                       above the ids the classes take)\n"
    "  --sqm                write the sqm column as the client's que (fq_codel,\n"
    "                       cake diffserv4, ...; none or empty: the fifo)\n"
    "  --verbose            note each name written otherwise than the list has it\n"
    "  --export             write the configuration <cfg_file> back as a device list\n"
    "  --help               show this help and exit\n"
    "  --version            show the version and exit\n"
    "\n"
    "Exit status: 0 when the configuration was written; 1 when the list has\n"
    "errors (each named FILE:LINE:COLUMN on standard error, nothing written);\n"
    "2 for a wrong command line, a file that cannot be read or an output that\n"
    "cannot be written.\n";

namespace {

// Not a number and too large are both plain false here, and `kbit` is then left as it was.
bool mbps(const char *text, int &kbit) {
  const rate_reading r = read_rate(text, mbps_places);
  if (r.verdict != rate_verdict::ok) return false;
  kbit = r.kbit;
  return true;
}

}  // namespace

import_command parse_command_line(int argc, char **argv) {
  import_command c;
  import_request &r = c.request;
  // Replaces whatever form was set before, so an error after --export is still form::wrong.
  auto wrong = [&](std::string problem) {
    c.what = import_command::form::wrong;
    c.problem = std::move(problem);
    return c;
  };
  bool have_path = false, other_option = false;
  // Looks at every argument before any is judged, so help is shown even beside a wrong option, or
  // where "--help" stands as the value of another option.
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    // The comma expression sets the form first and then returns the whole command.
    if (a == "--help") return c.what = import_command::form::help, c;
    if (a == "--version") return c.what = import_command::form::version, c;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const bool takes_value =
        a == "--nodes" || a == "--class-rate" || a == "--class-ceil" || a == "--default-rate";
    // This test is what lets the branches below use argv[++i] without a check of their own, so a
    // new option with a value must join the list above. The next argument is taken whatever it
    // looks like: in "--nodes --sqm" the file is "--sqm".
    if (takes_value && i + 1 >= argc) return wrong(std::string(a) + " needs a value");
    if (a == "--export") {
      c.what = import_command::form::export_devices;
      continue;
    }
    // Only noted here and judged after the loop, so that --export refuses other options whether
    // they come before or after it. A lone "-" is a path and not an option.
    if (a.size() > 1 && a[0] == '-') other_option = true;
    if (a == "--nodes") {
      c.nodes_path = argv[++i];
    } else if (a == "--class-rate" || a == "--class-ceil" || a == "--default-rate") {
      int kbit = 0;
      if (!mbps(argv[++i], kbit)) {
        // `i` has already moved on, so argv[i] is the value and `a` still the option.
        return wrong(std::string(a) + " takes a number of Mbps, not \"" + argv[i] + "\"");
      }
      // The same floor as least_rate in circuits.h: 7 kbit/s divided by 8 would reach tc as 0.
      if (kbit < 8) return wrong(std::string(a) + " " + argv[i] + " is below 0.008 Mbps");
      if (a == "--class-rate")
        r.tree.class_bandwidth = kbit;
      else if (a == "--class-ceil")
        r.tree.class_limit = kbit;
      else
        r.tree.default_bandwidth = kbit;
    } else if (a == "--name-with-id") {
      r.tree.name_with_id = true;
    } else if (a == "--ids") {
      // The tree and the writer have separate options. id_statement asks only the writer's flag,
      // so setting one of the two would leave the stages at odds; the same holds for --sqm below.
      r.tree.ids = r.writer.ids = true;
    } else if (a == "--sqm") {
      r.tree.sqm = r.writer.sqm = true;
    } else if (a == "--verbose") {
      r.verbose = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return wrong("unknown option " + std::string(a));
    } else if (have_path) {
      return wrong("more than one csv_file");
    } else {
      c.csv_path = std::string(a);
      have_path = true;
    }
  }
  // An export ends here, before the checks on class rates, which concern only an import.
  if (c.what == import_command::form::export_devices) {
    if (other_option) return wrong("--export takes a configuration and no other option");
    if (!have_path) return wrong("no cfg_file to export");
    r.csv_name = c.csv_path == "-" ? "<stdin>" : c.csv_path;
    return c;
  }
  if (!have_path) return wrong("no csv_file");
  if (!c.nodes_path.empty() && (r.tree.class_bandwidth || r.tree.class_limit)) {
    return wrong("--nodes gives the classes' rates: --class-rate and --class-ceil go without it");
  }
  // Has to come before the comparison below, which reads *class_bandwidth and may do so only when
  // it holds a value.
  if (r.tree.class_limit && !r.tree.class_bandwidth)
    return wrong("--class-ceil needs --class-rate");
  // An equal ceiling passes: a rate of 10 with a ceiling of 10 is accepted, with a ceiling of 9 it
  // is not.
  if (r.tree.class_limit && *r.tree.class_limit < *r.tree.class_bandwidth) {
    return wrong("--class-ceil is below --class-rate");
  }
  r.csv_name = c.csv_path == "-" ? "<stdin>" : c.csv_path;
  r.nodes_name = c.nodes_path;
  return c;
}
