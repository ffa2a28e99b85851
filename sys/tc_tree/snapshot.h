// A device's tree kept as the kernel sent it: the datagrams of its dumps
// (dump_socket::record_to), written to a file and read back as records,
// so that a later process starts from what an earlier one read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tree.h"

// Appends to `out`'s vectors (not indexed) the records of device
// `ifindex` in the datagrams tagged `tag`; `any` says whether there was
// such a datagram. False, naming it, for bytes that are not datagrams.
bool replay_datagrams(const std::vector<char> &bytes, std::uint32_t tag, int ifindex,
                      tc_tree &out, bool &any, std::string &error);

// The whole file into `bytes` ("-": standard input, to its end), or the
// file made anew (mode 0600, never through a symbolic link) from them;
// false with the reason.
bool read_snapshot(const char *path, std::vector<char> &bytes, std::string &error);
bool write_snapshot(const char *path, const std::vector<char> &bytes, std::string &error);
