#include "interp/stream.h"

#include <cstdio>
#include <cstring>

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

// Adds one to the right-aligned decimal number in [begin, end), in place;
// false when the field has no room for the digit a carry adds.
bool increment_decimal(char* begin, char* end) {
  for (char* p = end; p-- > begin;) {
    if (*p == ' ') {
      *p = '1';
      return true;
    }
    if (*p != '9') {
      ++*p;
      return true;
    }
    *p = '0';
  }
  return false;
}

// "\r   Progress: P%   [  POS/ SIZE]", and a line end once the whole image
// is read, the line for every image byte: from the line before when only
// the position moved on by one, else formatted afresh. Left in
// in.progress.text. percent: image_pos * 100 / image_size, which the
// caller may know without dividing.
void make_progress_line(InterpContext& in, uint32_t percent) {
  const bool done = in.image_pos >= in.image_size && in.image_pos - in.image_size < in.image_size;
  ProgressText& t = in.progress;
  const bool next = t.valid && t.size == in.image_size && t.percent == percent &&
                    t.pos + 1 == in.image_pos && !done;
  if (!(next && increment_decimal(t.text + t.pos_begin, t.text + t.pos_end))) {
    char* p = put_text(t.text, "\r   Progress: ");
    p = put_decimal(p, percent, 0);
    p = put_text(p, "%   [");
    t.pos_begin = static_cast<uint8_t>(p - t.text);
    p = put_decimal(p, in.image_pos, 5);
    t.pos_end = static_cast<uint8_t>(p - t.text);
    *p++ = '/';
    p = put_decimal(p, in.image_size, 5);
    *p++ = ']';
    if (done) *p++ = '\n';
    t.length = static_cast<uint8_t>(p - t.text);
  }
  t.pos = in.image_pos;
  t.size = in.image_size;
  t.percent = percent;
  t.valid = !done;
}

void print_progress(Context& ctx) {
  InterpContext& in = ctx.interp;
  if (in.image_size == 0) return;
  make_progress_line(in, in.image_pos * 100u / in.image_size);
  // Unlocked: the tool writes its output from one thread only.
  fwrite_unlocked(in.progress.text, 1, in.progress.length, ctx.out);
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

const uint8_t* image_span(const Context& ctx, uint32_t* count) {
  const InterpContext& in = ctx.interp;
  *count = 0;
  if (in.data_flags & (DATA_FROM_LOOP | DATA_FROM_REPEAT)) return nullptr;
  const uint8_t* bytes = nullptr;
  uint32_t have = 0;
  if (ctx.run.builtin_mode) {
    bytes = ctx.board.builtin_image;
    have = bytes ? in.image_size : 0;
  } else {
    bytes = in.program_bytes.data();
    have = static_cast<uint32_t>(in.program_bytes.size() < in.image_size ? in.program_bytes.size() : in.image_size);
  }
  if (!bytes || in.image_pos >= have) return nullptr;
  *count = have - in.image_pos;
  return bytes + in.image_pos;
}

void skip_image_bytes(Context& ctx, uint32_t count) {
  InterpContext& in = ctx.interp;
  in.source_exhausted = false;
  if (!in.progress_on || in.image_size == 0) {
    in.image_pos += count;
    return;
  }
  // The lines of the bytes gathered and written a few thousand bytes at a
  // time: the same output as a line per byte.
  char lines[4096];
  size_t used = 0;
  uint32_t percent = 0;
  uint64_t next_percent_at = 0;  // the first position of the next percent
  for (uint32_t i = 0; i < count; ++i) {
    ++in.image_pos;
    if (in.image_pos >= next_percent_at) {
      percent = in.image_pos * 100u / in.image_size;
      next_percent_at = ((uint64_t{percent} + 1) * in.image_size + 99) / 100;
    }
    make_progress_line(in, percent);
    if (used + in.progress.length > sizeof lines) {
      fwrite_unlocked(lines, 1, used, ctx.out);
      used = 0;
    }
    std::memcpy(lines + used, in.progress.text, in.progress.length);
    used += in.progress.length;
  }
  fwrite_unlocked(lines, 1, used, ctx.out);
}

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
