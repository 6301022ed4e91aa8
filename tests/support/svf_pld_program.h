// An SVF file written for the simulated QPL devices: erases, programs and
// verifies PLD A (QPL-110, nearest TDI) of the heron board, PLD B kept in
// BYPASS by headers. Shared by the tests that play it with qbxplay and with
// OpenOCD.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/pld_family.h"

namespace qbx::test {

constexpr int PLD_A_ROWS = 8;  // programmed; the other rows stay erased
constexpr uint32_t PLD_A_USERCODE = 0x5EC0DE01;

inline uint8_t row_byte(int row, int j) { return static_cast<uint8_t>(row * 37 + j * 11 + 5); }

// Hex of bytes b[n-1] .. b[0]: byte 0 is shifted first, bit 0 first.
inline std::string hex_of(const std::vector<uint8_t>& b) {
  std::string s;
  char d[3];
  for (size_t i = b.size(); i-- > 0;) {
    std::snprintf(d, sizeof d, "%02X", b[i]);
    s += d;
  }
  return s;
}

inline std::string hex8(uint32_t v) {
  char d[9];
  std::snprintf(d, sizeof d, "%08X", static_cast<unsigned>(v));
  return d;
}

inline std::string ins(uint8_t code) {
  char d[3];
  std::snprintf(d, sizeof d, "%02X", code);
  return d;
}

// PLD A of heron (QPL-110, nearest TDI): PLD B (nearest TDO) is kept in
// BYPASS by a header, which is shifted first and so ends in the device
// nearest TDO.
// with_clocks: each wait also as TCK clocks that take at least as long on
// the simulated board (1 us per port access), for JTAG hosts whose waits
// the board cannot see (OpenOCD through qbxtool serve sleeps between
// commands).
inline std::string program_pld_a_svf(uint32_t erase_wait_us = pld::ERASE_WAIT_US, bool with_clocks = false) {
  const pld::DeviceType& t = pld::QPL110;
  std::string s =
      "! Erase, program and verify PLD A (QPL-110) of the heron board\n"
      "TRST OFF;\nENDIR IDLE;\nENDDR IDLE;\nSTATE RESET;\nSTATE IDLE;\n"
      "HIR 8 TDI(FF);   ! PLD B: BYPASS\n"
      "HDR 1 TDI(0);    ! and its bypass bit\n";
  s += "SIR 8 TDI(" + ins(pld::INS_IDCODE) + ") TDO(01) MASK(03);\n";
  s += "SDR 32 TDI(00000000) TDO(" + hex8(t.idcode) + ");\n";
  s += "SIR 8 TDI(" + ins(pld::INS_ENABLE) + ");\n";
  s += "SIR 8 TDI(" + ins(pld::INS_ERASE) + ") TDO(05) MASK(FF);   ! programming mode shows in the capture\n";
  s += "RUNTEST " + std::string(with_clocks ? "60000 TCK " : "") + std::to_string(erase_wait_us) + "E-6 SEC;\n";
  s += "SIR 8 TDI(" + ins(pld::INS_ADDRESS) + ");\nSDR 16 TDI(0000);\n";
  s += "SIR 8 TDI(" + ins(pld::INS_PROGRAM) + ");\n";
  for (int r = 0; r < PLD_A_ROWS; ++r) {
    std::vector<uint8_t> row(t.row_bytes);
    for (int j = 0; j < t.row_bytes; ++j) row[j] = row_byte(r, j);
    s += "SDR " + std::to_string(t.row_bytes * 8) + " TDI(" + hex_of(row) + ");\nRUNTEST " +
         (with_clocks ? "3000 TCK " : "") + "2E-3 SEC;\n";
  }
  s += "SIR 8 TDI(" + ins(pld::INS_PROGRAM_USERCODE) + ");\nSDR 32 TDI(" + hex8(PLD_A_USERCODE) + ");\nRUNTEST " +
       (with_clocks ? "3000 TCK " : "") + "2.0E-3 SEC;\n";
  // Verify: READ loads the row at the address and counts on.
  s += "SIR 8 TDI(" + ins(pld::INS_ADDRESS) + ");\nSDR 16 TDI(0000);\nSIR 8 TDI(" + ins(pld::INS_READ) + ");\n";
  for (int r = 0; r <= PLD_A_ROWS; ++r) {
    std::vector<uint8_t> row(t.row_bytes, 0xFF);
    if (r < PLD_A_ROWS)
      for (int j = 0; j < t.row_bytes; ++j) row[j] = row_byte(r, j);
    s += "SDR " + std::to_string(t.row_bytes * 8) + (r == 0 ? " TDI(0)" : "") + " TDO(" + hex_of(row) + ");\n";
  }
  s += "SIR 8 TDI(" + ins(pld::INS_USERCODE) + ");\nSDR 32 TDI(0) TDO(" + hex8(PLD_A_USERCODE) + ");\n";
  s += "SIR 8 TDI(" + ins(pld::INS_DISABLE) + ");\nHIR 0;\nHDR 0;\nSTATE RESET;\n";
  return s;
}

}  // namespace qbx::test
