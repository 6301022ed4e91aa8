#include "format/tap_ops.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace qbxfmt {
namespace {

constexpr const char* NAMES[TAP_COUNT] = {
    "RESET",   "IDLE",    "DRSELECT", "DRCAPTURE", "DRSHIFT", "DREXIT1", "DRPAUSE", "DREXIT2",
    "DRUPDATE", "IRSELECT", "IRCAPTURE", "IRSHIFT", "IREXIT1", "IRPAUSE", "IREXIT2", "IRUPDATE"};

// Next state for TMS low and TMS high, by state.
constexpr Tap NEXT[TAP_COUNT][2] = {
    {Tap::IDLE, Tap::RESET},        {Tap::IDLE, Tap::DRSELECT},
    {Tap::DRCAPTURE, Tap::IRSELECT}, {Tap::DRSHIFT, Tap::DREXIT1},
    {Tap::DRSHIFT, Tap::DREXIT1},   {Tap::DRPAUSE, Tap::DRUPDATE},
    {Tap::DRPAUSE, Tap::DREXIT2},   {Tap::DRSHIFT, Tap::DRUPDATE},
    {Tap::IDLE, Tap::DRSELECT},     {Tap::IRCAPTURE, Tap::RESET},
    {Tap::IRSHIFT, Tap::IREXIT1},   {Tap::IRSHIFT, Tap::IREXIT1},
    {Tap::IRPAUSE, Tap::IRUPDATE},  {Tap::IRPAUSE, Tap::IREXIT2},
    {Tap::IRSHIFT, Tap::IRUPDATE},  {Tap::IDLE, Tap::DRSELECT},
};

}  // namespace

const char* tap_svf_name(Tap s) { return NAMES[static_cast<int>(s)]; }

bool tap_from_svf_name(std::string_view name, Tap* s) {
  for (int i = 0; i < TAP_COUNT; ++i) {
    const std::string_view n = NAMES[i];
    if (n.size() != name.size()) continue;
    bool same = true;
    for (size_t k = 0; k < n.size() && same; ++k) {
      same = std::toupper(static_cast<unsigned char>(name[k])) == n[k];
    }
    if (same) {
      *s = static_cast<Tap>(i);
      return true;
    }
  }
  return false;
}

Tap tap_next(Tap s, bool tms) { return NEXT[static_cast<int>(s)][tms ? 1 : 0]; }

Bits Bits::ones(uint32_t length) {
  Bits b{length, std::vector<uint8_t>((length + 7) / 8, 0xFF)};
  if (length % 8) b.bytes.back() = static_cast<uint8_t>(0xFF00u >> (length % 8));
  return b;
}

// A hex digit stands for four bits in shift order: digit d (from the right)
// holds bits 4d to 4d + 3, its lowest bit first. In the byte array those are
// the high nibble (d even) or the low nibble (d odd) of byte d / 2, with the
// bit order reversed.
namespace {

constexpr uint8_t REVERSED_NIBBLE[16] = {0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE,
                                         0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF};

unsigned nibble_at(const Bits& b, uint32_t d) {
  const uint8_t byte = b.bytes[d / 2];
  return REVERSED_NIBBLE[d % 2 ? byte & 0x0F : byte >> 4];
}

}  // namespace

std::string bits_to_svf_hex(const Bits& b) {
  const uint32_t digits = b.length == 0 ? 1 : (b.length + 3) / 4;
  std::string s(digits, '0');
  for (uint32_t d = 0; d * 4 < b.length; ++d) s[digits - 1 - d] = "0123456789ABCDEF"[nibble_at(b, d)];
  return s;
}

namespace {

// Each character's digit value with its bit order reversed (the nibble it
// puts in the byte array); SPACE for white space, NOT_HEX for the rest.
constexpr uint8_t SPACE = 0x10, NOT_HEX = 0x20;
struct HexTable {
  uint8_t nibble[256] = {};
  constexpr HexTable() {
    for (int c = 0; c < 256; ++c) nibble[c] = NOT_HEX;
    for (int v = 0; v < 16; ++v) {
      nibble[static_cast<unsigned char>("0123456789ABCDEF"[v])] = REVERSED_NIBBLE[v];
      nibble[static_cast<unsigned char>("0123456789abcdef"[v])] = REVERSED_NIBBLE[v];
    }
    for (char c : {' ', '\n', '\t', '\r', '\f', '\v'}) nibble[static_cast<unsigned char>(c)] = SPACE;
  }
};
constexpr HexTable HEX;

uint8_t nibble_of(char c) { return HEX.nibble[static_cast<unsigned char>(c)]; }

}  // namespace

// Two digits from the right make a byte (the right one its high nibble);
// the flags of every digit are gathered and looked at once, at the end.
// Text with white space in it is read again without it.
bool bits_from_svf_hex(std::string_view text, uint32_t length, Bits* out) {
  const size_t size = (length + 7) / 8;
  out->length = length;
  out->bytes.resize(size);
  uint8_t* b = out->bytes.data();
  const char* p = text.data() + text.size();
  const size_t pairs = std::min(text.size() / 2, size);
  unsigned flags = 0;
  size_t j = 0;
  for (; j < pairs; ++j, p -= 2) {
    const uint8_t right = nibble_of(p[-1]), left = nibble_of(p[-2]);
    flags |= right | left;
    b[j] = static_cast<uint8_t>(right << 4 | (left & 0x0F));
  }
  if (j < size && p > text.data()) {
    const uint8_t right = nibble_of(*--p);
    flags |= right;
    b[j++] = static_cast<uint8_t>(right << 4);
  }
  std::fill(b + j, b + size, uint8_t{0});
  // Digits beyond the bytes must be zeros, and so must the unused bits of
  // the last byte: set bits at or above length do not fit the scan.
  bool fits = length % 8 == 0 || (b[size - 1] & (0xFFu >> (length % 8))) == 0;
  for (const char* q = text.data(); q < p; ++q) {
    const uint8_t v = nibble_of(*q);
    flags |= v;
    if (v & 0x0F) fits = false;
  }
  if (flags & NOT_HEX) return false;
  if (flags & SPACE) {
    std::string digits;
    for (char c : text) {
      if (nibble_of(c) != SPACE) digits += c;
    }
    return bits_from_svf_hex(digits, length, out);
  }
  return fits;
}

}  // namespace qbxfmt
