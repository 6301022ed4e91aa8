// Data buffers of a play, one per kind: the scan field buffers (sized by
// field_alloc_bits), header and trailer bit strings, loop and repeat bodies
// and the bit-link table. Every fresh buffer is zero-filled.
#pragma once

#include <cstdint>

#include "common/context.h"

namespace qbx {

// Buffer kinds, named by the tag or opcode that requests them.
constexpr uint8_t KIND_TDI = 0x13;
constexpr uint8_t KIND_TDO = 0x14;
constexpr uint8_t KIND_MASK = 0x15;
constexpr uint8_t KIND_TDO_REUSE = 0x18;
constexpr uint8_t KIND_KEEP_MASK = 0x62;
constexpr uint8_t KIND_HEADER_IR = 0x06;
constexpr uint8_t KIND_TRAILER_IR = 0x07;
constexpr uint8_t KIND_HEADER_DR = 0x08;
constexpr uint8_t KIND_TRAILER_DR = 0x09;
constexpr uint8_t KIND_LOOP = 0x32;
constexpr uint8_t KIND_REPEAT = 0x69;
constexpr uint8_t KIND_LINKS = 0x71;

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
