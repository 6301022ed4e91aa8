#include "interp/loops.h"

#include "interp/buffers.h"
#include "interp/interp.h"
#include "format/opcodes.h"
#include "interp/stream.h"
#include "platform/interrupt.h"

namespace qbx {
namespace {


// Copies len bytes of the current source into body.
ResultCode capture_body(Context& ctx, Buffer& body, uint16_t len) {
  if (len > 0 && !buffer_holds(body, len)) {
    record_file_error(ctx.failure, "the body is longer than the size given for it");
    return RC_FILE_ERROR;
  }
  for (uint32_t i = 0; i < len; ++i) body.data[i] = next_byte(ctx);
  return RC_PASS;
}

ResultCode file_error(Context& ctx, const char* why) {
  record_file_error(ctx.failure, why);
  return RC_FILE_ERROR;
}

// A failure inside a body was placed relative to the body; origin is where
// the body starts in the source around it.
void place_in_body(Context& ctx, uint32_t origin) {
  if (ctx.failure.placed) ctx.failure.offset += origin;
}

ResultCode run_loop(Context& ctx, uint16_t count) {
  InterpContext& in = ctx.interp;
  in.shift_amount = 0;
  if (ctx.observer) ctx.observer->body_begin(play_view(ctx), false, count);
  const uint32_t origin = source_pos(in);
  if (capture_body(ctx, in.loop_buffer, in.loop_body_len) != RC_PASS) return RC_FILE_ERROR;
  if (in.loop_body_len == 0 || in.loop_buffer.data[in.loop_body_len - 1] != OP_END_BODY) {
    return file_error(ctx, "the loop body does not end with OP_END_BODY (0x59)");
  }
  ResultCode rc = RC_PASS;
  in.loop_running = true;
  in.data_flags |= DATA_FROM_LOOP;
  for (uint32_t k = 0; k < count; ++k) {
    in.loop_read_pos = 0;
    if (ctx.observer) ctx.observer->body_run(play_view(ctx), false, k);
    rc = run_program(ctx);
    ++in.loop_index;
    if (rc < 0) {
      place_in_body(ctx, origin);
      ctx.failure.in_loop = true;
      ctx.failure.loop_iteration = static_cast<uint16_t>(k);
      break;
    }
  }
  in.data_flags &= static_cast<uint16_t>(~DATA_FROM_LOOP);
  in.loop_running = false;
  return rc;
}

ResultCode run_repeat(Context& ctx, uint16_t count) {
  InterpContext& in = ctx.interp;
  if (read_number(ctx, in.repeat_body_len) != RC_PASS) return RC_FILE_ERROR;
  if (alloc_buffer(ctx, KIND_REPEAT, in.repeat_body_len) != RC_PASS) return RC_FILE_ERROR;
  if (ctx.observer) ctx.observer->body_begin(play_view(ctx), true, count);
  const uint32_t origin = source_pos(in);
  if (capture_body(ctx, in.repeat_buffer, in.repeat_body_len) != RC_PASS) return RC_FILE_ERROR;
  // The attempts read the repeat body alone, also inside a loop body.
  const bool in_loop = in.data_flags & DATA_FROM_LOOP;
  in.data_flags = static_cast<uint16_t>((in.data_flags & ~DATA_FROM_LOOP) | DATA_FROM_REPEAT);
  in.repeat_running = true;
  ResultCode rc = RC_PASS;
  for (uint32_t k = 0; k < count; ++k) {
    in.repeat_read_pos = 0;
    if (ctx.observer) ctx.observer->body_run(play_view(ctx), true, k);
    if (k > 0) ctx.failure = FailureRecord{};  // each attempt fails for its own reason
    rc = run_program(ctx);
    if (rc >= 0) {
      ctx.failure = FailureRecord{};  // an attempt that failed before is made good
      break;
    }
    // No further attempt once an interrupt is requested: the play ends as at
    // an instruction boundary.
    if (interrupt_requested() || play_stop_requested(ctx)) {
      rc = RC_FILE_ERROR;
      break;
    }
    if (k + 1 == count) {
      place_in_body(ctx, origin);
      ctx.failure.in_repeat = true;
      ctx.failure.repeat_attempt = static_cast<uint16_t>(k);
    }
  }
  in.repeat_running = false;
  in.data_flags &= static_cast<uint16_t>(~DATA_FROM_REPEAT);
  if (in_loop) in.data_flags |= DATA_FROM_LOOP;
  return rc;
}

}  // namespace

ResultCode op_loop_size(Context& ctx) {
  InterpContext& in = ctx.interp;
  // One loop buffer: resizing it under a running loop would pull its body away.
  if (in.loop_running) return file_error(ctx, "a loop size inside a running loop (loops do not nest)");
  if (next_byte(ctx) != LOOP_SIZE_MARK) return file_error(ctx, "OP_LOOP_SIZE without its mark byte 0x60");
  if (read_number(ctx, in.loop_body_len) != RC_PASS) return RC_FILE_ERROR;
  return alloc_buffer(ctx, KIND_LOOP, in.loop_body_len);
}

ResultCode op_loop(Context& ctx) {
  InterpContext& in = ctx.interp;
  // One loop at a time, and only over a body this play has sized.
  if (in.loop_running) return file_error(ctx, "a loop inside a loop (loops do not nest)");
  if (!in.loop_buffer.present()) return file_error(ctx, "a loop without OP_LOOP_SIZE before it");
  in.loop_index = 0;
  uint16_t count = 0;
  if (read_number(ctx, count) != RC_PASS) return RC_FILE_ERROR;
  return run_loop(ctx, count);
}

ResultCode op_repeat(Context& ctx) {
  if (ctx.interp.repeat_running) return file_error(ctx, "a repeat inside a repeat (repeats do not nest)");
  uint16_t count = 0;
  if (read_number(ctx, count) != RC_PASS) return RC_FILE_ERROR;
  return run_repeat(ctx, count);
}

ResultCode op_shift_step(Context& ctx) {
  InterpContext& in = ctx.interp;
  const int8_t step = static_cast<int8_t>(next_byte(ctx));
  in.shift_amount = static_cast<int16_t>(static_cast<uint16_t>(in.loop_index * step));
  in.flow_flags |= in.current_opcode == OP_SHIFT_LEFT_STEP ? FLOW_SHIFT_LEFT : FLOW_SHIFT_RIGHT;
  return RC_PASS;
}

}  // namespace qbx
