// Diagnostics on standard error: why a run failed, in terms the author of
// the QBX file and the person at the board can act on, and the problems the
// run's own output would hide. Everything goes to ctx.diag and nothing is
// printed when it is null (QBXPLAY_QUIET), so standard output, the exit
// status and the port accesses are the same either way.
#pragma once

#include <string>

#include "common/context.h"
#include "format/tap_ops.h"

namespace qbx {

// The explanation of a failed play, from ctx.failure. name is the file
// played, or null for the board's built-in identification image. Prints
// nothing for failures the run's own output already explains.
void report_failure(Context& ctx, ResultCode rc, const char* name);

// One auto-mode line for the board just tried (its code as taken from the
// auto list): why the run left it (retry), or why the run settled on it;
// late says the failure came after the bytes that allow a retry.
void report_auto_attempt(Context& ctx, uint16_t board_code, ResultCode rc, bool retry, bool late);

// The hint a failed compare gives beyond the mismatch itself, or "": TDO at
// one level on every bit, or the expected data moved by a few bits.
// expected, read and mask have the same length.
std::string compare_hint(const qbxfmt::Bits& expected, const qbxfmt::Bits& read,
                         const qbxfmt::Bits& mask);

}  // namespace qbx
