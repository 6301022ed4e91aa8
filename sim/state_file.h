// The simulated board's non-volatile contents (every device's array and
// USERCODE) kept in a file between runs.
//
// Format: the text line "QBXSIM-STATE 1", the line "board <nickname>", the
// line "devices <n>", then per device, nearest TDI first: IDCODE and USERCODE
// (4 bytes each, least significant first) and the array (rows * row_bytes
// bytes, row 0 first); then a 4-byte FNV-1a checksum of everything before
// it. Saving writes a temporary file beside the target and renames it over.
#pragma once

#include <string>

#include "sim/board_model.h"

namespace qbx::sim {

enum class StateLoad { LOADED, ABSENT, DAMAGED, OTHER_BOARD };

// Loads the file into the board's devices. On DAMAGED and OTHER_BOARD the
// devices are left as they were and *reason says what is wrong.
StateLoad load_state(BoardModel& board, const std::string& path, std::string* reason);
// Returns false with *reason when the file could not be written.
bool save_state(const BoardModel& board, const std::string& path, std::string* reason);
// Saves the board's state as save_state would, up to the last step, and
// throws it away: the file at path is not touched. False with *reason when
// the save at the end of the run would fail.
bool check_state_writable(const BoardModel& board, const std::string& path, std::string* reason);

}  // namespace qbx::sim
