/*
 * Carries out the instructions that prepare later scans, move or clock the TAP, wait, or print
 * text. run_program calls each handler through OP_TABLE after reading the opcode; the handler then
 * takes its operands from the same stream with next_byte or read_number. Results mostly stay in
 * ctx.interp, where run_scan and its helpers pick them up. A handler that passes must have
 * consumed exactly its operands, since run_program takes the following byte as the next opcode.
 */
#include "interp/setup_ops.h"

#include <cstdio>
#include <string>

#include "interp/buffers.h"
#include "interp/fields.h"
#include "interp/interp.h"
#include "format/opcodes.h"
#include "interp/stream.h"
#include "jtag/clock.h"
#include "jtag/tap.h"

namespace qbx {
namespace {


// The header and trailer opcodes double as buffer kinds. Whatever is not one of the first three
// lands on the DR trailer.
uint16_t* fixed_bits_count(InterpContext& in, uint8_t opcode) {
  switch (opcode) {
    case KIND_HEADER_IR: return &in.hir_bits;
    case KIND_TRAILER_IR: return &in.tir_bits;
    case KIND_HEADER_DR: return &in.hdr_bits;
    default: return &in.tdr_bits;
  }
}

// Reads a number and hands it to apply.
template <typename F>
ResultCode with_number(Context& ctx, F apply) {
  uint16_t v = 0;
  // A number cut short never reaches apply, so the state stays as it was.
  if (read_number(ctx, v) != RC_PASS) return RC_FILE_ERROR;
  apply(v);
  return RC_PASS;
}

// Past the end of a loop or repeat body every byte reads 0xFF and nothing
// else changes, so bytes dropped there need not be read one by one: a body
// that skips 65535 bytes, replayed 65535 times, would spin for billions of
// reads.
bool body_used_up(const Context& ctx) {
  const InterpContext& in = ctx.interp;
  // The image is left out because each read there still advances image_pos and may print a
  // progress line.
  return in.source_exhausted && (in.data_flags & (DATA_FROM_LOOP | DATA_FROM_REPEAT));
}

}  // namespace

ResultCode op_set_fixed_bits(Context& ctx) {
  InterpContext& in = ctx.interp;
  const uint8_t opcode = in.current_opcode;
  uint16_t n = 0;
  if (read_number(ctx, n) != RC_PASS) return RC_FILE_ERROR;
  in.scan_bits = n;
  *fixed_bits_count(in, opcode) = n;
  FieldView seen;
  seen.tag = opcode;
  seen.bits = n;
  // Noted after the count but before the tag is consumed, so tag_at points at the tag byte itself.
  if (ctx.observer) {
    const PlayView v = play_view(ctx);
    seen.tag_source = v.source;
    seen.tag_at = v.next;
  }
  // A zero count removes the header or trailer and has no tag, data or end tag behind it; reading
  // on would swallow the next instruction.
  if (n == 0) {
    if (ctx.observer) ctx.observer->field(play_view(ctx), seen);
    return RC_PASS;
  }
  next_byte(ctx);  // field tag, not examined
  // Header and trailer data are always plain.
  const bool compressed = in.data_flags & DATA_COMPRESSED;
  in.data_flags &= static_cast<uint16_t>(~DATA_COMPRESSED);
  ResultCode rc = alloc_buffer(ctx, opcode, n);
  if (rc == RC_PASS) rc = decode_data_field(ctx, *fixed_bits_buffer(in, opcode));
  // Restored before rc is examined, so the failure path keeps the program's setting too.
  if (compressed) in.data_flags |= DATA_COMPRESSED;
  if (rc != RC_PASS) {
    // A count never outlives its bits.
    *fixed_bits_count(in, opcode) = 0;
    return rc;
  }
  if (ctx.observer) {
    seen.data = fixed_bits_buffer(in, opcode)->data.get();
    ctx.observer->field(play_view(ctx), seen);
  }
  if (next_byte(ctx) == FIELD_END) return RC_PASS;
  record_file_error(ctx.failure, "header or trailer data not followed by the end tag 0x70");
  return RC_FILE_ERROR;
}

ResultCode op_set_bit_links(Context& ctx) {
  InterpContext& in = ctx.interp;
  uint16_t k = 0;
  if (read_number(ctx, k) != RC_PASS) return RC_FILE_ERROR;
  // Zero while the table is replaced, so a failed allocation leaves no count behind.
  in.link_count = 0;
  if (alloc_buffer(ctx, KIND_LINKS, k) != RC_PASS) return RC_FILE_ERROR;
  in.link_count = k;
  // Each row is two numbers, source first: k = 2 takes four numbers after the count.
  for (uint32_t i = 0; i < k; ++i) {
    BitLink& row = in.link_table[i];
    if (read_number(ctx, row.source_bit) != RC_PASS) return RC_FILE_ERROR;
    if (read_number(ctx, row.target_bit) != RC_PASS) return RC_FILE_ERROR;
  }
  return RC_PASS;
}

ResultCode op_message(Context& ctx) {
  InterpContext& in = ctx.interp;
  uint16_t n = 0;
  if (read_number(ctx, n) != RC_PASS) return RC_FILE_ERROR;
  const bool verbose = ctx.run.verbose;
  if (verbose) {
    std::fputs("\r                                                           \r   ", ctx.out);
    // Otherwise each image byte read below would print a progress line into the middle of the
    // text.
    in.progress_on = false;
  }
  std::string text;  // for a watcher of the play only
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t c = next_byte(ctx);
    // Bytes past the end are left out, so the watcher may get fewer than n.
    if (ctx.observer && !ctx.interp.source_exhausted) text.push_back(static_cast<char>(c));
    if (verbose) {
      std::fputc(c, ctx.out);
    } else if (body_used_up(ctx)) {
      break;
    }
  }
  if (verbose) {
    std::fputs("\n", ctx.out);
    in.progress_on = true;
  }
  if (ctx.observer) {
    ctx.observer->message(play_view(ctx), reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint16_t>(text.size()));
  }
  return RC_PASS;
}

ResultCode op_skip(Context& ctx) {
  uint16_t n = 0;
  if (read_number(ctx, n) != RC_PASS) return RC_FILE_ERROR;
  for (uint32_t i = 0; i < n; ++i) {
    next_byte(ctx);
    // With 10 bytes left in a body and n = 65535, the 11th read sets source_exhausted and ends the
    // loop.
    if (body_used_up(ctx)) break;
  }
  return RC_PASS;
}

// Used when a scan leaves the shift state; under FLOW_CASCADE leave_shift makes no such move.
ResultCode op_set_dr_end_state(Context& ctx) {
  ctx.interp.end_dr_state = next_byte(ctx);
  return RC_PASS;
}

ResultCode op_set_ir_end_state(Context& ctx) {
  ctx.interp.end_ir_state = next_byte(ctx);
  return RC_PASS;
}

ResultCode op_set_frequency(Context& ctx) {
  return with_number(ctx, [&](uint16_t v) { set_frequency(ctx, v); });
}

ResultCode op_move_state(Context& ctx) { return tap_move(ctx, next_byte(ctx)); }

// Sizes the field buffers of later scans, whatever their own length, so it has to come before them
// and cover the longest.
ResultCode op_set_data_size(Context& ctx) {
  return with_number(ctx, [&](uint16_t v) { ctx.interp.field_alloc_bits = v; });
}

ResultCode op_wait(Context& ctx) {
  return with_number(ctx, [&](uint16_t v) { wait_time(ctx, v); });
}

ResultCode op_clock(Context& ctx) {
  return with_number(ctx, [&](uint16_t v) { run_clocks(ctx, v); });
}

ResultCode op_set_flow_flags(Context& ctx) {
  return with_number(ctx, [&](uint16_t v) { ctx.interp.flow_flags |= v; });
}

// Clears just the bits set in the operand: flags 0x000C with operand 0x0004 leave 0x0008.
ResultCode op_clear_flow_flags(Context& ctx) {
  return with_number(ctx, [&](uint16_t v) { ctx.interp.flow_flags &= static_cast<uint16_t>(~v); });
}

ResultCode op_set_compare_mode(Context& ctx) {
  const uint8_t mode = next_byte(ctx);
  // Other values are consumed but keep the current mode; 3 is the one that makes retry_compare
  // repeat a failed compare.
  if (mode >= 1 && mode <= 3) ctx.interp.compare_mode = mode;
  return RC_PASS;
}

// Takes no operand and compares nothing here; it only raises the flag.
ResultCode op_check_usercode(Context& ctx) {
  ctx.interp.flow_flags |= FLOW_USERCODE_CHECK;
  return RC_PASS;
}

}  // namespace qbx
