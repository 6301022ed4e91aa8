/*
 * Models one device of the chain: its TAP state, shift registers, row array and the timed erase
 * and program operations. Rising edges capture, shift and move the state; falling edges present
 * the next TDO bit and carry out updates. An update may arm an operation in pending_, which takes
 * effect only after a long enough stay in Run-Test/Idle. The current instruction decides which
 * data register a scan reaches.
 */
#include "sim/pld.h"

#include <algorithm>

namespace qbx::sim {

void ShiftRegister::resize(size_t bits) {
  // At least one bit is kept, because shift() indexes at head_ and takes a remainder by the size.
  bits_.assign(bits == 0 ? 1 : bits, 0);
  head_ = 0;
}

void ShiftRegister::load(const uint8_t* bytes, size_t byte_count) {
  head_ = 0;
  for (size_t i = 0; i < bits_.size(); ++i)
    bits_[i] = (i / 8 < byte_count) ? ((bytes[i / 8] >> (i % 8)) & 1) : 0;
}

void ShiftRegister::load_word(uint32_t value) {
  uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                  static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  load(b, 4);
}

// The bit leaving at head_ is replaced by the incoming one and head_ moves on, so the new bit
// becomes the last to leave and nothing is copied.
bool ShiftRegister::shift(bool in) {
  bool out = bits_[head_] != 0;
  bits_[head_] = in ? 1 : 0;
  head_ = (head_ + 1) % bits_.size();
  return out;
}

void ShiftRegister::store(uint8_t* bytes, size_t byte_count) const {
  // Clearing first gives zeros beyond the register's length, so word() on a 16-bit register has an
  // empty upper half.
  std::fill(bytes, bytes + byte_count, 0);
  for (size_t i = 0; i < bits_.size() && i / 8 < byte_count; ++i)
    if (bit(i)) bytes[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
}

uint32_t ShiftRegister::word() const {
  uint8_t b[4];
  store(b, 4);
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

Pld::Pld(const pld::DeviceType& type)
    : array(size_t{type.rows} * type.row_bytes, 0xFF), type_(&type),
      row_latch_(type.row_bytes, 0xFF) {
  ir_.resize(pld::IR_BITS);
  reset();
}

// The address, the latches and the array survive a reset. A data scan straight afterwards reads
// the IDCODE.
void Pld::reset() {
  instruction_ = pld::INS_IDCODE;
  programming_ = false;
  pending_ = Pending::NONE;
  select_dr_length();
}

void Pld::select_dr_length() {
  switch (instruction_) {
    case pld::INS_IDCODE:
    case pld::INS_USERCODE:
    case pld::INS_PROGRAM_USERCODE: dr_.resize(32); break;
    case pld::INS_ADDRESS: dr_.resize(16); break;
    case pld::INS_PROGRAM:
    case pld::INS_READ: dr_.resize(size_t{type_->row_bytes} * 8); break;
    default: dr_.resize(1); break;  // BYPASS and every code without a register
  }
}

void Pld::capture_dr() {
  switch (instruction_) {
    case pld::INS_IDCODE: dr_.load_word(type_->idcode); break;
    case pld::INS_USERCODE: dr_.load_word(usercode); break;
    case pld::INS_PROGRAM_USERCODE: dr_.load_word(usercode_latch_); break;
    case pld::INS_ADDRESS: dr_.load_word(address_); break;
    case pld::INS_PROGRAM: dr_.load(row_latch_.data(), row_latch_.size()); break;
    case pld::INS_READ:
      dr_.load(row(address_), type_->row_bytes);
      // The address advances at capture, so repeated scans read successive rows without a new
      // address and wrap from the last row to row 0.
      address_ = static_cast<uint16_t>((address_ + 1) % type_->rows);
      break;
    default: dr_.load_word(0); break;
  }
}

void Pld::update_dr() {
  switch (instruction_) {
    case pld::INS_ADDRESS: address_ = static_cast<uint16_t>(dr_.word() % type_->rows); break;
    case pld::INS_PROGRAM:
      dr_.store(row_latch_.data(), row_latch_.size());
      // The row latch is loaded in any case, but without programming mode nothing is armed and the
      // array stays as it is.
      if (programming_) pending_ = Pending::PROGRAM;
      break;
    case pld::INS_PROGRAM_USERCODE:
      usercode_latch_ = dr_.word();
      if (programming_) pending_ = Pending::PROGRAM_USERCODE;
      break;
    default: break;
  }
}

void Pld::update_ir() {
  instruction_ = static_cast<uint8_t>(ir_.word());
  if (instruction_ == pld::INS_ENABLE) programming_ = true;
  if (instruction_ == pld::INS_DISABLE) programming_ = false;
  if (instruction_ == pld::INS_ERASE && programming_) pending_ = Pending::ERASE;
  select_dr_length();
}

// Leaving Run-Test/Idle: the armed operation completes only if it had its
// full time there.
void Pld::finish_wait(uint64_t now_us) {
  if (pending_ == Pending::NONE) return;
  uint64_t need = pending_ == Pending::ERASE ? pld::ERASE_WAIT_US : pld::PROGRAM_WAIT_US;
  // A stay of exactly the required time counts. A shorter one drops the operation, leaving the
  // array, USERCODE and address unchanged.
  if (now_us - idle_since_us_ >= need) {
    switch (pending_) {
      case Pending::ERASE:
        std::fill(array.begin(), array.end(), 0xFF);
        usercode = 0xFFFFFFFF;
        break;
      case Pending::PROGRAM: {
        uint8_t* r = row(address_);
        // Programming can only clear bits: 0xF0 programmed with 0x3C becomes 0x30. Setting them
        // again takes an erase.
        for (size_t i = 0; i < row_latch_.size(); ++i) r[i] &= row_latch_[i];
        address_ = static_cast<uint16_t>((address_ + 1) % type_->rows);
        break;
      }
      case Pending::PROGRAM_USERCODE: usercode &= usercode_latch_; break;
      case Pending::NONE: break;
    }
  }
  pending_ = Pending::NONE;
}

// Completes or drops a pending operation without a clock edge. Called too early it cancels the
// operation, since finish_wait clears pending_ either way.
void Pld::settle(uint64_t now_us) {
  if (state_ == Tap::RUN_TEST_IDLE) finish_wait(now_us);
}

void Pld::rising_edge(bool tms, bool tdi, uint64_t now_us) {
  // The work belongs to the state before this edge, so the edge that leaves a shift state with TMS
  // high still shifts a bit.
  switch (state_) {
    case Tap::CAPTURE_DR: capture_dr(); break;
    case Tap::SHIFT_DR: dr_.shift(tdi); break;
    case Tap::CAPTURE_IR:
      ir_.load_word(programming_ ? (pld::IR_CAPTURE | pld::IR_CAPTURE_PROGRAMMING) : pld::IR_CAPTURE);
      break;
    case Tap::SHIFT_IR: ir_.shift(tdi); break;
    case Tap::RUN_TEST_IDLE:
      if (tms) finish_wait(now_us);
      break;
    default: break;
  }
  Tap next = tap_next(state_, tms);
  bool from_update = state_ == Tap::UPDATE_DR || state_ == Tap::UPDATE_IR;
  if (from_update) {
    // The wait is timed from entry into idle; any other way out of an update state disarms the
    // operation.
    if (next == Tap::RUN_TEST_IDLE) idle_since_us_ = now_us;
    else pending_ = Pending::NONE;
  }
  state_ = next;
  if (state_ == Tap::TEST_LOGIC_RESET) reset();
}

void Pld::falling_edge() {
  driving_ = state_ == Tap::SHIFT_DR || state_ == Tap::SHIFT_IR;
  // The bit is put out before the rising edge that shifts it away, so the first one is ready on
  // entering the shift state.
  if (state_ == Tap::SHIFT_DR) tdo_ = dr_.bit(0);
  if (state_ == Tap::SHIFT_IR) tdo_ = ir_.bit(0);
  if (state_ == Tap::UPDATE_IR) update_ir();
  if (state_ == Tap::UPDATE_DR) update_dr();
}

}  // namespace qbx::sim
