#include "board/pins.h"

namespace qbx {

void write_pin(Context& ctx, uint8_t pin, uint8_t level) {
  PinRecord& r = ctx.pins;
  if (level) r.pin_shadow |= pin; else r.pin_shadow &= static_cast<uint16_t>(~pin);
  const uint16_t now = r.pin_shadow;
  const uint16_t last = r.pin_shadow_last;
  const uint16_t base = ctx.board.io_base;
  Platform& p = *ctx.platform;

  switch (ctx.board.board_code) {
    case 0x18:
    case 0xC0:
      // One data port carries all four lines; written on every call.
      p.out8(ctx.board.gpio_data_port, static_cast<uint8_t>(now & (PIN_TDI | PIN_TMS | PIN_TCK)));
      return;
    case 0x20: {
      if ((now ^ last) & PIN_TCK) p.out8(base + 0x0C, (now & PIN_TCK) ? 0x01 : 0x00);
      auto tdi_tms = [](uint16_t s) {
        return static_cast<uint8_t>(((s & PIN_TDI) ? 0x20 : 0) | ((s & PIN_TMS) ? 0x80 : 0));
      };
      if (tdi_tms(now) != tdi_tms(last)) p.out8(base + 0x0F, tdi_tms(now));
      break;
    }
    case 0x28:
    case 0xF8: {
      if ((now ^ last) & PIN_TDI) p.out8(base + 0x50, (now & PIN_TDI) ? 0x01 : 0x00);
      auto tms_tck = [](uint16_t s) {
        return static_cast<uint8_t>(((s & PIN_TMS) ? 0x80 : 0) | ((s & PIN_TCK) ? 0x40 : 0));
      };
      if (tms_tck(now) != tms_tck(last)) p.out8(base + 0x4D, tms_tck(now));
      break;
    }
    case 0x03:
    case 0x07:
      if ((now ^ last) & PIN_TDI) p.out8(base + 0x4D, (now & PIN_TDI) ? 0x01 : 0x00);
      if ((now ^ last) & PIN_TMS) p.out8(base + 0x50, (now & PIN_TMS) ? 0x02 : 0x00);
      if ((now ^ last) & PIN_TCK) p.out8(base + 0x4E, (now & PIN_TCK) ? 0x01 : 0x00);
      break;
    default:
      return;  // no board: only the record changes
  }
  r.pin_shadow_last = now;
}

uint8_t read_pin(Context& ctx) {
  const uint16_t base = ctx.board.io_base;
  switch (ctx.board.board_code) {
    case 0x18:
    case 0xC0: return (ctx.platform->in8(ctx.board.gpio_data_port) >> 1) & 1;
    case 0x20: return (ctx.platform->in8(base + 0x0F) >> 6) & 1;
    case 0x28:
    case 0xF8: return (ctx.platform->in8(base + 0x50) >> 1) & 1;
    case 0x03:
    case 0x07: return ctx.platform->in8(base + 0x50) & 1;
    default: return 0;
  }
}

}  // namespace qbx
