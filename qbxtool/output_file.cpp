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
int open_in_place(const std::string& path, std::string* error) {
  const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    *error = failed(path, e == ENXIO ? "it is a FIFO that nobody reads" : "cannot open it", e == ENXIO ? 0 : e);
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
    close(fd);
    *error = failed(path, "it changed while it was opened", 0);
    return -1;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int e = errno;
    close(fd);
    *error = failed(path, "the write failed, part of the output may have reached it", e);
    return -1;
  }
  return fd;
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

std::string cannot_replace(const std::string& path, int e) { return "cannot write " + path + ": " + std::strerror(e); }

}  // namespace

bool OutputFile::open(const std::string& path, std::string* error) {
  abort();
  path_ = path;
  errno_ = 0;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      *error = failed(path, "cannot look at it", errno);
      return false;
    }
    st.st_mode = S_IFREG;
  }
  target_ = path;
  if (S_ISLNK(st.st_mode) && !follow_link(path, &st, &target_, error)) return false;
  if (S_ISREG(st.st_mode)) {
    // A temporary lives as long as the output is written: ones that killed
    // runs left behind go first.
    qbx::remove_stale_temporaries(target_);
    int e = 0;
    if (replacement_.begin(target_, &e)) return true;
    *error = cannot_replace(target_, e);
    return false;
  }
  // Opened by the name given: through the link, if it is one.
  if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) return (fd_ = open_in_place(path, error)) >= 0;
  *error = failed(path, S_ISDIR(st.st_mode)   ? "it is a folder"
                        : S_ISBLK(st.st_mode) ? "it is a block device, which qbxtool does not write"
                                              : "it is neither a file, a character device nor a FIFO",
                  0);
  return false;
}

void OutputFile::write(const void* data, size_t size) {
  if (errno_ != 0) return;
  if (fd_ >= 0) {
    if (!qbx::write_all(fd_, data, size)) errno_ = errno;
  } else if (!replacement_.write(data, size, &errno_)) {
    if (errno_ == 0) errno_ = EIO;
  }
}

bool OutputFile::commit(std::string* error) {
  if (fd_ >= 0) {
    int e = errno_;
    if (close(fd_) != 0 && e == 0) e = errno;
    fd_ = -1;
    if (e == 0) return true;
    *error = failed(path_, "the write failed, part of the output may have reached it", e);
    return false;
  }
  int e = errno_;
  if (e == 0 && replacement_.commit(true, &e)) return true;
  replacement_.abort();
  *error = cannot_replace(target_, e ? e : EBADF);
  return false;
}

void OutputFile::abort() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  replacement_.abort();
}

bool write_whole_file(const std::string& path, const void* data, size_t size, std::string* error) {
  OutputFile out;
  if (!out.open(path, error)) return false;
  out.write(data, size);
  return out.commit(error);
}

}  // namespace qbxtool
