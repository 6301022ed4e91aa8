#include "jtag/tap.h"

#include <string>

#include "format/tap_moves.h"
#include "jtag/clock.h"
#include "jtag/counted.h"

namespace qbx {
namespace {

// The clocks of a move (a TmsPath), then both lines low.
void clock_path(Context& ctx, const void* arg) {
  const qbxfmt::TmsPath& path = *static_cast<const qbxfmt::TmsPath*>(arg);
  const ClockPlan c = clock_plan(ctx.interp);
  with_pins(ctx, [&](auto& pins) __attribute__((always_inline)) {
    for (uint8_t k = 0; k < path.clocks; ++k) {
      pins.write(PIN_TMS, (path.tms >> k) & 1);
      pulse(pins, c);
    }
    // TDI keeps its level through the clocks: the first one shifts the last
    // bit of a scan. Only afterwards are both lines brought low.
    pins.write(PIN_TDI, 0);
    pins.write(PIN_TMS, 0);
  });
}

}  // namespace

ResultCode tap_move(Context& ctx, TapState target) {
  if (target > TAP_SHIFTDR) {
    record_file_error(ctx.failure, "TAP state " + std::to_string(target) + " is none of the six (0 to 5)");
    return RC_FILE_ERROR;
  }
  const TapState from = ctx.interp.tap_current_state;
  if (target == from && target != TAP_RESET) return RC_PASS;
  ctx.interp.tap_current_state = target;

  const qbxfmt::TmsPath path = qbxfmt::tap_move_path(from, target);
  if (ctx.observer) ctx.observer->move(play_view(ctx), from, target, path.tms, path.clocks);
  if (path.clocks == 0) return RC_PASS;
  // A board that takes counts gets each kind of move counted.
  if (!(counts_here(ctx) && count_work(ctx, static_cast<uint32_t>(from << 8 | target), clock_path, &path))) {
    clock_path(ctx, &path);
  }
  return RC_PASS;
}

void tap_run_begin(Context& ctx) { tap_move(ctx, TAP_RESET); }

void tap_run_end(Context& ctx) {
  tap_move(ctx, TAP_RESET);
  wait_time(ctx, 1000);
}

}  // namespace qbx
