// Test bench for the interpreter: a fresh Context whose image is a byte
// list, played with run_program, optionally on board 0x18 so that every
// write_pin is one write of port 0x0C4C and the trace shows the lines.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board/catalogue.h"
#include "interp/interp.h"
#include "support/harness.h"

namespace qbx::test {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kPinPort = 0x0C4C;

struct InterpBench : Harness {
  void load(const Bytes& image) {
    ctx.interp.program_bytes = image;
    ctx.interp.image_size = static_cast<uint32_t>(image.size());
    ctx.interp.image_pos = 0;
  }
  ResultCode play(const Bytes& image) {
    load(image);
    return run_program(ctx);
  }
  // Board 0x18 with the bring-up accesses dropped from the log.
  void use_pins() {
    ctx.board.board_code = 0x18;
    board_bring_up(ctx);
    ports.log.clear();
  }
  // TDO answers bit by bit from this list (first sample first), then low.
  void chain_outputs(const std::vector<uint8_t>& bits) {
    auto queue = std::make_shared<std::vector<uint8_t>>(bits);
    auto pos = std::make_shared<size_t>(0);
    ports.read8 = [queue, pos](uint16_t port) -> uint8_t {
      if (port != kPinPort || *pos >= queue->size()) return 0;
      return (*queue)[(*pos)++] ? 0x02 : 0x00;
    };
  }
  // TMS and TDI at every rising TCK edge, as two strings of '0'/'1'.
  struct Edges {
    std::string tms, tdi;
  };
  Edges edges() const {
    Edges e;
    uint8_t last = 0;
    for (const Access& a : ports.log) {
      if (a.kind != Access::W || a.port != kPinPort) continue;
      const uint8_t v = static_cast<uint8_t>(a.value);
      if ((v & 0x08) && !(last & 0x08)) {
        e.tms += (v & 0x04) ? '1' : '0';
        e.tdi += (v & 0x01) ? '1' : '0';
      }
      last = v;
    }
    return e;
  }
  // Level of the lines after the last write (TDI 1, TMS 4, TCK 8).
  uint8_t last_levels() const {
    for (auto it = ports.log.rbegin(); it != ports.log.rend(); ++it) {
      if (it->kind == Access::W && it->port == kPinPort) return static_cast<uint8_t>(it->value);
    }
    return 0;
  }
  size_t waits() const {
    size_t n = 0;
    for (const Access& a : ports.log) n += a.kind == Access::D;
    return n;
  }
  size_t samples() const {
    size_t n = 0;
    for (const Access& a : ports.log) n += a.kind == Access::R && a.port == kPinPort;
    return n;
  }
};

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace qbx::test
