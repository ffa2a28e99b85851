/*
 * Reads a JSON text by recursive descent into a tree of values, and spells out numbers that have
 * an exponent. One cursor runs over the text; each reading method starts at the first byte of its
 * item and leaves the cursor just past it, so a caller skips blanks before and after. The line
 * number and the start of the line move with the cursor, and places are worked out from them. The
 * first fault records its place and returns false through all the callers, which ends the reading.
 */
#include "json.h"

#include <cstdint>

#include "text_escape.h"

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
// An exponent spelled out past this many zeros gives no rate anyway.
constexpr int longest_spelled_exponent = 64;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for anything else, including the '\0' that peek() returns at the end, so hex4 stops
// there without a check of its own.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects a code point up to 0x10FFFF that is no surrogate; escape() sees to both. For example
// 0xE9 takes two bytes: 0xC0 | 3 is C3, and 0x80 | 0x29 is A9.
void put_utf8(std::string &out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Good for one text, and it holds only a view of it, so the bytes must outlive the parser.
class json_parser {
 public:
  explicit json_parser(std::string_view text) : text_(text) {
    if (text_.substr(0, byte_order_mark.size()) == byte_order_mark) {
      // The line start moves as well, so the first byte after the mark is column 1.
      at_ = line_start_ = byte_order_mark.size();
    }
  }

  // The end is checked because value() stops where a value is complete: "01" is read as 0, and the
  // 1 left over is the fault, at column 2.
  bool document(json_value &out) {
    blanks();
    if (!value(out, 0)) return false;
    blanks();
    return at_ == text_.size() || fail("text after the JSON value");
  }
  const json_fault &fault() const { return fault_; }

 private:
  // Reports where the cursor stands now, so a caller that wants an earlier place moves the cursor
  // back first. It returns false so that a caller can return its result directly.
  bool fail(const char *message) {
    fault_ = {line_, column(), message};
    return false;
  }
  int column() const { return static_cast<int>(at_ - line_start_) + 1; }
  bool more() const { return at_ < text_.size(); }
  // A real NUL byte in the text looks the same as the end here. No rule accepts '\0', so both are
  // faults; where the message depends on which it is, more() decides.
  char peek() const { return more() ? text_[at_] : '\0'; }

  // Lines are counted here alone. That is enough because a raw newline inside a string is refused,
  // so no other method can step over one. "\r\n" counts once, the '\r' being a plain blank.
  void blanks() {
    while (more()) {
      const char c = text_[at_];
      if (c == '\n') {
        ++line_;
        line_start_ = at_ + 1;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        return;
      }
      ++at_;
    }
  }

  bool literal(std::string_view word, json_value &out, json_value::kind what) {
    // Compares the word's own length only. For "truex" this succeeds, and the x is a fault for
    // whatever reads next.
    if (text_.substr(at_, word.size()) != word) return fail("not a JSON value");
    out.what = what;
    if (what == json_value::kind::boolean) out.text = std::string(word);
    at_ += word.size();
    return true;
  }

  // `depth` is the number of arrays and objects already open around this value. The outermost has
  // 0, so the 64th level opens at depth 63 and the 65th is refused before any further recursion.
  bool value(json_value &out, int depth) {
    out.line = line_;
    out.column = column();
    switch (peek()) {
      case '{':
        return depth < deepest_json_nesting ? object(out, depth + 1)
                                            : fail("nested deeper than 64 levels");
      case '[':
        return depth < deepest_json_nesting ? array(out, depth + 1)
                                            : fail("nested deeper than 64 levels");
      case '"':
        out.what = json_value::kind::string;
        return string(out.text);
      case 't':
        return literal("true", out, json_value::kind::boolean);
      case 'f':
        return literal("false", out, json_value::kind::boolean);
      case 'n':
        return literal("null", out, json_value::kind::null);
      default:
        return number(out);
    }
  }

  bool number(json_value &out) {
    const std::size_t start = at_;
    if (peek() == '-') ++at_;
    // A leading zero is the whole integer part; digits after it are left for the caller to refuse.
    if (peek() == '0') {
      ++at_;
    } else if (is_digit(peek())) {
      while (is_digit(peek())) ++at_;
    } else {
      // Back over a lone minus, so that the fault is placed at the start of the value.
      at_ = start;
      return fail(more() ? "not a JSON value" : "the text ends where a value should be");
    }
    if (peek() == '.') {
      ++at_;
      if (!is_digit(peek())) return fail("a digit must follow the decimal point");
      while (is_digit(peek())) ++at_;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++at_;
      if (peek() == '+' || peek() == '-') ++at_;
      if (!is_digit(peek())) return fail("a digit must follow the exponent's e");
      while (is_digit(peek())) ++at_;
    }
    out.what = json_value::kind::number;
    out.text = std::string(text_.substr(start, at_ - start));
    return true;
  }

  // Four hex digits after "\u".
  bool hex4(std::uint32_t &cp) {
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hex_value(peek());
      if (h < 0) return fail("\\u needs four hex digits");
      cp = cp * 16 + static_cast<std::uint32_t>(h);
      ++at_;
    }
    return true;
  }

  // Called with the cursor just past the backslash.
  bool escape(std::string &out) {
    const char c = peek();
    // At the end of the text this steps one past it. The default case takes back this step and the
    // backslash, so the cursor is within the text again before the fault is placed.
    ++at_;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out += c;
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        at_ -= 2;  // at the backslash
        return fail("an escape JSON does not have");
    }
    std::uint32_t cp = 0;
    if (!hex4(cp)) return false;
    // A low half may only come second, and is taken below together with its high half. One met
    // here stands alone and has no UTF-8 form.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("a low surrogate without its high one");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      std::uint32_t low = 0;
      if (text_.substr(at_, 2) != "\\u") return fail("a high surrogate without its low one");
      at_ += 2;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail("a high surrogate without its low one");
      // Each half carries ten bits. For D83D DE00: 0x3D << 10 is 0xF400, plus 0x200 is 0xF600,
      // plus 0x10000 is 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    put_utf8(out, cp);
    return true;
  }

  // Appends to `out`, so it must be handed an empty string, as a new value's text or a new
  // member's key is.
  bool string(std::string &out) {
    ++at_;  // the opening quote
    for (;;) {
      if (!more()) return fail("a string not closed before the end of the text");
      // Unsigned, since where char is signed the bytes from 0x80 up would be negative and pass for
      // control characters below.
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return fail("a control character inside a string (write it as an escape)");
      if (c == '\\') {
        ++at_;
        if (!escape(out)) return false;
        continue;
      }
      // A sequence is checked and copied whole, so the cursor does not stop in the middle of a
      // character.
      const std::size_t n = c < 0x80 ? 1 : utf8_sequence_length(text_.substr(at_));
      if (n == 0) return fail("a byte that is not UTF-8");
      out.append(text_.substr(at_, n));
      at_ += n;
    }
  }

  bool array(json_value &out, int depth) {
    out.what = json_value::kind::array;
    ++at_;
    blanks();
    // An empty array is taken here alone. The loop wants a value after each comma, which is what
    // makes "[1,]" a fault.
    if (peek() == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      blanks();
      // The element is filled in place. The reference holds during the recursion because deeper
      // calls grow the vectors of this element, not the one it lies in.
      if (!value(out.elements.emplace_back(), depth)) return false;
      blanks();
      if (peek() == ',') {
        ++at_;
        continue;
      }
      if (peek() == ']') {
        ++at_;
        return true;
      }
      return fail("a ',' or ']' must follow an element of an array");
    }
  }

  bool object(json_value &out, int depth) {
    out.what = json_value::kind::object;
    ++at_;
    blanks();
    if (peek() == '}') {
      ++at_;
      return true;
    }
    for (;;) {
      blanks();
      if (peek() != '"') return fail("a member's name must be a string in double quotes");
      // Added without a look at earlier keys: a name given twice stays twice, in order, for the
      // caller to judge by the places kept here.
      json_member &m = out.members.emplace_back();
      m.line = line_;
      m.column = column();
      if (!string(m.key)) return false;
      blanks();
      if (peek() != ':') return fail("a ':' must follow a member's name");
      ++at_;
      blanks();
      if (!value(m.value, depth)) return false;
      blanks();
      if (peek() == ',') {
        ++at_;
        continue;
      }
      if (peek() == '}') {
        ++at_;
        return true;
      }
      return fail("a ',' or '}' must follow a member of an object");
    }
  }

  std::string_view text_;
  // The next byte to read, and the first byte of its line; both are offsets into the text.
  std::size_t at_ = 0, line_start_ = 0;
  int line_ = 1;
  json_fault fault_;
};

}  // namespace

bool read_json(std::string_view text, json_value &out, json_fault &fault) {
  json_parser parser(text);
  // Clears what an earlier read left. After a fault `out` holds the part read so far, so it is of
  // use only when the result is true; `fault` is written only when it is false.
  out = {};
  if (parser.document(out)) return true;
  fault = parser.fault();
  return false;
}

// Moves the decimal point through the digits as text. The argument must have the form number()
// accepts, as the digits are not checked again.
std::string json_plain_number(std::string_view number) {
  const std::size_t e = number.find_first_of("eE");
  if (e == std::string_view::npos) return std::string(number);
  std::string_view exponent = number.substr(e + 1);
  const bool down = !exponent.empty() && exponent[0] == '-';
  if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+')) exponent.remove_prefix(1);
  int shift = 0;
  for (char c : exponent) {
    shift = shift * 10 + (c - '0');
    // Leaving at once also keeps `shift` small, 649 at most, so a long exponent cannot overflow
    // it.
    if (shift > longest_spelled_exponent) return std::string(number);
  }
  if (down) shift = -shift;
  std::string_view mantissa = number.substr(0, e);
  std::string sign;
  if (!mantissa.empty() && mantissa[0] == '-') {
    sign = "-";
    mantissa.remove_prefix(1);
  }
  // The digits, and where the point stands among them.
  const std::size_t point = mantissa.find('.');
  std::string digits(mantissa.substr(0, point));
  if (point != std::string_view::npos) digits += mantissa.substr(point + 1);
  // How many digits stand before the point once it has moved; it may be negative or beyond the
  // last digit. For "2.5e3" the digits are 25 and this is 1 + 3 = 4, so two zeros are added: 2500.
  long at = static_cast<long>(point == std::string_view::npos ? mantissa.size() : point) + shift;
  // The point falls before the first digit. For "7e-4" it is at -3, so four zeros go in front,
  // giving 00007, and the point after the first makes 0.0007.
  if (at <= 0) {
    digits.insert(0, static_cast<std::size_t>(1 - at), '0');
    at = 1;
  }
  // "0.1e3" is 100, not 0100.
  while (at > 1 && digits[0] == '0') {
    digits.erase(0, 1);
    --at;
  }
  if (static_cast<std::size_t>(at) >= digits.size()) {
    digits.append(static_cast<std::size_t>(at) - digits.size(), '0');
    return sign + digits;
  }
  return sign + digits.substr(0, static_cast<std::size_t>(at)) + "." +
         digits.substr(static_cast<std::size_t>(at));
}
