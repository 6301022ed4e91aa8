// What a run did, for the run report (QBXPLAY_REPORT): filled along the run
// sequence when a report was asked for (Context::record not null) and
// written as JSON at exit by app/run_report.h. Recording reads the run's
// state and never changes it: output, status and port accesses stay the
// same with and without a report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/failure.h"
#include "common/types.h"

namespace qbx {

// One QBX file of the command line, as its last attempt left it.
struct FileRun {
  std::string path;      // as typed
  bool started = false;  // the loader was called on it
  bool interrupted = false;
  ResultCode result = RC_PASS;
  double seconds = 0;
  // From the bytes loaded; absent when the file could not be loaded.
  bool loaded = false;
  uint32_t size = 0;
  std::string sha256;     // lower-case hex
  std::string signature;  // the eight signature bytes, unprintable ones as '.'
  bool has_crc = false;
  uint16_t stored_crc = 0, computed_crc = 0;
  // A failed play: why, and the board whose image name the failure uses.
  FailureRecord failure;
  uint16_t failure_board = 0;
  // The journal's record of the file before the play (it then ran in full)
  // and after it; empty for none.
  std::string journal_found, journal_left;
};

// One board auto mode tried, and why it was left or kept.
struct BoardAttempt {
  uint16_t board_code = 0;
  ResultCode result = RC_PASS;
  uint32_t image_bytes_read = 0;
  bool left = false;
  std::string reason;
};

// One version text the database showed for the identifiers read.
struct IdEntry {
  std::string key;   // "A.B" for a pair line, "A" for a single one
  std::string text;  // as printed, without the two leading blanks
};

struct IdRun {
  bool played = false;  // the identifiers were read and reported
  std::string database;
  bool database_read = false;
  std::string database_error;  // why it could not be read
  std::vector<IdEntry> entries;
  bool template_written = false;
};

struct RunRecord {
  bool arguments_accepted = false;  // the command line was read without error
  bool auto_mode = false;
  uint16_t board_asked = 0;  // after the command line (in auto mode the first board tried)
  uint16_t board_used = 0;   // brought up last, 0 when none was
  std::vector<FileRun> files;
  std::vector<BoardAttempt> attempts;
  IdRun id;
};

}  // namespace qbx
