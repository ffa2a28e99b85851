// The web view's upload beside the download. Without --upload, and when
// the file limits some client's upload, the classes of the interface's IFB
// device (bandgen --upload-ifb) are polled on every tick into a collection
// of their own: one monitor serves both directions, while the screen and
// the other outputs keep to the interface as they always have.
#pragma once

#include <memory>
#include <string>

#include "collect.h"
#include "options.h"

// True for a record the IFB device has a class of: a client whose upload
// is limited, and the default class (the upload no client claims).
bool has_upload_class(const q_client *c, bool default_class);

class upload_poll {
 public:
  // Made after the lists are read and indexed. Polls nothing when the
  // monitor shows the upload already or no client has an upload limit.
  explicit upload_poll(const monitor_options &o);

  bool wanted() const { return collection_ != nullptr; }
  const std::string &device() const { return device_; }
  // One poll of the IFB device, after the interface's. An IFB device that
  // is not there (the tree applied without it, or not yet) is not polled,
  // and nothing is said: the upload is back once the device is.
  void poll();
  // The collection of the last poll; nullptr when it was not polled or
  // the poll failed.
  device_collection *collection() { return fresh_ ? collection_.get() : nullptr; }

 private:
  std::string device_;
  std::unique_ptr<device_collection> collection_;
  bool fresh_ = false;
};
