// An interrupt during a play, in process with the flag raised by hand: the
// play stops, the chain is reset, the board is put back (osprey's decode
// window), and the tool says where the play was interrupted, what to do,
// and the FAIL banner with exit status 130 instead of a failure message, on
// any backend. In process there is no journal to record the cut in.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/run.h"
#include "interrupt_trace.h"
#include "platform/interrupt.h"
#include "support/harness.h"
#include "support/run_tool.h"

namespace qbx {
namespace {

using test::ends_interrupted;
using test::expect_reset_then;

// Signature, compression off, end.
const std::vector<uint8_t> kShortProgram = {'_', '_', '_', '_', '1', '2', '.', '0', 0xF2, 0x7F};

class InterruptFlag : public ::testing::Test {
 protected:
  void TearDown() override { set_interrupt_requested(false); }
};

struct InProcessCase {
  const char* name;
  std::vector<std::string> args;  // "%f" stands for the program file
  const char* data_port;
  std::vector<std::string> after_reset;
};

void PrintTo(const InProcessCase& c, std::ostream* os) { *os << c.name; }

class InterruptedRun : public InterruptFlag, public ::testing::WithParamInterface<InProcessCase> {};

TEST_P(InterruptedRun, ResetsTearsDownAndReports130) {
  const InProcessCase& c = GetParam();
  test::TempDir dir;
  std::string file = (dir.path / "a.qbx").string();
  test::write_file(file, kShortProgram);
  std::vector<std::string> args = {"qbxplay"};
  for (const std::string& a : c.args) args.push_back(a == "%f" ? file : a);
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());

  test::Harness h;
  h.ports.read32 = [](uint16_t) { return uint32_t{0x5A5A1234}; };
  set_interrupt_requested(true);
  EXPECT_EQ(run_tool(h.ctx, static_cast<int>(argv.size()), argv.data()), 130);
  std::string out = h.output();
  EXPECT_TRUE(ends_interrupted(out, file, false)) << out;
  EXPECT_EQ(out.find("Failed:"), std::string::npos) << out;
  EXPECT_EQ(out.find("PASS!"), std::string::npos) << out;
  // One play only: no second file, no auto retry.
  size_t first = out.find("Processing virtual machine file");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(out.find("Processing virtual machine file", first + 1), std::string::npos) << out;
  expect_reset_then(h.ports.lines(), c.data_port, c.after_reset);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, InterruptedRun,
    ::testing::Values(
        InProcessCase{"osprey_restores_the_decode_window", {"-board", "osprey", "%f"}, "0CCC",
                      {"WL 0CF8 8000F8E4", "RL 0CFC 5A5A1234", "WL 0CFC 5A5A0281"}},
        InProcessCase{"heron_has_nothing_to_restore", {"-board", "heron", "%f", "%f"}, "0C4C", {}},
        InProcessCase{"auto_mode_does_not_retry", {"auto", "-board", "heron", "%f"}, "0C4C", {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qbx
