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
// An output can be written a piece at a time (OutputFile), so it never has
// to be held whole; a file's temporary lives from open to commit.
#pragma once

#include <cstddef>
#include <string>

#include "platform/file_replace.h"

namespace qbxtool {

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { abort(); }

  // Settles what path names and opens it (a temporary beside a file, the
  // device or FIFO itself). False, with the reason in *error, when refused.
  bool open(const std::string& path, std::string* error);
  // A failed piece is remembered: later pieces are dropped and commit says
  // why.
  void write(const void* data, size_t size);
  // Puts the output in place: the temporary synced and renamed over the
  // file, a device or FIFO closed. False, with the reason in *error.
  bool commit(std::string* error);
  // Leaves the path as it was: the temporary removed (a device or FIFO
  // keeps what it took).
  void abort();

 private:
  std::string path_;     // as given, for the messages
  std::string target_;   // the regular file replaced (through a link)
  qbx::Replacement replacement_;
  int fd_ = -1;          // a device or FIFO written in place
  int errno_ = 0;        // the first failed write
};

// False, with the reason in *error, when anything failed.
bool write_whole_file(const std::string& path, const void* data, size_t size, std::string* error);

}  // namespace qbxtool
