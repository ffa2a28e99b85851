// The configuration text of a tree (tree.h), written into one string that
// is printed only when the whole import succeeded. Each statement has its
// format string in one place below; the same tree always gives the same
// bytes.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "tree.h"

struct writer_options {
  // `id N;` in each client, from its circuit id, so that it keeps its
  // class id whatever the clients around it do.
  bool ids = false;
  // `que KIND PARAMS;` in each client whose sqm cell asks for a queue.
  bool sqm = false;
};

// Hands the text to `put` a client at a time, so that a large tree is
// never held twice (once as values, once as text).
using text_sink = std::function<void(std::string_view)>;
void write_config(const shape &tree, const writer_options &options, const text_sink &put);
std::string write_config(const shape &tree, const writer_options &options);

// The burst written for a limit: what the limit sends in 100 ms, in
// kilobytes (limit x 1000 / 8 / 1024 / 10), at least 2 KB (a full frame
// and more) and under the 4 GiB tc refuses. bandshape's own `burst 0` (30 %
// of the limit, 2.5 s) would let each client send for seconds without
// borrowing, which bandaudit CHECK warns of in a class that cannot carry
// them all.
int burst_for(int limit);

// The statements of the two options, alone, for their tests; empty when
// the client has none to write.
std::string id_statement(const client_shape &c, const writer_options &options);
std::string que_statement(const client_shape &c, const writer_options &options);

// The leaf queue of a client without one of its own: a fifo that holds
// 20 ms of full-size packets at the client's limit (at least the default
// five). The default five packets hold 0.6 ms at 100 Mbit/s, which drops
// every burst TCP sends and which bandaudit CHECK --strict, and so the
// sync, refuses. Sized by the client's own limit, so that a changed row
// still changes that client alone.
inline constexpr long long fifo_hold_ms = 20;
inline constexpr long long fifo_packet_bytes = 1500;
inline constexpr long long least_fifo_packets = 5;
std::string fifo_statement(const client_shape &c);
// Its words ("pfifo limit N"), which --export knows again as no queue of
// the client's own.
std::string fifo_words(int limit);
