// A fresh Context wired to a recording backend, with the tool's output
// captured in memory.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/context.h"
#include "support/recording_backend.h"

namespace qbx::test {

struct Harness {
  RecordingBackend ports;
  Platform platform{&ports};
  Context ctx;
  char* out_buf = nullptr;
  size_t out_len = 0;

  Harness() {
    ctx.platform = &platform;
    ctx.out = open_memstream(&out_buf, &out_len);
  }
  ~Harness() {
    std::fclose(ctx.out);
    std::free(out_buf);
  }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  // Everything the tool printed so far.
  std::string output() {
    std::fflush(ctx.out);
    return std::string(out_buf, out_len);
  }
};

}  // namespace qbx::test
