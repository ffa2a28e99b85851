/*
 * Turns the direction flag, zero meaning download, into a label and a device name.
 */
#include "direction.h"

int upload_direction = 0;

std::string_view direction_name() { return upload_direction ? "upload" : "download"; }

std::string polled_interface(const std::string &interface) {
  return upload_direction ? "ifb-" + interface : interface;
}
