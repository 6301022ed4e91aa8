// SVF (Serial Vector Format, revision E) to TAP-level operations: the front
// half of `qbxtool compile`.
//
// The reader is pushed the text in chunks of any size (feed, then finish)
// and hands out one qbxfmt::TapOp at a time, with the SVF position it comes
// from, as soon as the statement that makes it has ended. Memory grows with
// the longest statement, not with the file. It keeps SVF's own state: the
// sticky TDI/MASK/SMASK of each of SDR, SIR, HDR, HIR, TDR, TIR, the end
// states of ENDDR/ENDIR, RUNTEST's run and end states and the TAP state the
// chain is in (for checking explicit STATE paths).
//
// Everything read is bounded (statement size, words per statement, scan
// length, numbers); the first fault stops the reader with a message at a
// line and column.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "format/tap_ops.h"

namespace qbxtool {

struct SvfPosition {
  uint64_t line = 1;    // from 1
  uint64_t column = 1;  // from 1, in bytes
};

struct SvfMessage {
  SvfPosition pos;
  std::string text;     // what is wrong and what was expected
  std::string excerpt;  // the statement it is about, white space folded, shortened
};

struct SvfLimits {
  uint32_t max_scan_bits = 1u << 24;           // SDR/SIR/HDR/HIR/TDR/TIR length
  size_t max_statement_bytes = 32u << 20;      // text of one statement, comments left out
  size_t max_words = 4096;                     // words and parenthesised groups of one statement
  double max_seconds = 1e6;                    // RUNTEST times
};

struct SvfStats {
  uint64_t statements = 0;
  uint64_t bytes = 0;  // SVF text read
};

class SvfReader {
 public:
  // on_op gets each operation with the position of its statement; returning
  // false (with the reason in *error) stops the reader with that error at
  // the statement. warn gets each warning (a kind of warning that would
  // repeat is given once).
  using OpSink = std::function<bool(const qbxfmt::TapOp& op, const SvfMessage& where, std::string* error)>;
  using WarnSink = std::function<void(const SvfMessage& warning)>;

  SvfReader(OpSink on_op, WarnSink warn, SvfLimits limits = {});
  ~SvfReader();
  SvfReader(const SvfReader&) = delete;
  SvfReader& operator=(const SvfReader&) = delete;

  // Reads the next n bytes. False once the reader has stopped on an error
  // (this one or an earlier one); error() then says what and where.
  bool feed(const char* data, size_t n);
  // The end of the text: a statement left open is an error. Adds the
  // implied `FREQUENCY;` that ends every SVF file when a frequency was set.
  bool finish();

  const SvfMessage& error() const;
  const SvfStats& stats() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Reads a whole SVF text held in memory; for tests and the fuzzer. Returns
// the operations, or false with *error.
bool read_svf_text(const std::string& text, std::vector<qbxfmt::TapOp>* ops,
                   std::vector<SvfMessage>* warnings, SvfMessage* error, SvfLimits limits = {});

}  // namespace qbxtool
