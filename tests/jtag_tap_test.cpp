// TAP moves checked at the pins, and against a model of the IEEE 1149.1
// controller: every clocked move must end where it claims to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/pins.h"
#include "jtag/tap.h"
#include "jtag_trace.h"

namespace qbx {
namespace {

using test::JtagBench;

// The sixteen controller states.
enum Ieee : uint8_t {
  TLR, RTI, SELDR, CAPDR, SHDR, EX1DR, PDR, EX2DR, UPDR,
  SELIR, CAPIR, SHIR, EX1IR, PIR, EX2IR, UPIR
};
// next[state][tms]
constexpr Ieee kNext[16][2] = {
    {RTI, TLR},   {RTI, SELDR},  {CAPDR, SELIR}, {SHDR, EX1DR}, {SHDR, EX1DR}, {PDR, UPDR},
    {PDR, EX2DR}, {SHDR, UPDR},  {RTI, SELDR},   {CAPIR, TLR},  {SHIR, EX1IR}, {SHIR, EX1IR},
    {PIR, UPIR},  {PIR, EX2IR},  {SHIR, UPIR},   {RTI, SELDR},
};
constexpr Ieee kStable[6] = {TLR, RTI, PIR, PDR, SHIR, SHDR};

// TMS at each rising TCK edge of a trace.
std::string tms_at_edges(const std::string& trace) {
  std::string tms;
  int prev = 0;
  for (char c : trace) {
    if (c == 'r' || c == '?') continue;
    const int lvl = c <= '9' ? c - '0' : c - 'A' + 10;
    if ((lvl & PIN_TCK) && !(prev & PIN_TCK)) tms += (lvl & PIN_TMS) ? '1' : '0';
    prev = lvl;
  }
  return tms;
}

// Walks the model; also says whether Test-Logic-Reset was passed on the way.
Ieee walk(Ieee from, const std::string& tms, bool* passed_reset = nullptr) {
  Ieee s = from;
  for (char t : tms) {
    s = kNext[s][t == '1'];
    if (passed_reset && s == TLR) *passed_reset = true;
  }
  return s;
}

// The pin picture of a move that starts with every line low, at 1000 kHz:
// TMS set, one clock, per step; then TDI low and TMS low.
std::string move_trace(const std::string& tms) {
  std::string s;
  for (char t : tms) s += t == '1' ? "4C44" : "0800";
  if (!tms.empty()) s += std::string(1, tms.back() == '1' ? '4' : '0') + "0";
  return s;
}

struct MoveCase {
  TapState from, to;
  const char* tms;
};

// The twenty direct rows, then the composed moves for pairs without a row.
const MoveCase kRows[] = {
    {TAP_RESET, TAP_RESET, "111111"},     {TAP_RESET, TAP_IDLE, "0"},
    {TAP_RESET, TAP_DRPAUSE, "01010"},    {TAP_RESET, TAP_IRPAUSE, "011010"},
    {TAP_IDLE, TAP_RESET, "111"},         {TAP_IDLE, TAP_DRPAUSE, "1010"},
    {TAP_IDLE, TAP_IRPAUSE, "11010"},     {TAP_DRPAUSE, TAP_RESET, "11111"},
    {TAP_DRPAUSE, TAP_IDLE, "110"},       {TAP_DRPAUSE, TAP_IRPAUSE, "1111010"},
    {TAP_IRPAUSE, TAP_RESET, "11111"},    {TAP_IRPAUSE, TAP_IDLE, "110"},
    {TAP_IRPAUSE, TAP_DRPAUSE, "111010"}, {TAP_DRPAUSE, TAP_SHIFTDR, "10"},
    {TAP_IRPAUSE, TAP_SHIFTDR, "11100"},  {TAP_SHIFTDR, TAP_DRPAUSE, "10"},
    {TAP_SHIFTDR, TAP_IDLE, "110"},       {TAP_IRPAUSE, TAP_SHIFTIR, "10"},
    {TAP_SHIFTIR, TAP_IRPAUSE, "10"},     {TAP_SHIFTIR, TAP_IDLE, "110"},
};
const MoveCase kComposed[] = {
    {TAP_SHIFTDR, TAP_RESET, "10" "11111"},
    {TAP_SHIFTIR, TAP_RESET, "10" "11111"},
    {TAP_IDLE, TAP_SHIFTDR, "1010" "10"},
    {TAP_IDLE, TAP_SHIFTIR, "11010" "10"},
    {TAP_RESET, TAP_SHIFTDR, "01010" "10"},
    {TAP_RESET, TAP_SHIFTIR, "011010" "10"},
    {TAP_DRPAUSE, TAP_SHIFTIR, "1111010" "10"},
    {TAP_SHIFTDR, TAP_IRPAUSE, "10" "1111010"},
    {TAP_SHIFTIR, TAP_DRPAUSE, "10" "111010"},
    {TAP_SHIFTIR, TAP_SHIFTDR, "10" "11100"},
    {TAP_SHIFTDR, TAP_SHIFTIR, "10" "1111010" "10"},
};

void check_move(const MoveCase& c) {
  JtagBench b;
  b.ctx.interp.tap_current_state = c.from;
  EXPECT_EQ(tap_move(b.ctx, c.to), RC_PASS);
  const std::string trace = b.trace();
  EXPECT_EQ(trace, move_trace(c.tms));
  EXPECT_EQ(b.ctx.interp.tap_current_state, c.to);
  bool passed_reset = false;
  EXPECT_EQ(walk(kStable[c.from], tms_at_edges(trace), &passed_reset), kStable[c.to]);
  // Only a reset request may pass Test-Logic-Reset: it would wipe the
  // instruction the devices hold.
  if (c.to != TAP_RESET) {
    EXPECT_FALSE(passed_reset);
  }
}

TEST(TapMove, EveryTableRowClocksItsTmsPatternAndReachesItsState) {
  for (const MoveCase& c : kRows) {
    SCOPED_TRACE(testing::Message() << int(c.from) << "->" << int(c.to));
    check_move(c);
  }
}

TEST(TapMove, PairsWithoutARowTakeAComposedPathThatReallyGetsThere) {
  for (const MoveCase& c : kComposed) {
    SCOPED_TRACE(testing::Message() << int(c.from) << "->" << int(c.to));
    check_move(c);
  }
}

TEST(TapMove, EveryPairOfStatesEndsInTheRequestedState) {
  for (TapState from = 0; from <= TAP_SHIFTDR; ++from) {
    for (TapState to = 0; to <= TAP_SHIFTDR; ++to) {
      SCOPED_TRACE(testing::Message() << int(from) << "->" << int(to));
      JtagBench b;
      b.ctx.interp.tap_current_state = from;
      EXPECT_EQ(tap_move(b.ctx, to), RC_PASS);
      EXPECT_EQ(b.ctx.interp.tap_current_state, to);
      const std::string tms = tms_at_edges(b.trace());
      EXPECT_EQ(walk(kStable[from], tms), kStable[to]);
      if (from == to && to != TAP_RESET) {
        EXPECT_EQ(b.trace(), "");
      } else {
        EXPECT_EQ(b.trace().back(), '0');  // all lines low
      }
    }
  }
}

TEST(TapMove, SameStateOtherThanResetWritesNoPin) {
  for (TapState s = TAP_IDLE; s <= TAP_SHIFTDR; ++s) {
    JtagBench b;
    write_pin(b.ctx, PIN_TDI, 1);
    write_pin(b.ctx, PIN_TMS, 1);
    b.ports.log.clear();
    b.ctx.interp.tap_current_state = s;
    EXPECT_EQ(tap_move(b.ctx, s), RC_PASS);
    EXPECT_EQ(b.trace(), "") << int(s);
    EXPECT_EQ(b.ctx.pins.pin_shadow, PIN_TDI | PIN_TMS);  // levels kept
  }
}

TEST(TapMove, TargetAboveShiftDrIsAFileErrorAndClocksNothing) {
  for (TapState target : {TapState{6}, TapState{7}, TapState{0xFF}}) {
    JtagBench b;
    b.ctx.interp.tap_current_state = TAP_IDLE;
    EXPECT_EQ(tap_move(b.ctx, target), RC_FILE_ERROR);
    EXPECT_EQ(b.trace(), "");
    EXPECT_EQ(b.ctx.interp.tap_current_state, TAP_IDLE);
  }
}

TEST(TapMove, LastScanBitStaysOnTdiThroughTheFirstClock) {
  JtagBench b;
  write_pin(b.ctx, PIN_TDI, 1);
  b.ports.log.clear();
  b.ctx.interp.tap_current_state = TAP_SHIFTDR;
  tap_move(b.ctx, TAP_DRPAUSE);
  // TMS up with TDI high, clock; TMS down, clock (TDI still high); then low.
  EXPECT_EQ(b.trace(), "5D55" "1911" "0" "0");
}

TEST(TapRun, BeginFromResetClocksSixTimesWithTmsHigh) {
  JtagBench b;
  tap_run_begin(b.ctx);
  EXPECT_EQ(b.trace(), move_trace("111111"));
}

struct RunEndCase {
  TapState from;
  uint16_t delay_scale;
  std::string expected;
};

TEST(TapRun, EndResetsByTheRowOfTheRecordedStateThenWaitsOneScaledMs) {
  const RunEndCase cases[] = {
      {TAP_IDLE, 0, move_trace("111") + "d1;"},
      {TAP_IDLE, 100, move_trace("111") + "d2;"},
      {TAP_DRPAUSE, 250, move_trace("11111") + "d3;"},
      {TAP_IRPAUSE, 0, move_trace("11111") + "d1;"},
      {TAP_RESET, 0, move_trace("111111") + "d1;"},
  };
  for (const RunEndCase& c : cases) {
    JtagBench b;
    b.ctx.interp.tap_current_state = c.from;
    b.ctx.run.delay_scale = c.delay_scale;
    tap_run_end(b.ctx);
    EXPECT_EQ(b.trace(), c.expected) << int(c.from);
    EXPECT_EQ(b.ctx.interp.tap_current_state, TAP_RESET);
  }
}

}  // namespace
}  // namespace qbx
