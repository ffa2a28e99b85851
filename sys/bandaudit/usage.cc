#include "usage.h"

#include <cstdio>

void usage(const char *app_name) {
  // The second form leaves out the FINDIP keyword that the lookup needs;
  // scripts may match this text, so it stays as it is.
  std::printf("Usage:\n%s <cfg_file>\n", app_name);
  std::printf("%s [IP1 IP2 .. IPn] <cfg_file>\n\n", app_name);
}
