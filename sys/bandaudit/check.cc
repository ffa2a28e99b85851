#include "check.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "check_support.h"
#include "format.h"
#include "id_assignment.h"
#include "id_file.h"
#include "reader.h"
#include "source_lines.h"

namespace {

constexpr const char *id_file_format = "class ids %s";

struct file_closer {
  void operator()(FILE *f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

// The reader's error, kept instead of printed.
struct reader_error {
  bool seen = false;
  std::string message;
  int line = 0;
};
// Shared state because the message hook takes no context argument; check_cfg clears it before each
// read.
reader_error last_error;

void keep_message(const char *message, int line) {
  // A file cut off inside a record is reported by report_open_records,
  // which names every record left open, not the innermost alone.
  if (last_error.seen || std::strstr(message, " (Unterminated ") != nullptr) {
    // Only the first error is kept, so later messages cannot replace the place where reading first
    // went wrong.
    return;
  }
  last_error = {true, message, line};
}

struct unreadable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The exception unwinds out of the reader into check_cfg, which turns it into status 2.
[[noreturn]] void throw_fatal(const char *message) { throw unreadable(message); }

// The reader's hooks for one read: tokens recorded, messages kept, fatal
// conditions thrown; the reader's own ways back afterwards.
class reading {
 public:
  // Installing each hook returns the one it replaces, which the destructor puts back.
  explicit reading(source_lines &lines)
      : recorder_(lines),
        messages_(set_reader_message_handler(keep_message)),
        fatal_(set_reader_fatal_handler(throw_fatal)) {}
  ~reading() {
    set_reader_message_handler(messages_);
    set_reader_fatal_handler(fatal_);
  }
  reading(const reading &) = delete;
  reading &operator=(const reading &) = delete;

 private:
  source_recorder recorder_;
  reader_message_handler messages_;
  reader_fatal_handler fatal_;
};

// The whole file, or empty with `why` set.
bool slurp(const char *path, std::string &content, std::string &why) {
  file_ptr in(std::fopen(path, "r"));
  if (!in) {
    why = format("cannot open it: %s", std::strerror(errno));
    return false;
  }
  char block[65536];
  std::size_t n;
  while ((n = std::fread(block, 1, sizeof block, in.get())) > 0) {
    content.append(block, n);
  }
  // fread returns 0 both at the end and on failure; a directory, for one, can open on Linux and
  // then fail here.
  if (std::ferror(in.get())) {
    why = format("cannot read it: %s", std::strerror(errno));
    return false;
  }
  return true;
}

// "Error al line 3 (Unknown statement).\n" gives "Unknown statement".
std::string reason_of(const std::string &message) {
  // The first opening and the last closing parenthesis are taken, so a reason with its own
  // parentheses stays whole; a message without a pair is returned unchanged.
  const std::size_t open = message.find('('), close = message.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) {
    return message;
  }
  return message.substr(open + 1, close - open - 1);
}

void report_reader_error(const std::string &content, source_lines &lines, diagnostics &out) {
  lines.refuse_last_token();
  const std::string word = word_at(content, lines.last_offset, lines.last_length);
  std::string text =
      format("%s: stopped at \"%s\"", reason_of(last_error.message).c_str(), word.c_str());
  if (word == "\\r") {
    text += " (Windows line ends; sed -i 's/\\r$//' FILE mends them)";
  }
  out.add(last_error.line, severity::error, std::move(text));
}

// A record left open at the end of the file: a cut-off copy.
void report_open_records(const source_lines &lines, diagnostics &out) {
  walk(
      lines,
      [&](const class_view &q) {
        // When the class's last client is open too, the class is passed over, since the client's
        // message names both: one cut gives one error.
        if (!q.closed() && !(q.at && !q.at->clients.empty() && !q.at->clients.back().closed)) {
          out.add(q.line(), severity::error,
                  format("the file ends inside class %s, which it never closes", q.q.name.c_str()));
        }
      },
      [&](const client_view &c) {
        if (!c.closed()) {
          out.add(c.line(), severity::error,
                  format("the file ends inside client %s of class %s, which it never closes",
                         c.c.name.c_str(), c.of.q.name.c_str()));
        }
      });
}

// The filter total includes the IPv6 ones, so the IPv4 share is found by subtraction and
// priorities are counted per family: 10 filters with 4 IPv6 give priorities_for(6) +
// priorities_for(4).
void summary(const std::string &file, const diagnostics &out, const filter_totals &t) {
  std::string line =
      format("%s: %s, %s; %s, %s; %s in %s", file.c_str(),
             counted(out.errors(), "error", "errors").c_str(),
             counted(out.warnings(), "warning", "warnings").c_str(),
             counted(t.classes, "class", "classes").c_str(),
             counted(t.clients, "client", "clients").c_str(),
             counted(t.filters, "filter", "filters").c_str(),
             counted(priorities_for(t.filters - t.filters6) + priorities_for(t.filters6),
                     "u32 priority", "u32 priorities")
                 .c_str());
  if (t.filters == 0) {
    // The last semicolon starts the filter clause, so the cut leaves the class and client counts
    // in place.
    line = line.substr(0, line.rfind(';')) + "; no filters";
  }
  if (t.police > 0) {
    line += format("; %s in %s", counted(t.police, "police filter", "police filters").c_str(),
                   counted(priorities_for(t.police - t.police6) + priorities_for(t.police6),
                           "u32 priority", "u32 priorities")
                       .c_str());
  }
  std::printf("%s\n", line.c_str());
}

}  // namespace

int check_cfg(const check_options &options) {
  const std::string file = options.cfg_file;
  std::string content, why;
  if (!slurp(options.cfg_file, content, why)) {
    std::printf("%s: error: %s\n%s: not checked\n", file.c_str(), why.c_str(), file.c_str());
    return 2;
  }

  source_lines lines;
  last_error = {};
  try {
    const reading hooks(lines);
    // fmemopen refuses a buffer of no bytes; an empty file reads as nothing.
    file_ptr in(content.empty() ? nullptr : fmemopen(content.data(), content.size(), "r"));
    if (in) {
      read_cfg_stream(in.get(), options.cfg_file);
    }
  } catch (const unreadable &e) {
    // The reader's diagnostic names the file itself.
    std::string what = e.what();
    if (what.starts_with(file + ": ")) {
      what.erase(0, file.size() + 2);
    }
    std::printf("%s: error: %s\n%s: not checked\n", file.c_str(), what.c_str(), file.c_str());
    return 2;
  }

  // The filters point at the class ids bandgen gives: a file that asks for
  // ids is numbered by them. One the numbering refuses leaves the lists
  // by position, and check_asked_ids says why.
  if (id_assignment::lists_ask_ids()) {
    std::string ignored;
    id_assignment().number_lists(ignored);
  }

  diagnostics out;
  if (last_error.seen) {
    report_reader_error(content, lines, out);
  } else {
    report_open_records(lines, out);
  }
  check_entries(lines, out);
  check_rates(lines, options.limits, !last_error.seen, out);
  check_bursts(lines, options.limits, out);
  check_values(lines, out);
  check_names(lines, out);
  check_ids(lines, out);
  check_asked_ids(lines, out);
  if (options.shards) {
    id_assignment kept;
    std::string error;
    if (options.id_file && !read_id_file(options.id_file, kept, error))
      out.add(0, severity::error, format(id_file_format, error.c_str()));
    check_shards(lines, options.shards, options.id_file ? &kept.shards() : nullptr, options.id_file,
                 out);
  }
  const filter_totals totals = check_filters(lines, out);
  out.print(stdout, file);
  summary(file, out, totals);
  if (out.errors() > 0 || (options.strict && out.warnings() > 0)) {
    return 1;
  }
  return 0;
}
