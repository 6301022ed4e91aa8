// OpenOCD's SVF player plays what qbxtool decompile writes, through qbxtool
// serve on the simulated board, and the chain sees the same scans (TDI bits
// driven and TDO bits seen) as when qbxplay plays the QBX file itself. Both
// waveforms are decoded by wire_ops.h.
//
// The built-in identification images only read, so every check passes in
// OpenOCD too. Programming files are left out: the simulated PLDs time
// erase and program steps on the board's virtual clock, which OpenOCD's
// sleeps through remote_bitbang never reach, so their verify would fail in
// OpenOCD for a reason outside the SVF.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/random_program.h"
#include "support/serve_harness.h"
#include "support/wire_ops.h"

namespace {

using qbx::test::decode_vcd_file;
using qbx::test::scans_only;
using qbx::test::WireOp;

class DecompileOpenOcd : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!qbx::test::openocd_available()) GTEST_SKIP() << "openocd is not installed (scripts/deps.sh installs it)";
  }
  qbx::test::TempDir dir;
};

// Image n is played on this board.
const char* const IMAGE_BOARD[] = {"", "egret", "kestrel", "finch", "heron", "falcon", "osprey"};

TEST_P(DecompileOpenOcd, BuiltinImageScansAreTheSameAsQbxplays) {
  const int n = GetParam();
  const char* board = IMAGE_BOARD[n];
  const std::string qbx = std::string(QBXPLAY_BINARY_DIR) + "/images/image" + std::to_string(n) + ".qbx";

  const auto dec = qbx::test::run_qbxtool({"decompile", qbx, "-o", "image.svf"}, dir.path);
  ASSERT_EQ(dec.status, 0) << dec.err;

  const auto play = qbx::test::run_qbxplay({"-board", board, qbx}, dir.path,
                                           {{"QBXPLAY_PORTS", "sim"}, {"QBXPLAY_SIM_VCD", "qbxplay.vcd"}});
  ASSERT_EQ(play.status, 0) << play.out;

  qbx::test::ServeProcess server;
  ASSERT_TRUE(server.start({"-board", board, "--once"}, dir.path, {{"QBXPLAY_SIM_VCD", "openocd.vcd"}}))
      << server.stderr_text();
  const auto ocd = qbx::test::run_openocd(server.where(), {"init", "svf -quiet image.svf", "shutdown"}, dir.path);
  ASSERT_FALSE(ocd.timed_out);
  EXPECT_EQ(ocd.status, 0) << ocd.err;
  // remote_bitbang has no speed setting, so each FREQUENCY gets this line
  // and is otherwise ignored; any other error counts.
  std::string err = ocd.err;
  const std::string speed = "Error: Translation from khz to adapter speed not implemented";
  for (size_t p; (p = err.find(speed)) != std::string::npos;) err.erase(p, speed.size());
  EXPECT_EQ(err.find("Error"), std::string::npos) << ocd.err;
  EXPECT_NE(ocd.err.find("svf file programmed successfully"), std::string::npos) << ocd.err;
  ASSERT_EQ(server.wait(), 0) << server.stderr_text();

  const std::vector<WireOp> mine = scans_only(decode_vcd_file((dir.path / "qbxplay.vcd").string()));
  const std::vector<WireOp> theirs = scans_only(decode_vcd_file((dir.path / "openocd.vcd").string()));
  // OpenOCD reads the chain's IDCODEs at init, before the SVF.
  ASSERT_GE(theirs.size(), mine.size());
  const size_t init = theirs.size() - mine.size();
  EXPECT_LE(init, 4u);
  for (size_t i = 0; i < mine.size(); ++i) {
    ASSERT_EQ(describe(theirs[init + i]), describe(mine[i])) << "scan " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Images, DecompileOpenOcd, ::testing::Range(1, 7),
                         [](const ::testing::TestParamInfo<int>& p) { return "image" + std::to_string(p.param); });

}  // namespace

namespace {

// The programming examples: OpenOCD plays on past the checks its missing
// waits make fail (-ignore_error), and the shifts (register, TDI bits) are
// the same as qbxplay's.
class DecompileOpenOcdExample : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!qbx::test::openocd_available()) GTEST_SKIP() << "openocd is not installed (scripts/deps.sh installs it)";
  }
  qbx::test::TempDir dir;
};

TEST_P(DecompileOpenOcdExample, ShiftsAreTheSameAsQbxplays) {
  const std::string name = GetParam();
  const std::string board = name.substr(0, name.find('_'));
  const std::string qbx = std::string(QBXPLAY_SOURCE_DIR) + "/examples/" + name + ".qbx";
  const auto dec = qbx::test::run_qbxtool({"decompile", qbx, "-o", "ex.svf"}, dir.path);
  ASSERT_EQ(dec.status, 0) << dec.err;
  const auto play = qbx::test::run_qbxplay({"-board", board, qbx}, dir.path,
                                           {{"QBXPLAY_PORTS", "sim"}, {"QBXPLAY_SIM_VCD", "qbxplay.vcd"}});
  ASSERT_EQ(play.status, 0) << play.out;
  qbx::test::ServeProcess server;
  ASSERT_TRUE(server.start({"-board", board, "--once"}, dir.path, {{"QBXPLAY_SIM_VCD", "openocd.vcd"}}))
      << server.stderr_text();
  const auto ocd =
      qbx::test::run_openocd(server.where(), {"init", "svf -quiet -ignore_error ex.svf", "shutdown"}, dir.path);
  ASSERT_FALSE(ocd.timed_out);
  EXPECT_EQ(ocd.status, 0) << ocd.err;
  ASSERT_EQ(server.wait(), 0) << server.stderr_text();

  auto shifts = [](const std::vector<WireOp>& ops) {
    std::vector<std::string> s;
    for (const WireOp& op : scans_only(ops)) s.push_back(std::string(op.ir ? "sir " : "sdr ") + op.tdi);
    return s;
  };
  const auto mine = shifts(decode_vcd_file((dir.path / "qbxplay.vcd").string()));
  const auto theirs = shifts(decode_vcd_file((dir.path / "openocd.vcd").string()));
  ASSERT_GE(theirs.size(), mine.size());
  const size_t init = theirs.size() - mine.size();
  EXPECT_LE(init, 4u);
  for (size_t i = 0; i < mine.size(); ++i) ASSERT_EQ(theirs[init + i], mine[i]) << "scan " << i;
}

INSTANTIATE_TEST_SUITE_P(Examples, DecompileOpenOcdExample, ::testing::Values("heron_pld_b_v2", "osprey_walk"),
                         [](const ::testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

}  // namespace

namespace {

// Random programs (every kind of move, joined scans, scans of no bits,
// clocks and waits in Pause states): OpenOCD playing their SVF gives the
// chain the same scans as qbxplay playing them.
TEST(DecompileOpenOcdRandom, RandomProgramsGiveTheSameScans) {
  if (!qbx::test::openocd_available()) GTEST_SKIP() << "openocd is not installed (scripts/deps.sh installs it)";
  qbx::test::TempDir dir;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    qbx::test::RandomProgram gen(seed);
    qbx::test::write_file(dir.path / "r.qbx", gen.image());
    const auto dec = qbx::test::run_qbxtool({"decompile", "r.qbx", "-o", "r.svf"}, dir.path);
    ASSERT_EQ(dec.status, 0) << dec.err;
    const auto play = qbx::test::run_qbxplay({"-board", "heron", "r.qbx"}, dir.path,
                                             {{"QBXPLAY_PORTS", "sim"}, {"QBXPLAY_SIM_VCD", "qbxplay.vcd"}});
    ASSERT_EQ(play.status, 0) << play.out;
    qbx::test::ServeProcess server;
    ASSERT_TRUE(server.start({"-board", "heron", "--once"}, dir.path, {{"QBXPLAY_SIM_VCD", "openocd.vcd"}}))
        << server.stderr_text();
    const auto ocd =
        qbx::test::run_openocd(server.where(), {"init", "svf -quiet -ignore_error r.svf", "shutdown"}, dir.path);
    ASSERT_FALSE(ocd.timed_out);
    EXPECT_EQ(ocd.status, 0) << ocd.err;
    ASSERT_EQ(server.wait(), 0) << server.stderr_text();
    auto shifts = [](const std::vector<WireOp>& ops) {
      std::vector<std::string> s;
      for (const WireOp& op : scans_only(ops)) s.push_back(std::string(op.ir ? "sir " : "sdr ") + op.tdi);
      return s;
    };
    const auto mine = shifts(decode_vcd_file((dir.path / "qbxplay.vcd").string()));
    const auto theirs = shifts(decode_vcd_file((dir.path / "openocd.vcd").string()));
    ASSERT_GE(theirs.size(), mine.size());
    const size_t init = theirs.size() - mine.size();
    EXPECT_LE(init, 4u);
    for (size_t i = 0; i < mine.size(); ++i) {
      ASSERT_EQ(theirs[init + i], mine[i]) << "scan " << i << "\n" << qbx::test::slurp(dir.path / "r.svf");
    }
  }
}

}  // namespace
