#include "platform/file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace qbx {
namespace {

constexpr const char* TEMP_MARK = ".tmp-";
constexpr size_t TEMP_RANDOM = 6;  // the XXXXXX of mkstemp
// Room for the mark and the random part within a file name of 255 bytes.
constexpr size_t BASE_CHARS = 200;
// A writer locks its temporary right after making it; an unlocked one this
// old belongs to nobody.
constexpr time_t STALE_SECONDS = 10;

std::string base_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ".NAME.tmp-": what every temporary of path starts with.
std::string temp_prefix(const std::string& path) {
  return "." + base_of(path).substr(0, BASE_CHARS) + TEMP_MARK;
}

mode_t mode_for(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 0777;
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

bool write_all(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool Replacement::begin(const std::string& path, int* error) {
  abort();
  path_ = path;
  tmp_ = folder_of(path) + "/" + temp_prefix(path) + std::string(TEMP_RANDOM, 'X');
  fd_ = mkstemp(tmp_.data());
  if (fd_ < 0) {
    *error = errno;
    return false;
  }
  return flock(fd_, LOCK_EX) == 0 || fail(error);
}

bool Replacement::write(const void* data, size_t size, int* error) {
  if (fd_ < 0) {
    *error = EBADF;
    return false;
  }
  return write_all(fd_, data, size) || fail(error);
}

bool Replacement::commit(bool rename_it, int* error) {
  if (fd_ < 0) {
    *error = EBADF;
    return false;
  }
  const bool ok = fchmod(fd_, mode_for(path_)) == 0 && fsync(fd_) == 0 &&
                  (!rename_it || std::rename(tmp_.c_str(), path_.c_str()) == 0);
  if (!ok) return fail(error);
  if (!rename_it) unlink(tmp_.c_str());
  // The new name lasts a power cut only once its folder is synced (a
  // folder that cannot be synced is left as it is: the data is).
  if (rename_it) {
    const int dir = ::open(folder_of(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      fsync(dir);
      close(dir);
    }
  }
  // Closing drops the lock after the rename: a sweep never finds the
  // temporary unlocked while it still has its name. The data is synced by
  // now, so a failing close loses nothing.
  close(fd_);
  fd_ = -1;
  *error = 0;
  return true;
}

void Replacement::abort() {
  if (fd_ < 0) return;
  unlink(tmp_.c_str());
  close(fd_);
  fd_ = -1;
}

bool Replacement::fail(int* error) {
  *error = errno;
  abort();
  return false;
}

namespace {

bool write_temporary(const std::string& path, const void* data, size_t size, bool rename_it, int* error) {
  Replacement r;
  return r.begin(path, error) && r.write(data, size, error) && r.commit(rename_it, error);
}

}  // namespace

bool replace_file(const std::string& path, const void* data, size_t size, int* error) {
  return write_temporary(path, data, size, true, error);
}

bool try_replace_file(const std::string& path, const void* data, size_t size, int* error) {
  return write_temporary(path, data, size, false, error);
}

int remove_stale_temporaries(const std::string& path) {
  const std::string folder = folder_of(path);
  const std::string prefix = temp_prefix(path);
  DIR* dir = opendir(folder.c_str());
  if (!dir) return 0;
  const int dfd = dirfd(dir);
  const time_t now = std::time(nullptr);
  int removed = 0;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name.size() != prefix.size() + TEMP_RANDOM || name.compare(0, prefix.size(), prefix) != 0) continue;
    struct stat st {};
    if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || now - st.st_mtime < STALE_SECONDS) continue;
    const int fd = openat(dfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {};
    // Locked: a writer is at work. Another file under the name: leave it.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 && held.st_ino == st.st_ino &&
        held.st_dev == st.st_dev && unlinkat(dfd, name.c_str(), 0) == 0) {
      ++removed;
    }
    close(fd);
  }
  closedir(dir);
  return removed;
}

}  // namespace qbx
