// One simulated QPL device on a JTAG chain: its TAP controller, instruction
// register, data registers and programmable array (see sim/pld_family.h for
// what each instruction does). The board model feeds it TCK edges; time is
// the simulator's virtual clock in microseconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/pld_family.h"
#include "sim/tap.h"

namespace qbx::sim {

// A shift register of any length, shifted towards bit 0 (bit 0 leaves on
// TDO, TDI enters at the top). Kept as a ring so a shift costs the same for
// a 1-bit and a 1592-bit register.
class ShiftRegister {
 public:
  void resize(size_t bits);
  size_t size() const { return bits_.size(); }
  // Loads bit i from bit (i % 8) of bytes[i / 8].
  void load(const uint8_t* bytes, size_t byte_count);
  void load_word(uint32_t value);
  bool bit(size_t i) const { return bits_[(head_ + i) % bits_.size()] != 0; }
  // Shifts one bit in at the top; returns the bit that left bit 0.
  bool shift(bool in);
  void store(uint8_t* bytes, size_t byte_count) const;
  uint32_t word() const;

 private:
  std::vector<uint8_t> bits_ = std::vector<uint8_t>(1, 0);
  size_t head_ = 0;
};

class Pld {
 public:
  explicit Pld(const pld::DeviceType& type);

  void rising_edge(bool tms, bool tdi, uint64_t now_us);
  void falling_edge();
  // Level the device puts on its TDO: the register's bit 0 in Shift-IR and
  // Shift-DR, otherwise released (high through the pull-up).
  bool tdo() const { return driving_ ? tdo_ : true; }
  // At the end of a run: an operation whose wait is over completes even if
  // the controller never left Run-Test/Idle.
  void settle(uint64_t now_us);

  const pld::DeviceType& type() const { return *type_; }
  Tap state() const { return state_; }
  uint8_t instruction() const { return instruction_; }
  bool programming() const { return programming_; }
  uint16_t address() const { return address_; }

  std::vector<uint8_t> array;  // rows * row_bytes, row 0 first
  uint32_t usercode = 0xFFFFFFFF;

 private:
  enum class Pending : uint8_t { NONE, ERASE, PROGRAM, PROGRAM_USERCODE };

  void reset();
  void capture_dr();
  void update_dr();
  void update_ir();
  void select_dr_length();
  void finish_wait(uint64_t now_us);
  uint8_t* row(uint16_t r) { return array.data() + size_t{r} * type_->row_bytes; }

  const pld::DeviceType* type_;
  Tap state_ = Tap::TEST_LOGIC_RESET;
  uint8_t instruction_ = pld::INS_IDCODE;
  ShiftRegister ir_, dr_;
  bool tdo_ = true, driving_ = false;
  bool programming_ = false;
  uint16_t address_ = 0;
  std::vector<uint8_t> row_latch_;
  uint32_t usercode_latch_ = 0xFFFFFFFF;
  Pending pending_ = Pending::NONE;
  uint64_t idle_since_us_ = 0;
};

}  // namespace qbx::sim
