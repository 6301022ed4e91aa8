// SIGINT and SIGTERM during a play: the handler only raises a flag; the
// interpreter stops at the next instruction boundary and the run sequence
// resets the chain and tears the board down. SIGHUP and SIGPIPE are ignored,
// so a lost terminal or a closed pipe cannot cut a run short.
#pragma once

#include <cstddef>

namespace qbx {

void install_interrupt_handlers();
bool interrupt_requested();
// The signal that raised the flag (SIGINT or SIGTERM), 0 when none did.
int interrupt_signal();
// Raise or clear the flag by hand (tests).
void set_interrupt_requested(bool on);

// While set, the first SIGINT or SIGTERM also writes text (len bytes, kept
// alive by the caller) to fd: a wait under way that holds the stop request.
void set_interrupt_notice(int fd, const char* text, size_t len);
void clear_interrupt_notice();

}  // namespace qbx
