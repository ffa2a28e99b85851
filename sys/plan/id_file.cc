#include "id_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

std::string why(const std::string &path) { return path + ": " + std::strerror(errno); }

class descriptor {
 public:
  explicit descriptor(int fd) : fd_(fd) {}
  descriptor(const descriptor &) = delete;
  descriptor &operator=(const descriptor &) = delete;
  ~descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes it, so that a failure to write out is seen.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool write_all(int fd, const std::string &text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

// What stands at the temporary name was left by a killed run of the same
// process id, or planted: it goes as a name, never followed.
int create_temporary(const std::string &tmp) {
  constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = open(tmp.c_str(), flags, 0644);
  if (fd < 0 && errno == EEXIST && unlink(tmp.c_str()) == 0) fd = open(tmp.c_str(), flags, 0644);
  return fd;
}

}  // namespace

namespace {

// The file's text; empty where nothing stands at `path`.
bool read_text(const std::string &path, std::string &text, std::string &error) {
  descriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) {
    if (errno == ENOENT) return true;
    error = why(path);
    return false;
  }
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = why(path);
      return false;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool read_id_file(const std::string &path, id_assignment &into, std::string &error) {
  filter_places places;
  return read_id_file(path, into, places, error);
}

bool read_id_file(const std::string &path, id_assignment &ids, filter_places &places,
                  std::string &error) {
  ids = id_assignment{};
  places = filter_places{};
  std::string text;
  if (!read_text(path, text, error)) return false;
  std::string line_error;
  if (ids.parse(text, line_error) && places.parse(text, line_error)) return true;
  error = path + " " + line_error;
  return false;
}

bool write_id_file(const std::string &path, const std::string &text, std::string &error) {
  // Most runs keep every id (a comparison, a check after an update): the
  // file that says so already is left as it is, unsynced and unrenamed.
  std::string now, ignored;
  if (read_text(path, now, ignored) && ignored.empty() && now == text && !text.empty()) return true;
  const std::string tmp = path + "." + std::to_string(getpid()) + ".tmp";
  descriptor fd(create_temporary(tmp));
  if (fd.get() < 0) {
    error = why(tmp);
    return false;
  }
  if (!write_all(fd.get(), text) || fsync(fd.get()) != 0 || !fd.close() ||
      rename(tmp.c_str(), path.c_str()) != 0) {
    error = why(tmp);
    unlink(tmp.c_str());
    return false;
  }
  return true;
}
