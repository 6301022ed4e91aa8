// The bytecode interpreter's public face: the byte stream, the program loop
// and the release of data buffers after a play. Inside: stream.h (numbers),
// program.h (opcode table, dispatch), scan.h, fields.h, buffers.h, loops.h
// and setup_ops.h (the other instructions).
#pragma once

#include <cstdint>

#include "common/context.h"

namespace qbx {

// The only reader of program bytes: loop body, repeat body or image.
uint8_t next_byte(Context& ctx);
// Plays from the current byte source until an end instruction or the first
// non-zero result.
ResultCode run_program(Context& ctx);
// Releases the per-play buffers; header and trailer bit strings stay with
// their bit counts, which carry over to the next play.
void free_buffers(Context& ctx);

}  // namespace qbx
