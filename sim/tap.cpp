#include "sim/tap.h"

namespace qbx::sim {

namespace {

struct Edge {
  Tap on_low;
  Tap on_high;
};

// Indexed by Tap; the state diagram of IEEE 1149.1.
constexpr Edge NEXT[TAP_STATE_COUNT] = {
    {Tap::RUN_TEST_IDLE, Tap::TEST_LOGIC_RESET},  // Test-Logic-Reset
    {Tap::RUN_TEST_IDLE, Tap::SELECT_DR_SCAN},    // Run-Test/Idle
    {Tap::CAPTURE_DR, Tap::SELECT_IR_SCAN},       // Select-DR-Scan
    {Tap::SHIFT_DR, Tap::EXIT1_DR},               // Capture-DR
    {Tap::SHIFT_DR, Tap::EXIT1_DR},               // Shift-DR
    {Tap::PAUSE_DR, Tap::UPDATE_DR},              // Exit1-DR
    {Tap::PAUSE_DR, Tap::EXIT2_DR},               // Pause-DR
    {Tap::SHIFT_DR, Tap::UPDATE_DR},              // Exit2-DR
    {Tap::RUN_TEST_IDLE, Tap::SELECT_DR_SCAN},    // Update-DR
    {Tap::CAPTURE_IR, Tap::TEST_LOGIC_RESET},     // Select-IR-Scan
    {Tap::SHIFT_IR, Tap::EXIT1_IR},               // Capture-IR
    {Tap::SHIFT_IR, Tap::EXIT1_IR},               // Shift-IR
    {Tap::PAUSE_IR, Tap::UPDATE_IR},              // Exit1-IR
    {Tap::PAUSE_IR, Tap::EXIT2_IR},               // Pause-IR
    {Tap::SHIFT_IR, Tap::UPDATE_IR},              // Exit2-IR
    {Tap::RUN_TEST_IDLE, Tap::SELECT_DR_SCAN},    // Update-IR
};

constexpr const char* NAMES[TAP_STATE_COUNT] = {
    "Test-Logic-Reset", "Run-Test/Idle", "Select-DR-Scan", "Capture-DR",
    "Shift-DR",         "Exit1-DR",      "Pause-DR",       "Exit2-DR",
    "Update-DR",        "Select-IR-Scan","Capture-IR",     "Shift-IR",
    "Exit1-IR",         "Pause-IR",      "Exit2-IR",       "Update-IR",
};

}  // namespace

Tap tap_next(Tap state, bool tms) {
  const Edge& e = NEXT[static_cast<uint8_t>(state) % TAP_STATE_COUNT];
  return tms ? e.on_high : e.on_low;
}

const char* tap_name(Tap state) { return NAMES[static_cast<uint8_t>(state) % TAP_STATE_COUNT]; }

}  // namespace qbx::sim
