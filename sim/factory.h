// The factory design every simulated board leaves the works with, so that
// a fresh simulator and anything that must predict what it reads (the
// identification images, tests) agree byte for byte.
//
// Row data: a 32-bit xorshift generator (x ^= x << 13; x ^= x >> 17;
// x ^= x << 5) seeded with factory_seed(board, device); each step gives one
// byte, its low 8 bits, filling row 0 byte 0, row 0 byte 1, ... then row 1,
// and so on to the end of the array. The seed is the FNV-1a hash (32 bits) of
// the board's nickname, XOR 0x9E3779B9 times (device index + 1), and 1 if
// that comes out 0. Device index 0 is the device nearest TDI.
//
// USERCODE: 0x5D000000 | board number << 8 | device index, with the board
// number the position of the board in BOARD_CHAINS counted from 1 (heron 1,
// falcon 2, ... robin 10).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sim/pld_family.h"

namespace qbx::sim {

constexpr uint32_t FACTORY_USERCODE_BASE = 0x5D000000;

inline uint32_t factory_seed(const char* board, int device) {
  uint32_t h = 2166136261u;
  for (const char* p = board; *p; ++p) {
    h ^= static_cast<uint8_t>(*p);
    h *= 16777619u;
  }
  h ^= 0x9E3779B9u * static_cast<uint32_t>(device + 1);
  return h == 0 ? 1u : h;
}

inline uint8_t factory_next(uint32_t& x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return static_cast<uint8_t>(x & 0xFF);
}

// Position of the board in BOARD_CHAINS counted from 1, or 0 when unknown.
inline int factory_board_number(const char* board) {
  int n = 1;
  for (const pld::BoardChain& c : pld::BOARD_CHAINS) {
    if (std::strcmp(c.board, board) == 0) return n;
    ++n;
  }
  return 0;
}

inline uint32_t factory_usercode(const char* board, int device) {
  return FACTORY_USERCODE_BASE | (static_cast<uint32_t>(factory_board_number(board)) << 8) |
         static_cast<uint32_t>(device);
}

// Fills size bytes (rows * row_bytes of the device) with its factory rows.
inline void factory_fill(const char* board, int device, uint8_t* out, size_t size) {
  uint32_t x = factory_seed(board, device);
  for (size_t i = 0; i < size; ++i) out[i] = factory_next(x);
}

}  // namespace qbx::sim
