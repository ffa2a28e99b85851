// bandgen --ids <cfg_file>: which class or client holds each class id, and
// the line of the file that opened it, so that the apply helper can name
// the client behind a batch line that tc refuses. One line each, in id
// order:
//   1:0x20 class 4 office
//   1:0x21 client 9 boss office
#pragma once

#include <cstdio>

void write_ids(FILE *out);
