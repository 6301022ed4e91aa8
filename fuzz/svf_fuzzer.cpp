// libFuzzer target: arbitrary bytes compiled as an SVF file by the SVF
// reader and the QBX emitter (`qbxtool compile` without the files).
#include <cstdio>
#include <cstdlib>

#include "fuzz/svf_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const qbx::fuzz::SvfOutcome o = qbx::fuzz::compile_svf_bytes(data, size);
  if (o.compiled && o.image.empty()) {
    std::fprintf(stderr, "compiled to an empty image\n");
    std::abort();
  }
  return 0;
}
