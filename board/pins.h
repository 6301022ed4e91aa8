// JTAG pin access: the only code that touches the JTAG lines. Maps TDI, TMS,
// TCK and TDO onto the GPIO ports of the board brought up last, as its pin
// layout (board/pin_layout.h) places them.
//
// write_pin and read_pin look the layout up on every call. The bit loops
// resolve it once per scan or clock run instead: with_pins hands them a
// PinDriver for that layout (and for accesses made one by one or in
// blocks), which keeps the level record in registers and writes it back
// when the run ends. Both make the same port accesses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "board/pin_layout.h"
#include "common/context.h"
#include "platform/ports.h"

namespace qbx {

// level 0 = low, anything else = high. pin is PIN_TDI, PIN_TMS or PIN_TCK.
void write_pin(Context& ctx, uint8_t pin, uint8_t level);
// 1 when TDO is high, 0 when low; reads the port on every call.
uint8_t read_pin(Context& ctx);

// The layout pin access uses for a board code (0 when the code is no board
// after bring-up: its writes change only the level record, TDO reads 0).
int pin_layout_of(uint16_t code);

// BLOCKS: the accesses go to the backend a block at a time (run_block),
// which only a backend that takes blocks does, and never while a trace wants
// every access; otherwise they go one by one through Platform. Either way
// they are the same accesses in the same order.
//
// TDO reads come two ways: read() reads at once; sample() queues a read,
// whose level sampled(j) gives after flush() (the j-th sample since
// clear_samples()). A bit loop samples up to SAMPLES bits, flushes, takes
// their levels and clears, so that its reads too go in blocks.
// Where a PinDriver queues accesses and its sampled reads land: apart from
// the driver, so that handing it to the backend leaves the driver's own
// state free to stay in registers.
struct PinQueue {
  static constexpr uint32_t OPS = 256;  // a block is over well within a millisecond
  static constexpr uint32_t SAMPLES = 64;
  PortOp ops[OPS];
  uint8_t samples[SAMPLES];
};

template <int L, bool BLOCKS>
class PinDriver {
 public:
  static constexpr uint32_t SAMPLES = PinQueue::SAMPLES;

  PinDriver(Context& ctx, PinQueue& queue)
      : ctx_(ctx), platform_(*ctx.platform), ops_(queue.ops), samples_(queue.samples), base_(ctx.board.io_base),
        now_(ctx.pins.pin_shadow), last_(ctx.pins.pin_shadow_last) {}
  [[gnu::always_inline]] ~PinDriver() {
    flush();
    ctx_.pins.pin_shadow = now_;
    ctx_.pins.pin_shadow_last = last_;
  }
  PinDriver(const PinDriver&) = delete;
  PinDriver& operator=(const PinDriver&) = delete;

  // Whether the ports show the level record as it stands (true after any
  // write on a layout that writes only changes). A driver in blocks needs
  // that: its writes then only look at the port of the pin they move, which
  // the bit loops' constant pins let the compiler settle for each call.
  static bool settled(const PinRecord& r) { return LAYOUT.every_call || r.pin_shadow_last == r.pin_shadow; }

  [[gnu::always_inline]] void write(uint8_t pin, uint8_t level) {
    // Every pin is on one port: a write queues at most one access.
    if constexpr (BLOCKS) {
      if (ops_used_ == OPS) flush();
    }
    const uint16_t before = now_;
    // Without a branch: scan data is as likely 0 as 1.
    const uint16_t set = static_cast<uint16_t>(-static_cast<uint16_t>(level != 0) & pin);
    now_ = static_cast<uint16_t>((now_ & ~pin) | set);
    if constexpr (LAYOUT.every_call) {
      put<0>(0);
    } else if (BLOCKS) {
      put<0>(static_cast<uint16_t>((before ^ now_) & pin));
    } else {
      put<0>(static_cast<uint16_t>(last_ ^ now_));
    }
    if (!LAYOUT.every_call) last_ = now_;
  }
  // count more calls of write(pin, level) right after one with the same
  // arguments: only a layout that writes on every call reaches a port.
  [[gnu::always_inline]] void repeat(uint8_t pin, uint8_t level, uint32_t count) {
    if constexpr (LAYOUT.every_call)
      for (uint32_t i = 0; i < count; ++i) write(pin, level);
    (void)pin, (void)level, (void)count;
  }
  [[gnu::always_inline]] uint8_t read() {
    if constexpr (L == 0) {
      return 0;
    } else {
      flush();
      return (platform_.in8(tdo_port_) >> LAYOUT.tdo_bit) & 1;
    }
  }
  [[gnu::always_inline]] void sample() {
    if constexpr (L == 0) {
      return;
    } else if constexpr (BLOCKS) {
      if (ops_used_ + 1 > OPS) flush();
      ops_[ops_used_++] = PortOp::read(tdo_port_);
    } else {
      samples_[made_++] = platform_.in8(tdo_port_);
    }
  }
  [[gnu::always_inline]] uint8_t sampled(uint32_t j) const {
    if constexpr (L == 0) return 0;
    else return (samples_[j] >> LAYOUT.tdo_bit) & 1;
  }
  // The levels of samples j .. j + 7, the first in bit 7.
  [[gnu::always_inline]] uint8_t sampled_byte(uint32_t j) const {
    if constexpr (L == 0) {
      return 0;
    } else {
      uint64_t w = 0;
      for (int i = 7; i >= 0; --i) w = (w << 8) | samples_[j + static_cast<uint32_t>(i)];
      // One bit per byte, gathered into the top byte by a multiply.
      w = (w >> LAYOUT.tdo_bit) & 0x0101010101010101ull;
      return static_cast<uint8_t>((w * 0x8040201008040201ull) >> 56);
    }
  }
  [[gnu::always_inline]] void clear_samples() { made_ = 0; }
  // Makes every access queued so far.
  [[gnu::always_inline]] void flush() {
    if constexpr (BLOCKS) {
      if (ops_used_ == 0) return;
      platform_.backend->run_block(ops_, static_cast<uint32_t>(ops_used_), samples_ + made_);
      // Counted here rather than as they are queued: one thing less to
      // carry through the bit loops.
      for (size_t i = 0; i < ops_used_; ++i) made_ += ops_[i].is_read();
      ops_used_ = 0;
    }
  }
  // The backend's clock, for holding the phases of a slow TCK: the
  // accesses before a reading of it or a wait are made first.
  [[gnu::always_inline]] uint64_t now_ns() {
    flush();
    return platform_.now_ns();
  }
  [[gnu::always_inline]] void wait_until_ns(uint64_t t) {
    flush();
    platform_.wait_until_ns(t);
  }

 private:
  static constexpr const PinLayout& LAYOUT = PIN_LAYOUTS[L];
  static constexpr uint32_t OPS = PinQueue::OPS;
  static constexpr unsigned bit_of(uint16_t levels, uint8_t pin) { return (levels & pin) ? 1u : 0u; }

  // Writes port I and the ones after it, each when it carries a line of
  // diff, the lines whose level its byte last showed otherwise (or on every
  // call).
  template <int I>
  [[gnu::always_inline]] void put(uint16_t diff) {
    if constexpr (I < LAYOUT.port_count) {
      constexpr PinPort P = LAYOUT.ports[I];
      constexpr uint16_t LINES = static_cast<uint16_t>((P.tdi ? PIN_TDI : 0) | (P.tms ? PIN_TMS : 0) |
                                                       (P.tck ? PIN_TCK : 0));
      const bool changed = LAYOUT.every_call || (diff & LINES);
      const uint8_t b = static_cast<uint8_t>(bit_of(now_, PIN_TDI) * P.tdi | bit_of(now_, PIN_TMS) * P.tms |
                                             bit_of(now_, PIN_TCK) * P.tck);
      const uint16_t port = static_cast<uint16_t>(base_ + P.offset);
      if constexpr (BLOCKS) {
        // Queued in any case, kept only when it writes: no branch on data.
        ops_[ops_used_] = PortOp::write(port, b);
        ops_used_ += changed;
      } else if (changed) {
        platform_.out8(port, b);
      }
      put<I + 1>(diff);
    }
  }

  Context& ctx_;
  Platform& platform_;
  PortOp* const ops_;
  uint8_t* const samples_;
  uint16_t base_;
  const uint16_t tdo_port_ = static_cast<uint16_t>(base_ + LAYOUT.tdo_offset);
  uint16_t now_, last_;
  // Counts of a type no queued access has, so that queueing one is seen
  // to leave them (and the levels) as they are.
  size_t ops_used_ = 0;
  size_t made_ = 0;  // samples read since clear_samples
};

// Calls f with a PinDriver of layout L, in blocks when the backend and the
// level record allow.
template <int L, class F>
decltype(auto) with_layout(Context& ctx, F&& f) {
  PinQueue q;
  if (ctx.platform->blocks() && PinDriver<L, true>::settled(ctx.pins)) {
    PinDriver<L, true> p(ctx, q);
    return f(p);
  }
  PinDriver<L, false> p(ctx, q);
  return f(p);
}

// Calls f with the PinDriver of the layout of the board brought up last and
// returns what f returns; the level record is written back afterwards. The
// bit loops give an f declared always_inline, and make every call on the
// driver inline too: the driver's state then stays in registers, where a
// call that takes the driver would keep it in memory.
template <class F>
decltype(auto) with_pins(Context& ctx, F&& f) {
  switch (pin_layout_of(ctx.board.board_code)) {
    case 1: return with_layout<1>(ctx, std::forward<F>(f));
    case 2: return with_layout<2>(ctx, std::forward<F>(f));
    case 3: return with_layout<3>(ctx, std::forward<F>(f));
    case 4: return with_layout<4>(ctx, std::forward<F>(f));
    default: return with_layout<0>(ctx, std::forward<F>(f));
  }
}

}  // namespace qbx
