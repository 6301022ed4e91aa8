// The auto retry and the delay factor on the real executable with the null
// backend, whose pseudo-random TDO makes every compare fail.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/run_tool.h"

namespace qbx {
namespace {

using Bytes = std::vector<uint8_t>;
using test::run_qbxplay;
using test::TempDir;

const Bytes kSignature = {'_', '_', '_', '_', '1', '2', '.', '0'};
// A 32-bit DR scan that expects 0xAAAAAAAA on TDO under a full mask.
const Bytes kFailingScan = {0x19, 0x20, 0x12, 0x20, 0x13, 0, 0, 0, 0, 0x14, 0xAA, 0xAA, 0xAA, 0xAA, 0x70};

Bytes program(const Bytes& before, const Bytes& body) {
  Bytes b = kSignature;
  b.push_back(0xF2);
  b.insert(b.end(), before.begin(), before.end());
  b.insert(b.end(), body.begin(), body.end());
  b.push_back(0x7F);
  return b;
}

int count_of(const std::string& s, const std::string& what) {
  int n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

// The first port written by each bring-up, in trace order: it tells which
// boards were tried.
std::vector<std::string> bring_up_marks(const std::string& trace) {
  std::vector<std::string> marks;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    if (line == "W 002E 55" || line == "W 0C3B 00" || line == "W 0C2B 00" || line == "WL 0CF8 8000F8E4")
      marks.push_back(line);
  }
  return marks;
}

TEST(AutoRetry, EarlyVerificationFailureTriesEveryBoardInOrder) {
  TempDir dir;
  test::write_file(dir.path / "a.qbx", program({}, kFailingScan));
  auto r = run_qbxplay({"auto", "a.qbx"}, dir.path, {{"QBXPLAY_TRACE", "t.txt"}});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(count_of(r.out, "\nProcessing virtual machine file (a.qbx)... \n"), 10);
  EXPECT_EQ(count_of(r.out, "Failed: verification fail"), 1);
  // robin, egret (layout 4); heron, falcon (layout 1); kestrel, plover
  // (configuration pair); raven, finch, wren (configuration pair); osprey
  // (decode window), whose window is restored at the end.
  std::vector<std::string> expected = {"W 0C3B 00", "W 0C3B 00", "W 0C2B 00", "W 0C2B 00", "W 002E 55",
                                       "W 002E 55", "W 002E 55", "W 002E 55", "W 002E 55", "WL 0CF8 8000F8E4",
                                       "WL 0CF8 8000F8E4"};
  EXPECT_EQ(bring_up_marks(test::slurp(dir.path / "t.txt")), expected);
}

TEST(AutoRetry, NoRetryOnceAThousandBytesWereRead) {
  TempDir dir;
  Bytes skip = {0x64, 0xE8, 0x07};  // OP_SKIP 1000 bytes
  skip.resize(skip.size() + 1000, 0x00);
  test::write_file(dir.path / "a.qbx", program(skip, kFailingScan));
  auto r = run_qbxplay({"auto", "a.qbx"}, dir.path);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(count_of(r.out, "Processing virtual machine file"), 1);
}

TEST(AutoRetry, OnlyVerificationFailuresAreRetried) {
  TempDir dir;
  test::write_file(dir.path / "a.qbx", program({0x00}, {}));  // opcode 0x00: file error
  auto r = run_qbxplay({"auto", "a.qbx"}, dir.path);
  EXPECT_EQ(r.status, 252);
  EXPECT_EQ(count_of(r.out, "Processing virtual machine file"), 1);
  EXPECT_NE(r.out.find("\nFailed: file error\n"), std::string::npos);
}

TEST(AutoRetry, AnAutoBeyondTheListChoosesNoBoardAndReadsNothingPast) {
  TempDir dir;
  test::write_file(dir.path / "a.qbx", program({}, kFailingScan));
  std::vector<std::string> args(12, "auto");
  args.push_back("a.qbx");
  auto r = run_qbxplay(args, dir.path, {{"QBXPLAY_TRACE", "t.txt"}});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(count_of(r.out, "Processing virtual machine file"), 1);
  // No board: its bring-up and pins touch no port.
  EXPECT_EQ(test::slurp(dir.path / "t.txt"), "D 1\n");
}

TEST(AutoRetry, BoardAfterAutoKeepsAutoModeOn) {
  TempDir dir;
  test::write_file(dir.path / "a.qbx", program({}, kFailingScan));
  auto r = run_qbxplay({"auto", "-board", "kestrel", "a.qbx"}, dir.path, {{"QBXPLAY_TRACE", "t.txt"}});
  // kestrel first, then the auto list goes on from its second entry.
  EXPECT_EQ(count_of(r.out, "Processing virtual machine file"), 10);
  EXPECT_EQ(bring_up_marks(test::slurp(dir.path / "t.txt")).front(), "W 002E 55");
}

TEST(DelayFactor, ScalesEveryWait) {
  struct Case {
    const char* t;
    const char* expected_last;
  };
  for (Case c : {Case{"150", "D 2\n"}, Case{"50", "D 1\n"}, Case{"-1", "D 656\n"}}) {
    TempDir dir;
    test::write_file(dir.path / "a.qbx", program({}, {}));
    auto r = run_qbxplay({"-t", c.t, "-board", "heron", "a.qbx"}, dir.path, {{"QBXPLAY_TRACE", "t.txt"}});
    EXPECT_EQ(r.status, 0) << c.t;
    std::string trace = test::slurp(dir.path / "t.txt");
    ASSERT_GE(trace.size(), std::string(c.expected_last).size());
    // The wait after the closing chain reset: 1 ms times the factor.
    EXPECT_EQ(trace.substr(trace.rfind('\n', trace.size() - 2) + 1), c.expected_last) << c.t;
  }
}

}  // namespace
}  // namespace qbx
