// The I/O ports each board needs, and the request to the kernel for exactly
// those ports. The request itself is passed in, so that the hardware backend
// can ask with ioperm while tests ask a fake that grants or refuses.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "common/types.h"

namespace qbx {

// count ports from first on: first .. first + count - 1.
struct PortRange {
  uint16_t first = 0;
  uint16_t count = 0;
};

// The ports that bring-up, pin access and tear-down of the chosen board
// touch, as the fewest ascending ranges. In auto mode: those of the chosen
// board and of every board the auto list may go on to. Empty for a code
// outside the catalogue.
std::vector<PortRange> board_port_ranges(BoardCode code, bool auto_mode);

// Asks for access to count ports from first; 0 when granted, else an errno
// value that says why not.
using PortPermissionRequest = std::function<int(uint16_t first, uint16_t count)>;

// Requests every range of board_port_ranges. On the first refusal, writes
// one "Error: " line to err naming the ports, the cause and the remedy, and
// returns false; later ranges are not asked for.
bool request_board_ports(BoardCode code, bool auto_mode, const PortPermissionRequest& request,
                         std::FILE* err);

}  // namespace qbx
