#include "format/numbers.h"

namespace qbxfmt {

void put_number(Bytes& out, uint16_t value) {
  do {
    const uint8_t group = value & 0x7F;
    value = static_cast<uint16_t>(value >> 7);
    out.push_back(static_cast<uint8_t>(value ? group | 0x80 : group));
  } while (value);
}

size_t number_size(uint16_t value) { return value < 0x80 ? 1 : value < 0x4000 ? 2 : 3; }

NumberRead read_number(const uint8_t* data, size_t size, size_t* pos, uint16_t* value) {
  uint32_t v = 0;
  unsigned shift = 0;
  for (;;) {
    if (*pos >= size) {
      *value = static_cast<uint16_t>(v);
      return NumberRead::Truncated;
    }
    const uint8_t b = data[(*pos)++];
    if (shift < 16) v |= static_cast<uint32_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) break;
    shift += 7;
  }
  *value = static_cast<uint16_t>(v);
  return NumberRead::Ok;
}

}  // namespace qbxfmt
