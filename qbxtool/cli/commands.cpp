/*
 * Words a subcommand's usage error on standard error and supplies the exit status.
 */
#include "qbxtool/cli/commands.h"

#include <cstdio>

namespace qbxtool {

int usage_error(const Command& c, const std::string& text) {
  std::fprintf(stderr, "qbxtool %s: %s\nTry 'qbxtool help %s'.\n", c.name, text.c_str(), c.name);
  return EXIT_USAGE;
}

}  // namespace qbxtool
