// Where the JTAG lines sit on a board's GPIO ports, one layout per kind of
// GPIO block: the port and bit of each line, the order in which a change is
// written, the port and bit TDO is read from, and the direction registers
// bring-up sets. Offsets count from the board's io_base.
#pragma once

#include <cstdint>

namespace qbx {

// One data port and the bit each driven line has in it (0: not in this port).
struct PinPort {
  uint8_t offset;
  uint8_t tdi, tms, tck;
};

struct RegisterWrite {
  uint8_t offset;
  uint8_t value;
};

struct PinLayout {
  // Every write_pin call writes its port, changed or not; otherwise a port
  // is written only when its byte changes.
  bool every_call;
  uint8_t port_count;
  PinPort ports[3];  // in the order a write_pin call writes them
  uint8_t tdo_offset;
  uint8_t tdo_bit;
  uint8_t setup_count;
  RegisterWrite setup[4];  // line directions, written at bring-up in this order
};

// Indexed by layout number; 0 is "no board": nothing is written and TDO
// reads 0.
inline constexpr PinLayout PIN_LAYOUTS[5] = {
    {false, 0, {}, 0, 0, 0, {}},
    // One data port carries all four lines; bit 1 (TDO) an input.
    {true, 1, {{0x4C, 0x01, 0x04, 0x08}}, 0x4C, 1,
     4, {{0x2B, 0x00}, {0x2C, 0x01}, {0x2D, 0x00}, {0x2E, 0x00}}},
    // An output latch for TCK; TDI, TDO and TMS share a port whose
    // directions the chipset sets.
    {false, 2, {{0x0C, 0, 0, 0x01}, {0x0F, 0x20, 0x80, 0}}, 0x0F, 6, 0, {}},
    {false, 2, {{0x50, 0x01, 0, 0}, {0x4D, 0, 0x80, 0x40}}, 0x50, 1,
     4, {{0x39, 0x00}, {0x3A, 0x00}, {0x47, 0x00}, {0x48, 0x01}}},
    {false, 3, {{0x4D, 0x01, 0, 0}, {0x50, 0, 0x02, 0}, {0x4E, 0, 0, 0x01}}, 0x50, 0,
     4, {{0x3B, 0x00}, {0x48, 0x00}, {0x33, 0x00}, {0x47, 0x01}}},
};

}  // namespace qbx
