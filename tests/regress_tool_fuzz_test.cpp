// Inputs kept from the tool fuzzer (tests/fuzz_regressions/tool), replayed
// through the same harness: each must run to a defined end. The examples
// and built-in images go through it too, as the fuzzer's seeds do.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/tool_harness.h"

namespace {

namespace fs = std::filesystem;

void run_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  const std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(f), {});
  const qbx::fuzz::ToolOutcome out = qbx::fuzz::run_tools(bytes.data(), bytes.size());
  EXPECT_TRUE(qbx::fuzz::is_result_code(out.decompile_play)) << p;
  EXPECT_TRUE(qbx::fuzz::is_result_code(out.estimate_play)) << p;
  EXPECT_GT(out.svf_bytes, 0u) << p;
}

TEST(RegressToolFuzz, KeptInputsAndSeedsRunToADefinedEnd) {
  const fs::path kept = fs::path(QBXPLAY_SOURCE_DIR) / "tests" / "fuzz_regressions" / "tool";
  for (const auto& e : fs::directory_iterator(kept)) {
    if (e.path().filename() != ".keep") run_file(e.path());
  }
  for (const auto& e : fs::directory_iterator(fs::path(QBXPLAY_SOURCE_DIR) / "examples")) {
    if (e.path().extension() == ".qbx") run_file(e.path());
  }
}

}  // namespace
