// Data field decoding: turns one data field of scan_bits bits (plain, or in
// a compressed program one of the run, fill-and-bitmap and nibble-pattern
// forms) into the first ceil(scan_bits / 8) bytes of a buffer. Inside a loop
// body the escape byte 0x55 switches the rest of the field to the source
// that encloses the loop.
#pragma once

#include "common/context.h"
#include "format/opcodes.h"

namespace qbx {

// RC_FILE_ERROR, before any byte is read, when the field does not fit the
// buffer; and in a compressed program at the first byte read past the end
// of its source. Plain fields of an uncompressed program take such bytes
// (0xFF) as data.
// seen, when given, gets the field's type byte and escape.
ResultCode decode_data_field(Context& ctx, Buffer& target, FieldView* seen = nullptr);

}  // namespace qbx
