// The null backend: no hardware. Writes go nowhere; every read returns the
// next value of a 32-bit xorshift generator; waits and held clock phases
// advance a virtual clock.
#pragma once

#include <cstdint>

#include "platform/ports.h"

namespace qbx {

class NullBackend : public PortBackend {
 public:
  // A seed of 0 counts as 1 (xorshift never leaves 0).
  explicit NullBackend(uint32_t seed) : state_(seed == 0 ? 1u : seed) {}

  uint8_t in8(uint16_t) override { return static_cast<uint8_t>(step() & 0xFF); }
  void out8(uint16_t, uint8_t) override {}
  uint32_t in32(uint16_t) override { return step(); }
  void out32(uint16_t, uint32_t) override {}
  // Writes go nowhere, so a block is its reads: the next values in turn.
  bool takes_blocks() const override { return true; }
  void run_block(const PortOp* ops, uint32_t n, uint8_t* reads) override {
    uint32_t count = 0;
    for (uint32_t i = 0; i < n; ++i) count += ops[i].is_read();
    for (uint32_t i = 0; i < count; ++i) reads[i] = static_cast<uint8_t>(step() & 0xFF);
  }
  void delay_ms(uint16_t ms) override {
    virtual_ms_ += ms;
    clock_ns_ += uint64_t{ms} * 1000000u;
  }
  uint64_t now_ns() override { return clock_ns_; }
  void wait_until_ns(uint64_t t) override {
    if (t > clock_ns_) clock_ns_ = t;
  }
  std::string simulated() const override { return "no board (QBXPLAY_PORTS=null, TDO reads pseudo-random bits)"; }

  uint64_t virtual_ms() const { return virtual_ms_; }

 private:
  uint32_t step() {
    uint32_t x = state_;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    state_ = x;
    return x;
  }
  uint32_t state_;
  uint64_t virtual_ms_ = 0;
  uint64_t clock_ns_ = 0;  // waits and held clock phases
};

}  // namespace qbx
