// The simulated board: the `sim` port backend. Models the GPIO blocks and
// chipset of every board and a JTAG chain of simulated PLDs behind them.
// Configured from the environment:
//   QBXPLAY_SIM_BOARD  board name (default: the board chosen on the command
//                      line, heron in auto mode)
//   QBXPLAY_SIM_STATE  file the PLD contents are loaded from and saved to
//   QBXPLAY_SIM_VCD    VCD waveform of TCK, TMS, TDI and TDO
//   QBXPLAY_SIM_CHAIN  HOST:PORT or unix:PATH of a remote_bitbang server
//                      whose chain the GPIO block drives instead of the
//                      board's own devices (sim/remote_chain.h)
// At the end it names the board and the run's estimated time on the real
// board on standard error; standard output is the tool's alone. The model
// itself is in sim/sim_backend.h and sim/board_model.h.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/ports.h"

namespace qbx {

struct SimSetup {
  bool summary = true;      // the end-of-run line on standard error
  // The PLDs' erase and program steps also count wall-clock time, for a
  // board whose lines a client in another process drives at its own pace
  // (qbxtool serve). Without it the board's time is the deterministic
  // virtual clock alone.
  bool wall_clock = false;
  // Where the wall clock stands for the PLDs, when it counts: the arrival
  // time of the client's bytes being applied, so that its pauses count as
  // they were on the wire however late the board gets to them. Never taken
  // beyond the present nor backwards; empty: the present.
  std::function<std::chrono::steady_clock::time_point()> wall_now;
};

// Returns the backend, or null with a one-line reason in *error.
std::unique_ptr<PortBackend> make_sim_backend_from_env(std::string* error, const SimSetup& setup = {});

}  // namespace qbx
