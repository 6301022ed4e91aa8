// OpenOCD's SVF player updates a simulated PLD through `qbxtool serve`: the
// SVF erases heron's PLD B, programs bus logic 2.00 and verifies it; the
// state file it leaves is the one the example QBX update leaves, and
// qbxplay's identification on it reports the new version.
#include <gtest/gtest.h>

#include <string>

#include "support/pld_svf.h"
#include "support/serve_harness.h"

namespace qbx {
namespace {

using test::TempDir;

constexpr const char* HERON_B_DESIGN = "heron-b-2.0";  // as the example update names it
constexpr uint32_t HERON_B_USERCODE = 0x5D020101;

class ServeSvf : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::openocd_available()) GTEST_SKIP() << "openocd is not installed (scripts/deps.sh installs it)";
    std::filesystem::copy_file(QBXPLAY_SOURCE_DIR "/qbxplay.id", dir.path / "qbxplay.id");
    std::ofstream(dir.path / "update.svf") << test::svf_update("heron", 1, HERON_B_DESIGN, HERON_B_USERCODE);
  }

  // OpenOCD plays file through a server on the board whose contents live in
  // state.
  void play_through_serve(const std::string& file, const std::string& state) {
    const test::ServedOpenOcd served = test::openocd_through_serve(
        "heron", {"init", "svf -quiet " + file, "shutdown"}, dir.path, {{"QBXPLAY_SIM_STATE", state}});
    ASSERT_TRUE(served.started) << served.serve_log;
    const test::ToolRun& r = served.openocd;
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
    EXPECT_EQ(served.serve_status, 0) << served.serve_log;
  }

  TempDir dir;
};

TEST_F(ServeSvf, OpenOcdUpdateIsWhatTheExampleQbxUpdateLeaves) {
  play_through_serve("update.svf", "svf.state");

  test::ToolRun id = test::run_qbxplay({"-board", "heron", "id"}, dir.path,
                                       {{"QBXPLAY_PORTS", "sim"}, {"QBXPLAY_SIM_STATE", "svf.state"}});
  EXPECT_EQ(id.status, 0) << id.out;
  EXPECT_NE(id.out.find("PLD ID results: 437D5F4A.636DC330"), std::string::npos) << id.out;
  EXPECT_NE(id.out.find("PLD B (QPL-240) bus logic 2.00"), std::string::npos) << id.out;

  test::ToolRun qbx = test::run_qbxplay({"-board", "heron", QBXPLAY_SOURCE_DIR "/examples/heron_pld_b_v2.qbx"},
                                        dir.path, {{"QBXPLAY_PORTS", "sim"}, {"QBXPLAY_SIM_STATE", "qbx.state"}});
  ASSERT_EQ(qbx.status, 0) << qbx.out;
  EXPECT_EQ(test::slurp(dir.path / "svf.state"), test::slurp(dir.path / "qbx.state"));
}

// A verify that cannot pass must show as a failure in OpenOCD: the answers
// to 'R' are the chain's TDO, not a constant.
TEST_F(ServeSvf, WrongExpectedDataFailsInOpenOcd) {
  std::string svf = test::svf_read_back("heron", 1);
  size_t tdo = svf.find("TDO (");
  ASSERT_NE(tdo, std::string::npos);
  svf[tdo + 5] = svf[tdo + 5] == '0' ? '1' : '0';
  std::ofstream(dir.path / "wrong.svf") << svf;
  const test::ServedOpenOcd served =
      test::openocd_through_serve("heron", {"init", "svf -quiet wrong.svf", "shutdown"}, dir.path);
  ASSERT_TRUE(served.started) << served.serve_log;
  const test::ToolRun& r = served.openocd;
  ASSERT_FALSE(r.timed_out);
  EXPECT_NE(r.err.find("tdo check error at line 13"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("svf file programmed failed"), std::string::npos) << r.err;
}

// The same SVF compiled to QBX and played by qbxplay must leave the same
// state file as OpenOCD's player did.
TEST_F(ServeSvf, CompiledSvfPlayedByQbxplayLeavesTheSameState) {
  test::ToolRun c = test::run_with_timeout(QBXTOOL_EXE, {"compile", "update.svf", "-o", "update.qbx"},
                                            dir.path, {});
  ASSERT_EQ(c.status, 0) << c.err;
  play_through_serve("update.svf", "svf.state");
  test::ToolRun qbx = test::run_qbxplay({"-board", "heron", "update.qbx"}, dir.path,
                                        {{"QBXPLAY_PORTS", "sim"}, {"QBXPLAY_SIM_STATE", "qbx.state"}});
  ASSERT_EQ(qbx.status, 0) << qbx.out;
  EXPECT_EQ(test::slurp(dir.path / "svf.state"), test::slurp(dir.path / "qbx.state"));
}

}  // namespace
}  // namespace qbx
