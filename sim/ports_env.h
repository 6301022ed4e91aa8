// The port backend and trace file named by the environment, as qbxplay and
// qbxtool choose them:
//   QBXPLAY_PORTS  sim (the standard build's default), null, or hw (the
//                  hardware build's default, only there)
//   QBXPLAY_SEED   seed of the null backend's reads
//   QBXPLAY_TRACE  file that gets one line per port access
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "platform/ports.h"

namespace qbx {

// The backend QBXPLAY_PORTS names, or the build's default.
std::string backend_name_from_env();

// The backend, or null after a one-line "Error: " on standard error.
std::unique_ptr<PortBackend> choose_backend_from_env();

// True when this build reaches real ports (the hardware build).
bool hardware_build();

// QBXPLAY_QUIET set to anything but "" or "0": no diagnostics on standard
// error beyond the "Error: " lines.
bool quiet_from_env();

// Opens QBXPLAY_TRACE for writing. True with *trace null when it is unset;
// false after a one-line "Error: " on standard error.
bool open_trace_from_env(std::FILE** trace);
// Closes the trace (null: nothing to do). False after a one-line "Error: "
// on standard error when some of it was not written.
bool close_trace_from_env(std::FILE* trace);

}  // namespace qbx
