// The web view's one page, compiled in (page.html), with the device's name
// in its title.
#pragma once

#include <string>
#include <string_view>

// The page, with the device's name written as HTML text where the
// template says @DEVICE@.
std::string web_page(std::string_view device);

// `s` as HTML text: &, <, >, " and ' as character references, control
// characters and DEL as U+FFFD, well-formed UTF-8 as itself and any other
// byte as the four characters \xNN, as the page shows it from JSON.
void append_html_text(std::string &out, std::string_view s);
