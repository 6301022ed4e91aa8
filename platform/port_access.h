// The request to the kernel for exactly the I/O ports a board needs (which
// ports those are is the board catalogue's to say). The request itself is
// passed in, so that the hardware backend can ask with ioperm while tests
// ask a fake that grants or refuses.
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
using PortRanges = std::vector<PortRange>;

// The ports a board code needs (in auto mode: with every board the auto
// list may go on to), as the fewest ascending ranges.
using BoardPortsOf = std::function<PortRanges(BoardCode code, bool auto_mode)>;

// Asks for access to count ports from first; 0 when granted, else an errno
// value that says why not.
using PortPermissionRequest = std::function<int(uint16_t first, uint16_t count)>;

// Requests every range. On the first refusal, writes one "Error: " line to
// err naming the ports, the cause and the remedy, and returns false; later
// ranges are not asked for.
bool request_port_ranges(const PortRanges& ranges, const PortPermissionRequest& request,
                         std::FILE* err);

}  // namespace qbx
