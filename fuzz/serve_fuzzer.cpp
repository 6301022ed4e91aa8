// libFuzzer target: arbitrary client bytes through qbxtool serve's command
// handling on a simulated board (serve_harness.h).
#include <cstdio>
#include <cstdlib>

#include "fuzz/serve_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qbx::fuzz::ServeOutcome out = qbx::fuzz::serve_bytes(data, size);
  if (out.fault) {
    std::fprintf(stderr, "serve: %s\n", out.fault);
    std::abort();
  }
  return 0;
}
