#include "qbxtool/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/file_replace.h"

namespace qbxtool {
namespace {

std::string failed(const std::string& path, const char* what, int error) {
  return "cannot write " + path + ": " + what + (error ? std::string(": ") + std::strerror(error) : "");
}

// A character device or a FIFO takes the bytes where it is; it is opened
// without waiting, so a FIFO nobody reads is refused at once.
bool write_in_place(const std::string& path, const void* data, size_t size, std::string* error) {
  const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    *error = failed(path, e == ENXIO ? "it is a FIFO that nobody reads" : "cannot open it", e == ENXIO ? 0 : e);
    return false;
  }
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode));
  if (!ok) {
    close(fd);
    *error = failed(path, "it changed while it was opened", 0);
    return false;
  }
  const int flags = fcntl(fd, F_GETFL);
  ok = flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 && qbx::write_all(fd, data, size);
  int e = ok ? 0 : errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (!ok) *error = failed(path, "the write failed, part of the output may have reached it", e);
  return ok;
}

// What a symbolic link leads to, resolved by the kernel as an open would
// (so the kernel's rules on links in shared folders hold): *st describes
// it, and for a regular file *target is its own path. False with *error.
bool follow_link(const std::string& path, struct stat* st, std::string* target, std::string* error) {
  const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    *error = failed(path, e == ENOENT ? "it is a symbolic link that leads nowhere" : "cannot follow its link",
                    e == ENOENT ? 0 : e);
    return false;
  }
  bool ok = fstat(fd, st) == 0;
  if (ok && S_ISREG(st->st_mode)) {
    char buf[PATH_MAX + 1];
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(proc.c_str(), buf, PATH_MAX);
    struct stat named {};
    ok = n > 0 && (buf[n] = '\0', stat(buf, &named) == 0) && named.st_dev == st->st_dev &&
         named.st_ino == st->st_ino;
    if (ok) target->assign(buf, static_cast<size_t>(n));
  }
  close(fd);
  if (!ok) *error = failed(path, "cannot tell which file its link leads to", 0);
  return ok;
}

bool replace(const std::string& path, const void* data, size_t size, std::string* error) {
  int e = 0;
  if (qbx::replace_file(path, data, size, &e)) return true;
  *error = "cannot write " + path + ": " + std::strerror(e);
  return false;
}

}  // namespace

bool write_whole_file(const std::string& path, const void* data, size_t size, std::string* error) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      *error = failed(path, "cannot look at it", errno);
      return false;
    }
    return replace(path, data, size, error);
  }
  std::string target = path;
  if (S_ISLNK(st.st_mode) && !follow_link(path, &st, &target, error)) return false;
  if (S_ISREG(st.st_mode)) return replace(target, data, size, error);
  // Opened by the name given: through the link, if it is one.
  if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) return write_in_place(path, data, size, error);
  *error = failed(path, S_ISDIR(st.st_mode)   ? "it is a folder"
                        : S_ISBLK(st.st_mode) ? "it is a block device, which qbxtool does not write"
                                              : "it is neither a file, a character device nor a FIFO",
                  0);
  return false;
}

}  // namespace qbxtool
