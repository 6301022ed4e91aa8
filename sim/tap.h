// The IEEE 1149.1 TAP controller of a simulated device: its sixteen states
// and the state that follows each one for a TMS level sampled on a rising
// edge of TCK.
#pragma once

#include <cstdint>

namespace qbx::sim {

enum class Tap : uint8_t {
  TEST_LOGIC_RESET,
  RUN_TEST_IDLE,
  SELECT_DR_SCAN,
  CAPTURE_DR,
  SHIFT_DR,
  EXIT1_DR,
  PAUSE_DR,
  EXIT2_DR,
  UPDATE_DR,
  SELECT_IR_SCAN,
  CAPTURE_IR,
  SHIFT_IR,
  EXIT1_IR,
  PAUSE_IR,
  EXIT2_IR,
  UPDATE_IR,
};
constexpr int TAP_STATE_COUNT = 16;

Tap tap_next(Tap state, bool tms);
const char* tap_name(Tap state);

}  // namespace qbx::sim
