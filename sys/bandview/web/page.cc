/*
 * Fills the device's name into the page template, escaped for HTML. web_page copies the template
 * piece by piece and passes the name through append_html_text, which handles an ASCII byte, a
 * whole UTF-8 sequence or a stray byte at each step.
 */
#include "page.h"

#include "page_html.h"
#include "text_escape.h"

namespace {

// The spelling of one ASCII byte in HTML text; empty where it stands as
// itself.
std::string_view html_spelling(unsigned char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&#39;";
    default:
      // Tab and newline count as control characters here too; the three bytes are U+FFFD in UTF-8.
      return c < 0x20 || c == 0x7F ? "\xEF\xBF\xBD" : "";
  }
}

}  // namespace

void append_html_text(std::string &out, std::string_view s) {
  constexpr char hex[] = "0123456789abcdef";
  std::size_t at = 0;
  while (at < s.size()) {
    const auto c = static_cast<unsigned char>(s[at]);
    if (c < 0x80) {
      const std::string_view named = html_spelling(c);
      if (named.empty()) {
        out.push_back(static_cast<char>(c));
      } else {
        out.append(named);
      }
      ++at;
    } else if (const std::size_t n = utf8_sequence_length(s.substr(at))) {
      out.append(s.substr(at, n));
      at += n;
    } else {
      // As the page shows the same byte of a JSON string: \xNN.
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
      // One byte only, so that a good sequence right after a broken one is still found.
      ++at;
    }
  }
}

std::string web_page(std::string_view device) {
  constexpr std::string_view mark = "@DEVICE@";
  std::string out;
  std::size_t from = 0;
  // The search runs over the template, not the output, so a device name that contains the mark is
  // not filled in again.
  for (std::size_t at; (at = page_html.find(mark, from)) != std::string_view::npos;
       from = at + mark.size()) {
    out.append(page_html.substr(from, at - from));
    append_html_text(out, device);
  }
  out.append(page_html.substr(from));
  return out;
}
