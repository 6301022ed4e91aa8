// Shifts and clock runs on a backend that takes counts (the tools' oracle
// board, see PortBackend::takes_counts): the same pin steps as shift.cpp
// and clock.cpp make, worked out from the levels of the bits instead of
// made one by one. The accesses of each kind of step are measured on the
// pin layer itself, so the count is the one a play bit by bit would make,
// and the JTAG lines are left as the last step leaves them.
#pragma once

#include <cstdint>

#include "common/context.h"

namespace qbx {

// Whether the pin work of the play is counted rather than made: on a
// backend that takes counts, at full speed (a slow TCK holds its phases on
// the backend's clock, which only a play bit by bit gives).
bool counts_here(const Context& ctx);
// Whether a run of bits this long is counted rather than made.
bool counts_run(const Context& ctx, uint32_t bits);

// Steps k = 0 .. bits-1: (read TDO when read), TDI to bit k of tdi (low
// where tdi is null), then a TCK pulse for every step but the last, and for
// the last too when pulse_last. False, with nothing done, when the pin
// layer's accesses per step do not settle to a function of the levels;
// the caller then makes the steps one by one.
bool count_steps(Context& ctx, const uint8_t* tdi, uint16_t bits, bool read, bool pulse_last);

// Bits among [0, bits) where read and expected differ and mask (null:
// every bit) is set.
uint32_t count_differing(const uint8_t* read, const uint8_t* expected, const uint8_t* mask, uint32_t bits);

// The pin work of work(ctx, arg), which must depend on nothing but the
// board, the frequency setting, the level record and key (a TAP move):
// made once against a counting backend, afterwards counted from memory.
bool count_work(Context& ctx, uint32_t key, void (*work)(Context&, const void*), const void* arg);

// count TCK pulses with the lines left as they are; false as above.
bool count_pulses(Context& ctx, uint16_t count);

}  // namespace qbx
