// Placeholder until the interpreter lands: a play decodes nothing and passes.
#include "interp/interp.h"

namespace qbx {

uint8_t next_byte(Context& ctx) {
  auto& in = ctx.interp;
  uint32_t p = in.image_pos++;
  if (p >= in.image_size) return 0xFF;
  return ctx.run.builtin_mode ? ctx.board.builtin_image[p] : in.program_bytes[p];
}
ResultCode run_program(Context&) { return RC_PASS; }
void free_buffers(Context&) {}

}  // namespace qbx
