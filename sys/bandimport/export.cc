#include "export.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "address.h"
#include "cell_text.h"
#include "format.h"
#include "lists.h"
#include "names.h"
#include "problems.h"
#include "rate.h"
#include "reader.h"
#include "sqm.h"

namespace {

// The device list's columns, in the order billing exports them; the sqm
// column only for a configuration with a client queue of its own, so that
// a list without one comes back in the columns it had.
constexpr const char *header =
    "Circuit ID,Circuit Name,Device ID,Device Name,Parent Node,MAC,IPv4,IPv6,Download Min Mbps,"
    "Upload Min Mbps,Download Max Mbps,Upload Max Mbps,Comment";
constexpr const char *sqm_header = ",sqm";
constexpr const char *row = "%s,%s,,,%s,,%s,%s,%s,%s,%s,%s,";
constexpr const char *sqm_cell_format = ",%s";
constexpr std::string_view upload_min_word = "min ";

// The reader hands its messages to a plain function: this is where the
// current export keeps them.
problems *reader_said = nullptr;
const std::string *reader_file = nullptr;

void keep_message(const char *message, int line) {
  std::string_view text = trimmed(message);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  reader_said->add(*reader_file, line, 0, "the configuration reader stops: " + std::string(text));
}

[[noreturn]] void throw_fatal(const char *message) { throw std::runtime_error(message); }

// The reader's hooks for one read, and its lists emptied afterwards.
class reading {
 public:
  reading(const std::string &file, problems &out)
      : messages_(set_reader_message_handler(keep_message)),
        fatal_(set_reader_fatal_handler(throw_fatal)) {
    reader_said = &out;
    reader_file = &file;
    reader_reset();
    init_classes_list();
  }
  ~reading() {
    set_reader_message_handler(messages_);
    set_reader_fatal_handler(fatal_);
    reader_reset();
    reader_said = nullptr;
    reader_file = nullptr;
  }
  reading(const reading &) = delete;
  reading &operator=(const reading &) = delete;

 private:
  reader_message_handler messages_;
  reader_fatal_handler fatal_;
};

// The file's lines, from 1 (index 0 stays empty).
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines(1);
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The text of a line that is a // comment alone, after "// ".
std::optional<std::string_view> comment_line(const std::vector<std::string_view> &lines, int at) {
  if (at < 1 || at >= static_cast<int>(lines.size())) return std::nullopt;
  // Blanks after the text belong to it: a name may end with one.
  std::string_view line = lines[at];
  line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
  if (line.substr(0, 2) != "//") return std::nullopt;
  line.remove_prefix(2);
  if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  return line;
}

struct circuit_names {
  std::string id, name;
};

// The comment "ID: NAME" (or "NAME", when the id is the name) before the
// client, if it is the one its name was made of; a name may hold ": ", so
// each split is tried until one makes the client's name.
circuit_names names_of(const q_client &c, const std::vector<std::string_view> &lines) {
  if (const auto text = comment_line(lines, c.line - 1)) {
    for (std::size_t at = text->find(": "); at != std::string_view::npos;
         at = text->find(": ", at + 1)) {
      std::string id = comment_cell(text->substr(0, at));
      std::string name = comment_cell(text->substr(at + 2));
      const std::string made = reworded_name(name);
      if (made == c.name || made + "-" + reworded_name(id) == c.name) return {id, name};
    }
    std::string name = comment_cell(*text);
    if (reworded_name(name) == c.name) return {name, name};
  }
  return {c.name, c.name};
}

std::string node_of(const q_class &k, const std::vector<std::string_view> &lines) {
  if (const auto text = comment_line(lines, k.line - 1)) {
    std::string node = comment_cell(*text);
    if (reworded_name(node) == k.name) return node;
  }
  return k.name;
}

// "upload N; // min M" among the client's lines [from, to).
std::optional<int> upload_min_of(const std::vector<std::string_view> &lines, int from, int to) {
  to = std::min(to, static_cast<int>(lines.size()));
  for (int at = std::max(from, 1); at < to; ++at) {
    const std::string_view line = trimmed(lines[at]);
    const std::size_t comment = line.find("//");
    if (comment == std::string_view::npos || line.size() < 6 ||
        strncasecmp(line.data(), "upload", 6) != 0) {
      continue;
    }
    const std::string_view text = trimmed(line.substr(comment + 2));
    if (text.substr(0, upload_min_word.size()) != upload_min_word) continue;
    const rate_reading r = read_rate(text.substr(upload_min_word.size()), kbit_places);
    if (r.verdict == rate_verdict::ok) return r.kbit;
  }
  return std::nullopt;
}

// RFC 4180: a cell with a comma, a quote or a line end goes in quotes,
// its quotes doubled.
std::string cell(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

// An address alone for one host, as billing lists write it.
std::string address_text(const prefix &p) {
  std::string text = p.text();
  const bool host = p.length == (p.kind == family::ipv4 ? 32 : 128);
  return host ? text.substr(0, text.rfind('/')) : text;
}

class exporter {
 public:
  exporter(const std::string &file, const std::vector<std::string_view> &lines, problems &out)
      : file_(file), lines_(lines), out_(out) {}

  void client(const q_client &c, const std::string &node, int next_line);
  // The rows gathered, with the sqm column when a client has a queue.
  std::string csv() const;

 private:
  void fault(const q_client &c, const std::string &why) {
    out_.add(file_, c.line, 0, format("client %s %s", c.name.c_str(), why.c_str()));
  }
  bool addresses(const q_client &c, std::string &v4, std::string &v6);

  const std::string &file_;
  const std::vector<std::string_view> &lines_;
  problems &out_;
  std::unordered_map<std::string, int> ids_;  // circuit id -> line
  // Each row but its sqm cell, and that cell apart, for the column that
  // only the last client may turn out to need.
  std::vector<std::string> rows_, sqm_;
  bool any_sqm_ = false;
};

std::string exporter::csv() const {
  std::string out = header;
  if (any_sqm_) out += sqm_header;
  out += '\n';
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    out += rows_[i];
    if (any_sqm_) out += format(sqm_cell_format, cell(sqm_[i]).c_str());
    out += '\n';
  }
  return out;
}

bool exporter::addresses(const q_client &c, std::string &v4, std::string &v6) {
  std::vector<prefix> all;
  bool ok = true;
  for (const std::string &entry : c.dst) {
    // The scanner keeps the blanks it allows around an IPv6 entry's '/';
    // whatever follows a blank after that is ports.
    std::string plain(trimmed(entry));
    if (const std::size_t slash = plain.find('/'); slash != std::string::npos) {
      plain = std::string(trimmed(std::string_view(plain).substr(0, slash))) + "/" +
              std::string(trimmed(std::string_view(plain).substr(slash + 1)));
    }
    const bool ports = plain.find_first_of(" \t,") != std::string::npos;
    const std::vector<prefix_reading> read =
        ports ? std::vector<prefix_reading>{} : read_prefixes(plain, cell_families::both);
    if (read.size() != 1 || !read[0].ok) {
      fault(c, format("has the entry %s, which a device list cannot hold (%s%s)",
                      quoted(entry).c_str(), read.size() == 1 ? "the address " : "",
                      read.size() == 1 ? read[0].problem.c_str() : "it has ports"));
      ok = false;
      continue;
    }
    all.push_back(read[0].value);
  }
  std::sort(all.begin(), all.end());
  for (const prefix &p : all) {
    std::string &into = p.kind == family::ipv4 ? v4 : v6;
    if (!into.empty()) into += ", ";
    into += address_text(p);
  }
  return ok;
}

void exporter::client(const q_client &c, const std::string &node, int next_line) {
  bool ok = true;
  if (c.src_nr > 0) {
    fault(c, "has src entries, which a device list cannot hold");
    ok = false;
  }
  if (c.mark > 0) {
    fault(c, "has a mark, which a device list cannot hold");
    ok = false;
  }
  if (c.dst_nr == 0) {
    fault(c, "has no dst entry: a device list's circuit needs an address");
    ok = false;
  }
  if (c.upload == 0) {
    fault(c, "has no upload: a device list's circuit needs its Upload Max Mbps");
    ok = false;
  }
  const int upload_min = upload_min_of(lines_, c.line, next_line).value_or(c.upload);
  if (upload_min > c.upload) {
    fault(c, format("has an upload min of %d kbit/s, above its upload %d", upload_min, c.upload));
    ok = false;
  }
  std::string v4, v6;
  ok &= addresses(c, v4, v6);
  circuit_names names = names_of(c, lines_);
  // The id the client asks for is the circuit id --ids carried into it.
  if (c.id >= 0) names.id = std::to_string(c.id);
  if (auto [it, fresh] = ids_.try_emplace(names.id, c.line); !fresh) {
    fault(c, format("is circuit %s, as the client of line %d is", quoted(names.id).c_str(),
                    it->second));
    ok = false;
  }
  if (!ok) return;
  rows_.push_back(format(row, cell(names.id).c_str(), cell(names.name).c_str(), cell(node).c_str(),
                         cell(v4).c_str(), cell(v6).c_str(), mbps_text(c.bandwidth).c_str(),
                         mbps_text(upload_min).c_str(), mbps_text(c.limit).c_str(),
                         mbps_text(c.upload).c_str()));
  sqm_.push_back(sqm_cell(c.que, c.limit));
  any_sqm_ |= !sqm_.back().empty();
}

}  // namespace

export_result export_devices(const std::string &file, const std::string &text) {
  export_result result;
  problems faults;
  const std::vector<std::string_view> lines = lines_of(text);
  std::string csv;
  try {
    reading scope(file, faults);
    if (!text.empty()) {
      std::unique_ptr<FILE, int (*)(FILE *)> in(
          fmemopen(const_cast<char *>(text.data()), text.size(), "r"), fclose);
      if (!in) {
        faults.add(file, 0, 0, "cannot be read from memory");
      } else if (read_cfg_stream(in.get(), file.c_str()) != read_clean && faults.empty()) {
        faults.add(file, 0, 0, "the configuration reader stops");
      }
    }
    if (faults.empty()) {
      exporter e(file, lines, faults);
      for (const q_class *k = classes_list.get(); k; k = k->next.get()) {
        const std::string node = node_of(*k, lines);
        const int class_end = k->next ? k->next->line : static_cast<int>(lines.size());
        for (const q_client *c = k->clients_list.get(); c; c = c->next.get()) {
          e.client(*c, node, c->next ? c->next->line : class_end);
        }
      }
      csv = e.csv();
    }
  } catch (const std::runtime_error &e) {
    faults.add(file, 0, 0, e.what());
  }
  result.errors = faults.size();
  if (!faults.empty()) {
    result.messages = faults.text();
    return result;
  }
  result.ok = true;
  result.csv = std::move(csv);
  return result;
}
