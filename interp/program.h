// The instruction set and the dispatch loop: one table of the 28 opcodes
// with their operand layouts and handlers, and run_program, which reads
// the compression byte (unless a body is replayed) and dispatches opcode by
// opcode until an end instruction or the first non-zero result.
#pragma once

#include <cstdint>

#include "common/context.h"
#include "format/opcodes.h"

namespace qbx {

using OpHandler = ResultCode (*)(Context&);

struct OpEntry {
  uint8_t opcode;
  const char* name;
  OpHandler handler;  // null: the instruction ends the run with RC_PASS
};

// The table entry of opcode, or null for a byte that is no opcode.
const OpEntry* find_op(uint8_t opcode);

}  // namespace qbx
