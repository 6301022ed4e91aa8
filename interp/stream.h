// The byte stream of a play: where each program byte comes from (loop body,
// repeat body or image), the progress line over the image, and the
// variable-length numbers of the QBX stream.
#pragma once

#include <cstdint>

#include "common/context.h"

namespace qbx {

// Reads a number: 7-bit groups, lowest first, bit 7 = another byte follows,
// kept to 16 bits. RC_FILE_ERROR at the first byte read past the end of the
// source (value then holds what was decoded so far).
ResultCode read_number(Context& ctx, uint16_t& value);

// The image bytes next_byte would deliver next, when the image is the
// source: a pointer to them and their count (null and 0 when the source is
// a loop or repeat body, or the image has no byte left). For taking many at
// once: skip_image_bytes(ctx, k) then stands for k calls of next_byte,
// progress lines included.
const uint8_t* image_span(const Context& ctx, uint32_t* count);
void skip_image_bytes(Context& ctx, uint32_t count);

// Where the next byte comes from in its own source (loop body, repeat body
// or image): the offset a failure names.
inline uint32_t source_pos(const InterpContext& in) {
  if (in.data_flags & DATA_FROM_LOOP) return in.loop_read_pos;
  if (in.data_flags & DATA_FROM_REPEAT) return in.repeat_read_pos;
  return in.image_pos;
}

}  // namespace qbx
