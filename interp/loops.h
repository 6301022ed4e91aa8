// Loops and repeats: capture a body from the byte stream and replay it
// through run_program, a loop a fixed number of times (stopping at a
// failure), a repeat until it passes. At most one loop and one repeat run
// at a time.
#pragma once

#include "common/context.h"

namespace qbx {

ResultCode op_loop_size(Context& ctx);   // 0x32
ResultCode op_loop(Context& ctx);        // 0x33
ResultCode op_repeat(Context& ctx);      // 0x66
ResultCode op_shift_step(Context& ctx);  // 0x23 / 0x24, by current_opcode

}  // namespace qbx
