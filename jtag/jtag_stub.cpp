// Placeholder until the JTAG engine lands.
#include "jtag/clock.h"
#include "jtag/shift.h"
#include "jtag/tap.h"

namespace qbx {

// Only records the target as the current state and drives no pins; a target above TAP_SHIFTDR is
// refused, leaving the recorded state as it was.
ResultCode tap_move(Context& ctx, TapState target) {
  if (target > TAP_SHIFTDR) return RC_FILE_ERROR;
  ctx.interp.tap_current_state = target;
  return RC_PASS;
}
void tap_run_begin(Context& ctx) { tap_move(ctx, TAP_RESET); }
void tap_run_end(Context& ctx) { tap_move(ctx, TAP_RESET); }
void tck_pulse(Context&) {}
void run_clocks(Context&, uint16_t) {}
void wait_time(Context&, uint16_t) {}
// The operand is dropped, so tck_frequency_khz keeps its earlier value.
void set_frequency(Context&, uint16_t) {}
ResultCode shift_fixed_bits(Context&, uint8_t, uint16_t) { return RC_PASS; }
ResultCode shift_send(Context&, uint16_t) { return RC_PASS; }
// Passes without reading any buffer or clearing FLOW_USERCODE_CHECK, so an armed check stays
// armed.
ResultCode shift_compare(Context&, uint16_t) { return RC_PASS; }
ResultCode shift_capture(Context&, uint16_t) { return RC_PASS; }
void fingerprint_update(Context&, uint8_t) {}

}  // namespace qbx
