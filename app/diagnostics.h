// Diagnostics on standard error: why a run failed, in terms the author of
// the QBX file and the person at the board can act on, and the problems the
// run's own output would hide. Everything goes to ctx.diag and nothing is
// printed when it is null (QBXPLAY_QUIET), so standard output, the exit
// status and the port accesses are the same either way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/context.h"
#include "format/tap_ops.h"

namespace qbx {

// A failed play as the diagnostics explain it (the run report carries the
// same): where it failed and, for a failed compare, the whole scan.
struct FailureFacts {
  enum class Kind { VERIFY, FILE_ERROR, NOT_LOADED };
  Kind kind = Kind::VERIFY;
  std::string image;  // the file name, or which built-in image
  std::string place;  // "byte 120 (OP_SCAN_DR, iteration 3 of its loop)"
  // VERIFY only.
  std::string register_kind;        // "instruction" or "data"
  uint32_t compared = 0;            // bits the mask compares
  std::vector<uint32_t> positions;  // the first differing bits, bit 0 shifted first
  qbxfmt::Bits expected, read, mask;
  std::string hint;
  // The SVF statement the scan was compiled from, when the file's source map
  // lies beside it (svf_line 0: none). unmasked: expected and mask are the
  // statement's own TDO and MASK, whose bit svf_from the scan's bit 0 is.
  std::string svf_file, svf_what;
  uint64_t svf_line = 0;
  uint32_t svf_from = 0;
  bool unmasked = false;
};

// The facts of failure f that ended a play with rc; false for failures the
// run's own output already explains. board_code names the built-in image
// when name is null.
bool failure_facts(const FailureRecord& f, ResultCode rc, const char* name, uint16_t board_code,
                   FailureFacts* facts);

// Why auto mode left the board just tried, or settled on it.
std::string auto_attempt_reason(uint16_t board_code, ResultCode rc, uint32_t image_bytes_read, bool retry,
                                bool late);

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
