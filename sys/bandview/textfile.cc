#include "textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace {

bool write_all(int fd, const std::vector<std::string_view> &pieces) {
  std::vector<iovec> iov;
  iov.reserve(pieces.size());
  for (std::string_view p : pieces) {
    if (!p.empty()) {
      iov.push_back({const_cast<char *>(p.data()), p.size()});
    }
  }
  std::size_t at = 0;
  while (at < iov.size()) {
    const int n = static_cast<int>(std::min<std::size_t>(iov.size() - at, IOV_MAX));
    ssize_t done = writev(fd, iov.data() + at, n);
    if (done < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    // A short write leaves the rest of a piece for the next round.
    while (at < iov.size() && static_cast<std::size_t>(done) >= iov[at].iov_len) {
      done -= static_cast<ssize_t>(iov[at].iov_len);
      ++at;
    }
    if (done > 0) {
      iov[at].iov_base = static_cast<char *>(iov[at].iov_base) + done;
      iov[at].iov_len -= static_cast<std::size_t>(done);
    }
  }
  return true;
}

// The folder of the textfile is often one that another user (the
// exporter's) may write: whatever stands at the temporary name may have
// been planted there, a link to a file that root must not write. The file
// is made anew or not at all, and never opened through a link. Something
// already at the name is removed (unlink takes a link itself away, never
// its target), as a run killed before it renamed its file leaves it when
// the next run has the same process id; another process that keeps
// planting it gets the write refused, and the next tick tries again.
int create_temporary(const std::string &tmp) {
  constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = open(tmp.c_str(), flags, 0644);
  for (int removed = 0; fd < 0 && errno == EEXIST && removed < 2; removed++) {
    if (unlink(tmp.c_str()) != 0 && errno != ENOENT) {
      return -1;
    }
    fd = open(tmp.c_str(), flags, 0644);
  }
  return fd;
}

// Puts the new file in place of the old and takes the old away. Renamed
// over an existing file, ext4 starts writing the new one out at once (so
// that a crash cannot leave it empty for programs that never sync): at
// 60,000 classes that is 100 MB to the disk every second, for a file the
// next second replaces. Exchanged, then unlinked, the file stays in the
// page cache and dies there; a crash may leave the file empty, which the
// collector reads as no samples until bandview writes it again. Neither
// follows a link: one put at either name in between is moved, or removed,
// as a name.
bool put_in_place(const std::string &tmp, const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
    unlink(tmp.c_str());
    return true;
  }
  // No file yet, something other than a file there (a link is replaced,
  // not followed), or a file system without the exchange.
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

std::string temporary_name(const std::string &path) {
  return path + "." + std::to_string(getpid()) + ".tmp";
}

bool replace_file(const std::string &path, const std::vector<std::string_view> &pieces) {
  const std::string tmp = temporary_name(path);
  const int fd = create_temporary(tmp);
  if (fd < 0) {
    return false;
  }
  // Reserving the whole size at once spares the file system a reservation
  // for every page it is written in (a quarter of the write at 40 MB). A
  // file system that cannot do it is written to all the same.
  std::size_t size = 0;
  for (std::string_view p : pieces) {
    size += p.size();
  }
  if (size > 0) {
    (void)fallocate(fd, 0, 0, static_cast<off_t>(size));
  }
  const bool written = write_all(fd, pieces);
  const int write_error = errno;
  const bool closed = close(fd) == 0;
  if (!written || !closed || !put_in_place(tmp, path)) {
    const int e = written ? errno : write_error;
    unlink(tmp.c_str());
    errno = e;
    return false;
  }
  return true;
}

void tell_write_error(std::FILE *to, const char *what, int error) {
  std::fprintf(to, "bandview: cannot write %s: %s\n", what, std::strerror(error));
}

bool textfile_writer::write(const std::string &path, const std::vector<std::string_view> &pieces) {
  if (!replace_file(path, pieces)) {
    if (!failing_) {
      tell_write_error(messages_, path.c_str(), errno);
      failing_ = true;
    }
    return false;
  }
  if (failing_) {
    std::fprintf(messages_, "bandview: %s written again\n", path.c_str());
    failing_ = false;
  }
  return true;
}
