// The PLD identification report: plays the board's built-in image, prints
// the identifiers it read, looks them up in qbxplay.id and writes id.tmp when
// the board's set is not there.
#pragma once

#include "common/context.h"

namespace qbx {

ResultCode run_identification(Context& ctx);

}  // namespace qbx
