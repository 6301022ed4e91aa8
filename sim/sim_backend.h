// The `sim` port backend: every port access and wait goes to a BoardModel
// and advances the virtual clock (1 us per access, waits their length,
// held clock phases to their end). With wall_clock the PLDs see the virtual
// clock plus the wall-clock time since the board started, so that waits a
// client makes in its own process count as they would on a real device
// (wall_now, when given, tells where the wall clock stands); the estimate
// of the end-of-run line stays the virtual clock's.
// It loads and saves the state file, writes the waveform and, at the end,
// names the board and the run's estimated time on the real board on
// standard error. It never writes to standard output.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "platform/ports.h"
#include "sim/board_model.h"
#include "sim/vcd.h"

namespace qbx::sim {

struct SimOptions {
  std::string board;       // nickname; empty = the board the tool chooses
  std::string state_path;  // empty = factory contents, nothing saved
  std::string vcd_path;    // empty = no waveform
  std::FILE* report = stderr;
  bool summary = true;     // the end-of-run line (QBXPLAY_QUIET turns it off)
  bool wall_clock = false; // the PLDs' time also advances with the wall clock
  std::function<std::chrono::steady_clock::time_point()> wall_now = nullptr;  // empty: the present
};

class SimBackend : public PortBackend {
 public:
  explicit SimBackend(SimOptions options) : options_(std::move(options)) {}
  ~SimBackend() override = default;

  uint8_t in8(uint16_t port) override;
  void out8(uint16_t port, uint8_t value) override;
  uint32_t in32(uint16_t port) override;
  void out32(uint16_t port, uint32_t value) override;
  void delay_ms(uint16_t ms) override;
  // Held clock phases move the virtual clock on (the board's time counts
  // them) without a wait.
  uint64_t now_ns() override { return now_ns_; }
  void wait_until_ns(uint64_t t) override {
    if (t > now_ns_) now_ns_ = t;
  }
  bool board_chosen(BoardCode code, bool auto_mode) override;
  bool finish() override;
  std::string simulated() const override;
  bool chain_lost() const override { return board_ && board_->chain_failed(); }

  // The GPIO block drives this chain instead of the board's own devices
  // (given before the board starts); where names it for the start line.
  void attach_chain(std::unique_ptr<Chain> chain, std::string where) {
    external_chain_ = std::move(chain);
    chain_where_ = std::move(where);
  }

  // The simulated board; made on first use if no board was chosen yet.
  BoardModel& board() { return board_ ? *board_ : start_default(); }
  uint64_t now_us() const { return now_ns_ / 1000; }
  uint64_t port_accesses() const { return accesses_; }
  uint64_t wait_ms() const { return wait_ms_; }

 private:
  bool start(const std::string& nickname);
  BoardModel& start_default();
  void tick() {
    ++accesses_;
    if (vcd_.is_open()) vcd_.sample(now_us(), board_->levels());
    now_ns_ += 1000;
  }
  uint64_t device_time_us();

  SimOptions options_;
  std::unique_ptr<BoardModel> board_;
  std::unique_ptr<Chain> external_chain_;
  std::string chain_where_;
  VcdWriter vcd_;
  bool state_ok_ = false;  // the state file may be written at the end
  bool finished_ = false;
  bool refused_ = false;   // start failed: the tool exits without playing
  uint64_t now_ns_ = 0, accesses_ = 0, wait_ms_ = 0;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point wall_at_ = started_;  // the latest wall time the PLDs saw
};

}  // namespace qbx::sim
