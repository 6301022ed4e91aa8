// Instructions that set state for later scans or talk to the user: headers
// and trailers, bit links, texts and skips, end states, frequency, waits
// and clocks, flag words, data size and compare mode.
#pragma once

#include "common/context.h"

namespace qbx {

ResultCode op_set_fixed_bits(Context& ctx);  // 0x06-0x09, by current_opcode
ResultCode op_set_bit_links(Context& ctx);   // 0x71
ResultCode op_message(Context& ctx);         // 0x63
ResultCode op_skip(Context& ctx);            // 0x64
ResultCode op_set_dr_end_state(Context& ctx);
ResultCode op_set_ir_end_state(Context& ctx);
ResultCode op_set_frequency(Context& ctx);
ResultCode op_move_state(Context& ctx);
ResultCode op_set_data_size(Context& ctx);
ResultCode op_wait(Context& ctx);
ResultCode op_clock(Context& ctx);
ResultCode op_set_flow_flags(Context& ctx);
ResultCode op_clear_flow_flags(Context& ctx);
ResultCode op_set_compare_mode(Context& ctx);
ResultCode op_check_usercode(Context& ctx);

}  // namespace qbx
