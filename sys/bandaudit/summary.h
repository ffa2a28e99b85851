// Rate summary: every class's guaranteed (CIR) and ceiling (MIR) rates
// beside the sums of its clients' rates, and the totals over all classes.
// The sums are made once, here; the text and the JSON document write them.
#pragma once

#include <vector>

#include "lists.h"

// Rates go up to 2147483647 each, so sums are kept in 64 bits: a total
// that wrapped to a negative figure would mislead the administrator.
struct class_rates {
  const q_class *q;
  int clients = 0;
  long long cir2 = 0, mir2 = 0;  // the sums of its clients' bandwidths and limits
};

struct rate_sums {
  std::vector<class_rates> classes;  // in file order
  long long cir = 0, mir = 0;        // the classes' bandwidths and limits
  long long cir2 = 0, mir2 = 0;      // every client's
};

// The sums of the lists in memory.
rate_sums sum_rates();

// Prints the summary of the lists in memory on standard output; returns 0.
// It only reports: no figure is compared with another.
int summary_check_cfg();
