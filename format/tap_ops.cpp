#include "format/tap_ops.h"

#include <cctype>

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

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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

bool bits_from_svf_hex(std::string_view text, uint32_t length, Bits* out) {
  Bits b = Bits::zeros(length);
  uint32_t d = 0;  // digit index from the right
  for (size_t i = text.size(); i-- > 0;) {
    const char c = text[i];
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f' || c == '\v') continue;
    const int v = hex_value(c);
    if (v < 0) return false;
    if (v != 0) {
      // Set bits at or above length do not fit the scan.
      const uint64_t first = uint64_t{d} * 4;
      if (first >= length || (length - first < 4 && (v >> (length - first)) != 0)) return false;
      const uint8_t bits = REVERSED_NIBBLE[v];
      b.bytes[d / 2] = static_cast<uint8_t>(b.bytes[d / 2] | (d % 2 ? bits : bits << 4));
    }
    ++d;
  }
  *out = std::move(b);
  return true;
}

}  // namespace qbxfmt
