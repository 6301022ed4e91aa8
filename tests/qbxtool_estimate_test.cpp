// qbxtool estimate against the simulator's own end-of-run estimate: the same
// port accesses and waits, board by board, for the built-in images; and the
// counts of a file played on the oracle board against qbxplay on the sim.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "format/qbx_writer.h"
#include "support/run_tool.h"

namespace {

using qbx::test::run_qbxplay;
using qbx::test::run_qbxtool;
using qbx::test::TempDir;

struct Counts {
  std::string accesses, waits;
};

// Rows of the estimate table: board -> accesses and waits.
std::map<std::string, Counts> estimate_rows(const std::string& out) {
  std::map<std::string, Counts> rows;
  std::istringstream in(out);
  std::string line;
  const std::regex row(R"(^(\w+)\s+(\d)\s+(.+?)\s+(\d+)\s+(\d+)\s+\d+\.\d{3} ms$)");
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_match(line, m, row)) rows[m[1]] = Counts{m[4], m[5]};
  }
  return rows;
}

// The simulator's closing line on standard error.
Counts sim_counts(const std::string& err) {
  const std::regex line(R"(Simulated board \w+: about \d+\.\d{3} ms on the real board \((\d+) port accesses at 1 us, (\d+) ms of waits\))");
  std::smatch m;
  if (!std::regex_search(err, m, line)) return {};
  return Counts{m[1], m[2]};
}

const char* const BOARDS[] = {"heron", "osprey", "finch", "wren", "kestrel",
                              "plover", "falcon", "raven", "egret", "robin"};

// Each board's row of the table against qbxplay playing what on the
// simulated board.
void expect_rows_as_simulated(const std::map<std::string, Counts>& rows, const TempDir& dir, const char* what) {
  for (const char* board : BOARDS) {
    SCOPED_TRACE(board);
    const auto sim = run_qbxplay({"-board", board, what}, dir.path, {{"QBXPLAY_PORTS", "sim"}});
    ASSERT_EQ(sim.status, 0) << sim.out;
    const Counts want = sim_counts(sim.err);
    ASSERT_FALSE(want.accesses.empty()) << sim.err;
    ASSERT_TRUE(rows.count(board));
    EXPECT_EQ(rows.at(board).accesses, want.accesses);
    EXPECT_EQ(rows.at(board).waits, want.waits);
  }
}

TEST(QbxtoolEstimate, BuiltinImagesTakeWhatTheSimulatorCountsOnEveryBoard) {
  TempDir dir;
  const auto est = run_qbxtool({"estimate", "--builtin"}, dir.path);
  ASSERT_EQ(est.status, 0) << est.err;
  const auto rows = estimate_rows(est.out);
  ASSERT_EQ(rows.size(), 10u) << est.out;
  expect_rows_as_simulated(rows, dir, "id");
}

TEST(QbxtoolEstimate, ExampleFilesTakeWhatTheSimulatorCounts) {
  // These two pass every check on the first attempt on the factory-fresh
  // simulated boards they were written for, so the sim takes the path of the
  // oracle board. (falcon_v2's repeat fails once on the sim by design, and
  // the write-back of wren_rmw_rows carries the data read, which on layout
  // 2 changes how many writes it takes.)
  const struct {
    const char* file;
    const char* board;
  } cases[] = {{"heron_pld_b_v2.qbx", "heron"}, {"osprey_walk.qbx", "osprey"}};
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = std::string(QBXPLAY_SOURCE_DIR) + "/examples/" + c.file;
    const auto est = run_qbxtool({"estimate", "-board", c.board, path}, dir.path);
    const auto rows = estimate_rows(est.out);
    ASSERT_EQ(rows.size(), 1u) << est.out << est.err;
    const auto sim = run_qbxplay({"-board", c.board, path}, dir.path, {{"QBXPLAY_PORTS", "sim"}});
    ASSERT_EQ(sim.status, 0) << sim.out;
    const Counts want = sim_counts(sim.err);
    EXPECT_EQ(rows.begin()->second.accesses, want.accesses);
    EXPECT_EQ(rows.begin()->second.waits, want.waits);
  }
}

// Long shifts and clock runs, which the oracle board takes as counts, with
// TDI levels of every kind (runs, single changes, a header and a trailer):
// the same accesses as the simulator makes them one by one, on every board.
TEST(QbxtoolEstimate, LongShiftsAndClockRunsTakeWhatTheSimulatorCountsOnEveryBoard) {
  std::vector<uint8_t> program = {0xF2, 0x19, 0xAC, 0x02};  // data size 300
  program.insert(program.end(), {0x06, 0x46, 0x13});       // IR header of 70 bits
  for (int i = 0; i < 9; ++i) program.push_back(static_cast<uint8_t>(0x3C ^ (i * 37)));
  program.insert(program.end(), {0x70, 0x09, 0x41, 0x13});  // DR trailer of 65 bits
  for (int i = 0; i < 9; ++i) program.push_back(i == 8 ? 0x80 : 0xFF);
  program.insert(program.end(), {0x70, 0x12, 0xAC, 0x02, 0x13});  // DR scan of 300 bits
  for (int i = 0; i < 38; ++i) program.push_back(static_cast<uint8_t>(i % 3 == 0 ? 0x00 : i % 3 == 1 ? 0xA5 : 0xF0));
  program.insert(program.end(), {0x70, 0x11, 0x64, 0x13});  // IR scan of 100 bits
  for (int i = 0; i < 13; ++i) program.push_back(static_cast<uint8_t>(i * 29));
  program.insert(program.end(), {0x70, 0x1B, 0xE8, 0x07, 0x12, 0xAC, 0x02, 0x70, 0x7F});  // 1000 clocks, a scan of TDI held
  TempDir dir;
  qbx::test::write_file(dir.path / "long.qbx", qbxfmt::make_image("__QBX3.0", program));
  const auto est = run_qbxtool({"estimate", "long.qbx"}, dir.path);
  ASSERT_EQ(est.status, 0) << est.out << est.err;
  const auto rows = estimate_rows(est.out);
  ASSERT_EQ(rows.size(), 10u) << est.out;
  expect_rows_as_simulated(rows, dir, "long.qbx");
}

// Board time of the simulator's closing line, in microseconds.
uint64_t sim_micros(const std::string& err) {
  const std::regex line(R"(about (\d+)\.(\d{3}) ms on the real board)");
  std::smatch m;
  if (!std::regex_search(err, m, line)) return 0;
  return std::stoull(m[1]) * 1000 + std::stoull(m[2]);
}

TEST(QbxtoolEstimate, ASlowClockTakesItsTimeOnEveryLayout) {
  // 20000 clocks at 10 kHz: at least 2 s wherever the layout skips the
  // writes that change nothing; the estimate says the same as the sim.
  TempDir dir;
  const std::string svf = "FREQUENCY 1E4 HZ;\nRUNTEST 20000 TCK;\nSIR 8 TDI(01) TDO(01);\n";
  qbx::test::write_file(dir.path / "slow.svf", std::vector<uint8_t>(svf.begin(), svf.end()));
  ASSERT_EQ(run_qbxtool({"compile", "slow.svf", "-o", "slow.qbx"}, dir.path).status, 0);
  const auto est = run_qbxtool({"estimate", "slow.qbx"}, dir.path);
  ASSERT_EQ(est.status, 0) << est.err;
  for (const char* board : {"heron", "finch", "kestrel", "robin"}) {
    SCOPED_TRACE(board);
    const auto sim = run_qbxplay({"-board", board, "slow.qbx"}, dir.path, {{"QBXPLAY_PORTS", "sim"}});
    ASSERT_EQ(sim.status, 0) << sim.out;
    const uint64_t us = sim_micros(sim.err);
    EXPECT_GE(us, 2000000u) << sim.err;
    const std::regex row(std::string("\n") + board + R"(\s+\d\s+pass\s+\d+\s+\d+\s+(\d+)\.(\d{3}) ms)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(est.out, m, row)) << est.out;
    EXPECT_EQ(std::stoull(m[1]) * 1000 + std::stoull(m[2]), us);
  }
}

TEST(QbxtoolEstimate, UsageAndUnreadableFiles) {
  TempDir dir;
  EXPECT_EQ(run_qbxtool({"estimate"}, dir.path).status, 2);
  EXPECT_EQ(run_qbxtool({"estimate", "-board", "nosuch", "--builtin"}, dir.path).status, 2);
  EXPECT_EQ(run_qbxtool({"estimate", "--builtin", "x.qbx"}, dir.path).status, 2);
  const auto missing = run_qbxtool({"estimate", "missing.qbx"}, dir.path);
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("cannot open missing.qbx"), std::string::npos) << missing.err;
  qbx::test::write_file(dir.path / "big.qbx", std::vector<uint8_t>(100001, 0x7F));
  const auto big = run_qbxtool({"estimate", "big.qbx"}, dir.path);
  EXPECT_EQ(big.status, 1);
  EXPECT_NE(big.err.find("File too big."), std::string::npos) << big.err;
}

TEST(QbxtoolEstimate, DamagedFileStopsWhereQbxplayStops) {
  // Signature, compression byte, then an opcode that does not exist.
  TempDir dir;
  std::vector<uint8_t> bytes = {'_', '_', 'Q', 'B', 'X', '3', '.', '0', 0xF2, 0x1B, 0x05, 0x01};
  qbx::test::write_file(dir.path / "bad.qbx", bytes);
  const auto est = run_qbxtool({"estimate", "-board", "egret", "bad.qbx"}, dir.path);
  EXPECT_EQ(est.status, 1);
  EXPECT_NE(est.out.find("file error at byte 11"), std::string::npos) << est.out;
}

}  // namespace
