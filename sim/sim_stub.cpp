// Until the simulated board exists, `sim` behaves as `null`.
#include <cstdlib>

#include "platform/null_backend.h"
#include "sim/sim.h"

namespace qbx {

std::unique_ptr<PortBackend> make_sim_backend_from_env(std::string*) {
  const char* seed = std::getenv("QBXPLAY_SEED");
  return std::make_unique<NullBackend>(seed ? static_cast<uint32_t>(std::strtoul(seed, nullptr, 10)) : 1u);
}

}  // namespace qbx
