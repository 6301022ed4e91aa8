// A VCD waveform of the chain's four lines (TCK, TMS, TDI, TDO) on a
// microsecond time axis, written as the levels change.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "sim/board_model.h"

namespace qbx::sim {

class VcdWriter {
 public:
  VcdWriter() = default;
  ~VcdWriter() { close(); }
  VcdWriter(const VcdWriter&) = delete;
  VcdWriter& operator=(const VcdWriter&) = delete;

  // Creates the file and writes the header and the levels at time 0.
  bool open(const std::string& path, const std::string& board, const JtagLevels& initial);
  bool is_open() const { return file_ != nullptr; }
  // Records the levels at now_us if any of them changed.
  void sample(uint64_t now_us, const JtagLevels& levels);
  // Writes the final time stamp and closes; false if anything failed.
  bool close(uint64_t end_us = 0);

 private:
  std::FILE* file_ = nullptr;
  JtagLevels last_{};
  uint64_t last_time_ = 0;
  bool failed_ = false;
};

}  // namespace qbx::sim
