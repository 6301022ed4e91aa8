#include "board/pins.h"

#include "board/catalogue.h"

namespace qbx {

// Only a code bring-up leaves has pins: a board that plays as another one
// is known by that one's code once it is up.
int pin_layout_of(uint16_t code) {
  const BoardEntry* row = board_row(code);
  return row && row->acts_as == code ? row->layout : 0;
}

void write_pin(Context& ctx, uint8_t pin, uint8_t level) {
  with_pins(ctx, [&](auto& p) { p.write(pin, level); });
}

uint8_t read_pin(Context& ctx) {
  return with_pins(ctx, [](auto& p) { return p.read(); });
}

}  // namespace qbx
