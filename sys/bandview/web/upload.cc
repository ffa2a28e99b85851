/*
 * Polls the IFB device's classes into a collection of their own. It is made only when a client has
 * an upload limit and the monitor does not show the upload already; without it poll does nothing.
 */
#include "upload.h"

#include <net/if.h>

#include "direction.h"
#include "upload_plan.h"

bool has_upload_class(const q_client *c, bool default_class) {
  return default_class || (c && upload_limited(*c));
}

namespace {

bool any_upload_limit() {
  for (const q_class *q = classes_list.get(); q; q = q->next.get()) {
    for (const q_client *c = q->clients_list.get(); c; c = c->next.get()) {
      if (upload_limited(*c)) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

upload_poll::upload_poll(const monitor_options &o) {
  monitor_options up = o;
  up.upload = true;
  device_ = polled_interface(up);
  if (!o.upload && any_upload_limit()) {
    collection_ = std::make_unique<device_collection>();
  }
}

void upload_poll::poll() {
  // Cleared first, so that an early return does not leave the last poll's result standing.
  fresh_ = false;
  if (!collection_ || if_nametoindex(device_.c_str()) == 0) {
    return;
  }
  // Must be in place before qclass_list, so that the classes read go to this collection.
  const device_collection::active upload(*collection_);
  fresh_ = qclass_list(device_.c_str()) == 0;
  // As the loop does after the interface's poll: the first good one is
  // the base.
  if (fresh_) {
    first = 1;
  }
}
