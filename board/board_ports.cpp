/*
 * Marks each port a board's catalogue row and pin layout lead to in a set with one bit per I/O
 * port, then reads the set back as ranges for the permission request. Ports that several boards
 * share merge there, so ranges never overlap.
 */
#include "board/board_ports.h"

#include <bitset>
#include <memory>

#include "board/catalogue.h"

namespace qbx {
namespace {

constexpr uint16_t CONFIG_INDEX_PORT = 0x2E;  // and its data port 0x2F
constexpr uint16_t PCI_CONFIG_ADDRESS = 0xCF8;
constexpr uint16_t PCI_CONFIG_PORTS = 8;      // 32-bit address and data: 0xCF8-0xCFF

using PortSet = std::bitset<65536>;

void add_board(PortSet& set, BoardCode code) {
  const BoardEntry* row = board_row(code);
  if (!row) return;
  switch (row->chipset) {
    case Chipset::FIXED: break;
    case Chipset::PCI_WINDOW:
      for (uint16_t i = 0; i < PCI_CONFIG_PORTS; ++i) set.set(PCI_CONFIG_ADDRESS + i);
      break;
    case Chipset::CONFIG_ENABLE:
    case Chipset::DEVICE_BASES:
      set.set(CONFIG_INDEX_PORT).set(CONFIG_INDEX_PORT + 1);
      break;
  }
  const PinLayout& lay = PIN_LAYOUTS[row->layout];
  for (uint8_t i = 0; i < lay.setup_count; ++i) set.set(row->io_base + lay.setup[i].offset);
  for (uint8_t i = 0; i < lay.port_count; ++i) set.set(row->io_base + lay.ports[i].offset);
  set.set(row->io_base + lay.tdo_offset);
}

// Heron (base 0x0C00, layout 1) marks 0x0C2B to 0x0C2E and 0x0C4C, which come out as {0x0C2B, 4}
// and {0x0C4C, 1}.
PortRanges ranges_of(const PortSet& set) {
  PortRanges ranges;
  // The counter is wider than a port: 16 bits would wrap to 0 before 65536 and never end the loop.
  for (uint32_t port = 0; port < set.size(); ++port) {
    if (!set.test(port)) continue;
    uint32_t end = port;
    while (end + 1 < set.size() && set.test(end + 1)) ++end;
    ranges.push_back({static_cast<uint16_t>(port), static_cast<uint16_t>(end - port + 1)});
    // Port end + 1 is clear or past the set, so the loop's increment may skip it.
    port = end;
  }
  return ranges;
}

}  // namespace

PortRanges board_port_ranges(BoardCode code, bool auto_mode) {
  auto set = std::make_unique<PortSet>();  // 8 KiB: off the stack
  add_board(*set, code);
  if (auto_mode)
    for (uint8_t entry : auto_board_list) {
      if (entry == AUTO_LIST_END) break;
      add_board(*set, entry);
    }
  return ranges_of(*set);
}

bool request_board_ports(BoardCode code, bool auto_mode, const PortPermissionRequest& request,
                         std::FILE* err) {
  return request_port_ranges(board_port_ranges(code, auto_mode), request, err);
}

}  // namespace qbx
