// The real executable played against the simulated boards (QBXPLAY_PORTS=sim):
// an IDCODE check passes on its own board and fails verification on a board
// wired another way; the state file carries an erase from one run to the
// next, and a damaged one stops the tool before it plays.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "board/catalogue.h"
#include "sim/pld_family.h"
#include "support/run_tool.h"

namespace qbx {
namespace {

using Bytes = std::vector<uint8_t>;

uint8_t reversed(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i)
    if (b & (1u << i)) r |= static_cast<uint8_t>(0x80u >> i);
  return r;
}

// A register value as a QBX bit string: register bit 0 is shifted first.
void put_word(Bytes& out, uint32_t v, int bytes = 4) {
  for (int i = 0; i < bytes; ++i) out.push_back(reversed(static_cast<uint8_t>(v >> (8 * i))));
}

// Signature, no compression, the body, end.
Bytes program(const Bytes& body) {
  static const char head[] = "____12.0\xF2\x19\x40";  // data size 64
  Bytes p(head, head + sizeof head - 1);
  for (uint8_t b : body) p.push_back(b);
  p.push_back(0x7F);
  return p;
}

// One data-register scan of the whole chain after reset (every device
// holds IDCODE) that compares only device 0's IDCODE: the last 32 bits out.
Bytes idcode_check(const pld::BoardChain& c) {
  const int n = c.device_count;
  Bytes b = {0x12, static_cast<uint8_t>(32 * n), 0x13};
  for (int i = 0; i < 4 * n; ++i) b.push_back(0x00);
  b.push_back(0x14);
  for (int d = n - 1; d >= 0; --d) put_word(b, c.devices[d]->idcode);
  b.push_back(0x15);
  for (int d = n - 1; d >= 0; --d) put_word(b, d == 0 ? 0xFFFFFFFFu : 0);
  b.push_back(0x70);
  return program(b);
}

// A board of another port layout than the given one.
const char* other_layout_board(const char* board) {
  switch (board_layout(*lookup_board_name(board))) {
    case 1: return "finch";
    case 2: return "kestrel";
    case 3: return "egret";
    default: return "heron";
  }
}

class SimEndToEnd : public ::testing::TestWithParam<pld::BoardChain> {};

TEST_P(SimEndToEnd, IdcodeCheckPassesOnItsBoardAndFailsOnAnotherLayout) {
  const pld::BoardChain& c = GetParam();
  test::TempDir dir;
  test::write_file(dir.path / "id.qbx", idcode_check(c));
  auto own = test::run_qbxplay({"-board", c.board, "id.qbx"}, dir.path, {{"QBXPLAY_PORTS", "sim"}});
  EXPECT_EQ(own.status, 0) << own.out;
  EXPECT_NE(own.out.find("| PASS! |"), std::string::npos) << own.out;
  EXPECT_NE(own.err.find(std::string("Simulated board ") + c.board + ":"), std::string::npos) << own.err;

  const char* other = other_layout_board(c.board);
  auto wrong = test::run_qbxplay({"-board", c.board, "id.qbx"}, dir.path,
                                 {{"QBXPLAY_PORTS", "sim"}, {"QBXPLAY_SIM_BOARD", other}});
  EXPECT_EQ(wrong.status, 255) << wrong.out;
  EXPECT_NE(wrong.out.find("Failed: verification fail"), std::string::npos) << wrong.out;
  EXPECT_NE(wrong.err.find(std::string("Simulated board ") + other + ":"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Sim, SimEndToEnd, ::testing::ValuesIn(pld::BOARD_CHAINS),
                         [](const ::testing::TestParamInfo<pld::BoardChain>& i) {
                           return std::string(i.param.board);
                         });

// Osprey has one QPL-110: instructions are 8 bits, nothing to bypass.
Bytes ir_scan(uint8_t instruction) { return {0x11, 0x08, 0x13, reversed(instruction), 0x70}; }

Bytes erase_program() {
  Bytes b = {0x03, 0x01};  // instruction scans end in Run-Test/Idle
  for (uint8_t x : ir_scan(pld::INS_ENABLE)) b.push_back(x);
  for (uint8_t x : ir_scan(pld::INS_ERASE)) b.push_back(x);
  b.insert(b.end(), {0x1A, 0xB2, 0x80, 0x02});  // wait 50 ms (0x8000 | 50)
  for (uint8_t x : ir_scan(pld::INS_BYPASS)) b.push_back(x);
  return program(b);
}

Bytes usercode_is_erased() {
  Bytes b = ir_scan(pld::INS_USERCODE);
  b.insert(b.end(), {0x12, 0x20, 0x13, 0, 0, 0, 0, 0x14, 0xFF, 0xFF, 0xFF, 0xFF,
                     0x15, 0xFF, 0xFF, 0xFF, 0xFF, 0x70});
  return program(b);
}

TEST(SimEndToEndState, EraseInOneRunIsSeenByTheNext) {
  test::TempDir dir;
  test::write_file(dir.path / "erase.qbx", erase_program());
  test::write_file(dir.path / "check.qbx", usercode_is_erased());
  std::map<std::string, std::string> env = {{"QBXPLAY_PORTS", "sim"}, {"QBXPLAY_SIM_STATE", "osprey.state"}};

  auto before = test::run_qbxplay({"-board", "osprey", "check.qbx"}, dir.path, env);
  EXPECT_EQ(before.status, 255) << "factory USERCODE is not erased\n" << before.out;
  auto erase = test::run_qbxplay({"-board", "osprey", "erase.qbx"}, dir.path, env);
  ASSERT_EQ(erase.status, 0) << erase.out << erase.err;
  auto after = test::run_qbxplay({"-board", "osprey", "check.qbx"}, dir.path, env);
  EXPECT_EQ(after.status, 0) << after.out << after.err;
  auto fresh = test::run_qbxplay({"-board", "osprey", "check.qbx"}, dir.path, {{"QBXPLAY_PORTS", "sim"}});
  EXPECT_EQ(fresh.status, 255) << "without the state file every run starts from the factory";
}

TEST(SimEndToEndState, DamagedStateFileStopsTheToolBeforeItPlays) {
  test::TempDir dir;
  test::write_file(dir.path / "check.qbx", usercode_is_erased());
  Bytes junk = {'n', 'o', 't', ' ', 'a', ' ', 's', 't', 'a', 't', 'e', '\n'};
  test::write_file(dir.path / "bad.state", junk);
  std::string trace = (dir.path / "trace.txt").string();
  auto r = test::run_qbxplay({"-board", "heron", "check.qbx"}, dir.path,
                             {{"QBXPLAY_PORTS", "sim"}, {"QBXPLAY_SIM_STATE", "bad.state"},
                              {"QBXPLAY_TRACE", trace}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line only: " << r.err;
  EXPECT_EQ(test::slurp(dir.path / "bad.state"), std::string(junk.begin(), junk.end()));
  EXPECT_EQ(test::slurp(trace), "") << "no port may be touched";
  EXPECT_EQ(r.out.find("PASS"), std::string::npos);
}

// A read (all-zero mask) compares nothing, so it is no USERCODE evidence:
// the check armed before it waits for the next compare, which decides.
TEST(SimEndToEnd, AReadWithTheUsercodeCheckArmedLeavesTheCheckToTheNextCompare) {
  Bytes body = {0x02, 0x01,                                            // DR end state: Idle
                0x61,                                                  // arm the USERCODE check
                0x12, 0x08, 0x13, 0x00, 0x14, 0x00, 0x15, 0x00, 0x70,  // read 8 bits
                0x12, 0x20, 0x13, 0, 0, 0, 0, 0x14};                   // heron's nearest IDCODE
  put_word(body, 0x1024054B);
  body.push_back(0x70);
  struct Case {
    uint32_t expected;
    int status;
    const char* message;
  };
  for (Case c : {Case{0x1024054B, 1, "USERCODE verification passed.  Programming aborted. \n\n"},
                 Case{0x1024054C, 0, "USERCODE verification failed.  Continue programming......\n\n"}}) {
    Bytes b = body;
    b.resize(b.size() - 5);
    put_word(b, c.expected);
    b.push_back(0x70);
    test::TempDir dir;
    test::write_file(dir.path / "u.qbx", program(b));
    auto r = test::run_qbxplay({"-board", "heron", "u.qbx"}, dir.path, {{"QBXPLAY_PORTS", "sim"}});
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_EQ(r.out.find("USERCODE"), r.out.rfind("USERCODE verification")) << "one USERCODE message: " << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("| PASS! |"), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace qbx
