#include "platform/port_access.h"

#include <cstring>

namespace qbx {

bool request_port_ranges(const PortRanges& ranges, const PortPermissionRequest& request,
                         std::FILE* err) {
  for (const PortRange& r : ranges) {
    int cause = request(r.first, r.count);
    if (cause == 0) continue;
    char ports[32];
    unsigned first = r.first, last = first + r.count - 1u;
    if (r.count == 1)
      std::snprintf(ports, sizeof ports, "port 0x%04X", first);
    else
      std::snprintf(ports, sizeof ports, "ports 0x%04X-0x%04X", first, last);
    std::fprintf(err, "Error: access to I/O %s refused (%s); run qbxplay as root on the board.\n",
                 ports, std::strerror(cause));
    std::fflush(err);
    return false;
  }
  return true;
}

}  // namespace qbx
