/*
 * Puts a simulated board behind the port interface. The factory at the end turns the environment
 * into options and connects an external chain if one is named; the board itself is made later, in
 * start, once its name is settled. From then on each port access goes to the board model and then
 * advances the virtual clock, and finish completes waiting PLD operations, saves the state and
 * reports.
 */
#include "sim/sim_backend.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cinttypes>
#include <cstdlib>

#include "board/catalogue.h"
#include "sim/remote_chain.h"
#include "sim/sim.h"
#include "sim/state_file.h"

namespace qbx::sim {

namespace {
constexpr const char* DEFAULT_BOARD = "heron";
}  // namespace

// The board is created before any step of start can fail, so the reference is valid even after a
// refusal; refused_ then keeps finish from saving.
BoardModel& SimBackend::start_default() {
  start(options_.board.empty() ? DEFAULT_BOARD : options_.board);
  return *board_;
}

// Makes the board and loads its state; false after a one-line error.
bool SimBackend::start(const std::string& nickname) {
  board_ = std::make_unique<BoardModel>(nickname);
  if (external_chain_) board_->attach_chain(std::move(external_chain_));
  std::string reason;
  if (!options_.state_path.empty()) {
    StateLoad r = load_state(*board_, options_.state_path, &reason);
    // Stopping here leaves state_ok_ false, so finish cannot overwrite a damaged file or one that
    // belongs to another board.
    if (r == StateLoad::DAMAGED || r == StateLoad::OTHER_BOARD) {
      std::fprintf(options_.report, "Error: %s\n", reason.c_str());
      refused_ = true;
      return false;
    }
    // Found now rather than after the run: an update that cannot be saved
    // is not started.
    if (!check_state_writable(*board_, options_.state_path, &reason)) {
      std::fprintf(options_.report, "Error: %s\n", reason.c_str());
      refused_ = true;
      return false;
    }
    state_ok_ = true;
  }
  if (!options_.vcd_path.empty() && !vcd_.open(options_.vcd_path, board_->name(), board_->levels())) {
    std::fprintf(options_.report, "Error: cannot create the waveform file %s: %s\n",
                 options_.vcd_path.c_str(), std::strerror(errno));
    refused_ = true;
    return false;
  }
  return true;
}

bool SimBackend::board_chosen(BoardCode code, bool auto_mode) {
  if (board_) return true;
  std::string name = options_.board;
  const char* chosen = auto_mode ? nullptr : board_nickname(code);
  // The configured board wins over the one chosen on the command line; auto mode, or a code
  // without a nickname, falls back to the default.
  if (name.empty()) name = chosen ? chosen : DEFAULT_BOARD;
  return start(name);
}

// Adds the wall time since started_ to the virtual clock: 1500 us of virtual time and 20 ms of
// wall time give 21500. wall_at_ only moves forward, so a wall_now that steps back cannot make the
// PLDs' time run backwards.
uint64_t SimBackend::device_time_us() {
  if (!options_.wall_clock) return now_us();
  const auto now = std::chrono::steady_clock::now();
  const auto at = options_.wall_now ? std::min(options_.wall_now(), now) : now;
  if (at > wall_at_) wall_at_ = at;
  auto wall = wall_at_ - started_;
  return now_us() + static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(wall).count());
}

std::string SimBackend::simulated() const {
  if (!board_) return "";
  std::string s = "simulated board " + board_->name();
  if (!chain_where_.empty()) s += ", chain at " + chain_where_;
  return s;
}

uint8_t SimBackend::in8(uint16_t port) {
  uint8_t v = board().in8(port);
  tick();
  return v;
}

void SimBackend::out8(uint16_t port, uint8_t value) {
  // Stamped before tick, so a line change happens at the time its access starts and the access's
  // own cost counts from the next one.
  board().out8(port, value, device_time_us());
  tick();
}

uint32_t SimBackend::in32(uint16_t port) {
  uint32_t v = board().in32(port);
  tick();
  return v;
}

void SimBackend::out32(uint16_t port, uint32_t value) {
  board().out32(port, value);
  tick();
}

void SimBackend::delay_ms(uint16_t ms) {
  board().wait_ms(ms);
  // Widened first because the product passes 32 bits from 4295 ms on. A wait of 50 ms adds
  // 50,000,000 ns, just the 50000 us an erase needs.
  now_ns_ += uint64_t{ms} * 1000000;
  wait_ms_ += ms;
}

bool SimBackend::finish() {
  // A board that never started has nothing to save or report.
  if (finished_ || !board_ || refused_) return true;
  // Set before the work, so a second call neither saves nor reports again.
  finished_ = true;
  bool ok = true;
  // Must come before save_state: an erase or program step whose wait has passed while the TAP
  // still sits in Run-Test/Idle changes the array only here.
  for (Pld& d : board_->chain()) d.settle(device_time_us());
  std::string chain_failure;
  // An empty reason means the chain has already printed its error; the run still counts as failed,
  // and the state and waveform are still written.
  if (!board_->finish_chain(&chain_failure)) {
    if (!chain_failure.empty()) std::fprintf(options_.report, "Error: %s\n", chain_failure.c_str());
    ok = false;
  }
  if (state_ok_) {
    std::string reason;
    if (!save_state(*board_, options_.state_path, &reason)) {
      std::fprintf(options_.report, "Error: %s\n", reason.c_str());
      ok = false;
    }
  }
  if (vcd_.is_open() && !vcd_.close(now_us())) {
    std::fprintf(options_.report, "Error: cannot write the waveform file %s\n",
                 options_.vcd_path.c_str());
    ok = false;
  }
  if (!options_.summary) return ok;
  // Microseconds are split into whole and padded thousandths: 5007 prints as 5.007 ms.
  std::fprintf(options_.report,
               "Simulated board %s: about %" PRIu64 ".%03" PRIu64
               " ms on the real board (%" PRIu64 " port accesses at 1 us, %" PRIu64 " ms of waits)\n",
               board_->name().c_str(), now_us() / 1000, now_us() % 1000, accesses_, wait_ms_);
  return ok;
}

}  // namespace qbx::sim

namespace qbx {

std::unique_ptr<PortBackend> make_sim_backend_from_env(std::string* error, const SimSetup& setup) {
  sim::SimOptions opt;
  if (const char* b = std::getenv("QBXPLAY_SIM_BOARD"); b && *b) {
    std::string name(b);
    // The cast to unsigned char matters because tolower is undefined for negative char values.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::optional<BoardCode> code = lookup_board_name(name);
    if (!code) {
      *error = "QBXPLAY_SIM_BOARD=" + std::string(b) + " names no board";
      return nullptr;
    }
    opt.board = board_nickname(*code);
  }
  if (const char* s = std::getenv("QBXPLAY_SIM_STATE"); s && *s) opt.state_path = s;
  if (const char* v = std::getenv("QBXPLAY_SIM_VCD"); v && *v) opt.vcd_path = v;
  opt.summary = setup.summary;
  opt.wall_clock = setup.wall_clock;
  opt.wall_now = setup.wall_now;
  auto backend = std::make_unique<sim::SimBackend>(std::move(opt));
  // Connected here, before any port access, so that an unreachable server
  // stops the tool at once.
  if (const char* c = std::getenv("QBXPLAY_SIM_CHAIN"); c && *c) {
    std::unique_ptr<sim::Chain> chain = sim::connect_remote_chain(c, error);
    if (!chain) return nullptr;
    // No board exists yet, so the backend holds the chain until start moves it into the new board.
    backend->attach_chain(std::move(chain), c);
  }
  return backend;
}

}  // namespace qbx
