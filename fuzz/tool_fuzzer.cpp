// libFuzzer target: arbitrary bytes through qbxtool dump, decompile and
// estimate (tool_harness.h), each play bounded like the play target's.
#include <cstdio>
#include <cstdlib>

#include "fuzz/tool_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const qbx::fuzz::ToolOutcome out = qbx::fuzz::run_tools(data, size);
  // Plays end with one of the tool's result codes, and SVF text is never empty.
  if (!qbx::fuzz::is_result_code(out.decompile_play) || !qbx::fuzz::is_result_code(out.estimate_play) ||
      out.svf_bytes == 0) {
    std::fprintf(stderr, "tool run ended with %d / %d, %zu bytes of SVF\n", out.decompile_play,
                 out.estimate_play, out.svf_bytes);
    std::abort();
  }
  return 0;
}
