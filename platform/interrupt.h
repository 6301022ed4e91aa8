// SIGINT and SIGTERM during a play: the handler only raises a flag; the
// interpreter stops at the next instruction boundary and the run sequence
// resets the chain and tears the board down.
#pragma once

namespace qbx {

void install_interrupt_handlers();
bool interrupt_requested();
// Raise or clear the flag by hand (tests).
void set_interrupt_requested(bool on);

}  // namespace qbx
