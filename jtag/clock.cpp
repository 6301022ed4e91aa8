#include "jtag/clock.h"

#include <cstdio>

#include "format/frequency.h"
#include "jtag/counted.h"
#include "platform/interrupt.h"

namespace qbx {

namespace {

constexpr uint32_t LONG_WAIT_MS = 1000;  // waits from here on say why a stop takes a while

// Armed for one delay of part ms: an interrupt that arrives meanwhile says
// that the stop comes only after it.
void arm_wait_notice(Context& ctx, uint16_t part) {
  static char text[80];
  const int n = std::snprintf(text, sizeof text, "\nstopping after the current wait, up to %u s\n",
                              static_cast<unsigned>(part / 1000u));
  if (n > 0) set_interrupt_notice(fileno(ctx.diag), text, static_cast<size_t>(n));
}

}  // namespace

ClockPlan clock_plan(const InterpContext& in) {
  ClockPlan c;
  // At full speed a clock is as short as the pin layer allows.
  const int16_t khz = qbxfmt::clocked_khz(in.tck_frequency_khz);
  if (khz == 0) return c;
  c.writes = static_cast<uint16_t>(1000 / khz + 2);
  c.hold_ns = 500000u / static_cast<uint32_t>(khz);
  return c;
}

void tck_pulse(Context& ctx) {
  const ClockPlan c = clock_plan(ctx.interp);
  with_pins(ctx, [&](auto& pins) __attribute__((always_inline)) { pulse(pins, c); });
}

// An interrupt ends the run of clocks: at the slowest setting 65535 clocks
// take over a minute, and the chain is reset right after anyway.
void run_clocks(Context& ctx, uint16_t count) {
  if (ctx.observer) ctx.observer->clocks(play_view(ctx), count);
  if (counts_run(ctx, count) && count_pulses(ctx, count)) return;
  const ClockPlan c = clock_plan(ctx.interp);
  with_pins(ctx, [&](auto& pins) __attribute__((always_inline)) {
    for (uint16_t i = 0; i < count && !interrupt_requested() && !play_stop_requested(ctx); ++i) pulse(pins, c);
  });
}

void wait_time(Context& ctx, uint16_t value) {
  uint32_t ms;
  if (value & WAIT_IN_MS) {
    ms = value & MAX_WAIT_MS;
  } else {
    ms = value / 1000u;
    if (ms == 0) ms = 1;
  }
  const uint16_t scale = ctx.run.delay_scale;
  if (scale != 0) ms *= 1u + scale / 100u;  // at most 32767 * 656: fits 32 bits
  if (ctx.observer) ctx.observer->wait(play_view(ctx), value, ms);

  // The platform delay counts 16 bits; a longer wait is given in full as
  // several delays so it never comes out shorter than asked. An interrupt
  // ends it after the delay under way: the run is being abandoned, and a
  // scaled wait can last for hours.
  for (;;) {
    const uint16_t part = static_cast<uint16_t>(ms > 0xFFFFu ? 0xFFFFu : ms);
    const bool notice = ctx.diag && part >= LONG_WAIT_MS && !interrupt_requested();
    if (notice) arm_wait_notice(ctx, part);
    ctx.platform->delay_ms(part);
    if (notice) clear_interrupt_notice();
    ms -= part;
    if (ms == 0 || interrupt_requested()) break;
  }
}

void set_frequency(Context& ctx, uint16_t hertz) {
  ctx.interp.tck_frequency_khz = static_cast<int16_t>(static_cast<int16_t>(hertz) / 1000);
}

}  // namespace qbx
