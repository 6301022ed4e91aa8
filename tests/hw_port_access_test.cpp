// The ports the hardware backend asks the kernel for: exactly those each
// board touches, the union over the auto list, and the refusal path that
// stops the tool before any port access.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/run.h"
#include "board/catalogue.h"
#include "board/pins.h"
#include "board/board_ports.h"
#include "support/harness.h"
#include "support/param_name.h"

namespace qbx {
namespace {

using Ranges = std::vector<std::pair<unsigned, unsigned>>;  // first, count

Ranges as_pairs(const std::vector<PortRange>& ranges) {
  Ranges r;
  for (const PortRange& p : ranges) r.push_back({p.first, p.count});
  return r;
}

struct RangeCase {
  const char* board;
  BoardCode code;
  Ranges ranges;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.board; }

class BoardPortRanges : public ::testing::TestWithParam<RangeCase> {};

TEST_P(BoardPortRanges, AreTheBoardsPortsOnly) {
  const RangeCase& c = GetParam();
  EXPECT_EQ(as_pairs(board_port_ranges(c.code, false)), c.ranges);
}

const Ranges kLayout1At0C00 = {{0x0C2B, 4}, {0x0C4C, 1}};
const Ranges kLayout2 = {{0x002E, 2}, {0x0C0C, 1}, {0x0C0F, 1}};
const Ranges kLayout4 = {{0x0C33, 1}, {0x0C3B, 1}, {0x0C47, 2}, {0x0C4D, 2}, {0x0C50, 1}};

INSTANTIATE_TEST_SUITE_P(
    EveryBoard, BoardPortRanges,
    ::testing::Values(
        RangeCase{"heron", 0x18, kLayout1At0C00}, RangeCase{"falcon", 0xD0, kLayout1At0C00},
        RangeCase{"osprey", 0xC0, {{0x0CAB, 4}, {0x0CCC, 1}, {0x0CF8, 8}}},
        RangeCase{"finch", 0x20, kLayout2}, RangeCase{"wren", 0x21, kLayout2},
        RangeCase{"raven", 0x80, kLayout2},
        RangeCase{"kestrel", 0x28, {{0x002E, 2}, {0x0C39, 2}, {0x0C47, 2}, {0x0C4D, 1}, {0x0C50, 1}}},
        RangeCase{"plover", 0xF8, {{0x002E, 2}, {0x0FB9, 2}, {0x0FC7, 2}, {0x0FCD, 1}, {0x0FD0, 1}}},
        RangeCase{"egret", 0x03, kLayout4}, RangeCase{"robin", 0x07, kLayout4},
        RangeCase{"none", 0x00, {}}, RangeCase{"unknown", 0x42, {}}),
    [](const auto& info) { return std::string(info.param.board); });

const Ranges kAutoUnion = {
    {0x002E, 2}, {0x0C0C, 1}, {0x0C0F, 1}, {0x0C2B, 4}, {0x0C33, 1}, {0x0C39, 3},
    {0x0C47, 2}, {0x0C4C, 3}, {0x0C50, 1}, {0x0CAB, 4}, {0x0CCC, 1}, {0x0CF8, 8},
    {0x0FB9, 2}, {0x0FC7, 2}, {0x0FCD, 1}, {0x0FD0, 1}};

TEST(BoardPortRanges, AutoModeCoversEveryBoardTheListMayTry) {
  // Whatever board the command line settled on, a retry may reach any board
  // of the list.
  for (BoardCode code : {BoardCode{0x07}, BoardCode{0xC0}, BoardCode{0x28}})
    EXPECT_EQ(as_pairs(board_port_ranges(code, true)), kAutoUnion) << int(code);
}

// Runs bring-up, every pin level and a TDO read, then tear-down on the
// recording backend, and collects every port byte the board touched.
std::set<unsigned> ports_touched(BoardCode code) {
  test::Harness h;
  h.ctx.board.board_code = code;
  board_bring_up(h.ctx);
  for (uint8_t pin : {PIN_TDI, PIN_TMS, PIN_TCK})
    for (uint8_t level : {1, 0, 1, 0}) write_pin(h.ctx, pin, level);
  read_pin(h.ctx);
  board_tear_down(h.ctx);
  std::set<unsigned> ports;
  for (const test::Access& a : h.ports.log) {
    unsigned width = (a.kind == test::Access::WL || a.kind == test::Access::RL) ? 4 : 1;
    if (a.kind == test::Access::D) continue;
    for (unsigned i = 0; i < width; ++i) ports.insert(a.port + i);
  }
  return ports;
}

TEST(BoardPortRanges, MatchWhatBringUpPinsAndTearDownTouch) {
  // A port outside the grant would fault on the board; a port granted but
  // never used is more than the board needs.
  for (const BoardEntry& b : board_table) {
    std::set<unsigned> granted;
    for (const PortRange& r : board_port_ranges(b.code, false))
      for (unsigned i = 0; i < r.count; ++i) granted.insert(r.first + i);
    EXPECT_EQ(granted, ports_touched(b.code)) << b.nickname;
  }
}

// A permission request that records what it was asked and refuses the
// refuse_at-th range (counted from 0) with cause.
struct FakeRequest {
  Ranges asked;
  size_t refuse_at = SIZE_MAX;
  int cause = EPERM;
  PortPermissionRequest fn() {
    return [this](uint16_t first, uint16_t count) {
      asked.push_back({first, count});
      return asked.size() - 1 == refuse_at ? cause : 0;
    };
  }
};

struct Capture {
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* f = open_memstream(&buf, &len);
  ~Capture() {
    std::fclose(f);
    std::free(buf);
  }
  std::string text() {
    std::fflush(f);
    return std::string(buf, len);
  }
};

TEST(RequestBoardPorts, AsksForEveryRangeAndStaysQuietWhenGranted) {
  FakeRequest fake;
  Capture err;
  EXPECT_TRUE(request_board_ports(0xC0, false, fake.fn(), err.f));
  EXPECT_EQ(fake.asked, (Ranges{{0x0CAB, 4}, {0x0CCC, 1}, {0x0CF8, 8}}));
  EXPECT_EQ(err.text(), "");
}

struct RefusalCase {
  BoardCode code;
  size_t refuse_at;
  int cause;
  std::string line;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << "range " << c.refuse_at; }

class RequestRefused : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RequestRefused, SaysWhyAndWhatToDoAndAsksNoFurther) {
  const RefusalCase& c = GetParam();
  FakeRequest fake;
  fake.refuse_at = c.refuse_at;
  fake.cause = c.cause;
  Capture err;
  EXPECT_FALSE(request_board_ports(c.code, false, fake.fn(), err.f));
  EXPECT_EQ(err.text(), c.line);
  EXPECT_EQ(fake.asked.size(), c.refuse_at + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, RequestRefused,
    ::testing::Values(
        RefusalCase{0x28, 0, EPERM,
                    "Error: access to I/O ports 0x002E-0x002F refused (Operation not permitted); "
                    "run qbxplay as root on the board.\n"},
        RefusalCase{0xC0, 1, EPERM,
                    "Error: access to I/O port 0x0CCC refused (Operation not permitted); "
                    "run qbxplay as root on the board.\n"},
        RefusalCase{0xC0, 2, EINVAL,
                    "Error: access to I/O ports 0x0CF8-0x0CFF refused (Invalid argument); "
                    "run qbxplay as root on the board.\n"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) {
      return std::string(board_nickname(info.param.code)) + "_range_" +
             std::to_string(info.param.refuse_at) + "_" + test::param_name(std::strerror(info.param.cause));
    });

// A recording backend whose permission request is refused, as the hardware
// backend's is when the tool does not run as root.
class RefusingBackend : public test::RecordingBackend {
 public:
  std::FILE* err = nullptr;
  bool board_chosen(BoardCode code, bool auto_mode) override {
    return request_board_ports(code, auto_mode, [](uint16_t, uint16_t) { return EPERM; }, err);
  }
};

TEST(RequestRefused, EndsTheRunWithStatusOneBeforeAnyPort) {
  RefusingBackend ports;
  Capture err;
  ports.err = err.f;
  test::Harness h;
  Platform platform{&ports};
  h.ctx.platform = &platform;
  const char* argv[] = {"qbxplay", "-board", "osprey", "a.qbx"};
  EXPECT_EQ(run_tool(h.ctx, 4, argv), 1);
  EXPECT_TRUE(ports.log.empty());
  EXPECT_EQ(err.text(),
            "Error: access to I/O ports 0x0CAB-0x0CAE refused (Operation not permitted); "
            "run qbxplay as root on the board.\n");
  EXPECT_EQ(h.output(),
            "qbxplay QBX player version 12.0\nQuorvane version 1.09 (8/10/2010).\n"
            "Board chosen: osprey\n");
}

}  // namespace
}  // namespace qbx
