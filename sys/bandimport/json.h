// JSON as RFC 8259 writes it, read into values that know where they stand,
// for the nodes file. Strict where a lenient reader would guess: no
// comments, no trailing commas, no bytes outside UTF-8, no lone
// surrogates, nothing after the value. Numbers keep their text, so that a
// rate is read from its decimal digits (rate.h), never through a double.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct json_member;

struct json_value {
  enum class kind { null, boolean, number, string, array, object };
  kind what = kind::null;
  // A string's bytes (escapes undone), a number's text as written,
  // "true" or "false".
  std::string text;
  std::vector<json_value> elements;  // an array's
  std::vector<json_member> members;  // an object's, in the order written
  int line = 0, column = 0;          // where it starts, from 1 (column in bytes)
};

struct json_member {
  std::string key;
  int line = 0, column = 0;  // the key's place
  json_value value;
};

struct json_fault {
  int line = 0, column = 0;
  std::string message;
};

// Reads one JSON text (a UTF-8 byte-order mark before it is skipped);
// false with `fault` set at the first fault. Nesting deeper than
// deepest_json_nesting is a fault, so that no input can exhaust the stack.
inline constexpr int deepest_json_nesting = 64;
bool read_json(std::string_view text, json_value &out, json_fault &fault);

// A number's text without its exponent, digit for digit ("2.5e3" is
// "2500", "25e-1" is "2.5"); the text as it is when it has none or one
// too large to spell out.
std::string json_plain_number(std::string_view number);
