// JTAG pin access: the only code that touches the JTAG lines. Maps TDI, TMS,
// TCK and TDO onto the GPIO ports of the board brought up last.
#pragma once

#include <cstdint>

#include "common/context.h"
#include "platform/ports.h"

namespace qbx {

// level 0 = low, anything else = high. pin is PIN_TDI, PIN_TMS or PIN_TCK.
void write_pin(Context& ctx, uint8_t pin, uint8_t level);
// 1 when TDO is high, 0 when low; reads the port on every call.
uint8_t read_pin(Context& ctx);

}  // namespace qbx
