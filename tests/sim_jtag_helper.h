// Drives a Context's JTAG lines by hand through the tool's own pin layer
// (write_pin/read_pin), for the simulated-board tests.
#pragma once

#include <cstdint>
#include <vector>

#include "board/pins.h"
#include "common/context.h"

namespace qbx::test {

struct PinDriver {
  Context& ctx;

  // One TCK cycle with TMS and TDI set first; returns TDO as it stood
  // before the rising edge.
  bool clock(bool tms, bool tdi = false) {
    write_pin(ctx, PIN_TMS, tms);
    write_pin(ctx, PIN_TDI, tdi);
    bool out = read_pin(ctx) != 0;
    write_pin(ctx, PIN_TCK, 1);
    write_pin(ctx, PIN_TCK, 0);
    return out;
  }
  void tms_sequence(std::initializer_list<int> tms) {
    for (int t : tms) clock(t != 0);
  }
  // Test-Logic-Reset, then Run-Test/Idle.
  void reset_to_idle() { tms_sequence({1, 1, 1, 1, 1, 0}); }

  // From Run-Test/Idle through Shift-xR and back to Run-Test/Idle. Bits are
  // shifted bit 0 first; returns what came out, in the same order.
  std::vector<bool> scan(bool ir, const std::vector<bool>& in) {
    if (ir) tms_sequence({1, 1, 0, 0});
    else tms_sequence({1, 0, 0});
    std::vector<bool> out;
    for (size_t i = 0; i < in.size(); ++i) out.push_back(clock(i + 1 == in.size(), in[i]));
    tms_sequence({1, 0});
    return out;
  }
  std::vector<bool> scan_ones(bool ir, size_t n) { return scan(ir, std::vector<bool>(n, true)); }

  // A scan of the whole chain with one segment per device, device 0 (the
  // one nearest TDI) first; returns what each device's register held.
  std::vector<std::vector<bool>> chain_scan(bool ir, const std::vector<std::vector<bool>>& segments) {
    std::vector<bool> in;
    for (size_t d = segments.size(); d-- > 0;) in.insert(in.end(), segments[d].begin(), segments[d].end());
    std::vector<bool> out = scan(ir, in);
    std::vector<std::vector<bool>> result(segments.size());
    size_t pos = 0;
    for (size_t d = segments.size(); d-- > 0;) {
      result[d].assign(out.begin() + static_cast<long>(pos),
                       out.begin() + static_cast<long>(pos + segments[d].size()));
      pos += segments[d].size();
    }
    return result;
  }

  // Waits in Run-Test/Idle.
  void idle(uint16_t ms) { ctx.platform->delay_ms(ms); }
};

inline std::vector<bool> bits_of(uint64_t value, size_t n) {
  std::vector<bool> v;
  for (size_t i = 0; i < n; ++i) v.push_back((value >> i) & 1);
  return v;
}

inline std::vector<bool> bits_of_bytes(const std::vector<uint8_t>& bytes) {
  std::vector<bool> v;
  for (uint8_t b : bytes)
    for (int i = 0; i < 8; ++i) v.push_back((b >> i) & 1);
  return v;
}

inline uint32_t word_at(const std::vector<bool>& bits, size_t first) {
  uint32_t w = 0;
  for (size_t i = 0; i < 32 && first + i < bits.size(); ++i)
    if (bits[first + i]) w |= 1u << i;
  return w;
}

}  // namespace qbx::test
