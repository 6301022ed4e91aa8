// The console's text cursor, read and set with terminal escape sequences
// only when the output is a terminal that answers; otherwise saving does
// nothing and restoring prints nothing.
#pragma once

#include <cstdio>

namespace qbx {

struct CursorPos {
  int row = 0;  // counted from 1
  int col = 0;
  bool valid = false;
};

// Asks the terminal behind out where the cursor is.
CursorPos console_get_cursor(std::FILE* out);
// Moves the cursor; does nothing for an invalid position.
void console_set_cursor(std::FILE* out, const CursorPos& pos);

}  // namespace qbx
