// The serve fuzzer's seeds and kept findings, replayed through its harness:
// every client byte stream ends each session with one answer per 'R' and
// the chain reset (every device in Test-Logic-Reset, the lines low).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/serve_harness.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> read_bytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

TEST(ServeFuzzInputs, EverySeedAndFindingEndsSound) {
  int replayed = 0;
  for (const char* dir : {"fuzz/seeds/serve", "tests/fuzz_regressions/serve"}) {
    for (const auto& e : fs::directory_iterator(fs::path(QBXPLAY_SOURCE_DIR) / dir)) {
      if (e.path().filename() == ".keep") continue;
      std::vector<uint8_t> bytes = read_bytes(e.path());
      qbx::fuzz::ServeOutcome out = qbx::fuzz::serve_bytes(bytes.data(), bytes.size());
      EXPECT_EQ(out.fault, nullptr) << e.path() << ": " << out.fault;
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0);
}

// The harness itself: sessions split where the server splits them.
TEST(ServeFuzzInputs, SessionsEndAtQuitAndAtGarbage) {
  const std::string input = std::string(1, '\0') + "0RQ0RRX15RR";
  qbx::fuzz::ServeOutcome out =
      qbx::fuzz::serve_bytes(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  EXPECT_EQ(out.fault, nullptr);
  EXPECT_EQ(out.sessions, 3);
  EXPECT_EQ(out.answers, 5u);
}

}  // namespace
