#include "json_report.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "lists.h"
#include "lookup.h"
#include "reader.h"
#include "summary.h"
#include "text_escape.h"

namespace {

// Names are letters, digits, "-" and "_", entries digits, dots, "/",
// blanks and commas; anything else is escaped all the same.
void put_string(std::string &out, std::string_view s) { append_json_string(out, s); }

// The key is copied without escaping, so it must be a plain name with no quote or backslash.
void put_key(std::string &out, const char *key) {
  out += '"';
  out += key;
  out += "\":";
}

// long long holds both the int rates and the 64-bit sums without narrowing.
void put_number(std::string &out, const char *key, long long v) {
  put_key(out, key);
  out += std::to_string(v);
}

// An empty list still yields the key, with [] as its value.
void put_entries(std::string &out, const char *key, const std::vector<std::string> &entries) {
  put_key(out, key);
  out += '[';
  for (std::size_t i = 0; i < entries.size(); i++) {
    if (i) {
      out += ',';
    }
    put_string(out, entries[i]);
  }
  out += ']';
}

// Writes by length, so the string's contents need no terminator and are never read as a format.
void write_out(const std::string &out) { std::fwrite(out.data(), 1, out.size(), stdout); }

// Appends one complete match object and no comma around it; the caller separates matches. `how`
// goes in unescaped, which suits the fixed words src and dst.
void put_match(std::string &out, const q_class &q, const q_client &c, const char *how,
               const std::string &entry) {
  out += "{\"class\":{";
  put_key(out, "name");
  put_string(out, q.name);
  out += ',';
  put_number(out, "bandwidth", q.bandwidth);
  out += ',';
  put_number(out, "limit", q.limit);
  out += "},\"client\":{";
  put_key(out, "name");
  put_string(out, c.name);
  out += ',';
  put_number(out, "bandwidth", c.bandwidth);
  out += ',';
  put_number(out, "limit", c.limit);
  out += ',';
  put_entries(out, "src", c.src);
  out += ',';
  put_entries(out, "dst", c.dst);
  out += "},\"matched\":\"";
  out += how;
  out += "\",";
  put_key(out, "entry");
  put_string(out, entry);
  out += '}';
}

}  // namespace

void summary_json() {
  const rate_sums sums = sum_rates();
  std::string out = "{";
  put_number(out, "default_bandwidth", default_bandwidth);
  out += ",\"classes\":[";
  const char *open = "{";
  for (const class_rates &r : sums.classes) {
    out += open;
    open = ",{";
    put_key(out, "name");
    put_string(out, r.q->name);
    out += ',';
    put_number(out, "cir", r.q->bandwidth);
    out += ',';
    put_number(out, "mir", r.q->limit);
    out += ',';
    put_number(out, "clients", r.clients);
    out += ',';
    put_number(out, "cir2", r.cir2);
    out += ',';
    put_number(out, "mir2", r.mir2);
    out += '}';
  }
  out += "],\"total\":{";
  put_number(out, "classes", static_cast<long long>(sums.classes.size()));
  out += ',';
  put_number(out, "cir", sums.cir);
  out += ',';
  put_number(out, "mir", sums.mir);
  out += ',';
  put_number(out, "cir2", sums.cir2);
  out += ',';
  put_number(out, "mir2", sums.mir2);
  out += "}}\n";
  write_out(out);
}

void lookup_json(std::span<char *const> addresses) {
  std::string out = "{\"lookup\":[";
  bool first_address = true;
  for (const char *ip : addresses) {
    out += first_address ? "{" : ",{";
    first_address = false;
    put_key(out, "address");
    put_string(out, ip);
    out += ",\"matches\":[";
    bool first_match = true;
    // The text's order: every client in file order, its source entries
    // before its destination entries, one match for each entry that holds
    // the address.
    for (const q_class *q = classes_list.get(); q; q = q->next.get()) {
      for (const q_client *c = q->clients_list.get(); c; c = c->next.get()) {
        // The second pair is given in bare braces and takes its type from the first; the order of
        // the two puts source matches first.
        for (const auto &[how, entries] : {std::pair{"src", &c->src}, {"dst", &c->dst}}) {
          for (const std::string &entry : *entries) {
            if (find_ip(entry.c_str(), ip)) {
              out += first_match ? "" : ",";
              first_match = false;
              put_match(out, *q, *c, how, entry);
            }
          }
        }
      }
    }
    out += "]}";
  }
  out += "]}\n";
  write_out(out);
}

int read_cfg_for_json(const char *path) {
  // Text already buffered for standard output must leave before the descriptor is switched, or it
  // would come out on standard error.
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  if (saved < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    // dup may have worked and dup2 failed, so the copy is closed here. The configuration is then
    // read without the diversion.
    if (saved >= 0) {
      close(saved);
    }
    return read_cfg(path);
  }
  const int broken = read_cfg(path);
  // The reader's message may still sit in the stdio buffer; it has to be flushed while descriptor
  // 1 points at standard error.
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  return broken;
}
