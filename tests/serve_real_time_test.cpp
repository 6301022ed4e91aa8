// `qbxtool serve` as the slow side of a session with OpenOCD 0.12, and as a
// real-time device. A programming file of the shape vendor tools write
// (rows of IR/DR writes, each followed by a RUNTEST of about 10,000 clocks,
// then the read-back with TDO) makes OpenOCD send megabytes without waiting
// for an answer; the server, slowed down on purpose, must take them all and
// play the file to its end every time, with the chain seeing what qbxplay's
// play of the compiled file shows it. (Over a unix socket OpenOCD 0.12 can
// have only about 85 kB of its 512-byte writes in flight, which it sends in
// a few milliseconds: whether it survives a file like this depends on the
// machine's load as much as on the server, so this runs over TCP.) And waits
// a client makes in its own process (OpenOCD's RUNTEST in seconds, qbxplay's
// waits through QBXPLAY_SIM_CHAIN) count on the served PLDs.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "support/pld_svf.h"
#include "support/serve_harness.h"
#include "support/wire_ops.h"

namespace qbx {
namespace {

using test::ServeProcess;
using test::TempDir;

constexpr int RUNS = 10;
// Per applied byte: the server at a fraction of OpenOCD's pace.
constexpr const char* SLOW_SERVER_NS = "200";

// The server's account of the session: bytes received and the most that
// waited to be applied.
std::string session_figures(const std::string& log) {
  static const std::regex figures("client quit; chain reset \\(([0-9]+ bytes received, at most [0-9]+ waiting)\\)");
  std::smatch m;
  return std::regex_search(log, m, figures) ? m[1].str() : "";
}

class ServeSlowSide : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::openocd_available()) GTEST_SKIP() << "openocd is not installed (scripts/deps.sh installs it)";
    std::ofstream(dir.path / "real.svf") << test::svf_vendor_update("egret");
  }
  TempDir dir;
};

TEST_F(ServeSlowSide, OpenOcdPlaysAVendorShapedFileToTheEndEveryTime) {
  for (int run = 0; run < RUNS; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    // The first run records the wires and the PLDs' contents.
    std::map<std::string, std::string> env{{"QBXTOOL_SERVE_TEST_DELAY_NS", SLOW_SERVER_NS}};
    if (run == 0) env.insert({{"QBXPLAY_SIM_VCD", "served.vcd"}, {"QBXPLAY_SIM_STATE", "served.state"}});
    ServeProcess server;
    ASSERT_TRUE(server.start({"-board", "egret", "--once"}, dir.path, env)) << server.stderr_text();
    test::ToolRun r = test::run_openocd(server.where(), {"init", "svf -quiet real.svf", "shutdown"}, dir.path,
                                        "egret", std::chrono::seconds(120));
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("failed"), std::string::npos) << r.err;
    EXPECT_EQ(server.wait(), 0) << server.stderr_text();
    const std::string figures = session_figures(server.stderr_text());
    EXPECT_FALSE(figures.empty()) << server.stderr_text();
    if (run == 0) std::printf("through the slowed server: %s\n", figures.c_str());
  }

  test::ToolRun c = test::run_qbxtool({"compile", "-q", "real.svf"}, dir.path);
  ASSERT_EQ(c.status, 0) << c.err;
  test::ToolRun p = test::run_qbxplay({"-board", "egret", "real.qbx"}, dir.path,
                                      {{"QBXPLAY_PORTS", "sim"},
                                       {"QBXPLAY_SIM_VCD", "qbxplay.vcd"},
                                       {"QBXPLAY_SIM_STATE", "qbxplay.state"}});
  ASSERT_EQ(p.status, 0) << p.out;
  EXPECT_TRUE(test::slurp(dir.path / "served.state") == test::slurp(dir.path / "qbxplay.state"))
      << "the PLDs differ after the two plays";
  // OpenOCD's own bring-up scans come first on the served chain.
  const std::vector<test::WireOp> o = test::scans_only(test::decode_vcd_file((dir.path / "served.vcd").string()));
  const std::vector<test::WireOp> q = test::scans_only(test::decode_vcd_file((dir.path / "qbxplay.vcd").string()));
  ASSERT_GT(q.size(), 400u);
  ASSERT_GE(o.size(), q.size());
  const std::vector<test::WireOp> tail(o.end() - static_cast<std::ptrdiff_t>(q.size()), o.end());
  EXPECT_TRUE(tail == q) << "qbxplay's first scans:\n"
                         << test::describe(std::vector<test::WireOp>(q.begin(), q.begin() + 5));
}

constexpr const char* HERON_B_DESIGN = "heron-b-2.0";  // as the example update names it
constexpr uint32_t HERON_B_USERCODE = 0x5D020101;
constexpr uint32_t SHORT_PROGRAM_CLOCKS = 300;
// Each wait in seconds is this many times the device's time: a row's sleep
// is 40 ms. The served board sees it only if the reader of the client's
// bytes runs at least once during it, which a loaded machine does not
// promise for much shorter sleeps.
constexpr unsigned SECONDS_MARGIN = 20;
// Longer than a row's sleep: the server applies a row's entry into
// Run-Test/Idle and its exit in one go.
constexpr const char* SERVER_STALL_MS = "60";
// Shorter than a row's sleep, far longer than a scheduling delay.
constexpr const char* LATE_READER_MS = "25";

// The served board's state file read by qbxplay's identification.
void expect_new_version(const std::filesystem::path& dir, const std::string& state) {
  test::ToolRun id = test::run_qbxplay({"-board", "heron", "id"}, dir,
                                       {{"QBXPLAY_PORTS", "sim"}, {"QBXPLAY_SIM_STATE", state}});
  const std::string report = id.out.substr(id.out.find("PLD ID results"));
  EXPECT_EQ(id.status, 0) << report;
  EXPECT_NE(report.find("PLD B (QPL-240) bus logic 2.00"), std::string::npos) << report;
}

class ServedUpdate : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::copy_file(QBXPLAY_SOURCE_DIR "/qbxplay.id", dir.path / "qbxplay.id"); }
  TempDir dir;
};

// Each wait in seconds, with clocks too few to make its time on their own
// (erase 8 ms, rows 0.6 ms at 2 us a clock): OpenOCD sleeps the rest on its
// side, and the served PLDs must count that sleep as it was on the wire,
// also when the server has fallen behind by more than a sleep and applies
// the bytes from both sides of it in one go, and when the reader of the
// client's bytes runs late (by less than a sleep). (OpenOCD 0.12 sleeps
// without sending what it holds in its send buffer, so a wait of seconds
// alone would reach no remote_bitbang device in its place; the clocks
// before the sleep push the entry into Run-Test/Idle out first.)
TEST_F(ServedUpdate, OpenOcdWithWaitsInSeconds) {
  if (!test::openocd_available()) GTEST_SKIP() << "openocd is not installed (scripts/deps.sh installs it)";
  std::ofstream(dir.path / "update.svf") << test::svf_update("heron", 1, HERON_B_DESIGN, HERON_B_USERCODE,
                                                             SHORT_PROGRAM_CLOCKS, SECONDS_MARGIN);
  struct Run {
    const char* stall_ms;        // the server away when idle
    const char* late_reader_ms;  // the reader of the client's bytes late
  };
  for (const Run run : {Run{"0", "0"}, Run{SERVER_STALL_MS, "0"}, Run{"0", LATE_READER_MS}}) {
    SCOPED_TRACE(std::string("server away for ms when idle: ") + run.stall_ms + ", reader late by ms: " +
                 run.late_reader_ms);
    std::filesystem::remove(dir.path / "served.state");
    const test::ServedOpenOcd served = test::openocd_through_serve(
        "heron", {"init", "svf -quiet update.svf", "shutdown"}, dir.path,
        {{"QBXPLAY_SIM_STATE", "served.state"},
         {"QBXTOOL_SERVE_TEST_STALL_MS", run.stall_ms},
         {"QBXTOOL_SERVE_TEST_LATE_READER_MS", run.late_reader_ms}},
        "heron");
    ASSERT_TRUE(served.started) << served.serve_log;
    ASSERT_FALSE(served.openocd.timed_out);
    EXPECT_EQ(served.openocd.status, 0) << served.openocd.err;
    EXPECT_EQ(served.openocd.err.find("Error"), std::string::npos) << served.openocd.err;
    EXPECT_EQ(served.serve_status, 0) << served.serve_log;
    expect_new_version(dir.path, "served.state");
  }
}

// qbxplay's waits through QBXPLAY_SIM_CHAIN happen in its own process.
TEST_F(ServedUpdate, QbxplayThroughTheSimChain) {
  ServeProcess server;
  ASSERT_TRUE(server.start({"-board", "heron", "--once"}, dir.path, {{"QBXPLAY_SIM_STATE", "served.state"}}))
      << server.stderr_text();
  const std::string where = "127.0.0.1:" + server.where();
  test::ToolRun r = test::run_qbxplay({"-board", "heron", QBXPLAY_SOURCE_DIR "/examples/heron_pld_b_v2.qbx"},
                                      dir.path, {{"QBXPLAY_PORTS", "sim"}, {"QBXPLAY_SIM_CHAIN", where}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("| PASS! |"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("simulated board heron, chain at " + where + ": no real port is touched"), std::string::npos)
      << r.err;
  EXPECT_EQ(server.wait(), 0) << server.stderr_text();
  expect_new_version(dir.path, "served.state");
}

}  // namespace
}  // namespace qbx
