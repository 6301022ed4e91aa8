// The variable-length numbers of the QBX stream: an unsigned 16-bit value
// in 7-bit groups, lowest group first, bit 7 set on every byte but the last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qbxfmt {

using Bytes = std::vector<uint8_t>;

// Appends value in the shortest form (1 to 3 bytes).
void put_number(Bytes& out, uint16_t value);
// Bytes put_number writes for value.
size_t number_size(uint16_t value);

// A number taken one byte at a time, as the player reads it from its byte
// stream: bits above bit 15 dropped, any number of continuation bytes.
struct NumberReader {
  uint16_t value = 0;  // what is decoded so far
  unsigned shift = 0;
  // Takes the next byte; true when it was the number's last.
  bool take(uint8_t b) {
    // Groups that land wholly above bit 15 add nothing; the shift stops
    // growing there so any number of continuation bytes stays defined.
    if (shift < 16) value = static_cast<uint16_t>(value | ((b & 0x7Fu) << shift));
    if (!(b & 0x80)) return true;
    if (shift < 16) shift += 7;
    return false;
  }
};

enum class NumberRead : uint8_t {
  Ok,
  Truncated,  // the data ended while bit 7 asked for another byte
};
// Reads a number from data[*pos, size) as the player does (bits above bit
// 15 dropped, any number of continuation bytes) and advances *pos past it.
// At the end of the data *value holds what was decoded so far.
NumberRead read_number(const uint8_t* data, size_t size, size_t* pos, uint16_t* value);

}  // namespace qbxfmt
