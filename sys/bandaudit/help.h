// The checker's --help text and --version line.
#pragma once

// Both on standard output.
void print_help();
void print_version();
