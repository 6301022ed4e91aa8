// The same SVF played two ways on the simulated heron board: by OpenOCD's
// SVF player through `qbxtool serve`, and by qbxplay from what
// `qbxtool compile` made of it. Both boards write a VCD; decoded, the chain
// must have seen the same scans (TDI driven and TDO returned, bit for bit)
// in the same order. OpenOCD's own bring-up scans come first in its trace,
// so qbxplay's scans are compared with the last ones of OpenOCD's.
//
// The files avoid what OpenOCD 0.12 does differently from SVF revision E:
// one statement per line, a newline at the end, no scan that starts in the
// Pause state of its register, no SCK counts, no ENDDR/ENDIR RESET.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/pld_svf.h"
#include "support/serve_harness.h"
#include "support/wire_ops.h"

namespace qbx {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::WireOp;

struct Traces {
  std::string problem;  // why the comparison could not be made
  std::vector<WireOp> openocd, qbxplay;
  bool qbxplay_passed = false;
};

Traces play_both(const std::string& svf) {
  Traces t;
  TempDir d;
  test::write_file(d.path / "f.svf", std::vector<uint8_t>(svf.begin(), svf.end()));

  const test::ServedOpenOcd served = test::openocd_through_serve(
      "heron", {"init", "svf -quiet f.svf", "shutdown"}, d.path,
      {{"QBXPLAY_SIM_VCD", (d.path / "openocd.vcd").string()}}, "heron");
  if (!served.started) {
    t.problem = "serve did not start: " + served.serve_log;
    return t;
  }
  if (served.openocd.timed_out) {
    t.problem = "openocd timed out";
    return t;
  }
  t.openocd = test::decode_vcd_file((d.path / "openocd.vcd").string());

  test::ToolRun c = test::run_qbxtool({"compile", "-q", "f.svf"}, d.path);
  if (c.status != 0) {
    t.problem = "compile failed: " + c.err;
    return t;
  }
  test::ToolRun p = test::run_qbxplay({"-board", "heron", "f.qbx"}, d.path,
                                      {{"QBXPLAY_PORTS", "sim"}, {"QBXPLAY_SIM_VCD", (d.path / "qbxplay.vcd").string()}});
  t.qbxplay_passed = p.status == 0;
  t.qbxplay = test::decode_vcd_file((d.path / "qbxplay.vcd").string());
  return t;
}

class SvfAgainstOpenOcd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::openocd_available()) GTEST_SKIP() << "openocd is not installed (scripts/deps.sh installs it)";
  }

  // qbxplay's scans equal the last scans of OpenOCD's trace. When qbxplay
  // stops at a failed check (OpenOCD goes on after one), they equal the
  // scans of OpenOCD's trace from where they start up to that check.
  void same_scans(const std::string& svf, size_t at_least, bool passes = true) {
    const Traces t = play_both(svf);
    ASSERT_TRUE(t.problem.empty()) << t.problem;
    EXPECT_EQ(t.qbxplay_passed, passes);
    const std::vector<WireOp> o = test::scans_only(t.openocd), q = test::scans_only(t.qbxplay);
    ASSERT_GE(q.size(), at_least) << test::describe(t.qbxplay);
    ASSERT_GE(o.size(), q.size()) << "openocd:\n" << test::describe(t.openocd) << "qbxplay:\n" << test::describe(t.qbxplay);
    size_t from = o.size() - q.size();
    if (!passes) {
      ASSERT_FALSE(q.empty());
      from = static_cast<size_t>(std::find(o.begin(), o.end(), q.front()) - o.begin());
      ASSERT_LE(from + q.size(), o.size()) << "openocd:\n" << test::describe(t.openocd);
    }
    const std::vector<WireOp> part(o.begin() + static_cast<std::ptrdiff_t>(from),
                                   o.begin() + static_cast<std::ptrdiff_t>(from + q.size()));
    EXPECT_EQ(test::describe(part), test::describe(q)) << "openocd in full:\n" << test::describe(t.openocd);
  }
};

// Every kind of statement, the way vendor files use them, on heron's chain
// (two 8-bit instruction registers, IDCODE after reset: 0x1011054B1024054B).
const char* const EVERY_STATEMENT =
    "! every statement the compiler turns into chain operations\n"
    "TRST OFF;\n"
    "FREQUENCY 1E6 HZ;\n"
    "STATE RESET;\n"
    "STATE IDLE;\n"
    "SDR 64 TDI(0) TDO(1011054B1024054B);\n"
    "SDR 64 TDI(FFFF0000) TDO(1011054B1024054B) MASK(0000FFFF0000FFFF);\n"
    "SDR 64 TDO(1011054B1024054B);\n"
    "SIR 16 TDI(FFFF) TDO(0101) MASK(0303);\n"
    "SDR 2 TDI(1) TDO(0);\n"
    "HIR 8 TDI(FF);\n"
    "HDR 1 TDI(0);\n"
    "SIR 8 TDI(01);\n"
    "SDR 32 TDI(0) TDO(1011054B);\n"
    "HIR 0;\n"
    "HDR 0;\n"
    "TIR 8 TDI(FF);\n"
    "TDR 1 TDI(1);\n"
    "SIR 8 TDI(01);\n"
    "SDR 32 TDI(12345678) TDO(1024054B);\n"
    "TIR 0;\n"
    "TDR 0;\n"
    "ENDDR DRPAUSE;\n"
    "SDR 64 TDI(0123456789ABCDEF);\n"
    "STATE DREXIT2 DRUPDATE IDLE;\n"
    "ENDIR IRPAUSE;\n"
    "SIR 16 TDI(0101);\n"
    "STATE IREXIT2 IRUPDATE DRSELECT DRCAPTURE DREXIT1 DRUPDATE IDLE;\n"
    "ENDIR IDLE;\n"
    "ENDDR IDLE;\n"
    "RUNTEST 100 TCK;\n"
    "RUNTEST DRPAUSE 10 TCK ENDSTATE IDLE;\n"
    "RUNTEST IDLE 1E-3 SEC;\n"
    "RUNTEST 50 TCK 1.0E-3 SEC ENDSTATE IRPAUSE;\n"
    "STATE DRPAUSE;\n"
    "STATE DREXIT2 DRUPDATE DRSELECT IRSELECT IRCAPTURE IREXIT1 IRPAUSE;\n"
    "STATE IDLE;\n"
    "FREQUENCY;\n"
    "SDR 64 TDI(FEDCBA9876543210) TDO(1011054B1024054B);\n"
    "STATE RESET;\n";

TEST_F(SvfAgainstOpenOcd, EveryStatementTheSameOnTheChain) { same_scans(EVERY_STATEMENT, 14); }

TEST_F(SvfAgainstOpenOcd, ALongDataShiftTheSameOnTheChain) {
  // 70000 bits: one shift for OpenOCD, cascaded QBX scans for qbxplay.
  std::string hex(17500, '0');
  for (size_t i = 0; i < hex.size(); ++i) hex[i] = "0123456789ABCDEF"[(i * 7) % 16];
  same_scans("STATE RESET;\nSIR 16 TDI(FFFF);\nSDR 70000 TDI(" + hex + ");\nSTATE RESET;\n", 2);
}

TEST_F(SvfAgainstOpenOcd, ProgrammingAPldTheSameOnTheChain) {
  // Erase, program, verify: the TDO both see shows the device was
  // programmed the same way (the rows read back, the USERCODE). The waits
  // come with clocks: OpenOCD's sleeps between commands are no time for
  // the served board.
  same_scans(test::program_pld_a_svf(qbx::pld::ERASE_WAIT_US, true), 30);
}

const fs::path SAMPLES = fs::path(QBXPLAY_SOURCE_DIR) / ".." / "shared" / "svf-samples";

std::string sample(const char* name) { return test::slurp(SAMPLES / name); }

// Lines holding one of the words left out.
std::string without(const std::string& text, const std::vector<std::string>& words) {
  std::string out, line;
  std::istringstream in(text);
  while (std::getline(in, line)) {
    bool drop = false;
    for (const std::string& w : words) drop |= line.find(w) != std::string::npos;
    if (!drop) out += line + "\n";
  }
  return out;
}

TEST_F(SvfAgainstOpenOcd, SamplesTheSameOnTheChain) {
  if (!fs::exists(SAMPLES)) GTEST_SKIP() << "no samples at " << SAMPLES;
  // OpenOCD drops a last line without a newline: give it one.
  same_scans(sample("test-nonl.svf") + "\n", 0);
  // What the boards cannot do is left out: RUNTEST in SCK counts (OpenOCD
  // refuses it too), and the clocks that cannot be given within their
  // MAXIMUM time at the frequency set (an error in revision E; OpenOCD
  // plays them).
  same_scans(without(sample("test-runtest.svf"), {"SCK", "2000 TCK"}), 0);
  // PIOMAP and PIO left out (its lines up to the closing ";"). The scan
  // with TDO fails on heron's chain: qbxplay stops there, OpenOCD goes on.
  const std::string commands = without(sample("test-commands.svf"), {"PIO", "IN ", "OUT "});
  same_scans(commands, 2, false);
  // Without that check, the whole file.
  const size_t check = commands.find(" TDO (11112222)");
  ASSERT_NE(check, std::string::npos);
  same_scans(std::string(commands).erase(check, 15), 5);
}

}  // namespace
}  // namespace qbx
