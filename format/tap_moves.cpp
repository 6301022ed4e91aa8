/*
 * Looks up the TMS bits that take the chain from one state code to another. A direct move is one
 * table row; other moves join two or three rows end to end. Both kinds are packed by the same
 * helper into one word, first clock in bit 0.
 */
#include "format/tap_moves.h"

namespace qbxfmt {
namespace {

enum : uint8_t { RESET = 0, IDLE = 1, IRPAUSE = 2, DRPAUSE = 3, SHIFTIR = 4, SHIFTDR = 5 };

struct Row {
  uint8_t from;
  uint8_t to;
  uint8_t pattern;  // TMS of the first clock in bit 7
  uint8_t clocks;
};

// Searched in order; the first matching row wins.
constexpr Row ROWS[20] = {
    {RESET, RESET, 0xFC, 6},     {RESET, IDLE, 0x00, 1},
    {RESET, DRPAUSE, 0x50, 5},   {RESET, IRPAUSE, 0x68, 6},
    {IDLE, RESET, 0xE0, 3},      {IDLE, DRPAUSE, 0xA0, 4},
    {IDLE, IRPAUSE, 0xD0, 5},    {DRPAUSE, RESET, 0xF8, 5},
    {DRPAUSE, IDLE, 0xC0, 3},    {DRPAUSE, IRPAUSE, 0xF4, 7},
    {IRPAUSE, RESET, 0xF8, 5},   {IRPAUSE, IDLE, 0xC0, 3},
    {IRPAUSE, DRPAUSE, 0xE8, 6}, {DRPAUSE, SHIFTDR, 0x80, 2},
    {IRPAUSE, SHIFTDR, 0xE0, 5}, {SHIFTDR, DRPAUSE, 0x80, 2},
    {SHIFTDR, IDLE, 0xC0, 3},    {IRPAUSE, SHIFTIR, 0x80, 2},
    {SHIFTIR, IRPAUSE, 0x80, 2}, {SHIFTIR, IDLE, 0xC0, 3},
};

// Moves the rows do not hold, made of rows clocked one after the other.
struct Composed {
  uint8_t from;
  uint8_t to;
  uint8_t legs;
  // Indexes into ROWS, so reordering that table breaks these moves; entries past legs are padding.
  uint8_t rows[3];
};

constexpr Composed COMPOSED[] = {
    {RESET, SHIFTIR, 2, {3, 17, 0}},   {RESET, SHIFTDR, 2, {2, 13, 0}},
    {IDLE, SHIFTIR, 2, {6, 17, 0}},    {IDLE, SHIFTDR, 2, {5, 13, 0}},
    {DRPAUSE, SHIFTIR, 2, {9, 17, 0}}, {SHIFTDR, RESET, 2, {15, 7, 0}},
    {SHIFTDR, IRPAUSE, 2, {15, 9, 0}}, {SHIFTDR, SHIFTIR, 3, {15, 9, 17}},
    {SHIFTIR, RESET, 2, {18, 10, 0}},  {SHIFTIR, DRPAUSE, 2, {18, 12, 0}},
    {SHIFTIR, SHIFTDR, 2, {18, 14, 0}},
};

void append(TmsPath& path, const Row& row) {
  // Flips the bit order and continues at path.clocks, so legs join up: IDLE to DRPAUSE, 0xA0 over
  // 4 clocks, becomes tms 0x5.
  for (uint8_t k = 0; k < row.clocks; ++k, ++path.clocks)
    if ((row.pattern >> (7 - k)) & 1) path.tms |= 1u << path.clocks;
}

}  // namespace

TmsPath tap_move_path(uint8_t from, uint8_t to) {
  TmsPath path;
  // RESET to itself must go on to the table, which holds six high clocks for it.
  if (from == to && from != RESET) return path;
  for (const Row& row : ROWS) {
    if (row.from == from && row.to == to) {
      append(path, row);
      return path;
    }
  }
  for (const Composed& c : COMPOSED) {
    if (c.from != from || c.to != to) continue;
    // The longest, SHIFTDR to SHIFTIR, takes 2 + 7 + 2 = 11 clocks, well within the 32 bits of
    // tms.
    for (uint8_t i = 0; i < c.legs; ++i) append(path, ROWS[c.rows[i]]);
    break;
  }
  return path;
}

}  // namespace qbxfmt
