// TAP-level operations to a QBX image: the back half of `qbxtool compile`.
// Takes the operations of an SVF file one at a time (they stream: memory
// grows with the output and the longest scan, not with the input) and
// writes the QBX program qbxplay plays with the same effect on the wires:
// the same shifts, checks, end states, at least the clocks and waits.
//
// What QBX cannot express is refused with a reason (add returns false) or
// done another way with a warning; the caller adds the SVF position.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "format/tap_ops.h"

namespace qbxtool {

struct EmitStats {
  uint64_t scans = 0;
  uint64_t bits_shifted = 0;   // scan bits, headers and trailers included
  uint64_t bytes = 0;          // the image, prefix included
  uint64_t plain_bytes = 0;    // the same program with every field plain, no loops
};

class QbxEmitter {
 public:
  // warn is called once per kind of warning, with its text (no position).
  explicit QbxEmitter(std::function<void(const std::string&)> warn);
  ~QbxEmitter();
  QbxEmitter(const QbxEmitter&) = delete;
  QbxEmitter& operator=(const QbxEmitter&) = delete;

  // Adds one operation. False, with the reason in *error, when QBX cannot
  // express it; the image is then not to be written.
  bool add(const qbxfmt::TapOp& op, std::string* error);
  // Ends the program and returns the whole image (CRC prefix, signature,
  // program). False with *error when it cannot be made (too large for the
  // player, ...).
  bool finish(std::vector<uint8_t>* image, std::string* error);
  EmitStats stats() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace qbxtool
