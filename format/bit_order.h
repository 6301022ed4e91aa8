// Bit order of a bit string held in bytes, as QBX stores scan data: bit k
// (the k-th bit shifted, SVF's k-th bit from the right) is bit 7 - k % 8 of
// byte k / 8, so the first bit shifted is the top bit of the first byte.
#pragma once

#include <cstdint>

namespace qbxfmt {

constexpr uint8_t bit_mask(uint32_t k) { return static_cast<uint8_t>(0x80u >> (k & 7)); }

inline bool bit_at(const uint8_t* bytes, uint32_t k) { return (bytes[k >> 3] & bit_mask(k)) != 0; }

inline void set_bit_at(uint8_t* bytes, uint32_t k, bool v) {
  uint8_t& b = bytes[k >> 3];
  b = static_cast<uint8_t>(v ? b | bit_mask(k) : b & ~bit_mask(k));
}

}  // namespace qbxfmt
