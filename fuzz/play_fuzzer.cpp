// libFuzzer target: arbitrary bytes played as a QBX file through the loader,
// on the budgeted stand-in board of play_harness.h.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "fuzz/play_harness.h"

namespace {

// The input goes to a memory file that the loader opens by name, so the
// whole road from fopen on is exercised.
struct MemoryFile {
  int fd = -1;
  char path[64] = {};

  MemoryFile() {
    fd = memfd_create("qbxfuzz", 0);
    if (fd < 0) {
      std::perror("memfd_create");
      std::abort();
    }
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  }
  void fill(const uint8_t* data, size_t size) {
    if (ftruncate(fd, 0) != 0) std::abort();
    size_t done = 0;
    while (done < size) {
      ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) std::abort();
      done += static_cast<size_t>(n);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemoryFile file;
  file.fill(data, size);
  qbx::fuzz::PlayOutcome out = qbx::fuzz::play_file(file.path, qbx::fuzz::setup_for(data, size));
  // A play ends with one of the tool's result codes, nothing else.
  if (!qbx::fuzz::is_result_code(out.rc)) {
    std::fprintf(stderr, "play ended with result %d, not a result code\n", out.rc);
    std::abort();
  }
  return 0;
}
