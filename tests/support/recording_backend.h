// An in-process backend for tests: records every access in order and answers
// reads from a function the test provides (0 by default). With blocks set it
// takes the bit loops' accesses in blocks, made one by one as before, and
// counts the blocks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/ports.h"

namespace qbx::test {

struct Access {
  enum Kind { W, R, WL, RL, D } kind;
  uint16_t port;  // 0 for D
  uint32_t value; // ms for D
};

// Same text as a QBXPLAY_TRACE line, without the newline.
inline std::string to_line(const Access& a) {
  char buf[40];
  switch (a.kind) {
    case Access::W: std::snprintf(buf, sizeof buf, "W %04X %02X", a.port, a.value); break;
    case Access::R: std::snprintf(buf, sizeof buf, "R %04X %02X", a.port, a.value); break;
    case Access::WL: std::snprintf(buf, sizeof buf, "WL %04X %08X", a.port, a.value); break;
    case Access::RL: std::snprintf(buf, sizeof buf, "RL %04X %08X", a.port, a.value); break;
    case Access::D: std::snprintf(buf, sizeof buf, "D %u", a.value); break;
  }
  return buf;
}

class RecordingBackend : public PortBackend {
 public:
  std::vector<Access> log;
  std::function<uint8_t(uint16_t)> read8 = [](uint16_t) { return uint8_t{0}; };
  std::function<uint32_t(uint16_t)> read32 = [](uint16_t) { return uint32_t{0}; };

  uint8_t in8(uint16_t port) override {
    uint8_t v = read8(port);
    log.push_back({Access::R, port, v});
    return v;
  }
  void out8(uint16_t port, uint8_t value) override { log.push_back({Access::W, port, value}); }
  uint32_t in32(uint16_t port) override {
    uint32_t v = read32(port);
    log.push_back({Access::RL, port, v});
    return v;
  }
  void out32(uint16_t port, uint32_t value) override { log.push_back({Access::WL, port, value}); }
  void delay_ms(uint16_t ms) override { log.push_back({Access::D, 0, ms}); }

  bool blocks = false;
  size_t block_count = 0, longest_block = 0;
  bool takes_blocks() const override { return blocks; }
  void run_block(const PortOp* ops, uint32_t n, uint8_t* reads) override {
    ++block_count;
    if (n > longest_block) longest_block = n;
    PortBackend::run_block(ops, n, reads);
  }

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    out.reserve(log.size());
    for (const Access& a : log) out.push_back(to_line(a));
    return out;
  }
};

}  // namespace qbx::test
