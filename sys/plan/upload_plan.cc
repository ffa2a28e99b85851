#include "upload_plan.h"

#include "burst.h"
#include "class_ids.h"
#include "lists.h"

bool upload_limited(const q_client &c) { return c.upload > 0 && c.dst_nr > 0 && c.src_nr <= 0; }

bool upload_ipv6() {
  for (const q_class *q = classes_list.get(); q; q = q->next.get())
    for (const q_client *c = q->clients_list.get(); c; c = c->next.get()) {
      if (!upload_limited(*c)) continue;
      // An IPv4 entry, ports and all, has no colon.
      for (const std::string &d : c->dst)
        if (d.find(':') != std::string::npos) return true;
    }
  return false;
}

void plan_upload_head(plan_sink &sink, const plan_arguments &args, int max_burst) {
  sink.step(upload_step{upload_op::add_device});
  sink.step(upload_step{upload_op::redirect});
  if (upload_ipv6()) {
    upload_step redirect6{upload_op::redirect6};
    redirect6.place.protocol = ip_protocol::ipv6;
    redirect6.place.prio = ipv6_first_prio;
    sink.step(redirect6);
  }
  constexpr target_tree ifb = target_tree::ifb;
  sink.step(qdisc_step{qdisc_op::add_htb_root, default_class_minor, {}, false, ifb});
  sink.step(class_step{class_kind::root, 0, 1, args.root_class_rate / 8, args.root_class_limit / 8,
                       max_burst, 0, ifb});
  // What no client claims is not shaped, unless asked: it may take all the
  // root allows.
  const std::int64_t ceil = args.upload_default ? default_bandwidth / 8 : args.root_class_limit / 8;
  sink.step(class_step{class_kind::default_class, 1, default_class_minor, default_bandwidth / 8,
                       ceil, max_burst, 0, ifb});
  sink.step(qdisc_step{qdisc_op::add_leaf, default_class_minor,
                       args.upload_default ? upload_default_que : default_que, true, ifb});
}

void plan_upload_class(plan_sink &sink, const q_client &c, unsigned int minor) {
  // The police rule's rate and burst, as a rate that is also the ceiling.
  sink.step(class_step{class_kind::client, 1, minor, c.upload, c.upload,
                       effective_burst(0, c.upload), 0, target_tree::ifb});
}

filter_step upload_filter(unsigned int minor, std::string_view address, ip_protocol protocol) {
  filter_step f;
  // The rule of the client whose police rule it stands in for.
  f.rule = filter_rule::destination_only;
  f.place.protocol = protocol;
  f.clauses[0] = {match_kind::ip_src, address, 0, 0, 0, 0};
  f.clause_count = 1;
  f.flowid_minor = minor;
  f.tree = target_tree::ifb;
  return f;
}

void plan_upload_leaf(plan_sink &sink, unsigned int minor, std::string_view que) {
  sink.step(qdisc_step{qdisc_op::add_leaf, minor, que, false, target_tree::ifb});
}
