// OpenOCD, a JTAG host nobody here wrote, scans the simulated chain of every
// board through `qbxtool serve` and must find exactly the devices the board
// holds: their count, IDCODEs and instruction register lengths, with and
// without the board's taps declared by contrib/openocd/qbxtool.cfg.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "sim/pld_family.h"
#include "support/serve_harness.h"

namespace qbx {
namespace {

using test::ServeProcess;
using test::TempDir;

struct Found {
  uint32_t idcode;
  int irlen;
};

// OpenOCD names taps from TDO to TDI: the board's devices in reverse.
std::vector<Found> expected_chain(const pld::BoardChain& c) {
  std::vector<Found> v;
  for (int d = c.device_count - 1; d >= 0; --d) v.push_back({c.devices[d]->idcode, pld::IR_BITS});
  return v;
}

// The devices OpenOCD's autoprobe reports, in its order.
std::vector<Found> autoprobed(const std::string& log) {
  static const std::regex line("AUTO auto([0-9]+)\\.tap - use \"jtag newtap auto[0-9]+ tap -irlen ([0-9]+) "
                               "-expected-id 0x([0-9a-f]+)\"");
  std::vector<Found> v;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
    v.push_back({static_cast<uint32_t>(std::stoul((*it)[3], nullptr, 16)), std::stoi((*it)[2])});
  return v;
}

std::vector<std::string> board_names() {
  std::vector<std::string> v;
  for (const pld::BoardChain& c : pld::BOARD_CHAINS) v.push_back(c.board);
  return v;
}

const pld::BoardChain& chain_of(const std::string& board) {
  for (const pld::BoardChain& c : pld::BOARD_CHAINS)
    if (board == c.board) return c;
  return pld::BOARD_CHAINS[0];
}

class ServeScan : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (!test::openocd_available()) GTEST_SKIP() << "openocd is not installed (scripts/deps.sh installs it)";
  }
};

TEST_P(ServeScan, OpenOcdFindsExactlyTheSimulatedDevices) {
  const pld::BoardChain& c = chain_of(GetParam());
  TempDir dir;
  ServeProcess server;
  ASSERT_TRUE(server.start({"-board", c.board}, dir.path)) << server.stderr_text();

  // Autoprobe: nothing declared, OpenOCD works out IDCODEs and IR lengths.
  test::ToolRun probe = test::run_openocd(server.where(), {"init", "shutdown"}, dir.path);
  ASSERT_FALSE(probe.timed_out);
  EXPECT_EQ(probe.status, 0) << probe.err;
  std::vector<Found> found = autoprobed(probe.err);
  std::vector<Found> want = expected_chain(c);
  ASSERT_EQ(found.size(), want.size()) << probe.err;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(found[i].idcode, want[i].idcode) << "tap " << i << "\n" << probe.err;
    EXPECT_EQ(found[i].irlen, want[i].irlen) << "tap " << i << "\n" << probe.err;
  }

  // The board's taps declared: OpenOCD checks every IDCODE and IR capture,
  // and the table of scan_chain lists them as enabled and matching.
  test::ToolRun declared =
      test::run_openocd(server.where(), {"init", "scan_chain", "shutdown"}, dir.path, c.board);
  ASSERT_FALSE(declared.timed_out);
  EXPECT_EQ(declared.status, 0) << declared.err;
  std::string all = declared.out + declared.err;
  EXPECT_EQ(all.find("UNEXPECTED"), std::string::npos) << all;
  EXPECT_EQ(all.find("Error"), std::string::npos) << all;
  for (int d = 0; d < c.device_count; ++d) {
    char idcode[16];
    std::snprintf(idcode, sizeof idcode, "0x%08x", static_cast<unsigned>(c.devices[d]->idcode));
    std::regex row(std::string(c.board) + "\\.pld" + std::to_string(d) + "\\s+Y\\s+" + idcode + "\\s+" +
                   idcode + "\\s+8\\s");
    EXPECT_TRUE(std::regex_search(all, row)) << "pld" << d << "\n" << all;
  }

  // Two sessions, then the end: each left the chain reset, and the board is
  // torn down once.
  EXPECT_EQ(server.stop(SIGTERM), 0);
  std::string log = server.stderr_text();
  size_t sessions = 0;
  for (size_t p = 0; (p = log.find("chain reset", p)) != std::string::npos; ++p) ++sessions;
  EXPECT_EQ(sessions, 2u) << log;
  EXPECT_NE(log.find("board torn down"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(EveryBoard, ServeScan, ::testing::ValuesIn(board_names()),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace
}  // namespace qbx

namespace qbx {
namespace {

// The configuration's unix socket road (QBX_UNIX) reaches a server made
// with --unix.
TEST(ServeScanUnix, OpenOcdOverAUnixSocket) {
  if (!test::openocd_available()) GTEST_SKIP() << "openocd is not installed (scripts/deps.sh installs it)";
  TempDir dir;
  ServeProcess server;
  ASSERT_TRUE(server.start({"-board", "falcon", "--once", "--unix", (dir.path / "jtag.sock").string()}, dir.path))
      << server.stderr_text();
  test::ToolRun r = test::run_openocd(server.where(), {"init", "shutdown"}, dir.path, "falcon");
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("JTAG tap: falcon.pld0 tap/device found: 0x1024054b"), std::string::npos) << r.err;
  EXPECT_EQ(server.wait(), 0) << server.stderr_text();
}

}  // namespace
}  // namespace qbx
