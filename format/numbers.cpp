/*
 * Encodes and decodes the stream's numbers, with decoding fed byte by byte through NumberReader.
 */
#include "format/numbers.h"

namespace qbxfmt {

// 300 goes out as 0xAC 0x02; testing after the push lets 0 take one byte too.
void put_number(Bytes& out, uint16_t value) {
  do {
    const uint8_t group = value & 0x7F;
    value = static_cast<uint16_t>(value >> 7);
    out.push_back(static_cast<uint8_t>(value ? group | 0x80 : group));
  } while (value);
}

size_t number_size(uint16_t value) { return value < 0x80 ? 1 : value < 0x4000 ? 2 : 3; }

NumberRead read_number(const uint8_t* data, size_t size, size_t* pos, uint16_t* value) {
  NumberReader r;
  for (;;) {
    if (*pos >= size) {
      *value = r.value;
      return NumberRead::Truncated;
    }
    if (r.take(data[(*pos)++])) break;
  }
  *value = r.value;
  return NumberRead::Ok;
}

}  // namespace qbxfmt
