// The simulated TAP controller against the IEEE 1149.1 state diagram, and
// the edge timing of a device's TDO.
#include <gtest/gtest.h>

#include "sim/pld.h"
#include "sim/tap.h"

namespace qbx::sim {
namespace {

// Checks the simulated TAP at two levels. The pure function tap_next is compared with a
// hand-written table of successors and walked to reset from each state. A Pld is then driven
// through separate rising and falling edges, because its state moves on the first and its TDO on
// the second. The device tests count their clocks from the state a new device starts in, so adding
// or dropping one shifts every later step.
struct Transition {
  Tap from;
  Tap on_tms0;
  Tap on_tms1;
};

// IEEE 1149.1, figure 6-1.
const Transition kStateTable[] = {
    {Tap::TEST_LOGIC_RESET, Tap::RUN_TEST_IDLE, Tap::TEST_LOGIC_RESET},
    {Tap::RUN_TEST_IDLE, Tap::RUN_TEST_IDLE, Tap::SELECT_DR_SCAN},
    {Tap::SELECT_DR_SCAN, Tap::CAPTURE_DR, Tap::SELECT_IR_SCAN},
    {Tap::CAPTURE_DR, Tap::SHIFT_DR, Tap::EXIT1_DR},
    {Tap::SHIFT_DR, Tap::SHIFT_DR, Tap::EXIT1_DR},
    {Tap::EXIT1_DR, Tap::PAUSE_DR, Tap::UPDATE_DR},
    {Tap::PAUSE_DR, Tap::PAUSE_DR, Tap::EXIT2_DR},
    {Tap::EXIT2_DR, Tap::SHIFT_DR, Tap::UPDATE_DR},
    {Tap::UPDATE_DR, Tap::RUN_TEST_IDLE, Tap::SELECT_DR_SCAN},
    {Tap::SELECT_IR_SCAN, Tap::CAPTURE_IR, Tap::TEST_LOGIC_RESET},
    {Tap::CAPTURE_IR, Tap::SHIFT_IR, Tap::EXIT1_IR},
    {Tap::SHIFT_IR, Tap::SHIFT_IR, Tap::EXIT1_IR},
    {Tap::EXIT1_IR, Tap::PAUSE_IR, Tap::UPDATE_IR},
    {Tap::PAUSE_IR, Tap::PAUSE_IR, Tap::EXIT2_IR},
    {Tap::EXIT2_IR, Tap::SHIFT_IR, Tap::UPDATE_IR},
    {Tap::UPDATE_IR, Tap::RUN_TEST_IDLE, Tap::SELECT_DR_SCAN},
};

TEST(SimTap, EveryStateFollowsTheStandardDiagram) {
  // Compares only the row count, so a state listed twice would hide one left out.
  static_assert(sizeof kStateTable / sizeof kStateTable[0] == TAP_STATE_COUNT);
  for (const Transition& t : kStateTable) {
    EXPECT_EQ(tap_next(t.from, false), t.on_tms0) << tap_name(t.from);
    EXPECT_EQ(tap_next(t.from, true), t.on_tms1) << tap_name(t.from);
  }
}

TEST(SimTap, FiveClocksWithTmsHighResetFromAnyState) {
  for (int s = 0; s < TAP_STATE_COUNT; ++s) {
    Tap t = static_cast<Tap>(s);
    // Five is the longest way out: Shift-DR passes Exit1-DR, Update-DR, Select-DR-Scan and
    // Select-IR-Scan before it reaches reset.
    for (int i = 0; i < 5; ++i) t = tap_next(t, true);
    EXPECT_EQ(t, Tap::TEST_LOGIC_RESET) << tap_name(static_cast<Tap>(s));
  }
}

// A device clocked edge by edge, so the test sees TDO between the edges.
struct Clocked {
  Pld dev{pld::QPL110};
  uint64_t t = 0;
  // The time passed grows by one per rising edge, starting at 1; falling edges carry none.
  void rise(bool tms, bool tdi = false) { dev.rising_edge(tms, tdi, ++t); }
  void fall() { dev.falling_edge(); }
  void clock(bool tms, bool tdi = false) {
    rise(tms, tdi);
    fall();
  }
};

TEST(SimTap, DeviceFollowsTheTableOnRisingEdgesOnly) {
  Clocked c;
  c.clock(false);
  EXPECT_EQ(c.dev.state(), Tap::RUN_TEST_IDLE);
  c.rise(true);
  EXPECT_EQ(c.dev.state(), Tap::SELECT_DR_SCAN);
  c.fall();
  EXPECT_EQ(c.dev.state(), Tap::SELECT_DR_SCAN);
}

TEST(SimTap, TdoDrivenOnlyAfterTheFallingEdgeInAShiftState) {
  Clocked c;
  c.clock(false);  // Run-Test/Idle
  c.clock(true);   // Select-DR-Scan
  c.clock(false);  // Capture-DR
  c.rise(false);   // Shift-DR: IDCODE captured, TDO not yet driven
  EXPECT_EQ(c.dev.state(), Tap::SHIFT_DR);
  // An undriven TDO reads high, so only a 0 bit can be told from a released line.
  EXPECT_TRUE(c.dev.tdo());
  uint32_t id = pld::QPL110.idcode;
  c.fall();
  // Bits 0 to 30 go out here, lowest first; the last fall puts bit 31 on TDO.
  for (int i = 0; i < 31; ++i) {
    bool bit = (id >> i) & 1;
    EXPECT_EQ(c.dev.tdo(), bit) << "after falling edge, bit " << i;
    c.rise(false);
    EXPECT_EQ(c.dev.tdo(), bit) << "TDO must hold until the falling edge, bit " << i;
    c.fall();
  }
  // Bit 31 must be 0, or the release checked below would not show as a change.
  ASSERT_FALSE((id >> 31) & 1);
  EXPECT_FALSE(c.dev.tdo());
  // Leaving Shift-DR releases TDO after the next falling edge.
  c.rise(true);
  EXPECT_EQ(c.dev.state(), Tap::EXIT1_DR);
  EXPECT_FALSE(c.dev.tdo());
  c.fall();
  EXPECT_TRUE(c.dev.tdo());
}

TEST(SimTap, TestLogicResetSelectsIdcodeAndLeavesProgrammingMode) {
  Clocked c;
  c.clock(false);
  for (int tms : {1, 1, 0, 0}) c.clock(tms);  // Shift-IR
  // TMS rises with bit 7, since the clock that leaves Shift-IR still shifts a bit.
  for (int i = 0; i < 8; ++i) c.clock(i == 7, (pld::INS_ENABLE >> i) & 1);
  c.clock(true);  // Update-IR
  EXPECT_EQ(c.dev.instruction(), pld::INS_ENABLE);
  EXPECT_TRUE(c.dev.programming());
  // Three are enough from Update-IR: Select-DR-Scan, Select-IR-Scan, reset.
  for (int i = 0; i < 3; ++i) c.clock(true);
  EXPECT_EQ(c.dev.state(), Tap::TEST_LOGIC_RESET);
  EXPECT_EQ(c.dev.instruction(), pld::INS_IDCODE);
  EXPECT_FALSE(c.dev.programming());
}

}  // namespace
}  // namespace qbx::sim
