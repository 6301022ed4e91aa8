// The one writer of qbxtool's whole output files (compile's QBX, decompile's
// SVF). What it does depends on what the path names:
//
//   nothing           a new file (mode: 0666 less the umask), through a
//                     temporary beside it and a rename
//   a regular file    replaced the same way; its permission bits are kept
//                     (not set-id bits, not the owner); other hard links of
//                     it keep the old contents, as the new file is a new one
//   a symbolic link   followed: the file it leads to is treated as above
//                     (replaced beside itself, the link left as it is);
//                     a link that leads nowhere is refused
//   a character device, or a FIFO with a reader
//                     written in place, directly (as cp does); a FIFO with
//                     no reader is refused instead of waiting for one
//   anything else     refused: a folder, a block device, a socket
//
// Either the output is all there or the path is as it was (a device or FIFO
// takes the bytes as they come: a failure there may leave part written).
#pragma once

#include <cstddef>
#include <string>

namespace qbxtool {

// False, with the reason in *error, when anything failed.
bool write_whole_file(const std::string& path, const void* data, size_t size, std::string* error);

}  // namespace qbxtool
