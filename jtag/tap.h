// TAP state machine: moves the chain between the six stable states by
// clocking fixed TMS sequences, and resets it around every play.
#pragma once

#include "common/context.h"

namespace qbx {

// Moves from interp.tap_current_state to target and records it. A target
// above TAP_SHIFTDR clocks nothing and returns RC_FILE_ERROR; every other
// target returns RC_PASS. A pair the move table has no row for is walked
// through the pause states (and Test-Logic-Reset only when that is the
// target), so the chain really ends where the record says.
ResultCode tap_move(Context& ctx, TapState target);
// The chain reset before a play.
void tap_run_begin(Context& ctx);
// The chain reset after a play, then a wait of 1 ms (scaled).
void tap_run_end(Context& ctx);

}  // namespace qbx
