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
  sink.step(upload_step{upload_op::add_htb_root, default_class_minor});
  upload_step root{upload_op::root_class, 1, args.root_class_rate / 8, args.root_class_limit / 8,
                   max_burst};
  sink.step(root);
  // What no client claims is not shaped: it may take all the root allows.
  upload_step other{upload_op::default_class, default_class_minor, default_bandwidth / 8,
                    args.root_class_limit / 8, max_burst};
  sink.step(other);
  plan_upload_leaf(sink, default_class_minor, default_que);
}

void plan_upload_class(plan_sink &sink, const q_client &c, unsigned int minor) {
  // The police rule's rate and burst, as a rate that is also the ceiling.
  sink.step(upload_step{upload_op::client_class, minor, c.upload, c.upload,
                        effective_burst(0, c.upload)});
}

void plan_upload_leaf(plan_sink &sink, unsigned int minor, std::string_view que) {
  upload_step leaf{upload_op::add_leaf, minor};
  leaf.que = que;
  sink.step(leaf);
}

upload_step upload_u32(const u32_table_step &t) {
  upload_step s{upload_op::table};
  s.table = t;
  s.table.ingress = false;
  return s;
}

upload_step upload_u32(const u32_link_step &l) {
  upload_step s{upload_op::link};
  s.link = l;
  s.link.ingress = false;
  return s;
}
