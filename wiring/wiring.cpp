/*
 * Turns environment settings into a port backend and an optional trace file, then hands both to
 * the context as one platform. Opening creates the trace first and the backend second, so a failed
 * backend choice has to undo the trace. Closing ends the trace before the backend finishes, and
 * both steps report through one result.
 */
#include "wiring/wiring.h"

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

namespace {

#ifdef QBXPLAY_HARDWARE
constexpr const char* DEFAULT_PORTS = "hw";
#else
constexpr const char* DEFAULT_PORTS = "sim";
#endif

// The backend, or null after a one-line "Error: " on standard error.
std::unique_ptr<PortBackend> choose_backend(const char* name, const WiringOptions& options) {
  if (std::strcmp(name, "null") == 0) {
    const char* seed = std::getenv("QBXPLAY_SEED");
    // Parsed as decimal up to the first non-digit: "12x" seeds 12, while "0x10" seeds 0, the same
    // as unset.
    return std::make_unique<NullBackend>(seed ? static_cast<uint32_t>(std::strtoul(seed, nullptr, 10)) : 0u);
  }
  if (std::strcmp(name, "sim") == 0) {
    std::string error;
    SimSetup setup;
    setup.summary = !quiet_from_env();
    setup.wall_clock = options.served;
    setup.wall_now = options.served_clock;
    auto b = make_sim_backend_from_env(&error, setup);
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

// Unset and empty both come back as "", so callers test only the first character.
const char* trace_path() {
  const char* path = std::getenv("QBXPLAY_TRACE");
  return path ? path : "";
}

}  // namespace

bool hardware_build() {
#ifdef QBXPLAY_HARDWARE
  return true;
#else
  return false;
#endif
}

bool quiet_from_env() {
  const char* q = std::getenv("QBXPLAY_QUIET");
  return q && *q && std::strcmp(q, "0") != 0;
}

bool open_wiring(Context& ctx, Wiring* w, const WiringOptions& options) {
  w->trace = nullptr;
  w->closed = false;
  if (*trace_path()) {
    w->trace = std::fopen(trace_path(), "w");
    if (!w->trace) {
      std::fprintf(stderr, "Error: cannot create the trace file %s: %s\n", trace_path(), std::strerror(errno));
      return false;
    }
  }
  const char* name = std::getenv("QBXPLAY_PORTS");
  w->backend_name = name && *name ? name : DEFAULT_PORTS;
  w->backend = choose_backend(w->backend_name.c_str(), options);
  if (!w->backend) {
    if (w->trace) std::fclose(w->trace);
    w->trace = nullptr;
    w->closed = true;
    return false;
  }
  w->platform = Platform{w->backend.get(), w->trace};
  // The context points into *w, so w must stay at its address while ctx is in use.
  ctx.platform = &w->platform;
  return true;
}

bool close_wiring(Context& ctx, Wiring* w) {
  if (w->closed) return true;
  w->closed = true;
  bool ok = true;
  if (w->trace) {
    bool written = !std::ferror(w->trace);
    // fclose stands first in the && so that it runs even after an earlier write error; it also
    // reports a failed final flush.
    written = std::fclose(w->trace) == 0 && written;
    if (!written) {
      std::fprintf(stderr, "Error: cannot write the trace file %s: %s\n", trace_path(), std::strerror(errno));
      ok = false;
    }
    w->trace = nullptr;
    // The platform holds its own copy of the FILE pointer, which would dangle once the file is
    // closed.
    if (ctx.platform == &w->platform) w->platform.trace = nullptr;
  }
  // Runs even when the trace was lost, so the backend still finishes its work.
  if (w->backend && !w->backend->finish()) ok = false;
  return ok;
}

}  // namespace qbx
