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
  Bits b = zeros(length);
  for (uint32_t k = 0; k < length; ++k) b.set(k, true);
  return b;
}

std::string bits_to_svf_hex(const Bits& b) {
  const uint32_t digits = b.length == 0 ? 1 : (b.length + 3) / 4;
  std::string s(digits, '0');
  for (uint32_t d = 0; d < digits; ++d) {
    unsigned v = 0;
    for (uint32_t i = 0; i < 4; ++i) {
      const uint32_t k = d * 4 + i;
      if (k < b.length && b.get(k)) v |= 1u << i;
    }
    s[digits - 1 - d] = "0123456789ABCDEF"[v];
  }
  return s;
}

bool bits_from_svf_hex(std::string_view text, uint32_t length, Bits* out) {
  Bits b = Bits::zeros(length);
  uint32_t k = 0;  // bit index of the digit's lowest bit, from the right
  for (size_t i = text.size(); i-- > 0;) {
    const char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    const int v = hex_value(c);
    if (v < 0) return false;
    for (uint32_t j = 0; j < 4; ++j, ++k) {
      if (!((v >> j) & 1)) continue;
      if (k >= length) return false;
      b.set(k, true);
    }
  }
  *out = std::move(b);
  return true;
}

}  // namespace qbxfmt
