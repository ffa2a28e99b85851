// The checker's usage text.
#pragma once

// Prints the usage text on standard output; `app_name` is the program's
// name as invoked.
void usage(const char *app_name);
