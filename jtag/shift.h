// Shift, compare and capture: moves scan data through the chain bit by bit
// while the TAP sits in a shift state, and condenses read data into the
// identification fingerprint.
//
// Contract: TMS is low and the chain is in Shift-IR or Shift-DR. The routines
// never write past a buffer: a bit string longer than a present buffer it
// must read or write gives RC_FILE_ERROR before any pin is written. TDI always
// comes from tdi_buffer (low when there is none), whether or not the scan had
// a TDI field. A length of 0 shifts nothing. A third identification result
// finds no room and is dropped. A compare that looks at no bit (a read, a
// scan of no bits) is no USERCODE evidence and leaves the check armed. A
// compare that fails, and a bit string too long for its buffer, leave their
// details in ctx.failure.
#pragma once

#include <cstdint>

#include "common/context.h"

namespace qbx {

// kind: which header or trailer (see fixed_bits_buffer).
ResultCode shift_fixed_bits(Context& ctx, uint8_t kind, uint16_t count);
ResultCode shift_send(Context& ctx, uint16_t length);
ResultCode shift_compare(Context& ctx, uint16_t length);
ResultCode shift_capture(Context& ctx, uint16_t length);
void fingerprint_update(Context& ctx, uint8_t byte);

}  // namespace qbx
