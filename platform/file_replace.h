// Files replaced whole or not at all: the bytes go to a fresh temporary
// beside the target, made with O_EXCL (so never through a symlink or into
// a file someone else holds), are synced, and the temporary is renamed over
// the path only when all of that worked. A failure leaves the path as it
// was and no temporary behind.
//
// The path itself is replaced: a symlink there is replaced by the new file
// (what it pointed to is not touched), other hard links of an old file keep
// the old contents. An existing regular file's permission bits (not its
// set-id bits, not its owner) pass to the new file; a new file gets what
// the umask leaves of 0666.
//
// A writer holds a lock on its temporary until the rename, so a temporary
// that is old and unlocked was left by a killed run and can go.
#pragma once

#include <cstddef>
#include <string>

namespace qbx {

// The folder a path names a file in ("." for a bare name).
std::string folder_of(const std::string& path);

// Writes all of data to fd, going on after short writes and EINTR. False
// with errno set when a write failed.
bool write_all(int fd, const void* data, size_t size);

// A replacement written a piece at a time: begin makes the temporary, the
// pieces go to it, commit syncs it and renames it over the path (or, with
// rename_it false, only checks that all of that worked and removes it);
// abort, or a destructor that finds it still open, removes the temporary
// and leaves the path as it was.
class Replacement {
 public:
  Replacement() = default;
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  ~Replacement() { abort(); }

  // False, with the errno value in *error, when anything failed (then the
  // replacement is over, nothing left behind).
  bool begin(const std::string& path, int* error);
  bool write(const void* data, size_t size, int* error);
  bool commit(bool rename_it, int* error);
  void abort();
  bool open() const { return fd_ >= 0; }

 private:
  bool fail(int* error);

  std::string path_, tmp_;
  int fd_ = -1;
};

// False, with the errno value in *error, when anything failed.
bool replace_file(const std::string& path, const void* data, size_t size, int* error);
// Goes as far as replace_file but for the rename, and removes the
// temporary: whether a replace would work now, the path left untouched.
bool try_replace_file(const std::string& path, const void* data, size_t size, int* error);

// Removes the temporaries of path that killed writers left behind: regular
// files of this user, unlocked, not changed for a while. Returns how many.
int remove_stale_temporaries(const std::string& path);

}  // namespace qbx
