// Scan instructions: instruction- and data-register scans with their entry
// and exit moves, headers and trailers, field lists, compare retries, the
// TDO copy of data-register scans, and the moves of TDI data armed by the
// shift-step instructions.
#pragma once

#include <cstdint>

#include "common/context.h"

namespace qbx {

// Opcodes 0x11, 0x12, 0x16.
ResultCode run_scan(Context& ctx, uint8_t opcode);
// The field list of the current scan, up to its end tag.
ResultCode read_scan_fields(Context& ctx);

enum class TdiMove { TowardFirst, TowardLast };
// Moves the set bits of the first ceil(scan_bits / 8) bytes of tdi_buffer by
// count places. A bit moved out of either end of the data is dropped.
void move_tdi_bits(Context& ctx, TdiMove direction, uint16_t count);

}  // namespace qbx
