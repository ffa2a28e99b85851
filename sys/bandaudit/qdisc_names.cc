#include "qdisc_names.h"

#include <strings.h>

#include <array>

namespace {

struct qdisc {
  const char *name;
  que_verdict verdict;
};

// The queueing disciplines of iproute2's tc. Whether the running kernel has
// the module is another matter: tc then says "Specified qdisc kind is
// unknown" when the script runs, and the shaping works without that leaf.
constexpr std::array qdiscs{
    qdisc{"bfifo", que_verdict::leaf},
    qdisc{"cake", que_verdict::leaf},
    qdisc{"cbs", que_verdict::leaf},
    qdisc{"choke", que_verdict::needs_options},  // limit and bandwidth
    qdisc{"clsact", que_verdict::not_leaf},
    qdisc{"codel", que_verdict::leaf},
    qdisc{"drr", que_verdict::leaf},
    qdisc{"etf", que_verdict::needs_options},  // a clock id
    qdisc{"ets", que_verdict::needs_options},  // bands, quanta or strict
    qdisc{"fq", que_verdict::leaf},
    qdisc{"fq_codel", que_verdict::leaf},
    qdisc{"fq_pie", que_verdict::leaf},
    qdisc{"gred", que_verdict::needs_options},  // setup
    qdisc{"hfsc", que_verdict::leaf},
    qdisc{"hhf", que_verdict::leaf},
    qdisc{"htb", que_verdict::leaf},
    qdisc{"ingress", que_verdict::not_leaf},
    qdisc{"mq", que_verdict::not_leaf},
    qdisc{"mqprio", que_verdict::not_leaf},
    qdisc{"multiq", que_verdict::not_leaf},
    qdisc{"netem", que_verdict::leaf},
    qdisc{"pfifo", que_verdict::leaf},
    qdisc{"pfifo_fast", que_verdict::leaf},
    qdisc{"pfifo_head_drop", que_verdict::leaf},
    qdisc{"pie", que_verdict::leaf},
    qdisc{"plug", que_verdict::leaf},
    qdisc{"prio", que_verdict::leaf},
    qdisc{"qfq", que_verdict::leaf},
    qdisc{"red", que_verdict::needs_options},  // limit, avpkt and more
    qdisc{"sfb", que_verdict::leaf},
    qdisc{"sfq", que_verdict::leaf},
    qdisc{"skbprio", que_verdict::leaf},
    qdisc{"taprio", que_verdict::not_leaf},
    qdisc{"tbf", que_verdict::needs_options},  // rate and burst
};

}  // namespace

que_verdict judge_que(std::string_view word) {
  for (const qdisc &q : qdiscs) {
    if (word == q.name) {
      return q.verdict;
    }
  }
  return que_verdict::unknown;
}

std::string que_spelt_otherwise(std::string_view word) {
  for (const qdisc &q : qdiscs) {
    if (word.size() == std::string_view(q.name).size() &&
        strncasecmp(word.data(), q.name, word.size()) == 0) {
      return q.name;
    }
  }
  return {};
}
