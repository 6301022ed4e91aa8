// Data buffers of a play, one per kind: the scan field buffers (sized by
// field_alloc_bits), header and trailer bit strings, loop and repeat bodies
// and the bit-link table. Every fresh buffer is zero-filled.
#pragma once

#include <cstdint>

#include "common/context.h"
#include "format/opcodes.h"

namespace qbx {

// Buffer kinds, named by the tag or opcode that requests them.
constexpr uint8_t KIND_TDI = FIELD_TDI;
constexpr uint8_t KIND_TDO = FIELD_TDO;
constexpr uint8_t KIND_MASK = FIELD_MASK;
constexpr uint8_t KIND_TDO_REUSE = FIELD_TDO_REUSE;
constexpr uint8_t KIND_KEEP_MASK = FIELD_KEEP_MASK;
constexpr uint8_t KIND_HEADER_IR = OP_SET_IR_HEADER;
constexpr uint8_t KIND_TRAILER_IR = OP_SET_IR_TRAILER;
constexpr uint8_t KIND_HEADER_DR = OP_SET_DR_HEADER;
constexpr uint8_t KIND_TRAILER_DR = OP_SET_DR_TRAILER;
constexpr uint8_t KIND_LOOP = OP_LOOP_SIZE;
constexpr uint8_t KIND_REPEAT = 0x69;  // a repeat body (OP_REPEAT sizes it)
constexpr uint8_t KIND_LINKS = OP_SET_BIT_LINKS;

// Makes the buffer(s) of kind fit count. A kind that names no buffer does
// nothing. RC_FILE_ERROR when the memory cannot be had or the size does not
// fit 16 bits (a body of 65534 bytes or more).
ResultCode alloc_buffer(Context& ctx, uint8_t kind, uint16_t count);

// A scan field buffer sized for count bits, reused when it already is.
ResultCode alloc_field_buffer(Buffer& b, uint16_t count);

// Bytes of a bit string of bits bits: ceil(bits / 8).
inline uint32_t bytes_for_bits(uint16_t bits) { return (static_cast<uint32_t>(bits) + 7) / 8; }

// True when b is present and holds at least nbytes bytes.
inline bool buffer_holds(const Buffer& b, uint32_t nbytes) {
  return b.present() && b.size >= nbytes;
}

}  // namespace qbx
