#include "interp/stream.h"

#include <cstdio>

#include "interp/interp.h"

namespace qbx {
namespace {

// Delivers the next byte of a body, or 0xFF once the body is used up.
uint8_t body_byte(InterpContext& in, const Buffer& body, uint16_t len, uint16_t& pos) {
  if (pos < len && pos < body.size) return body.data[pos++];
  in.source_exhausted = true;
  return 0xFF;
}

// Writes v in decimal, right-aligned in at least width characters, at p;
// returns the end.
char* put_decimal(char* p, uint32_t v, int width) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (int pad = width - n; pad > 0; --pad) *p++ = ' ';
  while (n > 0) *p++ = digits[--n];
  return p;
}

char* put_text(char* p, const char* text) {
  while (*text) *p++ = *text++;
  return p;
}

// "\r   Progress: P%   [  POS/ SIZE]", and a line end once the whole image
// is read: printed for every image byte, so put together by hand.
void print_progress(Context& ctx) {
  const InterpContext& in = ctx.interp;
  if (in.image_size == 0) return;
  const uint32_t percent = in.image_pos * 100u / in.image_size;
  char line[64];
  char* p = put_text(line, "\r   Progress: ");
  p = put_decimal(p, percent, 0);
  p = put_text(p, "%   [");
  p = put_decimal(p, in.image_pos, 5);
  *p++ = '/';
  p = put_decimal(p, in.image_size, 5);
  *p++ = ']';
  if (in.image_pos / in.image_size == 1) *p++ = '\n';
  std::fwrite(line, 1, static_cast<size_t>(p - line), ctx.out);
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
  value = 0;
  uint32_t shift = 0;
  for (;;) {
    const uint8_t b = next_byte(ctx);
    if (ctx.interp.source_exhausted) {
      record_file_error(ctx.failure, "a number runs past the end of the data");
      return RC_FILE_ERROR;
    }
    // Groups that land wholly above bit 15 add nothing; the shift stops
    // growing there so any number of continuation bytes stays defined.
    if (shift < 16) value = static_cast<uint16_t>(value | ((b & 0x7Fu) << shift));
    if (!(b & 0x80)) return RC_PASS;
    if (shift < 16) shift += 7;
  }
}

}  // namespace qbx
