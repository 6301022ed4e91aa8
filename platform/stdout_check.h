// Whether everything written to standard output got there: every write
// through stdio leaves its failure on the stream, and the final flush and
// close can fail too (a full disk, a closed pipe, /dev/full).
#pragma once

#include <string>

namespace qbx {

// Flushes and closes standard output. False with the reason in *why when a
// write, the flush or the close failed; nothing may write to standard
// output afterwards.
bool close_standard_output(std::string* why);

}  // namespace qbx
