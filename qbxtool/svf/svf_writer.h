// TAP-level operations as SVF text (revision E), written so that OpenOCD's
// player takes it the same way too: one statement per line, explicit run
// and end states on every RUNTEST, TCK counts only, end states of scans
// only Run-Test/Idle or a Pause state, TDO always with its MASK, headers
// and trailers left at zero (the scans carry the whole shift), and a final
// newline.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "format/tap_ops.h"

namespace qbxtool {

// The text of a list of operations, an operation at a time: take() hands
// over what is written so far (a caller streams the text by taking it
// after each operation or so).
class SvfWriter {
 public:
  // header: comment lines put first (without the comment marks).
  explicit SvfWriter(const std::vector<std::string>& header);
  void op(const qbxfmt::TapOp& op);
  std::string take() {
    std::string t;
    t.swap(text_);
    return t;
  }
  size_t pending() const { return text_.size(); }

 private:
  std::string text_;
  bool end_known_[2] = {false, false};  // ENDDR, ENDIR written
  qbxfmt::Tap end_state_[2] = {qbxfmt::Tap::IDLE, qbxfmt::Tap::IDLE};
};

// The whole text at once.
std::string write_svf(const std::vector<qbxfmt::TapOp>& ops, const std::vector<std::string>& header);

}  // namespace qbxtool
