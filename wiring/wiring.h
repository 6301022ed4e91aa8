// The wiring of a process that plays on a board: the port backend the
// environment names, the trace file, and (through the simulated board) its
// state and waveform files. qbxplay and `qbxtool serve` open it once at the
// start and close it once at the end, with one error style: a one-line
// "Error: " on standard error, and the tool ends with status 1.
//   QBXPLAY_PORTS  sim (the standard build's default), null, or hw (the
//                  hardware build's default, only there)
//   QBXPLAY_SEED   seed of the null backend's reads
//   QBXPLAY_TRACE  file that gets one line per port access
//   QBXPLAY_QUIET  anything but "" or "0": no diagnostics on standard error
//                  beyond the "Error: " lines
// The simulated board's own settings: sim/sim.h.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "common/context.h"
#include "platform/ports.h"

namespace qbx {

struct WiringOptions {
  // The lines are served to a client in another process that keeps its own
  // time (qbxtool serve): a simulated board's PLDs then take their erase and
  // program times on the wall clock too.
  bool served = false;
  // Where the wall clock stands for those PLDs (the arrival time of the
  // client's bytes being applied); empty: the present.
  std::function<std::chrono::steady_clock::time_point()> served_clock;
};

struct Wiring {
  std::unique_ptr<PortBackend> backend;
  std::string backend_name;  // hw, sim or null, as QBXPLAY_PORTS or the build's default names it
  std::FILE* trace = nullptr;
  Platform platform;  // what ctx.platform points to
  bool closed = false;
};

// Opens the trace, chooses the backend and points ctx.platform at both.
// False after a one-line "Error: " on standard error; nothing is left open.
bool open_wiring(Context& ctx, Wiring* w, const WiringOptions& options = {});
// Closes the trace and lets the backend finish its own work (the simulator
// saves its state file and waveform). False after an "Error: " line for each
// thing that was lost: a run that was to record it must not pass. Once only.
bool close_wiring(Context& ctx, Wiring* w);

// True when this build reaches real ports (the hardware build).
bool hardware_build();

// QBXPLAY_QUIET is set to anything but "" or "0".
bool quiet_from_env();

}  // namespace qbx
