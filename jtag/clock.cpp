#include "jtag/clock.h"

#include "board/pins.h"
#include "platform/interrupt.h"

namespace qbx {

namespace {

// Writes per TCK phase: the only timing a clock has. At 900 kHz and above a
// clock is as short as the pin layer allows. A setting of 0 or below has no
// meaningful period and clocks like the slowest setting, 1 kHz.
uint16_t phase_length(int16_t khz) {
  if (khz >= 900) return 1;
  if (khz <= 0) return 1000 / 1 + 2;
  return static_cast<uint16_t>(1000 / khz + 2);
}

}  // namespace

void tck_pulse(Context& ctx) {
  const uint16_t n = phase_length(ctx.interp.tck_frequency_khz);
  for (uint16_t i = 0; i < n; ++i) write_pin(ctx, PIN_TCK, 1);
  for (uint16_t i = 0; i < n; ++i) write_pin(ctx, PIN_TCK, 0);
  for (uint16_t i = 0; i < n; ++i) write_pin(ctx, PIN_TCK, 0);
}

// An interrupt ends the run of clocks: at the slowest setting 65535 clocks
// take over a minute, and the chain is reset right after anyway.
void run_clocks(Context& ctx, uint16_t count) {
  if (ctx.observer) ctx.observer->clocks(ctx, count);
  for (uint16_t i = 0; i < count && !interrupt_requested(); ++i) tck_pulse(ctx);
}

void wait_time(Context& ctx, uint16_t value) {
  uint32_t ms;
  if (value & 0x8000) {
    ms = value & 0x7FFFu;
  } else {
    ms = value / 1000u;
    if (ms == 0) ms = 1;
  }
  const uint16_t scale = ctx.run.delay_scale;
  if (scale != 0) ms *= 1u + scale / 100u;  // at most 32767 * 656: fits 32 bits
  if (ctx.observer) ctx.observer->wait(ctx, value, ms);

  // The platform delay counts 16 bits; a longer wait is given in full as
  // several delays so it never comes out shorter than asked.
  while (ms > 0xFFFFu) {
    ctx.platform.delay_ms(0xFFFF);
    ms -= 0xFFFFu;
  }
  ctx.platform.delay_ms(static_cast<uint16_t>(ms));
}

void set_frequency(Context& ctx, uint16_t hertz) {
  ctx.interp.tck_frequency_khz = static_cast<int16_t>(static_cast<int16_t>(hertz) / 1000);
}

}  // namespace qbx
