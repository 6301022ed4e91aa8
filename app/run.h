// The command line and run sequence: banners, argument scan, bring-up,
// plays with the auto retry, the result report and tear-down.
#pragma once

#include "common/context.h"

namespace qbx {

// The player's version, as its banner and run report give it.
constexpr const char* PLAYER_VERSION = "12.0";

// Runs the whole tool on the arguments (argv[0] is the program name) and
// returns the process exit status (0 to 255).
int run_tool(Context& ctx, int argc, const char* const* argv);

// Text of a result code 0 to -7.
const char* result_message(ResultCode code);

}  // namespace qbx
