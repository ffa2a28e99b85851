/*
 * Turns the upload option into a direction label and device name.
 */
#include "direction.h"

std::string_view direction_name(const monitor_options &o) {
  return o.upload ? "upload" : "download";
}

std::string polled_interface(const monitor_options &o) {
  return o.upload ? "ifb-" + o.interface : o.interface;
}
