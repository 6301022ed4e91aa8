// Clocking and timing: TCK pulses at the program's frequency setting, clock
// runs, and waits scaled by the "-t" delay factor.
#pragma once

#include <cstdint>

#include "common/context.h"

namespace qbx {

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
