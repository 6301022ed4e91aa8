#include "qbxtool/commands.h"

namespace qbxtool {
namespace {

int run_decompile(const std::vector<std::string>& /*args*/) {
  return usage_error(decompile_command, "not built yet");
}

}  // namespace

const Command decompile_command = {"decompile", "(not built yet)", "usage: qbxtool decompile\n", run_decompile};

}  // namespace qbxtool
