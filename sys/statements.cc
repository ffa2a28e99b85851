#include "statements.h"

#include <cstdio>

int h_default = 0;
int h_bandwidth = 0, h_limit = 0, h_burst = 0, h_priority = 0, h_que = 0;
int h_c_bandwidth = 0, h_c_limit = 0, h_c_burst = 0, h_c_priority = 0, h_c_mark = 0, h_c_upload = 0;
int h_c_dst = 0, h_c_src = 0;

namespace {

// Scripts match these texts, so they stay exactly as they have always been
// printed, the blank after the bandwidth message and the "al" of the last
// one included.
const char *duplicate_message(statement which) {
  switch (which) {
    case statement::bandwidth:
      return "Error at line %d (Duplicate bandwidth).\n ";
    case statement::limit:
      return "Error at line %d (Duplicate limit).\n";
    case statement::burst:
      return "Error at line %d (Duplicate burst).\n";
    case statement::priority:
      return "Error at line %d (Duplicate priority).\n";
    case statement::que:
      return "Error at line %d (Duplicate que).\n";
    case statement::mark:
      return "Error at line %d (Duplicate mark).\n";
    case statement::upload:
      return "Error at line %d (Duplicate upload).\n";
  }
  return "";
}
constexpr const char *duplicate_default = "Error at line %d (Duplicate default entry).\n";
constexpr const char *missing_statements = "Error at line %d (Missing one or more statements).\n";
constexpr const char *no_destination = "Error at line %d (No client destination).\n";
constexpr const char *unknown = "Error al line %d (Unknown statement).\n";

bool report(const char *format, int line) {
  std::printf(format, line);
  return false;
}

}  // namespace

void clear_class_flags() { h_bandwidth = h_limit = h_burst = h_priority = h_que = 0; }

void clear_client_flags() {
  h_c_bandwidth = h_c_limit = h_c_burst = h_c_priority = h_c_mark = h_c_upload = 0;
  h_c_dst = h_c_src = 0;
}

void clear_statement_flags() {
  h_default = 0;
  clear_class_flags();
  clear_client_flags();
}

int number_value(const char *digits) {
  constexpr long long most = 2147483647;
  long long value = 0;
  // Saturate digit by digit: the text may hold thousands of digits.
  for (const char *d = digits; *d >= '0' && *d <= '9'; ++d) {
    value = value * 10 + (*d - '0');
    if (value > most) return static_cast<int>(most);
  }
  return static_cast<int>(value);
}

bool value_statement(int &flag, statement which, int line) {
  if (flag) return report(duplicate_message(which), line);
  flag = 1;
  return true;
}

bool default_check(int line) {
  if (h_default) return report(duplicate_default, line);
  h_default = 1;
  return true;
}

bool class_check(int line) {
  if (h_bandwidth && h_limit && h_burst && h_priority) return true;
  return report(missing_statements, line);
}

bool client_check(int line) {
  if (h_c_bandwidth && h_c_limit && h_c_burst && h_c_priority &&
      (h_c_dst || h_c_src || h_c_mark || h_c_upload))
    return true;
  return report(missing_statements, line);
}

bool list_check(int line) {
  if (h_c_dst > 1 || h_c_src > 1) return true;
  return report(no_destination, line);
}

void unknown_statement(int line) { report(unknown, line); }
