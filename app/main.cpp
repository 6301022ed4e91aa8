// qbxplay: plays QBX files on the JTAG chain of the board it runs on.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/run.h"
#include "platform/interrupt.h"
#include "platform/null_backend.h"
#include "sim/sim.h"
#ifdef QBXPLAY_HARDWARE
#include "platform/hw_backend.h"
#endif

namespace {

#ifdef QBXPLAY_HARDWARE
constexpr const char* DEFAULT_PORTS = "hw";
#else
constexpr const char* DEFAULT_PORTS = "sim";
#endif

// The backend named by QBXPLAY_PORTS, or null after a one-line error.
std::unique_ptr<qbx::PortBackend> choose_backend() {
  const char* name = std::getenv("QBXPLAY_PORTS");
  if (!name || !*name) name = DEFAULT_PORTS;
  std::string error;
  if (std::strcmp(name, "null") == 0) {
    const char* seed = std::getenv("QBXPLAY_SEED");
    return std::make_unique<qbx::NullBackend>(seed ? static_cast<uint32_t>(std::strtoul(seed, nullptr, 10)) : 0u);
  }
  if (std::strcmp(name, "sim") == 0) {
    auto b = qbx::make_sim_backend_from_env(&error);
    if (!b) std::fprintf(stderr, "Error: %s\n", error.c_str());
    return b;
  }
#ifdef QBXPLAY_HARDWARE
  if (std::strcmp(name, "hw") == 0) return qbx::make_hw_backend();
  const char* choices = "hw, sim or null";
#else
  const char* choices = "sim or null; this build has no hardware backend";
#endif
  std::fprintf(stderr, "Error: QBXPLAY_PORTS=%s names no port backend (%s).\n", name, choices);
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  qbx::Context ctx;
  std::FILE* trace = nullptr;
  if (const char* path = std::getenv("QBXPLAY_TRACE"); path && *path) {
    trace = std::fopen(path, "w");
    if (!trace) {
      std::fprintf(stderr, "Error: cannot create the trace file %s\n", path);
      return 1;
    }
  }
  std::unique_ptr<qbx::PortBackend> backend = choose_backend();
  if (!backend) {
    if (trace) std::fclose(trace);
    return 1;
  }
  ctx.platform.backend = backend.get();
  ctx.platform.trace = trace;
  qbx::install_interrupt_handlers();

  int status = qbx::run_tool(ctx, argc, argv);

  std::fflush(stdout);
  if (trace) std::fclose(trace);
  // A backend that could not finish its own work (the simulator saving its
  // state file) must not leave a pass behind: the board's state is lost.
  if (!backend->finish() && status == 0) status = 1;
  return status;
}
