// SVF files for the simulated QPL devices, written from the device family
// table and the factory designs: updates that erase, program and verify one
// device of a board's chain, a hand-written style update of heron's PLD A
// (waits in seconds, partial rows, checks on the instruction captures), and
// long read-back files for timing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/factory.h"
#include "sim/pld_family.h"

namespace qbx::test {

inline const pld::BoardChain& svf_board_chain(const std::string& board) {
  for (const pld::BoardChain& c : pld::BOARD_CHAINS)
    if (board == c.board) return c;
  return pld::BOARD_CHAINS[0];
}

// Bytes as an SVF hex string: the last byte first, each byte's high nibble
// first, so that bit (i % 8) of byte (i / 8) is SVF bit i, shifted i-th.
inline std::string svf_hex(const uint8_t* bytes, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = n; i > 0; --i) {
    std::snprintf(b, sizeof b, "%02X", bytes[i - 1]);
    s += b;
  }
  return s;
}

inline std::string svf_word(uint32_t v, int bits = 32) {
  char b[16];
  std::snprintf(b, sizeof b, "%0*X", (bits + 3) / 4, static_cast<unsigned>(v));
  return b;
}

// Puts every device but dev into BYPASS around the scans: headers for the
// devices nearer TDO (shifted first), trailers for those nearer TDI.
inline std::string svf_select_device(const pld::BoardChain& c, int dev) {
  const int after = c.device_count - 1 - dev;  // devices between dev and TDO
  const int before = dev;                      // devices between TDI and dev
  std::string s;
  auto ir = [](int n) { return n == 0 ? std::string("0") : std::to_string(8 * n) + " TDI (" + std::string(2 * n, 'F') + ")"; };
  auto dr = [](int n) { return n == 0 ? std::string("0") : std::to_string(n) + " TDI (0)"; };
  s += "HIR " + ir(after) + ";\nTIR " + ir(before) + ";\n";
  s += "HDR " + dr(after) + ";\nTDR " + dr(before) + ";\n";
  return s;
}

// A new design's rows, as the example files name them: the factory
// generator run on the design's name.
inline std::vector<uint8_t> svf_design_rows(const char* design, const pld::DeviceType& t) {
  std::vector<uint8_t> rows(size_t{t.rows} * t.row_bytes);
  sim::factory_fill(design, 0, rows.data(), rows.size());
  return rows;
}

// Erases device dev of the board, programs the design's rows and USERCODE,
// leaves programming mode and verifies every row and the USERCODE. Waits are
// given as clocks in Run-Test/Idle with a margin over the device's times at
// two port accesses (2 us) per clock; program_clocks changes the clocks
// after each row and the USERCODE (vendor files run about 10,000).
// seconds_margin > 0 adds that many times the device's times in seconds to
// each wait (a margin, as vendor files leave one), and the erase gets a
// twelfth of its clocks: then only a board that counts the seconds as well
// gets the times it needs.
inline std::string svf_update(const std::string& board, int dev, const char* design, uint32_t usercode,
                              uint32_t program_clocks = pld::PROGRAM_WAIT_US, unsigned seconds_margin = 0) {
  const bool with_seconds = seconds_margin > 0;
  const pld::BoardChain& c = svf_board_chain(board);
  const pld::DeviceType& t = *c.devices[dev];
  const std::vector<uint8_t> rows = svf_design_rows(design, t);
  const unsigned row_bits = t.row_bytes * 8u;
  const std::string ff(t.row_bytes * 2u, 'F'), zeros(t.row_bytes * 2u, '0');
  auto ins = [](uint8_t code) { return "SIR 8 TDI (" + svf_word(code, 8) + ");\n"; };
  std::string s = "! Update of " + board + " device " + std::to_string(dev) + " (" + t.name + ") to " +
                  design + "\nTRST ABSENT;\nENDIR IDLE;\nENDDR IDLE;\nSTATE RESET;\nSTATE IDLE;\n";
  s += svf_select_device(c, dev);
  s += "! IDCODE\n" + ins(pld::INS_IDCODE);
  s += "SDR 32 TDI (00000000) TDO (" + svf_word(t.idcode) + ") MASK (FFFFFFFF);\n";
  s += "! programming mode, erase\n" + ins(pld::INS_ENABLE) + ins(pld::INS_ERASE);
  auto wait = [&](uint32_t clocks, uint32_t us) {
    return "RUNTEST " + std::to_string(clocks) + " TCK" +
           (with_seconds ? " " + std::to_string(seconds_margin * us) + "E-6 SEC" : "") + ";\n";
  };
  s += wait(with_seconds ? pld::ERASE_WAIT_US / 12 : pld::ERASE_WAIT_US, pld::ERASE_WAIT_US);
  s += "! rows from 0\n" + ins(pld::INS_ADDRESS) + "SDR 16 TDI (0000);\n" + ins(pld::INS_PROGRAM);
  for (unsigned r = 0; r < t.rows; ++r) {
    s += "SDR " + std::to_string(row_bits) + " TDI (" + svf_hex(&rows[size_t{r} * t.row_bytes], t.row_bytes) + ");\n";
    s += wait(program_clocks, pld::PROGRAM_WAIT_US);
  }
  s += "! USERCODE\n" + ins(pld::INS_PROGRAM_USERCODE) + "SDR 32 TDI (" + svf_word(usercode) + ");\n";
  s += wait(program_clocks, pld::PROGRAM_WAIT_US);
  s += "! verify\n" + ins(pld::INS_DISABLE) + ins(pld::INS_ADDRESS) + "SDR 16 TDI (0000);\n" + ins(pld::INS_READ);
  for (unsigned r = 0; r < t.rows; ++r)
    s += "SDR " + std::to_string(row_bits) + " TDI (" + zeros + ") TDO (" +
         svf_hex(&rows[size_t{r} * t.row_bytes], t.row_bytes) + ") MASK (" + ff + ");\n";
  s += ins(pld::INS_USERCODE) + "SDR 32 TDI (00000000) TDO (" + svf_word(usercode) + ") MASK (FFFFFFFF);\n";
  s += "STATE RESET;\n";
  return s;
}

// Every device of the board updated as a vendor's programming file does it:
// each row write followed by a RUNTEST of about 10,000 clocks, then the
// read-back with TDO (for egret about 210 kB of SVF; OpenOCD sends some
// megabytes of line changes without waiting for an answer). Without compare
// the masks are 0: every TDO bit is still read back, and any answer passes.
constexpr uint32_t VENDOR_RUNTEST_CLOCKS = 10003;
inline std::string svf_vendor_update(const std::string& board, bool compare = true) {
  const pld::BoardChain& c = svf_board_chain(board);
  std::string s;
  for (int dev = 0; dev < c.device_count; ++dev) {
    const std::string design = board + "-" + std::to_string(dev) + "-3.0";
    std::string part = svf_update(board, dev, design.c_str(), sim::factory_usercode(c.board, dev) ^ 0x300,
                                  VENDOR_RUNTEST_CLOCKS);
    if (dev > 0) part.erase(part.find("TRST ABSENT;\n"), 12);  // once per file for OpenOCD
    s += part;
  }
  if (!compare)
    for (size_t p = 0; (p = s.find(" MASK (F", p)) != std::string::npos;) {
      const size_t end = s.find(')', p);
      s.replace(p, end + 1 - p, " MASK (0)");
    }
  return s;
}

// Reads every row of every device of the board passes times and compares
// each with the factory design: a long file (passes * the chain's array
// bits) that changes nothing. Without compare the masks are 0: every TDO
// bit is still read back, and any answer passes.
inline std::string svf_read_back(const std::string& board, int passes, bool compare = true) {
  const pld::BoardChain& c = svf_board_chain(board);
  std::string s = "! Factory design read back " + std::to_string(passes) + " times\nTRST ABSENT;\n"
                  "ENDIR IDLE;\nENDDR IDLE;\nSTATE RESET;\n";
  for (int dev = 0; dev < c.device_count; ++dev) {
    const pld::DeviceType& t = *c.devices[dev];
    std::vector<uint8_t> rows(size_t{t.rows} * t.row_bytes);
    sim::factory_fill(c.board, dev, rows.data(), rows.size());
    const std::string ff = compare ? std::string(t.row_bytes * 2u, 'F') : "0";
    const std::string zeros(t.row_bytes * 2u, '0');
    s += svf_select_device(c, dev);
    for (int p = 0; p < passes; ++p) {
      s += "SIR 8 TDI (13);\nSDR 16 TDI (0000);\nSIR 8 TDI (15);\n";
      for (unsigned r = 0; r < t.rows; ++r)
        s += "SDR " + std::to_string(t.row_bytes * 8u) + " TDI (" + zeros + ") TDO (" +
             svf_hex(&rows[size_t{r} * t.row_bytes], t.row_bytes) + ") MASK (" + ff + ");\n";
    }
  }
  s += "STATE RESET;\n";
  return s;
}

// ---- PLD A of heron, as written by hand ----

constexpr int PLD_A_ROWS = 8;  // programmed; the other rows stay erased
constexpr uint32_t PLD_A_USERCODE = 0x5EC0DE01;

inline uint8_t row_byte(int row, int j) { return static_cast<uint8_t>(row * 37 + j * 11 + 5); }

// Erases, programs and verifies PLD A of heron (QPL-110, nearest TDI): PLD B
// (nearest TDO) is kept in BYPASS by a header, which is shifted first and so
// ends in the device nearest TDO.
// with_clocks: each wait also as TCK clocks that take at least as long on
// the simulated board (1 us per port access), for JTAG hosts whose waits
// the board cannot see (OpenOCD through qbxtool serve sleeps between
// commands).
inline std::string program_pld_a_svf(uint32_t erase_wait_us = pld::ERASE_WAIT_US, bool with_clocks = false) {
  const pld::DeviceType& t = pld::QPL110;
  auto ins = [](uint8_t code) { return svf_word(code, 8); };
  std::string s =
      "! Erase, program and verify PLD A (QPL-110) of the heron board\n"
      "TRST OFF;\nENDIR IDLE;\nENDDR IDLE;\nSTATE RESET;\nSTATE IDLE;\n"
      "HIR 8 TDI(FF);   ! PLD B: BYPASS\n"
      "HDR 1 TDI(0);    ! and its bypass bit\n";
  s += "SIR 8 TDI(" + ins(pld::INS_IDCODE) + ") TDO(01) MASK(03);\n";
  s += "SDR 32 TDI(00000000) TDO(" + svf_word(t.idcode) + ");\n";
  s += "SIR 8 TDI(" + ins(pld::INS_ENABLE) + ");\n";
  s += "SIR 8 TDI(" + ins(pld::INS_ERASE) + ") TDO(05) MASK(FF);   ! programming mode shows in the capture\n";
  s += "RUNTEST " + std::string(with_clocks ? "60000 TCK " : "") + std::to_string(erase_wait_us) + "E-6 SEC;\n";
  s += "SIR 8 TDI(" + ins(pld::INS_ADDRESS) + ");\nSDR 16 TDI(0000);\n";
  s += "SIR 8 TDI(" + ins(pld::INS_PROGRAM) + ");\n";
  for (int r = 0; r < PLD_A_ROWS; ++r) {
    std::vector<uint8_t> row(t.row_bytes);
    for (int j = 0; j < t.row_bytes; ++j) row[j] = row_byte(r, j);
    s += "SDR " + std::to_string(t.row_bytes * 8) + " TDI(" + svf_hex(row.data(), row.size()) + ");\nRUNTEST " +
         (with_clocks ? "3000 TCK " : "") + "2E-3 SEC;\n";
  }
  s += "SIR 8 TDI(" + ins(pld::INS_PROGRAM_USERCODE) + ");\nSDR 32 TDI(" + svf_word(PLD_A_USERCODE) + ");\nRUNTEST " +
       (with_clocks ? "3000 TCK " : "") + "2.0E-3 SEC;\n";
  // Verify: READ loads the row at the address and counts on.
  s += "SIR 8 TDI(" + ins(pld::INS_ADDRESS) + ");\nSDR 16 TDI(0000);\nSIR 8 TDI(" + ins(pld::INS_READ) + ");\n";
  for (int r = 0; r <= PLD_A_ROWS; ++r) {
    std::vector<uint8_t> row(t.row_bytes, 0xFF);
    if (r < PLD_A_ROWS)
      for (int j = 0; j < t.row_bytes; ++j) row[j] = row_byte(r, j);
    s += "SDR " + std::to_string(t.row_bytes * 8) + (r == 0 ? " TDI(0)" : "") + " TDO(" +
         svf_hex(row.data(), row.size()) + ");\n";
  }
  s += "SIR 8 TDI(" + ins(pld::INS_USERCODE) + ");\nSDR 32 TDI(0) TDO(" + svf_word(PLD_A_USERCODE) + ");\n";
  s += "SIR 8 TDI(" + ins(pld::INS_DISABLE) + ");\nHIR 0;\nHDR 0;\nSTATE RESET;\n";
  return s;
}

}  // namespace qbx::test
