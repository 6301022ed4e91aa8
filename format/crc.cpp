#include "format/crc.h"

namespace qbxfmt {

const uint16_t CRC_NIBBLE_TABLE[16] = {0x0000, 0xCC01, 0xD801, 0x1400, 0xF001, 0x3C00, 0x2800, 0xE401,
                                       0xA001, 0x6C00, 0x7800, 0xB401, 0x5000, 0x9C01, 0x8801, 0x4400};

namespace {

uint8_t reverse_bits(uint8_t b) {
  b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  b = static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
  return b;
}

}  // namespace

uint16_t crc16_update(uint16_t crc, uint8_t byte) {
  const uint8_t r = reverse_bits(byte);
  crc = static_cast<uint16_t>((crc >> 4) ^ CRC_NIBBLE_TABLE[crc & 0x0F] ^ CRC_NIBBLE_TABLE[r & 0x0F]);
  crc = static_cast<uint16_t>((crc >> 4) ^ CRC_NIBBLE_TABLE[crc & 0x0F] ^ CRC_NIBBLE_TABLE[r >> 4]);
  return crc;
}

uint16_t crc16(const uint8_t* bytes, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) crc = crc16_update(crc, bytes[i]);
  return crc;
}

}  // namespace qbxfmt
