#include "view.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "page.h"

bool read_credentials(const std::string &path, std::string &credentials, std::string &error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::getline(in, credentials);
  if (credentials.find(':') == std::string::npos) {
    error = path + ": the first line is not user:password";
    return false;
  }
  return true;
}

web_view::web_view(const monitor_options &o, std::string credentials)
    : upload_(o), api_(web_page(o.interface)), server_(api_, slot_, std::move(credentials)) {}

std::unique_ptr<web_view> web_view::start(const monitor_options &o, std::string &error) {
  const std::optional<listen_address> at = parse_listen_address(o.listen);
  if (!at) {
    error = "--listen takes ADDR:PORT or [ADDR]:PORT, not '" + o.listen + "'";
    return nullptr;
  }
  std::string credentials;
  if (!o.listen_auth.empty() && !read_credentials(o.listen_auth, credentials, error)) {
    return nullptr;
  }
  std::unique_ptr<web_view> v(new web_view(o, std::move(credentials)));
  if (!v->server_.start(*at, error)) {
    return nullptr;
  }
  return v;
}
