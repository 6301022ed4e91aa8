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

#include <filesystem>
#include <string>
#include <vector>

#include "support/qbx_files.h"
#include "support/random_program.h"
#include "support/serve_harness.h"
#include "support/wire_ops.h"

namespace {

using qbx::test::decode_vcd_file;
using qbx::test::scans_only;
using qbx::test::WireOp;

// Skipped where OpenOCD is not installed.
template <class Param>
class OpenOcdTest : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    if (!qbx::test::openocd_available()) GTEST_SKIP() << "openocd is not installed (scripts/deps.sh installs it)";
  }
  qbx::test::TempDir dir;
};

// One QBX file played both ways on board's simulated chain: decompiled to
// svf and played by OpenOCD (svf_command names the file) through qbxtool
// serve --once, and played by qbxplay itself. The waveforms are decoded
// into mine (qbxplay's) and theirs (OpenOCD's).
struct BothPlays {
  qbx::test::ToolRun ocd;
  std::vector<WireOp> mine, theirs;
};

void play_both_ways(const std::filesystem::path& dir, const std::string& qbx, const std::string& board,
                    const std::string& svf, const std::string& svf_command, BothPlays* both) {
  const auto dec = qbx::test::run_qbxtool({"decompile", qbx, "-o", svf}, dir);
  ASSERT_EQ(dec.status, 0) << dec.err;
  const auto play = qbx::test::run_qbxplay({"-board", board, qbx}, dir,
                                           {{"QBXPLAY_PORTS", "sim"}, {"QBXPLAY_SIM_VCD", "qbxplay.vcd"}});
  ASSERT_EQ(play.status, 0) << play.out;
  const qbx::test::ServedOpenOcd served = qbx::test::openocd_through_serve(
      board, {"init", svf_command, "shutdown"}, dir, {{"QBXPLAY_SIM_VCD", "openocd.vcd"}});
  ASSERT_TRUE(served.started) << served.serve_log;
  both->ocd = served.openocd;
  ASSERT_FALSE(both->ocd.timed_out);
  EXPECT_EQ(both->ocd.status, 0) << both->ocd.err;
  ASSERT_EQ(served.serve_status, 0) << served.serve_log;
  both->mine = decode_vcd_file((dir / "qbxplay.vcd").string());
  both->theirs = decode_vcd_file((dir / "openocd.vcd").string());
}

// OpenOCD reads the chain's IDCODEs at init, before the SVF: after those,
// theirs holds what mine holds.
void expect_same_after_init(const std::vector<std::string>& theirs, const std::vector<std::string>& mine,
                            const std::string& note = "") {
  ASSERT_GE(theirs.size(), mine.size());
  const size_t init = theirs.size() - mine.size();
  EXPECT_LE(init, 4u);
  for (size_t i = 0; i < mine.size(); ++i) {
    ASSERT_EQ(theirs[init + i], mine[i]) << "scan " << i << note;
  }
}

// Each scan in full: register, TDI and TDO bits.
std::vector<std::string> scans(const std::vector<WireOp>& ops) {
  std::vector<std::string> s;
  for (const WireOp& op : scans_only(ops)) s.push_back(describe(op));
  return s;
}

// Each scan's register and TDI bits.
std::vector<std::string> shifts(const std::vector<WireOp>& ops) {
  std::vector<std::string> s;
  for (const WireOp& op : scans_only(ops)) s.push_back(std::string(op.ir ? "sir " : "sdr ") + op.tdi);
  return s;
}

class DecompileOpenOcd : public OpenOcdTest<int> {};

TEST_P(DecompileOpenOcd, BuiltinImageScansAreTheSameAsQbxplays) {
  const int n = GetParam();
  const char* board = qbx::test::builtin_image_board(n);
  const std::string qbx = qbx::test::builtin_image_path(n);
  BothPlays both;
  ASSERT_NO_FATAL_FAILURE(play_both_ways(dir.path, qbx, board, "image.svf", "svf -quiet image.svf", &both));
  const auto& ocd = both.ocd;
  // remote_bitbang has no speed setting, so each FREQUENCY gets this line
  // and is otherwise ignored; any other error counts.
  std::string err = ocd.err;
  const std::string speed = "Error: Translation from khz to adapter speed not implemented";
  for (size_t p; (p = err.find(speed)) != std::string::npos;) err.erase(p, speed.size());
  EXPECT_EQ(err.find("Error"), std::string::npos) << ocd.err;
  EXPECT_NE(ocd.err.find("svf file programmed successfully"), std::string::npos) << ocd.err;
  expect_same_after_init(scans(both.theirs), scans(both.mine));
}

INSTANTIATE_TEST_SUITE_P(Images, DecompileOpenOcd, ::testing::Range(1, 7),
                         [](const ::testing::TestParamInfo<int>& p) { return "image" + std::to_string(p.param); });

}  // namespace

namespace {

// The programming examples: OpenOCD plays on past the checks its missing
// waits make fail (-ignore_error), and the shifts (register, TDI bits) are
// the same as qbxplay's.
class DecompileOpenOcdExample : public OpenOcdTest<const char*> {};

TEST_P(DecompileOpenOcdExample, ShiftsAreTheSameAsQbxplays) {
  const std::string name = GetParam();
  const std::string board = name.substr(0, name.find('_'));
  const std::string qbx = qbx::test::example_path(name);
  BothPlays both;
  ASSERT_NO_FATAL_FAILURE(play_both_ways(dir.path, qbx, board, "ex.svf", "svf -quiet -ignore_error ex.svf", &both));
  expect_same_after_init(shifts(both.theirs), shifts(both.mine));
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
    BothPlays both;
    ASSERT_NO_FATAL_FAILURE(
        play_both_ways(dir.path, "r.qbx", "heron", "r.svf", "svf -quiet -ignore_error r.svf", &both));
    ASSERT_NO_FATAL_FAILURE(
        expect_same_after_init(shifts(both.theirs), shifts(both.mine), "\n" + qbx::test::slurp(dir.path / "r.svf")));
  }
}

}  // namespace
