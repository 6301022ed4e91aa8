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

// Operand layouts stand beside the constants in format/opcodes.h.
constexpr OpEntry OP_TABLE[] = {
    {OP_SET_DR_END_STATE, "OP_SET_DR_END_STATE", op_set_dr_end_state},
    {OP_SET_IR_END_STATE, "OP_SET_IR_END_STATE", op_set_ir_end_state},
    {OP_SET_IR_HEADER, "OP_SET_IR_HEADER", op_set_fixed_bits},
    {OP_SET_IR_TRAILER, "OP_SET_IR_TRAILER", op_set_fixed_bits},
    {OP_SET_DR_HEADER, "OP_SET_DR_HEADER", op_set_fixed_bits},
    {OP_SET_DR_TRAILER, "OP_SET_DR_TRAILER", op_set_fixed_bits},
    {OP_SET_FREQUENCY, "OP_SET_FREQUENCY", op_set_frequency},
    {OP_MOVE_STATE, "OP_MOVE_STATE", op_move_state},
    {OP_SCAN_IR, "OP_SCAN_IR", op_scan},
    {OP_SCAN_DR, "OP_SCAN_DR", op_scan},
    {OP_SCAN_DR_ALT, "OP_SCAN_DR_ALT", op_scan},
    {OP_SET_DATA_SIZE, "OP_SET_DATA_SIZE", op_set_data_size},
    {OP_WAIT, "OP_WAIT", op_wait},
    {OP_CLOCK, "OP_CLOCK", op_clock},
    {OP_SHIFT_LEFT_STEP, "OP_SHIFT_LEFT_STEP", op_shift_step},
    {OP_SHIFT_RIGHT_STEP, "OP_SHIFT_RIGHT_STEP", op_shift_step},
    {OP_SET_FLOW_FLAGS, "OP_SET_FLOW_FLAGS", op_set_flow_flags},
    {OP_CLEAR_FLOW_FLAGS, "OP_CLEAR_FLOW_FLAGS", op_clear_flow_flags},
    {OP_LOOP_SIZE, "OP_LOOP_SIZE", op_loop_size},
    {OP_LOOP, "OP_LOOP", op_loop},
    {OP_SET_COMPARE_MODE, "OP_SET_COMPARE_MODE", op_set_compare_mode},
    {OP_END_BODY, "OP_END_BODY", nullptr},
    {OP_CHECK_USERCODE, "OP_CHECK_USERCODE", op_check_usercode},
    {OP_MESSAGE, "OP_MESSAGE", op_message},
    {OP_SKIP, "OP_SKIP", op_skip},
    {OP_REPEAT, "OP_REPEAT", op_repeat},
    {OP_SET_BIT_LINKS, "OP_SET_BIT_LINKS", op_set_bit_links},
    {OP_END_PROGRAM, "OP_END_PROGRAM", nullptr},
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
    if (ctx.observer) ctx.observer->instruction(ctx, in.current_opcode);
    const OpEntry* op = find_op(in.current_opcode);
    if (!op) return RC_FILE_ERROR;
    if (!op->handler) return RC_PASS;
    const ResultCode rc = op->handler(ctx);
    if (rc != RC_PASS) return rc;
  }
}

}  // namespace qbx
