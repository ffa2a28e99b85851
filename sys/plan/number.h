// Numbers read the way the C library's atoi reads them, without its
// undefined behaviour on overflow.
#pragma once

// Leading white space and one sign, then decimal digits up to the first
// other character (or `end`); 0 without digits. Values outside int saturate
// to 2147483647 or -2147483648.
int c_atoi(const char *begin, const char *end);
int c_atoi(const char *text);

// One or more decimal digits and nothing else, of a value c_atoi gives back
// unchanged (at most 2147483647).
bool plain_decimal(const char *text);
