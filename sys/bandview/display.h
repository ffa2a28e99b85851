// One screen of the monitor: a line per class, an indented line per
// client, the default class last, filtered by the display options.
#pragma once

#include <string>

#include "lists.h"
#include "options.h"

// Draws one screen into `screen` (cleared first), so that a screen reaches
// the terminal in one write.
void puts_qs(std::string &screen, const monitor_options &o);
// Draws one screen on standard output and flushes it. False when it could
// not be written, with errno saying why.
bool puts_qs(const monitor_options &o);

void print_cs(std::string &screen, const q_class *q, const monitor_options &o);
// May count down the client's hold-down `ttl`.
void print_cl(std::string &screen, q_client *c, const monitor_options &o);
void print_default_class(std::string &screen, const monitor_options &o);

// 1 when one of the match strings occurs in `str` (case-sensitive).
char string_match(const char *str, const monitor_options &o);

// Configured rates of classes and clients in kilobytes, once, before the
// first tick; default_bandwidth keeps its unit.
void do_it_in_kbytes();

// The mean rate shown for a record, in units of 1024 bit/s (1024 byte/s
// in kbytes).
float shown_rate(const _bandview &qs, bool kbytes);
// The mean packet count per tick shown for a record.
unsigned shown_packets(const _bandview &qs);
