// Clocking and timing: TCK pulses at the program's frequency setting, clock
// runs, and waits scaled by the "-t" delay factor.
#pragma once

#include <cstdint>

#include "board/pins.h"
#include "common/context.h"

namespace qbx {

// How every clock of one scan or clock run is given, settled once from the
// frequency setting: the high phase is `writes` write_pin calls and the low
// phase twice that many. Below the full-speed threshold each phase is also
// held for at least hold_ns on the backend's clock (half the period the
// setting asks for), so the clock is never faster than asked whatever the
// layout skips; the hold adds no port access.
struct ClockPlan {
  uint16_t writes = 1;
  uint32_t hold_ns = 0;
};
ClockPlan clock_plan(const InterpContext& in);

// One full TCK clock on pins, ending with TCK low.
template <class Pins>
[[gnu::always_inline]] inline void pulse(Pins& pins, const ClockPlan& c) {
  pins.write(PIN_TCK, 1);
  uint64_t start = c.hold_ns ? pins.now_ns() : 0;
  pins.repeat(PIN_TCK, 1, c.writes - 1u);
  if (c.hold_ns) pins.wait_until_ns(start + c.hold_ns);
  pins.write(PIN_TCK, 0);
  if (c.hold_ns) start = pins.now_ns();
  pins.repeat(PIN_TCK, 0, 2u * c.writes - 1u);
  if (c.hold_ns) pins.wait_until_ns(start + c.hold_ns);
}

// A clock of a plan at full speed: nothing to hold or repeat.
template <class Pins>
struct FullSpeedClock {
  Pins& pins;
  [[gnu::always_inline]] void operator()() const {
    pins.write(PIN_TCK, 1);
    pins.write(PIN_TCK, 0);
    pins.repeat(PIN_TCK, 0, 1);
  }
};

template <class Pins>
struct PlannedClock {
  Pins& pins;
  const ClockPlan& plan;
  [[gnu::always_inline]] void operator()() const { pulse(pins, plan); }
};

// Calls f with the clock of plan c on pins: a callable giving one full TCK
// clock. At full speed the bit loops so carry no timing at all.
template <class Pins, class F>
[[gnu::always_inline]] inline decltype(auto) with_clock(Pins& pins, const ClockPlan& c, F&& f) {
  if (c.writes == 1 && c.hold_ns == 0) return f(FullSpeedClock<Pins>{pins});
  return f(PlannedClock<Pins>{pins, c});
}

// One full TCK clock, ending with TCK low. A frequency setting of 0 or less
// clocks like 1 kHz.
void tck_pulse(Context& ctx);
void run_clocks(Context& ctx, uint16_t count);
// Bit 15 set: low 15 bits are milliseconds; otherwise microseconds (at least
// 1 ms). Scaled waits past 65535 ms are given in full, in several delays;
// an interrupt ends them after the delay under way. A delay of a second or
// more is announced on ctx.diag if an interrupt arrives during it.
void wait_time(Context& ctx, uint16_t value);
// OP_SET_FREQUENCY operand (hertz, read as signed 16-bit).
void set_frequency(Context& ctx, uint16_t hertz);

}  // namespace qbx
