// The forms of a data field: the bytes of a bit string as a program carries
// them. An uncompressed program sends the bytes plainly; a compressed one
// starts every field with a type byte:
//   0x00        plain: the bytes
//   0x01, 0x02  runs of 0x00 or 0xFF: each such byte is followed by a number
//               counting the further equal bytes
//   0xFF        fill and bitmap: a fill byte, then per output byte a flag
//               bit (1 = 8 literal bits follow), bits packed high bit first
//   0x03-0xFE   nibble pattern of that many nibbles, two per byte, repeated
//               as many whole times as fit; the rest of the field is 0
// Inside a loop body the escape byte 0x55 in place of the type byte makes
// the field come from the source around the loop, so no pattern of 0x55
// nibbles is ever written. Decoding belongs to the player alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/numbers.h"

namespace qbxfmt {

enum class FieldForm : uint8_t { Plain, ZeroRuns, OneRuns, Bitmap, Pattern };

struct FieldCode {
  FieldForm form = FieldForm::Plain;
  uint8_t param = 0;  // Bitmap: the fill byte; Pattern: the period in nibbles
};

constexpr uint8_t FIELD_TYPE_PLAIN = 0x00;
constexpr uint8_t FIELD_TYPE_ZERO_RUNS = 0x01;
constexpr uint8_t FIELD_TYPE_ONE_RUNS = 0x02;
constexpr uint8_t FIELD_TYPE_BITMAP = 0xFF;

// Whether code can carry these n bytes exactly (a pattern fits only data
// that repeats it; every other form fits anything).
bool field_fits(const uint8_t* data, size_t n, FieldCode code);
// Bytes the field takes, type byte included when compressed.
size_t field_size(const uint8_t* data, size_t n, FieldCode code, bool compressed);
// Appends the field. The code must fit the data; an uncompressed program
// has only the plain form.
void put_field(Bytes& out, const uint8_t* data, size_t n, FieldCode code, bool compressed);
// The form of a compressed program that carries the data in the fewest bytes.
FieldCode smallest_field(const uint8_t* data, size_t n);

// The fill-and-bitmap form with a chosen set of literal bytes: every byte
// that differs from fill must be among them (literal[i] true).
void put_bitmap_field(Bytes& out, const uint8_t* data, size_t n, uint8_t fill, const std::vector<bool>& literal);

}  // namespace qbxfmt
