// The SVF fuzzer's kept findings and seeds, replayed through the same
// harness the fuzzer runs (fuzz/svf_harness.h). Every kept input must be
// listed with how it ends now; every seed must read and compile.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "fuzz/svf_harness.h"

namespace {

namespace fs = std::filesystem;

const fs::path SOURCE = fs::path(QBXPLAY_SOURCE_DIR);

std::vector<uint8_t> read_bytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

struct SvfFinding {
  const char* file;   // in tests/fuzz_regressions/svf
  const char* fault;  // what went wrong before the fix
  bool read;          // the reader accepts it now
  bool compiled;      // and the emitter makes an image of it
};

const std::vector<SvfFinding> FINDINGS = {
};

TEST(SvfFuzzRegressions, EachKeptInputEndsAsListed) {
  std::set<std::string> listed;
  for (const SvfFinding& f : FINDINGS) {
    SCOPED_TRACE(std::string(f.file) + ": " + f.fault);
    listed.insert(f.file);
    const std::vector<uint8_t> in = read_bytes(SOURCE / "tests/fuzz_regressions/svf" / f.file);
    ASSERT_FALSE(in.empty());
    const qbx::fuzz::SvfOutcome o = qbx::fuzz::compile_svf_bytes(in.data(), in.size());
    EXPECT_EQ(o.read, f.read);
    EXPECT_EQ(o.compiled, f.compiled);
  }
  for (const auto& e : fs::directory_iterator(SOURCE / "tests/fuzz_regressions/svf")) {
    const std::string name = e.path().filename().string();
    if (name != ".keep") {
      EXPECT_TRUE(listed.count(name)) << name << " is kept but not listed";
    }
  }
}

TEST(SvfFuzzRegressions, SeedsReadAndCompile) {
  int seeds = 0;
  for (const auto& e : fs::directory_iterator(SOURCE / "fuzz/seeds/svf")) {
    SCOPED_TRACE(e.path().filename().string());
    const std::vector<uint8_t> in = read_bytes(e.path());
    const qbx::fuzz::SvfOutcome o = qbx::fuzz::compile_svf_bytes(in.data(), in.size());
    EXPECT_TRUE(o.read);
    EXPECT_TRUE(o.compiled);
    EXPECT_GT(o.ops, 0u);
    ++seeds;
  }
  EXPECT_GT(seeds, 0);
}

}  // namespace
