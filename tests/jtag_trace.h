// A board-0x18 test bench for the JTAG engine. That board writes the whole
// level record to port 0x0C4C on every write_pin call, so the trace reads as
// a picture of the lines: one hex digit per write (TDI 1, TMS 4, TCK 8),
// 'r' for a TDO sample, "d<ms>;" for a wait.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board/catalogue.h"
#include "support/harness.h"

namespace qbx::test {

constexpr uint16_t kDataPort = 0x0C4C;

struct JtagBench : Harness {
  std::shared_ptr<std::vector<uint8_t>> tdo = std::make_shared<std::vector<uint8_t>>();
  std::shared_ptr<size_t> tdo_pos = std::make_shared<size_t>(0);

  JtagBench() {
    ctx.board.board_code = 0x18;
    board_bring_up(ctx);
    ports.log.clear();
    auto bits = tdo;
    auto pos = tdo_pos;
    // TDO answers with the next bit the test queued, then low.
    ports.read8 = [bits, pos](uint16_t port) -> uint8_t {
      if (port != kDataPort || *pos >= bits->size()) return 0;
      return static_cast<uint8_t>((*bits)[(*pos)++] ? 0x02 : 0x00);
    };
  }

  // The chain's output, first bit first.
  void chain_outputs(const std::vector<uint8_t>& bits) {
    *tdo = bits;
    *tdo_pos = 0;
  }

  std::string trace() const {
    static const char kHex[] = "0123456789ABCDEF";
    std::string s;
    for (const Access& a : ports.log) {
      if (a.kind == Access::W && a.port == kDataPort) s += kHex[a.value & 0x0F];
      else if (a.kind == Access::R && a.port == kDataPort) s += 'r';
      else if (a.kind == Access::D) s += "d" + std::to_string(a.value) + ";";
      else s += '?';
    }
    return s;
  }
};

// Bits of a bit string in shift order (bit 7 of byte 0 first).
inline std::vector<uint8_t> bits_of(const std::vector<uint8_t>& bytes, size_t count) {
  std::vector<uint8_t> out;
  for (size_t k = 0; k < count; ++k) out.push_back((bytes[k / 8] >> (7 - k % 8)) & 1);
  return out;
}

inline void fill(Buffer& b, const std::vector<uint8_t>& bytes) {
  b.data = std::make_unique<uint8_t[]>(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) b.data[i] = bytes[i];
  b.size = static_cast<uint32_t>(bytes.size());
}

// The trace a shift of tdi_bits gives at 1000 kHz with TMS low: per bit an
// optional TDO sample, the TDI level, then a clock unless it is the last bit
// and clock_last is false.
inline std::string shift_trace(const std::vector<uint8_t>& tdi_bits, bool samples, bool clock_last) {
  std::string s;
  for (size_t k = 0; k < tdi_bits.size(); ++k) {
    const char lvl = tdi_bits[k] ? '1' : '0';
    if (samples) s += 'r';
    s += lvl;
    if (k + 1 < tdi_bits.size() || clock_last) {
      s += tdi_bits[k] ? '9' : '8';
      s += lvl;
      s += lvl;
    }
  }
  return s;
}

}  // namespace qbx::test
