/*
 * Finds out from the names in a header which column holds which value. The names are first brought
 * to one normalised spelling, and a name that occurs twice is refused before anything is looked
 * up. match_columns then tells the layout by its marking columns and has take() fill the
 * column_map from that layout's table; the two functions for nodes look their few names up
 * directly. Failure is a false return with the reason in `problem`.
 */
#include "columns.h"

#include <string_view>

#include "rate.h"

namespace {

struct column_name {
  field what;
  // find() compares byte for byte, so an entry with a capital or a '_' would match no header.
  const char *name;  // as normalised below
  bool required;
};

constexpr column_name device_columns[] = {
    {field::key, "circuit id", true},
    {field::name, "circuit name", true},
    {field::parent, "parent node", true},
    {field::ipv4, "ipv4", true},
    {field::ipv6, "ipv6", true},
    {field::download_min, "download min mbps", true},
    {field::upload_min, "upload min mbps", true},
    {field::download_max, "download max mbps", true},
    {field::upload_max, "upload max mbps", true},
    {field::sqm, "sqm", false},
};

constexpr column_name client_columns[] = {
    {field::key, "name", true},
    {field::parent, "class", true},
    {field::download_min, "download rate", true},
    {field::download_max, "download ceil", true},
    {field::upload_min, "upload rate", true},
    {field::upload_max, "upload ceil", true},
    {field::addresses, "addresses", true},
    {field::id, "id", false},
    {field::sqm, "sqm", false},
};

// Lower case, '_' as a blank, runs of blanks as one, none at the ends.
std::string normalised(std::string_view s) {
  std::string out;
  bool gap = false;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '_') {
      gap = true;
      continue;
    }
    // A separator is only remembered, and written when another character follows; that drops
    // blanks at the end, and the test of `out` drops those at the start. " Download__Min " becomes
    // "download min".
    if (gap && !out.empty()) out += ' ';
    gap = false;
    // Only ASCII letters are changed, whatever the locale; the bytes of UTF-8 letters pass as they
    // are.
    out += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  }
  return out;
}

int find(const std::vector<std::string> &names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<int>(i);
  }
  return -1;
}

// The first name given twice, if any.
std::string repeated(const std::vector<std::string> &names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    // find() gives the first place of a name, so a name found before its own place is a repeat: in
    // a, b, a the third is found at 0. Empty names may repeat.
    if (!names[i].empty() && find(names, names[i]) != static_cast<int>(i)) return names[i];
  }
  return {};
}

template <std::size_t N>
bool take(const std::vector<std::string> &header, const std::vector<std::string> &names,
          const column_name (&table)[N], column_map &out, std::string &problem) {
  // `at` has no initial value of its own, and fields the table does not mention, such as
  // `addresses` in a device list, have to read as absent.
  for (int &at : out.at) at = -1;
  for (const column_name &c : table) {
    const int at = find(names, c.name);
    if (at < 0 && c.required) {
      problem = std::string("no column \"") + c.name + "\" in the header";
      return false;
    }
    out.at[static_cast<int>(c.what)] = at;
    // The header's own spelling is kept, so that messages show the column as the user wrote it.
    if (at >= 0) out.header[static_cast<int>(c.what)] = header[at];
  }
  // The circuit's name is the client's; our layout has one name for both.
  if (out.layout == csv_layout::clients) {
    out.at[static_cast<int>(field::name)] = out.of(field::key);
    out.header[static_cast<int>(field::name)] = out.named(field::key);
  }
  return true;
}

}  // namespace

bool match_columns(const std::vector<std::string> &header, column_map &out, std::string &problem) {
  std::vector<std::string> names;
  for (const std::string &h : header) names.push_back(normalised(h));
  // Compared after normalising, so "Circuit ID" beside "circuit_id" is a repeat. Columns that
  // would be ignored count too.
  if (const std::string twice = repeated(names); !twice.empty()) {
    problem = "the header names the column \"" + twice + "\" twice";
    return false;
  }
  // Tested first: a header that also has "name" and "class" is still a device list.
  if (find(names, "circuit id") >= 0) {
    out.layout = csv_layout::devices;
    out.places = mbps_places;
    return take(header, names, device_columns, out, problem);
  }
  if (find(names, "name") >= 0 && find(names, "class") >= 0) {
    out.layout = csv_layout::clients;
    out.places = kbit_places;
    return take(header, names, client_columns, out, problem);
  }
  problem =
      "the header has neither a \"Circuit ID\" column (a device list) nor \"name\" and \"class\" "
      "columns (a client list)";
  return false;
}

bool match_node_columns(const std::vector<std::string> &header, node_columns &out,
                        std::string &problem) {
  std::vector<std::string> names;
  for (const std::string &h : header) names.push_back(normalised(h));
  if (const std::string twice = repeated(names); !twice.empty()) {
    problem = "the header names the column \"" + twice + "\" twice";
    return false;
  }
  // In order of preference: the first name found stays, so a CSV with both "Node" and "Name" uses
  // "Node". This relies on `out.name` coming in as -1.
  for (const char *n : {"node", "parent node", "name"}) {
    if (out.name < 0) out.name = find(names, n);
  }
  out.download_min = find(names, "download min mbps");
  out.download_max = find(names, "download max mbps");
  if (out.name < 0)
    problem = "no column \"Node\" in the header";
  else if (out.download_min < 0)
    problem = "no column \"Download Min Mbps\" in the header";
  else if (out.download_max < 0)
    problem = "no column \"Download Max Mbps\" in the header";
  // An empty `problem` is the sign of success, so the caller has to pass it in empty.
  return problem.empty();
}

bool match_rate_members(const std::vector<std::string> &members, node_columns &out,
                        std::string &problem) {
  std::vector<std::string> names;
  for (const std::string &m : members) names.push_back(normalised(m));
  if (const std::string twice = repeated(names); !twice.empty()) {
    problem = "\"" + twice + "\" is given twice";
    return false;
  }
  // `out.name` is left alone, since the members of a node do not include its name.
  out.download_min = find(names, "download min mbps");
  out.download_max = find(names, "download max mbps");
  if (out.download_min < 0)
    problem = "no \"Download Min Mbps\"";
  else if (out.download_max < 0)
    problem = "no \"Download Max Mbps\"";
  return problem.empty();
}
