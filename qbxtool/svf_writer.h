// TAP-level operations as SVF text (revision E), written so that OpenOCD's
// player takes it the same way too: one statement per line, explicit run
// and end states on every RUNTEST, TCK counts only, end states of scans
// only Run-Test/Idle or a Pause state, TDO always with its MASK, headers
// and trailers left at zero (the scans carry the whole shift), and a final
// newline.
#pragma once

#include <string>
#include <vector>

#include "format/tap_ops.h"

namespace qbxtool {

// header: comment lines put first (without the comment marks).
std::string write_svf(const std::vector<qbxfmt::TapOp>& ops, const std::vector<std::string>& header);

}  // namespace qbxtool
