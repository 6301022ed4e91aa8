#include "platform/port_access.h"

#include <bitset>
#include <cstring>
#include <memory>

#include "board/catalogue.h"

namespace qbx {
namespace {

constexpr uint16_t CONFIG_INDEX_PORT = 0x2E;  // and its data port 0x2F
constexpr uint16_t PCI_CONFIG_ADDRESS = 0xCF8;
constexpr uint16_t PCI_CONFIG_PORTS = 8;      // 32-bit address and data: 0xCF8-0xCFF

// Offsets from io_base of the GPIO configuration and data registers a
// board's bring-up and pin access reach.
struct BoardPorts {
  BoardCode code;
  uint16_t io_base;
  bool config_pair;  // enters the configuration port pair
  bool pci_config;   // opens and restores a chipset decode window
  std::vector<uint8_t> gpio_offsets;
};

const std::vector<uint8_t> LAYOUT1_OFFSETS = {0x2B, 0x2C, 0x2D, 0x2E, 0x4C};
const std::vector<uint8_t> LAYOUT2_OFFSETS = {0x0C, 0x0F};
const std::vector<uint8_t> LAYOUT3_OFFSETS = {0x39, 0x3A, 0x47, 0x48, 0x4D, 0x50};
const std::vector<uint8_t> LAYOUT4_OFFSETS = {0x33, 0x3B, 0x47, 0x48, 0x4D, 0x4E, 0x50};

const BoardPorts BOARD_PORTS[] = {
    {0x18, 0x0C00, false, false, LAYOUT1_OFFSETS}, {0xD0, 0x0C00, false, false, LAYOUT1_OFFSETS},
    {0xC0, 0x0C80, false, true, LAYOUT1_OFFSETS},  {0x20, 0x0C00, true, false, LAYOUT2_OFFSETS},
    {0x21, 0x0C00, true, false, LAYOUT2_OFFSETS},  {0x80, 0x0C00, true, false, LAYOUT2_OFFSETS},
    {0x28, 0x0C00, true, false, LAYOUT3_OFFSETS},  {0xF8, 0x0F80, true, false, LAYOUT3_OFFSETS},
    {0x03, 0x0C00, false, false, LAYOUT4_OFFSETS}, {0x07, 0x0C00, false, false, LAYOUT4_OFFSETS},
};

using PortSet = std::bitset<65536>;

void add_board(PortSet& set, BoardCode code) {
  for (const BoardPorts& b : BOARD_PORTS) {
    if (b.code != code) continue;
    if (b.config_pair) set.set(CONFIG_INDEX_PORT).set(CONFIG_INDEX_PORT + 1);
    if (b.pci_config)
      for (uint16_t i = 0; i < PCI_CONFIG_PORTS; ++i) set.set(PCI_CONFIG_ADDRESS + i);
    for (uint8_t off : b.gpio_offsets) set.set(b.io_base + off);
    return;
  }
}

std::vector<PortRange> ranges_of(const PortSet& set) {
  std::vector<PortRange> ranges;
  for (uint32_t port = 0; port < set.size(); ++port) {
    if (!set.test(port)) continue;
    uint32_t end = port;
    while (end + 1 < set.size() && set.test(end + 1)) ++end;
    ranges.push_back({static_cast<uint16_t>(port), static_cast<uint16_t>(end - port + 1)});
    port = end;
  }
  return ranges;
}

}  // namespace

std::vector<PortRange> board_port_ranges(BoardCode code, bool auto_mode) {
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
  for (const PortRange& r : board_port_ranges(code, auto_mode)) {
    int cause = request(r.first, r.count);
    if (cause == 0) continue;
    char ports[32];
    unsigned first = r.first, last = first + r.count - 1u;
    if (r.count == 1)
      std::snprintf(ports, sizeof ports, "port 0x%04X", first);
    else
      std::snprintf(ports, sizeof ports, "ports 0x%04X-0x%04X", first, last);
    std::fprintf(err, "Error: access to I/O %s refused (%s); run qbxplay as root on the board.\n",
                 ports, std::strerror(cause));
    std::fflush(err);
    return false;
  }
  return true;
}

}  // namespace qbx
