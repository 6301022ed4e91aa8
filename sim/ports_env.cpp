/*
 * Turns the QBXPLAY_* variables into a port backend, a quiet flag and a trace stream. An empty
 * variable counts as unset, and the hardware build differs in its default backend and in the names
 * it accepts. The caller keeps the opened stream and hands it to close_trace_from_env at the end,
 * which also catches writes that failed during the run.
 */
#include "sim/ports_env.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/null_backend.h"
#include "sim/sim.h"
#ifdef QBXPLAY_HARDWARE
#include "board/board_ports.h"
#include "platform/hw_backend.h"
#endif

namespace qbx {

#ifdef QBXPLAY_HARDWARE
constexpr const char* DEFAULT_PORTS = "hw";
#else
constexpr const char* DEFAULT_PORTS = "sim";
#endif

bool hardware_build() {
#ifdef QBXPLAY_HARDWARE
  return true;
#else
  return false;
#endif
}

std::unique_ptr<PortBackend> choose_backend_from_env() {
  const char* name = std::getenv("QBXPLAY_PORTS");
  if (!name || !*name) name = DEFAULT_PORTS;
  std::string error;
  if (std::strcmp(name, "null") == 0) {
    const char* seed = std::getenv("QBXPLAY_SEED");
    // Text that does not start with a number gives seed 0, the same as no seed.
    return std::make_unique<NullBackend>(seed ? static_cast<uint32_t>(std::strtoul(seed, nullptr, 10)) : 0u);
  }
  if (std::strcmp(name, "sim") == 0) {
    auto b = make_sim_backend_from_env(&error);
    // The simulator's factory only fills in the reason, so it is printed here.
    if (!b) std::fprintf(stderr, "Error: %s\n", error.c_str());
    return b;
  }
#ifdef QBXPLAY_HARDWARE
  if (std::strcmp(name, "hw") == 0) return make_hw_backend(board_port_ranges);
  const char* choices = "hw, sim or null";
#else
  const char* choices = "sim or null; this build has no hardware backend";
#endif
  std::fprintf(stderr, "Error: QBXPLAY_PORTS=%s names no port backend (%s).\n", name, choices);
  return nullptr;
}

bool quiet_from_env() {
  const char* q = std::getenv("QBXPLAY_QUIET");
  // Only the exact text "0" turns quiet off; "00" or "no" turns it on.
  return q && *q && std::strcmp(q, "0") != 0;
}

bool open_trace_from_env(std::FILE** trace) {
  *trace = nullptr;
  const char* path = std::getenv("QBXPLAY_TRACE");
  if (!path || !*path) return true;
  *trace = std::fopen(path, "w");
  if (*trace) return true;
  std::fprintf(stderr, "Error: cannot create the trace file %s: %s\n", path, std::strerror(errno));
  return false;
}

bool close_trace_from_env(std::FILE* trace) {
  if (!trace) return true;
  bool ok = !std::ferror(trace);
  // fclose stands left of && so that it runs even after an earlier write error; the other way
  // round the stream would stay open.
  ok = std::fclose(trace) == 0 && ok;
  if (!ok) {
    const char* path = std::getenv("QBXPLAY_TRACE");
    std::fprintf(stderr, "Error: cannot write the trace file %s: %s\n", path ? path : "", std::strerror(errno));
  }
  return ok;
}

}  // namespace qbx
