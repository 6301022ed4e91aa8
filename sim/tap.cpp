/*
 * Steps and names the simulated TAP states, leaving the transitions to the format's own table.
 */
#include "sim/tap.h"

namespace qbx::sim {

namespace {

// Indexed by the enum's value, so the order must match the format's numbering.
constexpr const char* NAMES[TAP_STATE_COUNT] = {
    "Test-Logic-Reset", "Run-Test/Idle", "Select-DR-Scan", "Capture-DR",
    "Shift-DR",         "Exit1-DR",      "Pause-DR",       "Exit2-DR",
    "Update-DR",        "Select-IR-Scan","Capture-IR",     "Shift-IR",
    "Exit1-IR",         "Pause-IR",      "Exit2-IR",       "Update-IR",
};

}  // namespace

Tap tap_next(Tap state, bool tms) {
  // The modulo keeps an out-of-range value inside the sixteen states.
  const auto s = static_cast<qbxfmt::Tap>(static_cast<uint8_t>(state) % TAP_STATE_COUNT);
  return static_cast<Tap>(qbxfmt::tap_next(s, tms));
}

const char* tap_name(Tap state) { return NAMES[static_cast<uint8_t>(state) % TAP_STATE_COUNT]; }

}  // namespace qbx::sim
