#include "qbxtool/commands.h"

namespace qbxtool {
namespace {

int run_dump(const std::vector<std::string>& /*args*/) {
  return usage_error(dump_command, "not built yet");
}

}  // namespace

const Command dump_command = {"dump", "(not built yet)", "usage: qbxtool dump\n", run_dump};

}  // namespace qbxtool
