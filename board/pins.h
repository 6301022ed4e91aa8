// JTAG pin access: the only code that touches the JTAG lines. Maps TDI, TMS,
// TCK and TDO onto the GPIO ports of the board brought up last, as its pin
// layout (board/pin_layout.h) places them.
//
// write_pin and read_pin look the layout up on every call. The bit loops
// resolve it once per scan or clock run instead: with_pins hands them a
// PinDriver for that layout (and for a traced or untraced run), which keeps
// the level record in registers and writes it back when the run ends. Both
// make the same port accesses.
#pragma once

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

// TRACED: the run writes a trace line for every access (through Platform);
// otherwise the driver calls the backend itself.
template <int L, bool TRACED>
class PinDriver {
 public:
  explicit PinDriver(Context& ctx)
      : ctx_(ctx), platform_(*ctx.platform), backend_(ctx.platform->backend), base_(ctx.board.io_base),
        now_(ctx.pins.pin_shadow), last_(ctx.pins.pin_shadow_last) {}
  ~PinDriver() {
    ctx_.pins.pin_shadow = now_;
    ctx_.pins.pin_shadow_last = last_;
  }
  PinDriver(const PinDriver&) = delete;
  PinDriver& operator=(const PinDriver&) = delete;

  [[gnu::always_inline]] void write(uint8_t pin, uint8_t level) {
    const uint16_t before = last_;
    // Without a branch: scan data is as likely 0 as 1.
    const uint16_t set = static_cast<uint16_t>(-static_cast<uint16_t>(level != 0) & pin);
    now_ = static_cast<uint16_t>((now_ & ~pin) | set);
    put<0>(before);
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
    if constexpr (L == 0) return 0;
    else return (in8(static_cast<uint16_t>(base_ + LAYOUT.tdo_offset)) >> LAYOUT.tdo_bit) & 1;
  }
  // The backend's clock, for holding the phases of a slow TCK.
  uint64_t now_ns() { return platform_.now_ns(); }
  void wait_until_ns(uint64_t t) { platform_.wait_until_ns(t); }

 private:
  static constexpr const PinLayout& LAYOUT = PIN_LAYOUTS[L];
  static constexpr unsigned bit_of(uint16_t levels, uint8_t pin) { return (levels & pin) ? 1u : 0u; }

  // Writes port I and the ones after it, each when its byte differs from
  // what the levels in last gave (or on every call).
  template <int I>
  [[gnu::always_inline]] void put(uint16_t last) {
    if constexpr (I < LAYOUT.port_count) {
      constexpr PinPort P = LAYOUT.ports[I];
      constexpr uint16_t LINES = static_cast<uint16_t>((P.tdi ? PIN_TDI : 0) | (P.tms ? PIN_TMS : 0) |
                                                       (P.tck ? PIN_TCK : 0));
      if (LAYOUT.every_call || ((now_ ^ last) & LINES)) {
        const uint8_t b = static_cast<uint8_t>(bit_of(now_, PIN_TDI) * P.tdi | bit_of(now_, PIN_TMS) * P.tms |
                                               bit_of(now_, PIN_TCK) * P.tck);
        out8(static_cast<uint16_t>(base_ + P.offset), b);
      }
      put<I + 1>(last);
    }
  }

  Context& ctx_;
  [[gnu::always_inline]] uint8_t in8(uint16_t port) {
    if constexpr (TRACED) return platform_.in8(port);
    else return backend_->in8(port);
  }
  [[gnu::always_inline]] void out8(uint16_t port, uint8_t value) {
    if constexpr (TRACED) platform_.out8(port, value);
    else backend_->out8(port, value);
  }

  Platform& platform_;
  PortBackend* const backend_;
  uint16_t base_;
  uint16_t now_, last_;
};

// Calls f with the PinDriver of the layout of the board brought up last and
// returns what f returns; the level record is written back afterwards.
template <bool TRACED, class F>
decltype(auto) with_pins_traced(Context& ctx, F&& f) {
  switch (pin_layout_of(ctx.board.board_code)) {
    case 1: { PinDriver<1, TRACED> p(ctx); return f(p); }
    case 2: { PinDriver<2, TRACED> p(ctx); return f(p); }
    case 3: { PinDriver<3, TRACED> p(ctx); return f(p); }
    case 4: { PinDriver<4, TRACED> p(ctx); return f(p); }
    default: { PinDriver<0, TRACED> p(ctx); return f(p); }
  }
}

template <class F>
decltype(auto) with_pins(Context& ctx, F&& f) {
  if (ctx.platform->trace) return with_pins_traced<true>(ctx, std::forward<F>(f));
  return with_pins_traced<false>(ctx, std::forward<F>(f));
}

}  // namespace qbx
