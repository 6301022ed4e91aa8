// The port layer: the only road from qbxplay to I/O ports and waits.
//
// A PortBackend is one of: the simulated board (sim/), no hardware at all
// (null), or the board's real ports (hw, hardware build only). Platform wraps
// the chosen backend and, when asked, writes a trace line for every access.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/types.h"

namespace qbx {

// One 8-bit access of a block (PortBackend::run_block): a write of value to
// port, or a read of port. One word, so that a bit loop queues an access
// with a single store.
struct PortOp {
  uint32_t word;  // port in bits 0-15, value in bits 16-23, bit 24 set for a read

  static constexpr PortOp write(uint16_t port, uint8_t value) { return {port | uint32_t{value} << 16}; }
  static constexpr PortOp read(uint16_t port) { return {port | uint32_t{1} << 24}; }
  uint16_t port() const { return static_cast<uint16_t>(word); }
  uint8_t value() const { return static_cast<uint8_t>(word >> 16); }
  uint32_t is_read() const { return word >> 24; }
};

class PortBackend {
 public:
  virtual ~PortBackend() = default;
  virtual uint8_t in8(uint16_t port) = 0;
  virtual void out8(uint16_t port, uint8_t value) = 0;
  virtual uint32_t in32(uint16_t port) = 0;
  virtual void out32(uint16_t port, uint32_t value) = 0;
  // Waits at least ms milliseconds; returns at once for 0. Backends without
  // hardware advance a virtual clock instead of sleeping.
  virtual void delay_ms(uint16_t ms) = 0;

  // Makes ops[0 .. n) in order, each as in8 or out8 would; the byte of the
  // i-th read of the block goes to reads[i]. The bit loops hand a backend
  // that says takes_blocks() their accesses this way, a short block at a
  // time and only where nothing is timed between the accesses, so that a
  // run of bits costs one call per block rather than one per access. The
  // accesses are the same as made one by one, in the same order.
  virtual bool takes_blocks() const { return false; }
  virtual void run_block(const PortOp* ops, uint32_t n, uint8_t* reads) {
    for (uint32_t i = 0; i < n; ++i) {
      if (ops[i].is_read())
        *reads++ = in8(ops[i].port());
      else
        out8(ops[i].port(), ops[i].value());
    }
  }
  // The backend's clock in nanoseconds, and a wait until it reads at least
  // t: they hold each phase of a slow TCK for as long as the frequency
  // setting asks. Real ports busy-wait on the monotonic clock; backends
  // without hardware move their virtual clock on instead. Neither is a port
  // access. A backend that keeps no time reads 0 and does not wait.
  virtual uint64_t now_ns() { return 0; }
  virtual void wait_until_ns(uint64_t /*t*/) {}

  // Told once, after the command line is read and before bring-up, which
  // board the user chose (code as chosen, before bring-up maps it). Only the
  // simulated board cares. Returns false when the backend cannot go on; it
  // has then said why on standard error and the tool exits with status 1
  // before any port is touched.
  virtual bool board_chosen(BoardCode /*code*/, bool /*auto_mode*/) { return true; }
  // Called once before the process exits. Returns false when the backend
  // could not finish its own work (the simulator saving its state file).
  virtual bool finish() { return true; }
  // What stands in for the board when no real port is reached ("simulated
  // board heron"), or "" for the board's own ports. Asked after board_chosen.
  virtual std::string simulated() const { return ""; }
  // True once what stands behind the lines went away during the run (the
  // chain of a remote server): the play was stopped for it, and the run is
  // a failure, not an interrupt.
  virtual bool chain_lost() const { return false; }

  // An in-process chain that only counts accesses (the tools' oracle board)
  // can take a long run of bits as a count: true here lets the player pass
  // the accesses such a run makes to count() and take the TDO levels of its
  // reads from tdo_levels() (bit k of the run in bit 7 - k % 8 of byte
  // k / 8), instead of making the accesses one by one.
  virtual bool takes_counts() const { return false; }
  virtual void count(uint64_t /*accesses*/) {}
  virtual void tdo_levels(uint8_t* bytes, uint32_t bits) {
    for (uint32_t i = 0; i < (bits + 7) / 8; ++i) bytes[i] = 0;
  }
};

// Every subsystem reaches ports through this and nothing else.
struct Platform {
  PortBackend* backend = nullptr;
  std::FILE* trace = nullptr;  // QBXPLAY_TRACE file, or null

  uint8_t in8(uint16_t port) {
    uint8_t v = backend->in8(port);
    if (trace) std::fprintf(trace, "R %04X %02X\n", port, v);
    return v;
  }
  void out8(uint16_t port, uint8_t value) {
    if (trace) std::fprintf(trace, "W %04X %02X\n", port, value);
    backend->out8(port, value);
  }
  uint32_t in32(uint16_t port) {
    uint32_t v = backend->in32(port);
    if (trace) std::fprintf(trace, "RL %04X %08X\n", port, static_cast<unsigned>(v));
    return v;
  }
  void out32(uint16_t port, uint32_t value) {
    if (trace) std::fprintf(trace, "WL %04X %08X\n", port, static_cast<unsigned>(value));
    backend->out32(port, value);
  }
  void delay_ms(uint16_t ms) {
    if (trace) std::fprintf(trace, "D %u\n", static_cast<unsigned>(ms));
    backend->delay_ms(ms);
  }
  // Not traced: the trace shows port accesses and waits the program asks for.
  uint64_t now_ns() { return backend->now_ns(); }
  void wait_until_ns(uint64_t t) { backend->wait_until_ns(t); }
  // Runs of bits may be counted rather than made: never while a trace
  // wants every access.
  bool counts_only() const { return trace == nullptr && backend->takes_counts(); }
  // Accesses may go to the backend in blocks: likewise never while traced.
  bool blocks() const { return trace == nullptr && backend->takes_blocks(); }
};

}  // namespace qbx
