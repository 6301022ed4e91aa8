/*
 * Builds the bit strings that scan a board's device chain. Each scan starts as one register per
 * device, indexed from the TDI end, and to_scan joins them last device first, so callers never
 * reverse anything themselves. IR scans give each device IR_BITS bits; in DR scans a device not
 * addressed takes a single bypass bit.
 */
#include "qbxgen/chain.h"

#include <cstring>

namespace qbxgen {
namespace {

// Concatenates per-device register bits into scan order: the device nearest
// TDO first.
Bits to_scan(const std::vector<RegBits>& regs) {
  std::vector<bool> bits;
  // With registers {1,0} and {1} the scan is 1,1,0: device 1's bit, then device 0's. Testing i
  // before the decrement keeps the unsigned index from wrapping when the list is empty.
  for (size_t i = regs.size(); i-- > 0;) bits.insert(bits.end(), regs[i].begin(), regs[i].end());
  return pack_bits(bits);
}

}  // namespace

Chain board_chain(const char* board) {
  Chain c;
  for (const qbx::pld::BoardChain& b : qbx::pld::BOARD_CHAINS) {
    if (std::strcmp(b.board, board) != 0) continue;
    for (int i = 0; i < b.device_count; ++i) c.devices.push_back(b.devices[i]);
  }
  return c;
}

// bits must not exceed 32, as a longer shift of value is undefined.
RegBits value_bits(uint32_t value, int bits) {
  RegBits r;
  for (int i = 0; i < bits; ++i) r.push_back((value >> i) & 1);
  return r;
}

RegBits row_bits(const uint8_t* row, int row_bytes) {
  RegBits r;
  for (int i = 0; i < row_bytes * 8; ++i) r.push_back((row[i / 8] >> (i % 8)) & 1);
  return r;
}

Bits ir_scan(const Chain& chain, int dev, uint8_t ins) {
  std::vector<RegBits> regs;
  for (size_t i = 0; i < chain.devices.size(); ++i) {
    bool chosen = dev < 0 || static_cast<int>(i) == dev;
    regs.push_back(value_bits(chosen ? ins : qbx::pld::INS_BYPASS, qbx::pld::IR_BITS));
  }
  return to_scan(regs);
}

uint16_t ir_scan_bits(const Chain& chain) {
  return static_cast<uint16_t>(chain.devices.size() * qbx::pld::IR_BITS);
}

Bits dr_scan(const Chain& chain, int dev, const RegBits& reg) {
  std::vector<RegBits> regs;
  for (size_t i = 0; i < chain.devices.size(); ++i) {
    regs.push_back(static_cast<int>(i) == dev ? reg : RegBits{false});
  }
  return to_scan(regs);
}

Bits dr_mask(const Chain& chain, int dev, size_t reg_bits) {
  std::vector<RegBits> regs;
  for (size_t i = 0; i < chain.devices.size(); ++i) {
    // Parentheses give reg_bits ones; the braces give one element, the bypass bit.
    regs.push_back(static_cast<int>(i) == dev ? RegBits(reg_bits, true) : RegBits{false});
  }
  return to_scan(regs);
}

Bits dr_scan_all(const std::vector<RegBits>& regs) {
  return to_scan(regs);
}

ChainCheck idcode_chain_check(const Chain& chain) {
  // Not an IDCODE: those always end in bit 0 = 1.
  constexpr uint32_t MARKER = 0x5AA5C33C;
  std::vector<RegBits> ids;
  for (const auto* d : chain.devices) ids.push_back(value_bits(d->idcode, 32));
  const size_t id_bits = 32 * chain.devices.size();
  RegBits tdi = value_bits(MARKER, 32), tdo;
  // Zeros follow the marker to push it through. With two devices the scan is 96 bits: 64 of
  // IDCODEs come out, then the marker.
  tdi.resize(id_bits + 32, false);
  for (size_t i = ids.size(); i-- > 0;) tdo.insert(tdo.end(), ids[i].begin(), ids[i].end());
  RegBits marker = value_bits(MARKER, 32);
  tdo.insert(tdo.end(), marker.begin(), marker.end());
  return {static_cast<uint16_t>(id_bits + 32), pack_bits(tdi), pack_bits(tdo)};
}

}  // namespace qbxgen
