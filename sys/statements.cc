/*
 * Decides whether a scan may go on after each statement and close, and words the message when it
 * may not. The flags are globals shared with the scanner, so the answers hold only if they are
 * cleared as each class or client begins; a stale flag would read as a duplicate or hide a missing
 * statement. value_statement raises flags, and class_check, client_check and list_check read them
 * at the closes, while the mark, address and que checks judge their arguments alone. Refusals
 * leave through report or report_left_open, which call the installed handler or, with none, print.
 */
#include "statements.h"

#include <cstdio>

#include "format.h"
#include "ip6_entry.h"
#include "que_kinds.h"
#include "reader_messages.h"

int h_default = 0;
int h_bandwidth = 0, h_limit = 0, h_burst = 0, h_priority = 0, h_que = 0;
int h_c_bandwidth = 0, h_c_limit = 0, h_c_burst = 0, h_c_priority = 0, h_c_mark = 0, h_c_upload = 0,
    h_c_id = 0, h_c_que = 0;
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
    case statement::id:
      return "Error at line %d (Duplicate id).\n";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "";
}
constexpr const char *duplicate_default = "Error at line %d (Duplicate default entry).\n";
constexpr const char *missing_statements = "Error at line %d (Missing one or more statements).\n";
constexpr const char *no_destination = "Error at line %d (No client destination).\n";
constexpr const char *unknown = "Error al line %d (Unknown statement).\n";
// Newer than the texts above, in their form; the unterminated ones name what
// was left open.
constexpr const char *mark_too_large = "Error at line %d (Mark above 65535).\n";
constexpr const char *ip6_bad_address = "Error at line %d (Invalid IPv6 address).\n";
constexpr const char *ip6_prefix_above = "Error at line %d (IPv6 prefix above 128).\n";
constexpr const char *ip6_prefix_zero = "Error at line %d (IPv6 prefix with a leading zero).\n";
constexpr const char *class_left_open = "Error at line %d (Unterminated class %s).\n";
constexpr const char *unnamed_class_left_open = "Error at line %d (Unterminated class).\n";
constexpr const char *client_left_open = "Error at line %d (Unterminated client %s in class %s).\n";
constexpr const char *unnamed_client_left_open =
    "Error at line %d (Unterminated client in class %s).\n";
constexpr const char *que_unknown_kind = "Error at line %d (No parameters known for que %s).\n";
constexpr const char *que_unknown_option = "Error at line %d (Unknown que option %s).\n";
constexpr const char *que_bad_value = "Error at line %d (Bad value for que option %s).\n";
constexpr const char *list_left_open = "Error at line %d (Unterminated %s list of client %s).\n";

reader_message_handler message_handler = nullptr;

// Returns false in both branches, so a check can refuse with a single return. The format must take
// exactly one int; a text with a name in it has to go through report_left_open.
bool report(const char *format, int line) {
  if (!message_handler) {
    std::printf(format, line);
    return false;
  }
  // Enough for the fixed texts above with any int filled in. snprintf would cut a longer one
  // rather than write past the end.
  char message[128];
  std::snprintf(message, sizeof message, format, line);
  message_handler(message, line);
  return false;
}

}  // namespace

// Handing back the previous handler lets a caller install its own for one scan and restore the old
// one afterwards. Null brings back printing on standard output.
reader_message_handler set_reader_message_handler(reader_message_handler handler) {
  reader_message_handler previous = message_handler;
  message_handler = handler;
  return previous;
}

// h_default stays as it is: this runs at each class, and clearing it here would let default_check
// accept a second default section.
void clear_class_flags() { h_bandwidth = h_limit = h_burst = h_priority = h_que = 0; }

void clear_client_flags() {
  h_c_bandwidth = h_c_limit = h_c_burst = h_c_priority = h_c_mark = h_c_upload = h_c_id = h_c_que =
      0;
  // The list counters are selectors too. Left standing, they would let the next client pass
  // client_check without a selector of its own.
  h_c_dst = h_c_src = 0;
}

void clear_statement_flags() {
  h_default = 0;
  clear_class_flags();
  clear_client_flags();
}

// Reads up to the first character that is not a digit, so leading zeros vanish ("007" is 7) and a
// text without digits gives 0.
int number_value(const char *digits) {
  constexpr long long most = 2147483647;
  long long value = 0;
  // Saturate digit by digit: the text may hold thousands of digits.
  for (const char *d = digits; *d >= '0' && *d <= '9'; ++d) {
    value = value * 10 + (*d - '0');
    // Testing after each digit keeps value at or below 2147483647 before the next multiplication,
    // so the long long cannot overflow. "2147483648" goes from 214748364 to 2147483648 and returns
    // 2147483647.
    if (value > most) return static_cast<int>(most);
  }
  return static_cast<int>(value);
}

bool value_statement(int &flag, statement which, int line) {
  // The flag is tested before it is set, and a refusal leaves it at 1, so a third value is a
  // duplicate as well.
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
  // h_c_que and h_c_id are not asked for: both are optional and neither selects traffic. An opened
  // list already counts as a selector here; whether it has entries is for list_check.
  if (h_c_bandwidth && h_c_limit && h_c_burst && h_c_priority &&
      (h_c_dst || h_c_src || h_c_mark || h_c_upload))
    return true;
  return report(missing_statements, line);
}

bool list_check(int line) {
  // 1 means a list was opened but is still empty. With one dst entry (2) an empty src list (1)
  // passes; two empty lists do not.
  if (h_c_dst > 1 || h_c_src > 1) return true;
  return report(no_destination, line);
}

bool mark_check(int mark, int line) {
  // Text too large for an int arrives from number_value as 2147483647 and so is refused here as
  // well.
  if (mark <= largest_mark) return true;
  return report(mark_too_large, line);
}

bool ip6_entry_check(const char *entry, int line) {
  switch (parse_ip6_entry(entry).fault) {
    case ip6_fault::none:
      return true;
    case ip6_fault::address:
      return report(ip6_bad_address, line);
    case ip6_fault::prefix_above:
      return report(ip6_prefix_above, line);
    case ip6_fault::prefix_zero:
      return report(ip6_prefix_zero, line);
  }
  return true;
}

// Declared ahead of its definition because que_check calls it. The default for b may stand only
// here, not again at the definition.
void report_left_open(int line, const char *format, const char *a, const char *b = nullptr);

bool que_check(const std::vector<std::string> &words, int line) {
  const que_refusal r = check_que_words(words);
  switch (r.why) {
    case que_refusal::reason::none:
      return true;
    case que_refusal::reason::unknown_kind:
      // The word comes from the scanned text and may have any length, so it cannot go through
      // report's fixed buffer.
      report_left_open(line, que_unknown_kind, r.word.c_str());
      return false;
    case que_refusal::reason::unknown_option:
      report_left_open(line, que_unknown_option, r.word.c_str());
      return false;
    case que_refusal::reason::bad_value:
      report_left_open(line, que_bad_value, r.word.c_str());
      return false;
  }
  return true;
}

void unknown_statement(int line) { report(unknown, line); }

// The unterminated texts carry names of any length, so they are formatted
// here rather than in report's fixed buffer.
void report_left_open(int line, const char *format, const char *a, const char *b) {
  // The leading :: is needed because the parameter named format hides the function. b is null for
  // the texts that hold a single name, so such a text must not have a second %s.
  const std::string message = ::format(format, line, a, b);
  if (!message_handler) {
    std::fputs(message.c_str(), stdout);
    return;
  }
  message_handler(message.c_str(), line);
}

// The text for an unnamed class has no place for a name, so the empty string passed with it is not
// used.
void unterminated_class(int line, const std::string &name) {
  if (name.empty())
    report_left_open(line, unnamed_class_left_open, "");
  else
    report_left_open(line, class_left_open, name.c_str());
}

void unterminated_client(int line, const std::string &name, const std::string &class_name) {
  // Only the client's name can choose the text: the class name appears in both, since a client is
  // opened inside a class.
  if (name.empty())
    report_left_open(line, unnamed_client_left_open, class_name.c_str());
  else
    report_left_open(line, client_left_open, name.c_str(), class_name.c_str());
}

void unterminated_list(int line, const char *kind, const std::string &client_name) {
  report_left_open(line, list_left_open, kind, client_name.c_str());
}
