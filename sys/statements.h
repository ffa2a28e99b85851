// What the statement rules of the scanner remember: which statements the
// current class and client have had, and the checks run at their closes.
#pragma once

#include <string>
#include <vector>

// Statement-seen flags. h_c_dst and h_c_src count one more than the entries
// read since the client's latest list of that kind opened (0: none opened).
extern int h_default;
extern int h_bandwidth, h_limit, h_burst, h_priority, h_que;
extern int h_c_bandwidth, h_c_limit, h_c_burst, h_c_priority, h_c_mark, h_c_upload, h_c_id,
    h_c_que;
extern int h_c_dst, h_c_src;

// The statements that may be given once per class or client.
enum class statement { bandwidth, limit, burst, priority, que, mark, upload, id };

// Cleared at every keyword "class" (default section included).
void clear_class_flags();
// Cleared at every keyword "client".
void clear_client_flags();
// Every flag back to 0, h_default included (for reading a second file).
void clear_statement_flags();

// NUMBER token text to its value; anything above 2147483647 is 2147483647.
int number_value(const char *digits);

// Each check prints its message with `line` on standard output and returns
// false when the scan has to stop.

// Value statement: the first value of `which` sets `flag`; a second one is
// a duplicate. The caller stores the value only after this said yes.
bool value_statement(int &flag, statement which, int line);
// The keyword "default": one default section per file.
bool default_check(int line);
// Class close: bandwidth, limit, burst and priority all given.
bool class_check(int line);
// Client close: the four rates and at least one selector.
bool client_check(int line);
// "}" of a dst or src list: the latest list of either kind has an entry.
bool list_check(int line);
// A mark is matched under the mask 0xffff: a larger one would select
// nothing, and tc refuses the filter.
inline constexpr int largest_mark = 65535;
bool mark_check(int mark, int line);
// An IPv6 entry of a dst or src list (the scanner's shape): the address
// inet_pton takes and a prefix length tc reads as written, 0 to 128.
bool ip6_entry_check(const char *entry, int line);
// The words of a `que` statement, kind first: a kind given with
// parameters must be one of the table's (que_kinds.h), each parameter one
// of its options with a value of that option's form.
bool que_check(const std::vector<std::string> &words, int line);
// A character that no rule of the current condition accepts.
void unknown_statement(int line);

// The file ended inside a section; `line` is the line that opened it. A
// name is empty when the file ended before it.
void unterminated_class(int line, const std::string &name);
void unterminated_client(int line, const std::string &name, const std::string &class_name);
// `kind` is "dst" or "src".
void unterminated_list(int line, const char *kind, const std::string &client_name);
