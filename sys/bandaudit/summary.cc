#include "summary.h"

#include <cstdio>

#include "lists.h"

int summary_check_cfg() {
  // Rates go up to 2147483647 each, so sums are kept in 64 bits: a total
  // that wrapped to a negative figure would mislead the administrator.
  int class_count = 0;
  long long tot_cir = 0, tot_mir = 0, tot_cir2 = 0, tot_mir2 = 0;

  std::printf("Default bandwidth: %d\n\n", default_bandwidth);
  for (const q_class *q = classes_list.get(); q; q = q->next.get()) {
    std::printf("Class %s, CIR: %d, MIR: %d\n", q->name.c_str(), q->bandwidth, q->limit);
    int client_count = 0;
    long long cir = 0, mir = 0;
    for (const q_client *c = q->clients_list.get(); c; c = c->next.get()) {
      ++client_count;
      cir += c->bandwidth;
      mir += c->limit;
    }
    std::printf("\t** %d clients, CIR2: %lld, MIR2: %lld\n\n", client_count, cir, mir);
    ++class_count;
    tot_cir += q->bandwidth;
    tot_mir += q->limit;
    tot_cir2 += cir;
    tot_mir2 += mir;
  }
  std::printf("%d classes; CIR / MIR = %lld / %lld; CIR2 / MIR2 = %lld / %lld\n", class_count,
              tot_cir, tot_mir, tot_cir2, tot_mir2);
  return 0;
}
