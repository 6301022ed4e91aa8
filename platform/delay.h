// The real wait of the hardware backend: at least the given number of
// milliseconds on the monotonic clock, unaffected by changes of the wall
// clock and by signals that arrive meanwhile.
#pragma once

#include <cstdint>

namespace qbx {

// Returns at once for 0.
void delay_ms(uint16_t ms);
// The monotonic clock in nanoseconds, and a busy-wait until it reads at
// least t (for waits of microseconds, where sleeping would overshoot).
uint64_t monotonic_ns();
void spin_until_ns(uint64_t t);

}  // namespace qbx
