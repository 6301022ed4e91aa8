// A slow frequency setting holds every TCK phase for at least half the
// period it asks, on every layout, without a port access of its own: the
// port trace is the one the same play gives on a backend that keeps no time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/catalogue.h"
#include "jtag/clock.h"
#include "jtag/shift.h"
#include "jtag/tap.h"
#include "platform/ports.h"
#include "support/harness.h"

namespace qbx {
namespace {

// Every port access takes 1 us, as on the boards; a wait moves the clock to
// its end. Records when each write landed.
class FakeClockBackend : public test::RecordingBackend {
 public:
  uint64_t clock_ns = 0;
  std::vector<uint64_t> write_ns;  // one per entry of log that is a write

  uint8_t in8(uint16_t port) override {
    clock_ns += 1000;
    return RecordingBackend::in8(port);
  }
  void out8(uint16_t port, uint8_t value) override {
    RecordingBackend::out8(port, value);
    write_ns.push_back(clock_ns);
    clock_ns += 1000;
  }
  uint64_t now_ns() override { return clock_ns; }
  void wait_until_ns(uint64_t t) override {
    if (t > clock_ns) clock_ns = t;
  }
};

struct SlowClockCase {
  const char* board;
  uint16_t tck_port;
  uint8_t tck_bit;
};

void PrintTo(const SlowClockCase& c, std::ostream* os) { *os << c.board; }

class SlowClock : public ::testing::TestWithParam<SlowClockCase> {};

// Brings the board up, sets the frequency and plays a few clocks, a move
// and a scan on ports.
void play(test::RecordingBackend& ports, const char* board, uint16_t hertz) {
  Platform platform{&ports};
  Context ctx;
  ctx.platform = &platform;
  ctx.board.board_code = *lookup_board_name(board);
  board_bring_up(ctx);
  set_frequency(ctx, hertz);
  run_clocks(ctx, 3);
  tap_move(ctx, TAP_SHIFTDR);
  ctx.interp.tdi_buffer.data = std::make_unique<uint8_t[]>(1);
  ctx.interp.tdi_buffer.data[0] = 0xA5;
  ctx.interp.tdi_buffer.size = 1;
  shift_send(ctx, 8);
  tap_move(ctx, TAP_IDLE);
}

// Nanoseconds between successive edges of TCK, from the writes of its port.
std::vector<uint64_t> tck_phases(const FakeClockBackend& b, const SlowClockCase& c) {
  std::vector<uint64_t> phases;
  bool level = false, seen = false;
  uint64_t since = 0;
  size_t w = 0;
  for (const test::Access& a : b.log) {
    if (a.kind != test::Access::W) continue;
    const uint64_t at = b.write_ns[w++];
    if (a.port != c.tck_port) continue;
    const bool now = a.value & c.tck_bit;
    if (seen && now != level) {
      phases.push_back(at - since);
      since = at;
    }
    if (!seen) since = at;
    level = now;
    seen = true;
  }
  return phases;
}

TEST_P(SlowClock, EveryPhaseLastsHalfThePeriodAndTheTraceIsUnchanged) {
  const SlowClockCase& c = GetParam();
  test::RecordingBackend untimed;
  play(untimed, c.board, 10000);
  // Made one by one, and by a backend that takes accesses in blocks.
  for (bool blocks : {false, true}) {
    FakeClockBackend timed;
    timed.blocks = blocks;
    play(timed, c.board, 10000);  // 10 kHz: phases of at least 50 us
    EXPECT_EQ(timed.lines(), untimed.lines()) << blocks;
    const std::vector<uint64_t> phases = tck_phases(timed, c);
    ASSERT_GE(phases.size(), 2u * (3 + 2 + 8)) << blocks;
    for (uint64_t p : phases) EXPECT_GE(p, 50000u) << blocks;
  }
}

TEST_P(SlowClock, FullSpeedHoldsNothing) {
  const SlowClockCase& c = GetParam();
  FakeClockBackend fast;
  Platform platform{&fast};
  Context ctx;
  ctx.platform = &platform;
  ctx.board.board_code = *lookup_board_name(c.board);
  board_bring_up(ctx);
  run_clocks(ctx, 100);
  EXPECT_EQ(fast.clock_ns, 1000u * fast.log.size());
}

INSTANTIATE_TEST_SUITE_P(EveryLayout, SlowClock,
                         ::testing::Values(SlowClockCase{"heron", 0x0C4C, 0x08},
                                           SlowClockCase{"finch", 0x0C0C, 0x01},
                                           SlowClockCase{"kestrel", 0x0C4D, 0x40},
                                           SlowClockCase{"robin", 0x0C4E, 0x01}),
                         [](const auto& info) { return std::string(info.param.board); });

}  // namespace
}  // namespace qbx
