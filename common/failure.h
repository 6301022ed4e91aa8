// Why the last play failed, for the diagnostics on standard error. Filled
// where a failure is first found (a compare that does not match, a program
// the interpreter cannot read), completed on the way up with the place of
// the failing instruction, and read after the play. A passing play never
// writes it: the cost is on the failure path only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qbx {

struct FailureRecord {
  enum class Kind : uint8_t { NONE, VERIFY, FILE_ERROR };
  Kind kind = Kind::NONE;
  // FILE_ERROR: what was wrong, in the file author's terms; also why a file
  // could not be loaded or was refused before it was played.
  std::string reason;

  // The failing instruction: byte offset of its opcode in the image, once
  // the enclosing loop and repeat bodies have been accounted for.
  bool placed = false;
  uint32_t offset = 0;
  uint8_t opcode = 0;
  bool in_loop = false;
  uint16_t loop_iteration = 0;  // counted from 0
  bool in_repeat = false;
  uint16_t repeat_attempt = 0;  // counted from 0

  // VERIFY: the last compare of the scan, bit strings in shift order (bit k
  // is bit 7 - k % 8 of byte k / 8).
  uint16_t length = 0;
  uint32_t differing = 0;
  std::vector<uint8_t> expected, read, mask;
  unsigned attempts = 0;  // compares made, the compare mode 3 retries included
};

// A program the interpreter cannot read: what was wrong, in words.
inline void record_file_error(FailureRecord& f, std::string reason) {
  f = FailureRecord{};
  f.kind = FailureRecord::Kind::FILE_ERROR;
  f.reason = std::move(reason);
}

}  // namespace qbx
