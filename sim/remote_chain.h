// A JTAG chain in another process, reached over remote_bitbang: the
// simulated board's GPIO block sends every change of TCK, TMS and TDI as one
// command byte ('0' to '7') and asks for TDO with 'R' whenever the board
// reads it. Line changes are sent in batches, at the latest with the next
// 'R'; the session ends with 'Q'.
//
// The address is HOST:PORT (TCP) or unix:PATH. A chain that fails during a
// run (connection lost, no answer within the time limit, an answer that is
// not '0' or '1') says so once on standard error, reads TDO high from then
// on, and reports the failure at the end of the run.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "sim/chain.h"

namespace qbx::sim {

// Connects; null with a one-line reason in *error when the server cannot be
// reached.
std::unique_ptr<Chain> connect_remote_chain(const std::string& where, std::string* error,
                                            std::FILE* report = stderr);

}  // namespace qbx::sim
