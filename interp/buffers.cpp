/*
 * Allocates and releases the memory a play decodes into. A request enters at alloc_buffer, which
 * picks the buffer by kind, sizes it in bytes from a bit or byte count, and turns a failure into a
 * record on the context. Scan field buffers survive a repeated request of the same bit count,
 * while the other buffers are made anew each time. free_buffers ends the cycle after a play.
 */
#include "interp/buffers.h"

#include <cstdio>
#include <new>

#include "interp/interp.h"

namespace qbx {
namespace {

ResultCode make(Buffer& b, uint32_t nbytes, uint16_t sized_bits) {
  // The old contents go before the new memory is requested, so a failed allocation does not leave
  // the previous data in place.
  b.release();
  // A size of zero still allocates one byte, and the trailing parentheses zero the array.
  uint8_t* p = new (std::nothrow) uint8_t[nbytes == 0 ? 1 : nbytes]();
  if (!p) return RC_FILE_ERROR;
  b.data.reset(p);
  b.size = nbytes;
  b.sized_bits = sized_bits;
  return RC_PASS;
}

// At least one byte more than the bits need: 9 bits give 1 + 2 = 3 bytes where 2 would hold them.
uint32_t bits_buffer_bytes(uint16_t count) { return count / 8u + 2u; }

ResultCode make_body(Buffer& b, uint16_t len) {
  // The body size plus its two spare bytes must stay a 16-bit size.
  if (static_cast<uint32_t>(len) + 2u > 0xFFFFu) {
    b.release();
    return RC_FILE_ERROR;
  }
  return make(b, len + 2u, 0);
}

ResultCode make_links(InterpContext& in, uint16_t rows) {
  in.link_table.reset();
  BitLink* t = new (std::nothrow) BitLink[rows == 0 ? 1 : rows]();
  if (!t) return RC_FILE_ERROR;
  in.link_table.reset(t);
  return RC_PASS;
}

ResultCode alloc_kind(InterpContext& in, uint8_t kind, uint16_t count);

}  // namespace

// The record's one map of header and trailer kinds speaks the format's opcodes.
static_assert(fixed_bits_member(OP_SET_IR_HEADER) == &InterpContext::header_ir_buffer &&
                  fixed_bits_member(OP_SET_IR_TRAILER) == &InterpContext::trailer_ir_buffer &&
                  fixed_bits_member(OP_SET_DR_HEADER) == &InterpContext::header_dr_buffer &&
                  fixed_bits_member(OP_SET_DR_TRAILER) == &InterpContext::trailer_dr_buffer,
              "header and trailer kinds are the opcodes that set them");

ResultCode alloc_field_buffer(Buffer& b, uint16_t count) {
  // On reuse the old bytes stay; only a changed count brings zeroed memory.
  if (b.present() && b.sized_bits == count) return RC_PASS;
  return make(b, bits_buffer_bytes(count), count);
}

ResultCode alloc_buffer(Context& ctx, uint8_t kind, uint16_t count) {
  const ResultCode rc = alloc_kind(ctx.interp, kind, count);
  if (rc != RC_PASS) {
    char why[80];
    // Mirrors the limit in make_body, so the two must change together: 65533 + 2 = 65535 still
    // fits, 65534 does not.
    if ((kind == KIND_LOOP || kind == KIND_REPEAT) && static_cast<uint32_t>(count) + 2u > 0xFFFFu) {
      std::snprintf(why, sizeof why, "a body of %u bytes is too long (at most 65533)", static_cast<unsigned>(count));
    } else {
      std::snprintf(why, sizeof why, "no memory for a buffer of %u", static_cast<unsigned>(count));
    }
    record_file_error(ctx.failure, why);
  }
  return rc;
}

namespace {

ResultCode alloc_kind(InterpContext& in, uint8_t kind, uint16_t count) {
  switch (kind) {
    case KIND_TDI: {
      const ResultCode rc = alloc_field_buffer(in.tdi_buffer, count);
      // TDO is sized along with TDI; if this second step fails, TDI already has its new size.
      return rc != RC_PASS ? rc : alloc_field_buffer(in.tdo_buffer, count);
    }
    case KIND_TDO:
    case KIND_TDO_REUSE: return alloc_field_buffer(in.tdo_buffer, count);
    case KIND_MASK: return alloc_field_buffer(in.mask_buffer, count);
    case KIND_KEEP_MASK: return alloc_field_buffer(in.keep_mask_buffer, count);
    case KIND_HEADER_IR:
    case KIND_TRAILER_IR:
    case KIND_HEADER_DR:
    case KIND_TRAILER_DR: return make(*fixed_bits_buffer(in, kind), bits_buffer_bytes(count), count);
    case KIND_LOOP: return make_body(in.loop_buffer, count);
    case KIND_REPEAT: return make_body(in.repeat_buffer, count);
    case KIND_LINKS: return make_links(in, count);
    default: return RC_PASS;
  }
}

}  // namespace

void free_buffers(Context& ctx) {
  InterpContext& in = ctx.interp;
  // Header and trailer strings stay with their bit counts, which outlive the
  // play; everything else goes.
  in.loop_buffer.release();
  in.mask_buffer.release();
  in.tdi_buffer.release();
  in.tdo_buffer.release();
  in.keep_mask_buffer.release();
  in.repeat_buffer.release();
  in.link_table.reset();
}

}  // namespace qbx
