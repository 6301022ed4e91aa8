#include "interp/program.h"

#include <cstdio>
#include <string>

#include "interp/interp.h"
#include "interp/loops.h"
#include "interp/scan.h"
#include "interp/setup_ops.h"
#include "interp/stream.h"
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
    char why[96];
    std::snprintf(why, sizeof why, "the program starts with 0x%02X, not 0xF1 (compressed) or 0xF2 (plain)", b);
    record_file_error(ctx.failure, ctx.interp.source_exhausted ? "the program is empty" : why);
    return RC_FILE_ERROR;
  }
  return RC_PASS;
}

void record_unknown_opcode(Context& ctx) {
  const InterpContext& in = ctx.interp;
  if (in.source_exhausted) {
    record_file_error(ctx.failure, in.data_flags & (DATA_FROM_LOOP | DATA_FROM_REPEAT)
                                       ? "the body ends without OP_END_BODY (0x59)"
                                       : "the program ends without OP_END_PROGRAM (0x7F)");
    return;
  }
  char why[64];
  std::snprintf(why, sizeof why, "0x%02X is no opcode", in.current_opcode);
  record_file_error(ctx.failure, why);
}

// Completes the record of a failure with the instruction it happened in;
// the innermost run that sees it does so. An interrupt (or a stop asked by
// the watcher of the play) is no failure of the program and gets no record.
void place_failure(Context& ctx, ResultCode rc, uint32_t at, uint8_t opcode) {
  FailureRecord& f = ctx.failure;
  if (interrupt_requested() || play_stop_requested(ctx)) return;
  if (f.kind == FailureRecord::Kind::NONE && rc == RC_FILE_ERROR) {
    const OpEntry* op = find_op(opcode);
    record_file_error(f, std::string(op ? op->name : "the instruction") + " cannot be carried out");
  }
  if (f.kind == FailureRecord::Kind::NONE || f.placed) return;
  f.placed = true;
  f.offset = at;
  f.opcode = opcode;
}

}  // namespace

namespace {

constexpr size_t OP_COUNT = sizeof OP_TABLE / sizeof OP_TABLE[0];

// The row of OP_TABLE of each byte (OP_COUNT: no opcode), so dispatch does
// not search the table.
struct OpIndex {
  uint8_t row[256] = {};
  constexpr OpIndex() {
    for (size_t b = 0; b < 256; ++b) row[b] = OP_COUNT;
    for (size_t i = 0; i < OP_COUNT; ++i) row[OP_TABLE[i].opcode] = static_cast<uint8_t>(i);
  }
};
constexpr OpIndex OP_INDEX;

}  // namespace

const OpEntry* find_op(uint8_t opcode) {
  const uint8_t i = OP_INDEX.row[opcode];
  return i < OP_COUNT ? &OP_TABLE[i] : nullptr;
}

ResultCode run_program(Context& ctx) {
  InterpContext& in = ctx.interp;
  if (read_compression(ctx) != RC_PASS) {
    place_failure(ctx, RC_FILE_ERROR, source_pos(in) - 1, 0);  // the compression byte: no opcode
    return RC_FILE_ERROR;
  }
  for (;;) {
    if (interrupt_requested() || play_stop_requested(ctx)) return RC_FILE_ERROR;
    const uint32_t at = source_pos(in);
    in.current_opcode = next_byte(ctx);
    if (ctx.observer) ctx.observer->instruction(play_view(ctx), in.current_opcode);
    const OpEntry* op = find_op(in.current_opcode);
    if (!op) {
      record_unknown_opcode(ctx);
      place_failure(ctx, RC_FILE_ERROR, at, in.current_opcode);
      return RC_FILE_ERROR;
    }
    if (!op->handler) return RC_PASS;
    const ResultCode rc = op->handler(ctx);
    if (rc != RC_PASS) {
      // A nested run places the failure, the caller only passes it on.
      if (rc < 0) place_failure(ctx, rc, at, op->opcode);
      return rc;
    }
  }
}

}  // namespace qbx
