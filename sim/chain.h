// What a simulated board's GPIO block drives: a JTAG chain, seen as its
// three input lines and TDO. Two kinds: the board's own chain of simulated
// QPL devices, and a chain in another process reached over remote_bitbang
// (sim/remote_chain.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/pld.h"

namespace qbx::sim {

class Chain {
 public:
  virtual ~Chain() = default;
  // TCK, TMS and TDI after a change of at least one of them.
  virtual void drive(bool tck, bool tms, bool tdi, uint64_t now_us) = 0;
  // TDO as the GPIO block reads it, now.
  virtual bool read_tdo() = 0;
  // TDO as last known, for the waveform: never asks the chain.
  virtual bool tdo_level() const = 0;
  // The board waits ms milliseconds. The board's own chain lives on the
  // board's virtual clock and has nothing to do; a chain in another process
  // runs on the wall clock and must see the wait as real time.
  virtual void wait_ms(uint16_t /*ms*/) {}
  // The chain went away during the run (a chain in another process).
  virtual bool failed() const { return false; }
  // At the end of the run. False when the chain failed during the run, so
  // the run cannot count as a pass, with *reason unless that was said then.
  virtual bool finish(std::string* /*reason*/) { return true; }
};

// The board's own chain: devices from TDI (device 0) to TDO, all sampling on
// the same rising edge.
class PldChain : public Chain {
 public:
  void drive(bool tck, bool tms, bool tdi, uint64_t now_us) override;
  bool read_tdo() override { return tdo_level(); }
  bool tdo_level() const override { return devices.empty() ? true : devices.back().tdo(); }

  std::vector<Pld> devices;

 private:
  bool tck_ = false;
};

}  // namespace qbx::sim
