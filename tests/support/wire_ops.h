// Wire-level operations decoded from the simulated board's VCD waveform
// (QBXPLAY_SIM_VCD): what the chain really saw, whoever drove it (qbxplay
// playing a QBX file, or another JTAG host through qbxtool serve). A TAP
// model follows TMS on every rising TCK edge and reports
//   - Scan: one shift from Capture-xR to Update-xR, with the TDI bits driven
//     and the TDO bits seen, in shift order ('0'/'1', first bit first);
//     shifts interrupted by Pause-xR are one scan, as the chain sees them;
//   - Reset: an entry into Test-Logic-Reset;
//   - Idle: TCK clocks spent in Run-Test/Idle (rising edges that stay
//     there), with the time from entering to leaving it, waits included.
// How the host got from one state to another (Pause detours, which path) is
// not reported: two hosts that do the same to the chain decode the same.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "format/tap_ops.h"

namespace qbx::test {

struct WireOp {
  enum class Kind { Reset, Scan, Idle };
  Kind kind = Kind::Reset;
  bool ir = false;     // Scan
  std::string tdi;     // Scan
  std::string tdo;     // Scan
  uint64_t clocks = 0; // Idle
  uint64_t start_us = 0, end_us = 0;

  bool operator==(const WireOp& o) const {
    return kind == o.kind && ir == o.ir && tdi == o.tdi && tdo == o.tdo && clocks == o.clocks;
  }
};

// One line per operation, for readable test failures:
//   "reset", "idle 12", "sir 8 tdi=01100000 tdo=10000000".
inline std::string describe(const WireOp& op) {
  switch (op.kind) {
    case WireOp::Kind::Reset: return "reset";
    case WireOp::Kind::Idle: return "idle " + std::to_string(op.clocks);
    case WireOp::Kind::Scan:
      return std::string(op.ir ? "sir " : "sdr ") + std::to_string(op.tdi.size()) + " tdi=" + op.tdi +
             " tdo=" + op.tdo;
  }
  return "?";
}

inline std::string describe(const std::vector<WireOp>& ops) {
  std::string s;
  for (const WireOp& op : ops) s += describe(op) + "\n";
  return s;
}

// Shift-order text of a bit string.
inline std::string bits_text(const qbxfmt::Bits& b) {
  std::string s;
  for (uint32_t k = 0; k < b.length; ++k) s += b.get(k) ? '1' : '0';
  return s;
}

class WireDecoder {
 public:
  // Levels after one sample; tdo_before is TDO as it stood before it.
  void sample(uint64_t t, bool tck, bool tms, bool tdi, bool tdo_before) {
    if (tck && !tck_) edge(t, tms, tdi, tdo_before);
    tck_ = tck;
  }
  void finish(uint64_t t) {
    close_idle(t);
  }
  std::vector<WireOp>& ops() { return ops_; }

 private:
  using Tap = qbxfmt::Tap;

  void edge(uint64_t t, bool tms, bool tdi, bool tdo) {
    const Tap from = state_;
    const Tap to = qbxfmt::tap_next(from, tms);
    if (from == Tap::DRSHIFT || from == Tap::IRSHIFT) {
      scan_.tdi += tdi ? '1' : '0';
      scan_.tdo += tdo ? '1' : '0';
    }
    if (from == Tap::IDLE && to == Tap::IDLE) {
      if (!in_idle_) {
        in_idle_ = true;
        idle_ = WireOp{};
        idle_.kind = WireOp::Kind::Idle;
        idle_.start_us = last_entry_us_;
      }
      ++idle_.clocks;
    }
    if (to != from) {
      if (from == Tap::IDLE) close_idle(t);
      last_entry_us_ = t;
      if (to == Tap::RESET) {
        WireOp r;
        r.start_us = r.end_us = t;
        ops_.push_back(r);
      } else if (to == Tap::DRCAPTURE || to == Tap::IRCAPTURE) {
        scan_ = WireOp{};
        scan_.kind = WireOp::Kind::Scan;
        scan_.ir = to == Tap::IRCAPTURE;
        scan_.start_us = t;
      } else if (to == Tap::DRUPDATE || to == Tap::IRUPDATE) {
        scan_.end_us = t;
        ops_.push_back(scan_);
      }
    }
    state_ = to;
  }

  void close_idle(uint64_t t) {
    if (!in_idle_) return;
    in_idle_ = false;
    idle_.end_us = t;
    ops_.push_back(idle_);
  }

  bool tck_ = false;
  Tap state_ = Tap::RESET;
  bool in_idle_ = false;
  uint64_t last_entry_us_ = 0;
  WireOp scan_, idle_;
  std::vector<WireOp> ops_;
};

// Decodes the text of a VCD written by the simulated board. The chain is
// taken to start in Test-Logic-Reset, as it does at power-on.
inline std::vector<WireOp> decode_vcd(const std::string& text) {
  WireDecoder d;
  std::istringstream in(text);
  std::string line;
  bool lv[4] = {false, true, true, true};  // TCK, TMS, TDI, TDO
  bool tdo_before = true;
  uint64_t t = 0;
  bool pending = false;
  auto flush = [&] {
    if (pending) d.sample(t, lv[0], lv[1], lv[2], tdo_before);
    tdo_before = lv[3];
    pending = false;
  };
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '$') continue;
    if (line[0] == '#') {
      flush();
      t = std::strtoull(line.c_str() + 1, nullptr, 10);
      continue;
    }
    if ((line[0] != '0' && line[0] != '1') || line.size() < 2) continue;
    const bool v = line[0] == '1';
    switch (line[1]) {
      case 'c': lv[0] = v; break;
      case 'm': lv[1] = v; break;
      case 'i': lv[2] = v; break;
      case 'o': lv[3] = v; break;
      default: continue;
    }
    pending = true;
  }
  flush();
  d.finish(t);
  return std::move(d.ops());
}

inline std::vector<WireOp> decode_vcd_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return decode_vcd(std::string(std::istreambuf_iterator<char>(f), {}));
}

// Only the scans, for comparing two hosts that differ in how they idle.
inline std::vector<WireOp> scans_only(const std::vector<WireOp>& ops) {
  std::vector<WireOp> s;
  for (const WireOp& op : ops) {
    if (op.kind == WireOp::Kind::Scan) s.push_back(op);
  }
  return s;
}

}  // namespace qbx::test
