// The TCK rule of the frequency instruction, shared by qbxplay and the tools
// that write or read its files. The operand is a signed count of hertz,
// taken in whole kHz: at 900 kHz and above qbxplay clocks as fast as its
// pins allow; a setting of 0 or below has no meaningful period and clocks
// like the slowest setting, 1 kHz.
#pragma once

#include <cstdint>

namespace qbxfmt {

constexpr int16_t FULL_SPEED_KHZ = 900;
constexpr int16_t SLOWEST_KHZ = 1;

// The fastest TCK the frequency instruction can ask for: its operand is a
// signed 16-bit count of hertz, so 32767 Hz (32 kHz) is the top.
constexpr uint16_t FASTEST_FREQUENCY_HZ = 32767;

// The kHz a setting of khz clocks at; 0 for full speed.
constexpr int16_t clocked_khz(int16_t khz) {
  return khz >= FULL_SPEED_KHZ ? 0 : khz <= 0 ? SLOWEST_KHZ : khz;
}

}  // namespace qbxfmt
