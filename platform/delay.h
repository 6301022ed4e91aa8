// The real wait of the hardware backend: at least the given number of
// milliseconds on the monotonic clock, unaffected by changes of the wall
// clock and by signals that arrive meanwhile.
#pragma once

#include <cstdint>

namespace qbx {

// Returns at once for 0.
void delay_ms(uint16_t ms);

}  // namespace qbx
