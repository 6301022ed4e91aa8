// The hardware of one simulated board as its ports show it: the GPIO block
// that carries the JTAG lines, the chipset pieces that decide where that
// block answers (configuration port pair 0x2E/0x2F, PCI decode window), and
// the chain of QPL devices wired to the lines. Ports the board does not
// decode read 0xFF and ignore writes, like an open bus.
//
// GPIO block of layouts 1, 3 and 4: data ports at +0x4C, +0x4D, +0x4E and
// +0x50, and one configuration register per line (+0x2B + b for bit b of
// +0x4C, +0x33 + b for +0x4D, +0x3B + b for +0x4E, +0x47 + b for +0x50);
// bit 0 of a configuration register is 1 (reset) for an input, 0 for a
// driven line. Bits 5 to 7 of +0x50 would have their registers at +0x4C to
// +0x4E, where the data ports sit: those three lines are always inputs.
//
// GPIO block of layout 2: +0x0C bit 0 is an output latch (always driven,
// TCK); +0x0F carries TDI (bit 5), TDO (bit 6) and TMS (bit 7), and
// configuration register 0x37 gives its direction, 1 = driven (reset 0x00;
// bring-up writes 0xA0: bits 5 and 7 driven, bit 6 an input). Register 0x31
// bit 0 makes the block answer at 0x0C00.
//
// Layout 3: registers 0x60/0x61 of logical device 0x0A (high byte first)
// give the base at which the block's configuration registers (offsets below
// +0x4C) answer, 0x62/0x63 the base of its data ports (+0x4C and up); a base
// of 0 decodes nothing, which is the reset value. The chipset forwards only
// the board's own GPIO window to the super I/O (0x0C00-0x0C7F on kestrel,
// 0x0F80-0x0FFF on plover), so a block programmed elsewhere is never
// reached: kestrel's bring-up leaves a plover's chain silent and back.
//
// Osprey: the block answers at 0x0C80 only while register 0xE4 of PCI bus 0,
// device 0x1F, function 0 holds an enabled window (bit 0) whose base (bits
// 15..7) covers it; the register starts at 0x00000281.
//
// Lines the board leaves undriven: TMS and TDI float high, TCK low; a data
// port reads 1 on every input line except TDO, which reads the chain.
//
// The chain is the board's own devices, or another one attached in their
// place (sim/chain.h): it is told every change of TCK, TMS and TDI and asked
// for TDO only when the port that carries TDO is read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <memory>

#include "sim/chain.h"
#include "sim/pld.h"

namespace qbx::sim {

// Line levels at the chain's pins, for the waveform.
struct JtagLevels {
  bool tck, tms, tdi, tdo;
};

class BoardModel {
 public:
  // nickname must be one of the boards of pld::BOARD_CHAINS.
  explicit BoardModel(const std::string& nickname);
  BoardModel(const BoardModel&) = delete;  // the wires point into the model
  BoardModel& operator=(const BoardModel&) = delete;
  // The nickname names a simulated board.
  static bool known(const std::string& nickname);

  const std::string& name() const { return name_; }
  uint8_t in8(uint16_t port) {
    const int dp = remembered_data_port(port);
    return dp >= 0 ? read_data_port(ports_[dp], dp) : in8_decoded(port);
  }
  void out8(uint16_t port, uint8_t value, uint64_t now_us) {
    const int dp = remembered_data_port(port);
    if (dp < 0) return out8_decoded(port, value, now_us);
    // The lines move only when a latch changes.
    if (ports_[dp].latch == value) return;
    ports_[dp].latch = value;
    update_lines(now_us);
  }
  uint32_t in32(uint16_t port);
  void out32(uint16_t port, uint32_t value);

  JtagLevels levels() const;
  // The board's own devices (kept, and saved in the state file, also while
  // an external chain is attached).
  std::vector<Pld>& chain() { return plds_.devices; }
  const std::vector<Pld>& chain() const { return plds_.devices; }
  // Wires the GPIO block to another chain instead of the board's own
  // devices; it is told the current line levels at once.
  void attach_chain(std::unique_ptr<Chain> chain);
  bool chain_failed() const { return wires_->failed(); }
  // A wait of the board, passed to the chain the lines drive.
  void wait_ms(uint16_t ms) { wires_->wait_ms(ms); }
  // False with *reason when the attached chain failed during the run.
  bool finish_chain(std::string* reason) { return wires_->finish(reason); }

 private:
  enum class Decode : uint8_t { FIXED, PCI_WINDOW, CONFIG_ENABLE, DEVICE_BASES };
  struct GpioPort {
    uint16_t offset = 0;
    uint8_t latch = 0;
    uint8_t driven = 0;  // bit set = the line is driven from the latch
  };
  struct Wire {
    uint8_t port;  // index into ports_
    uint8_t bit;
  };

  bool block_offset(uint16_t port, uint16_t* offset) const;
  int remembered_data_port(uint16_t port) const {
    for (int i = 0; i < data_port_memo_count_; ++i)
      if (data_port_memo_[i].port == port) return data_port_memo_[i].index;
    return -1;
  }
  uint8_t in8_decoded(uint16_t port);
  void out8_decoded(uint16_t port, uint8_t value, uint64_t now_us);
  int decoded_data_port(uint16_t port);
  void decode_changed() { data_port_memo_count_ = 0; }
  int data_port_at(uint16_t offset) const;
  bool line_config_at(uint16_t offset, int* port, int* bit) const;
  uint8_t read_data_port(const GpioPort& p, int index);
  bool wire_level(const Wire& w, bool undriven) const;
  void update_lines(uint64_t now_us);

  bool config_port(uint16_t port) const;
  uint8_t config_read(uint16_t port) const;
  void config_write(uint16_t port, uint8_t value, uint64_t now_us);
  uint8_t* config_register(uint8_t index);

  std::string name_;
  int layout_ = 1;
  Decode decode_ = Decode::FIXED;
  uint16_t fixed_base_ = 0x0C00;  // layout 3: the forwarded GPIO window
  GpioPort ports_[4];
  int port_count_ = 4;
  Wire tdi_{}, tms_{}, tck_{}, tdo_{};
  // Ports found to reach a data port under the decode in force, so that the
  // JTAG loop's accesses skip the decode; emptied whenever the decode may
  // change.
  struct DataPortMemo {
    uint16_t port;
    int8_t index;
  };
  DataPortMemo data_port_memo_[4] = {};
  int data_port_memo_count_ = 0;
  JtagLevels driven_{};  // TCK, TMS, TDI as the chain was last told

  // Configuration port pair (layouts 2 and 3 only).
  bool config_present_ = false, config_open_ = false;
  uint8_t config_index_ = 0, logical_device_ = 0;
  uint8_t config_regs_[256] = {};  // layout 2: the chip's GPIO set-up
  uint8_t device_0a_regs_[256] = {};

  // PCI configuration mechanism 1 (osprey only).
  uint32_t pci_address_ = 0;
  uint32_t decode_window_ = 0x00000281;

  PldChain plds_;
  std::unique_ptr<Chain> external_;
  Chain* wires_ = &plds_;
};

}  // namespace qbx::sim
