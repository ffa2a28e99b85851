/*
 * Adds up the rates of the classes and clients in memory, then prints them as text. sum_rates
 * walks the lists once and summary_check_cfg only formats its result; with empty lists every total
 * is 0.
 */
#include "summary.h"

#include <cstdio>

rate_sums sum_rates() {
  rate_sums sums;
  for (const q_class *q = classes_list.get(); q; q = q->next.get()) {
    // The reference stays valid for this round because the vector grows only at the next class.
    // The entry keeps a pointer to the class, so the lists must outlive the sums.
    class_rates &r = sums.classes.emplace_back(class_rates{q});
    for (const q_client *c = q->clients_list.get(); c; c = c->next.get()) {
      ++r.clients;
      r.cir2 += c->bandwidth;
      r.mir2 += c->limit;
    }
    sums.cir += q->bandwidth;
    sums.mir += q->limit;
    sums.cir2 += r.cir2;
    sums.mir2 += r.mir2;
  }
  return sums;
}

int summary_check_cfg() {
  const rate_sums sums = sum_rates();
  std::printf("Default bandwidth: %d\n\n", default_bandwidth);
  for (const class_rates &r : sums.classes) {
    std::printf("Class %s, CIR: %d, MIR: %d\n", r.q->name.c_str(), r.q->bandwidth, r.q->limit);
    std::printf("\t** %d clients, CIR2: %lld, MIR2: %lld\n\n", r.clients, r.cir2, r.mir2);
  }
  std::printf("%d classes; CIR / MIR = %lld / %lld; CIR2 / MIR2 = %lld / %lld\n",
              static_cast<int>(sums.classes.size()), sums.cir, sums.mir, sums.cir2, sums.mir2);
  return 0;
}
