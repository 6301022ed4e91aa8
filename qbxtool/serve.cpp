#include "qbxtool/commands.h"

namespace qbxtool {
namespace {

int run_serve(const std::vector<std::string>& /*args*/) {
  return usage_error(serve_command, "not built yet");
}

}  // namespace

const Command serve_command = {"serve", "(not built yet)", "usage: qbxtool serve\n", run_serve};

}  // namespace qbxtool
