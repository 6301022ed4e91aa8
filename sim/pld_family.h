// The QPL family: the small PLDs that sit on the simulated boards' JTAG
// chains. Both the simulator and the image generator build on this table, so
// it is the one place that says what a device answers.
//
// Every device has an 8-bit instruction register and these instructions:
//
//   code  name              data register     effect
//   0x01  IDCODE            32 bits           capture loads the IDCODE
//   0x03  USERCODE          32 bits           capture loads the USERCODE
//   0x10  ENABLE            1 bit (bypass)    Update-IR enters programming mode
//   0x11  DISABLE           1 bit (bypass)    Update-IR leaves programming mode
//   0x12  ERASE             1 bit (bypass)    in programming mode: after
//                                             ERASE_WAIT_US in Run-Test/Idle
//                                             every row reads 0xFF and the
//                                             USERCODE 0xFFFFFFFF
//   0x13  ADDRESS           16 bits           Update-DR sets the row address
//   0x14  PROGRAM           row_bytes * 8     Update-DR latches the row; in
//                                             programming mode, after
//                                             PROGRAM_WAIT_US in Run-Test/Idle
//                                             row &= latched data, address + 1
//   0x15  READ              row_bytes * 8     capture loads the row at the
//                                             address, then address + 1
//   0x16  PROGRAM_USERCODE  32 bits           Update-DR latches; in programming
//                                             mode, after PROGRAM_WAIT_US in
//                                             Run-Test/Idle USERCODE &= data
//   0xFF  BYPASS            1 bit             (any other code too)
//
// Timed operations: an operation armed at Update-IR (ERASE) or Update-DR
// (PROGRAM, PROGRAM_USERCODE) completes only if the TAP then goes to
// Run-Test/Idle and stays there for at least the operation's time before it
// leaves; otherwise nothing changes (an erased row stays erased). Time is the
// simulator's virtual clock: 1 us per port access plus every delay_ms; on a
// served board (qbxtool serve) the wall clock's time is added.
// Test-Logic-Reset selects IDCODE, leaves programming mode and drops an armed
// operation.
//
// Captures not listed above: ADDRESS loads the current address, PROGRAM the
// latched row (0xFF until the first Update-DR), PROGRAM_USERCODE the latched
// value, the 1-bit registers 0. The time in Run-Test/Idle counts from the
// rising TCK edge that enters it to the one that leaves it.
//
// Instruction register capture: 0x01, with bit 2 set in programming mode.
//
// Bit order: registers shift least significant bit first (register bit 0 is
// the first bit out on TDO; the last bit shifted in lands in the top bit).
// Row register bit i is bit (i % 8) of row byte (i / 8). Rows wrap: the
// address counts modulo the number of rows. Erased bytes are 0xFF.
//
// Chain order: TDI -> device 0 -> device 1 -> TDO. In a scan of the whole
// chain the first bits shifted in end up in the device nearest TDO.
#pragma once

#include <cstdint>

namespace qbx::pld {

constexpr uint8_t IR_BITS = 8;
constexpr uint8_t INS_IDCODE = 0x01;
constexpr uint8_t INS_USERCODE = 0x03;
constexpr uint8_t INS_ENABLE = 0x10;
constexpr uint8_t INS_DISABLE = 0x11;
constexpr uint8_t INS_ERASE = 0x12;
constexpr uint8_t INS_ADDRESS = 0x13;
constexpr uint8_t INS_PROGRAM = 0x14;
constexpr uint8_t INS_READ = 0x15;
constexpr uint8_t INS_PROGRAM_USERCODE = 0x16;
constexpr uint8_t INS_BYPASS = 0xFF;
constexpr uint8_t IR_CAPTURE = 0x01;
constexpr uint8_t IR_CAPTURE_PROGRAMMING = 0x04;

constexpr uint32_t ERASE_WAIT_US = 50000;
constexpr uint32_t PROGRAM_WAIT_US = 2000;

// IDCODE form: version (4) | part (16) | manufacturer (11) | 1.
constexpr uint16_t MANUFACTURER_ID = 0x2A5;
constexpr uint32_t make_idcode(uint8_t version, uint16_t part) {
  return (uint32_t{version} << 28) | (uint32_t{part} << 12) | (uint32_t{MANUFACTURER_ID} << 1) | 1u;
}

struct DeviceType {
  const char* name;
  uint32_t idcode;
  uint16_t row_bytes;
  uint16_t rows;
};

constexpr DeviceType QPL110{"QPL-110", make_idcode(1, 0x0110), 22, 128};
constexpr DeviceType QPL240{"QPL-240", make_idcode(1, 0x0240), 64, 96};
constexpr DeviceType QPL480{"QPL-480", make_idcode(2, 0x0480), 199, 96};

// The chain of each board (by nickname), device 0 first.
struct BoardChain {
  const char* board;
  int image;  // built-in identification image number
  const DeviceType* devices[2];
  int device_count;
};

constexpr BoardChain BOARD_CHAINS[] = {
    {"heron", 4, {&QPL110, &QPL240}, 2},   {"falcon", 5, {&QPL240, nullptr}, 1},
    {"osprey", 6, {&QPL110, nullptr}, 1},  {"finch", 3, {&QPL110, &QPL110}, 2},
    {"wren", 3, {&QPL110, &QPL110}, 2},    {"raven", 2, {&QPL240, &QPL110}, 2},
    {"kestrel", 2, {&QPL240, &QPL110}, 2}, {"plover", 2, {&QPL240, &QPL110}, 2},
    {"egret", 1, {&QPL480, &QPL240}, 2},   {"robin", 1, {&QPL480, &QPL240}, 2},
};

}  // namespace qbx::pld
