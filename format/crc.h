// The image CRC: CRC-16 with polynomial 0x8005, initial 0, input bytes not
// reflected, output reflected (CRC-16/ARC over bit-reversed bytes), computed
// a byte at a time from tables made of the nibble steps. The loader checks images with it and every writer signs
// them with it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qbxfmt {

inline constexpr uint16_t CRC_NIBBLE_TABLE[16] = {0x0000, 0xCC01, 0xD801, 0x1400, 0xF001, 0x3C00, 0x2800, 0xE401,
                                                  0xA001, 0x6C00, 0x7800, 0xB401, 0x5000, 0x9C01, 0x8801, 0x4400};

// Folds one byte into crc.
uint16_t crc16_update(uint16_t crc, uint8_t byte);
// Folds one byte into a CRC-16/ARC as it is, not bit-reversed (the player's
// identification fingerprint steps with it).
uint16_t crc16_arc_update(uint16_t crc, uint8_t byte);
// Folds n bytes into crc.
uint16_t crc16_more(uint16_t crc, const uint8_t* bytes, size_t n);
// The CRC of n bytes from 0.
uint16_t crc16(const uint8_t* bytes, size_t n);

}  // namespace qbxfmt
