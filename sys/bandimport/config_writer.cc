/*
 * Turns a finished tree into configuration text. write_config goes through the classes and their
 * clients in the tree's order, fills the templates below and hands the text on in pieces; its
 * other form joins the pieces into one string. Small functions work out the burst, id and queue of
 * a client from its limit and the writer's options.
 */
#include "config_writer.h"

#include <algorithm>
#include <cstdint>

#include "format.h"
#include "names.h"

namespace {

// The %s and %d of a template must agree in number, order and type with the arguments of each
// format() call that uses it.
constexpr const char *heading =
    "// Written by bandimport from a subscriber list: change the list and import it again,\n"
    "// not this file.\n";
constexpr const char *default_section = "class default { bandwidth %d; };\n";
constexpr const char *node_comment = "\n// %s";
constexpr const char *class_open =
    "\nclass %s {\n    bandwidth %d; limit %d; burst %d; priority 1;\n";
constexpr const char *class_close = "};\n";
constexpr const char *client_comment = "    // %s: %s\n";
constexpr const char *client_name_comment = "    // %s\n";
constexpr const char *client_open =
    "    client %s {\n        bandwidth %d; limit %d; burst %d; priority 1;\n";
constexpr const char *id_line = "        id %d;\n";
constexpr const char *que_line = "        que %s;\n";
constexpr const char *fifo_que = "pfifo limit %lld";
constexpr const char *upload_line = "        upload %d;\n";
constexpr const char *upload_min_line = "        upload %d; // min %d\n";
constexpr const char *dst_open = "        dst {\n";
constexpr const char *dst_entry = "            %s;\n";
constexpr const char *dst_close = "        };\n";
constexpr const char *client_close = "    };\n";

constexpr std::int64_t largest_burst = 4194303;  // tc refuses 4194304k
constexpr std::int64_t least_burst = 2;

void write_client(std::string &out, const client_shape &c, const writer_options &options) {
  // A client list's key is its name; a device list's is the circuit id.
  out += c.key == c.title
             ? format(client_name_comment, comment_text(c.title).c_str())
             : format(client_comment, comment_text(c.key).c_str(), comment_text(c.title).c_str());
  out += format(client_open, c.name.c_str(), c.bandwidth, c.limit, burst_for(c.limit));
  out += id_statement(c, options);
  const std::string que = que_statement(c, options);
  // Either the client's own queue or the fifo, so each client gets exactly one que statement.
  out += que.empty() ? fifo_statement(c) : que;
  // A minimum appears only in the comment behind the statement; the value set is `upload` in both
  // cases.
  out += c.upload_min ? format(upload_min_line, c.upload, *c.upload_min)
                      : format(upload_line, c.upload);
  out += dst_open;
  for (const prefix &p : c.entries) out += format(dst_entry, p.text().c_str());
  out += dst_close;
  out += client_close;
}

}  // namespace

int burst_for(int limit) {
  // 64 bits, because limit x 1000 leaves an int from 2147484 kbit/s on. A limit of 100000 gives
  // 12500000 bytes a second, 12207 KB, and so 1220. A limit of 100 gives 1, raised to 2; the
  // largest int gives 26214399, cut to 4194303.
  const std::int64_t kb = static_cast<std::int64_t>(limit) * 1000 / 8 / 1024 / 10;
  return static_cast<int>(std::min(std::max(kb, least_burst), largest_burst));
}

std::string id_statement(const client_shape &c, const writer_options &options) {
  // An id of 0 or less counts as none, and the client gets no id line even with the option on.
  return options.ids && c.id > 0 ? format(id_line, c.id) : std::string();
}

std::string que_statement(const client_shape &c, const writer_options &options) {
  return options.sqm && !c.que.empty() ? format(que_line, c.que.c_str()) : std::string();
}

void write_config(const shape &tree, const writer_options &options, const text_sink &put) {
  std::string out = heading;
  out += format(default_section, tree.default_bandwidth);
  for (const class_shape &k : tree.classes) {
    // A node reworded into a class name keeps its name as written in a
    // comment, for --export.
    if (!k.node.empty() && k.node != k.name) {
      out += format(node_comment, comment_text(k.node).c_str());
    }
    out += format(class_open, k.name.c_str(), k.bandwidth, k.limit, burst_for(k.limit));
    for (const client_shape &c : k.clients) {
      write_client(out, c, options);
      // The view is good only during the call, as `out` is cleared right after. The first piece of
      // a class carries its opening line too.
      put(out);
      out.clear();
    }
    out += class_close;
  }
  // Carries what follows the last client, or the whole text when there are no clients.
  put(out);
}

std::string fifo_words(int limit) {
  // kbit/s times ms is bits. At 100000 kbit/s, 20 ms are 250000 bytes, rounded up to 167 packets;
  // at 1000 they are 2500 bytes or 2 packets, raised to 5.
  const long long bytes = fifo_hold_ms * static_cast<long long>(limit) / 8;
  const long long packets = (bytes + fifo_packet_bytes - 1) / fifo_packet_bytes;
  return format(fifo_que, std::max(packets, least_fifo_packets));
}

std::string fifo_statement(const client_shape &c) {
  return format(que_line, fifo_words(c.limit).c_str());
}

std::string write_config(const shape &tree, const writer_options &options) {
  std::string text;
  write_config(tree, options, [&text](std::string_view part) { text += part; });
  return text;
}
