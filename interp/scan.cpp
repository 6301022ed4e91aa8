#include "interp/scan.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "interp/buffers.h"
#include "interp/fields.h"
#include "interp/interp.h"
#include "format/opcodes.h"
#include "interp/stream.h"
#include "jtag/clock.h"
#include "jtag/shift.h"
#include "jtag/tap.h"
#include "platform/interrupt.h"

namespace qbx {
namespace {


constexpr uint16_t DATA_SCAN_FIELDS = DATA_HAS_TDI | DATA_HAS_TDO | DATA_HAS_MASK | DATA_HAS_KEEP_MASK;
constexpr int COMPARE_RETRIES = 30;

// Header bits of a scan, with the clock that takes their last bit.
ResultCode shift_header(Context& ctx, uint8_t kind, uint16_t bits) {
  if (bits == 0) return RC_PASS;
  const ResultCode rc = shift_fixed_bits(ctx, kind, bits);
  if (rc == RC_PASS) tck_pulse(ctx);
  return rc;
}

// Trailer bits of a scan, after the clock that takes the data's last bit.
ResultCode shift_trailer(Context& ctx, uint8_t kind, uint16_t bits) {
  if (bits == 0) return RC_PASS;
  tck_pulse(ctx);
  return shift_fixed_bits(ctx, kind, bits);
}

ResultCode enter_shift_ir(Context& ctx) {
  InterpContext& in = ctx.interp;
  if (in.flow_flags & FLOW_CASCADE) return tap_move(ctx, TAP_SHIFTIR);
  tap_move(ctx, TAP_IRPAUSE);
  tap_move(ctx, TAP_SHIFTIR);
  return shift_header(ctx, KIND_HEADER_IR, in.hir_bits);
}

ResultCode enter_shift_dr(Context& ctx) {
  InterpContext& in = ctx.interp;
  if (in.tap_current_state == TAP_SHIFTDR) return RC_PASS;
  if (in.flow_flags & FLOW_CASCADE) {
    const bool from_pause = in.tap_current_state == TAP_DRPAUSE;
    tap_move(ctx, TAP_SHIFTDR);
    return from_pause ? shift_header(ctx, KIND_HEADER_DR, in.hdr_bits) : RC_PASS;
  }
  tap_move(ctx, TAP_DRPAUSE);
  tap_move(ctx, TAP_SHIFTDR);
  return shift_header(ctx, KIND_HEADER_DR, in.hdr_bits);
}

// Bytes the TDI/TDO copies of a scan move.
uint32_t copy_bytes(const InterpContext& in) { return in.scan_bits / 8u + 1u; }

ResultCode too_long(Context& ctx) {
  char why[96];
  std::snprintf(why, sizeof why, "a scan of %u bits is longer than the data size (%u bits)",
                static_cast<unsigned>(ctx.interp.scan_bits), static_cast<unsigned>(ctx.interp.field_alloc_bits));
  record_file_error(ctx.failure, why);
  return RC_FILE_ERROR;
}

// Makes sure the copies this scan will make stay inside both buffers, before
// anything is shifted.
ResultCode check_copies(InterpContext& in, bool dr_scan) {
  const uint32_t c = copy_bytes(in);
  if (in.data_flags & DATA_HAS_KEEP_MASK) {
    // The merged bits go back through tdi_buffer, which the scan may lack.
    if (!in.tdi_buffer.present() && alloc_field_buffer(in.tdi_buffer, in.field_alloc_bits) != RC_PASS) {
      return RC_FILE_ERROR;
    }
    if (!buffer_holds(in.tdi_buffer, c) || !buffer_holds(in.tdo_buffer, c)) return RC_FILE_ERROR;
  }
  if (dr_scan && in.tdo_buffer.present()) {
    if (in.tdo_buffer.size < c) return RC_FILE_ERROR;
    if (in.tdi_buffer.present() && in.tdi_buffer.size < c) return RC_FILE_ERROR;
  }
  return RC_PASS;
}

// First pass captures, second pass writes the merged bits back; both go
// through the data-register path whatever the opcode.
ResultCode read_modify_write(Context& ctx) {
  InterpContext& in = ctx.interp;
  ResultCode rc = shift_capture(ctx, in.scan_bits);
  if (rc == RC_PASS) rc = shift_trailer(ctx, KIND_TRAILER_DR, in.tdr_bits);
  if (rc != RC_PASS) return rc;
  tap_move(ctx, TAP_DRPAUSE);
  tap_move(ctx, TAP_SHIFTDR);
  rc = shift_header(ctx, KIND_HEADER_DR, in.hdr_bits);
  if (rc != RC_PASS) return rc;
  std::memcpy(in.tdi_buffer.data.get(), in.tdo_buffer.data.get(), copy_bytes(in));
  in.data_flags &= static_cast<uint16_t>(~(DATA_HAS_TDO | DATA_HAS_KEEP_MASK));
  return shift_send(ctx, in.scan_bits);
}

// Compare mode 3: up to 30 more compares, with a recovery through Idle and
// a 1 ms wait after each one that fails. An interrupt ends the retries: each
// one can be a whole scan long, and the run is being abandoned anyway.
ResultCode retry_compare(Context& ctx, ResultCode rc) {
  InterpContext& in = ctx.interp;
  if (rc != RC_VERIFY_FAIL || in.compare_mode != 3) return rc;
  // The first compare is the one made where the scan entered the shift
  // state; it is the one to show if none of the retries matches.
  FailureRecord first = std::move(ctx.failure);
  unsigned compares = 1;
  for (int attempt = 0; attempt < COMPARE_RETRIES && !interrupt_requested() && !play_stop_requested(ctx); ++attempt) {
    rc = shift_compare(ctx, in.scan_bits);
    ++compares;
    if (rc == RC_PASS) ctx.failure = FailureRecord{};  // a retry made the compare good
    if (rc == RC_PASS || rc == RC_FILE_ERROR) return rc;
    tap_move(ctx, TAP_DRPAUSE);
    if (shift_fixed_bits(ctx, KIND_TRAILER_DR, in.tdr_bits) != RC_PASS) return RC_FILE_ERROR;
    if (tap_move(ctx, in.end_dr_state) != RC_PASS) return RC_FILE_ERROR;
    tap_move(ctx, TAP_IDLE);
    wait_time(ctx, 1000);
  }
  if (rc == RC_VERIFY_FAIL) {
    ctx.failure = std::move(first);
    ctx.failure.attempts = compares;
  }
  return rc;
}

ResultCode shift_scan_data(Context& ctx) {
  InterpContext& in = ctx.interp;
  if (in.data_flags & DATA_HAS_KEEP_MASK) return read_modify_write(ctx);
  if (in.data_flags & DATA_HAS_TDO) return retry_compare(ctx, shift_compare(ctx, in.scan_bits));
  return shift_send(ctx, in.scan_bits);
}

// A data-register scan leaves its TDI data in tdo_buffer for a later reuse
// compare; a scan without TDI data drove TDI low.
void copy_tdi_to_tdo(InterpContext& in) {
  if (!in.tdo_buffer.present()) return;
  const uint32_t c = copy_bytes(in);
  if (in.tdi_buffer.present()) {
    std::memcpy(in.tdo_buffer.data.get(), in.tdi_buffer.data.get(), c);
  } else {
    std::memset(in.tdo_buffer.data.get(), 0, c);
  }
}

ResultCode leave_shift(Context& ctx, bool dr_scan) {
  InterpContext& in = ctx.interp;
  if (in.flow_flags & FLOW_CASCADE) return RC_PASS;
  const ResultCode rc = dr_scan ? shift_trailer(ctx, KIND_TRAILER_DR, in.tdr_bits)
                                : shift_trailer(ctx, KIND_TRAILER_IR, in.tir_bits);
  if (rc != RC_PASS) return rc;
  return tap_move(ctx, dr_scan ? in.end_dr_state : in.end_ir_state);
}

Buffer* field_target(InterpContext& in, uint8_t tag) {
  switch (tag) {
    case FIELD_TDI: return &in.tdi_buffer;
    case FIELD_TDO: return &in.tdo_buffer;
    case FIELD_MASK: return &in.mask_buffer;
    case FIELD_KEEP_MASK: return &in.keep_mask_buffer;
    default: return nullptr;
  }
}

uint16_t field_flag(uint8_t tag) {
  switch (tag) {
    case FIELD_TDI: return DATA_HAS_TDI;
    case FIELD_TDO:
    case FIELD_TDO_REUSE: return DATA_HAS_TDO;
    case FIELD_MASK: return DATA_HAS_MASK;
    case FIELD_KEEP_MASK: return DATA_HAS_KEEP_MASK;
    default: return 0;
  }
}

// Moves armed by the shift-step instructions, consumed by this TDI field.
void apply_tdi_moves(Context& ctx, FieldView& seen) {
  InterpContext& in = ctx.interp;
  const uint16_t count = static_cast<uint16_t>(in.shift_amount);
  if (in.flow_flags & FLOW_SHIFT_RIGHT) {
    move_tdi_bits(ctx, TdiMove::TowardLast, count);
    in.flow_flags &= static_cast<uint16_t>(~FLOW_SHIFT_RIGHT);
    seen.moved = 2;
    seen.moved_by = count;
  }
  if (in.flow_flags & FLOW_SHIFT_LEFT) {
    move_tdi_bits(ctx, TdiMove::TowardFirst, count);
    in.flow_flags &= static_cast<uint16_t>(~FLOW_SHIFT_LEFT);
    seen.moved = 1;
    seen.moved_by = count;
  }
}

// Tells the watcher of the play the field just read, as its buffer holds it.
void report_field(Context& ctx, FieldView& seen, uint8_t tag, const Buffer* data) {
  InterpContext& in = ctx.interp;
  seen.tag = tag;
  seen.bits = in.scan_bits;
  if (data && buffer_holds(*data, bytes_for_bits(in.scan_bits))) seen.data = data->data.get();
  ctx.observer->field(play_view(ctx), seen);
}

// Works one byte's bits toward the first bit for steps places. A byte that
// empties hands its bit to the preceding byte, which becomes exactly 0x01
// (and is emptied in turn once the bit moves on); a bit leaving byte 0 is
// dropped.
void step_toward_first(uint8_t* d, uint32_t i, uint32_t steps) {
  uint32_t j = i;
  while (steps > 0) {
    d[j] = static_cast<uint8_t>(d[j] << 1);
    --steps;
    if (d[j] != 0) continue;
    if (j == 0) return;
    --j;
    // The carried 0x01 needs 8 steps to cross a whole byte.
    while (steps >= 8) {
      d[j] = 0;
      steps -= 8;
      if (j == 0) return;
      --j;
    }
    d[j] = static_cast<uint8_t>(0x01u << steps);
    return;
  }
}

// The mirror toward the last bit: the next byte becomes exactly 0x80. Returns
// the index last worked on, where the visit of the data goes on.
uint32_t step_toward_last(uint8_t* d, uint32_t n, uint32_t i, uint32_t steps) {
  uint32_t j = i;
  while (steps > 0) {
    d[j] = static_cast<uint8_t>(d[j] >> 1);
    --steps;
    if (d[j] != 0) continue;
    if (j + 1 >= n) return j;
    ++j;
    while (steps >= 8) {
      d[j] = 0;
      steps -= 8;
      if (j + 1 >= n) return j;
      ++j;
    }
    d[j] = static_cast<uint8_t>(0x80u >> steps);
    return j;
  }
  return j;
}

}  // namespace

void move_tdi_bits(Context& ctx, TdiMove direction, uint16_t count) {
  InterpContext& in = ctx.interp;
  const uint32_t n = bytes_for_bits(in.scan_bits);
  if (n == 0 || count == 0 || !buffer_holds(in.tdi_buffer, n)) return;
  uint8_t* d = in.tdi_buffer.data.get();
  if (count >= n * 8) {
    // Every bit leaves the data.
    std::memset(d, 0, n);
    return;
  }
  for (uint32_t i = 0; i < n; ++i) {
    if (d[i] == 0) continue;
    if (direction == TdiMove::TowardFirst) {
      step_toward_first(d, i, count);
    } else {
      i = step_toward_last(d, n, i, count);
    }
  }
}

ResultCode read_scan_fields(Context& ctx) {
  InterpContext& in = ctx.interp;
  in.data_flags &= static_cast<uint16_t>(~DATA_SCAN_FIELDS);
  for (;;) {
    FieldView seen;
    if (ctx.observer) {
      const PlayView v = play_view(ctx);
      seen.tag_source = v.source;
      seen.tag_at = v.next;
    }
    const uint8_t tag = next_byte(ctx);
    if (tag == FIELD_END) return RC_PASS;
    const uint16_t flag = field_flag(tag);
    if (flag == 0) {
      char why[64];
      std::snprintf(why, sizeof why, "0x%02X is no field tag of a scan", tag);
      record_file_error(ctx.failure, in.source_exhausted ? "the scan's field list runs past the end of the data" : why);
      return RC_FILE_ERROR;
    }
    if (alloc_buffer(ctx, tag, in.field_alloc_bits) != RC_PASS) return RC_FILE_ERROR;
    in.data_flags |= flag;
    Buffer* target = field_target(in, tag);
    if (target && decode_data_field(ctx, *target, ctx.observer ? &seen : nullptr) != RC_PASS) return RC_FILE_ERROR;
    if (tag == FIELD_TDI) apply_tdi_moves(ctx, seen);
    if (ctx.observer) report_field(ctx, seen, tag, target ? target : tag == FIELD_TDO_REUSE ? &in.tdo_buffer : nullptr);
  }
}

ResultCode run_scan(Context& ctx, uint8_t opcode) {
  InterpContext& in = ctx.interp;
  const bool dr_scan = opcode != OP_SCAN_IR;
  if (read_number(ctx, in.scan_bits) != RC_PASS) return RC_FILE_ERROR;
  ResultCode rc = dr_scan ? enter_shift_dr(ctx) : enter_shift_ir(ctx);
  if (rc != RC_PASS) return rc;
  if (read_scan_fields(ctx) != RC_PASS) return RC_FILE_ERROR;
  if (check_copies(in, dr_scan) != RC_PASS) return too_long(ctx);
  const ResultCode result = shift_scan_data(ctx);
  if (result == RC_FILE_ERROR) return result;
  if (dr_scan) copy_tdi_to_tdo(in);
  rc = leave_shift(ctx, dr_scan);
  return rc != RC_PASS ? rc : result;
}

}  // namespace qbx
