// The I/O ports each board needs, derived from its catalogue row: what its
// bring-up, pin access and tear-down touch, and nothing else.
#pragma once

#include <cstdio>

#include "common/types.h"
#include "platform/port_access.h"

namespace qbx {

// The ports of the chosen board as the fewest ascending ranges. In auto
// mode: those of the chosen board and of every board the auto list may go
// on to. Empty for a code outside the catalogue.
PortRanges board_port_ranges(BoardCode code, bool auto_mode);

// request_port_ranges for the ranges of board_port_ranges.
bool request_board_ports(BoardCode code, bool auto_mode, const PortPermissionRequest& request,
                         std::FILE* err);

}  // namespace qbx
