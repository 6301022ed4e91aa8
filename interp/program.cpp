#include "interp/program.h"

#include <cstdio>

#include "interp/interp.h"
#include "interp/loops.h"
#include "interp/scan.h"
#include "interp/setup_ops.h"
#include "platform/interrupt.h"

namespace qbx {
namespace {

ResultCode op_scan(Context& ctx) { return run_scan(ctx, ctx.interp.current_opcode); }

// Operands in stream order ("number" = 7-bit groups, lowest first).
constexpr OpEntry OP_TABLE[] = {
    {0x02, "OP_SET_DR_END_STATE", op_set_dr_end_state},  // state byte
    {0x03, "OP_SET_IR_END_STATE", op_set_ir_end_state},  // state byte
    // number n; if n > 0: tag byte (ignored), plain field of n bits, 0x70
    {0x06, "OP_SET_IR_HEADER", op_set_fixed_bits},
    {0x07, "OP_SET_IR_TRAILER", op_set_fixed_bits},
    {0x08, "OP_SET_DR_HEADER", op_set_fixed_bits},
    {0x09, "OP_SET_DR_TRAILER", op_set_fixed_bits},
    {0x0B, "OP_SET_FREQUENCY", op_set_frequency},    // number: hertz, signed
    {0x10, "OP_MOVE_STATE", op_move_state},          // state byte
    {0x11, "OP_SCAN_IR", op_scan},                   // number n, field list
    {0x12, "OP_SCAN_DR", op_scan},                   // number n, field list
    {0x16, "OP_SCAN_DR_ALT", op_scan},               // number n, field list
    {0x19, "OP_SET_DATA_SIZE", op_set_data_size},    // number: field_alloc_bits
    {0x1A, "OP_WAIT", op_wait},                      // number: wait value
    {0x1B, "OP_CLOCK", op_clock},                    // number: clock count
    {0x23, "OP_SHIFT_LEFT_STEP", op_shift_step},     // signed byte step
    {0x24, "OP_SHIFT_RIGHT_STEP", op_shift_step},    // signed byte step
    {0x30, "OP_SET_FLOW_FLAGS", op_set_flow_flags},  // number: bits to set
    {0x31, "OP_CLEAR_FLOW_FLAGS", op_clear_flow_flags},  // number: bits to clear
    {0x32, "OP_LOOP_SIZE", op_loop_size},            // byte 0x60, number: body length
    {0x33, "OP_LOOP", op_loop},                      // number count, body (ends 0x59)
    {0x56, "OP_SET_COMPARE_MODE", op_set_compare_mode},  // byte: 1, 2 or 3
    {0x59, "OP_END_BODY", nullptr},
    {0x61, "OP_CHECK_USERCODE", op_check_usercode},
    {0x63, "OP_MESSAGE", op_message},                // number n, n text bytes
    {0x64, "OP_SKIP", op_skip},                      // number n, n bytes
    {0x66, "OP_REPEAT", op_repeat},                  // number count, number size, body
    {0x71, "OP_SET_BIT_LINKS", op_set_bit_links},    // number k, k x (number, number)
    {0x7F, "OP_END_PROGRAM", nullptr},
};

// The program's own compression byte; a replayed body keeps the setting.
ResultCode read_compression(Context& ctx) {
  InterpContext& in = ctx.interp;
  if (in.data_flags & (DATA_FROM_LOOP | DATA_FROM_REPEAT)) {
    std::fputs("Compression flag not checked...\n", ctx.out);
    return RC_PASS;
  }
  const uint8_t b = next_byte(ctx);
  if (b == COMPRESSION_ON) {
    in.data_flags |= DATA_COMPRESSED;
  } else if (b == COMPRESSION_OFF) {
    in.data_flags &= static_cast<uint16_t>(~DATA_COMPRESSED);
  } else {
    return RC_FILE_ERROR;
  }
  return RC_PASS;
}

}  // namespace

const OpEntry* find_op(uint8_t opcode) {
  for (const OpEntry& e : OP_TABLE) {
    if (e.opcode == opcode) return &e;
  }
  return nullptr;
}

ResultCode run_program(Context& ctx) {
  InterpContext& in = ctx.interp;
  if (read_compression(ctx) != RC_PASS) return RC_FILE_ERROR;
  for (;;) {
    if (interrupt_requested()) return RC_FILE_ERROR;
    in.current_opcode = next_byte(ctx);
    const OpEntry* op = find_op(in.current_opcode);
    if (!op) return RC_FILE_ERROR;
    if (!op->handler) return RC_PASS;
    const ResultCode rc = op->handler(ctx);
    if (rc != RC_PASS) return rc;
  }
}

}  // namespace qbx
