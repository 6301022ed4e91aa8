#include "jtag/tap.h"

#include <string>

#include "board/pins.h"
#include "jtag/clock.h"
#include "jtag/counted.h"

namespace qbx {

namespace {

struct TapPath {
  TapState from;
  TapState to;
  uint8_t pattern;  // TMS of the first clock in bit 7
  uint8_t clocks;
};

// Searched in order; the first matching row wins.
constexpr TapPath tap_path_table[20] = {
    {TAP_RESET, TAP_RESET, 0xFC, 6},     {TAP_RESET, TAP_IDLE, 0x00, 1},
    {TAP_RESET, TAP_DRPAUSE, 0x50, 5},   {TAP_RESET, TAP_IRPAUSE, 0x68, 6},
    {TAP_IDLE, TAP_RESET, 0xE0, 3},      {TAP_IDLE, TAP_DRPAUSE, 0xA0, 4},
    {TAP_IDLE, TAP_IRPAUSE, 0xD0, 5},    {TAP_DRPAUSE, TAP_RESET, 0xF8, 5},
    {TAP_DRPAUSE, TAP_IDLE, 0xC0, 3},    {TAP_DRPAUSE, TAP_IRPAUSE, 0xF4, 7},
    {TAP_IRPAUSE, TAP_RESET, 0xF8, 5},   {TAP_IRPAUSE, TAP_IDLE, 0xC0, 3},
    {TAP_IRPAUSE, TAP_DRPAUSE, 0xE8, 6}, {TAP_DRPAUSE, TAP_SHIFTDR, 0x80, 2},
    {TAP_IRPAUSE, TAP_SHIFTDR, 0xE0, 5}, {TAP_SHIFTDR, TAP_DRPAUSE, 0x80, 2},
    {TAP_SHIFTDR, TAP_IDLE, 0xC0, 3},    {TAP_IRPAUSE, TAP_SHIFTIR, 0x80, 2},
    {TAP_SHIFTIR, TAP_IRPAUSE, 0x80, 2}, {TAP_SHIFTIR, TAP_IDLE, 0xC0, 3},
};

// Moves the table has no row for, made of rows that do exist (row numbers,
// clocked one after the other). Shift states are entered and left only
// through their pause state, so these are always valid walks of the chain.
struct ComposedPath {
  TapState from;
  TapState to;
  uint8_t legs;
  uint8_t rows[3];
};

constexpr ComposedPath composed_paths[] = {
    {TAP_RESET, TAP_SHIFTIR, 2, {3, 17, 0}},
    {TAP_RESET, TAP_SHIFTDR, 2, {2, 13, 0}},
    {TAP_IDLE, TAP_SHIFTIR, 2, {6, 17, 0}},
    {TAP_IDLE, TAP_SHIFTDR, 2, {5, 13, 0}},
    {TAP_DRPAUSE, TAP_SHIFTIR, 2, {9, 17, 0}},
    {TAP_SHIFTDR, TAP_RESET, 2, {15, 7, 0}},
    {TAP_SHIFTDR, TAP_IRPAUSE, 2, {15, 9, 0}},
    {TAP_SHIFTDR, TAP_SHIFTIR, 3, {15, 9, 17}},
    {TAP_SHIFTIR, TAP_RESET, 2, {18, 10, 0}},
    {TAP_SHIFTIR, TAP_DRPAUSE, 2, {18, 12, 0}},
    {TAP_SHIFTIR, TAP_SHIFTDR, 2, {18, 14, 0}},
};

void clock_row(Context& ctx, const TapPath& row) {
  for (uint8_t k = 0; k < row.clocks; ++k) {
    write_pin(ctx, PIN_TMS, (row.pattern >> (7 - k)) & 1);
    tck_pulse(ctx);
  }
}

// The rows of a move, clocked one after the other; then both lines low.
struct MoveRows {
  const TapPath* const* rows;
  uint8_t legs;
};

void clock_rows(Context& ctx, const void* arg) {
  const MoveRows& m = *static_cast<const MoveRows*>(arg);
  for (uint8_t i = 0; i < m.legs; ++i) clock_row(ctx, *m.rows[i]);
  // TDI keeps its level through the clocks: the first one shifts the last
  // bit of a scan. Only afterwards are both lines brought low.
  if (m.legs > 0) {
    write_pin(ctx, PIN_TDI, 0);
    write_pin(ctx, PIN_TMS, 0);
  }
}

// Tells the watcher of the play the TMS sequence about to be clocked.
void report_move(Context& ctx, TapState from, TapState to, const TapPath* const* rows, uint8_t legs) {
  uint32_t tms = 0;
  uint8_t n = 0;
  for (uint8_t i = 0; i < legs; ++i) {
    for (uint8_t k = 0; k < rows[i]->clocks; ++k, ++n) {
      if ((rows[i]->pattern >> (7 - k)) & 1) tms |= 1u << n;
    }
  }
  ctx.observer->move(play_view(ctx), from, to, tms, n);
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

  const TapPath* rows[3] = {};
  uint8_t legs = 0;
  for (const TapPath& row : tap_path_table) {
    if (row.from == from && row.to == target) {
      rows[legs++] = &row;
      break;
    }
  }
  if (legs == 0) {
    for (const ComposedPath& path : composed_paths) {
      if (path.from != from || path.to != target) continue;
      for (uint8_t i = 0; i < path.legs; ++i) rows[legs++] = &tap_path_table[path.rows[i]];
      break;
    }
  }
  if (ctx.observer) report_move(ctx, from, target, rows, legs);
  const MoveRows move{rows, legs};
  // A board that takes counts gets each kind of move counted.
  if (!(ctx.platform->counts_only() && count_work(ctx, static_cast<uint32_t>(from << 8 | target), clock_rows, &move))) {
    clock_rows(ctx, &move);
  }
  return RC_PASS;
}

void tap_run_begin(Context& ctx) { tap_move(ctx, TAP_RESET); }

void tap_run_end(Context& ctx) {
  tap_move(ctx, TAP_RESET);
  wait_time(ctx, 1000);
}

}  // namespace qbx
