// Which way the monitor looks (--upload): the device's own classes shape
// what it sends (download, to the clients), the classes of its IFB device
// what it receives (upload, with bandgen --upload-ifb). The IFB tree has
// the download tree's ids, so the same configuration credits both.
#pragma once

#include <string>
#include <string_view>

#include "options.h"

// "upload" or "download", as the JSON lines and the exposition label it.
std::string_view direction_name(const monitor_options &o);

// The device whose classes are polled: the interface, or with --upload
// its IFB device ("ifb-" and the interface's name, as bandgen names it).
std::string polled_interface(const monitor_options &o);
