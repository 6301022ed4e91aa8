/*
 * Encodes the bytes of a bit string as one data field and picks the cheapest form for it.
 * smallest_field prices candidate forms through field_size, and put_field then writes the chosen
 * one. Each size function must therefore count exactly what its writer appends, so a change to one
 * needs the same change to the other. put_field does not check a pattern code against the data;
 * field_fits answers that beforehand. No state is kept between calls, and output is only appended.
 */
#include "format/field_forms.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "format/opcodes.h"

namespace qbxfmt {
namespace {

// The period is itself the type byte, so 0x00 to 0x02 and 0xFF are taken by the other forms.
constexpr unsigned MIN_PERIOD = 3, MAX_PERIOD = 254;

uint8_t nibble(const uint8_t* data, size_t i) {
  return (i & 1) ? data[i / 2] & 0x0F : data[i / 2] >> 4;
}

// True when the whole periods that fit repeat the first one and every nibble after them is 0.
// Bytes 12 31 23 00 with period 3 have 8 nibbles: 6 are covered and the last two must be 0. A
// period longer than the field covers nothing, so only all-zero data fits it.
bool pattern_fits(const uint8_t* data, size_t n, unsigned period) {
  if (period < MIN_PERIOD || period > MAX_PERIOD || period == qbx::DATA_ESCAPE) return false;
  const size_t nibbles = 2 * n;
  const size_t covered = nibbles / period * period;
  // Nibble by nibble over the first two periods; from there a period of
  // 2 x period nibbles is one of period whole bytes.
  const size_t head = std::min(covered, size_t{2} * period);
  for (size_t i = period; i < head; ++i) {
    if (nibble(data, i) != nibble(data, i - period)) return false;
  }
  if (covered > head) {
    const size_t whole = covered / 2;  // bytes all of whose nibbles are covered
    if (whole > period && std::memcmp(data + period, data, whole - period) != 0) return false;
    // An odd covered count ends in the high half of a byte that memcmp left out, so that nibble is
    // compared with the one period bytes earlier.
    if ((covered & 1) && nibble(data, covered - 1) != nibble(data, covered - 1 - 2 * period)) return false;
  }
  for (size_t i = covered; i < nibbles; ++i) {
    if (nibble(data, i) != 0) return false;
  }
  return true;
}

size_t runs_size(const uint8_t* data, size_t n, uint8_t fill) {
  size_t size = 1;
  for (size_t i = 0; i < n;) {
    ++size;
    if (data[i] != fill) {
      ++i;
      continue;
    }
    // The count excludes the fill byte already emitted: three zeros become 00 and the number 2. It
    // must fit 16 bits, so a run of 65537 splits into 65536 bytes and a second run with count 0.
    size_t j = i + 1;
    while (j < n && data[j] == fill && j - i - 1 < 0xFFFF) ++j;
    size += number_size(static_cast<uint16_t>(j - i - 1));
    i = j;
  }
  return size;
}

void put_runs(Bytes& out, const uint8_t* data, size_t n, uint8_t fill) {
  out.push_back(fill == 0x00 ? FIELD_TYPE_ZERO_RUNS : FIELD_TYPE_ONE_RUNS);
  for (size_t i = 0; i < n;) {
    out.push_back(data[i]);
    if (data[i] != fill) {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < n && data[j] == fill && j - i - 1 < 0xFFFF) ++j;
    put_number(out, static_cast<uint16_t>(j - i - 1));
    i = j;
  }
}

size_t bitmap_size(const uint8_t* data, size_t n, uint8_t fill) {
  size_t literals = 0;
  for (size_t i = 0; i < n; ++i) literals += data[i] != fill;
  // Type and fill bytes, then one flag per byte and eight bits per literal, rounded up to whole
  // bytes.
  return 2 + (n + 8 * literals + 7) / 8;
}

}  // namespace

bool field_fits(const uint8_t* data, size_t n, FieldCode code) {
  return code.form != FieldForm::Pattern || pattern_fits(data, n, code.param);
}

size_t field_size(const uint8_t* data, size_t n, FieldCode code, bool compressed) {
  if (!compressed) return n;
  switch (code.form) {
    case FieldForm::Plain: return 1 + n;
    case FieldForm::ZeroRuns: return runs_size(data, n, 0x00);
    case FieldForm::OneRuns: return runs_size(data, n, 0xFF);
    case FieldForm::Bitmap: return bitmap_size(data, n, code.param);
    case FieldForm::Pattern: return 1 + (code.param + 1u) / 2;
  }
  return 1 + n;
}

void put_bitmap_field(Bytes& out, const uint8_t* data, size_t n, uint8_t fill, const std::vector<bool>& literal) {
  out.push_back(FIELD_TYPE_BITMAP);
  out.push_back(fill);
  uint8_t cur = 0;
  int used = 0;
  auto bit = [&](bool v) {
    cur = static_cast<uint8_t>(cur << 1 | (v ? 1 : 0));
    if (++used == 8) {
      out.push_back(cur);
      cur = 0;
      used = 0;
    }
  };
  for (size_t i = 0; i < n; ++i) {
    // A differing byte is literal whatever the caller chose, and a short or empty vector adds no
    // extra literals. With fill 00, the bytes 00 A5 give bits 0 1 10100101, stored as 69 40.
    const bool lit = data[i] != fill || (i < literal.size() && literal[i]);
    bit(lit);
    if (!lit) continue;
    for (int b = 7; b >= 0; --b) bit((data[i] >> b) & 1);
  }
  if (used > 0) out.push_back(static_cast<uint8_t>(cur << (8 - used)));
}

void put_field(Bytes& out, const uint8_t* data, size_t n, FieldCode code, bool compressed) {
  if (!compressed) {
    out.insert(out.end(), data, data + n);
    return;
  }
  switch (code.form) {
    case FieldForm::Plain:
      out.push_back(FIELD_TYPE_PLAIN);
      out.insert(out.end(), data, data + n);
      return;
    case FieldForm::ZeroRuns: put_runs(out, data, n, 0x00); return;
    case FieldForm::OneRuns: put_runs(out, data, n, 0xFF); return;
    case FieldForm::Bitmap: put_bitmap_field(out, data, n, code.param, {}); return;
    case FieldForm::Pattern:
      out.push_back(code.param);
      // A period longer than the field repeats nothing: its nibbles are 0.
      for (unsigned j = 0; j < code.param; j += 2) {
        const uint8_t hi = j < 2 * n ? nibble(data, j) : 0;
        // An odd period leaves the last low nibble unused, written as 0.
        const uint8_t lo = j + 1 < code.param && j + 1 < 2 * n ? nibble(data, j + 1) : 0;
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
      }
      return;
  }
}

FieldCode smallest_field(const uint8_t* data, size_t n) {
  FieldCode best{FieldForm::Plain, 0};
  size_t best_size = 1 + n;
  auto consider = [&](FieldCode c) {
    const size_t s = field_size(data, n, c, true);
    // Strictly smaller, so on a tie the form considered first stays, beginning with plain; empty
    // data stays plain.
    if (s < best_size) {
      best = c;
      best_size = s;
    }
  };
  // The most frequent byte is the bitmap's fill; 0x00 and 0xFF also
  // start runs.
  size_t zeros = 0, ones = 0, best_count = 0;
  unsigned fill = 0;
  if (n <= 16) {
    for (size_t i = 0; i < n; ++i) {
      size_t c = 0;
      for (size_t j = 0; j < n; ++j) c += data[j] == data[i];
      if (c > best_count) best_count = c, fill = data[i];
      zeros += data[i] == 0x00;
      ones += data[i] == 0xFF;
    }
  } else {
    std::array<size_t, 256> count{};
    for (size_t i = 0; i < n; ++i) ++count[data[i]];
    for (unsigned b = 0; b < 256; ++b) {
      if (count[b] > best_count) best_count = count[b], fill = b;
    }
    zeros = count[0x00];
    ones = count[0xFF];
  }
  // Without a fill byte to shorten, runs cost as much as plain and cannot win.
  if (zeros) consider({FieldForm::ZeroRuns, 0});
  if (ones) consider({FieldForm::OneRuns, 0});
  consider({FieldForm::Bitmap, static_cast<uint8_t>(fill)});
  // The shortest repeating pattern, while one would still be smaller.
  for (unsigned p = MIN_PERIOD; p <= MAX_PERIOD && 1 + (p + 1) / 2 < best_size; ++p) {
    if (pattern_fits(data, n, p)) {
      consider({FieldForm::Pattern, static_cast<uint8_t>(p)});
      // Size never falls as the period grows, so the first fit is the cheapest pattern.
      break;
    }
  }
  return best;
}

}  // namespace qbxfmt
