// The JTAG chain of a board as the generated programs see it: which bits of
// an IR or DR scan reach which device, with the devices not addressed in
// BYPASS. Device 0 is the one nearest TDI; the first bits of a scan end up
// in the device nearest TDO, and every register shifts bit 0 first.
#pragma once

#include <cstdint>
#include <vector>

#include "format/qbx_writer.h"
#include "sim/pld_family.h"

namespace qbxgen {
using namespace qbxfmt;

struct Chain {
  std::vector<const qbx::pld::DeviceType*> devices;
};

// The chain of a board nickname from the family table; empty when unknown.
Chain board_chain(const char* board);

using RegBits = std::vector<bool>;  // register bits, bit 0 first

RegBits value_bits(uint32_t value, int bits);
// Row register bit i is bit i % 8 of row byte i / 8.
RegBits row_bits(const uint8_t* row, int row_bytes);

// IR scan bits: ins into device dev, BYPASS into the others (dev < 0: ins
// into every device).
Bits ir_scan(const Chain& chain, int dev, uint8_t ins);
uint16_t ir_scan_bits(const Chain& chain);

// DR scan bits: reg in device dev, the bypass bits of the others 0.
Bits dr_scan(const Chain& chain, int dev, const RegBits& reg);
// Ones over dev's register, zeros over the bypass bits.
Bits dr_mask(const Chain& chain, int dev, size_t reg_bits);
// Every device's own register of the given bits (IDCODE, USERCODE).
Bits dr_scan_all(const std::vector<RegBits>& regs);

// The chain check: a DR scan of every device's IDCODE followed by a marker
// that was shifted in first, so a longer or shorter chain fails too.
struct ChainCheck {
  uint16_t bits;
  Bits tdi, tdo;
};
ChainCheck idcode_chain_check(const Chain& chain);

}  // namespace qbxgen
