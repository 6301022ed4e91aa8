/*
 * Ties a command entry to a handler that ignores its arguments and returns usage_error's result.
 */
#include "qbxtool/commands.h"

namespace qbxtool {
namespace {

int run_estimate(const std::vector<std::string>& /*args*/) {
  return usage_error(estimate_command, "not built yet");
}

}  // namespace

// Const, so its external linkage comes from the earlier extern declaration, which run_estimate
// also needs.
const Command estimate_command = {"estimate", "(not built yet)", "usage: qbxtool estimate\n", run_estimate};

}  // namespace qbxtool
