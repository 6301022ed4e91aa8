// TAP-level operations to a QBX image: the back half of `qbxtool compile`.
// Takes the operations of an SVF file one at a time and writes the QBX
// program qbxplay plays with the same effect on the wires: the same shifts,
// checks, end states, at least the clocks and waits. The instructions are
// kept in a bounded window and written out as it fills, in each form still
// in the running (compressed fields with loops, plain fields with loops,
// the plain form); memory follows the loader's limit and the longest scan,
// not the input, and a program that can no longer fit is refused by the
// operation from which it cannot (add returns false).
//
// How the player is driven:
//   - every field in its smallest form, expected bits that are not compared
//     chosen to suit it; a check whose expected bits are the TDI of the
//     data scan before (as the player keeps it) reuses that;
//   - data shifts over 65535 bits as cascaded scans in one Shift-DR;
//   - end states the player cannot reach from a shift state (ENDDR IRPAUSE,
//     ENDIR RESET, ...) by a move after the scan, from the pause state of
//     the scan's own register, so the same Update and Capture states pass;
//   - a scan that would start in the pause state of its own register goes
//     through Run-Test/Idle first: the player would go from Pause straight
//     back to Shift and join the two scans, where SVF updates and captures;
//   - explicit STATE paths as the player's table moves passing the same
//     Capture, Update, Test-Logic-Reset and Run-Test/Idle states;
//   - repeated runs of instructions as loops (bodies up to 160
//     instructions: a page of words with its address), the fields that
//     change taken from after the loop, single moving bits by shift steps;
//   - the smallest of the three forms; the plain one when as small.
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
  uint64_t loops = 0;          // loops made of repeated instruction runs
  uint64_t reused_tdo = 0;     // checks against the previous data scan's TDI
  uint64_t shift_steps = 0;    // loop fields moved by a shift step instead of escaped
};

struct EmitOptions {
  // Off: the plain form (uncompressed program, plain fields, no loops
  // other than those long clock runs and waits need).
  bool compact = true;
};

class QbxEmitter {
 public:
  // warn is called once per kind of warning, with its text (no position).
  explicit QbxEmitter(std::function<void(const std::string&)> warn, EmitOptions options = {});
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
