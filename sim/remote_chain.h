// A JTAG chain in another process, reached over remote_bitbang: the
// simulated board's GPIO block sends every change of TCK, TMS and TDI as one
// command byte ('0' to '7') and asks for TDO with 'R' whenever the board
// reads it. Line changes are sent in batches, at the latest with the next
// 'R'; the session ends with 'Q'. The chain runs on the wall clock: a wait
// of the board first has every line change applied (an answered 'R'), then
// sleeps.
//
// The address is HOST:PORT (TCP) or unix:PATH. A chain that fails during a
// run (connection lost, no answer within the time limit, an answer that is
// not '0' or '1') says so once on standard error, reads TDO high from then
// on, stops the play, and reports the failure at the end of the run.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "sim/chain.h"

namespace qbx::sim {

// Connects and asks for TDO once; null with a one-line reason in *error
// when the server cannot be reached, is busy with another client, or
// answers no remote_bitbang.
std::unique_ptr<Chain> connect_remote_chain(const std::string& where, std::string* error,
                                            std::FILE* report = stderr);

}  // namespace qbx::sim
