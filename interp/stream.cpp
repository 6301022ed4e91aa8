#include "interp/stream.h"

#include <cstdio>

#include "format/numbers.h"
#include "interp/interp.h"

namespace qbx {
namespace {

// Delivers the next byte of a body, or 0xFF once the body is used up.
uint8_t body_byte(InterpContext& in, const Buffer& body, uint16_t len, uint16_t& pos) {
  if (pos < len && pos < body.size) return body.data[pos++];
  in.source_exhausted = true;
  return 0xFF;
}

void print_progress(Context& ctx) {
  const InterpContext& in = ctx.interp;
  if (in.image_size == 0) return;
  const uint32_t percent = in.image_pos * 100u / in.image_size;
  std::fprintf(ctx.out, "\r   Progress: %u%%   [%5u/%5u]", static_cast<unsigned>(percent),
               static_cast<unsigned>(in.image_pos), static_cast<unsigned>(in.image_size));
  if (in.image_pos / in.image_size == 1) std::fputs("\n", ctx.out);
}

uint8_t image_byte(Context& ctx) {
  InterpContext& in = ctx.interp;
  const uint32_t p = in.image_pos++;
  uint8_t result = 0xFF;
  bool have = false;
  if (p < in.image_size) {
    if (ctx.run.builtin_mode) {
      have = ctx.board.builtin_image != nullptr;
      if (have) result = ctx.board.builtin_image[p];
    } else {
      have = p < in.program_bytes.size();
      if (have) result = in.program_bytes[p];
    }
  }
  in.source_exhausted = !have;
  if (in.progress_on) print_progress(ctx);
  return result;
}

}  // namespace

uint8_t next_byte(Context& ctx) {
  InterpContext& in = ctx.interp;
  in.source_exhausted = false;
  if (in.data_flags & DATA_FROM_LOOP) {
    return body_byte(in, in.loop_buffer, in.loop_body_len, in.loop_read_pos);
  }
  if (in.data_flags & DATA_FROM_REPEAT) {
    return body_byte(in, in.repeat_buffer, in.repeat_body_len, in.repeat_read_pos);
  }
  return image_byte(ctx);
}

ResultCode read_number(Context& ctx, uint16_t& value) {
  qbxfmt::NumberReader r;
  for (;;) {
    const uint8_t b = next_byte(ctx);
    if (ctx.interp.source_exhausted) {
      value = r.value;
      record_file_error(ctx.failure, "a number runs past the end of the data");
      return RC_FILE_ERROR;
    }
    if (r.take(b)) break;
  }
  value = r.value;
  if (ctx.observer) ctx.observer->number(play_view(ctx), value);
  return RC_PASS;
}

}  // namespace qbx
