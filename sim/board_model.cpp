/*
 * Turns port accesses into JTAG line levels, and the chain's TDO back into port bits, for the
 * board chosen at construction. An access the memo cannot resolve goes to in8_decoded or
 * out8_decoded, which try the configuration pair first and then ask block_offset for a place in
 * the GPIO block. Writes end up in the latch and driven masks of ports_, from which update_lines
 * derives TCK, TMS and TDI. Code that alters decode state must call decode_changed, or remembered
 * ports keep answering at their old addresses.
 */
#include "sim/board_model.h"

#include <cstring>

#include "sim/factory.h"

namespace qbx::sim {

namespace {

constexpr uint16_t CONFIG_INDEX = 0x2E;
constexpr uint16_t CONFIG_DATA = 0x2F;
constexpr uint8_t CONFIG_ENTER = 0x55;
constexpr uint8_t CONFIG_LEAVE = 0xAA;
constexpr uint8_t REG_LOGICAL_DEVICE = 0x07;
constexpr uint8_t GPIO_DEVICE = 0x0A;
constexpr uint8_t REG_GPIO_ENABLE = 0x31;
constexpr uint8_t REG_GPIO_DIRECTION = 0x37;

constexpr uint16_t PCI_ADDRESS = 0xCF8;
constexpr uint16_t PCI_DATA = 0xCFC;
// Bus 0, device 0x1F, function 0, dword 0xE4, enabled.
constexpr uint32_t DECODE_WINDOW_ADDRESS = 0x80000000u | (0x1Fu << 11) | 0xE4u;
constexpr uint16_t WINDOW_SIZE = 0x80;
constexpr uint16_t OSPREY_BLOCK = 0x0C80;

constexpr uint16_t BLOCK_SPAN = 0x80;
constexpr uint16_t LINE_DATA_PORTS[4] = {0x4C, 0x4D, 0x4E, 0x50};
constexpr uint16_t LINE_CONFIG_FIRST[4] = {0x2B, 0x33, 0x3B, 0x47};
constexpr uint16_t LAYOUT2_TCK_PORT = 0x0C, LAYOUT2_DATA_PORT = 0x0F;

const pld::BoardChain* find_chain(const std::string& nickname) {
  for (const pld::BoardChain& c : pld::BOARD_CHAINS)
    if (nickname == c.board) return &c;
  return nullptr;
}

}  // namespace

bool BoardModel::known(const std::string& nickname) { return find_chain(nickname) != nullptr; }

BoardModel::BoardModel(const std::string& nickname) : name_(nickname) {
  const pld::BoardChain* c = find_chain(nickname);
  // An unknown nickname falls back to the first table entry. name_ is then taken from the entry in
  // use, so the layout tests below agree with the devices built here.
  if (!c) c = &pld::BOARD_CHAINS[0];
  name_ = c->board;
  for (int d = 0; d < c->device_count; ++d) {
    Pld dev(*c->devices[d]);
    // The index d feeds both the row seed and the USERCODE, so reordering a board's devices
    // changes their contents. The second device of the first board gets 0x5D000000 | 1 << 8 | 1 =
    // 0x5D000101.
    factory_fill(c->board, d, dev.array.data(), dev.array.size());
    dev.usercode = factory_usercode(c->board, d);
    plds_.devices.push_back(std::move(dev));
  }

  const bool l1 = name_ == "heron" || name_ == "falcon" || name_ == "osprey";
  const bool l2 = name_ == "finch" || name_ == "wren" || name_ == "raven";
  const bool l3 = name_ == "kestrel" || name_ == "plover";
  // A name in none of the three groups gets layout 4, which keeps the member defaults: fixed
  // decode at 0x0C00 and four data ports.
  layout_ = l1 ? 1 : l2 ? 2 : l3 ? 3 : 4;
  for (int i = 0; i < 4; ++i) ports_[i].offset = LINE_DATA_PORTS[i];
  switch (layout_) {
    case 1:
      decode_ = name_ == "osprey" ? Decode::PCI_WINDOW : Decode::FIXED;
      fixed_base_ = name_ == "osprey" ? OSPREY_BLOCK : 0x0C00;
      tdi_ = {0, 0}; tdo_ = {0, 1}; tms_ = {0, 2}; tck_ = {0, 3};
      break;
    case 2:
      decode_ = Decode::CONFIG_ENABLE;
      config_present_ = true;
      port_count_ = 2;
      // Port 0 starts driven with a zero latch, so TCK begins low. Port 1 starts as inputs, so TMS
      // and TDI float high until its direction is written.
      ports_[0] = {LAYOUT2_TCK_PORT, 0, 0x01};
      ports_[1] = {LAYOUT2_DATA_PORT, 0, 0x00};
      tck_ = {0, 0}; tdi_ = {1, 5}; tdo_ = {1, 6}; tms_ = {1, 7};
      break;
    case 3:
      decode_ = Decode::DEVICE_BASES;
      fixed_base_ = name_ == "plover" ? 0x0F80 : 0x0C00;
      config_present_ = true;
      tdi_ = {3, 0}; tdo_ = {3, 1}; tms_ = {1, 7}; tck_ = {1, 6};
      break;
    default:
      tdi_ = {1, 0}; tms_ = {3, 1}; tck_ = {2, 0}; tdo_ = {3, 0};
      break;
  }
}

// Where a port lands in the GPIO block, if the block answers there now.
bool BoardModel::block_offset(uint16_t port, uint16_t* offset) const {
  // The sum is computed as int, so a base near 0xFFFF cannot wrap. *offset may be filled even when
  // the access is rejected afterwards, so callers may use it only when block_offset returns true.
  auto within = [&](uint16_t base) {
    if (base == 0 || port < base || port >= base + BLOCK_SPAN) return false;
    *offset = static_cast<uint16_t>(port - base);
    return true;
  };
  switch (decode_) {
    case Decode::FIXED: return within(fixed_base_);
    case Decode::PCI_WINDOW: {
      // The reset value 0x281 opens 0x0280 to 0x02FF, which misses the block. After a write of
      // 0xC81 the window starts at 0x0C80, and port 0x0CCC lands at offset 0x4C.
      uint16_t window = static_cast<uint16_t>(decode_window_ & 0xFF80u);
      bool open = (decode_window_ & 1u) && port >= window && port < window + WINDOW_SIZE;
      return open && within(fixed_base_);
    }
    case Decode::CONFIG_ENABLE:
      return (config_regs_[REG_GPIO_ENABLE] & 1u) && within(0x0C00) &&
             (*offset == LAYOUT2_TCK_PORT || *offset == LAYOUT2_DATA_PORT);
    case Decode::DEVICE_BASES: {
      if (port < fixed_base_ || port >= fixed_base_ + BLOCK_SPAN) return false;
      uint16_t config_base = static_cast<uint16_t>(device_0a_regs_[0x60] << 8 | device_0a_regs_[0x61]);
      uint16_t data_base = static_cast<uint16_t>(device_0a_regs_[0x62] << 8 | device_0a_regs_[0x63]);
      // The data base is tried first; if its offset falls below 0x4C, the configuration base gets
      // its turn and overwrites *offset. With both bases equal, the two halves form one continuous
      // block.
      if (within(data_base) && *offset >= LINE_DATA_PORTS[0]) return true;
      return within(config_base) && *offset < LINE_DATA_PORTS[0];
    }
  }
  return false;
}

int BoardModel::data_port_at(uint16_t offset) const {
  for (int i = 0; i < port_count_; ++i)
    if (ports_[i].offset == offset) return i;
  return -1;
}

bool BoardModel::line_config_at(uint16_t offset, int* port, int* bit) const {
  // Data ports must be excluded first, because the last range runs from 0x47 to 0x4E and overlaps
  // three of them. Offset 0x2E gives port 0, bit 3.
  if (layout_ == 2 || data_port_at(offset) >= 0) return false;
  for (int i = 3; i >= 0; --i) {
    if (offset >= LINE_CONFIG_FIRST[i] && offset < LINE_CONFIG_FIRST[i] + 8) {
      *port = i;
      *bit = offset - LINE_CONFIG_FIRST[i];
      return true;
    }
  }
  return false;
}

uint8_t BoardModel::read_data_port(const GpioPort& p, int index) {
  uint8_t inputs = 0xFF;
  // The chain is asked only when TDO is an input of this port.
  const bool tdo_read = tdo_.port == index && !((p.driven >> tdo_.bit) & 1);
  if (tdo_read && !wires_->read_tdo()) inputs = static_cast<uint8_t>(inputs & ~(1u << tdo_.bit));
  // Driven bits read back the latch, the others the input levels. With driven 0xA0, latch 0x20 and
  // TDO low on bit 6, inputs is 0xBF and the result is 0x20 | 0x1F = 0x3F.
  return static_cast<uint8_t>((p.latch & p.driven) | (inputs & ~p.driven));
}

// The data port a port reaches under the decode in force, or -1;
// remembered for the next access (config ports never reach one).
int BoardModel::decoded_data_port(uint16_t port) {
  uint16_t off = 0;
  if (!block_offset(port, &off)) return -1;
  const int dp = data_port_at(off);
  // Four entries suffice, since each data port answers at a single address under one decode.
  if (dp >= 0 && data_port_memo_count_ < 4)
    data_port_memo_[data_port_memo_count_++] = {port, static_cast<int8_t>(dp)};
  return dp;
}

uint8_t BoardModel::in8_decoded(uint16_t port) {
  if (config_port(port)) return config_read(port);
  if (const int dp = decoded_data_port(port); dp >= 0) return read_data_port(ports_[dp], dp);
  uint16_t off = 0;
  if (!block_offset(port, &off)) return 0xFF;
  int p = 0, b = 0;
  if (line_config_at(off, &p, &b)) return (ports_[p].driven >> b) & 1 ? 0x00 : 0x01;
  return 0xFF;
}

void BoardModel::out8_decoded(uint16_t port, uint8_t value, uint64_t now_us) {
  if (config_port(port)) {
    config_write(port, value, now_us);
    return;
  }
  int dp = decoded_data_port(port);
  uint16_t off = 0;
  // For a data port the offset is not needed, so off stays 0 and only the configuration branch
  // below reads it.
  if (dp < 0 && !block_offset(port, &off)) return;
  int p = 0, b = 0;
  // The lines move only when a latch or a direction changes: a write of the
  // value a register already holds does nothing more.
  if (dp >= 0) {
    if (ports_[dp].latch == value) return;
    ports_[dp].latch = value;
  } else if (line_config_at(off, &p, &b)) {
    uint8_t m = static_cast<uint8_t>(1u << b);
    // Bit 0 set makes the line an input. Writing 0 at offset 0x2E sets bit 3 of port 0's mask, and
    // the line then takes its latch level, which may itself be an edge.
    const uint8_t driven = static_cast<uint8_t>((value & 1u) ? (ports_[p].driven & ~m) : (ports_[p].driven | m));
    if (driven == ports_[p].driven) return;
    ports_[p].driven = driven;
  } else {
    return;
  }
  update_lines(now_us);
}

uint32_t BoardModel::in32(uint16_t port) {
  if (name_ != "osprey") return 0xFFFFFFFF;
  if (port == PCI_ADDRESS) return pci_address_;
  if (port == PCI_DATA) return pci_address_ == DECODE_WINDOW_ADDRESS ? decode_window_ : 0xFFFFFFFF;
  return 0xFFFFFFFF;
}

void BoardModel::out32(uint16_t port, uint32_t value) {
  if (name_ != "osprey") return;
  decode_changed();
  if (port == PCI_ADDRESS) pci_address_ = value;
  if (port == PCI_DATA && pci_address_ == DECODE_WINDOW_ADDRESS) decode_window_ = value;
}

bool BoardModel::config_port(uint16_t port) const {
  return config_present_ && (port == CONFIG_INDEX || port == CONFIG_DATA);
}

// Gives the storage behind an index for writing; config_read repeats the same selection and must
// stay in step with it. Layout 2 has one flat register file and ignores the logical device.
uint8_t* BoardModel::config_register(uint8_t index) {
  if (layout_ == 2) return &config_regs_[index];
  if (index == REG_LOGICAL_DEVICE) return &logical_device_;
  if (index >= 0x30 && logical_device_ == GPIO_DEVICE) return &device_0a_regs_[index];
  return nullptr;  // registers of devices the simulation does not model
}

uint8_t BoardModel::config_read(uint16_t port) const {
  if (!config_open_) return 0xFF;
  if (port == CONFIG_INDEX) return config_index_;
  if (layout_ == 2) return config_regs_[config_index_];
  if (config_index_ == REG_LOGICAL_DEVICE) return logical_device_;
  if (config_index_ >= 0x30 && logical_device_ == GPIO_DEVICE) return device_0a_regs_[config_index_];
  return 0xFF;
}

void BoardModel::config_write(uint16_t port, uint8_t value, uint64_t now_us) {
  if (port == CONFIG_INDEX) {
    // While closed, only the enter key has an effect. While open, 0xAA closes the pair and so can
    // never be selected as an index, whereas 0x55 is an ordinary index.
    if (!config_open_) config_open_ = value == CONFIG_ENTER;
    else if (value == CONFIG_LEAVE) config_open_ = false;
    else config_index_ = value;
    return;
  }
  if (!config_open_) return;
  decode_changed();
  uint8_t* reg = config_register(config_index_);
  if (!reg) return;
  *reg = value;
  // The direction register is mirrored into the port mask, which is what wire_level and
  // read_data_port consult. The lines can move here although no latch changed.
  if (layout_ == 2 && config_index_ == REG_GPIO_DIRECTION) {
    ports_[1].driven = value;
    update_lines(now_us);
  }
}

bool BoardModel::wire_level(const Wire& w, bool undriven) const {
  const GpioPort& p = ports_[w.port];
  if (!((p.driven >> w.bit) & 1)) return undriven;
  return (p.latch >> w.bit) & 1;
}

JtagLevels BoardModel::levels() const {
  return {wire_level(tck_, false), wire_level(tms_, true), wire_level(tdi_, true), wires_->tdo_level()};
}

void BoardModel::attach_chain(std::unique_ptr<Chain> chain) {
  external_ = std::move(chain);
  // A null chain reconnects the board's own devices. wires_ has to be switched before levels() is
  // called, because levels() asks it for TDO.
  wires_ = external_ ? external_.get() : &plds_;
  driven_ = levels();
  wires_->drive(driven_.tck, driven_.tms, driven_.tdi, 0);
}

void BoardModel::update_lines(uint64_t now_us) {
  const bool tck = wire_level(tck_, false), tms = wire_level(tms_, true), tdi = wire_level(tdi_, true);
  // Writes that touch only other bits of a port stop here. Lines changed by one write reach the
  // chain in one call, so a rising TCK is seen together with the new TMS and TDI.
  if (tck == driven_.tck && tms == driven_.tms && tdi == driven_.tdi) return;
  driven_ = {tck, tms, tdi, false};
  wires_->drive(tck, tms, tdi, now_us);
}

}  // namespace qbx::sim
