#include "format/crc.h"

namespace qbxfmt {

namespace {

constexpr uint8_t reverse_bits(uint8_t b) {
  b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  b = static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
  return b;
}

// Two nibble steps at once: what a byte x, already folded into the low
// byte of the CRC, leaves there (the rest of the CRC moves down by 8).
struct ByteTables {
  uint16_t step[256];
  uint8_t reversed[256];
};

constexpr ByteTables make_byte_tables() {
  ByteTables t{};
  for (unsigned x = 0; x < 256; ++x) {
    uint16_t c = static_cast<uint16_t>(x);
    c = static_cast<uint16_t>((c >> 4) ^ CRC_NIBBLE_TABLE[c & 0x0F]);
    c = static_cast<uint16_t>((c >> 4) ^ CRC_NIBBLE_TABLE[c & 0x0F]);
    t.step[x] = c;
    t.reversed[x] = reverse_bits(static_cast<uint8_t>(x));
  }
  return t;
}

constexpr ByteTables BYTE_TABLES = make_byte_tables();

}  // namespace

uint16_t crc16_arc_update(uint16_t crc, uint8_t byte) {
  return static_cast<uint16_t>((crc >> 8) ^ BYTE_TABLES.step[(crc ^ byte) & 0xFF]);
}

uint16_t crc16_update(uint16_t crc, uint8_t byte) { return crc16_arc_update(crc, BYTE_TABLES.reversed[byte]); }

uint16_t crc16_more(uint16_t crc, const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) crc = crc16_update(crc, bytes[i]);
  return crc;
}

uint16_t crc16(const uint8_t* bytes, size_t n) { return crc16_more(0, bytes, n); }

}  // namespace qbxfmt
