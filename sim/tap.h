// The IEEE 1149.1 TAP controller of a simulated device: its sixteen states
// and the state that follows each one for a TMS level sampled on a rising
// edge of TCK.
#pragma once

#include <cstdint>

#include "format/tap_ops.h"

namespace qbx::sim {

// The format's sixteen states under the standard's names; the transitions
// are the format's (format/tap_ops.h).
enum class Tap : uint8_t {
  TEST_LOGIC_RESET = static_cast<uint8_t>(qbxfmt::Tap::RESET),
  RUN_TEST_IDLE = static_cast<uint8_t>(qbxfmt::Tap::IDLE),
  SELECT_DR_SCAN = static_cast<uint8_t>(qbxfmt::Tap::DRSELECT),
  CAPTURE_DR = static_cast<uint8_t>(qbxfmt::Tap::DRCAPTURE),
  SHIFT_DR = static_cast<uint8_t>(qbxfmt::Tap::DRSHIFT),
  EXIT1_DR = static_cast<uint8_t>(qbxfmt::Tap::DREXIT1),
  PAUSE_DR = static_cast<uint8_t>(qbxfmt::Tap::DRPAUSE),
  EXIT2_DR = static_cast<uint8_t>(qbxfmt::Tap::DREXIT2),
  UPDATE_DR = static_cast<uint8_t>(qbxfmt::Tap::DRUPDATE),
  SELECT_IR_SCAN = static_cast<uint8_t>(qbxfmt::Tap::IRSELECT),
  CAPTURE_IR = static_cast<uint8_t>(qbxfmt::Tap::IRCAPTURE),
  SHIFT_IR = static_cast<uint8_t>(qbxfmt::Tap::IRSHIFT),
  EXIT1_IR = static_cast<uint8_t>(qbxfmt::Tap::IREXIT1),
  PAUSE_IR = static_cast<uint8_t>(qbxfmt::Tap::IRPAUSE),
  EXIT2_IR = static_cast<uint8_t>(qbxfmt::Tap::IREXIT2),
  UPDATE_IR = static_cast<uint8_t>(qbxfmt::Tap::IRUPDATE),
};
constexpr int TAP_STATE_COUNT = qbxfmt::TAP_COUNT;

Tap tap_next(Tap state, bool tms);
const char* tap_name(Tap state);

}  // namespace qbx::sim
