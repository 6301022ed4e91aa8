// The TMS sequences qbxplay clocks to move the chain between the six states
// a QBX program names (state codes 0 Test-Logic-Reset, 1 Run-Test/Idle,
// 2 Pause-IR, 3 Pause-DR, 4 Shift-IR, 5 Shift-DR). The player clocks these
// and nothing else, so a tool that needs to know which states the chain
// passes through on a move (the compiler, the decompiler) reads them here.
#pragma once

#include <cstdint>

namespace qbxfmt {

constexpr uint8_t TAP_STATE_CODES = 6;

// TMS of clock i in bit i, for clocks clocks.
struct TmsPath {
  uint32_t tms = 0;
  uint8_t clocks = 0;
};

// The move from state code from to state code to (both below
// TAP_STATE_CODES). Every pair of different codes has one, and so has
// Test-Logic-Reset to itself (TMS high six times); any other pair of equal
// codes has none (0 clocks). Shift states are entered and left only through
// their pause state.
TmsPath tap_move_path(uint8_t from, uint8_t to);

}  // namespace qbxfmt
