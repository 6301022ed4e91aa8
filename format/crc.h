// The image CRC: CRC-16 with polynomial 0x8005, initial 0, input bytes not
// reflected, output reflected (CRC-16/ARC over bit-reversed bytes), computed
// in nibble steps. The loader checks images with it and every writer signs
// them with it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qbxfmt {

extern const uint16_t CRC_NIBBLE_TABLE[16];

// Folds one byte into crc.
uint16_t crc16_update(uint16_t crc, uint8_t byte);
// The CRC of n bytes from 0.
uint16_t crc16(const uint8_t* bytes, size_t n);

}  // namespace qbxfmt
