// libFuzzer target: arbitrary command lines through the whole run sequence,
// as args_harness.h runs them.
#include <cstdio>
#include <cstdlib>

#include "fuzz/args_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int status = qbx::fuzz::run_args(data, size);
  if (status < 0 || status > 255) {
    std::fprintf(stderr, "exit status %d out of range\n", status);
    std::abort();
  }
  return 0;
}
