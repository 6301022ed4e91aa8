#include "qbxtool/commands.h"

namespace qbxtool {
namespace {

int run_compile(const std::vector<std::string>& /*args*/) {
  return usage_error(compile_command, "not built yet");
}

}  // namespace

const Command compile_command = {"compile", "(not built yet)", "usage: qbxtool compile\n", run_compile};

}  // namespace qbxtool
