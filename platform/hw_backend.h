// The `hw` port backend (hardware build only): the board's real I/O ports
// through the x86 port instructions, and real waits. It asks the kernel for
// exactly the ports of the chosen board when told which board that is, and
// refuses to go on, with one "Error: " line, when access is denied.
#pragma once

#include <memory>

#include "platform/port_access.h"
#include "platform/ports.h"

namespace qbx {

// ports_of says which ports a board needs.
std::unique_ptr<PortBackend> make_hw_backend(BoardPortsOf ports_of);

}  // namespace qbx
