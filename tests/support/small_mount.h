// A small tmpfs mounted on a fresh temporary folder for a test, unmounted
// when it goes: a disk that fills up after a few pages, or one that cannot
// be written at all. Mounting needs root (or a private mount namespace);
// where it is not allowed, mounted() is false and the test skips.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/run_tool.h"

namespace qbx::test {

class SmallTmpfs {
 public:
  // size in bytes (whole pages); read_only mounts it so nothing can be made.
  explicit SmallTmpfs(size_t size, bool read_only = false) {
    const std::string opts = "size=" + std::to_string(size) + ",mode=0755";
    mounted_ = mount("tmpfs", dir_.path.c_str(), "tmpfs", read_only ? MS_RDONLY : 0, opts.c_str()) == 0;
  }
  ~SmallTmpfs() {
    if (mounted_) umount2(dir_.path.c_str(), MNT_DETACH);
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return dir_.path; }

  // Fills the disk up but for about `room` bytes.
  void fill_leaving(size_t room) {
    std::ofstream f(dir_.path / "filler", std::ios::binary);
    const std::vector<char> page(4096, 'x');
    while (f.write(page.data(), static_cast<std::streamsize>(page.size()))) {
    }
    f.close();
    std::error_code ec;
    const auto full = std::filesystem::file_size(dir_.path / "filler", ec);
    std::filesystem::resize_file(dir_.path / "filler", full > room ? full - room : 0, ec);
  }

 private:
  TempDir dir_;
  bool mounted_ = false;
};

}  // namespace qbx::test
