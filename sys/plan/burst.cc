#include "burst.h"

#include <cstdint>

#include "lists.h"

int effective_burst(int burst, int limit) {
  if (burst != 0) return burst;
  // 3 x limit needs 64 bits. The old product with the double nearest 0.3
  // lies just below every exact multiple of 3/10, hence the minus one.
  std::int64_t l = limit < 0 ? -static_cast<std::int64_t>(limit) : limit;
  std::int64_t b = l * 3 / 10;
  if (l != 0 && l % 10 == 0) --b;
  return static_cast<int>(limit < 0 ? -b : b);
}

unsigned int get_max_burst() {
  unsigned int most = 0;
  for (const q_class *q = classes_list.get(); q; q = q->next.get()) {
    auto b = static_cast<unsigned int>(effective_burst(q->burst, q->limit));
    if (b > most) most = b;
  }
  return most;
}
