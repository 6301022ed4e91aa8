// The instruction set: one table of the 28 opcodes with their names and
// handlers, which run_program (interp/interp.h) dispatches through. Each
// handler reads its own operands.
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
